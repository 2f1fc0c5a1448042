// Captures every log line of every category while it exists.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavel::test {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Lines as "<category> <level> <message>".
  std::vector<std::string> lines() const;
  bool Contains(const std::string& text) const;
  size_t Count(const std::string& text) const;
  void Clear();

  struct Sink;

 private:
  std::shared_ptr<Sink> sink_;
};

}  // namespace tavel::test
