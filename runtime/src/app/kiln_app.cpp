#include "kiln/app/kiln_app.h"

#include <spdlog/common.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "kiln/cvar.h"
#include "kiln/filesystem.h"
#include "kiln/system/crt_heap.h"
#include "kiln/system/kernel_state.h"
#include "kiln/system/xthread.h"
#include "kiln/ui/achievements.h"
#include "kiln/ui/binds.h"
#include "kiln/ui/dialogs.h"
#include "kiln/ui/graphics.h"
#include "kiln/ui/input_system.h"
#include "kiln/ui/message_box.h"
#include "kiln/ui/windowed_app_context.h"

namespace kiln {

namespace {

constexpr const char* kSdkTag = "[kilnbridge-v0.10.0.24-dev.g0000000-Release]";
constexpr uint32_t kDefaultWidth = 1280;
constexpr uint32_t kDefaultHeight = 720;

std::string Setting(std::string_view name) { return cvar::GetFlagByName(name); }

bool SettingBool(std::string_view name) { return cvar::Query<bool>(name).value_or(false); }

void ErrorBox(const std::string& message) {
  KILN_LOG_ERROR(core, "{}", message);
  ShowSimpleMessageBox(SimpleMessageBoxType::kError, "Error", message);
}

int LevelNumber(const std::string& name) {
  const auto level = spdlog::level::from_str(name);
  // from_str answers "off" for names it does not know; keep info then.
  if (level == spdlog::level::off && name != "off") return 2;
  return static_cast<int>(level);
}

}  // namespace

KilnApp::KilnApp(ui::WindowedAppContext& context, std::string_view name, PPCImageInfo image, std::string_view usage)
    : WindowedApp(context, name, usage), image_(image) {}

KilnApp::~KilnApp() {
  if (module_waiter_.joinable()) module_waiter_.join();
}

std::string KilnApp::ResolveLogLevel(std::string level, bool verbose) {
  if (verbose && level == "info") return "trace";
  return level;
}

std::filesystem::path KilnApp::HostImagePath(const std::filesystem::path& game_root, std::string_view guest_path) {
  std::string path(guest_path);
  auto starts_with = [&](std::string_view prefix) {
    if (path.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(path[i])) != prefix[i]) return false;
    }
    return true;
  };
  if (starts_with("game:\\")) {
    path.erase(0, 6);
  } else if (starts_with("d:\\")) {
    path.erase(0, 3);
  }
  std::replace(path.begin(), path.end(), '\\', '/');
  return game_root / path;
}

int KilnApp::ParseMonitor(std::string_view text) {
  std::string t(text);
  int base = 10;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    t = t.substr(2);
    base = 16;
  } else if (t.size() > 1 && (t.back() == 'h' || t.back() == 'H')) {
    t.pop_back();
    base = 16;
  }
  if (t.empty()) return 0;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(t.c_str(), &end, base);
  if (errno != 0 || end == t.c_str() || *end != '\0' || value < INT32_MIN || value > INT32_MAX) return 0;
  return static_cast<int>(value);
}

std::optional<PathConfig> KilnApp::OnFinalizePaths(const PathConfig& config, ResumeFn) { return config; }

std::unique_ptr<ui::ImmediateDrawer> KilnApp::OnCreateImmediateDrawer() { return nullptr; }

KilnApp::ResumeFn KilnApp::MakeResumeCallback() {
  return [this](const PathConfig& config) {
    if (shutting_down_) return;
    if (!ConstructRuntime(config)) {
      app_context().QuitFromUIThread(1);
      return;
    }
    LaunchModule();
  };
}

bool KilnApp::OnInitialize() {
  if (!SetupEnvironment()) return false;
  if (!SetupPresentation()) return false;
  std::optional<PathConfig> finalized = OnFinalizePaths(path_config_, MakeResumeCallback());
  if (!finalized) return true;  // deferred: the resume function continues start-up
  if (!ConstructRuntime(*finalized)) return false;
  LaunchModule();
  return true;
}

bool KilnApp::SetupEnvironment() {
  const std::filesystem::path exe_folder = filesystem::GetExecutableFolder();
  PathConfig config;
  config.game_data_root = Setting("game_data_root");
  const std::string user = Setting("user_data_root");
  config.user_data_root = user.empty() ? filesystem::GetUserFolder() / app_name() : std::filesystem::path(user);
  config.update_data_root = Setting("update_data_root");
  const std::string cache = Setting("cache_root");
  config.cache_root = cache.empty() ? config.user_data_root / "cache" : std::filesystem::path(cache);
  config.metadata_root = Setting("metadata_root");
  config.config_path = exe_folder / (app_name() + ".toml");
  OnConfigurePaths(config);
  path_config_ = config;
  settings_file_ = config.config_path;

  std::error_code ec;
  bool loaded = false;
  // A file that does not parse is reported once the log file is open, so the
  // reason is kept on record and not only on standard error.
  std::string config_error;
  if (std::filesystem::exists(settings_file_, ec)) loaded = cvar::LoadConfig(settings_file_, &config_error);

  const std::string level = ResolveLogLevel(Setting("log_level").empty() ? "info" : Setting("log_level"),
                                            SettingBool("log_verbose"));
  LogConfig log_config = BuildLogConfig(exe_folder / "logs" / (app_name() + ".log"));
  log_config.level = LevelNumber(level);
  log_config.verbose = false;  // already folded into the level above
  log_config.category_levels = ParseCategoryLevelsFromConfig(Setting("log_categories"));
  OnConfigureLogging(log_config);
  ApplyLogCvarOverrides(log_config);
  // The overrides know only the plain level and lower a verbose one to
  // debug; the frame's rule (info + verbose is trace, others stay) holds for
  // values from the command line and the environment.
  log_config.verbose = false;
  for (const char* name : {"log_level", "log_verbose"}) {
    const int source = cvar::GetFlagSource(name);
    if (source == cvar::kSourceCommandLine || source == cvar::kSourceEnvironment) log_config.level = LevelNumber(level);
  }
  if (!log_config.file.empty()) std::filesystem::create_directories(log_config.file.parent_path(), ec);
  InitLogging(log_config);
  if (!config_error.empty()) {
    KILN_LOG_ERROR(core, "[settings] cannot read the settings file {}: {}; none of its settings apply this run",
                   settings_file_.string(), config_error);
  }
  RegisterLogLevelCallback([](const std::string& category, int value) {
    KILN_LOG_DEBUG(core, "log level of {} is now {}", category, value);
  });

  log_capture_ = std::make_shared<ui::LogCaptureSink>();
  AddSink(log_capture_);

  OnPostInitLogging();

  if (loaded) KILN_LOG_DEBUG(core, "Loaded config: {}", settings_file_.filename().string());
  KILN_LOG_DEBUG(core, "{} starting", app_name());
  if (!config.game_data_root.empty()) KILN_LOG_DEBUG(core, "  Game directory: {}", config.game_data_root.string());
  if (!config.user_data_root.empty()) KILN_LOG_DEBUG(core, "  User data:      {}", config.user_data_root.string());
  if (!config.update_data_root.empty()) KILN_LOG_DEBUG(core, "  Update data:    {}", config.update_data_root.string());
  KILN_LOG_DEBUG(core, "  Cache root:     {}", config.cache_root.string());
  if (!config.metadata_root.empty()) KILN_LOG_DEBUG(core, "  Metadata root:  {}", config.metadata_root.string());
  return true;
}

bool KilnApp::ConstructRuntime(const PathConfig& config) {
  std::error_code ec;
  if (config.game_data_root.empty()) {
    ErrorBox("--game_data_root was not provided.");
    return false;
  }
  if (!std::filesystem::is_directory(config.game_data_root, ec)) {
    ErrorBox(fmt::format("--game_data_root does not exist: {}", config.game_data_root.string()));
    return false;
  }
  game_root_ = config.game_data_root;
  user_root_ = config.user_data_root;
  update_root_ = config.update_data_root;
  cache_root_ = config.cache_root;
  metadata_root_ = config.metadata_root;

  // Only one runtime exists at a time: the old one goes before the new one.
  input_system_.reset();
  runtime_.reset();
  PathConfig roots = config;
  runtime_ = std::make_unique<Runtime>(roots);

  const RuntimeConfig runtime_copy = runtime_config_;
  const uint32_t status = runtime_->Setup(image_, runtime_copy);
  if (StatusFailed(status)) {
    KILN_LOG_ERROR(core, "Runtime setup failed: {:08X}", status);
    return false;
  }
  if (runtime_config_.input_factory) input_system_ = runtime_config_.input_factory();
  if (input_system_ && window_) input_system_->AttachWindow(window_.get());
  if (image_.register_modules) image_.register_modules(&runtime_->kernel_state());
  if (input_system_) input_system_->SetActiveCallback([this] { return InputActive(); });

  std::string guest_path = "game:\\default.xex";
  OnLoadXexImage(guest_path);
  const std::filesystem::path host_path = HostImagePath(game_root_, guest_path);
  if (!std::filesystem::is_regular_file(host_path, ec)) {
    ErrorBox(fmt::format("Entrypoint XEX not found: {}", host_path.string()));
    return false;
  }
  const uint32_t load_status = runtime_->LoadXexImage(guest_path);
  if (StatusFailed(load_status)) {
    ErrorBox(fmt::format("Failed to load XEX ({}): {:08X}", guest_path, load_status));
    return false;
  }
  OnPostLoadXexImage();
  if (image_.init_crt_heap == 1) {
    const int32_t megabytes = cvar::Query<int32_t>("kilncrt_heap_size_mb").value_or(64);
    if (!kernel::crt::InitHeap(static_cast<uint32_t>(std::max(megabytes, 1)), runtime_->memory())) {
      KILN_LOG_ERROR(core, "Failed to initialize kilncrt heap");
      return false;
    }
  }
  OnPostSetup();
  return true;
}

bool KilnApp::InputActive() const {
  if (window_ && !(window_->IsOpen() && window_->HasFocus())) return false;
  if (imgui_drawer_ && (debug_overlay_ || console_dialog_ || settings_dialog_ || achievements_overlay_)) {
    if (imgui_drawer_->CapturesInput()) return false;
  }
  return true;
}

bool KilnApp::SetupPresentation() {
  runtime_config_.gpu_plugin = Setting("gpu_plugin");
  runtime_config_.audio_factory = [] {
    KILN_LOG_ERROR(core, "[audio] the SDL audio system is not built in this runtime yet");
  };
  const bool mnk = cvar::Query<bool>("mnk_mode").value_or(false);
  runtime_config_.input_factory = [mnk] { return input::CreateDefaultInputSystem(mnk); };
  runtime_config_.kernel_initializer = [] {};
  OnPreSetup(runtime_config_);

  if (!runtime_config_.graphics_system && !runtime_config_.gpu_plugin.empty()) {
    runtime_config_.graphics_system = system::LoadGpuPlugin(runtime_config_.gpu_plugin);
    if (!runtime_config_.graphics_system) {
      ErrorBox(fmt::format("Failed to load GPU plugin '{}'. See log for details.", runtime_config_.gpu_plugin));
      return false;
    }
  }
  if (runtime_config_.graphics_system) {
    const uint32_t status = runtime_config_.graphics_system->Setup(app_context());
    if (StatusFailed(status)) {
      KILN_LOG_ERROR(core, "Graphics presentation setup failed: {:08X}", status);
      return false;
    }
  }

  const int32_t width = cvar::Query<int32_t>("window_width").value_or(kDefaultWidth);
  const int32_t height = cvar::Query<int32_t>("window_height").value_or(kDefaultHeight);
  window_ = std::make_unique<ui::Window>(app_context(), app_name(), width > 0 ? width : kDefaultWidth,
                                         height > 0 ? height : kDefaultHeight);
  if (!window_) {
    KILN_LOG_ERROR(core, "Failed to create window");
    return false;
  }
  window_->SetTitle(app_name() + " " + kSdkTag);
  window_->AddListener(this);
  window_->AddInputListener(this, 0);
  window_->SetFullscreen(SettingBool("fullscreen"));
  window_->SetMonitor(cvar::Query<int32_t>("monitor").value_or(0));
  RegisterWindowSettingCallbacks();

  if (!window_->Open()) {
    KILN_LOG_ERROR(core, "Failed to create window");
    return false;
  }
  if (runtime_config_.graphics_system) {
    if (auto presenter = runtime_config_.graphics_system->CreatePresenter(*window_)) {
      immediate_drawer_ = runtime_config_.graphics_system->CreateImmediateDrawer();
      if (immediate_drawer_) presenter->SetImmediateDrawer(immediate_drawer_.get());
      SetupOverlays(presenter.get(), immediate_drawer_.get());
      window_->SetPresenter(std::move(presenter));
    }
  } else {
    immediate_drawer_ = OnCreateImmediateDrawer();
    if (immediate_drawer_) SetupOverlays(nullptr, immediate_drawer_.get());
  }
  return true;
}

void KilnApp::RegisterWindowSettingCallbacks() {
  // Setting changes may come from any thread: apply them on the UI thread,
  // and only while the window exists.
  auto on_ui = [this](std::function<void(ui::Window&)> fn) {
    return [this, fn](const std::string&) {
      app_context().CallInUIThread([this, fn] {
        if (window_) fn(*window_);
      });
    };
  };
  cvar::RegisterChangeCallback("fullscreen", [this](const std::string& value) {
    const bool on = value == "1" || value == "yes" || value == "true";
    app_context().CallInUIThread([this, on] {
      if (window_) window_->SetFullscreen(on);
    });
  });
  cvar::RegisterChangeCallback("fullscreen_exclusive", on_ui([](ui::Window& w) { w.RefreshFullscreen(); }));
  cvar::RegisterChangeCallback("monitor", [this](const std::string& value) {
    const int monitor = ParseMonitor(value);
    app_context().CallInUIThread([this, monitor] {
      if (window_) window_->SetMonitor(monitor);
    });
  });
  auto resize = [](ui::Window& w) {
    const int32_t width = cvar::Query<int32_t>("window_width").value_or(kDefaultWidth);
    const int32_t height = cvar::Query<int32_t>("window_height").value_or(kDefaultHeight);
    w.SetDesiredSize(width > 0 ? width : kDefaultWidth, height > 0 ? height : kDefaultHeight);
  };
  cvar::RegisterChangeCallback("window_width", on_ui(resize));
  cvar::RegisterChangeCallback("window_height", on_ui(resize));
  cvar::RegisterChangeCallback("resolution", on_ui([resize](ui::Window& w) {
                                 resize(w);
                                 w.RefreshFullscreen();
                               }));
}

void KilnApp::SetupOverlays(ui::Presenter* presenter, ui::ImmediateDrawer* drawer) {
  imgui_drawer_ = std::make_unique<ui::ImGuiDrawer>(
      window_.get(), 64, [this](ImFontAtlas* atlas) { OnConfigureFonts(atlas); },
      [this](ImGuiStyle& style, ui::Style& ui_style) { OnConfigureStyle(style, ui_style); });
  imgui_drawer_->SetPresenterAndImmediateDrawer(presenter, drawer);
  ui::RegisterBind("bind_debug_overlay", "F3", "Toggle debug overlay", [this] { ToggleDebugOverlay(); });
  ui::RegisterBind("bind_console", "Backtick", "Toggle console overlay", [this] { ToggleConsole(); });
  ui::RegisterBind("bind_settings", "F4", "Toggle settings overlay", [this] { ToggleSettings(); });
  ui::RegisterBind("bind_achievements", "F7", "Toggle achievements overlay", [this] { ToggleAchievements(); });
  OnCreateDialogs(imgui_drawer_.get());
}

void KilnApp::ToggleDebugOverlay() {
  if (debug_overlay_) {
    debug_overlay_.reset();
  } else {
    debug_overlay_ = std::make_unique<ui::DebugOverlayDialog>(imgui_drawer_.get(), guest_frame_stats_);
  }
}

void KilnApp::ToggleConsole() {
  if (console_dialog_) {
    console_dialog_.reset();
  } else {
    console_dialog_ = std::make_unique<ui::ConsoleDialog>(imgui_drawer_.get(), log_capture_);
  }
}

void KilnApp::ToggleSettings() {
  if (settings_dialog_) {
    settings_dialog_.reset();
  } else {
    settings_dialog_ = std::make_unique<ui::SettingsDialog>(imgui_drawer_.get(), settings_file_, settings_saver_);
  }
}

void KilnApp::ToggleAchievements() {
  if (achievements_overlay_) {
    achievements_overlay_.reset();
  } else {
    achievements_overlay_ = CreateAchievementsOverlay();
  }
}

void KilnApp::SetGuestFrameStats(std::function<ui::FrameStats()> provider) {
  guest_frame_stats_ = std::move(provider);
  if (debug_overlay_) debug_overlay_->SetStatsProvider(guest_frame_stats_);
}

system::AchievementManager* KilnApp::achievements() {
  return system::kernel_state() ? &system::achievement_manager() : nullptr;
}

std::unique_ptr<ui::ImGuiDialog> KilnApp::CreateAchievementsOverlay() {
  auto* manager = achievements();
  if (!imgui_drawer_ || !immediate_drawer_ || !runtime_ || !manager) return nullptr;
  return std::make_unique<ui::AchievementsOverlayDialog>(imgui_drawer_.get(), immediate_drawer_.get(),
                                                         runtime_.get(), manager);
}

std::unique_ptr<ui::ImGuiDialog> KilnApp::CreateAchievementNotificationDialog() {
  if (!imgui_drawer_ || !immediate_drawer_ || !runtime_) return nullptr;
  return std::make_unique<ui::AchievementToastDialog>(imgui_drawer_.get(), immediate_drawer_.get(), runtime_.get());
}

void KilnApp::LaunchModule() {
  app_context().CallInUIThreadDeferred([this] {
    if (!notification_dialog_) notification_dialog_ = CreateAchievementNotificationDialog();
    if (achievement_callback_id_ == 0 && runtime_ && system::kernel_state()) {
      std::weak_ptr<ui::ImGuiDialog> weak = notification_dialog_;
      achievement_callback_id_ = system::achievement_manager().RegisterNotificationCallback(
          [weak](const system::AchievementEvent& event) {
            if (auto dialog = weak.lock()) {
              if (auto* toast = dynamic_cast<ui::AchievementToastDialog*>(dialog.get())) toast->Push(event);
            }
          });
    }
    OnPreLaunchModule();
    // A pre-launch step may have given up (the renderer failed, the user
    // quit): the guest must not start behind a quit that is under way.
    if (shutting_down_ || app_context().HasQuitFromUIThread()) {
      KILN_LOG_INFO(core, "Launch skipped: the application is quitting");
      return;
    }
    system::XThread* thread = runtime_ ? runtime_->PrepareModuleLaunch() : nullptr;
    if (!thread) {
      KILN_LOG_ERROR(core, "Failed to launch module");
      app_context().QuitFromUIThread(1);
      return;
    }
    auto* graphics = runtime_config_.graphics_system.get();
    const uint32_t title_id = runtime_->kernel_state().title_id();
    if (graphics && !cache_root_.empty() && title_id != 0) {
      KILN_LOG_INFO(core, "Initializing shader storage for title {:08X}...", title_id);
      graphics->InitializeShaderStorage(cache_root_, title_id);
    }
    OnPostLaunchModule(thread);
    thread->Resume();
    if (module_waiter_.joinable()) module_waiter_.join();
    module_waiter_ = std::thread([this, thread] {
      thread->Wait(system::kInfinite);
      OnGuestThreadExit(thread);
      KILN_LOG_INFO(core, "Execution complete");
      if (!shutting_down_) app_context().CallInUIThread([this] { app_context().QuitFromUIThread(0); });
      thread->Release();
    });
  });
}

void KilnApp::OnClosing(ui::Window&) {
  KILN_LOG_INFO(core, "Window closing, shutting down...");
  shutting_down_ = true;
  KILN_LOG_INFO(core, "Title terminated; hard-exiting process.");
  FlushLogging();
  // TerminateTitle ends the title through the program's quit path.
  if (auto* kernel = system::kernel_state()) kernel->TerminateTitle(0);
  std::_Exit(0);
}

bool KilnApp::OnCloseRequested(ui::Window&) { return OnWindowCloseRequested(); }

void KilnApp::OnResize(ui::Window& window) {
  const uint32_t pw = window.IsOpen() ? window.physical_width() : 0;
  const uint32_t ph = window.IsOpen() ? window.physical_height() : 0;
  OnWindowPixelSizeChanged(pw, ph);
  float dpi = window.dpi();
  if (dpi == 0) dpi = ui::Window::kBaseDpi;
  OnWindowResized(static_cast<uint32_t>(std::ceil(pw * ui::Window::kBaseDpi / dpi)),
                  static_cast<uint32_t>(std::ceil(ph * ui::Window::kBaseDpi / dpi)));
}

void KilnApp::OnDpiChanged(ui::Window& window) {
  float dpi = window.dpi();
  if (dpi == 0) dpi = ui::Window::kBaseDpi;
  OnDpiScaleChanged(dpi / ui::Window::kBaseDpi);
}

void KilnApp::OnGotFocus(ui::Window&) { OnWindowFocusChanged(true); }
void KilnApp::OnLostFocus(ui::Window&) { OnWindowFocusChanged(false); }
void KilnApp::OnMinimized(ui::Window&) { OnWindowMinimized(); }
void KilnApp::OnRestored(ui::Window&) { OnWindowRestored(); }

void KilnApp::OnKeyDown(ui::KeyEvent& event) {
  if (ui::DispatchBind(event)) event.handled = true;
}

void KilnApp::OnDestroy() {
  OnShutdown();
  for (const char* bind : {"bind_debug_overlay", "bind_console", "bind_settings", "bind_achievements"}) {
    ui::UnregisterBind(bind);
  }
  if (achievement_callback_id_ != 0) {
    system::achievement_manager().UnregisterCallback(achievement_callback_id_);
    achievement_callback_id_ = 0;
  }
  notification_dialog_.reset();
  debug_overlay_.reset();
  console_dialog_.reset();
  settings_dialog_.reset();
  achievements_overlay_.reset();
  if (imgui_drawer_) imgui_drawer_->SetPresenterAndImmediateDrawer(nullptr, nullptr);
  imgui_drawer_.reset();
  immediate_drawer_.reset();
  if (input_system_) input_system_->AttachWindow(nullptr);
  if (window_) presenter_holder_ = window_->TakePresenter();
  presenter_holder_.reset();
  if (module_waiter_.joinable()) module_waiter_.join();
  if (window_) {
    window_->RemoveListener(this);
    window_->RemoveInputListener(this);
    window_.reset();
  }
  input_system_.reset();
  runtime_.reset();
  if (log_capture_) RemoveSink(log_capture_);
}

}  // namespace kiln
