// Pipeline-state records: the row format, older layouts, bad rows, the
// folder walk, the record folder and the session tag.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "gpu/pipeline/pso_records.h"
#include "kiln/logging.h"
#include "log_capture.h"

namespace {

using namespace vel::gpu;
using tavel::test::LogCapture;
namespace fs = std::filesystem;

class PsoRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    kiln::SetLogCategoryLevel("vel", 1);
    dir_ = fs::temp_directory_path() /
           ("pso_" + std::to_string(::getpid()) + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Loads one fixture file alone.
  std::vector<PsoRecord> Load(const char* name) {
    fs::copy_file(fs::path(TAVEL_PSO_FIXTURES) / name, dir_ / name, fs::copy_options::overwrite_existing);
    std::vector<PsoRecord> out;
    const uint32_t appended = LoadPsoCsvDir(dir_.string(), out);
    EXPECT_EQ(appended, out.size());
    fs::remove(dir_ / name);
    return out;
  }
  static PsoCsvLayout V4() {
    PsoCsvLayout l{};
    std::string header = PsoCsvHeader();
    EXPECT_TRUE(PsoCsvParseHeader(header.substr(header.find('\n') + 1), l));
    return l;
  }
  fs::path dir_;
};

TEST_F(PsoRecords, Version4RowsRoundTrip) {
  std::vector<PsoRecord> rows = Load("pso_drawn_t_v4.csv");
  ASSERT_EQ(rows.size(), 4u);
  const PsoRecord& shadow = rows[0];
  EXPECT_EQ(shadow.state.rtCount, 0u);
  EXPECT_EQ(shadow.state.depthBias, 1680);
  EXPECT_EQ(shadow.state.slopeScaledDepthBias.get(), 2.0f);
  EXPECT_EQ(shadow.state.targetScale.get(), PsoFollowScale(0, 33));  // 0 = follow the target
  EXPECT_EQ(shadow.packageCount, 2u);
  EXPECT_EQ(shadow.package[0], 0x12);
  const PsoRecord& opaque = rows[1];
  EXPECT_EQ(opaque.state.vsHash, 0xA1u);
  EXPECT_EQ(opaque.state.rtFormats[0], 10u);
  EXPECT_EQ(opaque.state.depthFunc, 7u);
  EXPECT_EQ(opaque.state.blend[0].writeMask, 7);
  EXPECT_EQ(opaque.state.blend[0].src, 2u);
  EXPECT_EQ(opaque.state.targetScale.get(), 1.0f);  // no bias
  EXPECT_EQ(opaque.declCount, 1u);
  EXPECT_EQ(opaque.declRaw[7], 0x26);
  EXPECT_EQ(opaque.frame, 120u);
  EXPECT_EQ(opaque.templateIndex, 0xFFFF);
  EXPECT_EQ(rows[2].state.velocity, 1);
  EXPECT_EQ(rows[2].state.rtFormats[1], 26u);
  EXPECT_EQ(rows[3].state.dsFormat, 33u);  // depth-only D32 with bias reads back with stencil
  const PsoCsvLayout v4 = V4();
  EXPECT_EQ(v4.version, 4u);
  EXPECT_EQ(v4.columnCount, 35u);
  for (const PsoRecord& r : rows) {
    std::string line = PsoRecordToCsv(r, "me");
    PsoRecord back;
    ASSERT_TRUE(PsoRecordFromCsv(v4, line, back)) << line;
    EXPECT_EQ(HashPipelineState(back.state), HashPipelineState(r.state)) << line;
    EXPECT_EQ(std::memcmp(&back, &r, sizeof(r)), 0) << line;
  }
  // The follow scale is written as 0.
  std::string shadowLine = PsoRecordToCsv(shadow, "me");
  EXPECT_NE(shadowLine.find(",1680,2,0,"), std::string::npos) << shadowLine;
  EXPECT_NE(shadowLine.find(",120,me,12|3"), std::string::npos) << shadowLine;
}

TEST_F(PsoRecords, OlderLayouts) {
  std::vector<PsoRecord> v1 = Load("pso_drawn_t_v1.csv");
  ASSERT_EQ(v1.size(), 2u);
  EXPECT_EQ(v1[0].state.depthBias, 16);  // ceil((4 + 0.5) / 4) * 8
  EXPECT_EQ(v1[0].state.targetScale.get(), PsoFollowScale(1, 33));
  EXPECT_EQ(v1[1].state.depthBias, 0);
  EXPECT_EQ(v1[1].state.targetScale.get(), 1.0f);
  EXPECT_EQ(v1[0].packageCount, 0u);
  struct Row {
    const char* file;
    uint32_t version;
  };
  for (Row r : {Row{"pso_drawn_t_v1.csv", 1}, Row{"pso_drawn_t_v2.csv", 2}, Row{"pso_drawn_t_v3.csv", 3},
                Row{"pso_drawn_t_v4.csv", 4}}) {
    std::ifstream f(fs::path(TAVEL_PSO_FIXTURES) / r.file);
    std::string line;
    std::getline(f, line);
    std::getline(f, line);
    PsoCsvLayout l{};
    ASSERT_TRUE(PsoCsvParseHeader(line, l));
    EXPECT_EQ(l.version, r.version) << r.file;
  }
  EXPECT_EQ(Load("pso_drawn_t_v2.csv").size(), 1u);
  EXPECT_EQ(Load("pso_drawn_t_v3.csv").size(), 1u);
  LogCapture log;
  EXPECT_EQ(Load("pso_misses_t.csv").size(), 2u);
  EXPECT_TRUE(log.Contains("[pso] pso_misses_t.csv: 2 rows (v4)"));
}

TEST_F(PsoRecords, BadRowsAreCountedAndSkipped) {
  LogCapture log;
  std::vector<PsoRecord> rows = Load("pso_drawn_t_bad.csv");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(log.Contains("[pso] pso_drawn_t_bad.csv: 2 rows (v4) (5 unparsable)"));
  EXPECT_EQ(rows[0].packageCount, 2u);
  EXPECT_EQ(rows[0].package[0], 1);
  EXPECT_EQ(rows[0].package[1], 2);
  EXPECT_EQ(rows[0].frame, 12u);
  EXPECT_EQ(rows[1].frame, 0u);
  // Individual fields.
  const PsoCsvLayout v4 = V4();
  PsoRecord r;
  std::string good = PsoRecordToCsv(rows[0], "x");
  ASSERT_TRUE(PsoRecordFromCsv(v4, good, r));
  auto with = [&](size_t column, const std::string& value) {
    std::vector<std::string> f;
    size_t start = 0;
    for (;;) {
      size_t at = good.find(',', start);
      f.push_back(good.substr(start, at == std::string::npos ? std::string::npos : at - start));
      if (at == std::string::npos) break;
      start = at + 1;
    }
    f[column] = value;
    std::string s;
    for (size_t i = 0; i < f.size(); ++i) s += (i ? "," : "") + f[i];
    return s;
  };
  struct Case {
    size_t column;
    const char* value;
    bool ok;
  };
  const Case cases[] = {{0, "A1", true},     {0, "0x1", false},       {0, "11111111111111111", false},
                        {0, "", false},       {13, "-5", true},        {13, "+5", false},
                        {13, " 5", false},    {14, "0.25", true},      {14, "-inf", false},
                        {14, "1e39", false},  {4, "", true},           {4, "00000000000000260000000", false},
                        {5, "1|2|3", false},  {31, "", false},         {24, "1|1|1", false},
                        {26, "1|2|1|1|2|1|1|999", true}};
  for (const Case& c : cases) EXPECT_EQ(PsoRecordFromCsv(v4, with(c.column, c.value), r), c.ok) << c.column << " " << c.value;
  EXPECT_FALSE(PsoRecordFromCsv(v4, "# comment", r));
  EXPECT_FALSE(PsoRecordFromCsv(v4, "   \r\n", r));
}

TEST_F(PsoRecords, FolderAndSessionTag) {
  EXPECT_EQ(PsoSessionTagFrom("My-Host 7"), "myhost7");
  EXPECT_EQ(PsoSessionTagFrom("abcdefghijklmnopqrstuvwxyz0123"), "abcdefghijklmnopqrstuvwx");
  EXPECT_EQ(PsoSessionTagFrom(""), "session");
  EXPECT_EQ(PsoSessionTagFrom("---"), "session");
  EXPECT_EQ(PsoSessionTagFrom(nullptr), "session");
  EXPECT_EQ(PsoSessionTag(), PsoSessionTag());
  EXPECT_EQ(PsoSessionStamp().size(), 15u);
  EXPECT_EQ(PsoSessionStamp()[8], '-');
  // Without a runtime the folder is the user folder's tavel/pso.
  const char* home = std::getenv("HOME");
  std::string saved = home ? home : "";
  setenv("HOME", dir_.c_str(), 1);
  EXPECT_EQ(PsoDir(), (dir_ / "tavel" / "pso").string());
  setenv("HOME", saved.c_str(), 1);
  // Only drawn and miss files with the .csv extension are read.
  fs::copy_file(fs::path(TAVEL_PSO_FIXTURES) / "pso_drawn_t_v4.csv", dir_ / "pso_other.csv");
  fs::copy_file(fs::path(TAVEL_PSO_FIXTURES) / "pso_drawn_t_v4.csv", dir_ / "pso_drawn_x.txt");
  std::vector<PsoRecord> out;
  EXPECT_EQ(LoadPsoCsvDir(dir_.string(), out), 0u);
  EXPECT_EQ(LoadPsoCsvDir("", out), 0u);
  EXPECT_EQ(LoadPsoCsvDir((dir_ / "missing").string(), out), 0u);
}

}  // namespace
