#pragma once
#include "../../prog/engine2/shaders/shadersInternal.h"
#include <shDumpWrite.h>
#include <shaders/ost_shaderDump.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <testMain/fatalReport.h>

// A driver that counts the shader system's calls and answers handles 100, 101, ...
struct CountingShaderDriver
{
  static int vsCreated, psCreated, vsDeleted, psDeleted, vdeclDeleted, vdeclCreated, setindCalls, setvdeclCalls, setvsrcCalls;
  static bool failCreate, failSet;
  static uint32_t psModels;
  static std::vector<std::vector<uint32_t>> vdecls;
  static int lastVdecl, lastStride;
  static void install();
};

class ShaderDumpTest : public ::testing::Test
{
protected:
  void SetUp() override;
  void TearDown() override;
  bool load(const ShdDesc &d, char version = '5');
};

// A description with globals of every type, one non-global variable, two classes and blocks.
ShdDesc sample_desc();
// Minimal valid vs_1_1 / ps_1_1 token streams (version token, end token).
std::vector<uint32_t> tiny_vs();
std::vector<uint32_t> tiny_ps();

