// The compiled-in tables as this test program links them
// (compiled_in_tables.cpp): every row parses into a canonical record or
// template, and an unparsable template row raises the regeneration warning.
#include <gtest/gtest.h>

#include "gpu/pipeline/pso_records.h"
#include "kiln/logging.h"
#include "log_capture.h"

namespace {

using namespace vel::gpu;

TEST(PsoTables, CompiledInPipelinesAndTemplates) {
  kiln::SetLogCategoryLevel("vel", 1);
  tavel::test::LogCapture log;
  const std::vector<PsoRecord>& rows = CompiledInPipelines();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].state.vsHash, 0xA1u);
  EXPECT_EQ(rows[0].packageCount, 1u);
  EXPECT_EQ(rows[1].state.depthBias, 1680);
  EXPECT_EQ(rows[2].state.velocity, 1);
  EXPECT_EQ(&CompiledInPipelines(), &rows);  // built once
  EXPECT_FALSE(log.Contains("compiled-in rows did not parse"));

  const std::vector<PsoTemplate>& t = CompiledInTemplates();
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(t[0].technique, 0);
  EXPECT_EQ(t[0].materialClass, 0xDu);
  EXPECT_EQ(t[0].biasKind, 0);
  EXPECT_EQ(t[0].state.blend[0].src, 5u);
  EXPECT_EQ(t[1].biasKind, 1);
  EXPECT_EQ(t[2].biasKind, 2);
  EXPECT_EQ(t[3].technique, 255);
  EXPECT_EQ(t[4].materialClass, 0x1Fu);
  EXPECT_EQ(t[4].state.velocity, 1);
  EXPECT_EQ(t[4].state.vsHash, 0u);
  EXPECT_EQ(log.Count("[pso] 1 compiled-in template rows did not parse; regenerate cache/vel_pso_templates.inc with "
                      "tools/pso/pso_gen_templates.py"),
            1u);
}

}  // namespace
