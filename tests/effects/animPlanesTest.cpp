/*
 * Tests for the animated planes effects: each test builds a parameter record with FxRec, writes it
 * to a blob by the matching schema and loads it into AnimPlanesFxEffect or AnimPlanes2FxEffect,
 * then drives update and buildParticles against a fixed camera. The helpers chain in that order:
 * planes_rec makes the record, planes_blob serialises it, load_planes hands the bytes to
 * loadParamsData. Checks read instance life, age and the effect seed after update, and the
 * particle records after buildParticles. A life of −2 marks a plane waiting to spawn and −1 one
 * that has ended for good.
 */
#include "fxTestUtil.h"
#include <fx/ost_animPlanes.h>
#include <math.h>

namespace
{
// A plane rec of the given life, the emitter a point at the origin.
FxRec planes_rec(int count, float life = 1, bool grid = false)
{
  // The seed under params is fixed at 77, so each load starts from the same seed.
  FxRec r;
  r.rec("params").set("seed", 77);
  FxRec plane;
  plane.rec("life").set("life", life);
  // Four across and two down make the eight-frame grid that FrameGridTable walks through.
  if (grid)
    plane.set("framesAcross", 4).set("framesDown", 2);
  // The planes array holds count copies of the same plane; a count of 0 leaves it empty.
  r.rec("params").arrays["planes"] = std::vector<FxRec>(size_t(count), plane);
  r.rec("emitter").set("geometry", 2).set("width", 0).set("height", 0).set("depth", 0);
  return r;
}

std::vector<uint8_t> planes_blob(const FxRec &r, bool grid)
{
  // The grid flag picks the AnimPlanes2Fx schema, so the record must be loaded into an
  // AnimPlanes2FxEffect when it is set.
  return write_fx_record(*find_fx_effect_schema(grid ? "AnimPlanes2Fx" : "AnimPlanesFx"), r);
}

bool load_planes(AnimPlanesFxEffect &fx, const FxRec &r, bool grid = false)
{
  std::vector<uint8_t> b = planes_blob(r, grid);
  FxNoRefs cb;
  // The effect's own result is passed on, so a refused or truncated blob shows as false.
  return fx.loadParamsData((const char *)b.data(), int(b.size()), &cb);
}

FxCameraFrame planes_camera()
{
  FxCameraFrame cam;
  // The camera sits at z −10 looking along +z; with identity combined and projection matrices the
  // clip depth equals world z until a test edits combined.
  cam.pos = Point3(0, 0, -10);
  cam.right = Point3(1, 0, 0);
  cam.up = Point3(0, 1, 0);
  cam.forward = Point3(0, 0, 1);
  cam.combined.identity();
  cam.proj.identity();
  return cam;
}

// Hidden or pending planes leave a sort key of 0 or below, so a positive key is what the tests
// count as drawn.
bool plane_drawn(const FxParticle &q) { return q.sortKey > 0; }
} // namespace

TEST(AnimPlanes, CurveTimeWrapModes)
{
  AnimCurve c;
  c.c[0] = 1, c.c[1] = 2, c.c[2] = 3, c.c[3] = 4; // P(0) = 1, P(1) = 10
  auto P = [&](float t) { return c.at(t); };
  struct Case
  {
    int mode;
    float scale, pmin, pmax, time, phase, expect;
  } cases[] = {
    {0, 1, 0, 0, 1.0f, 0, P(1)},          // n = rint(0.5) = 0 (ties to even)
    {0, 1, 0, 0, 2.0f, 0, P(0)},          // n = rint(1.5) = 2
    {0, 1, 0, 0, 2.25f, 0, P(0.25f)},
    {0, 1, 0, 0, -0.75f, 0, P(0.25f)},
    {1, 1, 0, 0, -0.5f, 0, 1},            // c0 below 0
    {1, 1, 0, 0, 3.0f, 0, 10},            // c0 + c1 + c2 + c3 above 1
    {1, 1, 0, 0, 0.5f, 0, P(0.5f)},
    {2, 1, 0, 0, 2.25f, 0, 9 * 2 + P(0.25f)}, // (P(1) − P(0))·n + P(f)
    {2, 1, 0, 0, 0.5f, 0, P(0.5f)},
    {2, 1, 0, 0, -0.75f, 0, -9 + P(0.25f)},
    {7, 1, 0, 0, 1.5f, 0, P(1.5f)},       // no wrapping
    {1, 2, 0, 0, 0.25f, 0, P(0.5f)},      // the time scale
    {1, 1, 0.2f, 0.6f, 0.8f, 0.5f, P(0.4f)}, // the phase between min and max
    {1, 1, 0.2f, 0.6f, 0.8f, 0, P(0.6f)},
  };
  for (const Case &k : cases)
  {
    AnimCurveTime ct;
    ct.wrapMode = k.mode, ct.timeScale = k.scale, ct.phaseMin = k.pmin, ct.phaseMax = k.pmax;
    // Each case gets a fresh AnimCurveTime, so no wrap mode, scale or phase leaks from one row
    // into the next.
    EXPECT_NEAR(evaluate_anim_curve(c, ct, k.time, k.phase), k.expect, 1e-4f) << k.mode << " at " << k.time;
  }
}

TEST(AnimPlanes, BlobLayoutTruncationAndVersions)
{
  FxRec r = planes_rec(2);
  std::vector<uint8_t> b = planes_blob(r, false);
  // Each plane adds one plane blob to the fixed 4, 32 and 28 byte parts; the grid schema differs
  // only in the per-plane size.
  EXPECT_EQ(b.size(), 4u + 32u + 2u * ANIM_PLANE_BLOB_SIZE + 28u);
  EXPECT_EQ(planes_blob(planes_rec(2, 1, true), true).size(), 4u + 32u + 2u * ANIM_PLANE2_BLOB_SIZE + 28u);
  // Every prefix from 0 bytes up in steps of 7 is shorter than the whole blob and must be refused.
  for (size_t n = 0; n < b.size(); n += 7)
  {
    AnimPlanesFxEffect fx;
    FxNoRefs cb;
    EXPECT_FALSE(fx.loadParamsData((const char *)b.data(), int(n), &cb)) << n;
  }
  // a count past the bytes left is refused before the descriptions are made
  for (int count : {3, 1 << 20, -1})
  {
    FxRec big = planes_rec(2);
    // The written count is overridden: 3 is one past the two planes in the bytes, 1 << 20 far past
    // them, and −1 negative.
    big.rec("params").counts["planes"] = count;
    AnimPlanesFxEffect fx;
    EXPECT_FALSE(load_planes(fx, big)) << count;
    EXPECT_LE(fx.planes.size(), 2) << count;
  }
  FxRec bad = planes_rec(1);
  // A wrong version on the colour sub-record is fatal, and the message names the loader that
  // refused it.
  bad.rec("params").arrays["planes"][0].rec("color").version = 1;
  EXPECT_FX_FATAL(
    {
      AnimPlanesFxEffect f;
      load_planes(f, bad);
    },
    "unsupported version 1 \\(expected 2\\)\nin prog/commonFx/commonFxGame/AnimPlanesFx_decl.cpp:[0-9]+, AnimPlaneColor::load\\(\\)");
  FxRec bad2 = planes_rec(1, 1, true);
  // The added unknown sub-record changes nothing; only the plane's version 2 makes the load fatal.
  bad2.rec("params").arrays["planes"][0].rec("life").rec("x"); // unknown names are ignored
  bad2.rec("params").arrays["planes"][0].version = 2;
  EXPECT_FX_FATAL(
    {
      AnimPlanes2FxEffect f;
      load_planes(f, bad2, true);
    },
    "unsupported version 2 \\(expected 3\\)\nin prog/commonFx/commonFxGame/AnimPlanesFx_decl.cpp:[0-9]+, AnimPlane2Params::load\\(\\)");
  FxRec bad3 = planes_rec(1);
  // A wrong version on the top-level record is refused by loadParamsData itself.
  bad3.version = 5;
  EXPECT_FX_FATAL(
    {
      AnimPlanesFxEffect f;
      load_planes(f, bad3);
    },
    "unsupported version 5 \\(expected 1\\)\nin prog/commonFx/commonFxGame/AnimPlanesFx.cpp:[0-9]+, AnimPlanesFxEffect::loadParamsData\\(\\)");
}

TEST(AnimPlanes, ALifeAtOrBelowZeroNeverDrawsNorRespawns)
{
  FxCameraFrame cam = planes_camera();
  for (float life : {0.f, -0.5f, -1.f})
  {
    AnimPlanesFxEffect fx;
    FxRec r = planes_rec(1, life);
    // Repeat is on, yet a life at or below zero still never draws or starts again.
    r.rec("params").arrays["planes"][0].rec("life").set("repeat", 1);
    ASSERT_TRUE(load_planes(fx, r));
    fx.update(0.1f);
    // The seed is read after the first update; it stays the same across the next 20 updates
    // because nothing spawns and no random draws are made.
    uint32_t seed = uint32_t(fx.seed);
    for (int i = 0; i < 20; i++)
    {
      fx.update(0.1f);
      fx.buildParticles(cam);
      EXPECT_FALSE(plane_drawn(fx.particles[0])) << life;
    }
    EXPECT_EQ(uint32_t(fx.seed), seed) << "never spawned again";
    EXPECT_EQ(fx.instances[0].life, life);
    EXPECT_EQ(fx.instances[0].age, 0.f);
  }
  // a drawn life of exactly −2 spawns again on the next update
  AnimPlanesFxEffect fx;
  // A loaded life of −2 looks like a pending plane, so each update spawns it again and draws from
  // the seed.
  FxRec r = planes_rec(1, -2);
  ASSERT_TRUE(load_planes(fx, r));
  fx.update(0.1f);
  uint32_t before = uint32_t(fx.seed);
  fx.update(0.1f);
  EXPECT_NE(uint32_t(fx.seed), before);
  EXPECT_EQ(fx.instances[0].life, -2.f);
}

TEST(AnimPlanes, LifeRepeatAndDelay)
{
  FxCameraFrame cam = planes_camera();
  AnimPlanesFxEffect fx;
  FxRec r = planes_rec(2, 1);
  r.rec("params").arrays["planes"][0].rec("life").set("delay", 0.5);
  r.rec("params").arrays["planes"][1].rec("life").set("repeat", 1).set("repeatDelay", 0.2);
  ASSERT_TRUE(load_planes(fx, r));
  // The spawning update does not age a plane, so plane 0's delay of 0.5 shows as age −0.5.
  fx.update(0.1f); // both spawn: 0 waits 0.5 s
  fx.buildParticles(cam);
  EXPECT_FALSE(plane_drawn(fx.particles[0]));
  EXPECT_TRUE(plane_drawn(fx.particles[1]));
  EXPECT_FLOAT_EQ(fx.instances[0].age, -0.5f);
  // Six updates of 0.1 bring plane 0 from −0.5 to 0.1, so it draws.
  for (int i = 0; i < 6; i++)
    fx.update(0.1f);
  fx.buildParticles(cam);
  EXPECT_TRUE(plane_drawn(fx.particles[0]));
  // plane 1 at age 0.6 + 0.5 passes its life by 0.1 and waits out the rest of its repeat delay
  fx.update(0.5f);
  // Age 1.1 is past life 1 by 0.1, and the repeat delay of 0.2 leaves 0.1 − 0.2 = −0.1.
  EXPECT_NEAR(fx.instances[1].age, -0.1f, 1e-4f);
  fx.buildParticles(cam);
  EXPECT_FALSE(plane_drawn(fx.particles[1]));
  // an overshoot past the delay starts it at once with a positive age
  AnimPlanesFxEffect fx2;
  ASSERT_TRUE(load_planes(fx2, r));
  fx2.update(0.01f);
  // The spawning update leaves age 0, so 1.5 overshoots life 1 by 0.5 and the delay 0.2 by 0.3.
  fx2.update(1.5f); // past life 1 by 0.5, past the delay by 0.3
  EXPECT_NEAR(fx2.instances[1].age, 0.3f, 1e-4f);
  // without repeat the plane ends for good
  for (int i = 0; i < 20; i++)
    fx.update(0.1f);
  // Plane 0 has no repeat, so when its life runs out it ends with −1 rather than the pending −2.
  EXPECT_EQ(fx.instances[0].life, -1.f);
  fx.buildParticles(cam);
  EXPECT_FALSE(plane_drawn(fx.particles[0]));
}

TEST(AnimPlanes, AttachedWithoutAnEmitterHidesButAges)
{
  FxCameraFrame cam = planes_camera();
  AnimPlanesFxEffect fx;
  FxRec r = planes_rec(1, 10);
  r.rec("params").arrays["planes"][0].set("attachToEmitter", 1);
  ASSERT_TRUE(load_planes(fx, r));
  fx.update(0.1f);
  fx.buildParticles(cam);
  EXPECT_TRUE(plane_drawn(fx.particles[0]));
  // Removing the emitter hides an attached plane, but its age keeps counting.
  fx.setParam(HUID_EMITTER, nullptr);
  float age = fx.instances[0].age;
  fx.update(0.5f);
  EXPECT_FLOAT_EQ(fx.instances[0].age, age + 0.5f);
  fx.buildParticles(cam);
  EXPECT_FALSE(plane_drawn(fx.particles[0]));
  // without an emitter a pending plane stays pending
  AnimPlanesFxEffect fx2;
  ASSERT_TRUE(load_planes(fx2, planes_rec(1)));
  fx2.setParam(HUID_EMITTER, nullptr);
  fx2.update(0.1f);
  EXPECT_EQ(fx2.instances[0].life, -2.f);
}

TEST(AnimPlanes, FrameGridTable)
{
  struct Case
  {
    float cycles, t;
    int frame;
  } cases[] = {
    {1, 0.0f, 0}, {1, 0.1f, 0}, {1, 0.13f, 1}, {1, 0.49f, 3}, {1, 0.5f, 4}, {1, 0.7f, 5}, {1, 0.99f, 7},
    {2, 0.1f, 1}, {2, 0.6f, 1}, {2, 0.99f, 7}, // twice per life
    {0, 0.3f, 0}, {0, 0.99f, 0},               // frame 0 for the whole life
    {-1, 0.1f, 7}, {-1, 0.3f, 5}, {-1, 0.9f, 0}, // backwards
  };
  // With 8 frames and one cycle the frame is floor(t × 8), so 0.13 gives 1.04, which is frame 1;
  // two cycles at 0.6 give 9.6, which is 9 mod 8 = 1; backwards at 0.3 gives 7 − 2 = 5.
  for (const Case &c : cases)
    EXPECT_EQ(anim_plane_frame(8, c.cycles, c.t), c.frame) << c.cycles << " " << c.t;
  // A NaN time and a one-frame strip both give frame 0.
  EXPECT_EQ(anim_plane_frame(8, 1, NAN), 0);
  EXPECT_EQ(anim_plane_frame(1, 1, 0.7f), 0);

  // the drawn record: row 0 holds frames 0..3, row 1 frames 4..7
  FxCameraFrame cam = planes_camera();
  AnimPlanes2FxEffect fx;
  ASSERT_TRUE(load_planes(fx, planes_rec(1, 1, true), true));
  fx.update(0.01f);
  int seen = 0;
  for (int step = 0; step < 8; step++)
  {
    // Life is 1, so an age of (step + 0.5) / 8 falls in the middle of frame step.
    fx.instances[0].age = (float(step) + 0.5f) / 8.f;
    fx.buildParticles(cam);
    const FxParticle &q = fx.particles[0];
    ASSERT_TRUE(plane_drawn(q));
    EXPECT_FLOAT_EQ(q.uvRight.x, 0.25f);
    EXPECT_FLOAT_EQ(q.uvUp.y, 0.5f);
    // Each cell is 0.25 wide and 0.5 high; step 5, for example, starts at column 1, row 1, that is
    // (0.25, 0.5).
    EXPECT_FLOAT_EQ(q.uv0.x, float(step % 4) * 0.25f) << step;
    EXPECT_FLOAT_EQ(q.uv0.y, float(step / 4) * 0.5f) << step;
    seen++;
  }
  EXPECT_EQ(seen, 8);
  // frames across 0 (and down −3) load as 1
  FxRec zero = planes_rec(1, 1, true);
  // Frame counts below 1 load as 1, so the plane shows the whole texture as a single frame.
  zero.rec("params").arrays["planes"][0].set("framesAcross", 0).set("framesDown", -3);
  AnimPlanes2FxEffect fz;
  ASSERT_TRUE(load_planes(fz, zero, true));
  EXPECT_EQ(fz.planes[0].framesAcross, 1);
  EXPECT_EQ(fz.planes[0].framesDown, 1);
}

TEST(AnimPlanes, PlaneColourFromCurvesBaseAndMultiplier)
{
  struct Case
  {
    uint32_t base;
    int shader;
    bool mult;
    uint32_t expect;
  } cases[] = {
    {0xFF804000, 0, false, 0xFF804000}, // a zero base byte zeroes its channel
    {0x80FFFFFF, 1, false, 0x40FFFFFF}, // additive: alpha × factor 2 × 0.25
    {0xFFFFFFFF, 0, true, 0xFF8040FF},  // times the multiplier (0.5, 0.25, 1)
  };
  for (const Case &c : cases)
  {
    FxRec r = planes_rec(1);
    r.rec("params").rec("shader").set("shader", c.shader).set("useColorMult", c.mult);
    r.rec("params").arrays["planes"][0].rec("color").set("baseColor", c.base).set("additiveAlpha", 2);
    AnimPlanesFxEffect fx;
    ASSERT_TRUE(load_planes(fx, r));
    // The multiplier is only applied in the row that sets useColorMult; 0.5 and 0.25 of 0xFF give
    // the 0x80 and 0x40 channels there.
    float mult[3] = {0.5f, 0.25f, 1};
    fx.setParam(HUID_COLOR_MULT, mult);
    fx.update(0.1f);
    EXPECT_EQ(fx.planeColor(fx.planes[0], fx.instances[0], 0.5f), c.expect) << std::hex << c.base;
  }
}

TEST(AnimPlanes, CameraFacingQuadWithOffsetScaleAndSort)
{
  FxCameraFrame cam = planes_camera();
  FxRec r = planes_rec(1, 10);
  FxRec &pl = r.rec("params").arrays["planes"][0];
  pl.rec("size").set("scale", 2);
  pl.rec("scaleX").set("scale", 3);
  pl.set("offset.x", 1).set("offset.y", 2);
  r.rec("params").rec("shader").set("sorted", 1);
  AnimPlanesFxEffect fx;
  ASSERT_TRUE(load_planes(fx, r));
  TMatrix tm;
  tm.identity();
  // The emitter transform moves the plane to z 5, and the offset adds (1, 2), giving (1, 2, 5);
  // its clip depth 5 − 1 = 4 is the sort key.
  tm.m[3][2] = 5;
  fx.setParam(HUID_TM, &tm);
  fx.update(0.1f);
  cam.combined.m[3][2] = -1; // clip depth = z − 1
  fx.buildParticles(cam);
  const FxParticle &q = fx.particles[0];
  EXPECT_FLOAT_EQ(q.pos.x, 1);
  EXPECT_FLOAT_EQ(q.pos.y, 2);
  EXPECT_FLOAT_EQ(q.pos.z, 5);
  EXPECT_FLOAT_EQ(q.sortKey, 4);
  // half size 1, spin 0: A = right × 1 × scale x 3, B = −up
  EXPECT_NEAR(q.right.x, 3, 1e-5f);
  EXPECT_NEAR(q.up.y, -1, 1e-5f);
  // behind the camera the sort key is not above 0
  tm.m[3][2] = 0.5f;
  fx.setParam(HUID_TM, &tm);
  fx.buildParticles(cam);
  EXPECT_FALSE(plane_drawn(fx.particles[0]));
  // a clone draws its own seed and emitter
  std::unique_ptr<EffectObject> c(fx.clone());
  auto *cp = static_cast<AnimPlanesFxEffect *>(c.get());
  EXPECT_NE(cp->emitter, fx.emitter);
  EXPECT_EQ(cp->planes.size(), 1);
  EXPECT_EQ(cp->instances[0].age, fx.instances[0].age);
  // Cloning through the base class still yields an AnimPlanes2FxEffect.
  std::unique_ptr<EffectObject> c2(AnimPlanes2FxEffect().clone());
  EXPECT_NE(dynamic_cast<AnimPlanes2FxEffect *>(c2.get()), nullptr);
}

TEST(AnimPlanes, ParamsAcceptedAndIgnored)
{
  AnimPlanesFxEffect fx;
  ASSERT_TRUE(load_planes(fx, planes_rec(1)));
  float cm[3] = {0.1f, 0.2f, 0.3f}, out[3] = {};
  fx.setParam(HUID_COLOR_MULT, cm);
  // getParam copies the multiplier into the caller's buffer and returns that buffer; with a null
  // buffer it returns null.
  EXPECT_EQ(fx.getParam(HUID_COLOR_MULT, out), out);
  EXPECT_EQ(out[2], 0.3f);
  EXPECT_EQ(fx.getParam(HUID_COLOR_MULT, nullptr), nullptr);
  int seed = 1234;
  fx.setParam(HUID_SEED, &seed);
  EXPECT_EQ(fx.seed, 1234);
  EXPECT_EQ(fx.getParam(HUID_EMITTER, nullptr), fx.emitter);
  // HUID_BBOX is not answered, so getParam returns null.
  EXPECT_EQ(fx.getParam(HUID_BBOX, out), nullptr);
  TMatrix tm;
  tm.identity();
  // Row 0 is (3, 4, 0), whose length 5 becomes tmScale.
  tm.m[0][0] = 3, tm.m[0][1] = 4;
  fx.setParam(HUID_TM, &tm);
  EXPECT_FLOAT_EQ(fx.tmScale, 5);
}
