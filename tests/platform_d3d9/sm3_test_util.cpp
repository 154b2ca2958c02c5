/*
 * Helpers for the shader model 3.0 tests. assemble runs assemble_d3d_shader_text and widens its
 * uint32_t tokens to DWORD. rgba clamps each channel to 0..1 and rounds it to a byte. near
 * compares colours byte by byte, allowing a difference of one.
 */
#include "sm3_test_util.h"
#include <math.h>
#include <shaderAsm.h>
#include <stdlib.h>

std::vector<DWORD> assemble(const char *text)
{
  std::vector<uint32_t> tokens;
  std::string err;
  EXPECT_TRUE(assemble_d3d_shader_text(text, tokens, err)) << err << "\n" << text;
  return std::vector<DWORD>(tokens.begin(), tokens.end());
}

DWORD rgba(float r, float g, float b, float a)
{
  auto byte = [](float v) { return (DWORD)lroundf(fminf(fmaxf(v, 0.0f), 1.0f) * 255.0f); };
  return byte(a) << 24 | byte(r) << 16 | byte(g) << 8 | byte(b);
}

bool near(DWORD a, DWORD b, bool alpha)
{
  for (int s = 0; s < (alpha ? 32 : 24); s += 8)
    if (abs((int)((a >> s) & 0xFF) - (int)((b >> s) & 0xFF)) > 1)
      return false;
  return true;
}
