#pragma once
#include "../../prog/engine2/shaders/shStcodeInternal.h"
#include "../../prog/engine2/shaders/shadersInternal.h"
#include <shaders/ost_shaderCode.h>
#include <shaders/ost_shaderDump.h>
#include <shDumpAsm.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <testMain/fatalReport.h>

// A driver table that logs every shader-code call as text ("cull 3", "vs 40 [1 2 3 4]").
// Texture handles: 0 null, 100 a 2D texture of 64 x 32, 200 a cube texture, 300 one whose
// level information cannot be read.
struct RecordingStcodeDriver
{
  static std::vector<std::string> log;
  static TMatrix worldView, world;
  static TMatrix4 view, proj, combined;
  static bool separateAlpha, pixelShaders;
  static int vsConsts;
  static void install();
  static std::vector<std::string> take();
};

// Globals of the fixture dump, in index order: gvec (1, 2, 3, 4), greal 0.5, gint 7, gtex
// (texture id 5, handle 100). 64 registers; blocks !frame, !scene, !obj and a few more.
extern const char *const STCODE_FIXTURE;

// Assembles `body` as one shader-code slice together with the fixture's globals.
std::vector<uint32_t> assemble_stcode(const std::string &body);
// A dump assembled from text (the fixture's globals are not added); false on assembler errors.
bool load_dump_text(const std::string &text, std::string *err = nullptr);

class StcodeTest : public ::testing::Test
{
protected:
  void SetUp() override;
  void TearDown() override;

  // Runs block code / element code on the test element (64 bytes of locals).
  void runBlock(const std::string &body);
  void runElement(const std::string &body, const StcodeOverride *ovr = nullptr, StcodeInstanceBuffer *inst = nullptr);
  float reg(int i, bool element = false) const;
  uint32_t regBits(int i, bool element = false) const;

  std::vector<uint32_t> code; // kept for the write-back of "VPR_ARRAY"
  uint8_t locals[64];
  StcodeElement elem;
};

std::string fmt_floats(const float *v, int n);

// Each case's code, assembled, makes `run` stop with the case's message.
struct FatalCase
{
  const char *code;
  const char *msg;
};
template <class Run>
void expect_fatal_cases(std::initializer_list<FatalCase> cases, Run run)
{
  for (const FatalCase &c : cases)
  {
    std::vector<uint32_t> words = assemble_stcode(c.code);
    EXPECT_EXIT(run(words), ::testing::ExitedWithCode(1), fatal_report_starts(c.msg)) << c.code;
  }
}
