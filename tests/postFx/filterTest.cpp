/*
 * Checks GeneralFilterShader from its generated shader words up to the pixels it writes. The token
 * tests convert the engine's pixel and vertex tokens to D3D words and compare whole programs. The
 * fixture tests build filters of several tap counts and check how taps split into passes and how
 * the shared vertex declaration is counted. They also check which constants each pass uploads, and
 * that a blur rendered on the driver matches a CPU sum. Textures come from make, which keeps each
 * one for TearDown to destroy before the driver fixture's own teardown runs.
 */
#include "../drv3d/drawRecorder.h"
#include <3d/ost_drvShaders.h>
#include <3d/ost_drvTextures.h>
#include <3d/ost_renderTarget.h>
#include <3d/ost_shaderConv.h>
#include <shaders/ost_postFx.h>
#include <math.h>
#include <stdlib.h>

namespace
{
class FilterTest : public RecordedDriverTest
{
protected:
  void TearDown() override
  {
    for (BaseTexture *t : textures)
      t->destroy();
    RecordedDriverTest::TearDown();
  }
  // A failed create is reported with the driver's last error but does not stop the test; null is
  // returned and not kept, so callers check the result themselves.
  BaseTexture *make(int w, int h, uint32_t flags)
  {
    BaseTexture *t = create_tex(nullptr, w, h, flags, 1, "filter test");
    EXPECT_NE(t, nullptr) << lastError();
    if (t)
      textures.push_back(t);
    return t;
  }
  std::vector<BaseTexture *> textures;
};

// The converter writes the word count into n and returns the words; they are copied into a vector
// so a whole program compares in one EXPECT_EQ.
std::vector<uint32_t> d3d_words(const Tab<uint32_t> &engine, bool vertex)
{
  int n = 0;
  const uint32_t *w = vertex ? convert_vertex_program(engine.data, engine.num, n)
                             : convert_pixel_shader_tokens(engine.data, engine.num, n);
  return std::vector<uint32_t>(w, w + n);
}

TEST(FilterTokens, PassShaderSumsItsSamplesTimesTheirWeights)
{
  Tab<uint32_t> t;
  make_filter_pass_ps_tokens(1, t);
  EXPECT_EQ(d3d_words(t, false), (std::vector<uint32_t>{0xFFFF0101, 66, 0xB00F0000, 5, 0x800F0000, 0xB0E40000,
                                   0xA0E40000, 0xFFFF}));
  // t is reused, so this comparison only holds if the generator replaces the earlier tokens rather
  // than appending to them.
  make_filter_pass_ps_tokens(3, t);
  // tex t0..t2; mul r0, t0, c0; mad r0, t1, c1, r0; mad r0, t2, c2, r0
  EXPECT_EQ(d3d_words(t, false),
    (std::vector<uint32_t>{0xFFFF0101, 66, 0xB00F0000, 66, 0xB00F0001, 66, 0xB00F0002, 5, 0x800F0000, 0xB0E40000,
      0xA0E40000, 4, 0x800F0000, 0xB0E40001, 0xA0E40001, 0x80E40000, 4, 0x800F0000, 0xB0E40002, 0xA0E40002,
      0x80E40000, 0xFFFF}));
}

TEST(FilterTokens, VertexProgramAddsOneOffsetConstantPerSample)
{
  Tab<uint32_t> t;
  make_filter_vprog_tokens(2, t);
  std::vector<uint32_t> w = d3d_words(t, true);
  // Guards the header read and the nine-word tail slice below.
  ASSERT_GE(w.size(), 10u);
  EXPECT_EQ(w[0], 0xFFFE0101u);
  // The two last instructions: add oT0, r0, c3 and add oT1, r0, c4.
  std::vector<uint32_t> tail(w.end() - 9, w.end());
  EXPECT_EQ(tail, (std::vector<uint32_t>{2, 0xE00F0000, 0x80E40000, 0xA0E40003, 2, 0xE00F0001, 0x80E40000, 0xA0E40004,
                    0xFFFF}));
}

// Taps go four to a pass, with a last shorter pass, so passes is taps / 4 rounded up: 5 taps give
// 4 + 1, 9 give 4 + 4 + 1, and 3 taps fit in one pass of 3.
TEST_F(FilterTest, TapsSplitIntoPassesOfFour)
{
  struct Case
  {
    int taps, passes, perPass;
  } cases[] = {{4, 1, 4}, {5, 2, 4}, {9, 3, 4}, {3, 1, 3}, {8, 2, 4}};
  for (const Case &c : cases)
  {
    GeneralFilterShader f(c.taps);
    EXPECT_EQ(f.numTaps, c.taps);
    EXPECT_EQ(f.passes.num, c.passes) << c.taps;
    EXPECT_EQ(f.tapsPerPass, c.perPass) << c.taps;
    EXPECT_NE(f.vprog, -1);
    for (const GeneralFilterShader::Pass &p : f.passes)
    {
      EXPECT_GE(p.ps, 0);
      EXPECT_GE(p.stateBlock, 0);
    }
  }
}

// sharedUses counts initialised filters, not objects. A second init on a live filter rebuilds it
// without adding a use, a repeated clear gives nothing back, and a filter never initialised leaves
// the count at 0. When the last user goes, the vertex declaration is dropped and reads -1.
TEST_F(FilterTest, SharedCornerBufferLivesWhileAFilterIsInitialised)
{
  EXPECT_EQ(GeneralFilterShader::sharedUses(), 0);
  {
    GeneralFilterShader a(4);
    EXPECT_EQ(GeneralFilterShader::sharedUses(), 1);
    int vdecl = GeneralFilterShader::sharedVdecl();
    EXPECT_GE(vdecl, 0);
    GeneralFilterShader b(5);
    EXPECT_EQ(GeneralFilterShader::sharedUses(), 2);
    b.init(9); // a rebuild keeps one use
    EXPECT_EQ(GeneralFilterShader::sharedUses(), 2);
    EXPECT_EQ(b.passes.num, 3);
    b.clear();
    EXPECT_EQ(GeneralFilterShader::sharedUses(), 1);
    b.clear();
    EXPECT_EQ(GeneralFilterShader::sharedUses(), 1);
    EXPECT_EQ(b.vprog, -1);
    EXPECT_EQ(b.passes.num, 0);
  }
  EXPECT_EQ(GeneralFilterShader::sharedUses(), 0);
  EXPECT_EQ(GeneralFilterShader::sharedVdecl(), -1);
  GeneralFilterShader c;
  c.clear(); // never initialised: the count stays at 0
  EXPECT_EQ(GeneralFilterShader::sharedUses(), 0);
}

TEST_F(FilterTest, FiveTapsSetConstantsForFourThenOneAndDrawTwice)
{
  BaseTexture *target = make(16, 16, TEXCF_RTARGET);
  BaseTexture *source = make(16, 16, TEXFMT_A8R8G8B8);
  ASSERT_TRUE(target && source);
  GeneralFilterShader f(5);
  Point2 offsets[5];
  Color4 weights[5];
  for (int i = 0; i < 5; i++)
  {
    offsets[i] = Point2(i * 0.25f, -i * 0.125f);
    weights[i] = Color4(0.1f * i, 0.2f, 0.3f, 0.4f);
  }
  ASSERT_TRUE(beginscene());
  rec().clearLog();
  // Five taps make two passes, each drawing one two-triangle strip and uploading its own offsets
  // from vertex register 3.
  f.render(target, source, offsets, weights);
  ASSERT_EQ(rec().bufferDraws.size(), 2u);
  EXPECT_EQ(rec().bufferDraws[0], std::make_pair(D3DPT_TRIANGLESTRIP, 2u));
  ASSERT_EQ(rec().vsConstCalls.size(), 2u);
  EXPECT_EQ(rec().vsConstCalls[0].reg, 3u);
  EXPECT_EQ(rec().vsConstCalls[0].count, 4u);
  // Index 12 is the x of the fourth offset: 3 * 0.25 = 0.75.
  EXPECT_FLOAT_EQ(rec().vsConstCalls[0].values[4 * 3], 0.75f);
  EXPECT_EQ(rec().vsConstCalls[1].reg, 3u);
  EXPECT_EQ(rec().vsConstCalls[1].count, 1u);
  // The fifth offset is (4 * 0.25, -4 * 0.125) = (1, -0.5), padded with zeros to four floats.
  EXPECT_EQ(rec().vsConstCalls[1].values, (std::vector<float>{1.f, -0.5f, 0.f, 0.f}));
  ASSERT_EQ(rec().psConstCalls.size(), 2u);
  EXPECT_EQ(rec().psConstCalls[0].count, 4u);
  EXPECT_EQ(rec().psConstCalls[1].reg, 0u);
  EXPECT_EQ(rec().psConstCalls[1].count, 1u);
  // Red of the fifth weight, 0.1 * 4; the second pass writes its weights from register 0 again.
  EXPECT_FLOAT_EQ(rec().psConstCalls[1].values[0], 0.4f);
  // The depth test comes back on at the end.
  EXPECT_EQ(renderStateValue(D3DRS_ZENABLE), D3DZB_TRUE);
  EXPECT_TRUE(endscene());
}

// Every output texel is the weighted sum of the source texels at its own place plus the tap
// offsets; offsets of (k + 1/2) texels land on texel centres.
TEST_F(FilterTest, FiveTapBlurMatchesTheCpuReference)
{
  const int N = 16;
  BaseTexture *target = make(N, N, TEXCF_RTARGET | TEXFMT_A8R8G8B8);
  Texture *source = static_cast<Texture *>(make(N, N, TEXFMT_A8R8G8B8));
  ASSERT_TRUE(target && source);
  std::vector<uint8_t> src(N * N * 4);
  srand(7);
  for (uint8_t &b : src)
    b = uint8_t(rand() & 0xFF);
  ASSERT_TRUE(source->updateFromImage32(src.data(), N * 4, 0, 0)) << lastError();

  // Tap i reads the texel dx[i], dy[i] away, so the taps reach two texels in x and one in y.
  const int dx[5] = {-2, -1, 0, 1, 2}, dy[5] = {0, 1, 0, -1, 1};
  Point2 offsets[5];
  // Each channel's five weights sum to 1 (red 0.1 + 0.2 + 0.4 + 0.2 + 0.1), so the result is a
  // normalised blur.
  Color4 weights[5] = {Color4(0.1f, 0.05f, 0.2f, 0.1f), Color4(0.2f, 0.25f, 0.2f, 0.2f), Color4(0.4f, 0.4f, 0.2f, 0.4f),
    Color4(0.2f, 0.25f, 0.2f, 0.2f), Color4(0.1f, 0.05f, 0.2f, 0.1f)};
  for (int i = 0; i < 5; i++)
    offsets[i] = Point2((dx[i] + 0.5f) / N, (dy[i] + 0.5f) / N);

  GeneralFilterShader f(5);
  ASSERT_TRUE(beginscene());
  f.render(target, source, offsets, weights);
  ASSERT_TRUE(endscene());
  std::vector<uint8_t> out(N * N * 4);
  ASSERT_TRUE(static_cast<Texture *>(target)->readRenderTargetImage(out.data(), N * 4, 0, 0, N, N, 0)) << lastError();

  int worst = 0;
  // A two-texel border is skipped so every texel the reference reads lies inside the 16 x 16
  // image.
  for (int y = 2; y < N - 2; y++)
    for (int x = 2; x < N - 2; x++)
      for (int ch = 0; ch < 4; ch++) // b, g, r, a in memory
      {
        float sum = 0.f;
        for (int i = 0; i < 5; i++)
        {
          const float *w = &weights[i].r;
          // The weight is read as r, g, b, a from its r member, while memory holds b, g, r, a, so
          // channel 0 takes w[2] and channel 2 takes w[0].
          float wk = ch == 0 ? w[2] : ch == 1 ? w[1] : ch == 2 ? w[0] : w[3];
          sum += wk * src[((y + dy[i]) * N + x + dx[i]) * 4 + ch] / 255.f;
        }
        // The sum is clamped to 1 because an 8-bit target saturates, then rounded to 0..255; a
        // difference of up to 2 allows for rounding.
        int expect = int(lroundf(fminf(sum, 1.f) * 255.f));
        int got = out[(y * N + x) * 4 + ch];
        int diff = abs(got - expect);
        if (diff > worst)
          worst = diff;
        ASSERT_LE(diff, 2) << "texel " << x << "," << y << " channel " << ch << " got " << got << " expected " << expect;
      }
  EXPECT_LE(worst, 2);
}
} // namespace
