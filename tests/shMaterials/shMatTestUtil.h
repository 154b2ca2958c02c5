#pragma once
#include "../../prog/engine2/shaders/shElementInternal.h"
#include "../../prog/engine2/shaders/shStcodeInternal.h"
#include "../../prog/engine2/shaders/shadersInternal.h"
#include <shDumpWrite.h>
#include <shaders/ost_shaderDump.h>
#include <shaders/ost_shaderElement.h>
#include <shaders/ost_shaderVars.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <testMain/fatalReport.h>

// Element rendering, shader-code constants and texture references counted; state blocks are
// numbers 10, 11, ...
struct CountingRender
{
  static int vsSet, psSet, draws, drawinds, blocksBegun, blocksApplied, blocksDeleted, nextBlock, cullCalls;
  static std::vector<std::pair<int, int>> vsConstRuns; // {first register, count}
  static std::vector<int> acquired, released;           // texture ids
  static void install();
  static void uninstall();
};

// Code slices of the sample dump.
enum
{
  CODE_STATIC = 0, // CULL H=2
  CODE_DYN = 1,    // VPR_CONST to 0, 1 and 5 (two runs)
};

// Classes: "mat" (variables, static key on the lighting mode, a dynamic key on the global
// "fog_density" that maps 0.5 and above to no variant), "plain" (no keys, one pass).
ShdDesc material_desc();

class ShaderMaterialTest : public ::testing::Test
{
protected:
  void SetUp() override;
  void TearDown() override;
  // Loads the description (material_desc() by default).
  void load(const ShdDesc &d);
  void load() { load(material_desc()); }
  int var(const char *name) { return find_shader_var_id(name); }
};

