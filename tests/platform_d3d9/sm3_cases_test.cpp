/*
 * Draws full-target quads and single points into a 64 x 64 A8R8G8B8 render target through Direct3D
 * 9 with assembled shaders, then reads the pixels back and compares them with hand-worked colours.
 * ShaderModel3CaseTest binds its own target in SetUp, rebinds the back buffer in TearDown, and
 * gives the subclasses helpers that assemble shaders and read pixels. The multiple-target,
 * point-sprite and shader-fog subclasses each add run methods that their TEST_F bodies call. The
 * Ps20Card subclasses change only profile(), so the same run methods execute on the ps 2.0-class
 * device.
 */
#include "sm3_test_util.h"
#include <math.h>
#include <string.h>

// Shader model 3.0 cases where Direct3D 9's documented behaviour is easy to get wrong, drawn into
// an A8R8G8B8 target (so alpha is read back too) and compared with values worked out by hand; the
// cases that exist on the ps 2.0-class card run there as well.

namespace
{
// A pre-transformed vertex with one element of every usage a ps_3_0 input can name.
struct TVertex
{
  // Bytes 0-15: screen position, with rhw 1 on every vertex.
  float x, y, z, rhw;
  float t0[2];
  // Bytes 24-39. The POSITION1 element in T_DECL reads these same bytes.
  float t3[4];
  // D3DCOLOR values that a colour input returns as stored, for example 0x80402010 for COLOR0.
  DWORD c0, c1;
  float normal[3], tangent[3], binormal[3];
  float weights[4];
  // Bytes 100-103, read as UBYTE4, so each byte arrives as a whole number (10, 20, 30, 40) rather
  // than 0..1. This ends the struct at 104 bytes.
  BYTE indices[4];
};

// Each offset follows TVertex: 16 bytes of position, 8 of t0, 16 of t3, and so on. POSITION1
// shares offset 24 with TEXCOORD3, so both inputs should read (0.1, 0.2, 0.3, 0.4).
const D3DVERTEXELEMENT9 T_DECL[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0},
  {0, 16, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0}, {0, 24, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TEXCOORD, 3},
  {0, 40, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0}, {0, 44, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 1},
  {0, 48, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0}, {0, 60, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_TANGENT, 0},
  {0, 72, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_BINORMAL, 0}, {0, 24, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 1},
  {0, 84, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_BLENDWEIGHT, 0},
  {0, 100, D3DDECLTYPE_UBYTE4, 0, D3DDECLUSAGE_BLENDINDICES, 0}, D3DDECL_END()};

// The whole 64 x 64 target with TEXCOORD0 running from (0, 0) at its top-left corner to (1, 1).
void pretransformed_quad(TVertex *v)
{
  for (int i = 0; i < 4; i++)
  {
    // Bit 0 picks the right edge and bit 1 the bottom, giving strip order top-left, top-right,
    // bottom-left, bottom-right. Edges at -0.5 and 63.5 make pixel x read u = (x + 0.5) / 64.
    float x = (i & 1) ? 63.5f : -0.5f, y = (i & 2) ? 63.5f : -0.5f;
    // Apart from position and TEXCOORD0, all four vertices carry the same values, so those inputs
    // read the same constant at any covered pixel.
    v[i] = {x, y, 0.5f, 1, {(i & 1) ? 1.0f : 0.0f, (i & 2) ? 1.0f : 0.0f}, {0.1f, 0.2f, 0.3f, 0.4f}, 0x80402010,
      0x11223344, {0.25f, 0.5f, 0.75f}, {0.6f, 0.7f, 0.8f}, {0.9f, 0.35f, 0.15f}, {0.05f, 0.45f, 0.55f, 0.95f},
      {10, 20, 30, 40}};
  }
}

// The same target as a strip in clip space for a vertex shader, TEXCOORD0 again from (0, 0) to (1, 1).
void clip_space_quad(TexturedVertex *v)
{
  for (int i = 0; i < 4; i++)
  {
    float u = (i & 1) ? 1.0f : 0.0f, w = (i & 2) ? 1.0f : 0.0f;
    // Clip x = -1 + 2u and y = 1 - 2w, each shifted by 1/64 (half a pixel of a 64-wide target).
    // This is the clip-space form of the -0.5 pixel offset above.
    v[i] = {-1 + 2 * u - 1.0f / 64, 1 - 2 * w + 1.0f / 64, 0.5f, 1, u, w};
  }
}
} // namespace

// Fixture that draws into its own WIDTH x HEIGHT A8R8G8B8 surface in slot 0. Culling is off so
// strip winding cannot drop a triangle, and fixed-function lighting is off.
class ShaderModel3CaseTest : public D3DDeviceTest
{
protected:
  void SetUp() override
  {
    D3DDeviceTest::SetUp();
    ASSERT_EQ(device->CreateRenderTarget(WIDTH, HEIGHT, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target,
                nullptr),
      D3D_OK);
    ASSERT_EQ(device->SetRenderTarget(0, target), D3D_OK);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
  }
  void TearDown() override
  {
    // Shaders and declaration are unbound so no later test inherits them. The back buffer returns
    // to slot 0 so the released target is not left bound.
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    device->SetVertexDeclaration(nullptr);
    IDirect3DSurface9 *bb = nullptr;
    if (device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb) == D3D_OK)
    {
      device->SetRenderTarget(0, bb);
      bb->Release();
    }
    if (target)
      target->Release();
    D3DDeviceTest::TearDown();
  }
  // Assembles and creates a shader. On failure it records the failure with the source text and
  // returns the null left in ps.
  IDirect3DPixelShader9 *pixelShader(const std::string &text)
  {
    IDirect3DPixelShader9 *ps = nullptr;
    EXPECT_EQ(device->CreatePixelShader(assemble(text).data(), &ps), D3D_OK) << text;
    return ps;
  }
  IDirect3DVertexShader9 *vertexShader(const std::string &text)
  {
    IDirect3DVertexShader9 *vs = nullptr;
    EXPECT_EQ(device->CreateVertexShader(assemble(text).data(), &vs), D3D_OK) << text;
    return vs;
  }
  void clear(DWORD colour) { ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 1.0f, 0), D3D_OK); }
  // Whole target as one DWORD per pixel, which pixel() indexes by x and y.
  std::vector<DWORD> image() { return readTarget(target); }
  IDirect3DSurface9 *target = nullptr;
};

// Pre-transformed vertices need no vertex shader to feed ps_3_0: every element reaches the input of
// its usage and index, missing components filled as the element type says, and an input without an
// element reads 0.
TEST_F(ShaderModel3CaseTest, PretransformedVerticesFeedPs30InputsByUsage)
{
  IDirect3DVertexDeclaration9 *decl = nullptr;
  ASSERT_EQ(device->CreateVertexDeclaration(T_DECL, &decl), D3D_OK);
  // c1 holds 1/255 in every lane, turning BLENDINDICES' whole bytes back into colour values. For
  // example, 10 becomes 10/255, stored as 0x0A.
  const float byteScale[4] = {1 / 255.0f, 1 / 255.0f, 1 / 255.0f, 1 / 255.0f};
  device->SetPixelShaderConstantF(1, byteScale, 1);
  // Each case declares one input register and copies it, or its scaled form, straight to oC0.
  struct Case
  {
    const char *name, *dcl;
    bool scaled; // multiplied by c1 (byte values to 0..1)
    int x, y;
    // For BLENDINDICES, bytes x = 10, y = 20, z = 30, w = 40 land in R, G, B and A, giving
    // 0x280A141E. TEXCOORD0 at pixel (10, 40) reads (10.5/64, 40.5/64) with z 0 and w 1 filled in.
    DWORD expected;
  } cases[] = {
    {"TEXCOORD0 of two floats interpolated, z 0 and w 1", "dcl_texcoord0 v0", false, 10, 40,
      rgba(10.5f / 64, 40.5f / 64, 0, 1)},
    {"TEXCOORD3 in another register", "dcl_texcoord3 v5", false, 33, 2, rgba(0.1f, 0.2f, 0.3f, 0.4f)},
    {"COLOR0", "dcl_color0 v1", false, 5, 5, 0x80402010},
    {"COLOR1", "dcl_color1 v9", false, 60, 61, 0x11223344},
    {"NORMAL of three floats, w 1", "dcl_normal v2", false, 7, 50, rgba(0.25f, 0.5f, 0.75f, 1)},
    {"TANGENT", "dcl_tangent v3", false, 20, 20, rgba(0.6f, 0.7f, 0.8f, 1)},
    {"BINORMAL", "dcl_binormal v4", false, 40, 12, rgba(0.9f, 0.35f, 0.15f, 1)},
    {"BLENDWEIGHT", "dcl_blendweight v6", false, 0, 63, rgba(0.05f, 0.45f, 0.55f, 0.95f)},
    {"BLENDINDICES as whole bytes", "dcl_blendindices v7", true, 63, 0, 0x280A141E},
    {"POSITION1 read as a coordinate set is", "dcl_position1 v2", false, 33, 2, rgba(0.1f, 0.2f, 0.3f, 0.4f)},
    {"TEXCOORD7 without an element", "dcl_texcoord7 v8", false, 31, 31, 0},
    {"COLOR2 without an element", "dcl_color2 v0", false, 31, 31, 0},
  };
  TVertex v[4];
  pretransformed_quad(v);
  for (const Case &k : cases)
  {
    SCOPED_TRACE(k.name);
    // Register name after the last space, for example "v5" from "dcl_texcoord3 v5", so the output
    // line reads the register the case declared.
    std::string reg = strrchr(k.dcl, ' ') + 1;
    IDirect3DPixelShader9 *ps = pixelShader(std::string("ps_3_0\n") + k.dcl + "\n" +
                                            (k.scaled ? "mul oC0, " + reg + ", c1" : "mov oC0, " + reg));
    // pixelShader has already reported the failure; skipping keeps the remaining cases running.
    if (!ps)
      continue;
    // Pre-transformed declaration with no vertex shader bound, so ps_3_0 receives the vertex
    // elements directly.
    device->SetVertexDeclaration(decl);
    device->SetPixelShader(ps);
    // Opaque 0xFF102030 is a colour no case expects, so a pixel the quad misses fails the compare.
    clear(0xFF102030);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TVertex)), D3D_OK);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    // Unbound before Release so the device is not left holding a released shader.
    device->SetPixelShader(nullptr);
    ps->Release();
    DWORD got = pixel(image(), k.x, k.y);
    EXPECT_TRUE(near(got, k.expected, true)) << std::hex << got << " expected " << k.expected;
  }
  decl->Release();

  // The flexible vertex format's pre-transformed form, and vPos on it.
  RhwVertex quad[4];
  // Same quad as pretransformed_quad, in the RhwVertex layout, with one diffuse colour on all four
  // vertices.
  for (int i = 0; i < 4; i++)
    quad[i] = {(i & 1) ? 63.5f : -0.5f, (i & 2) ? 63.5f : -0.5f, 0.5f, 1, 0xC0306090, (i & 1) ? 1.0f : 0.0f,
      (i & 2) ? 1.0f : 0.0f};
  // c0 = (1/64, 1/64, 0, 0). vPos times c0 at pixel (16, 48) gives (0.25, 0.75), and c0.z fills z
  // and w with 0.
  const float c0[4] = {1 / 64.0f, 1 / 64.0f, 0, 0};
  device->SetPixelShaderConstantF(0, c0, 1);
  struct FvfCase
  {
    const char *name, *ps;
    DWORD expected; // at (16, 48)
  } fvfCases[] = {
    {"diffuse as COLOR0", "ps_3_0\ndcl_color0 v3\nmov oC0, v3", 0xC0306090},
    {"coordinate set 0", "ps_3_0\ndcl_texcoord0 v0.xy\nmov oC0, v0", rgba(16.5f / 64, 48.5f / 64, 0, 1)},
    {"vPos", "ps_3_0\ndcl vPos.xy\nmul r0.xy, vPos, c0\nmov r0.zw, c0.z\nmov oC0, r0", rgba(0.25f, 0.75f, 0, 0)},
  };
  for (const FvfCase &k : fvfCases)
  {
    SCOPED_TRACE(k.name);
    IDirect3DPixelShader9 *ps = pixelShader(k.ps);
    // SetFVF replaces the declaration used above, so these draws take the flexible-vertex-format
    // path.
    ASSERT_EQ(device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1), D3D_OK);
    device->SetPixelShader(ps);
    clear(0xFF102030);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(RhwVertex)), D3D_OK);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    device->SetPixelShader(nullptr);
    ps->Release();
    DWORD got = pixel(image(), 16, 48);
    EXPECT_TRUE(near(got, k.expected, true)) << std::hex << got << " expected " << k.expected;
  }
}

// What a vs_3_0 shader declares but never writes reaches ps_3_0 as 0, alpha included: a colour
// output written in x alone (0.5) reads (0.5, 0, 0, 0), which the target holds as 0x007F0000.
TEST_F(ShaderModel3CaseTest, Vs30OutputsNeverWrittenReadZero)
{
  IDirect3DVertexDeclaration9 *decl = nullptr;
  ASSERT_EQ(device->CreateVertexDeclaration(TEXTURED_DECL, &decl), D3D_OK);
  device->SetVertexDeclaration(decl);
  // o1 gets x = 0.5 only, o2 gets xy = c0.yz = (0.25, 0.75) only, and o3 is declared but never
  // written. No TEXCOORD6 output exists at all.
  IDirect3DVertexShader9 *vs = vertexShader("vs_3_0\n"
                                            "def c0, 0.5, 0.25, 0.75, 1\n"
                                            "dcl_position v0\n"
                                            "dcl_position o0\n"
                                            "dcl_color0 o1\n"
                                            "dcl_texcoord2 o2\n"
                                            "dcl_color1 o3\n"
                                            "mov o0, v0\n"
                                            "mov o1.x, c0.x\n"
                                            "mov o2.xy, c0.yz\n");
  struct Case
  {
    const char *name, *ps;
    DWORD expected;
  } cases[] = {
    {"colour written in x only", "ps_3_0\ndcl_color0 v0\nmov oC0, v0", 0x007F0000},
    {"coordinates written in x and y", "ps_3_0\ndcl_texcoord2 v4\nmov oC0, v4", rgba(0.25f, 0.75f, 0, 0)},
    {"colour declared, never written", "ps_3_0\ndcl_color1 v2\nmov oC0, v2", 0},
    {"coordinates not declared", "ps_3_0\ndcl_texcoord6 v2\nmov oC0, v2", 0},
  };
  TexturedVertex quad[4];
  clip_space_quad(quad);
  for (const Case &k : cases)
  {
    SCOPED_TRACE(k.name);
    IDirect3DPixelShader9 *ps = pixelShader(k.ps);
    device->SetVertexShader(vs);
    device->SetPixelShader(ps);
    clear(0xFF102030);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TexturedVertex)), D3D_OK);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    device->SetPixelShader(nullptr);
    ps->Release();
    // Every output here is constant across the quad, so any covered pixel gives the same value;
    // (30, 34) is simply inside.
    DWORD got = pixel(image(), 30, 34);
    EXPECT_TRUE(near(got, k.expected, true)) << std::hex << got << " expected " << k.expected;
  }
  device->SetVertexShader(nullptr);
  vs->Release();
  decl->Release();
}

// POSITION1 (any POSITION index but 0) is an ordinary ps_3_0 input: the vs_3_0 output of that usage
// and index feeds it, interpolated as a coordinate set is, unclamped and smooth under flat shading
// too. Here it carries (2u - 1, 2v - 1, 0.25, 0) and the shader maps it back to (u, v, 0.25, 0.5).
TEST_F(ShaderModel3CaseTest, Position1InputIsAnOrdinaryVarying)
{
  IDirect3DVertexDeclaration9 *decl = nullptr;
  ASSERT_EQ(device->CreateVertexDeclaration(TEXTURED_DECL, &decl), D3D_OK);
  device->SetVertexDeclaration(decl);
  // o5.xy = v1 * 2 - 1 maps TEXCOORD0 (u, v) to (2u - 1, 2v - 1), and o5.zw takes c0.zw = (0.25,
  // 0).
  IDirect3DVertexShader9 *vs = vertexShader("vs_3_0\n"
                                            "def c0, 2, -1, 0.25, 0\n"
                                            "dcl_position v0\n"
                                            "dcl_texcoord0 v1\n"
                                            "dcl_position o0\n"
                                            "dcl_position1 o5\n"
                                            "mov o0, v0\n"
                                            "mad o5.xy, v1, c0.x, c0.y\n"
                                            "mov o5.zw, c0\n");
  // v3 * (0.5, 0.5, 1, 1) + (0.5, 0.5, 0, 0.5) undoes the mapping: (2u - 1) * 0.5 + 0.5 = u, z
  // stays 0.25, and w becomes 0 + 0.5.
  IDirect3DPixelShader9 *ps = pixelShader("ps_3_0\n"
                                          "def c0, 0.5, 0.5, 1, 1\n"
                                          "def c1, 0.5, 0.5, 0, 0.5\n"
                                          "dcl_position1 v3\n"
                                          "mad oC0, v3, c0, c1\n");
  // Both shaders are needed for every draw below, so a failure stops the test here.
  ASSERT_TRUE(vs && ps);
  TexturedVertex quad[4];
  clip_space_quad(quad);
  // Under D3DSHADE_FLAT, a value taken from one vertex would be constant over each triangle. The
  // grid of checks across both triangles shows POSITION1 still varies.
  for (DWORD shade : {D3DSHADE_GOURAUD, D3DSHADE_FLAT})
  {
    SCOPED_TRACE(shade == D3DSHADE_FLAT ? "flat shading" : "smooth shading");
    device->SetRenderState(D3DRS_SHADEMODE, shade);
    device->SetVertexShader(vs);
    device->SetPixelShader(ps);
    clear(0xFF102030);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TexturedVertex)), D3D_OK);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    std::vector<DWORD> got = image();
    // Sample points reach both edges and fall in both triangles of the strip.
    for (int x : {0, 10, 33, 50, 63})
      for (int y : {2, 20, 40, 63})
      {
        // Pixel x has u = (x + 0.5) / 64 on the -0.5..63.5 quad; for example, x = 10 expects
        // 10.5/64 in red.
        DWORD expected = rgba((x + 0.5f) / 64, (y + 0.5f) / 64, 0.25f, 0.5f);
        EXPECT_TRUE(near(pixel(got, x, y), expected, true))
          << "at (" << x << ", " << y << "): " << std::hex << pixel(got, x, y) << " expected " << expected;
      }
  }
  // Gouraud is restored so later tests start from the default shade mode.
  device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
  vs->Release();
  ps->Release();
  decl->Release();
  // POSITION0 stays refused, and the refusal leaves no shader behind to release.
  ps = reinterpret_cast<IDirect3DPixelShader9 *>(1);
  // ps starts non-null, so the check below shows that the refused call writes null into it.
  EXPECT_EQ(device->CreatePixelShader(assemble("ps_3_0\ndcl_position v0\nmov oC0, v0").data(), &ps),
    D3DERR_INVALIDCALL);
  EXPECT_EQ(ps, nullptr);
}

// Multiple render targets: each bound target receives the output of its own number over the whole
// quad; a target whose output the shader does not write keeps what it held. Both models write
// oC0-oC3 on both cards (ps_3_0 only where it exists).
class MultipleTargetsTest : public ShaderModel3CaseTest
{
protected:
  // Creates three targets beside target. For each output mask it builds a shader writing oC<i> =
  // c<i> for every set bit, clears each target to its own colour, draws one full quad into all
  // four, and checks every pixel of every target.
  void run(const char *model)
  {
    // Slot 0 is the fixture's surface; the other three are created and released within run.
    IDirect3DSurface9 *targets[4] = {target};
    for (int i = 1; i < 4; i++)
      ASSERT_EQ(device->CreateRenderTarget(WIDTH, HEIGHT, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &targets[i],
                  nullptr),
        D3D_OK);
    // The cleared colours differ from each other and from the written ones, so a target that got
    // another target's output, or none, is caught.
    const DWORD cleared[4] = {0x10203040, 0x50607080, 0x90A0B0C0, 0xD0E0F000};
    const DWORD written[4] = {0xFF0000FF, 0x8000FF00, 0x40FF0000, 0xC0808080};
    // Each c<i> is written[i] as floats: 0.501960814 = 128/255, 0.250980407 = 64/255, 0.752941191
    // = 192/255. So c1 = (0, 1, 0, 128/255) stores as 0x8000FF00, and c3 stores as 0xC0808080.
    const char *defs = "def c0, 0, 0, 1, 1\ndef c1, 0, 1, 0, 0.501960814\ndef c2, 1, 0, 0, 0.250980407\n"
                       "def c3, 0.501960814, 0.501960814, 0.501960814, 0.752941191\n";
    // Bit i set means the shader writes oC<i>, and every mask here sets bit 0. Mask 0x5 writes oC0
    // and oC2, so targets 1 and 3 must keep their cleared colours.
    for (unsigned outputs : {0xFu, 0x5u, 0x9u, 0x1u, 0x3u, 0xDu})
    {
      SCOPED_TRACE(outputs);
      std::string text = std::string(model) + "\n" + defs;
      for (int i = 0; i < 4; i++)
        if (outputs & (1u << i))
          text += "mov oC" + std::to_string(i) + ", c" + std::to_string(i) + "\n";
      IDirect3DPixelShader9 *ps = pixelShader(text);
      // Slots 1-3 are empty at this point, so Clear with a target in slot 0 touches just that one.
      // All four are bound together only afterwards.
      for (int i = 0; i < 4; i++)
      {
        device->SetRenderTarget(0, targets[i]);
        clear(cleared[i]);
      }
      device->SetRenderTarget(0, targets[0]);
      for (int i = 1; i < 4; i++)
        device->SetRenderTarget(i, targets[i]);
      RhwVertex quad[4];
      for (int i = 0; i < 4; i++)
        quad[i] = {(i & 1) ? 63.5f : -0.5f, (i & 2) ? 63.5f : -0.5f, 0.5f, 1, 0xFFFFFFFF, 0, 0};
      ASSERT_EQ(device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1), D3D_OK);
      device->SetPixelShader(ps);
      ASSERT_EQ(device->BeginScene(), D3D_OK);
      EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(RhwVertex)), D3D_OK);
      ASSERT_EQ(device->EndScene(), D3D_OK);
      device->SetPixelShader(nullptr);
      ps->Release();
      // Slots 1-3 are emptied before read-back and before the next pass clears targets one at a
      // time.
      for (int i = 1; i < 4; i++)
        device->SetRenderTarget(i, nullptr);
      for (int i = 0; i < 4; i++)
      {
        std::vector<DWORD> got = readTarget(targets[i]);
        ASSERT_EQ(got.size(), (size_t)WIDTH * HEIGHT);
        // For mask 0x9, targets 0 and 3 expect 0xFF0000FF and 0xC0808080, while targets 1 and 2
        // expect their cleared 0x50607080 and 0x90A0B0C0.
        DWORD expected = (outputs & (1u << i)) ? written[i] : cleared[i];
        // Mismatches are counted over all 4096 pixels, so one failure message covers the whole
        // target along with its two corner values.
        int wrong = 0;
        for (DWORD p : got)
          wrong += !near(p, expected, true);
        EXPECT_EQ(wrong, 0) << "target " << i << std::hex << ": expected " << expected << ", (0, 0) holds " << got[0]
                            << ", (63, 63) " << got[WIDTH * HEIGHT - 1];
      }
    }
    for (int i = 1; i < 4; i++)
      targets[i]->Release();
  }
};

// Runs both pixel shader models on the default profile.
TEST_F(MultipleTargetsTest, EachTargetGetsItsOwnOutputOrKeepsItsContents)
{
  run("ps_2_0");
  run("ps_3_0");
}

class Ps20CardMultipleTargetsTest : public MultipleTargetsTest
{
protected:
  // Only the device profile changes. The inherited run is called with ps_2_0 alone.
  OstD3D9Profile profile() const override { return ost_d3d9_ps20_profile(); }
};

TEST_F(Ps20CardMultipleTargetsTest, EachTargetGetsItsOwnOutputOrKeepsItsContents) { run("ps_2_0"); }

// Point sprites: a point of size S at (x, y) covers the pixels whose centres lie in
// [x - S/2, x + S/2) x [y - S/2, y + S/2) and its texture coordinates run from (0, 0) at that square's
// top-left corner to (1, 1), so pixel i reads u = (i - (x - S/2)) / S. The size comes from the
// vertex shader's point-size output, the pre-transformed vertex's PSIZE element or D3DRS_POINTSIZE,
// and is clamped to D3DRS_POINTSIZE_MIN.._MAX.
class PointSpriteTest : public ShaderModel3CaseTest
{
public:
  // One way of feeding a point: a shader pair, or a pre-transformed vertex when vs is null.
  struct Setup
  {
    const char *name, *vs, *ps; // vs null: a pre-transformed vertex
    bool sizeInVertex;          // the shader's output or the vertex's element carries the size
  };

protected:
  // A requested size, the D3DRS_POINTSIZE_MIN and _MAX values, and the size those states clamp it
  // to.
  struct Size
  {
    float given, minSize, maxSize, drawn;
  };
  // For each setup and each clamping case, draws one point centred at 32 and at 31.5, then checks
  // the middle row and column against the square and coordinates worked out in the class comment.
  void run(const Setup *setups, size_t count)
  {
    // 32 and 63 lie inside 1..64 and draw as given. 32 with minimum 40 draws 40, 63 with maximum
    // 20 draws 20, and 5 with minimum 6 draws 6.
    const Size sizes[] = {{32, 1, 64, 32}, {63, 1, 64, 63}, {32, 40, 64, 40}, {63, 1, 20, 20}, {5, 6, 64, 6}};
    forEachSetup(setups, count, [&](const Setup &k, IDirect3DVertexShader9 *vs, IDirect3DPixelShader9 *ps) {
      for (const Size &size : sizes)
        for (float centre : {32.0f, 31.5f})
        {
          SCOPED_TRACE(::testing::Message() << k.name << ", size " << size.given << " drawn " << size.drawn
                                            << ", centre " << centre);
          std::vector<DWORD> got = drawPoint(k, vs, ps, centre, centre, size);
          // edge is the sprite's left and top side. first and last are the outermost pixels inside
          // [edge, edge + drawn). Size 63 at centre 32 gives edge 0.5, first 1, last 63; at centre
          // 31.5 it gives edge 0, first 0, last 62.
          float edge = centre - size.drawn / 2;
          int first = (int)ceilf(edge), last = (int)ceilf(centre + size.drawn / 2) - 1;
          // Coverage along the middle row and column, and the coordinates there.
          int row = (int)centre;
          for (int i = 0; i < 64; i++)
          {
            bool inside = i >= first && i <= last;
            DWORD across = pixel(got, i, row), down = pixel(got, row, i);
            // t is the sprite coordinate at pixel i, and across0 is the fixed one along the middle
            // row or column. Size 32 at centre 32 has edge 16, so pixel 24 reads t = (24 - 16) /
            // 32 = 0.25.
            float t = (i - edge) / size.drawn, across0 = (row - edge) / size.drawn;
            // Inside the square, the expected colour is the sprite coordinates with z 0 and w 1;
            // outside, it stays the cleared 0.
            EXPECT_TRUE(near(across, inside ? rgba(t, across0, 0, 1) : 0, true))
              << "across at " << i << ": " << std::hex << across;
            EXPECT_TRUE(near(down, inside ? rgba(across0, t, 0, 1) : 0, true))
              << "down at " << i << ": " << std::hex << down;
          }
        }
    });
  }
  // A point of size 0 (D3DRS_POINTSIZE_MIN 0 too) draws nothing; one between 0 and 1 draws the one
  // pixel holding its centre, and its sprite coordinates there are the sprite's centre, (0.5, 0.5).
  void runSizeZero(const Setup *setups, size_t count)
  {
    forEachSetup(setups, count, [&](const Setup &k, IDirect3DVertexShader9 *vs, IDirect3DPixelShader9 *ps) {
      // Each point comes with the pixel holding its centre: (10.25, 50.3) lies in pixel (10, 50),
      // and (0, 63) lies in the bottom-left corner pixel.
      const struct
      {
        float x, y;
        int px, py;
      } points[] = {{32, 32, 32, 32}, {10.25f, 50.3f, 10, 50}, {0, 63, 0, 63}};
      for (float size : {0.0f, 0.25f})
        for (const auto &p : points)
        {
          SCOPED_TRACE(::testing::Message() << k.name << ", size " << size << " at (" << p.x << ", " << p.y << ")");
          // Minimum 0 keeps size 0 from being raised, and maximum 64 leaves 0.25 alone. drawPoint
          // never reads the drawn field.
          std::vector<DWORD> got = drawPoint(k, vs, ps, p.x, p.y, {size, 0, 64, 0});
          ASSERT_EQ(got.size(), (size_t)WIDTH * HEIGHT);
          // Counts non-black pixels: exactly one is expected for size 0.25, and none for size 0.
          int lit = 0;
          for (DWORD c : got)
            lit += c != 0;
          EXPECT_EQ(lit, size > 0 ? 1 : 0);
          DWORD centre = pixel(got, p.px, p.py);
          if (size > 0)
            EXPECT_TRUE(near(centre, rgba(0.5f, 0.5f, 0, 1), true)) << std::hex << centre;
        }
    });
  }

private:
  // One layout for all three declarations: a 16-byte position, then the size at offset 16. The
  // declaration without PSIZE reads only the position.
  struct PsizeVertex
  {
    float x, y, z, w, size;
  };
  // Each setup's shaders made once, with point sprites on and the three declarations a point can take.
  template <typename Body> void forEachSetup(const Setup *setups, size_t count, Body body)
  {
    // decls[0] feeds a vertex shader a clip position plus PSIZE. decls[1] and decls[2] are
    // pre-transformed, with and without PSIZE.
    const D3DVERTEXELEMENT9 clipDecl[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
      {0, 16, D3DDECLTYPE_FLOAT1, 0, D3DDECLUSAGE_PSIZE, 0}, D3DDECL_END()};
    const D3DVERTEXELEMENT9 screenDecl[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0},
      {0, 16, D3DDECLTYPE_FLOAT1, 0, D3DDECLUSAGE_PSIZE, 0}, D3DDECL_END()};
    const D3DVERTEXELEMENT9 screenNoSize[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0}, D3DDECL_END()};
    ASSERT_EQ(device->CreateVertexDeclaration(clipDecl, &decls[0]), D3D_OK);
    ASSERT_EQ(device->CreateVertexDeclaration(screenDecl, &decls[1]), D3D_OK);
    ASSERT_EQ(device->CreateVertexDeclaration(screenNoSize, &decls[2]), D3D_OK);
    // Sprites stay on for every call of body and are turned off once all setups are done.
    device->SetRenderState(D3DRS_POINTSPRITEENABLE, TRUE);
    for (size_t s = 0; s < count; s++)
    {
      const Setup &k = setups[s];
      IDirect3DVertexShader9 *vs = k.vs ? vertexShader(k.vs) : nullptr;
      IDirect3DPixelShader9 *ps = pixelShader(k.ps);
      // body may draw any number of points with this setup's shaders before they are released.
      body(k, vs, ps);
      if (vs)
        vs->Release();
      ps->Release();
    }
    device->SetRenderState(D3DRS_POINTSPRITEENABLE, FALSE);
    // Released and nulled, so the next forEachSetup creates into empty slots.
    for (IDirect3DVertexDeclaration9 *&d : decls)
    {
      d->Release();
      d = nullptr;
    }
  }
  // When the vertex carries the size, D3DRS_POINTSIZE is set to 2 instead. A draw that took the
  // render state rather than the vertex's size would then cover 2 pixels and fail the coverage
  // checks.
  std::vector<DWORD> drawPoint(const Setup &k, IDirect3DVertexShader9 *vs, IDirect3DPixelShader9 *ps, float x, float y,
    const Size &size)
  {
    // Without the size in the vertex, D3DRS_POINTSIZE carries it.
    device->SetRenderState(D3DRS_POINTSIZE, float_bits(k.sizeInVertex ? 2.0f : size.given));
    device->SetRenderState(D3DRS_POINTSIZE_MIN, float_bits(size.minSize));
    device->SetRenderState(D3DRS_POINTSIZE_MAX, float_bits(size.maxSize));
    // The vertex always carries size.given, but only a declaration with a PSIZE element passes it
    // on.
    PsizeVertex v = {x, y, 0.5f, 1, size.given};
    // Shader setups pass position through unchanged, so they need clip-space coordinates,
    // converted from the pixel position by clip_x and clip_y.
    if (vs)
      v.x = clip_x(x, WIDTH), v.y = clip_y(y, HEIGHT);
    // Shader setups always use decls[0]. Pre-transformed setups choose by whether the vertex
    // carries the size.
    device->SetVertexDeclaration(vs ? decls[0] : k.sizeInVertex ? decls[1] : decls[2]);
    device->SetVertexShader(vs);
    device->SetPixelShader(ps);
    // Cleared to 0, so any pixel outside the sprite reads 0, which both run methods check for.
    clear(0);
    EXPECT_EQ(device->BeginScene(), D3D_OK);
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &v, sizeof(PsizeVertex)), D3D_OK);
    EXPECT_EQ(device->EndScene(), D3D_OK);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    return image();
  }
  IDirect3DVertexDeclaration9 *decls[3] = {};
};

// Both vs_3_0 setups write c0 into the coordinate output. The expected colours are the sprite's
// coordinates, so that value must be replaced before the pixel shader reads it.
static const PointSpriteTest::Setup PS30_SPRITES[] = {
  {"vs_3_0 point-size output", "vs_3_0\ndcl_position v0\ndcl_psize v1\ndcl_position o0\ndcl_psize o1.x\n"
    "dcl_texcoord0 o2\nmov o0, v0\nmov o1.x, v1.x\nmov o2, c0", "ps_3_0\ndcl_texcoord0 v0\nmov oC0, v0", true},
  {"vs_3_0 without a size, another coordinate set",
    "vs_3_0\ndcl_position v0\ndcl_position o0\ndcl_texcoord3 o2\nmov o0, v0\nmov o2, c0",
    "ps_3_0\ndcl_texcoord3 v4.xy\nmov r0.xy, v4\nmov r0.zw, v4.wwzw\nmov oC0, r0", false},
  {"pre-transformed with a PSIZE element", nullptr, "ps_3_0\ndcl_texcoord0 v0\nmov oC0, v0", true},
  {"pre-transformed without one", nullptr, "ps_3_0\ndcl_texcoord0 v0\nmov oC0, v0", false},
};

TEST_F(PointSpriteTest, Ps30InputsGetTheSpriteCoordinates) { run(PS30_SPRITES, std::size(PS30_SPRITES)); }
TEST_F(PointSpriteTest, Ps30SizeZeroDrawsNothingAndBelowOnePixelTheCentre) { runSizeZero(PS30_SPRITES, std::size(PS30_SPRITES)); }

// The same with ps_2_0 and the earlier vertex shaders (or none), on both cards.
static const PointSpriteTest::Setup PS20_SPRITES[] = {
  {"vs_2_0 point-size output", "vs_2_0\ndcl_position v0\ndcl_psize v1\nmov oPos, v0\nmov oPts, v1.x",
    "ps_2_0\ndcl t0\nmov oC0, t0", true},
  {"vs_2_0 without a size", "vs_2_0\ndcl_position v0\nmov oPos, v0", "ps_2_0\ndcl t0\nmov oC0, t0", false},
  {"pre-transformed with a PSIZE element, ps_2_0", nullptr, "ps_2_0\ndcl t0\nmov oC0, t0", true},
  {"pre-transformed without one, ps_2_0", nullptr, "ps_2_0\ndcl t0\nmov oC0, t0", false},
};

TEST_F(PointSpriteTest, Ps20CoordinatesAndSizes) { run(PS20_SPRITES, std::size(PS20_SPRITES)); }
TEST_F(PointSpriteTest, Ps20SizeZeroDrawsNothingAndBelowOnePixelTheCentre) { runSizeZero(PS20_SPRITES, std::size(PS20_SPRITES)); }

class Ps20CardPointSpriteTest : public PointSpriteTest
{
protected:
  // Same point-sprite cases on the ps 2.0-class profile, with the ps_2_0 setups only.
  OstD3D9Profile profile() const override { return ost_d3d9_ps20_profile(); }
};

TEST_F(Ps20CardPointSpriteTest, Ps20CoordinatesAndSizes) { run(PS20_SPRITES, std::size(PS20_SPRITES)); }
TEST_F(Ps20CardPointSpriteTest, Ps20SizeZeroDrawsNothingAndBelowOnePixelTheCentre)
{
  runSizeZero(PS20_SPRITES, std::size(PS20_SPRITES));
}

// Fog with a vertex shader of models 1.1-2.x: table fog, when set, fogs by depth; otherwise the
// shader's oFog (saturated) is the factor whatever D3DRS_FOGVERTEXMODE says, with the fixed-function
// pixel stage and pixel shaders 1.x and 2.0 alike. Red fogged towards blue by f reads (f, 0, 1 - f).
class ShaderFogTest : public ShaderModel3CaseTest
{
protected:
  // Sets blue fog over 0..1 with density 1 and makes stage 0 pass diffuse through. It then draws
  // every vertex shader with every pixel stage, under each pair of fog modes and three oFog
  // values, checking the centre pixel each time.
  void run()
  {
    device->SetRenderState(D3DRS_FOGENABLE, TRUE);
    device->SetRenderState(D3DRS_FOGCOLOR, 0xFF0000FF);
    device->SetRenderState(D3DRS_FOGSTART, float_bits(0.0f));
    device->SetRenderState(D3DRS_FOGEND, float_bits(1.0f));
    device->SetRenderState(D3DRS_FOGDENSITY, float_bits(1.0f));
    // Stage 0 selects diffuse for both colour and alpha, so the fixed-function case outputs oD0
    // unchanged before fog.
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    IDirect3DVertexDeclaration9 *decl = nullptr;
    ASSERT_EQ(device->CreateVertexDeclaration(COLOUR_DECL, &decl), D3D_OK);
    device->SetVertexDeclaration(decl);
    // The third shader routes oFog through a swizzled temporary: r0 = c1.yzwx puts c1.x into r0.w,
    // which oFog.x then takes.
    const char *vertexShaders[] = {
      "vs_1_1\ndcl_position v0\nmov oPos, v0\nmov oD0, c0\nmov oFog, c1.x",
      "vs_2_0\ndcl_position v0\nmov oPos, v0\nmov oD0, c0\nmov oFog, c1.x",
      "vs_2_0\ndcl_position v0\nmov oPos, v0\nmov oD0, c0\nmov r0, c1.yzwx\nmov oFog.x, r0.w",
    };
    // nullptr stands for the fixed-function pixel stage.
    const char *pixelShaders[] = {nullptr, "ps_1_1\nmov r0, v0", "ps_1_3\nmov r0, v0", "ps_1_4\nmov r0, v0",
      "ps_2_0\ndcl v0\nmov oC0, v0"};
    // Pairs tried are vertex modes with table off, table modes with vertex off, and EXP with
    // LINEAR table, where the depth-based table result is expected.
    struct Modes
    {
      DWORD vertex, table;
    } modes[] = {{D3DFOG_NONE, D3DFOG_NONE}, {D3DFOG_LINEAR, D3DFOG_NONE}, {D3DFOG_EXP, D3DFOG_NONE},
      {D3DFOG_EXP2, D3DFOG_NONE}, {D3DFOG_NONE, D3DFOG_LINEAR}, {D3DFOG_EXP, D3DFOG_LINEAR}, {D3DFOG_NONE, D3DFOG_EXP},
      {D3DFOG_NONE, D3DFOG_EXP2}};
    const float red[4] = {1, 0, 0, 1};
    // c0 = opaque red, copied to oD0 by every shader.
    device->SetVertexShaderConstantF(0, red, 1);
    for (const char *vsText : vertexShaders)
      for (const char *psText : pixelShaders)
      {
        IDirect3DVertexShader9 *vs = vertexShader(vsText);
        IDirect3DPixelShader9 *ps = psText ? pixelShader(psText) : nullptr;
        for (const Modes &m : modes)
          for (float fog : {0.25f, 1.5f, -1.0f})
          {
            SCOPED_TRACE(::testing::Message() << vsText << " / " << (psText ? psText : "fixed function")
                                              << ", vertex mode " << m.vertex << ", table mode " << m.table
                                              << ", oFog " << fog);
            // oFog = c1.x; 1.5 and -1 check saturation to 1 and 0.
            const float c1[4] = {fog, 0, 0, 0};
            device->SetVertexShaderConstantF(1, c1, 1);
            device->SetRenderState(D3DRS_FOGVERTEXMODE, m.vertex);
            device->SetRenderState(D3DRS_FOGTABLEMODE, m.table);
            std::vector<DWORD> got = drawQuad(vs, ps);
            // The quad lies at depth 0.5.
            float f = fog < 0 ? 0 : fog > 1 ? 1 : fog;
            // Table fog ignores oFog and uses depth 0.5. Linear from 0 to 1 gives (1 - 0.5) / 1 =
            // 0.5, EXP with density 1 gives e^-0.5, and EXP2 gives e^-(0.5 * 0.5) = e^-0.25.
            if (m.table == D3DFOG_LINEAR)
              f = 0.5f;
            else if (m.table == D3DFOG_EXP)
              f = expf(-0.5f);
            else if (m.table == D3DFOG_EXP2)
              f = expf(-0.25f);
            EXPECT_TRUE(near(pixel(got, 32, 32), rgba(f, 0, 1 - f, 1), true)) << std::hex << pixel(got, 32, 32);
          }
        vs->Release();
        if (ps)
          ps->Release();
      }
    device->SetVertexDeclaration(nullptr);
    decl->Release();
  }

  // oFog per vertex: 0 on the quad's left edge (x = -0.5) rising to 1 on its right one (x = 63.5),
  // so pixel x is fogged by f = (x + 0.5) / 64 whatever D3DRS_FOGVERTEXMODE says. A shader that never
  // writes oFog gives 0 there: the quad takes the fog colour alone.
  void runPerVertex()
  {
    device->SetRenderState(D3DRS_FOGENABLE, TRUE);
    device->SetRenderState(D3DRS_FOGCOLOR, 0xFF0000FF);
    device->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
    IDirect3DVertexDeclaration9 *decl = nullptr;
    ASSERT_EQ(device->CreateVertexDeclaration(COLOUR_DECL, &decl), D3D_OK);
    device->SetVertexDeclaration(decl);
    const float c[8] = {1, 0, 0, 1, 0.5f, 0.5f + 1 / 128.0f, 0, 0}; // red; x to f
    // With c1 = (0.5, 0.5 + 1/128), clip x of -1 - 1/64 maps to 0 and 1 - 1/64 maps to 1. These
    // are the clip positions of pixel edges -0.5 and 63.5 in clip_space_quad's mapping.
    device->SetVertexShaderConstantF(0, c, 2);
    struct Shader
    {
      const char *text;
      bool writesFog;
    } vertexShaders[] = {
      {"vs_1_1\ndcl_position v0\nmov oPos, v0\nmov oD0, c0\nmad oFog, v0.x, c1.x, c1.y", true},
      {"vs_2_0\ndcl_position v0\nmov oPos, v0\nmov oD0, c0\ncall l0\nret\nlabel l0\nmad oFog.x, v0.x, c1.x, c1.y\nret",
        true},
      {"vs_1_1\ndcl_position v0\nmov oPos, v0\nmov oD0, c0", false},
      {"vs_2_0\ndcl_position v0\nmov oPos, v0\nmov oD0, c0", false},
    };
    const char *pixelShaders[] = {nullptr, "ps_1_1\nmov r0, v0", "ps_2_0\ndcl v0\nmov oC0, v0"};
    for (const Shader &v : vertexShaders)
      for (const char *psText : pixelShaders)
        for (DWORD mode : {D3DFOG_NONE, D3DFOG_LINEAR, D3DFOG_EXP2})
        {
          SCOPED_TRACE(::testing::Message() << v.text << " / " << (psText ? psText : "fixed function")
                                            << ", vertex mode " << mode);
          // The shaders are created for each pass and released right after the draw, before any
          // pixel is checked.
          IDirect3DVertexShader9 *vs = vertexShader(v.text);
          IDirect3DPixelShader9 *ps = psText ? pixelShader(psText) : nullptr;
          device->SetRenderState(D3DRS_FOGVERTEXMODE, mode);
          std::vector<DWORD> got = drawQuad(vs, ps);
          vs->Release();
          if (ps)
            ps->Release();
          for (int x : {0, 21, 42, 63})
          {
            // For example, x = 21 gives f = 21.5/64. Shaders without oFog expect f = 0, which is
            // the pure fog colour (0, 0, 1).
            float f = v.writesFog ? (x + 0.5f) / 64 : 0.0f;
            EXPECT_TRUE(near(pixel(got, x, 40), rgba(f, 0, 1 - f, 1), true))
              << "at x " << x << ": " << std::hex << pixel(got, x, 40);
          }
        }
    device->SetVertexDeclaration(nullptr);
    decl->Release();
  }

private:
  // The whole target covered by one quad at depth 0.5, cleared to black first.
  std::vector<DWORD> drawQuad(IDirect3DVertexShader9 *vs, IDirect3DPixelShader9 *ps)
  {
    device->SetVertexShader(vs);
    device->SetPixelShader(ps);
    clear(0xFF000000);
    ColourVertex quad[6];
    // Six vertices forming two triangles, covering the target edge to edge at pixel-edge
    // coordinates -0.5 and 63.5.
    quad_vertices(quad, -0.5f, -0.5f, 63.5f, 63.5f, 0xFFFFFFFF, WIDTH, HEIGHT);
    EXPECT_EQ(device->BeginScene(), D3D_OK);
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, quad, sizeof(ColourVertex)), D3D_OK);
    EXPECT_EQ(device->EndScene(), D3D_OK);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    return image();
  }
};

TEST_F(ShaderFogTest, OFogWithBothModesNoneAndTableFogFirst) { run(); }
TEST_F(ShaderFogTest, OFogPerVertexOrZeroWhenNeverWritten) { runPerVertex(); }

class Ps20CardShaderFogTest : public ShaderFogTest
{
protected:
  // Both fog runs again on the ps 2.0-class profile.
  OstD3D9Profile profile() const override { return ost_d3d9_ps20_profile(); }
};

TEST_F(Ps20CardShaderFogTest, OFogWithBothModesNoneAndTableFogFirst) { run(); }
TEST_F(Ps20CardShaderFogTest, OFogPerVertexOrZeroWhenNeverWritten) { runPerVertex(); }
