// A plain modal message box (SDL). Returns once dismissed, or at once when no
// box can be shown (false).
#pragma once

#include <string_view>

namespace kiln {

enum class SimpleMessageBoxType { kHelp, kWarning, kError };

bool ShowSimpleMessageBox(SimpleMessageBoxType type, std::string_view title, std::string_view message);

}  // namespace kiln
