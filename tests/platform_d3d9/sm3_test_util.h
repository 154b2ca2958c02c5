#pragma once
#include "d3d9_test_util.h"
#include <string>

// Helpers of the shader model 3.0 tests: shaders from assembly text and colours from floats.

// The token stream of an assembly text (a failed assembly fails the test).
std::vector<DWORD> assemble(const char *text);
inline std::vector<DWORD> assemble(const std::string &text) { return assemble(text.c_str()); }

// 0xAARRGGBB of channels in 0..1, rounded to the nearest step.
DWORD rgba(float r, float g, float b, float a);

// Colour channels within one step of each other; alpha too unless the target has none.
bool near(DWORD a, DWORD b, bool alpha = false);
