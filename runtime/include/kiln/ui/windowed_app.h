// Base of a windowed application: its context, name and positional options.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kiln::ui {

class WindowedAppContext;

class WindowedApp {
 public:
  virtual ~WindowedApp() = default;
  WindowedApp(const WindowedApp&) = delete;
  WindowedApp& operator=(const WindowedApp&) = delete;

  virtual bool OnInitialize() = 0;
  virtual void OnDestroy() {}

  WindowedAppContext& app_context() const { return context_; }
  const std::string& app_name() const { return name_; }
  const std::string& usage() const { return usage_; }
  const std::vector<std::string>& positional_option_names() const { return positional_option_names_; }
  const std::map<std::string, std::string>& positional_args() const { return positional_args_; }
  // Pairs the option names with the arguments in order, as many as both
  // lists have; the rest of the longer list is dropped.
  void SetPositionalArguments(const std::vector<std::string>& args);

 protected:
  WindowedApp(WindowedAppContext& context, std::string_view name, std::string_view usage);
  void SetPositionalOptionNames(std::vector<std::string> names) { positional_option_names_ = std::move(names); }

 private:
  WindowedAppContext& context_;
  std::string name_;
  std::string usage_;
  std::vector<std::string> positional_option_names_;
  std::map<std::string, std::string> positional_args_;
};

using WindowedAppCreator = std::unique_ptr<WindowedApp> (*)(WindowedAppContext& context);
// The program's application creator; the program defines it.
WindowedAppCreator GetWindowedAppCreator();

}  // namespace kiln::ui
