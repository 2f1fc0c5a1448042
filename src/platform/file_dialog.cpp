// File and folder dialogs. SDL2 has none, so the desktop's own tool runs:
// zenity, else kdialog, found on PATH and started with an argument vector
// (never through a shell, so titles and patterns cannot change the command).
// Without either, the dialog answers "no choice" after a log line.
#include "platform/file_dialog.h"

#include <SDL.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "kiln/logging.h"

extern char** environ;

namespace vel::platform {

namespace {

std::string Narrow(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t c : text) out.push_back(static_cast<char>(c));
  return out;
}

std::optional<std::string> FindOnPath(const char* tool) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (folder.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(folder) / tool;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

struct DialogResult {
  std::optional<std::string> path;
  std::string error;
};

DialogResult RunTool(const std::string& program, const std::vector<std::string>& args) {
  DialogResult result;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    result.error = "cannot make a pipe";
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    result.error = std::string("cannot start ") + program;
    return result;
  }
  // Read the answer while keeping the window's events flowing.
  std::string text;
  std::thread reader([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  });
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (SDL_WasInit(SDL_INIT_EVENTS)) SDL_PumpEvents();
    SDL_Delay(10);
  }
  reader.join();
  close(out[0]);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!text.empty()) result.path = text;
  } else if (WIFEXITED(status) && WEXITSTATUS(status) > 1) {
    result.error = program + " ended with status " + std::to_string(WEXITSTATUS(status));
  }
  // Status 1 is the tools' "cancelled": no path, nothing to report.
  return result;
}

std::optional<std::string> RunDialog(const std::wstring& title, bool folder, std::span<const FileFilter> filters) {
  bool kdialog = false;
  std::optional<std::string> tool = FindOnPath("zenity");
  if (!tool) {
    tool = FindOnPath("kdialog");
    kdialog = true;
  }
  if (!tool) {
    KILN_LOG_WARN(vel, "[dialog] no file dialog available (install zenity or kdialog); no {} chosen",
                  folder ? "folder" : "file");
    return std::nullopt;
  }
  DialogResult result = RunTool(*tool, detail::DialogArguments(kdialog, folder, Narrow(title), filters));
  if (!result.error.empty()) KILN_LOG_WARN(vel, "file dialog failed: {}", result.error);
  return result.path;
}

}  // namespace

namespace detail {

std::string DialogPattern(const std::wstring& pattern) {
  const std::string text = Narrow(pattern);
  std::string result;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string piece = text.substr(start, end - start);
    start = end + 1;
    if (piece == "*" || piece == "*.*") return "*";
    if (piece.rfind("*.", 0) == 0) piece.erase(0, 2);
    if (piece.empty()) continue;
    if (!result.empty()) result += ';';
    result += piece;
  }
  return result.empty() ? "*" : result;
}

namespace {
// The pattern as the tools take it: "*.iso *.xex", or "*".
std::string Globs(const std::wstring& pattern) {
  const std::string extensions = DialogPattern(pattern);
  std::string globs;
  size_t start = 0;
  while (start <= extensions.size()) {
    size_t end = extensions.find(';', start);
    if (end == std::string::npos) end = extensions.size();
    const std::string ext = extensions.substr(start, end - start);
    start = end + 1;
    if (!globs.empty()) globs += ' ';
    globs += ext == "*" ? "*" : "*." + ext;
  }
  return globs;
}
}  // namespace

std::vector<std::string> DialogArguments(bool kdialog, bool folder, const std::string& title,
                                         std::span<const FileFilter> filters) {
  std::vector<std::string> args;
  if (kdialog) {
    args.push_back(folder ? "--getexistingdirectory" : "--getopenfilename");
    args.push_back(".");
    if (!folder && !filters.empty()) {
      std::string spec;
      for (const auto& filter : filters) {
        if (!spec.empty()) spec += '|';
        spec += Narrow(filter.name) + " (" + Globs(filter.pattern) + ")";
      }
      args.push_back(spec);
    }
    args.push_back("--title");
    args.push_back(title);
    return args;
  }
  args.push_back("--file-selection");
  if (folder) args.push_back("--directory");
  args.push_back("--title=" + title);
  if (!folder) {
    for (const auto& filter : filters) {
      args.push_back("--file-filter=" + Narrow(filter.name) + " | " + Globs(filter.pattern));
    }
  }
  return args;
}

}  // namespace detail

std::optional<std::string> ShowOpenFileDialog(const std::wstring& title, std::span<const FileFilter> filters) {
  return RunDialog(title, false, filters);
}

std::optional<std::string> ShowOpenFolderDialog(const std::wstring& title) { return RunDialog(title, true, {}); }

}  // namespace vel::platform
