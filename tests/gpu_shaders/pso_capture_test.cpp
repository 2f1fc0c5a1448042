// Capture of drawn pipelines: nothing before configuration, writes every 300
// frames or when forced, header once, a failed write switches capture off.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <fstream>
#include <sstream>

#include "gpu/pipeline/pso_records.h"
#include "kiln/logging.h"
#include "log_capture.h"
#include "scoped_home.h"

namespace {

using namespace vel::gpu;
using tavel::test::LogCapture;
namespace fs = std::filesystem;

class PsoCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    kiln::SetLogCategoryLevel("vel", 1);
    home_.emplace("pso_capture");
    ResetPsoCaptureForTesting();
    InitPsoRecord(record_);
    record_.state.vsHash = 0xA1;
    record_.state.rtCount = 1;
    record_.state.sampleCount = 1;
    record_.state.targetScale.set(1.0f);
  }
  void TearDown() override {
    ResetPsoCaptureForTesting();
    home_.reset();
  }
  fs::path File() const {
    return home_->path() / "tavel" / "pso" / ("pso_drawn_" + PsoSessionTag() + "_" + PsoSessionStamp() + ".csv");
  }
  size_t Lines() const {
    std::ifstream f(File());
    std::string line;
    size_t n = 0;
    while (std::getline(f, line)) ++n;
    return n;
  }
  std::optional<tavel::test::ScopedHome> home_;
  PsoRecord record_;
};

TEST_F(PsoCapture, CadenceAndHeader) {
  PsoCaptureAdd(record_);  // capture is off until configured
  PsoCaptureFlush(true, 0);
  EXPECT_FALSE(fs::exists(File()));
  PsoCaptureConfigure();
  PsoCaptureAdd(record_);
  PsoCaptureFlush(false, 299);  // 0 + 300 not reached
  EXPECT_FALSE(fs::exists(File()));
  PsoCaptureFlush(false, 300);
  EXPECT_EQ(Lines(), 3u);  // version line, column line, one row
  PsoCaptureAdd(record_);
  PsoCaptureAdd(record_);
  PsoCaptureFlush(false, 599);
  EXPECT_EQ(Lines(), 3u);
  LogCapture log;
  PsoCaptureFlush(false, 600);
  EXPECT_EQ(Lines(), 5u);  // appended, no second header
  EXPECT_TRUE(log.Contains(fmt::format("[pso] 2 pipeline(s) drawn -> {} (3 this session)", File().string())));
  std::vector<PsoRecord> back;
  EXPECT_EQ(LoadPsoCsvDir((home_->path() / "tavel" / "pso").string(), back), 3u);
  EXPECT_EQ(back[0].state.vsHash, 0xA1u);
}

TEST_F(PsoCapture, AFailedWriteDisablesCapture) {
  PsoCaptureConfigure();
  PsoCaptureAdd(record_);
  fs::create_directories(File());  // a folder where the file should be: the open fails
  LogCapture log;
  PsoCaptureFlush(true, 10);
  EXPECT_TRUE(log.Contains(fmt::format("[pso] cannot write {}; capture disabled", File().string())));
  PsoCaptureAdd(record_);  // ignored now
  fs::remove(File());
  PsoCaptureFlush(true, 20);
  EXPECT_EQ(Lines(), 3u);  // the one queued row, retried
}

TEST_F(PsoCapture, SessionFiles) {
  LogCapture log;
  PsoWriteSessionFile("pso_templates_t_1.csv", "# head", {"a", "b"});
  std::ifstream f(home_->path() / "tavel" / "pso" / "pso_templates_t_1.csv");
  std::stringstream s;
  s << f.rdbuf();
  EXPECT_EQ(s.str(), "# head\na\nb\n");
  EXPECT_TRUE(log.Contains("pso_templates_t_1.csv (2 rows)"));
}

}  // namespace
