#pragma once
#include "d3d9_test_util.h"
#include <initializer_list>
#include <string.h>
#include <vector>

// Hand-assembled pixel shader 1.x tokens.
namespace ps1x
{
const DWORD V11 = 0xFFFF0101, V12 = 0xFFFF0102, V13 = 0xFFFF0103, V14 = 0xFFFF0104, END = 0x0000FFFF;

enum : DWORD
{
  NOP = 0,
  MOV = 1,
  ADD = 2,
  SUB = 3,
  MAD = 4,
  MUL = 5,
  DP3 = 8,
  DP4 = 9,
  LRP = 18,
  TEXCOORD = 64, // texcrd in 1.4
  TEXKILL = 65,
  TEX = 66, // texld in 1.4
  TEXBEM = 67,
  TEXBEML = 68,
  TEXREG2AR = 69,
  TEXREG2GB = 70,
  TEXM3X2PAD = 71,
  TEXM3X2TEX = 72,
  TEXM3X3PAD = 73,
  TEXM3X3TEX = 74,
  TEXM3X3SPEC = 76,
  TEXM3X3VSPEC = 77,
  CND = 80,
  DEF = 81,
  TEXREG2RGB = 82,
  TEXDP3TEX = 83,
  TEXM3X2DEPTH = 84,
  TEXDP3 = 85,
  TEXM3X3 = 86,
  TEXDEPTH = 87,
  CMP = 88,
  BEM = 89,
  PHASE = 0xFFFD,
  COISSUE = 0x40000000, // or-ed into the second instruction of a pair
};

// Destinations (every component unless a mask is given) and what may be or-ed into them.
inline DWORD dr(unsigned n, DWORD mask = 0xF) { return 0x80000000 | mask << 16 | n; }
inline DWORD dt(unsigned n, DWORD mask = 0xF) { return 0xB0000000 | mask << 16 | n; }
const DWORD RGB = 0x7, ALPHA = 0x8, RG = 0x3;
const DWORD SAT = 0x00100000, X2 = 0x01000000, X4 = 0x02000000, X8 = 0x03000000, D2 = 0x0F000000, D4 = 0x0E000000,
            D8 = 0x0D000000;

// Sources with the identity swizzle, and their modifiers.
inline DWORD r(unsigned n) { return 0x80E40000 | n; }
inline DWORD t(unsigned n) { return 0xB0E40000 | n; }
inline DWORD v(unsigned n) { return 0x90E40000 | n; }
inline DWORD c(unsigned n) { return 0xA0E40000 | n; }
const DWORD NEG = 0x01000000, BIAS = 0x02000000, BIAS_NEG = 0x03000000, BX2 = 0x04000000, BX2_NEG = 0x05000000,
            COMP = 0x06000000, SX2 = 0x07000000, SX2_NEG = 0x08000000, DZ = 0x09000000, DW = 0x0A000000;
// Replicates one component (0 r, 1 g, 2 b, 3 a), or sets a whole swizzle byte.
inline DWORD rep(DWORD src, unsigned comp) { return (src & ~0x00FF0000u) | (comp * 0x55u) << 16; }
inline DWORD swizzle(DWORD src, DWORD bits) { return (src & ~0x00FF0000u) | bits << 16; }

inline DWORD f(float value)
{
  DWORD d;
  memcpy(&d, &value, 4);
  return d;
}
} // namespace ps1x

// What the vertex side feeds the pixel shader, the same over the whole quad.
struct Ps1xInputs
{
  DWORD diffuse = 0xFFFFFFFF, specular = 0xFF000000;
  float tc[4][4] = {};
  float z = 0.5f;
};

// An 8 x 8 A8R8G8B8 render target covered by one quad; a vs_1_1 hands v0, v1 and t0-t3 over.
class PixelShader1xTest : public D3DDeviceTest
{
protected:
  static constexpr UINT SIZE = 8;
  static constexpr DWORD CLEAR = 0x11223344;
  void SetUp() override;
  void TearDown() override;
  // Brings the device back up under another profile.
  void restart(const OstD3D9Profile &profile);

  // Version token, body, end token; the centre pixel after the draw, 0xDEADBEEF when refused.
  DWORD draw(DWORD version, const std::vector<DWORD> &body, const Ps1xInputs &in = {});
  DWORD drawTokens(const std::vector<DWORD> &tokens, const Ps1xInputs &in, bool clear = true);
  DWORD drawShader(IDirect3DPixelShader9 *ps, const Ps1xInputs &in, bool clear = true);
  HRESULT create(const std::vector<DWORD> &tokens);
  void constants(std::initializer_list<float> values);
  void stageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, float value);
  // The stage's 2 x 2 bump matrix: u' = u + m00 r + m10 g, v' = v + m01 r + m11 g.
  void bumpMatrix(DWORD stage, float m00, float m01, float m10, float m11);

  // Textures are point-sampled; the fixture keeps them until the end of the test.
  void bindTexture2D(DWORD stage, UINT width, UINT height, std::initializer_list<DWORD> texels);
  void bindCube(DWORD stage, const DWORD faceColours[6]);
  void bindVolume(DWORD stage, DWORD front, DWORD back); // 1 x 1 x 2
  void bind(DWORD stage, IDirect3DBaseTexture9 *texture);
  void useDepth(); // a depth surface, depth test LESS with writes

private:
  void prepare();
  void release();
  IDirect3DSurface9 *target = nullptr, *depth = nullptr;
  IDirect3DVertexShader9 *vs = nullptr;
  IDirect3DVertexDeclaration9 *decl = nullptr;
  std::vector<IDirect3DBaseTexture9 *> textures;
};

// Every channel within +-2 of the expected A8R8G8B8 word.
::testing::AssertionResult near_colour(DWORD got, DWORD expected);
