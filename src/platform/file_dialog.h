// The desktop's open-file and open-folder dialogs.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vel::platform {

struct FileFilter {
  std::wstring name;     // label shown, ASCII
  std::wstring pattern;  // "*.iso;*.xex", ASCII
};

// The chosen path; no value when the user cancelled or no dialog could run.
std::optional<std::string> ShowOpenFileDialog(const std::wstring& title, std::span<const FileFilter> filters);
std::optional<std::string> ShowOpenFolderDialog(const std::wstring& title);

namespace detail {
// A filter pattern in the dialog's form: "*.iso;*.xex" -> "iso;xex"; a piece
// "*" or "*.*" makes it "*"; empty pieces are dropped; an empty result is "*".
std::string DialogPattern(const std::wstring& pattern);
// The argument vector for zenity (or kdialog when kdialog is true).
std::vector<std::string> DialogArguments(bool kdialog, bool folder, const std::string& title,
                                         std::span<const FileFilter> filters);
}  // namespace detail

}  // namespace vel::platform
