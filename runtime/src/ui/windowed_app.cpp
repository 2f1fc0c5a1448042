#include "kiln/ui/windowed_app.h"

#include <algorithm>

namespace kiln::ui {

WindowedApp::WindowedApp(WindowedAppContext& context, std::string_view name, std::string_view usage)
    : context_(context), name_(name), usage_(usage) {}

void WindowedApp::SetPositionalArguments(const std::vector<std::string>& args) {
  positional_args_.clear();
  const size_t count = std::min(args.size(), positional_option_names_.size());
  for (size_t i = 0; i < count; ++i) positional_args_[positional_option_names_[i]] = args[i];
}

}  // namespace kiln::ui
