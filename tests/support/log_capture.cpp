#include "log_capture.h"

#include <spdlog/sinks/base_sink.h>

#include "kiln/logging.h"

namespace tavel::test {

struct LogCapture::Sink : spdlog::sinks::base_sink<std::mutex> {
  std::mutex lines_mutex;
  std::vector<std::string> lines;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string level(spdlog::level::to_string_view(msg.level).data(), spdlog::level::to_string_view(msg.level).size());
    std::lock_guard lock(lines_mutex);
    lines.push_back(std::string(msg.logger_name.data(), msg.logger_name.size()) + " " + level + " " +
                    std::string(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
  sink_->set_level(spdlog::level::trace);
  kiln::AddSink(sink_);
}

LogCapture::~LogCapture() { kiln::RemoveSink(sink_); }

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(sink_->lines_mutex);
  return sink_->lines;
}

bool LogCapture::Contains(const std::string& text) const { return Count(text) > 0; }

size_t LogCapture::Count(const std::string& text) const {
  size_t n = 0;
  for (const auto& line : lines()) n += line.find(text) != std::string::npos;
  return n;
}

void LogCapture::Clear() {
  std::lock_guard lock(sink_->lines_mutex);
  sink_->lines.clear();
}

}  // namespace tavel::test
