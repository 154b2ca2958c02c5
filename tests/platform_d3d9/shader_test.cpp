/*
 * Checks vertex shader translation by drawing a quad whose colour comes from oD0 and reading the
 * back-buffer pixel at (32, 32). One colour pixel shader and one declaration stay bound for every
 * test. vertexShader wraps a body in a vs_2_0 header that passes the position through, and run
 * creates that shader, clears to opaque black, draws and returns the pixel. The tests cover
 * arithmetic, defined against set constants, relative addressing, loops and branches, refusal of
 * malformed streams, stream measurement, indexed instancing and vs_1_1 streams.
 */
#include "d3d9_test_util.h"
#include <3d/ost_shaderConv.h>
#include <initializer_list>
#include <string.h>

// vs_2_0 programs whose result reaches the screen through oD0, drawn over the whole target.
class ShaderTranslationTest : public D3DDeviceTest
{
protected:
  // The pixel shader and declaration are bound once here; run only swaps the vertex shader.
  void SetUp() override
  {
    D3DDeviceTest::SetUp();
    ASSERT_EQ(device->CreatePixelShader(PS20_COLOUR, &ps), D3D_OK);
    ASSERT_EQ(device->CreateVertexDeclaration(COLOUR_DECL, &decl), D3D_OK);
    device->SetPixelShader(ps);
    device->SetVertexDeclaration(decl);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  }
  void TearDown() override
  {
    device->SetPixelShader(nullptr);
    device->SetVertexShader(nullptr);
    device->SetVertexDeclaration(nullptr);
    ps->Release();
    decl->Release();
    D3DDeviceTest::TearDown();
  }
  // Header: dcl_position v0; dcl_color v1; mov oPos, v0; then the body; then end.
  static std::vector<DWORD> vertexShader(std::initializer_list<DWORD> body)
  {
    std::vector<DWORD> t = {0xFFFE0200, 0x0200001F, 0x80000000, 0x900F0000, 0x0200001F, 0x8000000A, 0x900F0001,
      0x02000001, 0xC00F0000, 0x90E40000};
    // The body lands between mov oPos, v0 and the end token.
    t.insert(t.end(), body);
    t.push_back(0x0000FFFF);
    return t;
  }
  // A refused stream fails the expectation and returns 0xDEADBEEF.
  DWORD run(const std::vector<DWORD> &tokens)
  {
    IDirect3DVertexShader9 *vs = nullptr;
    EXPECT_EQ(device->CreateVertexShader(tokens.data(), &vs), D3D_OK);
    if (!vs)
      return 0xDEADBEEF;
    device->SetVertexShader(vs);
    ColourVertex v[6];
    quad_vertices(v, -0.5f, -0.5f, 63.5f, 63.5f, 0xFF808080, WIDTH, HEIGHT);
    // The black clear makes an undrawn centre read 0xFF000000.
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    device->BeginScene();
    device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, v, sizeof(ColourVertex));
    device->EndScene();
    device->SetVertexShader(nullptr);
    vs->Release();
    return pixel(readBackBuffer(), 32, 32);
  }
  void constants(std::initializer_list<float> values)
  {
    std::vector<float> c(values);
    // There is no padding: the register count is values / 4 rounded down, so 6 values set c0 only.
    device->SetVertexShaderConstantF(0, c.data(), (UINT)c.size() / 4);
  }

  IDirect3DPixelShader9 *ps = nullptr;
  IDirect3DVertexDeclaration9 *decl = nullptr;
};

// Token helpers: destination oD0 with a mask, sources with swizzles.
static const DWORD OD0 = 0xD00F0000, R0 = 0x800F0000;
// The swizzle fills bits 16-23: 0xE4 is xyzw, 0x1B gives wzyx and 0x00 replicates x, as the tests
// use them. n is or-ed in unchecked, which lets c(300) build an out-of-range register.
static DWORD c(int n, DWORD swizzle = 0xE4) { return 0xA0000000 | swizzle << 16 | n; }
static DWORD r(int n, DWORD swizzle = 0xE4) { return 0x80000000 | swizzle << 16 | n; }

TEST_F(ShaderTranslationTest, ArithmeticInstructionsComputeLikeDirect3D)
{
  // "mov" writes c0 = (0.25, 0.5, 0.75, 1) and reads back red 0.25 * 255, about 0x40, green 0x80
  // and blue 0xBF. "mad" gives c0 * c0 + c1 = (0.5, 0.25, 0.75), hence 0x8040BF. "frc" of (1.25,
  // -0.25, 2.0) gives (0.25, 0.75, 0), hence 0x40BF00. "m4x4" with identity rows c1-c4 returns r1
  // unchanged.
  struct Case
  {
    const char *name;
    std::vector<float> consts;
    std::vector<DWORD> body;
    DWORD expected;
  } cases[] = {
    {"mov", {0.25f, 0.5f, 0.75f, 1.0f}, {0x02000001, OD0, c(0)}, 0xFF4080BF},
    {"mad", {0.5f, 0.5f, 0.5f, 1.0f, 0.25f, 0.0f, 0.5f, 0.0f}, {0x04000004, OD0, c(0), c(0), c(1)}, 0xFF8040BF},
    {"dp3 replicates", {1.0f, 0.25f, 0.0f, 0.0f, 0.5f, 1.0f, 1.0f, 1.0f}, {0x03000008, OD0, c(0), c(1)}, 0xBFBFBFBF},
    {"rcp of w", {0, 0, 0, 4.0f}, {0x02000006, OD0, c(0)}, 0x40404040},
    {"rsq of |x|", {0, 0, 0, -16.0f}, {0x02000007, OD0, c(0)}, 0x40404040},
    {"slt and sge", {0.0f, 1.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, {0x0300000C, OD0, c(0), c(1)}, 0x00FF0000},
    {"frc", {1.25f, -0.25f, 2.0f, 1.5f}, {0x02000013, OD0, c(0)}, 0x8040BF00},
    {"max with negate", {0.25f, 0.5f, 0.75f, 1.0f}, {0x0300000B, OD0, c(0), 0xA1E40000 /* -c0 */}, 0xFF4080BF},
    {"swizzle wzyx", {0.25f, 0.5f, 0.75f, 1.0f}, {0x02000001, OD0, c(0, 0x1B)}, 0x40FFBF80},
    {"saturate", {2.0f, -1.0f, 0.5f, 1.0f}, {0x02000001, 0xD01F0000, c(0)}, 0xFFFF0080},
    {"write mask", {0.25f, 0.5f, 0.75f, 1.0f, 0, 0, 0, 0}, {0x02000001, OD0, c(1), 0x02000001, 0xD0010000, c(0)},
      0xFF400000},
    {"lrp", {0.25f, 0.25f, 0.25f, 0.25f, 1, 1, 1, 1, 0, 0, 0, 0}, {0x04000012, OD0, c(0), c(1), c(2)}, 0x40404040},
    {"m4x4 rows", {1, 0.5f, 0.25f, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
      {0x02000001, R0, c(0), 0x02000001, 0x800F0001, c(0) /* r1 = v */, 0x03000014, OD0, r(1), c(1)}, 0x00FF8040},
  };
  // Each case loads constants from c0, appends its body to the header and compares red, green and
  // blue within 1.
  for (const Case &k : cases)
  {
    SCOPED_TRACE(k.name);
    std::vector<float> values = k.consts;
    device->SetVertexShaderConstantF(0, values.data(), (UINT)values.size() / 4);
    // X8R8G8B8 read-back shows alpha as 0xFF; compare colour only.
    std::vector<DWORD> tokens = vertexShader({});
    // The end token is removed so the body, held in a vector rather than an initializer list, can
    // follow the header; it is then added back.
    tokens.pop_back();
    tokens.insert(tokens.end(), k.body.begin(), k.body.end());
    tokens.push_back(0x0000FFFF);
    DWORD got = run(tokens);
    EXPECT_NEAR((int)((got >> 16) & 0xFF), (int)((k.expected >> 16) & 0xFF), 1);
    EXPECT_NEAR((int)((got >> 8) & 0xFF), (int)((k.expected >> 8) & 0xFF), 1);
    EXPECT_NEAR((int)(got & 0xFF), (int)(k.expected & 0xFF), 1);
  }
}

// The def makes c0 (0.5, 0.25, 1, 1) inside the shader, giving 0x8040FF over the set black.
// GetVertexShaderConstantF still returns the set w of 1, so def leaves the device constants alone.
TEST_F(ShaderTranslationTest, DefinedConstantsOverrideSetOnes)
{
  constants({0.0f, 0.0f, 0.0f, 1.0f});
  // def c0, 0.5, 0.25, 1.0, 1.0; mov oD0, c0
  DWORD got = run(vertexShader({0x05000051, 0xA00F0000, 0x3F000000, 0x3E800000, 0x3F800000, 0x3F800000, 0x02000001,
    OD0, c(0)}));
  EXPECT_EQ(got & 0xFFFFFF, 0x8040FFu);
  float back[4];
  device->GetVertexShaderConstantF(0, back, 1);
  EXPECT_EQ(back[3], 1.0f);
}

// Every shader reads c[a0.x + 3] with the index in c7.x, so indices 0-3 reach c3-c6. c3 and c5 are
// defined in the shader and must win over their set values; c4 and c6 come only from the
// application.
TEST_F(ShaderTranslationTest, RelativeAddressingReadsDefinedAndSetConstants)
{
  const DWORD ONE = 0x3F800000;
  // def c3, 0, 1, 0, 1; def c5, 1, 1, 0, 1
  // vs_1_1: mov a0.x, c7.x; mov oD0, c[a0.x + 3]
  const std::vector<DWORD> vs11 = {0xFFFE0101, 0x0000001F, 0x80000000, 0x900F0000, 0x00000051, 0xA00F0003, 0, ONE, 0,
    ONE, 0x00000051, 0xA00F0005, ONE, ONE, 0, ONE, 0x00000001, 0xC00F0000, 0x90E40000, 0x00000001, 0xB0010000,
    0xA0000007, 0x00000001, OD0, 0xA0E42003, 0x0000FFFF};
  // vs_2_0: mova a0.x, c7.x; mov oD0, c[a0.x + 3]
  const std::vector<DWORD> vs20 = vertexShader({0x05000051, 0xA00F0003, 0, ONE, 0, ONE, 0x05000051, 0xA00F0005, ONE,
    ONE, 0, ONE, 0x0200002E, 0xB0010000, c(7, 0x00), 0x03000001, OD0, 0xA0E42003, 0xB0000000});
  // The vs_1_1 program written in the engine's vertex-program format and converted.
  const uint32_t vprog[] = {VPT_VERSION, VPT_VERSION_1_1, VPT_DCL, D3DDECLUSAGE_POSITION, 0, VPT_V, 0, VPT_DEF, VPT_C,
    3, 0, ONE, 0, ONE, VPT_DEF, VPT_C, 5, ONE, ONE, 0, ONE, VPT_MOV, VPT_OPOS, VPT_V, 0, VPT_MOVA, VPT_C, 7, VPT_X,
    VPT_MOV, VPT_OD0, VPT_C, 3, VPT_A0X, VPT_END};
  int convertedCount = 0;
  // The count comes back through convertedCount, and the stream is copied so it runs like the
  // other two.
  const uint32_t *converted = convert_vertex_program(vprog, (int)(sizeof(vprog) / 4), convertedCount);
  ASSERT_NE(converted, nullptr);
  const std::vector<DWORD> vsConverted(converted, converted + convertedCount);

  // The application sets c3 and c5 too (hidden by the definitions), c4 red, c6 cyan and c7.x, the index.
  struct Case
  {
    float index;
    DWORD expected;
  } cases[] = {
    {0, 0x00FF00}, // c3: defined
    {1, 0xFF0000}, // c4: set
    {2, 0xFFFF00}, // c5: defined
    {3, 0x00FFFF}, // c6: set
  };
  const std::pair<const char *, const std::vector<DWORD> *> shaders[] = {
    {"vs_1_1", &vs11}, {"vs_2_0", &vs20}, {"converted vertex program", &vsConverted}};
  for (const auto &shader : shaders)
    for (const Case &k : cases)
    {
      SCOPED_TRACE(::testing::Message() << shader.first << " a0.x = " << k.index);
      // The values lay out c3 blue, c4 red, c5 black, c6 cyan and c7 = (index, 0, 0, 0). Index 0
      // must read green from the def; blue would mean the set value won.
      std::vector<float> values = {0, 0, 1, 1, 1, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 1, k.index, 0, 0, 0};
      device->SetVertexShaderConstantF(3, values.data(), 5);
      DWORD got = run(*shader.second);
      for (int shift = 0; shift < 24; shift += 8)
        EXPECT_NEAR((int)((got >> shift) & 0xFF), (int)((k.expected >> shift) & 0xFF), 1) << std::hex << got;
    }
}

// r0 starts at c0 = 0, and three repeats add c1 = 0.25, giving 0.75, which reads as 0xBF in blue.
TEST_F(ShaderTranslationTest, StaticLoopRepeats)
{
  // defi i0, 3, 0, 0, 0; mov r0, c0 (0); rep i0; add r0, r0, c1 (0.25); endrep; mov oD0, r0
  constants({0, 0, 0, 0, 0.25f, 0.25f, 0.25f, 0.25f});
  DWORD got = run(vertexShader({0x05000030, 0x70000000 | 0x800F0000, 3, 0, 0, 0, 0x02000001, R0, c(0), 0x01000026,
    0xF0E40000, 0x03000002, R0, r(0), c(1), 0x00000027, 0x02000001, OD0, r(0)}));
  EXPECT_NEAR((int)(got & 0xFF), 0xBF, 1);
}

// Each malformed stream must fail with D3DERR_INVALIDCALL and leave the output pointer null.
TEST_F(ShaderTranslationTest, UnreadableStreamsAreRefused)
{
  struct Case
  {
    const char *name;
    std::vector<DWORD> tokens;
  } cases[] = {
    {"bad version", {0x12345678, 0x0000FFFF}},
    {"no vertex shader 4.0", {0xFFFE0400, 0x0000FFFF}},
    {"no vs_3_sw", {0xFFFE03FF, 0x0000FFFF}},
    {"unknown opcode", {0xFFFE0200, 0x01000031, 0x800F0000, 0x0000FFFF}},
    {"length mismatch", {0xFFFE0200, 0x03000001, OD0, c(0), c(0), 0x0000FFFF}},
    {"constant out of range", {0xFFFE0200, 0x02000001, OD0, c(300), 0x0000FFFF}},
    {"temporary out of range", {0xFFFE0200, 0x02000001, 0x800F0020, c(0), 0x0000FFFF}},
    {"parameter where an instruction belongs", {0xFFFE0200, 0x800F0000, 0x0000FFFF}},
  };
  for (const Case &k : cases)
  {
    IDirect3DVertexShader9 *vs = nullptr;
    EXPECT_EQ(device->CreateVertexShader(k.tokens.data(), &vs), D3DERR_INVALIDCALL) << k.name;
    EXPECT_EQ(vs, nullptr);
  }
  IDirect3DPixelShader9 *pixel = nullptr;
  // A vertex shader stream handed to CreatePixelShader is refused too.
  EXPECT_EQ(device->CreatePixelShader(VS20_COLOUR, &pixel), D3DERR_INVALIDCALL);
  // Streams of a known size are measured without reading past it.
  EXPECT_EQ(ost_d3d9_shader_size(PS20_COLOUR, 8), 8u);
  EXPECT_EQ(ost_d3d9_shader_size(PS20_COLOUR, 7), 0u);   // end token outside
  EXPECT_EQ(ost_d3d9_shader_size(PS20_COLOUR, 5), 0u);   // instruction cut short
  const DWORD longComment[] = {0xFFFF0200, 0x7FFFFFFE, 0x0000FFFF};
  // The comment's declared length runs past the three tokens, so the size is 0.
  EXPECT_EQ(ost_d3d9_shader_size(longComment, 3), 0u);
  // Comments are skipped, and GetFunction answers the stream up to its end token.
  const DWORD commented[] = {0xFFFF0200, 0x0002FFFE, 0x42415443, 0x00000000, 0x02000001, 0x800F0800, 0xA0E40000,
    0x0000FFFF, 0xCCCCCCCC};
  ASSERT_EQ(device->CreatePixelShader(commented, &pixel), D3D_OK);
  UINT size = 0;
  // A null buffer asks for the size only.
  ASSERT_EQ(pixel->GetFunction(nullptr, &size), D3D_OK);
  // The size is 8 tokens, or 32 bytes: version, comment token, two comment words, the three-token
  // mov and end. The word after the end token is left out.
  EXPECT_EQ(size, 8u * 4u);
  pixel->Release();
}

// Stream 0 holds one indexed quad and stream 1 holds one offset per instance. The shader adds
// offset v2 to the position, so pixels 3 and 19 fall inside the two quads and pixel 11 falls in
// the gap.
TEST_F(ShaderTranslationTest, IndexedInstancingDrawsEveryInstance)
{
  // dcl_position v0; dcl_color v1; dcl_texcoord v2; add oPos, v0, v2; mov oD0, v1
  const DWORD vsTokens[] = {0xFFFE0200, 0x0200001F, 0x80000000, 0x900F0000, 0x0200001F, 0x8000000A, 0x900F0001,
    0x0200001F, 0x80000005, 0x900F0002, 0x03000002, 0xC00F0000, 0x90E40000, 0x90E40002, 0x02000001, OD0, 0x90E40001,
    0x0000FFFF};
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
    {0, 16, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0}, {1, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TEXCOORD, 0},
    D3DDECL_END()};
  IDirect3DVertexShader9 *vs;
  IDirect3DVertexDeclaration9 *instDecl;
  IDirect3DVertexBuffer9 *geometry, *instances;
  IDirect3DIndexBuffer9 *ib;
  ASSERT_EQ(device->CreateVertexShader(vsTokens, &vs), D3D_OK);
  ASSERT_EQ(device->CreateVertexDeclaration(elements, &instDecl), D3D_OK);
  ASSERT_EQ(device->CreateVertexBuffer(4 * sizeof(ColourVertex), 0, 0, D3DPOOL_MANAGED, &geometry, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateVertexBuffer(2 * 16, 0, 0, D3DPOOL_MANAGED, &instances, nullptr), D3D_OK);
  // Six 16-bit indices take 12 bytes.
  ASSERT_EQ(device->CreateIndexBuffer(6 * 2, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
  ColourVertex quad[6];
  quad_vertices(quad, -0.5f, -0.5f, 7.5f, 7.5f, 0xFFFFFFFF, WIDTH, HEIGHT);
  ColourVertex corners[4] = {quad[0], quad[1], quad[2], quad[5]};
  // Indices 0,1,2 and 0,2,3 rebuild both triangles from four shared corners.
  const WORD indices[6] = {0, 1, 2, 0, 2, 3};
  // Second instance moves 16 pixels right: 0.5 in clip space.
  const float offsets[8] = {0, 0, 0, 0, 0.5f, 0, 0, 0};
  void *p;
  geometry->Lock(0, 0, &p, 0);
  memcpy(p, corners, sizeof(corners));
  geometry->Unlock();
  instances->Lock(0, 0, &p, 0);
  memcpy(p, offsets, sizeof(offsets));
  instances->Unlock();
  ib->Lock(0, 0, &p, 0);
  memcpy(p, indices, sizeof(indices));
  ib->Unlock();
  device->SetVertexShader(vs);
  device->SetVertexDeclaration(instDecl);
  device->SetStreamSource(0, geometry, 0, sizeof(ColourVertex));
  device->SetStreamSource(1, instances, 0, 16);
  // INDEXEDDATA | 2 draws the geometry twice, and INSTANCEDATA | 1 advances stream 1 one element
  // per instance.
  device->SetStreamSourceFreq(0, D3DSTREAMSOURCE_INDEXEDDATA | 2);
  device->SetStreamSourceFreq(1, D3DSTREAMSOURCE_INSTANCEDATA | 1);
  device->SetIndices(ib);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  device->BeginScene();
  // Each instance uses 4 vertices from index 0 and draws 2 triangles.
  ASSERT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
  device->EndScene();
  std::vector<DWORD> image = readBackBuffer();
  EXPECT_PIXEL(image, 3, 3, 0xFFFFFFFF);
  EXPECT_PIXEL(image, 19, 3, 0xFFFFFFFF);
  EXPECT_PIXEL(image, 11, 3, 0xFF000000);
  // Frequencies go back to 1 and streams and indices are unbound so later draws are not instanced.
  // The fixture's declaration replaces instDecl.
  device->SetStreamSourceFreq(0, 1);
  device->SetStreamSourceFreq(1, 1);
  device->SetStreamSource(0, nullptr, 0, 0);
  device->SetStreamSource(1, nullptr, 0, 0);
  device->SetIndices(nullptr);
  device->SetVertexDeclaration(decl);
  device->SetVertexShader(nullptr);
  // Objects are released only after every binding above is gone.
  for (IUnknown *o : {(IUnknown *)ib, (IUnknown *)instances, (IUnknown *)geometry, (IUnknown *)instDecl, (IUnknown *)vs})
    o->Release();
}

TEST_F(ShaderTranslationTest, VertexShader11StreamsTranslate)
{
  // vs_1_1: dcl_position v0; dcl_color v1; mov oPos, v0; mov oD0, c0 (no instruction lengths)
  const DWORD tokens[] = {0xFFFE0101, 0x0000001F, 0x80000000, 0x900F0000, 0x0000001F, 0x8000000A, 0x900F0001,
    0x00000001, 0xC00F0000, 0x90E40000, 0x00000001, OD0, c(0), 0x0000FFFF};
  // c0 is set to green, so the stream parsed without length fields should give 0x00FF00.
  constants({0.0f, 1.0f, 0.0f, 1.0f});
  EXPECT_EQ(run(std::vector<DWORD>(tokens, tokens + sizeof(tokens) / 4)) & 0xFFFFFF, 0x00FF00u);
}

// i0 = (2, 1, 1) makes aL take 1 then 2. That gives r0 = 0 + c1 + c2 = 0.75, which reads as 0xBF
// in red and blue while b0 is TRUE. With b0 FALSE, the else branch writes c3 = (1, 0, 0, 1), which
// is pure red.
TEST_F(ShaderTranslationTest, LoopCounterIndexesConstantsAndBooleansBranch)
{
  // defi i0, 2, 1, 1, 0; mov r0, c0; loop aL, i0; add r0, r0, c[aL]; endloop;
  // if b0; mov oD0, r0; else; mov oD0, c3; endif
  const std::vector<DWORD> tokens = vertexShader({0x05000030, 0xF00F0000, 2, 1, 1, 0, 0x02000001, R0, c(0), 0x0200001B,
    0xF0E40800, 0xF0E40000, 0x04000002, R0, r(0), 0xA0E42000, 0xF0000800, 0x0000001D, 0x01000028, 0xE0E40800,
    0x02000001, OD0, r(0), 0x0000002A, 0x02000001, OD0, c(3), 0x0000002B});
  constants({0, 0, 0, 0, 0.25f, 0.25f, 0.25f, 0.25f, 0.5f, 0.5f, 0.5f, 0.5f, 1, 0, 0, 1});
  BOOL on = TRUE, off = FALSE;
  device->SetVertexShaderConstantB(0, &on, 1);
  DWORD got = run(tokens);
  EXPECT_NEAR((int)(got & 0xFF), 0xBF, 1);
  EXPECT_NEAR((int)((got >> 16) & 0xFF), 0xBF, 1);
  device->SetVertexShaderConstantB(0, &off, 1);
  EXPECT_EQ(run(tokens) & 0xFFFFFF, 0xFF0000u);
}
