/*
 * Tests for the lens flare effect. Records from lens_rec carry a life block, a seed, a chosen
 * number of default elements and a zero-size emitter, and load_lens serialises them through the
 * "LensFlareFx" schema into loadParamsData. After update starts the life, lens_at moves the flare
 * and place projects it through the camera from lens_camera into a Placement. occlusionStep then
 * sets visibility, and buildQuads fills quads from the elements using that Placement. The checks
 * cover blob length with bad counts or versions, life and repeat timing, element positions,
 * distance and angle fades, the occlusion disc, parameters, cloning and device release.
 */
#include "fxTestUtil.h"
#include <fx/ost_lensFlareFx.h>
#include <math.h>

namespace
{
FxRec lens_rec(int elements, float life = 1)
{
  FxRec r;
  FxRec &p = r.rec("params");
  p.rec("life").set("life", life);
  p.set("seed", 99);
  // Default-constructed element records; their fields take the schema writer's defaults.
  p.arrays["elements"] = std::vector<FxRec>(size_t(elements));
  r.rec("emitter").set("geometry", 2).set("width", 0).set("height", 0).set("depth", 0);
  return r;
}

std::vector<uint8_t> lens_blob(const FxRec &r) { return write_fx_record(*find_fx_effect_schema("LensFlareFx"), r); }

bool load_lens(LensFlareFxEffect &fx, const FxRec &r)
{
  std::vector<uint8_t> b = lens_blob(r);
  FxNoRefs cb;
  return fx.loadParamsData((const char *)b.data(), int(b.size()), &cb);
}

// The camera at the origin looking along +z; clip w is the view depth.
FxCameraFrame lens_camera()
{
  FxCameraFrame cam;
  cam.pos = Point3(0, 0, 0);
  cam.right = Point3(1, 0, 0);
  cam.up = Point3(0, 1, 0);
  cam.forward = Point3(0, 0, 1);
  cam.combined.identity();
  cam.combined.m[2][3] = 1;
  // With the rest left as identity, a point (x, y, z) lands on screen at (x/z, y/z), e.g. (5.4,
  // 7.2, 12) → (0.45, 0.6).
  cam.combined.m[3][3] = 0;
  cam.proj.identity();
  return cam;
}

void lens_at(LensFlareFxEffect &fx, const Point3 &p)
{
  TMatrix tm;
  tm.identity();
  // Only the translation is set; the tmScale test shows the axes also feed the effect.
  tm.m[3][0] = p.x, tm.m[3][1] = p.y, tm.m[3][2] = p.z;
  fx.setParam(HUID_TM, &tm);
}
} // namespace

TEST(LensFlareFx, BlobLayoutTruncationAndElementCount)
{
  std::vector<uint8_t> b = lens_blob(lens_rec(2));
  // A 4-byte outer version, 224 bytes of params, one fixed-size block per element and the 28-byte
  // emitter section.
  EXPECT_EQ(b.size(), 4u + 224u + 2u * LENS_FLARE_ELEMENT_BLOB_SIZE + 28u);
  // Prefixes are sampled every 5 bytes rather than at every length.
  for (size_t n = 0; n < b.size(); n += 5)
  {
    LensFlareFxEffect fx;
    FxNoRefs cb;
    EXPECT_FALSE(fx.loadParamsData((const char *)b.data(), int(n), &cb)) << n;
  }
  for (int count : {3, 1 << 24, -5})
  {
    FxRec r = lens_rec(2);
    // The stored count is replaced with one that disagrees with the two elements written: too
    // many, huge or negative.
    r.rec("params").counts["elements"] = count;
    LensFlareFxEffect fx;
    EXPECT_FALSE(load_lens(fx, r)) << count;
    EXPECT_EQ(fx.par.elements.size(), 0) << "nothing made before the count was checked";
  }
  FxRec bad = lens_rec(1);
  // A nested record inside an element is version-checked too, and the failure names its own
  // loader.
  bad.rec("params").arrays["elements"][0].rec("tc").version = 3;
  EXPECT_FX_FATAL(
    {
      LensFlareFxEffect f;
      load_lens(f, bad);
    },
    "unsupported version 3 \\(expected 1\\)\nin prog/commonFx/commonFxGame/AnimPlanesFx_decl.cpp:[0-9]+, LensFlareTc::load\\(\\)");
  FxRec bad2 = lens_rec(1);
  bad2.rec("params").version = 1;
  EXPECT_FX_FATAL(
    {
      LensFlareFxEffect f;
      load_lens(f, bad2);
    },
    "unsupported version 1 \\(expected 2\\)\nin prog/commonFx/commonFxGame/LensFlareFx_decl.cpp:[0-9]+, LensFlareFxParams::load\\(\\)");
}

TEST(LensFlareFx, LifeEndsForGoodWithoutRepeatAndComesBackWithIt)
{
  LensFlareFxEffect fx;
  ASSERT_TRUE(load_lens(fx, lens_rec(1, 1)));
  // -2 before the first update: the life has not started.
  EXPECT_EQ(fx.duration, -2.f);
  fx.update(0.1f);
  EXPECT_EQ(fx.duration, 1.f);
  // The first update starts the life at time 0 with duration equal to life 1.
  EXPECT_EQ(fx.time, 0.f);
  for (int i = 0; i < 10; i++)
    fx.update(0.1f);
  // Ten more 0.1 s steps run past the 1 s life, and -1 marks it ended.
  EXPECT_EQ(fx.duration, -1.f);
  for (int i = 0; i < 30; i++)
    fx.update(0.1f);
  EXPECT_EQ(fx.duration, -1.f) << "ended for good";

  FxRec r = lens_rec(1, 1);
  r.rec("params").rec("life").set("repeat", 1).set("repeatDelay", 0.5).set("delay", 0.25);
  LensFlareFxEffect rep;
  ASSERT_TRUE(load_lens(rep, r));
  rep.update(0.1f);
  // The start delay shows as negative time.
  EXPECT_FLOAT_EQ(rep.time, -0.25f) << "the start delay";
  for (int i = 0; i < 13; i++) // to time 1.05 past the life
    rep.update(0.1f);
  EXPECT_GT(rep.duration, 0.f);
  // From −0.25, 13 steps reach 1.05, 0.05 past the life, so 0.45 of the 0.5 s repeat delay
  // remains.
  EXPECT_NEAR(rep.time, -0.45f, 1e-4f) << "the rest of the repeat delay";
  // without an emitter nothing starts
  LensFlareFxEffect none;
  ASSERT_TRUE(load_lens(none, lens_rec(1)));
  // With the emitter cleared, update never starts the life and the duration stays -2.
  none.setParam(HUID_EMITTER, nullptr);
  none.update(0.1f);
  EXPECT_EQ(none.duration, -2.f);
}

TEST(LensFlareFx, ElementPositionsRunThroughTheScreenCentre)
{
  FxRec r = lens_rec(3);
  const float pos[3] = {0, 1, -1};
  for (int i = 0; i < 3; i++)
    r.rec("params").arrays["elements"][i].rec("position").set("scale", pos[i]);
  LensFlareFxEffect fx;
  ASSERT_TRUE(load_lens(fx, r));
  fx.update(0.1f);
  lens_at(fx, Point3(5.4f, 7.2f, 12));
  FxCameraFrame cam = lens_camera();
  LensFlareFxEffect::Placement pl;
  ASSERT_TRUE(fx.place(cam, pl, true));
  // sqrt(5.4² + 7.2² + 12²) = sqrt(225) = 15.
  EXPECT_FLOAT_EQ(pl.dist, 15);
  fx.occlusionStep(cam, pl.world); // no device: fully visible
  EXPECT_EQ(fx.visibility, 1.f);
  ASSERT_EQ(fx.buildQuads(cam, pl), 3);
  // The source's screen position: 5.4/12 = 0.45 and 7.2/12 = 0.6; each element sits at its scale
  // times that.
  const float sx = 5.4f / 12, sy = 7.2f / 12;
  for (int i = 0; i < 3; i++)
  {
    const FxParticle &q = fx.quads[i];
    EXPECT_NEAR(q.pos.x, sx * pos[i], 1e-6f) << i;
    EXPECT_NEAR(q.pos.y, sy * pos[i], 1e-6f) << i;
    // Quads are placed at depth 1, and a shown quad has sortKey 1.
    EXPECT_EQ(q.pos.z, 1.f);
    EXPECT_EQ(q.sortKey, 1.f);
    EXPECT_EQ(q.color, 0xFFFFFFFFu);
    // spin 0: A = R·z, B = −U·z with R, U from the projection and z = 0.5
    EXPECT_FLOAT_EQ(q.right.x, 0.5f);
    EXPECT_FLOAT_EQ(q.up.y, -0.5f);
  }
  // an element of size 0 is hidden
  fx.par.elements[1].size.scale = 0;
  EXPECT_EQ(fx.buildQuads(cam, pl), 2);
  // The hidden element still occupies slot 1 but is marked with a negative sortKey, and the count
  // drops to 2.
  EXPECT_LT(fx.quads[1].sortKey, 0.f);
}

TEST(LensFlareFx, FadeByDistanceAndAngle)
{
  struct Case
  {
    float nearD, farD;
    bool seen;
    uint32_t red;
  } cases[] = {
    {0, 0, true, 255},   // near 0 ignores far
    {0, 5, true, 255},
    {10, 20, true, 128}, // at 15: half
    {16, 20, true, 255}, // nearer than near
    {10, 14, false, 0},  // beyond far
  };
  FxCameraFrame cam = lens_camera();
  for (const Case &c : cases)
  {
    FxRec r = lens_rec(1);
    r.rec("params").set("fadeNear", c.nearD).set("fadeFar", c.farD);
    LensFlareFxEffect fx;
    ASSERT_TRUE(load_lens(fx, r));
    fx.update(0.1f);
    lens_at(fx, Point3(5.4f, 7.2f, 12));
    LensFlareFxEffect::Placement pl;
    // place reports false when the fade cuts the flare out, so the draw step is skipped.
    ASSERT_EQ(fx.place(cam, pl, true), c.seen) << c.nearD << " " << c.farD;
    if (!c.seen)
      continue;
    // Set directly because occlusionStep is not run in this loop.
    fx.visibility = 1;
    ASSERT_EQ(fx.buildQuads(cam, pl), 1);
    // Red is bits 16–23; at distance 15 between near 10 and far 20 the fade is half, giving 128.
    EXPECT_EQ((fx.quads[0].color >> 16) & 255, c.red) << c.nearD << " " << c.farD;
    EXPECT_EQ(fx.quads[0].color >> 24, 255u) << "the element's alpha stays";
  }
  // outside the fade angle, or a fade curve at 0: not seen; the draw pass has no cut-offs
  FxRec r = lens_rec(1);
  r.rec("params").set("fadeAngle", 30);
  LensFlareFxEffect fx;
  ASSERT_TRUE(load_lens(fx, r));
  fx.update(0.1f);
  lens_at(fx, Point3(12, 0, 12)); // 45 degrees off
  LensFlareFxEffect::Placement pl;
  EXPECT_FALSE(fx.place(cam, pl, true));
  // The same placement passes when the fade cut-offs are not applied.
  EXPECT_TRUE(fx.place(cam, pl, false));
  lens_at(fx, Point3(0, 0, 12));
  // Zeroing the fade curve's first two coefficients hides the flare even straight ahead.
  fx.par.fadeCurve.c[0] = 0, fx.par.fadeCurve.c[1] = 0;
  EXPECT_FALSE(fx.place(cam, pl, true));
  // behind the camera nothing is placed even without cut-offs
  lens_at(fx, Point3(0, 0, -12));
  EXPECT_FALSE(fx.place(cam, pl, false));
}

TEST(LensFlareFx, OcclusionDiscFromItsFixedGenerator)
{
  Point3 pts[LENS_FLARE_OCCLUSION_POINTS];
  lens_flare_disc_points(pts);
  uint32_t s = 1234567;
  // Reproduces the expected generator: a linear congruential step keeping 15 bits, two draws per
  // point, angle first, then radius.
  auto step = [&s]() {
    s = s * 1103515245u + 12345u;
    return float((s >> 16) & 0x7FFF);
  };
  for (int i = 0; i < 5; i++)
    for (int j = 0; j < 10; j++)
    {
      float b = step(), c = step();
      // c < 32768, so c / 163840 < 0.2: each point stays inside its ring of width 0.2.
      float radius = 0.2f * float(i) + c / 163840.f;
      // Ten sectors of 0.62831855 rad each; b jitters the point within sector j.
      float angle = (b / 32768.f + float(j)) * 0.62831855f;
      // Points are stored ring by ring: index i·10 + j.
      const Point3 &p = pts[i * 10 + j];
      EXPECT_FLOAT_EQ(p.x, radius * cosf(angle));
      EXPECT_FLOAT_EQ(p.y, radius * sinf(angle));
      EXPECT_EQ(p.z, 0.f);
      float r = hypotf(p.x, p.y);
      EXPECT_GE(r, 0.2f * float(i) - 1e-5f);
      EXPECT_LT(r, 0.2f * float(i) + 0.2f);
    }
  // the first point's angle lies in the first tenth of the turn
  EXPECT_GE(atan2f(pts[0].y, pts[0].x), 0.f);
  EXPECT_LT(atan2f(pts[0].y, pts[0].x), 0.62831855f);
}

TEST(LensFlareFx, ParamsCloneAndDeviceRelease)
{
  LensFlareFxEffect fx;
  ASSERT_TRUE(load_lens(fx, lens_rec(2)));
  float cm[3] = {0.5f, 0.5f, 0.25f}, out[3] = {};
  fx.setParam(HUID_COLOR_MULT, cm);
  // getParam writes the multiplier into the caller's buffer and returns that buffer.
  EXPECT_EQ(fx.getParam(HUID_COLOR_MULT, out), out);
  EXPECT_EQ(out[2], 0.25f);
  int seed = 5;
  fx.setParam(HUID_SEED, &seed);
  EXPECT_EQ(fx.par.seed, 5);
  TMatrix tm;
  tm.identity();
  // An x axis of length 2 gives tmScale 2.
  tm.m[0][0] = 2;
  fx.setParam(HUID_TM, &tm);
  EXPECT_EQ(fx.tmScale, 2.f);
  int tex = 1;
  // Without a query object the answer is BAD_TEXTUREID, both as the returned pointer value and
  // written to tex.
  EXPECT_EQ(fx.getParam(HUID_FLARE_QUERY, &tex), (void *)(intptr_t)BAD_TEXTUREID);
  EXPECT_EQ(tex, int(BAD_TEXTUREID));
  fx.update(0.1f);
  fx.visibility = 0.7f;
  fx.pendingFrames = 2;
  std::unique_ptr<EffectObject> c(fx.clone());
  auto *cl = static_cast<LensFlareFxEffect *>(c.get());
  // Occlusion state is not copied: the clone starts with visibility 0, no query and no pending
  // frames.
  EXPECT_EQ(cl->visibility, 0.f);
  EXPECT_EQ(cl->query, nullptr);
  EXPECT_EQ(cl->pendingFrames, 0);
  EXPECT_NE(cl->emitter, fx.emitter);
  // The clone draws a different seed, but elements and duration are copied.
  EXPECT_NE(cl->par.seed, fx.par.seed);
  EXPECT_EQ(cl->par.elements.size(), 2);
  EXPECT_EQ(cl->duration, fx.duration);
  fx.releaseDeviceResources();
  // Releasing device resources also clears the pending frame count.
  EXPECT_EQ(fx.pendingFrames, 0);
  // colour: brightness times the multiplier when the shader params ask for it
  fx.par.shaderParams.useColorMult = true;
  // The default white element times the multiplier (0.5, 0.5, 0.25) gives 0x80, 0x80, 0x40 with
  // alpha 0xFF. A last argument of 0.5 halves the RGB to 0x40, 0x40, 0x20.
  EXPECT_EQ(fx.elementColor(fx.par.elements[0], fx.inst[0], 0.5f, 1), 0xFF808040u);
  EXPECT_EQ(fx.elementColor(fx.par.elements[0], fx.inst[0], 0.5f, 0.5f) & 0xFFFFFF, 0x404020u);
}
