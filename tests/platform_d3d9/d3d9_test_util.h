#pragma once
#include <d3d9/ost_d3d9_profile.h>
#include <gtest/gtest.h>
#include <string.h>
#include <vector>

// A headless device with a 64 x 64 X8R8G8B8 back buffer, and pixel read-back helpers.
class D3DDeviceTest : public ::testing::Test
{
protected:
  static const UINT WIDTH = 64, HEIGHT = 64;
  void SetUp() override;
  void TearDown() override;
  // The card the device is made on.
  virtual OstD3D9Profile profile() const { return ost_d3d9_default_profile(); }
  D3DPRESENT_PARAMETERS presentParameters(UINT width = WIDTH, UINT height = HEIGHT) const;

  // Whole render target, A8R8G8B8 words, top row first.
  std::vector<DWORD> readTarget(IDirect3DSurface9 *target);
  std::vector<DWORD> readBackBuffer();
  DWORD pixel(const std::vector<DWORD> &image, UINT x, UINT y, UINT width = WIDTH) const { return image[y * width + x]; }

  IDirect3D9 *d3d = nullptr;
  IDirect3DDevice9 *device = nullptr;
};

struct ColourVertex
{
  float x, y, z, w;
  DWORD colour;
};

// Fixed-function vertices: pre-transformed with a colour and one coordinate set, and transformed.
struct RhwVertex
{
  float x, y, z, rhw;
  DWORD diffuse;
  float u, v;
};

struct XyzVertex
{
  float x, y, z;
  DWORD diffuse;
};

struct TexturedVertex
{
  float x, y, z, w;
  float u, v;
};

// The bits of a float render state.
inline DWORD float_bits(float f)
{
  DWORD d;
  memcpy(&d, &f, 4);
  return d;
}

// Clip-space position of a Direct3D screen point on a width x height target.
inline float clip_x(float x, UINT width) { return 2.0f * x / (float)width - 1.0f; }
inline float clip_y(float y, UINT height) { return 1.0f - 2.0f * y / (float)height; }

// Two clockwise triangles covering the screen rectangle [x0, x1) x [y0, y1) in pixel edges.
void quad_vertices(ColourVertex *out, float x0, float y0, float x1, float y1, DWORD colour, UINT width, UINT height);

// Hand-assembled shader token streams.
extern const DWORD VS20_COLOUR[];    // dcl_position v0; dcl_color v1; dcl_texcoord v2; mad oPos, v0, c0, c1; mov oD0, v1; mov oT0, v2
extern const DWORD PS20_COLOUR[];    // dcl v0; mov oC0, v0
extern const DWORD PS20_TEXTURE[];   // dcl t0; dcl_2d s0; texld r0, t0, s0; mov oC0, r0
extern const DWORD PS20_CONSTANT[];  // mov oC0, c0
extern const D3DVERTEXELEMENT9 COLOUR_DECL[];
extern const D3DVERTEXELEMENT9 TEXTURED_DECL[];

// Sets c0 = (1, 1, 1, 1), c1 = 0 so VS20_COLOUR passes positions through.
void set_identity_position_constants(IDirect3DDevice9 *device);

#define EXPECT_PIXEL(image, x, y, value) EXPECT_EQ(pixel(image, x, y), (DWORD)(value)) << "at (" << (x) << ", " << (y) << ")"
