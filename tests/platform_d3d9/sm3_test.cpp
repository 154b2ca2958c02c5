/*
 * Shader model 3.0 tests for the D3D9 device. ShaderModel3Test's SetUp binds a textured
 * declaration with culling and lighting off. Its draw() assembles the optional vertex and pixel
 * texts, draws screen_quad's two triangles over the 64 x 64 target, then unbinds and releases both
 * shaders and returns the draw's HRESULT, so tests can check both pixels and refusals. Constants a
 * test sets are not reset by draw(), so they carry over from one draw to the next. Further tests
 * feed raw token streams to shader creation and to ost_d3d9_shader_size, and Ps20CardTest checks
 * that the ps 2.0 profile refuses shader model 3.0.
 */
#include "sm3_test_util.h"
#include <string.h>

// Shader model 3.0 programs drawn over the whole target, each compared with its value computed here.

namespace
{
// Position and TEXCOORD0 through, and (0.25, 0.5, 0.75, 1) as TEXCOORD5 in o3.
const char *const VS30 = "vs_3_0\n"
                         "def c0, 0.25, 0.5, 0.75, 1\n"
                         "dcl_position v0\n"
                         "dcl_texcoord0 v1\n"
                         "dcl_position o0\n"
                         "dcl_texcoord0 o1\n"
                         "dcl_texcoord5 o3\n"
                         "mov o0, v0\n"
                         "mov o1, v1\n"
                         "mov o3, c0\n";

// Four position floats, then u and v; passed with a stride of sizeof(Vertex), 24 bytes.
struct Vertex
{
  float x, y, z, w, u, v;
};

// The whole 64 x 64 target, TEXCOORD0 = (x / 64, y / 64) in Direct3D pixels; clockwise unless reversed.
void screen_quad(Vertex *v, bool reversed)
{
  // One clip unit is 32 pixels of the 64-wide target, so 1/64 is half a pixel. Moving the quad
  // left and up by that puts its edges on pixel edges, which lie at half-integer positions in
  // Direct3D. u then rises by 1/64 per pixel and is 32.5 / 64 at the centre of pixel 32, as the
  // v[aL] case expects.
  const float l = -1 - 1.0f / 64, r = 1 - 1.0f / 64, t = 1 + 1.0f / 64, b = -1 + 1.0f / 64;
  // z 0.5 and w 1 keep each corner inside the depth range, and VS30's mov o0, v0 passes it
  // unchanged.
  Vertex tl = {l, t, 0.5f, 1, 0, 0}, tr = {r, t, 0.5f, 1, 1, 0}, bl = {l, b, 0.5f, 1, 0, 1}, br = {r, b, 0.5f, 1, 1, 1};
  // Triangles tl-tr-br and tl-br-bl; with y up in clip space, both wind clockwise on screen.
  Vertex cw[6] = {tl, tr, br, tl, br, bl};
  // Reading cw backwards gives bl-br-tl and br-tr-tl, which flips the winding of both triangles
  // while covering the same area.
  for (int i = 0; i < 6; i++)
    v[i] = cw[reversed ? 5 - i : i];
}
} // namespace

class ShaderModel3Test : public D3DDeviceTest
{
protected:
  void SetUp() override
  {
    D3DDeviceTest::SetUp();
    ASSERT_EQ(device->CreateVertexDeclaration(TEXTURED_DECL, &decl), D3D_OK);
    device->SetVertexDeclaration(decl);
    // With culling off, the reversed quad of VFaceTellsFrontFromBackFaces still draws as back
    // faces.
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
  }
  // Unbinds the shaders, the declaration and the stage-0 texture before releasing decl and handing
  // the device to the base TearDown.
  void TearDown() override
  {
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    device->SetVertexDeclaration(nullptr);
    device->SetTexture(0, nullptr);
    decl->Release();
    D3DDeviceTest::TearDown();
  }
  // Draws with the two stages (null = fixed function); answers the draw's result.
  HRESULT draw(const char *vsText, const char *psText, bool reversed = false)
  {
    IDirect3DVertexShader9 *vs = nullptr;
    IDirect3DPixelShader9 *ps = nullptr;
    if (vsText)
    {
      // The vector from assemble is a temporary that lives to the end of the full expression, so
      // data() stays valid through the call. EXPECT rather than ASSERT lets the draw still run
      // with vs null, that is with fixed-function vertices.
      EXPECT_EQ(device->CreateVertexShader(assemble(vsText).data(), &vs), D3D_OK) << vsText;
    }
    if (psText)
    {
      EXPECT_EQ(device->CreatePixelShader(assemble(psText).data(), &ps), D3D_OK) << psText;
    }
    device->SetVertexShader(vs);
    device->SetPixelShader(ps);
    Vertex v[6];
    screen_quad(v, reversed);
    device->BeginScene();
    // Six vertices make two triangles. The result is kept so the refusal cases can compare it with
    // D3DERR_INVALIDCALL after EndScene.
    HRESULT hr = device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, v, sizeof(Vertex));
    device->EndScene();
    // Unbinding before the releases means no released shader stays bound once draw() returns.
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    if (vs)
      vs->Release();
    if (ps)
      ps->Release();
    return hr;
  }
  // Clears only the target, to opaque black unless asked; the depth and stencil values are ignored
  // without their flags.
  void clear(DWORD colour = 0xFF000000) { device->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 1.0f, 0); }
  // Created in SetUp from TEXTURED_DECL and bound for every draw.
  IDirect3DVertexDeclaration9 *decl = nullptr;
};

// Each case sets its float constants, draws VS30 with its pixel program and compares one pixel.
// The first case's defi i0, 4, 1, 1 runs aL over 1, 2, 3 and 4, so c1 to c4 are summed: red 0.1 +
// 0.2 + 0.05 + 0.1 = 0.45.
TEST_F(ShaderModel3Test, ProgramsComputeWhatTheCpuComputes)
{
  // In the breakc case, r1 grows by c2 each pass and the loop leaves once r1.x >= 0.35: after four
  // passes, at (0.4, 0.2, 0.08), instead of ten. In the callnz case, b0 and p0.x are true, so l0
  // and l2 add c0 and c2 to c3, giving (0.35, 0.1, 0.6).
  struct Case
  {
    const char *name;
    // In the nested-loops case, the inner loop runs aL over 2 and 3. The outer body then reads
    // c[aL] with aL back at 0 and 1, giving c4 + 2 * (c2 + c3) + c0 + c1 = (0.4, 0.4, 0.2).
    const char *ps;
    std::vector<float> consts; // c0 on
    // The pixel read. Where the expected colour depends on position, as for dsx, vPos and v[aL],
    // it is derived from these coordinates; for example, vPos at (10, 20) times 1/64 gives (10/64,
    // 20/64).
    int x, y;
    // Built with rgba and compared by near, which skips alpha by default. So the first two cases,
    // whose sums leave alpha 0, still match an expected alpha of 1.
    DWORD expected;
  } cases[] = {
    {"loop of aL summing constants",
      "ps_3_0\ndefi i0, 4, 1, 1, 0\nmov r0, c0\nloop aL, i0\nadd r0, r0, c[aL]\nendloop\nmov oC0, r0",
      {0, 0, 0, 0, 0.1f, 0.02f, 0, 0, 0.2f, 0.04f, 0.1f, 0, 0.05f, 0.08f, 0.2f, 0, 0.1f, 0.16f, 0.3f, 0}, 5, 5,
      rgba(0.1f + 0.2f + 0.05f + 0.1f, 0.02f + 0.04f + 0.08f + 0.16f, 0.1f + 0.2f + 0.3f, 1)},
    {"nested loops restore the outer aL",
      "ps_3_0\ndefi i0, 2, 0, 1, 0\ndefi i1, 2, 2, 1, 0\nmov r0, c4\nloop aL, i0\nloop aL, i1\nadd r0, r0, c[aL]\n"
      "endloop\nadd r0, r0, c[aL]\nendloop\nmov oC0, r0",
      {0.1f, 0, 0, 0, 0, 0.2f, 0, 0, 0.05f, 0, 0.1f, 0, 0.1f, 0.1f, 0, 0, 0, 0, 0, 0}, 7, 9,
      rgba(0.1f + 2 * (0.05f + 0.1f), 0.2f + 2 * 0.1f, 2 * 0.1f, 1)},
    {"rep with defi", "ps_3_0\ndefi i0, 3, 0, 0, 0\nmov r0, c1\nrep i0\nadd r0, r0, c0\nendrep\nmov oC0, r0",
      {0.1f, 0.2f, 0.05f, 0.25f, 0.1f, 0, 0, 0}, 40, 12, rgba(0.1f + 3 * 0.1f, 3 * 0.2f, 3 * 0.05f, 1)},
    {"breakc leaves the loop",
      "ps_3_0\ndefi i0, 10, 0, 1, 0\nmov r1, c0\nloop aL, i0\nbreak_ge r1.x, c1.x\nadd r1, r1, c2\nendloop\n"
      "mov oC0, r1",
      {0, 0, 0, 0, 0.35f, 0, 0, 0, 0.1f, 0.05f, 0.02f, 0}, 0, 63, rgba(0.4f, 0.2f, 0.08f, 1)},
    {"nested if on a predicate",
      "ps_3_0\nsetp_gt p0, c0, c1\nmov r0, c4\nif p0.x\nif !p0.y\nmov r0, c2\nelse\nmov r0, c3\nendif\nendif\n"
      "mov oC0, r0",
      {0.5f, 0.1f, 0, 0, 0.25f, 0.2f, 0, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1}, 10, 10, rgba(1, 0, 0, 1)},
    {"predicated writes", "ps_3_0\nsetp_lt p0.xy, c0, c1\nmov r0, c2\n(p0.x) mov r0.xz, c3\n(!p0.y) mov r0.y, c3\nmov oC0, r0",
      {0.1f, 0.1f, 0, 0, 0.5f, 0.5f, 0, 0, 0.2f, 0.2f, 0.2f, 1, 0.6f, 0.7f, 0.8f, 1}, 3, 3, rgba(0.6f, 0.2f, 0.8f, 1)},
    {"callnz on a boolean and on the predicate",
      "ps_3_0\ndefb b0, true\ndefb b1, false\nsetp_eq p0.x, c0.x, c0.x\nmov r0, c3\ncallnz l0, b0\n"
      "callnz l1, b1\ncallnz l2, p0.x\ncallnz l1, !p0.x\nmov oC0, r0\nret\nlabel l0\nadd r0, r0, c0\nret\nlabel l1\n"
      "add r0, r0, c1\nret\nlabel l2\nadd r0, r0, c2\nret",
      {0.25f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0.1f, 0.1f, 0.1f, 1}, 20, 30, rgba(0.35f, 0.1f, 0.6f, 1)},
    {"dsx and dsy on a ramp",
      "ps_3_0\ndcl_texcoord0 v0.xy\nmul r1.xy, v0, c0\ndsx r0.x, r1.x\ndsy r0.y, r1.y\nmul r0.xy, r0, c1\n"
      "mov r0.zw, c2\nmov oC0, r0",
      {1, 2, 0, 0, 16, 16, 0, 0, 0, 0, 0.5f, 1}, 33, 17, rgba(16.0f / 64, 32.0f / 64, 0.5f, 1)},
    {"vPos holds the pixel's integer coordinates",
      "ps_3_0\ndcl vPos.xy\nmul r0.xy, vPos, c0\nmov r0.zw, c1\nmov oC0, r0", {1.0f / 64, 1.0f / 64, 0, 0, 0, 0, 0, 1},
      10, 20, rgba(10.0f / 64, 20.0f / 64, 0, 1)},
    {"TEXCOORD5 reaches the pixel side in another register", "ps_3_0\ndcl_texcoord5 v7\nmov oC0, v7", {}, 50, 50,
      rgba(0.25f, 0.5f, 0.75f, 1)},
    {"inputs the vertex side does not write read 0",
      "ps_3_0\ndcl_texcoord3 v1\ndcl_color0 v2\ndcl_psize v3\nadd r0, v1, v2\nadd oC0, r0, v3", {}, 50, 50,
      0xFF000000},
    {"v# indexed by aL",
      "ps_3_0\ndcl_texcoord0 v0\ndcl_texcoord5 v1\ndefi i0, 2, 0, 1, 0\nmov r0, c0\nloop aL, i0\n"
      "add r0, r0, v[aL]\nendloop\nmul r0, r0, c1\nmov oC0, r0",
      {0, 0, 0, 0, 1, 1, 0.5f, 1}, 32, 16, rgba(32.5f / 64 + 0.25f, 16.5f / 64 + 0.5f, 0.5f * 0.75f, 1)},
  };
  for (const Case &k : cases)
  {
    SCOPED_TRACE(k.name);
    // Cases without constants skip the upload and keep what the previous case set; they read only
    // inputs. Each group of four floats fills one register, so 20 floats load c0 to c4.
    if (!k.consts.empty())
      device->SetPixelShaderConstantF(0, k.consts.data(), (UINT)k.consts.size() / 4);
    clear();
    // ASSERT stops the whole test at the first case whose draw is refused.
    ASSERT_EQ(draw(VS30, k.ps), D3D_OK);
    DWORD got = pixel(readBackBuffer(), k.x, k.y);
    EXPECT_TRUE(near(got, k.expected)) << std::hex << got << " expected " << k.expected;
  }
}

TEST_F(ShaderModel3Test, VFaceTellsFrontFromBackFaces)
{
  // cmp writes c0 (green) where vFace >= 0 and c1 (red) elsewhere. The clockwise quad is
  // front-facing and the reversed one back-facing.
  const char *ps = "ps_3_0\ndcl vFace\ndef c0, 0, 1, 0, 1\ndef c1, 1, 0, 0, 1\ncmp oC0, vFace, c0, c1";
  for (bool reversed : {false, true})
  {
    clear();
    ASSERT_EQ(draw(VS30, ps, reversed), D3D_OK);
    EXPECT_PIXEL(readBackBuffer(), 31, 31, reversed ? 0xFFFF0000 : 0xFF00FF00);
  }
}

// Integer and boolean constants the application sets reach the pixel side; a defi of the same
// register wins while the shader is bound.
TEST_F(ShaderModel3Test, PixelIntegerAndBooleanConstantsFromTheApplication)
{
  const char *ps = "ps_3_0\nmov r0, c2\nrep i0\nadd r0, r0, c0\nendrep\nif b3\nadd r0, r0, c1\nendif\nmov oC0, r0";
  const char *defined = "ps_3_0\ndefi i0, 1, 0, 0, 0\nmov r0, c2\nrep i0\nadd r0, r0, c0\nendrep\nmov oC0, r0";
  // c0 = (0.1, 0.05, 0, 0), c1 = (0, 0, 0.5, 0), c2 = (0, 0, 0, 1). The result is c2 + count * c0,
  // plus c1 when b3 is set; count 4 with TRUE gives (0.4, 0.2, 0.5, 1).
  const float c[12] = {0.1f, 0.05f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1};
  device->SetPixelShaderConstantF(0, c, 3);
  // A count of 0 checks that rep skips its body entirely.
  for (int count : {0, 2, 4})
    for (BOOL flag : {FALSE, TRUE})
    {
      // rep takes its count from the x component only.
      const int loop[4] = {count, 0, 0, 0};
      device->SetPixelShaderConstantI(0, loop, 1);
      // Only b3 is set, the register the shader's if reads.
      device->SetPixelShaderConstantB(3, &flag, 1);
      clear();
      ASSERT_EQ(draw(VS30, ps), D3D_OK);
      DWORD expected = rgba(0.1f * count, 0.05f * count, flag ? 0.5f : 0.0f, 1);
      EXPECT_TRUE(near(pixel(readBackBuffer(), 9, 9), expected)) << count << " " << flag;
    }
  clear();
  // The application's i0 still holds 4 from the last pass, yet defi i0, 1 makes one pass: (0.1,
  // 0.05, 0).
  ASSERT_EQ(draw(VS30, defined), D3D_OK);
  EXPECT_TRUE(near(pixel(readBackBuffer(), 9, 9), rgba(0.1f, 0.05f, 0, 1)));
}

// vs_3_0 point size: the output declared PSIZE.
TEST_F(ShaderModel3Test, PointSizeOutput)
{
  // The size goes from c0.x, set per pass below, into the PSIZE output.
  const char *vs = "vs_3_0\ndcl_position v0\ndcl_position o0\ndcl_psize o1.x\nmov o0, v0\nmov o1.x, c0.x";
  const char *ps = "ps_3_0\ndef c0, 0, 1, 0, 1\nmov oC0, c0";
  for (float size : {4.0f, 9.0f})
  {
    const float c[4] = {size, 0, 0, 0};
    device->SetVertexShaderConstantF(0, c, 1);
    // The shaders are made here rather than through draw(), which always draws the quad's
    // triangles and not a point.
    IDirect3DVertexShader9 *v = nullptr;
    IDirect3DPixelShader9 *p = nullptr;
    ASSERT_EQ(device->CreateVertexShader(assemble(vs).data(), &v), D3D_OK);
    ASSERT_EQ(device->CreatePixelShader(assemble(ps).data(), &p), D3D_OK);
    device->SetVertexShader(v);
    device->SetPixelShader(p);
    clear();
    // A point at the clip-space origin lands in the middle of the target, on row 32.
    Vertex point = {0, 0, 0.5f, 1, 0, 0};
    device->BeginScene();
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &point, sizeof(Vertex)), D3D_OK);
    device->EndScene();
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    v->Release();
    p->Release();
    std::vector<DWORD> image = readBackBuffer();
    int lit = 0;
    // Counts the pixels of row 32 whose RGB is not black, with alpha masked off; the point's width
    // along that row must match its size within one pixel.
    for (int x = 0; x < 64; x++)
      lit += (pixel(image, x, 32) & 0xFFFFFF) != 0;
    EXPECT_NEAR((float)lit, size, 1.0f);
  }
}

// ps_3_0 computes its own fog: the fixed-function blend leaves it alone, table or vertex fog alike,
// while the alpha test still applies.
TEST_F(ShaderModel3Test, NoFixedFunctionFogButTheAlphaTest)
{
  const DWORD start = 0, end = 0x3DCCCCCD; // 0.0 and 0.1: everything past the start fogs fully
  device->SetRenderState(D3DRS_FOGENABLE, TRUE);
  device->SetRenderState(D3DRS_FOGCOLOR, 0xFF0000FF);
  device->SetRenderState(D3DRS_FOGSTART, start);
  device->SetRenderState(D3DRS_FOGEND, end);
  const char *ps = "ps_3_0\ndef c0, 0, 1, 0, 0.5\nmov oC0, c0";
  // The first pass uses table fog, the second vertex fog. Both expect plain green, with none of
  // the blue fog colour blended in.
  for (DWORD table : {D3DFOG_LINEAR, D3DFOG_NONE})
  {
    device->SetRenderState(D3DRS_FOGTABLEMODE, table);
    device->SetRenderState(D3DRS_FOGVERTEXMODE, table == D3DFOG_NONE ? D3DFOG_LINEAR : D3DFOG_NONE);
    clear();
    ASSERT_EQ(draw(VS30, ps), D3D_OK);
    EXPECT_PIXEL(readBackBuffer(), 32, 32, 0xFF00FF00);
  }
  device->SetRenderState(D3DRS_FOGENABLE, FALSE);
  device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
  // The shader's alpha 0.5 is about 0x80 in 8 bits, below 0x90, so D3DCMP_GREATER rejects every
  // pixel and the cleared black stays.
  device->SetRenderState(D3DRS_ALPHAREF, 0x90);
  clear();
  ASSERT_EQ(draw(VS30, ps), D3D_OK);
  EXPECT_PIXEL(readBackBuffer(), 32, 32, 0xFF000000);
  device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
}

TEST_F(ShaderModel3Test, TexldlReadsTheLevelAsked)
{
  IDirect3DTexture9 *tex = nullptr;
  // 4 x 4 with three levels, 4, 2 and 1 texels square, each filled with its own colour.
  ASSERT_EQ(device->CreateTexture(4, 4, 3, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
  const DWORD colours[3] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
  for (UINT level = 0; level < 3; level++)
  {
    D3DLOCKED_RECT lr;
    ASSERT_EQ(tex->LockRect(level, &lr, nullptr, 0), D3D_OK);
    UINT size = 4 >> level;
    for (UINT y = 0; y < size; y++)
      for (UINT x = 0; x < size; x++)
        ((DWORD *)((char *)lr.pBits + y * lr.Pitch))[x] = colours[level];
    tex->UnlockRect(level);
  }
  device->SetTexture(0, tex);
  // Mip filtering defaults to none in Direct3D 9, which samples level 0 whatever level is asked;
  // point filtering picks one whole level.
  device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
  const char *ps = "ps_3_0\ndcl_2d s0\ntexldl r0, c0, s0\nmov oC0, r0";
  for (int level = 0; level < 3; level++)
  {
    // texldl takes the level from c0.w. Every texel of a level has one colour, so the coordinates
    // (0.5, 0.5) only need to fall inside the texture.
    const float c[4] = {0.5f, 0.5f, 0, (float)level};
    device->SetPixelShaderConstantF(0, c, 1);
    clear();
    ASSERT_EQ(draw(VS30, ps), D3D_OK);
    EXPECT_PIXEL(readBackBuffer(), 12, 40, colours[level]);
  }
  tex->Release();
}

// vs_3_0: outputs written through o[aL], integer and boolean constants set by the application, and a
// vertex texture (R32F) read with texldl.
TEST_F(ShaderModel3Test, VertexShaderLoopsConstantsAndVertexTextures)
{
  IDirect3DTexture9 *tex = nullptr;
  ASSERT_EQ(device->CreateTexture(2, 2, 1, 0, D3DFMT_R32F, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 2; x++)
      ((float *)((char *)lr.pBits + y * lr.Pitch))[x] = 0.25f * (float)(1 + x + 2 * y);
  tex->UnlockRect(0);
  // Bound to the first vertex sampler, which the vertex shader reads as s0.
  ASSERT_EQ(device->SetTexture(D3DVERTEXTEXTURESAMPLER0, tex), D3D_OK);
  const char *vs = "vs_3_0\n"
                   "dcl_position v0\n"
                   "dcl_2d s0\n"
                   "dcl_position o0\n"
                   "dcl_texcoord0 o1\n"
                   "dcl_texcoord1 o2\n"
                   "mov o0, v0\n"
                   "mov r0, c0\n"
                   "loop aL, i0\n"
                   "mov o[aL + 1], r0\n"
                   "add r0, r0, c1\n"
                   "endloop\n"
                   "if b0\n"
                   "texldl r1, c2, s0\n"
                   "mov o2.z, r1.x\n"
                   "endif\n";
  // Adds both outputs: red 0.1 + (0.1 + 0.2) = 0.4, green 0.3, and blue 0 or the fetched 0.5.
  const char *ps = "ps_3_0\ndcl_texcoord0 v0\ndcl_texcoord1 v1\nadd oC0, v0, v1";
  // c2 = (0.75, 0.25) falls in column 1 of row 0 of the 2 x 2 texture.
  const float c[12] = {0.1f, 0.0f, 0.0f, 1.0f, 0.2f, 0.3f, 0.0f, 0.0f, 0.75f, 0.25f, 0, 0};
  device->SetVertexShaderConstantF(0, c, 3);
  // Count 2, start 0, step 1: aL takes 0 and 1, so the loop writes only o1 and o2.
  const int loop[4] = {2, 0, 1, 0};
  device->SetVertexShaderConstantI(0, loop, 1);
  for (BOOL fetch : {FALSE, TRUE})
  {
    device->SetVertexShaderConstantB(0, &fetch, 1);
    clear();
    ASSERT_EQ(draw(vs, ps), D3D_OK);
    // o1 = c0, o2 = c0 + c1 (with z from texel (1, 0) = 0.5 when fetched)
    EXPECT_TRUE(near(pixel(readBackBuffer(), 7, 7), rgba(0.1f + 0.3f, 0.3f, fetch ? 0.5f : 0.0f, 1)))
      << std::hex << pixel(readBackBuffer(), 7, 7);
  }
  // Unbinds the vertex sampler before the texture is released.
  device->SetTexture(D3DVERTEXTEXTURESAMPLER0, nullptr);
  tex->Release();
}

// Shader model 3.0 goes with shader model 3.0 only: the draw is refused and leaves the target alone.
TEST_F(ShaderModel3Test, MixingWithEarlierModelsIsRefusedAtDraw)
{
  const char *vs20 = "vs_2_0\ndcl_position v0\nmov oPos, v0\nmov oD0, c0";
  const char *ps20 = "ps_2_0\ndef c0, 0, 1, 0, 1\nmov oC0, c0";
  // Writes the same green as ps20, so the one accepted pair leaves 0xFF00FF00.
  const char *ps30 = "ps_3_0\ndef c0, 0, 1, 0, 1\nmov oC0, c0";
  struct Case
  {
    const char *name, *vs, *ps;
    HRESULT expected;
  } cases[] = {
    {"vs_3_0 with ps_2_0", VS30, ps20, D3DERR_INVALIDCALL},
    {"vs_3_0 with fixed-function pixels", VS30, nullptr, D3DERR_INVALIDCALL},
    {"vs_2_0 with ps_3_0", vs20, ps30, D3DERR_INVALIDCALL},
    {"fixed-function vertices with ps_3_0", nullptr, ps30, D3DERR_INVALIDCALL},
    {"vs_3_0 with ps_3_0", VS30, ps30, D3D_OK},
  };
  for (const Case &k : cases)
  {
    SCOPED_TRACE(k.name);
    // 0xFF102030 is a colour none of these shaders writes, so a refused draw shows as an untouched
    // target.
    clear(0xFF102030);
    EXPECT_EQ(draw(k.vs, k.ps), k.expected);
    EXPECT_PIXEL(readBackBuffer(), 32, 32, k.expected == D3D_OK ? 0xFF00FF00 : 0xFF102030);
  }
}

// Streams of shader model 3.0 the device cannot run are refused when created.
TEST_F(ShaderModel3Test, BadStreamsAreRefusedAtCreation)
{
  const DWORD END = 0x0000FFFF, PS3 = 0xFFFF0300, VS3 = 0xFFFE0300;
  const DWORD AL = 0xF0E40800, R0 = 0x800F0000, C0 = 0xA0E40000, OC0 = 0x800F0800;
  const DWORD INT0 = 0xF0E40000; // i0 as a source
  struct Case
  {
    const char *name;
    std::vector<DWORD> tokens;
  } cases[] = {
    {"endloop without loop", {PS3, 0x0000001D, END}},
    {"loop never closed", {PS3, 0x0200001B, AL, INT0, END}},
    {"endrep closing a loop", {PS3, 0x0200001B, AL, INT0, 0x00000027, END}},
    {"else without if", {PS3, 0x0000002A, END}},
    {"break outside a loop", {PS3, 0x0000002C, END}},
    {"label out of range", {PS3, 0x0000001C, 0x0100001E, 0xA0E41010, 0x0000001C, END}},
    {"call of an undefined label", {PS3, 0x01000019, 0xA0E41002, END}},
    {"recursive subroutine",
      {PS3, 0x01000019, 0xA0E41000, 0x0000001C, 0x0100001E, 0xA0E41000, 0x01000019, 0xA0E41000, 0x0000001C, END}},
    {"label inside a loop", {PS3, 0x0200001B, AL, INT0, 0x0100001E, 0xA0E41000, 0x0000001D, END}},
    {"input past v9", {PS3, 0x02000001, OC0, 0x90E4000A, END}},
    {"constant past c223", {PS3, 0x02000001, OC0, 0xA0E400E0, END}},
    {"t# in ps_3_0", {PS3, 0x02000001, OC0, 0xB0E40000, END}},
    {"output past o11", {VS3, 0x02000001, 0xE00F000C, C0, END}},
    {"oPos in vs_3_0", {VS3, 0x02000001, 0xC00F0000, C0, END}},
    {"vertex sampler past s3", {VS3, 0x0300005F, R0, C0, 0xA0E40804, END}},
    {"aL outside a loop", {PS3, 0x03000001, OC0, 0xA0E42000, AL, END}},
    {"truncated instruction", {PS3, 0x03000002, R0, C0, END}},
    {"length field not matching the operands", {PS3, 0x0F000002, R0, C0, C0, END}},
    {"predicate other than p0", {PS3, 0x13000001, R0, 0xB0E41001, C0, END}},
    {"v# indexed by a0 in a pixel shader", {PS3, 0x03000001, OC0, 0x90E42000, 0xB0000000, END}},
    {"POSITION input in a pixel shader", {PS3, 0x0200001F, 0x80000000, 0x900F0000, 0x02000001, OC0, 0x90E40000, END}},
  };
  for (const Case &k : cases)
  {
    SCOPED_TRACE(k.name);
    // Exactly sized copies: a read past the stream is an address-sanitizer failure.
    DWORD *copy = new DWORD[k.tokens.size()];
    memcpy(copy, k.tokens.data(), k.tokens.size() * 4);
    IDirect3DPixelShader9 *ps = nullptr;
    IDirect3DVertexShader9 *vs = nullptr;
    // The first token chooses the call: PS3 streams go to CreatePixelShader, and the VS3 ones go
    // to CreateVertexShader.
    HRESULT hr = k.tokens[0] == PS3 ? device->CreatePixelShader(copy, &ps) : device->CreateVertexShader(copy, &vs);
    EXPECT_EQ(hr, D3DERR_INVALIDCALL);
    // A refused creation leaves its output pointer null; the other pointer was never passed.
    EXPECT_EQ(ps, nullptr);
    EXPECT_EQ(vs, nullptr);
    // The size function answers 0 for a stream it refuses.
    EXPECT_EQ(ost_d3d9_shader_size(copy, (UINT)k.tokens.size()), 0u);
    // Every cut of the stream is refused too, read within the cut.
    for (size_t n = 0; n < k.tokens.size(); n++)
      EXPECT_EQ(ost_d3d9_shader_size(copy, (UINT)n), 0u) << n;
    delete[] copy;
  }
  // The valid forms beside them are accepted.
  IDirect3DPixelShader9 *ps = nullptr;
  const DWORD good[] = {PS3, 0x0200001B, AL, INT0, 0x04000002, R0, R0, 0xA0E42000, AL, 0x0000001D, 0x02000001, OC0,
    0x80E40000, END};
  ASSERT_EQ(device->CreatePixelShader(good, &ps), D3D_OK);
  ps->Release();
  // POSITION1 and up are ordinary inputs.
  const DWORD position1[] = {PS3, 0x0200001F, 0x80010000, 0x900F0002, 0x02000001, OC0, 0x90E40002, END};
  ASSERT_EQ(device->CreatePixelShader(position1, &ps), D3D_OK);
  ps->Release();
  // The fuzz seeds (fuzz/corpus/d3d9_shader/ps30, vs30), hand-encoded: v[aL], setp, a predicated
  // mul of vPos, texldl, dsx, callnz on p0, vFace; vs_3_0 outputs, o[aL + 1] and vertex texldl.
  const DWORD ps30[] = {PS3, 0x05000030, 0xF00F0000, 2, 0, 1, 0, 0x0200001F, 0x80000005, 0x900F0000, 0x0200001F,
    0x80000000, 0x90031000, 0x0200001F, 0x80000000, 0x900F1001, 0x0200001F, 0x90000000, 0xA00F0800, 0x02000001,
    0x800F0000, 0xA0E40000, 0x0200001B, 0xF0E40800, 0xF0E40000, 0x04000002, 0x800F0000, 0x80E40000, 0x90E42000,
    0xF0E40800, 0x0000001D, 0x0301005E, 0xB00F1000, 0x80E40000, 0xA0E40001, 0x14000005, 0x800F0000, 0xB0001000,
    0x80E40000, 0x90E41000, 0x0300005F, 0x800F0001, 0x90E40000, 0xA0E40800, 0x0200005B, 0x800F0002, 0x90E40000,
    0x0200001A, 0xA0E41000, 0xB0001000, 0x02000001, 0x800F0800, 0x80E40000, 0x0000001C, 0x0100001E, 0xA0E41000,
    0x03000002, 0x800F0000, 0x80E40000, 0x90E41001, 0x0000001C, END};
  const DWORD vs30[] = {VS3, 0x0200001F, 0x80000000, 0x900F0000, 0x0200001F, 0x80000000, 0xE00F0000, 0x0200001F,
    0x80050005, 0xE00F0003, 0x0200001F, 0x90000000, 0xA00F0800, 0x02000001, 0xE00F0000, 0x90E40000, 0x0200001B,
    0xF0E40800, 0xF0E40000, 0x03000001, 0xE00F2001, 0xF0E40800, 0xA0E40000, 0x0000001D, 0x0300005F, 0x800F0000,
    0xA0E40001, 0xA0E40800, 0x02000001, 0xE0040003, 0x80000000, END};
  // For an accepted stream, the size is the full token count, END included.
  EXPECT_EQ(ost_d3d9_shader_size(ps30, (UINT)std::size(ps30)), (UINT)std::size(ps30));
  EXPECT_EQ(ost_d3d9_shader_size(vs30, (UINT)std::size(vs30)), (UINT)std::size(vs30));
  ASSERT_EQ(device->CreatePixelShader(ps30, &ps), D3D_OK);
  IDirect3DVertexShader9 *vs = nullptr;
  ASSERT_EQ(device->CreateVertexShader(vs30, &vs), D3D_OK);
  // Both link into one program and draw.
  device->SetVertexShader(vs);
  device->SetPixelShader(ps);
  Vertex v[6];
  screen_quad(v, false);
  device->BeginScene();
  // Only the draw's result is checked here; no pixel is read.
  EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, v, sizeof(Vertex)), D3D_OK);
  device->EndScene();
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
  vs->Release();
  ps->Release();
}

// The ps 2.0-class card refuses ps_3_0 and vs_3_0, which leaves the driver its ps 2.0 paths.
class Ps20CardTest : public D3DDeviceTest
{
protected:
  // Returns the ps 2.0 profile in place of the base fixture's.
  OstD3D9Profile profile() const override { return ost_d3d9_ps20_profile(); }
};

TEST_F(Ps20CardTest, ShaderModel3IsRefused)
{
  IDirect3DPixelShader9 *ps = nullptr;
  IDirect3DVertexShader9 *vs = nullptr;
  EXPECT_EQ(device->CreatePixelShader(assemble("ps_3_0\ndef c0, 1, 1, 1, 1\nmov oC0, c0").data(), &ps),
    D3DERR_INVALIDCALL);
  EXPECT_EQ(ps, nullptr);
  EXPECT_EQ(device->CreateVertexShader(assemble(VS30).data(), &vs), D3DERR_INVALIDCALL);
  EXPECT_EQ(vs, nullptr);
  // The same body as ps_2_0 is accepted, so the refusals above are by shader model.
  ASSERT_EQ(device->CreatePixelShader(assemble("ps_2_0\ndef c0, 1, 1, 1, 1\nmov oC0, c0").data(), &ps), D3D_OK);
  ps->Release();
}
