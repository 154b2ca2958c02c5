/*
 * Tests for the shared blob readers and helpers. The readers StdFxShaderParams::load and
 * fxblob::read_count are driven with a cursor pointer and a bytes-left count that must advance
 * together, and version mismatches are checked to stop with the loader's name and source path.
 * Further tests cover the FlowPs blob layout and truncation, hostile pool sizes, StdEmitter emit
 * points, transforms and reference counting. The last test covers the fx_rnd generator family and
 * make_rotated_quad_axes.
 */
#include "fxTestUtil.h"
#include <math.h>
#include <string>

namespace
{
std::vector<uint8_t> words(std::initializer_list<int32_t> w)
{
  std::vector<uint8_t> b(w.size() * 4);
  // Copies the int32 values in host byte order, the order the loaders read.
  memcpy(b.data(), w.begin(), b.size());
  return b;
}
} // namespace

TEST(EffectParams, ShaderRecordReadsBoolsAsNonZeroAndAdvancesTheCursor)
{
  struct Case
  {
    int sorted, useColorMult;
    bool wantSorted, wantMult;
  };
  // Any non-zero word reads as true, including 2, −1 and 0x100.
  for (Case c : {Case{2, 0, true, false}, Case{0, -1, false, true}, Case{1, 0x100, true, true}})
  {
    // The version 2 comes first and the trailing 99 is not part of the record.
    std::vector<uint8_t> b = words({2, 7, 3, c.sorted, c.useColorMult, 99});
    const char *p = (const char *)b.data();
    int left = int(b.size());
    StdFxShaderParams s;
    ASSERT_TRUE(s.load(p, left, nullptr));
    EXPECT_EQ(s.sorted, c.wantSorted);
    EXPECT_EQ(s.useColorMult, c.wantMult);
    EXPECT_EQ(s.shader, 3);
    EXPECT_EQ(s.texture, BAD_TEXTUREID) << "no callback, no texture";
    // Five words (20 bytes) are consumed, leaving only the 4 bytes of the 99.
    EXPECT_EQ(left, 4);
    EXPECT_EQ(p, (const char *)b.data() + 20);
  }
}

TEST(EffectParams, EveryShortRecordIsRefusedWithoutReadingPastIt)
{
  std::vector<uint8_t> full = words({2, 0, 1, 1, 1});
  for (int n = 0; n < int(full.size()); n++)
  {
    // Each prefix gets its own buffer of exactly n bytes.
    std::vector<uint8_t> cut(full.begin(), full.begin() + n); // ASan sees a read past the copy
    const char *p = (const char *)cut.data();
    int left = n;
    StdFxShaderParams s;
    EXPECT_FALSE(s.load(p, left, nullptr)) << n;
    // A refused read must not drive the bytes-left count negative.
    EXPECT_GE(left, 0);
  }
}

TEST(EffectParams, ArrayCountsMustFitTheBytesLeft)
{
  struct Case
  {
    int32_t count;
    int elemSize, bytesAfter;
    bool ok;
  };
  // The count must be non-negative and count × elemSize must fit in the bytes after it: 2 × 8 = 16
  // fits 16, 3 × 8 = 24 does not. 0x7FFFFFFF × 4 far exceeds 64, and elemSize 0 lets any
  // non-negative count through.
  for (Case c : {Case{0, 8, 0, true}, Case{2, 8, 16, true}, Case{3, 8, 16, false}, Case{-1, 8, 64, false},
         Case{0x7FFFFFFF, 4, 64, false}, Case{5, 0, 0, true}})
  {
    std::vector<uint8_t> b = words({c.count});
    b.resize(b.size() + c.bytesAfter);
    const char *p = (const char *)b.data();
    int left = int(b.size()), n = 0;
    EXPECT_EQ(fxblob::read_count(p, left, n, c.elemSize), c.ok) << c.count;
  }
}

TEST(EffectParams, SourceNamesLoseTheirLeadingDotsAndSlashes)
{
  const char *cases[][2] = {{"./prog/a.cpp", "prog/a.cpp"}, {"..\\x\\b.cpp", "x\\b.cpp"}, {"/.//c.cpp", "c.cpp"},
    {"d.cpp", "d.cpp"}, {"...", ""}};
  for (auto &c : cases)
    EXPECT_STREQ(fxblob::source_name(c[0]), c[1]);
}

TEST(EffectParamsDeath, AWrongVersionStopsWithTheLoaderAndItsSource)
{
  // The threadsafe style reruns the test binary for each death test instead of forking the current
  // process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<uint8_t> shader = words({3, 0, 0, 0, 0});
  EXPECT_FX_FATAL(
    {
      const char *p = (const char *)shader.data();
      int left = int(shader.size());
      StdFxShaderParams().load(p, left, nullptr);
    },
    "unsupported version 3 \\(expected 2\\)\nin prog/commonFx/commonFxGame/StdFxShaderParams_decl.cpp:[0-9]+, "
    "StdFxShaderParams::load\\(\\)");
  // Seven words, the 28-byte emitter section, with version 1 first.
  std::vector<uint8_t> emitter = words({1, 0, 0, 0, 0, 0, 0});
  EXPECT_FX_FATAL(
    {
      StdEmitter e;
      e.loadParamsData((const char *)emitter.data(), int(emitter.size()), nullptr);
    },
    "unsupported version 1 \\(expected 2\\)\nin prog/commonFx/commonFxGame/StdEmitter_decl.cpp:[0-9]+, "
    "StdEmitterParams::load\\(\\)");
  FxRec nested;
  // A nested record's version is checked by its own loader, FlowPsColor::load.
  nested.rec("params").rec("color").version = 7;
  EXPECT_FX_FATAL(fx_load_flowps(nested), "unsupported version 7 \\(expected 2\\)\nin "
                                          "prog/commonFx/commonFxGame/FlowPs_decl.cpp:[0-9]+, FlowPsColor::load\\(\\)");
  FxRec outer;
  // The outer word is checked by loadParamsData itself, which expects 1.
  outer.version = 2;
  EXPECT_FX_FATAL(fx_load_flowps(outer), "unsupported version 2 \\(expected 1\\)\nin "
                                         "prog/commonFx/commonFxGame/FlowPs.cpp:[0-9]+, FlowPsEffect::loadParamsData\\(\\)");
}

TEST(EffectParams, FlowPsBlobHasItsLayoutAndEveryTruncationMakesNoEffect)
{
  FxRec r;
  r.rec("params").set("particleCount", 5).set("frameColumns", 3).set("spawnScale", 2.5);
  std::vector<uint8_t> b = fx_flowps_blob(r);
  ASSERT_EQ(b.size(), 4u + 208u + 28u);
  int32_t count;
  // Byte offsets into the blob: the particle count at 176 and spawnScale at 204 within the
  // 208-byte params section, after the 4-byte outer version.
  memcpy(&count, &b[4 + 176], 4);
  EXPECT_EQ(count, 5);
  float scale;
  memcpy(&scale, &b[4 + 204], 4);
  EXPECT_EQ(scale, 2.5f);
  for (size_t n = 0; n < b.size(); n++)
  {
    std::vector<uint8_t> cut(b.begin(), b.begin() + n);
    FxNoRefs cb;
    FlowPsEffect fx;
    EXPECT_FALSE(fx.loadParamsData((const char *)cut.data(), int(n), &cb)) << n;
  }
  FlowPsEffect fx;
  FxNoRefs cb;
  ASSERT_TRUE(fx.loadParamsData((const char *)b.data(), int(b.size()), &cb));
  // The callback is asked for exactly one texture reference.
  EXPECT_EQ(cb.asked, 1) << "one texture reference";
  EXPECT_EQ(fx.particles.size(), 5);
  EXPECT_EQ(fx.par.frameColumns, 3);
}

TEST(EffectParams, HostilePoolSizesAndNullBlobsAreRefused)
{
  FxRec r;
  r.rec("params").set("particleCount", FlowPsParams::MAX_PARTICLES + 1);
  // One more particle than MAX_PARTICLES is refused and no effect is made.
  EXPECT_EQ(fx_load_flowps(r), nullptr);
  FlowPsEffect fx;
  FxNoRefs cb;
  EXPECT_FALSE(fx.loadParamsData(nullptr, 100, &cb));
  // A null pointer and a negative length are both refused.
  EXPECT_FALSE(fx.loadParamsData("", -4, &cb));
}

TEST(StdEmitter, EmitPointsOfEachShape)
{
  struct Case
  {
    const char *what;
    int geometry;
    bool volume;
    float radius, w, h, d;
    float u, v, ww;
    Point3 pos, normal;
  };
  const float r2 = sqrtf(0.5f);
  const Case cases[] = {
    {"box corner", 2, false, 0, 2, 4, 6, 0, 0, 0, {-1, -2, -3}, {0, 1, 0}},
    {"box centre", 2, true, 0, 2, 4, 6, 0.5f, 0.5f, 0.5f, {0, 0, 0}, {0, 1, 0}},
    {"sphere equator", 0, false, 2, 0, 0, 0, 0, 0.5f, 0.9f, {2, 0, 0}, {1, 0, 0}},
    {"sphere volume", 0, true, 2, 0, 0, 0, 0, 0.5f, 0.25f, {1, 0, 0}, {1, 0, 0}},
    {"sphere pole", 0, false, 1, 0, 0, 0, 0.3f, 0, 0, {0, 0, 1}, {0, 0, 1}},
    {"cylinder side", 1, false, 2, 0, 4, 0, 0.125f, 1, 0, {2 * r2, 2, 2 * r2}, {r2, 0, r2}},
    {"cylinder volume", 1, true, 2, 0, 4, 0, 0, 0.25f, 0, {1, -2, 0}, {1, 0, 0}},
    {"unknown shape", 7, false, 2, 1, 1, 1, 0.5f, 0.5f, 0.5f, {0, 0, 0}, {0, 0, 0}},
  };
  for (const Case &c : cases)
  {
    StdEmitter e;
    e.par.geometry = c.geometry;
    e.par.isVolume = c.volume;
    e.par.radius = c.radius;
    e.par.width = c.w;
    e.par.height = c.h;
    e.par.depth = c.d;
    Point3 p, n, vel;
    e.getEmitPoint(p, n, vel, c.u, c.v, c.ww);
    for (int k = 0; k < 3; k++)
    {
      EXPECT_NEAR(p[k], c.pos[k], 1e-5f) << c.what << " pos " << k;
      EXPECT_NEAR(n[k], c.normal[k], 1e-5f) << c.what << " normal " << k;
      // Velocity stays zero when no HUID_VELOCITY is set.
      EXPECT_EQ(vel[k], 0.f);
    }
  }
}

TEST(StdEmitter, TransformMovesPointsScaledAxesStayUnitAndZeroAxesStayZero)
{
  StdEmitter e;
  e.par.geometry = StdEmitterParams::BOX;
  e.par.width = e.par.height = e.par.depth = 2;
  TMatrix tm;
  tm.identity();
  tm.m[0][0] = 0; // a zero first axis
  tm.m[1][1] = 3;
  tm.m[3][0] = 10;
  tm.m[3][1] = 20;
  e.setParam(HUID_TM, &tm);
  Point3 vel(1, 2, 3);
  e.setParam(HUID_VELOCITY, &vel);
  e.setParam(HUID_SEED, &vel); // ignored
  // A zero axis stays zero when normalised instead of becoming NaN; the y axis scaled by 3 becomes
  // unit.
  EXPECT_EQ(e.normAxes[0].x, 0.f);
  EXPECT_EQ(e.normAxes[1].y, 1.f);
  Point3 p, n, v;
  // The local box corner (1, 1, 1) maps to (0·1 + 10, 3·1 + 20, 1) = (10, 23, 1).
  e.getEmitPoint(p, n, v, 1, 1, 1);
  EXPECT_FLOAT_EQ(p.x, 10);
  EXPECT_FLOAT_EQ(p.y, 23);
  EXPECT_FLOAT_EQ(p.z, 1);
  EXPECT_FLOAT_EQ(n.y, 1) << "normal through the normalised axis";
  EXPECT_EQ(v.z, 3.f);
  TMatrix out;
  // The transform is written into out while the call returns null.
  EXPECT_EQ(e.getParam(HUID_TM, &out), nullptr);
  EXPECT_EQ(out.m[3][1], 20.f);
  float radius;
  e.getEmitterCenter(p, radius);
  EXPECT_EQ(p.y, 20.f);

  e.addRef();
  EmitterObject *c = e.clone();
  // The clone's count is 0 even though the original was referenced.
  EXPECT_EQ(c->getRefCount(), 0) << "a clone starts uncounted";
  EXPECT_TRUE(c->isSubOf(0x738B5475));
  delete c;
}

TEST(StdEmitter, CountedReferencesTakeTheNewOneFirstAndLeaveUncountedOnesAlone)
{
  EmitterObject *slot = nullptr;
  StdEmitter *a = new StdEmitter;
  fx_emitter_assign(slot, a);
  EXPECT_EQ(a->getRefCount(), 1);
  // The new reference is added before the old one is released, so assigning the same emitter keeps
  // its count at 1 instead of freeing it.
  fx_emitter_assign(slot, a); // itself: gains before it loses
  EXPECT_EQ(a->getRefCount(), 1);
  StdEmitter b;
  a->addRef();
  // a was raised to 2, so replacing it with b drops it to 1 and raises b to 1.
  fx_emitter_assign(slot, &b);
  EXPECT_EQ(a->getRefCount(), 1);
  EXPECT_EQ(b.getRefCount(), 1);
  a->delRef(); // freed at 0
  StdEmitter never; // a count already at 0 is left alone (a stack object: deleting it would crash)
  EmitterObject *held = &never;
  fx_emitter_assign(held, nullptr);
  EXPECT_EQ(never.getRefCount(), 0);
}

TEST(ParticleBase, GeneratorDrawsFrnVectorAndQuadAxes)
{
  uint32_t s = 0;
  // From state 0 the step gives s = 12345 and returns 0; the uniform draw maps 0 to 0, the signed
  // draw to −1, the integer draw to 0.
  EXPECT_EQ(fx_rnd(s), 0);
  EXPECT_EQ(s, 12345u);
  s = 0;
  EXPECT_EQ(fx_urnd(s), 0.f);
  s = 0;
  EXPECT_EQ(fx_srnd(s), -1.f);
  s = 0;
  EXPECT_EQ(fx_irnd(s, 7), 0);
  s = 0;
  // The vector uses three steps in order, z, y and x, each (2r − 32768) / 32768, so the state ends
  // where three fx_rnd calls leave it.
  Point3 v = frnd_vector(s);
  EXPECT_EQ(v.z, -1.f) << "z from the first step";
  uint32_t t = 12345;
  int second = fx_rnd(t), third = fx_rnd(t);
  EXPECT_EQ(v.y, float(2 * second - 32768) / 32768.f);
  EXPECT_EQ(v.x, float(2 * third - 32768) / 32768.f);
  EXPECT_EQ(s, t);

  const Point3 a(1, 2, 3), b(-4, 5, 0.5f);
  FxParticle q;
  // At angle 0, right = b × size and up = −a × size.
  make_rotated_quad_axes(a, b, q, 2, 0);
  for (int k = 0; k < 3; k++)
  {
    EXPECT_FLOAT_EQ(q.right[k], b[k] * 2);
    EXPECT_FLOAT_EQ(q.up[k], -a[k] * 2);
  }
  // A quarter turn rotates the pair: right becomes a × size and up becomes b × size.
  make_rotated_quad_axes(a, b, q, 2, 1.5707964f);
  for (int k = 0; k < 3; k++)
  {
    EXPECT_NEAR(q.right[k], a[k] * 2, 1e-5f);
    EXPECT_NEAR(q.up[k], b[k] * 2, 1e-5f);
  }
}
