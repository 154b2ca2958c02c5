/*
 * Assembles pixel shader 1.1 to 1.4 token streams with the helpers of ps1x_test_util.h, draws each
 * with PixelShader1xTest and compares the resulting pixel, an ARGB D3DCOLOR, with near_colour.
 * Constant lists are flat floats, four per register from c0, so the first four values set c0 and
 * the next four c1. Arithmetic cases go through run, which reloads all eight constants per case;
 * the other tests set textures, stage states, inputs and constants themselves before drawing. The
 * last test gives malformed streams to shader creation and cut-short streams to
 * ost_d3d9_shader_size.
 */
#include "ps1x_test_util.h"

using namespace ps1x;

namespace
{
// ARGB values with alpha in the top byte; WHITE_HALF is white at alpha 0x80.
const DWORD RED = 0xFFFF0000, GREEN = 0xFF00FF00, BLUE = 0xFF0000FF, WHITE_HALF = 0x80FFFFFF;
// 2 x 2, top row first: red, green / blue, half-transparent white.
const std::initializer_list<DWORD> QUADRANTS = {RED, GREEN, BLUE, WHITE_HALF};
// +X, -X, +Y, -Y, +Z, -Z
const DWORD FACES[6] = {0xFFFF0000, 0xFF00FFFF, 0xFF00FF00, 0xFFFF00FF, 0xFF0000FF, 0xFFFFFF00};

// Builds inputs whose texture coordinate set n comes from the n-th inner list, component by
// component; entries not listed keep whatever Ps1xInputs starts with, so {{0.75f, 0.25f}} sets
// only u and v of set 0.
Ps1xInputs coords(std::initializer_list<std::initializer_list<float>> sets)
{
  Ps1xInputs in;
  int n = 0;
  for (const auto &set : sets)
  {
    int k = 0;
    for (float value : set)
      in.tc[n][k++] = value;
    n++;
  }
  return in;
}

// One arithmetic case: version is the version token, constants the flat per-register floats, body
// the instructions handed to draw with version, and expected the ARGB colour.
struct Case
{
  const char *name;
  DWORD version;
  std::vector<float> constants;
  std::vector<DWORD> body;
  DWORD expected;
};

class PixelShader1xArithmeticTest : public PixelShader1xTest
{
protected:
  // Runs each case in turn on the same device, naming it in failure output through SCOPED_TRACE.
  void run(const std::vector<Case> &cases)
  {
    for (const Case &k : cases)
    {
      SCOPED_TRACE(k.name);
      std::vector<float> values = k.constants;
      // Padding to 32 floats covers c0 to c7; the zeros mean a register a case leaves out reads 0
      // instead of the previous case's value.
      values.resize(32);
      // Eight registers of four floats, matching the 32 floats prepared above.
      device->SetPixelShaderConstantF(0, values.data(), 8);
      EXPECT_TRUE(near_colour(draw(k.version, k.body), k.expected));
    }
  }
};

// Returns a DEF instruction giving c n the four floats; callers splice it in front of the
// instructions that read it.
std::vector<DWORD> def(unsigned n, float a, float b, float c, float d)
{
  return {DEF, 0xA00F0000 | n, f(a), f(b), f(c), f(d)};
}
} // namespace

TEST_F(PixelShader1xArithmeticTest, ArithmeticInstructionsCompute)
{
  // add: c0 = (0.25, 0.5, 0.125, 0.5) plus c1 = (0.25, 0.25, 0.5, 0.5) is (0.5, 0.75, 0.625, 1),
  // which as ARGB is 0xFF80BF9F. lrp computes c0 * c1 + (1 - c0) * c2, so blue is 0.75 + 0.25 *
  // 0.5 = 0.875, byte 0xDF. dp3 and dp4 copy the dot product into alpha too, 0.5 and 0.625 giving
  // 0x80 and 0x9F.
  run({
    {"add", V11, {0.25f, 0.5f, 0.125f, 0.5f, 0.25f, 0.25f, 0.5f, 0.5f}, {ADD, dr(0), c(0), c(1)}, 0xFF80BF9F},
    {"sub", V11, {0.75f, 0.5f, 1, 1, 0.25f, 0.5f, 0.25f, 0}, {SUB, dr(0), c(0), c(1)}, 0xFF8000BF},
    {"mul", V11, {0.5f, 0.5f, 1, 1, 0.5f, 1, 0.25f, 0.5f}, {MUL, dr(0), c(0), c(1)}, 0x80408040},
    {"mad", V11, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1, 0, 1, 0.25f, 0, 0.5f, 0.5f}, {MAD, dr(0), c(0), c(1), c(2)},
      0xFF808080},
    {"dp3 fills every channel", V11, {0.5f, 0.5f, 0.5f, 1, 0.5f, 0.25f, 0.25f, 1}, {DP3, dr(0), c(0), c(1)},
      0x80808080},
    {"dp4", V13, {0.5f, 0.5f, 0.5f, 0.5f, 0.25f, 0.25f, 0.25f, 0.5f}, {DP4, dr(0), c(0), c(1)}, 0x9F9F9F9F},
    {"lrp", V11, {0.25f, 0.5f, 0.75f, 1, 1, 1, 1, 1, 0, 0, 0.5f, 0.5f}, {LRP, dr(0), c(0), c(1), c(2)}, 0xFF4080DF},
  });
}

TEST_F(PixelShader1xArithmeticTest, SourceModifiersAndReplicateSwizzles)
{
  // bias subtracts 0.5, so (0.75, 1, 0.5, 1) becomes (0.25, 0.5, 0, 0.5), ARGB 0x80408000; bx2
  // computes 2 * (x - 0.5), turning (0.75, 1, 0.5, 0.625) into (0.5, 1, 0, 0.25), 0x4080FF00, and
  // its negated form reaches the same colour from mirrored inputs. complement is 1 - x, and the
  // replicate swizzles copy alpha or blue into all four channels.
  run({
    {"negate", V11, {1, 1, 1, 1, 0.25f, 0.5f, 0.75f, 0}, {ADD, dr(0), c(0), c(1) | NEG}, 0xFFBF8040},
    {"bias", V11, {0.75f, 1, 0.5f, 1}, {MOV, dr(0), c(0) | BIAS}, 0x80408000},
    {"bias and negate", V11, {0.25f, 0, 0.5f, 0.5f}, {MOV, dr(0), c(0) | BIAS_NEG}, 0x00408000},
    {"bx2", V11, {0.75f, 1, 0.5f, 0.625f}, {MOV, dr(0), c(0) | BX2}, 0x4080FF00},
    {"bx2 and negate", V11, {0.25f, 0, 0.5f, 0.375f}, {MOV, dr(0), c(0) | BX2_NEG}, 0x4080FF00},
    {"complement", V11, {0.25f, 0.5f, 1, 0}, {MOV, dr(0), c(0) | COMP}, 0xFFBF8000},
    {"x2 source (1.4)", V14, {0.125f, 0.25f, 0.5f, 0.5f}, {MOV, dr(0), c(0) | SX2}, 0xFF4080FF},
    {"x2 and negate source (1.4)", V14, {-0.125f, -0.25f, 0, -0.5f}, {MOV, dr(0), c(0) | SX2_NEG}, 0xFF408000},
    {"alpha replicate", V11, {0, 0, 0, 0.5f}, {MOV, dr(0), rep(c(0), 3)}, 0x80808080},
    {"blue replicate", V11, {0, 0, 0.25f, 1}, {MOV, dr(0), rep(c(0), 2)}, 0x40404040},
  });
}

TEST_F(PixelShader1xArithmeticTest, WriteMasksShiftsSaturationAndRanges)
{
  // Masks keep the other channels from the first mov: the alpha mask case ends as rgb (0.25, 0.5,
  // 0.75) with alpha 0.5, 0x804080BF. d4 turns (1, 1, 0.5, 1) into 0x40404020. Saturation follows
  // the shift: (0.75 + 0.75) / 2 = 0.75 gives 0xBF, where clamping first would give 0x80. Set
  // constants clamp to 1, so 2 * 0.25 reads 0x40. In the temporaries case 1 * 1 * 4 = 4, then 4 *
  // 4 * 4 = 64 is held at the range maximum, and 0x80 is that maximum times 0.0625.
  run({
    {"alpha mask", V11, {0.25f, 0.5f, 0.75f, 1, 0, 0, 0, 0.5f}, {MOV, dr(0), c(0), MOV, dr(0, ALPHA), c(1)},
      0x804080BF},
    {"colour mask", V11, {0.25f, 0.5f, 0.75f, 1, 1, 0, 0, 0}, {MOV, dr(0), c(0), MOV, dr(0, RGB), c(1)}, 0xFFFF0000},
    {"any mask (1.4)", V14, {0.25f, 0.5f, 0.75f, 1, 0, 0, 0, 0}, {MOV, dr(0), c(0), MOV, dr(0, 0x2), c(1)},
      0xFF4000BF},
    {"x2", V11, {0.25f, 0.125f, 0.5f, 0.5f}, {MOV, dr(0) | X2, c(0)}, 0xFF8040FF},
    {"x4", V11, {0.0625f, 0.125f, 0.25f, 0.25f}, {MOV, dr(0) | X4, c(0)}, 0xFF4080FF},
    {"d2", V11, {1, 0.5f, 0, 1}, {MOV, dr(0) | D2, c(0)}, 0x80804000},
    {"x8 (1.4)", V14, {0.03125f, 0.0625f, 0.125f, 0.125f}, {MOV, dr(0) | X8, c(0)}, 0xFF4080FF},
    {"d4 (1.4)", V14, {1, 1, 0.5f, 1}, {MOV, dr(0) | D4, c(0)}, 0x40404020},
    {"d8 (1.4)", V14, {1, 0.5f, 0, 1}, {MOV, dr(0) | D8, c(0)}, 0x20201000},
    {"saturate after the shift", V11, {0.75f, 0.75f, 0.75f, 0.75f, 0.75f, 0.75f, 0.75f, 0.75f},
      {ADD, dr(0) | D2 | SAT, c(0), c(1)}, 0xBFBFBFBF},
    {"saturate clamps negatives", V11, {0, 0, 0, 0, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f},
      {SUB, dr(1) | SAT, c(0), c(1), ADD, dr(0), r(1), c(2)}, 0x80808080},
    {"set constants read within [-1, 1]", V11, {2, 2, 2, 2, 0.25f, 0.25f, 0.25f, 0.25f}, {MUL, dr(0), c(0), c(1)},
      0x40404040},
    {"temporaries keep values up to the adapter's maximum", V11, {1, 1, 1, 1, 0.0625f, 0.0625f, 0.0625f, 0.0625f},
      {MUL, dr(1) | X4, c(0), c(0), MUL, dr(1) | X4, r(1), r(1), MUL, dr(0), r(1), c(1)}, 0x80808080},
  });
}

TEST_F(PixelShader1xArithmeticTest, ConditionsAndCoIssuedPairs)
{
  // cnd picks its second source when the condition is above 0.5 and its third otherwise, so
  // exactly 0.5 selects blue; in 1.4 each channel decides alone, (0.75, 0.25, 0.6, 0.5) choosing
  // 1, 0, 1, 0. cmp takes the second source where the first is at least 0, so 0 selects 1 and -0.1
  // selects 0. Co-issued halves read r0 as it was before the pair: alpha gets the old blue 0.75
  // (0xBF), not the 0.375 written by the mul.
  run({
    {"cnd takes the second source when r0.a > 0.5", V11, {0, 0, 0, 0.75f, 1, 0, 0, 1, 0, 0, 1, 1},
      {MOV, dr(0), c(0), CND, dr(0), rep(r(0), 3), c(1), c(2)}, RED},
    {"cnd takes the third source when r0.a = 0.5", V11, {0, 0, 0, 0.5f, 1, 0, 0, 1, 0, 0, 1, 1},
      {MOV, dr(0), c(0), CND, dr(0), rep(r(0), 3), c(1), c(2)}, BLUE},
    {"cnd per component (1.4)", V14, {0.75f, 0.25f, 0.6f, 0.5f, 1, 1, 1, 1, 0, 0, 0, 0},
      {CND, dr(0), c(0), c(1), c(2)}, 0x00FF00FF},
    {"cmp per component", V12, {0, -0.5f, 0.5f, -0.1f, 1, 1, 1, 1, 0, 0, 0, 0}, {CMP, dr(0), c(0), c(1), c(2)},
      0x00FF00FF},
    {"co-issued half reads the old register", V11, {0.25f, 0.5f, 0.75f, 0, 0.5f, 0.5f, 0.5f, 0.5f, 0, 0, 0, 0},
      {MOV, dr(0), c(0), MUL, dr(0, RGB), r(0), c(1), ADD | COISSUE, dr(0, ALPHA), rep(r(0), 2), c(2)}, 0xBF204060},
    {"dp3 with a co-issued alpha", V11, {0.5f, 0.5f, 0, 0, 0.5f, 0.5f, 1, 1, 0, 0, 0, 0.25f},
      {DP3, dr(0, RGB), c(0), c(1), MOV | COISSUE, dr(0, ALPHA), c(2)}, 0x40808080},
  });
}

TEST_F(PixelShader1xTest, ColourInputsAndDefinedConstants)
{
  Ps1xInputs in;
  in.diffuse = 0x80402010;
  in.specular = 0x40C08000;
  // v0 returns the diffuse input and v1 the specular input, unchanged.
  EXPECT_TRUE(near_colour(draw(V11, {MOV, dr(0), v(0)}, in), 0x80402010));
  EXPECT_TRUE(near_colour(draw(V11, {MOV, dr(0), v(1)}, in), 0x40C08000));
  // A defined constant overrides the set one and is read within [-1, 1] as well.
  constants({0, 0, 0, 0, 0.25f, 0.25f, 0.25f, 0.25f, 1, 1, 1, 1});
  // def c2 = 4 clamps to 1, so c2 * c1 is 0.25 in every channel, 0x40.
  std::vector<DWORD> body = def(2, 4, 4, 4, 4);
  body.insert(body.end(), {MUL, dr(0), c(2), c(1)});
  EXPECT_TRUE(near_colour(draw(V11, body), 0x40404040));
}

TEST_F(PixelShader1xTest, RegisterRangeFollowsTheAdapterProfile)
{
  OstD3D9Profile profile = ost_d3d9_default_profile();
  profile.adapters[0].caps.PixelShader1xMaxValue = 1.0f;
  restart(profile);
  constants({1, 1, 1, 1, 0.0625f, 0.0625f, 0.0625f, 0.0625f});
  // The temporaries stream again with the maximum at 1: r1 = min(1 * 1 * 4, 1) = 1, again 1 after
  // the second mul, and 1 * 0.0625 gives 0x10 per channel.
  EXPECT_TRUE(near_colour(draw(V11, {MUL, dr(1) | X4, c(0), c(0), MUL, dr(1) | X4, r(1), r(1), MUL, dr(0), r(1), c(1)}),
    0x10101010));
}

TEST_F(PixelShader1xTest, TextureLoadsAndCoordinates)
{
  bindTexture2D(0, 2, 2, QUADRANTS);
  // On the 2 x 2 QUADRANTS texture u below 0.5 picks the left column and v below 0.5 the top row,
  // so (0.75, 0.25) samples green and (0.25, 0.75) blue.
  EXPECT_TRUE(near_colour(draw(V11, {TEX, dt(0), MOV, dr(0), t(0)}, coords({{0.75f, 0.25f}})), GREEN));
  EXPECT_TRUE(near_colour(draw(V11, {TEX, dt(0), MOV, dr(0), t(0)}, coords({{0.25f, 0.75f}})), BLUE));
  // texcoord saturates and sets alpha to 1
  EXPECT_TRUE(
    near_colour(draw(V11, {TEXCOORD, dt(0), MOV, dr(0), t(0)}, coords({{-0.5f, 0.5f, 1.5f, 0}})), 0xFF0080FF));
  // texkill tests x, y and z of the coordinates
  constants({1, 1, 1, 1});
  // texkill discards on z = -0.1, leaving the cleared colour, compared exactly; a negative w is
  // not tested, so the second draw writes c0's white.
  EXPECT_EQ(draw(V11, {TEXKILL, dt(0), MOV, dr(0), c(0)}, coords({{0.5f, 0.5f, -0.1f, 1}})), CLEAR);
  EXPECT_EQ(draw(V11, {TEXKILL, dt(0), MOV, dr(0), c(0)}, coords({{0.5f, 0.5f, 0.5f, -1}})), 0xFFFFFFFF);
  // texture registers can be written by arithmetic too
  EXPECT_TRUE(near_colour(draw(V11, {TEX, dt(0), MUL, dt(0), t(0), c(0), MOV, dr(0), t(0)}, coords({{0.75f, 0.75f}})),
    WHITE_HALF));
}

TEST_F(PixelShader1xTest, ProjectedStagesDivideBeforeTheLookup)
{
  bindTexture2D(0, 2, 2, QUADRANTS);
  device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_PROJECTED);
  // D3DTTFF_PROJECTED divides by w before the 1.1 lookup: (1.5, 0.5) / 2 = (0.75, 0.25), green.
  EXPECT_TRUE(near_colour(draw(V11, {TEX, dt(0), MOV, dr(0), t(0)}, coords({{1.5f, 0.5f, 0, 2}})), GREEN));
  device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3 | D3DTTFF_PROJECTED);
  // With D3DTTFF_COUNT3 the divisor is the third component 0.5, not w = 7: u = 0.375 / 0.5 = 0.75
  // and v = 1.375 / 0.5 = 2.75.
  EXPECT_TRUE(near_colour(draw(V11, {TEX, dt(0), MOV, dr(0), t(0)}, coords({{0.375f, 1.375f, 0.5f, 7}})), WHITE_HALF));
  // 1.4 leaves the division to _dw
  device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_PROJECTED);
  // In 1.4 the stage flag is ignored: the undivided (0.75, 0.25) is green.
  EXPECT_TRUE(near_colour(draw(V14, {TEX, dr(0), t(0)}, coords({{0.75f, 0.25f, 0, 2}})), GREEN));
  // _dw divides by w = 2; _dz divides by z = 0.5 and ignores w = 9, both reaching (0.75, 0.25).
  EXPECT_TRUE(near_colour(draw(V14, {TEX, dr(0), t(0) | DW}, coords({{1.5f, 0.5f, 0, 2}})), GREEN));
  EXPECT_TRUE(near_colour(draw(V14, {TEX, dr(0), t(0) | DZ}, coords({{0.375f, 0.125f, 0.5f, 9}})), GREEN));
}

TEST_F(PixelShader1xTest, BumpEnvironmentPerturbsTheNextStage)
{
  bindTexture2D(1, 2, 2, QUADRANTS);
  // (r, g) = (0.5, 0.25) moves (0.25, 0.25) to (0.75, 0.25)
  bumpMatrix(1, 0, 0, 2, 0);
  stageState(1, D3DTSS_BUMPENVLSCALE, 0.5f);
  stageState(1, D3DTSS_BUMPENVLOFFSET, 0.25f);
  Ps1xInputs in = coords({{0.5f, 0.25f, 0.5f, 0}, {0.25f, 0.25f}});
  // t0 supplies r = 0.5 and g = 0.25 as the perturbation and b = 0.5 for the luminance used below;
  // t1 holds the coordinates being moved.
  EXPECT_TRUE(near_colour(draw(V11, {TEXCOORD, dt(0), TEXBEM, dt(1), t(0), MOV, dr(0), t(1)}, in), GREEN));
  // luminance b * 0.5 + 0.25 = 0.5 scales the whole sample
  EXPECT_TRUE(near_colour(draw(V11, {TEXCOORD, dt(0), TEXBEML, dt(1), t(0), MOV, dr(0), t(1)}, in), 0x80008000));
}

TEST_F(PixelShader1xTest, RegisterLookupsReadCoordinatesFromAnEarlierSample)
{
  bindTexture2D(0, 1, 1, {0x40C0C040}); // a 0.25, r 0.75, g 0.75, b 0.25
  bindTexture2D(1, 2, 2, QUADRANTS);
  // texreg2ar reads (alpha, red) = (0.25, 0.75), the bottom-left blue texel; texreg2gb reads
  // (green, blue) = (0.75, 0.25), top-right green; texreg2rgb reads (0.75, 0.75), bottom-right.
  EXPECT_TRUE(near_colour(draw(V11, {TEX, dt(0), TEXREG2AR, dt(1), t(0), MOV, dr(0), t(1)}), BLUE));
  EXPECT_TRUE(near_colour(draw(V11, {TEX, dt(0), TEXREG2GB, dt(1), t(0), MOV, dr(0), t(1)}), GREEN));
  EXPECT_TRUE(near_colour(draw(V12, {TEX, dt(0), TEXREG2RGB, dt(1), t(0), MOV, dr(0), t(1)}), WHITE_HALF));
  // With blue 0.25 as the third coordinate the volume's front slice, red, is sampled.
  bindVolume(1, RED, BLUE);
  EXPECT_TRUE(near_colour(draw(V12, {TEX, dt(0), TEXREG2RGB, dt(1), t(0), MOV, dr(0), t(1)}), RED));
  bindTexture2D(0, 1, 1, {0x40C0C0C0}); // b 0.75: the back slice
  EXPECT_TRUE(near_colour(draw(V12, {TEX, dt(0), TEXREG2RGB, dt(1), t(0), MOV, dr(0), t(1)}), BLUE));
}

TEST_F(PixelShader1xTest, TextureMatricesTransformTheLoadedVector)
{
  bindTexture2D(2, 2, 2, QUADRANTS);
  // u = (0.25, 1, 0) . (1, 0.5, 0), v = (0.25, 0, 0) . (1, 0.5, 0)
  Ps1xInputs pair = coords({{1, 0.5f, 0}, {0.25f, 1, 0}, {0.25f, 0, 0}});
  // Pad and last row give u = 0.25 + 0.5 = 0.75 and v = 0.25, the top-right green texel.
  EXPECT_TRUE(near_colour(
    draw(V11, {TEXCOORD, dt(0), TEXM3X2PAD, dt(1), t(0), TEXM3X2TEX, dt(2), t(0), MOV, dr(0), t(2)}, pair), GREEN));
  // texdp3tex: u = (1, 1, 0) . (0.5, 0.25, 0), v = 0; texdp3 leaves the product in every channel
  Ps1xInputs dot = coords({{0.5f, 0.25f, 0}, {1, 1, 0}});
  bindTexture2D(1, 2, 2, QUADRANTS);
  // u = 0.5 + 0.25 = 0.75 with v = 0 samples green; texdp3 writes 0.75, byte 0xBF, into every
  // channel.
  EXPECT_TRUE(near_colour(draw(V12, {TEXCOORD, dt(0), TEXDP3TEX, dt(1), t(0), MOV, dr(0), t(1)}, dot), GREEN));
  EXPECT_TRUE(near_colour(draw(V12, {TEXCOORD, dt(0), TEXDP3, dt(1), t(0), MOV, dr(0), t(1)}, dot), 0xBFBFBFBF));

  // Identity rows: the 3x3 forms see the loaded vector itself.
  bindCube(3, FACES);
  // t0 is the vector; t1 to t3 are identity rows whose w components (1, 0.5, 0) form the eye that
  // texm3x3vspec reads.
  Ps1xInputs rows = coords({{0.25f, 1, 0.5f}, {1, 0, 0, 1}, {0, 1, 0, 0.5f}, {0, 0, 1, 0}});
  // Shared prefix for the cube cases: texcoord loads t0 and two pads take its _bx2 form, (0.25, 1,
  // 0.5) becoming (-0.5, 1, 0).
  std::vector<DWORD> pads = {TEXCOORD, dt(0), TEXM3X3PAD, dt(1), t(0) | BX2, TEXM3X3PAD, dt(2), t(0) | BX2};
  // Appends the final row and output to a fresh copy of pads, so each case starts from the same
  // prefix.
  auto with = [&](std::initializer_list<DWORD> rest) {
    std::vector<DWORD> body = pads;
    body.insert(body.end(), rest);
    return body;
  };
  // (-0.5, 1, 0) looks at +Y
  EXPECT_TRUE(near_colour(draw(V11, with({TEXM3X3TEX, dt(3), t(0) | BX2, MOV, dr(0), t(3)}), rows), FACES[2]));
  // texm3x3 without _bx2 gives (0.25, 1, 0.5, 1)
  EXPECT_TRUE(near_colour(draw(V12, {TEXCOORD, dt(0), TEXM3X3PAD, dt(1), t(0), TEXM3X3PAD, dt(2), t(0), TEXM3X3, dt(3),
                                      t(0), MOV, dr(0), t(3)},
                            rows),
    0xFF40FF80));
  // Reflection of the eye (1, 0.5, 0) about N = (0, 1, 0): (-1, 0.5, 0) looks at -X
  rows.tc[0][0] = 0.5f;
  // t0 becomes (0.5, 1, 0.5), whose _bx2 form is the normal (0, 1, 0).
  rows.tc[0][2] = 0.5f;
  constants({1, 0.5f, 0, 0});
  // With eye E = c0 = (1, 0.5, 0), 2 * N * (N . E) / (N . N) - E = (0, 1, 0) - (1, 0.5, 0) = (-1,
  // 0.5, 0), whose largest component is -x.
  EXPECT_TRUE(near_colour(draw(V11, with({TEXM3X3SPEC, dt(3), t(0) | BX2, c(0), MOV, dr(0), t(3)}), rows), FACES[1]));
  // texm3x3vspec takes the eye from the rows' w components instead, the same (1, 0.5, 0), so the
  // same face is sampled.
  EXPECT_TRUE(near_colour(draw(V11, with({TEXM3X3VSPEC, dt(3), t(0) | BX2, MOV, dr(0), t(3)}), rows), FACES[1]));
}

TEST_F(PixelShader1xTest, DepthWrittenByTheShaderDecidesTheNextDepthTest)
{
  useDepth();
  constants({1, 0, 0, 1, 0, 1, 0, 1});
  // Draws body, checks it produced red, then draws a plain green 1.1 shader at z = 0.5 and returns
  // that pixel for the caller to check.
  auto greenOver = [&](DWORD first, const std::vector<DWORD> &body, const Ps1xInputs &in) {
    // The quad sits at z = 0.9 but its pixels store depth 0.25; a green quad at z = 0.5 behind them fails.
    EXPECT_TRUE(near_colour(draw(first, body, in), RED));
    Ps1xInputs front;
    front.z = 0.5f;
    return drawTokens({V11, MOV, dr(0), c(1), END}, front, false);
  };
  // texm3x2depth: z = (0.25, 0, 0) . (1, 0, 0) = 0.25 and w = (1, 0, 0) . (1, 0, 0) = 1, so z / w
  // = 0.25 replaces the quad's 0.9.
  Ps1xInputs in = coords({{1, 0, 0}, {0.25f, 0, 0}, {1, 0, 0}});
  in.z = 0.9f;
  EXPECT_TRUE(near_colour(
    greenOver(V13, {TEXCOORD, dt(0), TEXM3X2PAD, dt(1), t(0), TEXM3X2DEPTH, dt(2), t(0), MOV, dr(0), c(0)}, in), RED));
  in = coords({{0.25f, 1, 0}});
  // texdepth in 1.4 divides r5's red by its green: 0.25 / 1 = 0.25.
  in.z = 0.9f;
  EXPECT_TRUE(
    near_colour(greenOver(V14, {TEXCOORD, dr(5, RGB), t(0), PHASE, TEXDEPTH, dr(5), MOV, dr(0), c(0)}, in), RED));
  // Without depth from the shader the green quad is in front.
  EXPECT_TRUE(near_colour(greenOver(V11, {MOV, dr(0), c(0)}, in), GREEN));
}

TEST_F(PixelShader1xTest, Ps14PhasesCarryTemporariesToDependentReads)
{
  bindTexture2D(1, 2, 2, QUADRANTS);
  constants({0.5f, 0, 0, 0, 0, 0, 0.5f, 0});
  // phase 1: r0 = t0 + (0.5, 0, 0), r2 = (0, 0, 0.5); phase 2: r1 = sample(1, r0); r0 = (r1 + r2) * v0
  Ps1xInputs in = coords({{0.25f, 0.25f, 0}});
  // Phase 1 gives r0 = (0.25, 0.25, 0) + (0.5, 0, 0) = (0.75, 0.25, 0) and r2 = (0, 0, 0.5); phase
  // 2 samples green at r0 and adds r2, matching 0xFF00FF80.
  EXPECT_TRUE(near_colour(draw(V14, {TEXCOORD, dr(0, RGB), t(0), ADD, dr(0, RGB), r(0), c(0), MOV, dr(2), c(1), PHASE,
                                      TEX, dr(1), r(0), ADD, dr(0), r(1), r(2), MUL, dr(0), r(0), v(0)},
                            in),
    0xFF00FF80));
  // texcrd copies without saturating; .xyw puts w third
  constants({0.5f, 0.5f, 0.5f, 0.5f, 0, 0, 0, 1});
  // .xyw of (1.5, 0.5, 0.9, 0.75) is (1.5, 0.5, 0.75); halved it gives (0.75, 0.25, 0.375),
  // 0xBF4060 with alpha 1 from c1, where a saturating copy would give red 0x80.
  EXPECT_TRUE(near_colour(draw(V14, {TEXCOORD, dr(0, RGB), swizzle(t(0), 0xF4), MUL, dr(0, RGB), r(0), c(0), MOV,
                                      dr(0, ALPHA), c(1)},
                            coords({{1.5f, 0.5f, 0.9f, 0.75f}})),
    0xFFBF4060));
  // texkill on a temporary
  Ps1xInputs behind = coords({{0.5f, 0.5f, -1}});
  // texkill in phase 2 tests r0, whose z = -1 discards the pixel, so the cleared colour remains.
  EXPECT_EQ(draw(V14, {TEXCOORD, dr(0, RGB), t(0), PHASE, TEXKILL, dr(0), MOV, dr(0), c(1)}, behind), CLEAR);
}

TEST_F(PixelShader1xTest, BemPerturbsCoordinatesForPhaseTwo)
{
  bindTexture2D(2, 2, 2, QUADRANTS);
  bumpMatrix(2, 0, 0, 2, 0);
  // bem in phase 1 writes r2.rg from r0, r1 and stage 2's bump matrix, and the phase 2 texld
  // samples at r2; the expected green is the top-right quadrant.
  EXPECT_TRUE(near_colour(draw(V14, {TEXCOORD, dr(0, RGB), t(0), TEXCOORD, dr(1, RGB), t(1), BEM, dr(2, RG), r(0), r(1),
                                      PHASE, TEX, dr(2), r(2), MOV, dr(0), r(2)},
                            coords({{0.25f, 0.25f, 0}, {0.5f, 0.25f, 0}})),
    GREEN));
}

TEST_F(PixelShader1xTest, OneShaderFollowsTheTextureTypeBoundToItsStage)
{
  IDirect3DPixelShader9 *ps = nullptr;
  const DWORD tokens[] = {V11, TEX, dt(0), MOV, dr(0), t(0), END};
  // One shader object is created once and drawn against whatever texture type stage 0 holds at
  // draw time.
  ASSERT_EQ(device->CreatePixelShader(tokens, &ps), D3D_OK);
  Ps1xInputs in = coords({{0.1f, 0.1f, 1}});
  bindTexture2D(0, 1, 1, {RED});
  EXPECT_TRUE(near_colour(drawShader(ps, in), RED));
  bindCube(0, FACES);
  // With a cube bound, (0.1, 0.1, 1) is a direction toward +Z, FACES[4]; with a volume, 0.75 as
  // third coordinate picks the back slice, blue; rebinding a 2D texture afterwards samples it
  // again.
  EXPECT_TRUE(near_colour(drawShader(ps, in), FACES[4]));
  bindVolume(0, GREEN, BLUE);
  EXPECT_TRUE(near_colour(drawShader(ps, coords({{0.5f, 0.5f, 0.75f}})), BLUE));
  bindTexture2D(0, 1, 1, {GREEN});
  EXPECT_TRUE(near_colour(drawShader(ps, in), GREEN));
  ps->Release();
}

TEST_F(PixelShader1xTest, MalformedStreamsAreRefused)
{
  // Each entry is a whole stream, version and END included, that creation must refuse.
  const struct
  {
    const char *name;
    std::vector<DWORD> tokens;
  } cases[] = {
    {"ps 1.0", {0xFFFF0100, MOV, dr(0), c(0), END}},
    {"ps 1.5", {0xFFFF0105, MOV, dr(0), c(0), END}},
    {"rcp before 2.0", {V14, 6, dr(0), c(0), END}},
    {"dcl in 1.x", {V11, 31, 0x80000000, 0x900F0000, END}},
    {"dp4 in 1.1", {V11, DP4, dr(0), c(0), c(1), END}},
    {"cmp in 1.1", {V11, CMP, dr(0), c(0), c(1), c(2), END}},
    {"texm3x2depth in 1.2", {V12, TEXCOORD, dt(0), TEXM3X2PAD, dt(1), t(0), TEXM3X2DEPTH, dt(2), t(0), END}},
    {"bem in 1.3", {V13, BEM, dr(0, RG), c(0), c(1), END}},
    {"texbem in 1.4", {V14, TEXBEM, dr(1), r(0), END}},
    {"r2 in 1.1", {V11, MOV, dr(2), c(0), END}},
    {"r6 in 1.4", {V14, MOV, dr(6), c(0), END}},
    {"c8", {V11, MOV, dr(0), c(8), END}},
    {"v2", {V11, MOV, dr(0), v(2), END}},
    {"t4 in 1.1", {V11, TEX, dt(4), END}},
    {"relative constant", {V11, MOV, dr(0), c(0) | 0x2000, END}},
    {"texture instruction after arithmetic", {V11, MOV, dr(0), c(0), TEX, dt(0), END}},
    {"t# read before it is loaded", {V11, MOV, dr(0), t(0), END}},
    {"texture source not earlier", {V11, TEX, dt(1), TEXBEM, dt(0), t(1), END}},
    {"texture register loaded twice", {V11, TEX, dt(0), TEX, dt(0), END}},
    {"pad without its last row", {V11, TEX, dt(0), TEXM3X2PAD, dt(1), t(0), MOV, dr(0), c(0), END}},
    {"pad at the end", {V11, TEX, dt(0), TEXM3X3PAD, dt(1), t(0), TEXM3X3PAD, dt(2), t(0), END}},
    {"last row without pads", {V11, TEX, dt(0), TEXM3X2TEX, dt(1), t(0), END}},
    {"rows on the wrong registers", {V11, TEX, dt(0), TEXM3X2PAD, dt(1), t(0), TEXM3X2TEX, dt(3), t(0), END}},
    {"texm3x3spec eye from a texture", {V11, TEX, dt(0), TEXM3X3PAD, dt(1), t(0), TEXM3X3PAD, dt(2), t(0), TEXM3X3SPEC,
      dt(3), t(0), t(0), END}},
    {"co-issue first", {V11, MOV | COISSUE, dr(0), c(0), END}},
    {"co-issued texture instruction", {V11, TEX, dt(0), TEX | COISSUE, dt(1), END}},
    {"co-issue onto the same components", {V11, MOV, dr(0), c(0), MOV | COISSUE, dr(1), c(1), END}},
    {"three co-issued", {V11, MOV, dr(0, RGB), c(0), MOV | COISSUE, dr(0, ALPHA), c(1), MOV | COISSUE, dr(1, ALPHA),
      c(1), END}},
    {"cnd by r1.a in 1.1", {V11, CND, dr(0), rep(r(1), 3), c(1), c(2), END}},
    {"cnd by r0.b in 1.1", {V11, CND, dr(0), rep(r(0), 2), c(1), c(2), END}},
    {"x8 before 1.4", {V11, MOV, dr(0) | X8, c(0), END}},
    {"shift x16 in 1.4", {V14, MOV, dr(0) | 0x04000000, c(0), END}},
    {"x2 source before 1.4", {V11, MOV, dr(0), c(0) | SX2, END}},
    {"abs source in 1.4", {V14, MOV, dr(0), c(0) | 0x0B000000, END}},
    {"_dz on arithmetic", {V14, MOV, dr(0), c(0) | DZ, END}},
    {"texture instruction with a shift", {V11, TEX, dt(0) | X2, END}},
    {"no mask", {V11, MOV, dr(0, 0), c(0), END}},
    {"texcrd into alpha", {V14, TEXCOORD, dr(0), t(0), END}},
    {"texcrd from a temporary", {V14, TEXCOORD, dr(0, RGB), t(0), PHASE, TEXCOORD, dr(1, RGB), r(0), END}},
    {"texld from a temporary in phase 1", {V14, TEX, dr(1), r(0), END}},
    {"texld with a negated source", {V14, TEX, dr(0), t(0) | NEG, END}},
    {"arithmetic reads t# in 1.4", {V14, MOV, dr(0), t(0), END}},
    {"two phase markers", {V14, PHASE, PHASE, END}},
    {"v0 in phase 1", {V14, MOV, dr(0), v(0), PHASE, MOV, dr(0), r(0), END}},
    {"bem in phase 2", {V14, BEM, dr(0, RG), c(0), c(1), END}},
    {"bem writes rgba", {V14, BEM, dr(0), c(0), c(1), PHASE, END}},
    {"texdepth in phase 1", {V14, TEXDEPTH, dr(5), PHASE, END}},
    {"texdepth of r4", {V14, TEXDEPTH, dr(4), END}},
    {"co-issue across the phase", {V14, MOV, dr(0, RGB), c(0), PHASE, MOV | COISSUE, dr(0, ALPHA), c(0), END}},
    {"reserved texm3x3diff", {V11, TEX, dt(0), TEXM3X3PAD, dt(1), t(0), TEXM3X3PAD, dt(2), t(0), 75, dt(3), t(0), END}},
    {"instruction runs into the end token", {V11, MAD, dr(0), c(0), c(1), END}},
  };
  for (const auto &k : cases)
  {
    // Exact-size heap copies: the sanitizer sees any read past a refused stream.
    std::vector<DWORD> tokens(k.tokens);
    // Every malformed stream must be refused with D3DERR_INVALIDCALL; the name tags the failing
    // case.
    EXPECT_EQ(create(tokens), D3DERR_INVALIDCALL) << k.name;
  }
  // Streams of a known size are cut short without reading past them.
  const std::vector<DWORD> good = {V14, TEXCOORD, dr(0, RGB), t(0), PHASE, TEX, dr(1), r(0), MOV, dr(0), r(1), END};
  // For a complete stream the size is its token count, END included.
  EXPECT_EQ(ost_d3d9_shader_size(good.data(), (UINT)good.size()), good.size());
  // Every prefix from 1 token up to one short of the full length reports 0; n is printed on
  // failure.
  for (size_t n = 1; n < good.size(); n++)
  {
    std::vector<DWORD> cut(good.begin(), good.begin() + n);
    EXPECT_EQ(ost_d3d9_shader_size(cut.data(), (UINT)cut.size()), 0u) << n;
  }
}
