// TavelApp: the program's start-up on the application frame. It settles the
// log file, the profile and where the game's files are (a folder named on
// the command line, the installer's record, or the installer itself), the
// language the game runs in and the single running copy, then hands the
// launch to the frame with the renderer, the overlays and the keys in place.
#include "tavel_app.h"

#include <dlfcn.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "bastion/ui/achievement_feed.h"
#include "build_info.h"
#include "controller/controller.h"
#include "core/quit.h"
#include "debug/debug_tools.h"
#include "default_image.h"
#include "entry_image.h"
#include "fps_overlay.h"
#include "gpu/video.h"
#include "installer/installer.h"
#include "kiln/cvar.h"
#include "kiln/filesystem.h"
#include "kiln/logging.h"
#include "kiln/ui/achievements.h"
#include "kiln/ui/binds.h"
#include "kiln/ui/dialogs.h"
#include "kiln/ui/input_system.h"
#include "kiln/ui/windowed_app_context.h"
#include "log_files.h"
#include "mods/mods.h"
#include "paths.h"
#include "platform/crash_handler.h"
#include "platform/desktop.h"
#include "platform/fatal_dialog.h"
#include "platform/folders.h"
#include "platform/language.h"
#include "platform/process.h"
#include "settings/settings.h"
#include "startup_settings.h"
#include "text/translation.h"
#include "theme.h"
#include "update_check.h"
#include "watermark.h"

KILN_DECLARE_bool(show_fps_overlay);

namespace kiln::ui {
WindowedAppCreator GetWindowedAppCreator() { return &TavelApp::Create; }
}  // namespace kiln::ui

namespace {

// At program load: controllers keep reporting while another window has the
// focus (the program decides itself whether the game sees them).
const bool kJoystickBackgroundEvents = [] {
  setenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 0);
  return true;
}();

constexpr const char* kWindowTitle = "tavel v1.0.0 [kilnbridge-v0.10.0.24-dev.g0000000-Release]";

// The runtime's controller binds; the program maps controller and keys itself.
constexpr const char* kSdkButtonBinds[] = {
    "keybind_a",          "keybind_b",           "keybind_x",           "keybind_y",
    "keybind_left_trigger", "keybind_right_trigger", "keybind_left_shoulder", "keybind_right_shoulder",
    "keybind_lstick_press", "keybind_rstick_press",  "keybind_dpad_up",       "keybind_dpad_down",
    "keybind_dpad_left",  "keybind_dpad_right",  "keybind_back",        "keybind_start",
    "keybind_guide",
};

constexpr const char* kProgramBinds[] = {"bind_fps_overlay", "bind_hide_hud",   "bind_freecam",    "bind_scene_pause",
                                         "bind_scene_step",  "bind_input_script", "bind_vram_report"};

bool TextIsTrue(const std::string& value) { return value == "1" || value == "true"; }

void FlipSetting(const char* name) {
  const bool on = kiln::cvar::Query<bool>(name).value_or(false);
  kiln::cvar::SetFlagByName(name, on ? "false" : "true");
}

[[noreturn]] void EndProcess(int code) {
  kiln::FlushLogging();
  std::_Exit(code);
}

void RendererInitFailed(kiln::ui::WindowedAppContext& context) {
  vel::platform::ShowFatalError("tavel - renderer init failed", "Failed to initialize the renderer.");
  context.QuitFromUIThread(1);
}

// The notification dialog: unlocked achievements become banners of the
// game's own HUD, while achievement pop-ups are enabled.
class GatedAchievementToast final : public kiln::ui::AchievementToastDialog {
 public:
  using AchievementToastDialog::AchievementToastDialog;
  void Push(const kiln::system::AchievementEvent& event) override {
    if (*FLAGS_vel_achievement_notifications_storage_()) {
      vel::ui::QueueAchievementToast(event);
    } else {
      KILN_LOG_DEBUG(vel, "[achievements] unlocked with the notifications off");
    }
  }
};

}  // namespace

std::unique_ptr<kiln::ui::WindowedApp> TavelApp::Create(kiln::ui::WindowedAppContext& context) {
  return std::make_unique<TavelApp>(context);
}

TavelApp::TavelApp(kiln::ui::WindowedAppContext& context) : KilnApp(context, "tavel", PPCImageConfig, "") {
  (void)kJoystickBackgroundEvents;
  using vel::settings::SetCvarDefault;
  SetCvarDefault("mnk_mode", "true");
  SetCvarDefault("mnk_mouse", "true");
  for (const char* bind : kSdkButtonBinds) SetCvarDefault(bind, "");
  SetCvarDefault("hid_mappings_file", (vel::platform::DataDir() / "gamecontrollerdb.txt").string());
  SetCvarDefault("log_flush_interval", "1");
  SetPositionalOptionNames({"command", "arg1", "arg2", "arg3"});
  // The settings overlay saves like every other part of the program.
  SetSettingsSaver([](const std::filesystem::path& file) {
    if (file.empty()) {
      KILN_LOG_WARN(core, "[settings] no profile config to save to");
      return false;
    }
    return vel::settings::SaveProfileConfig(file);
  });
}

TavelApp::~TavelApp() {
  if (pump_thread_.joinable()) {
    pump_stop_ = true;
    pump_thread_.join();
  }
}

bool TavelApp::IsCliCommand(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return lower == "mods";
}

void TavelApp::ApplyBackgroundInput(bool on) {
  KILN_LOG_INFO(vel, "[input] controller input in the background: {}", on ? "on" : "off");
}

// ---- Logging and the start-up checks ----------------------------------------

void TavelApp::OnConfigureLogging(kiln::LogConfig& config) {
  config.flush_interval_seconds = kiln::cvar::Query<int32_t>("log_flush_interval").value_or(1);
  config.file = vel::startup::RotateLogFiles(vel::startup::LogFolder(vel::platform::ProgramDir()));
}

void TavelApp::OnPostInitLogging() {
  KILN_LOG_INFO(vel, "tavel v{} [{}] {}", vel::build::kVersion, vel::build::kConfiguration,
                vel::build::PlatformTag());
  KILN_LOG_INFO(vel, "  commit:  {}", vel::build::SourceRevision());
  KILN_LOG_INFO(vel, "  built:   {} ({})", vel::build::BuildStamp(), vel::build::Compiler());
  KILN_LOG_INFO(vel, "  sdk:     kilnbridge {}", vel::build::kSdkVersion);
  if (!install_root_.empty()) KILN_LOG_INFO(vel, "  profile: {} ({})", profile_name_, profile_folder_.string());

  if (*FLAGS_uninstall_storage_()) {
    vel::installer::RunUninstall();
    EndProcess(0);
  }

  const auto& positional = positional_args();
  if (const auto command = positional.find("command"); command != positional.end() && IsCliCommand(command->second)) {
    std::vector<std::string> args;
    for (const char* name : {"arg1", "arg2", "arg3"}) {
      if (const auto it = positional.find(name); it != positional.end()) args.push_back(it->second);
    }
    if (!install_root_.empty()) InitializeMods();
    EndProcess(vel::mods::RunCli(std::move(args)));
  }

  repair_requested_ = vel::startup::TakeRepairRequest();

  if (!install_root_.empty()) {
    InitializeMods();
    OfferLanguageMods();
  }
  ResolveGameLanguage();

  vel::platform::UpdateInstalledCopy(install_root_);
  if (const auto update = vel::platform::LastInstallUpdate()) {
    vel::platform::ShowInfo("tavel updated", "tavel " + update->version + " is now installed in\n" + update->folder +
                                                 "\n\nYour installed copy is up to date.");
  }

  if (!vel::platform::AcquireInstanceLock()) {
    vel::platform::ShowFatalError("tavel is already running", "Close the running copy before starting another.");
    EndProcess(1);
  }
}

// ---- Runtime configuration ----------------------------------------------------

void TavelApp::OnPreSetup(kiln::AppRuntimeConfig& config) {
  auto make_input = std::move(config.input_factory);
  config.input_factory = [make_input]() -> std::unique_ptr<kiln::input::InputSystem> {
    auto input = make_input ? make_input() : kiln::input::CreateDefaultInputSystem(true);
    if (input) input->SetDeviceAssignment(vel::controller::MakeTrackedAssignment());
    return input;
  };

  ApplyBackgroundInput(*FLAGS_vel_background_input_storage_());
  kiln::cvar::RegisterChangeCallback("vel_background_input",
                                     [](const std::string& value) { ApplyBackgroundInput(TextIsTrue(value)); });

  vel::startup::ResetDebugSettingsFromFile();
  vel::startup::ClearDebugRunState();
  kiln::cvar::RegisterChangeCallback("vel_debug_script",
                                     [](const std::string& value) { vel::debug::InputScriptSet(value); });

  if (vel::gpu::Settings::Profiler()) {
    KILN_LOG_WARN(vel, "vel_profiler is set, but this Release build has no zones compiled in: configure with "
                       "-DTAVEL_PROFILING=ON.");
  }
  // The program presents through its own renderer: no GPU plugin unless
  // `gpu_plugin` names one.
  config.graphics_system.reset();
}

bool TavelApp::InputActive() const {
  if (kiln::ui::Window* w = window()) {
    const bool focused = w->IsOpen() && w->HasFocus();
    if (!focused && !*FLAGS_vel_background_input_storage_()) return false;
  }
  if (imgui_drawer() && imgui_drawer()->CapturesInput()) return false;
  return true;
}

// ---- Entry image and language -------------------------------------------------

void TavelApp::OnLoadXexImage(std::string& guest_path) {
  // Every host replacement must be what its guest address dispatches to.
  std::string error;
  if (!vel::image::CheckMainReplacements(error)) {
    KILN_LOG_CRITICAL(vel, "[boot] {}", error);
    EndProcess(1);
  }
  if (kiln::input::InputSystem* input = input_system()) input->SetActiveCallback([this] { return InputActive(); });

  const std::filesystem::path folder = GameFolder();
  if (folder.empty()) return;
  if (vel::startup::FindEntryImage(folder, guest_path)) KILN_LOG_INFO(vel, "[boot] entry xex is {}", guest_path);
}

void TavelApp::ResolveGameLanguage() {
  const std::string tag = *FLAGS_vel_language_storage_();
  const unsigned id = vel::platform::XLanguageFor(tag);
  kiln::cvar::SetFlagByName("user_language", std::to_string(id));
  KILN_LOG_INFO(vel, "[language] vel_language {} -> {} (XLanguage {})", tag, vel::platform::XLanguageName(id), id);
}

void TavelApp::LoadTranslation(const std::filesystem::path& game_folder) {
  const std::string tag = vel::platform::TranslationTag(*FLAGS_vel_language_storage_());
  if (vel::text::LoadTranslation(game_folder, tag)) {
    KILN_LOG_INFO(vel, "[language] the {} translation is in: {} lines over the game's text", tag,
                  vel::text::TranslatedLines());
  }
}

void TavelApp::OfferLanguageMods() {
  for (const vel::mods::LanguageMod& mod : vel::mods::LanguageMods()) {
    if (mod.asked) continue;
    const bool yes = vel::platform::ShowQuestion(
        "tavel - " + mod.name,
        fmt::format("{} is in place: it brings the game in {}.\n\nStart the game in {} from now on?\n\nThe language "
                    "can be changed any time under Options > Audio.",
                    mod.name, mod.language_name, mod.language_name));
    if (yes) {
      kiln::cvar::SetFlagByName("vel_language", mod.language_value);
      kiln::cvar::InvokeCommand("vel_save_settings", "");
      KILN_LOG_INFO(vel, "[mods] {} taken as the language: vel_language = {}", mod.name, mod.language_value);
    } else {
      KILN_LOG_INFO(vel, "[mods] {} not taken as the language; the row under Options > Audio offers it", mod.name);
    }
    vel::mods::LanguageAsked(mod.name);
  }
}

// ---- Paths, profiles and the game folder ----------------------------------------

std::optional<std::filesystem::path> TavelApp::NamedGameFolder() const {
  std::string candidate = kiln::cvar::GetFlagByName("game_data_root");
  if (candidate.empty()) {
    const auto& positional = positional_args();
    if (const auto it = positional.find("command"); it != positional.end() && !IsCliCommand(it->second)) {
      candidate = it->second;
    }
  }
  return vel::startup::GameFolderWithImage(candidate);
}

std::optional<std::filesystem::path> TavelApp::EarlyInstallRoot() const {
  if (const auto folder = NamedGameFolder()) return folder->parent_path();
  const auto record = vel::installer::ReadInstallRegistry();
  if (record && record->schema_version == vel::installer::kInstallSchemaVersion &&
      vel::installer::InstallIsPresent(*record)) {
    return record->install_root;
  }
  return std::nullopt;
}

std::filesystem::path TavelApp::GameFolder() const {
  if (const auto folder = NamedGameFolder()) return *folder;
  if (!install_root_.empty()) return install_root_ / "game";
  return {};
}

void TavelApp::InitializeMods() const { vel::mods::Initialize(install_root_, GameFolder(), profile_folder_); }

void TavelApp::OnConfigurePaths(kiln::PathConfig& paths) {
  vel::platform::InstallTerminateHandler();
  profile_name_ = vel::startup::SanitizeProfileName(*FLAGS_profile_storage_());
  kiln::cvar::SetFlagByName("profile", "default");
  if (const auto root = EarlyInstallRoot()) {
    UseInstallRoot(*root, paths);
  } else {
    // No settings file is read or written until an install exists.
    paths.config_path.clear();
  }
}

void TavelApp::UseInstallRoot(const std::filesystem::path& root, kiln::PathConfig& paths) {
  const vel::startup::ProfileLayout layout = vel::startup::LayoutFor(root, profile_name_);
  install_root_ = root;
  profile_folder_ = layout.profile_folder;
  std::error_code ec;
  std::filesystem::create_directories(profile_folder_, ec);
  paths.user_data_root = layout.profile_folder;
  paths.cache_root = layout.cache_root;
  paths.config_path = layout.settings_file;
  vel::settings::SetProfileSettingsPath(layout.settings_file);
}

kiln::PathConfig TavelApp::PathsForInstall(const kiln::PathConfig& paths, const vel::installer::InstallConfig& record) {
  kiln::PathConfig result = paths;
  UseInstallRoot(record.install_root, result);
  const std::filesystem::path game = record.game_data_path();
  result.game_data_root = game;
  vel::installer::WritePortFiles(game);
  LoadTranslation(game);
  vel::installer::PublishDlc(install_root_ / "dlc", game, profile_folder_);
  vel::mods::Initialize(install_root_, game, profile_folder_);
  KILN_LOG_INFO(vel, "[install] using the install at {} (recorded by {}; profile {})", install_root_.string(),
                record.program_version, profile_folder_.string());
  return result;
}

std::optional<kiln::PathConfig> TavelApp::OnFinalizePaths(const kiln::PathConfig& paths, ResumeFn resume) {
  if (const auto folder = NamedGameFolder()) {
    KILN_LOG_INFO(vel, "[install] game folder {}", folder->string());
    vel::installer::WritePortFiles(*folder);
    LoadTranslation(*folder);
    vel::installer::PublishDlc(install_root_ / "dlc", *folder, profile_folder_);
    vel::mods::Initialize(install_root_, *folder, profile_folder_);
    kiln::PathConfig result = paths;
    result.game_data_root = *folder;
    return result;
  }
  const std::string named = kiln::cvar::GetFlagByName("game_data_root");
  if (!named.empty()) {
    if (const std::error_code error = vel::startup::GameFolderError(named)) {
      KILN_LOG_WARN(vel, "[install] cannot look for Default.xex in {}: {}; looking for an install instead", named,
                    error.message());
    } else {
      KILN_LOG_WARN(vel, "[install] {} holds no Default.xex; looking for an install instead", named);
    }
  }

  const auto record = vel::installer::ReadInstallRegistry();
  if (vel::startup::CheckInstallRecord(record, repair_requested_) == vel::startup::RecordUse::kUse) {
    return PathsForInstall(paths, *record);
  }
  if (*FLAGS_vel_no_installer_storage_()) {
    vel::platform::ShowFatalError("tavel - game not installed",
                                  "No installed game was found and vel_no_installer is set. Run without it to open "
                                  "the installer, or name the game folder with --game_data_root.");
    app_context().QuitFromUIThread(1);
    return std::nullopt;
  }
  if (!record) KILN_LOG_INFO(vel, "[install] no game folder and no recorded install; opening the installer");
  if (!BeginPreGuestUI()) return std::nullopt;

  const std::filesystem::path proposed = record ? record->install_root : vel::installer::DefaultInstallRoot();
  installer_wizard_ = vel::installer::InstallerWizard(
      imgui_drawer(), immediate_drawer(), app_context(), proposed, vel::startup::WizardRepairMode(record),
      record ? &*record : nullptr,
      [this, paths, resume](bool accepted, const vel::installer::InstallConfig& chosen,
                            const vel::installer::WizardChoices& choices) {
        FinishInstaller(paths, resume, accepted, chosen, choices);
      });
  if (!installer_wizard_) {
    // Nothing to wait for: without the wizard start-up cannot go on.
    KILN_LOG_ERROR(vel, "[install] the installer could not be shown; nothing to start");
    StopPreGuestPump();
    app_context().QuitFromUIThread(1);
  }
  return std::nullopt;
}

bool TavelApp::BeginPreGuestUI() {
  if (!vel::gpu::Video::CreateHostDevice(window())) {
    RendererInitFailed(app_context());
    return false;
  }
  vel::quit::SetRendererShutdown(&vel::gpu::Video::BeginShutdown);
  InstallOverlayHook();
  vel::platform::InstallCrashHandler();
  app_context().CallInUIThread([] { vel::platform::RaiseMainWindow(); });
  StartPreGuestPump();
  return true;
}

void TavelApp::InstallOverlayHook() {
  if (overlay_hook_installed_) return;
  overlay_hook_installed_ = true;
  vel::gpu::SetOverlayDrawHook([this](void* command_list, void* framebuffer, uint32_t width, uint32_t height) {
    kiln::ui::ImGuiDrawer* drawer = imgui_drawer();
    if (!drawer || drawer->dialog_count() == 0 || vel::gpu::Video::IsShuttingDown()) return;
    // The renderer's immediate drawer renders into the frame being presented.
    (void)command_list;
    (void)framebuffer;
    app_context().CallInUIThreadSynchronous([drawer, width, height] {
      drawer->Draw(static_cast<float>(width), static_cast<float>(height), 0.0f);
      // An active window takes the mouse unless it is a child window or has
      // no navigation (those flags are the bits 0x1030000).
      bool overlay_takes_input = false;
      if (const ImGuiContext* context = ImGui::GetCurrentContext()) {
        const ImGuiWindow* active = context->NavWindow;
        overlay_takes_input = active && active->Active && (active->Flags & 0x1030000) == 0;
      }
      vel::controller::MouseCursorTick(overlay_takes_input);
    });
  });
}

void TavelApp::StartPreGuestPump() {
  StopPreGuestPump();
  pump_stop_ = false;
  pump_stopped_ = false;
  pump_thread_ = std::thread([this] {
    while (!pump_stop_ && !vel::gpu::Video::IsShuttingDown()) {
      vel::gpu::Video::PresentOverlayOnly();
      std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
    pump_stopped_ = true;
  });
}

void TavelApp::StopPreGuestPump() {
  if (!pump_thread_.joinable()) return;
  pump_stop_ = true;
  // The pump's draw hook may be waiting for the UI thread: keep serving it.
  while (!pump_stopped_) {
    app_context().ExecutePendingFunctionsFromUIThread();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  pump_thread_.join();
}

void TavelApp::FinishInstaller(kiln::PathConfig paths, ResumeFn resume, bool accepted,
                               const vel::installer::InstallConfig& record,
                               const vel::installer::WizardChoices& choices) {
  StopPreGuestPump();
  installer_wizard_.reset();
  if (!accepted) QuitNow();

  vel::installer::WritePortFiles(record.game_data_path());
  if (!vel::installer::WriteInstallRegistry(record)) {
    KILN_LOG_WARN(vel, "[install] the install record could not be written; the installer will show again");
  }
  KILN_LOG_INFO(vel, "[install] installed to {} (disc {})", record.install_root.string(), record.disc_fingerprint);

  UseInstallRoot(record.install_root, paths);
  if (!choices.settings.empty()) {
    std::error_code ec;
    if (std::filesystem::exists(paths.config_path, ec)) kiln::cvar::LoadConfig(paths.config_path);
    for (const auto& [name, value] : choices.settings) kiln::cvar::SetFlagByName(name, value);
    vel::settings::SaveProfileConfig(paths.config_path);
    KILN_LOG_INFO(vel, "[install] {} settings written to {}", choices.settings.size(), paths.config_path.string());
  }

  vel::installer::AdoptLegacyUserData(profile_folder_);
  vel::installer::PublishDlc(install_root_ / "dlc", record.game_data_path(), profile_folder_);
  vel::mods::Initialize(install_root_, record.game_data_path(), profile_folder_);

  if (choices.create_shortcut) {
    std::string error;
    if (!vel::platform::CreateDesktopShortcut(vel::platform::LaunchPath(), "tavel", error)) {
      KILN_LOG_WARN(vel, "[install] could not create the desktop shortcut: {}", error);
    }
  }
  vel::platform::UninstallCrashHandler();
  resume(PathsForInstall(paths, record));
}

void TavelApp::QuitNow() {
  vel::gpu::Video::RequestShutdown();
  app_context().ExecutePendingFunctionsFromUIThread();
  vel::QuitProcess(0);
}

// ---- Look, overlays and keys ----------------------------------------------------

void TavelApp::OnConfigureFonts(ImFontAtlas* atlas) {
  vel::installer::InitInstallerFonts(atlas);
  vel::ui::Theme::LoadFonts(atlas);
}

void TavelApp::OnConfigureStyle(ImGuiStyle& style, kiln::ui::Style& ui_style) { vel::ui::Theme::Apply(style, ui_style); }

std::unique_ptr<kiln::ui::ImmediateDrawer> TavelApp::OnCreateImmediateDrawer() {
  return vel::gpu::CreateOverlayDrawer();
}

void TavelApp::OnCreateDialogs(kiln::ui::ImGuiDrawer* drawer) {
  kiln::ui::Window* w = window();
  if (w) {
    w->SetTitle(kWindowTitle);
    const bool open = w->IsOpen();
    KILN_LOG_INFO(vel, "[window] {}x{}, {}", open ? w->physical_width() : 0, open ? w->physical_height() : 0,
                  w->IsFullscreen() ? "fullscreen" : "windowed");
  }
  vel::controller::AttachMouseInput(w);
  vel::controller::AttachKeyboard(w);
  vel::controller::AttachBindCapture(w);
  vel::controller::AttachMenuKeys(w);
  fps_overlay_ = std::make_unique<FpsOverlayDialog>(drawer);
  RegisterKeys();
  watermark_ = std::make_unique<vel::ui::WatermarkOverlay>(drawer);
}

void TavelApp::RegisterKeys() {
  using kiln::ui::RegisterBind;
  auto debug_only = [](std::function<void()> fn) {
    return [fn] {
      if (vel::controller::DebugModeActive()) fn();
    };
  };
  auto flip_logged = [](const char* name) {
    FlipSetting(name);
    KILN_LOG_INFO(vel, "[debug] {} {}", name, kiln::cvar::Query<bool>(name).value_or(false) ? "on" : "off");
  };
  RegisterBind("bind_fps_overlay", "F8", "Toggle the FPS overlay", [] { FlipSetting("show_fps_overlay"); });
  RegisterBind("bind_hide_hud", "F1", "Hide or show the game's HUD", [] {
    const bool hidden = vel::debug::ToggleHud();
    KILN_LOG_DEBUG(vel, "[hud] {} (F1)", hidden ? "hidden" : "shown");
  });
  RegisterBind("bind_freecam", "F5", "Debug mode: fly the camera",
               debug_only([flip_logged] { flip_logged("vel_freecam"); }));
  RegisterBind("bind_scene_pause", "F6", "Debug mode: freeze the scene",
               debug_only([flip_logged] { flip_logged("vel_debug_pause"); }));
  RegisterBind("bind_scene_step", "F9", "Debug mode: step one frame", debug_only([] {
                 if (vel::debug::ScenePauseActive()) {
                   vel::debug::ScenePauseStep();
                 } else {
                   KILN_LOG_INFO(vel, "[debug] nothing to step: the scene is not frozen (F6)");
                 }
               }));
  RegisterBind("bind_input_script", "F10", "Debug mode: replay the input script",
               debug_only([] { vel::debug::InputScriptReplay(); }));
  RegisterBind("bind_vram_report", "F11", "Debug mode: write a video memory report", debug_only([] {
                 vel::gpu::RequestMemoryReport();
                 KILN_LOG_INFO(vel, "[vram] report requested (F11)");
               }));
}

std::unique_ptr<kiln::ui::ImGuiDialog> TavelApp::CreateAchievementNotificationDialog() {
  if (!imgui_drawer() || !immediate_drawer() || !runtime()) return nullptr;
  return std::make_unique<GatedAchievementToast>(imgui_drawer(), immediate_drawer(), runtime());
}

// ---- Launch and shutdown -------------------------------------------------------

void TavelApp::OnPreLaunchModule() {
  vel::platform::InstallCrashHandler();
  const std::filesystem::path library = kiln::filesystem::GetExecutableFolder() / "libtavel_GameLogic.so";
  if (!dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
    if (dlopen(library.c_str(), RTLD_NOW)) {
      KILN_LOG_INFO(vel, "[boot] game logic module opened from {}", library.string());
    } else {
      const char* error = dlerror();
      KILN_LOG_WARN(vel, "[boot] cannot open the game logic module {}: {}", library.string(), error ? error : "");
    }
  }
  if (!vel::gpu::Video::CreateHostDevice(window())) {
    RendererInitFailed(app_context());
    return;
  }
  vel::quit::SetRendererShutdown(&vel::gpu::Video::BeginShutdown);
  InstallOverlayHook();
  vel::ui::StartAchievementFeed();
  app_context().CallInUIThread([] { vel::platform::RaiseMainWindow(); });
  vel::gpu::GuestShadersInit();
  vel::gpu::PsoCachePrecache();
}

void TavelApp::OnShutdown() {
  StopPreGuestPump();
  installer_wizard_.reset();
  for (const char* bind : kProgramBinds) kiln::ui::UnregisterBind(bind);
  watermark_.reset();
  fps_overlay_.reset();
  vel::gpu::Video::BeginShutdown();
  vel::gpu::Video::Shutdown();
}

bool TavelApp::OnWindowCloseRequested() {
  vel::gpu::Video::RequestShutdown();
  app_context().ExecutePendingFunctionsFromUIThread();
  vel::QuitProcess(0);
}

void TavelApp::OnWindowPixelSizeChanged(uint32_t, uint32_t) { vel::gpu::Video::RequestResize(); }
