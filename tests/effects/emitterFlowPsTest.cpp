/*
 * Exercises EmitterFlowPsEffect, which hosts sub-effects built from a FlowPs2 prototype that the
 * load callback hands out by index. Each test writes an FxRec through the EmitterFlowPs schema
 * with write_fx_record and feeds the bytes to loadParamsData. FxCountingRefs tracks how many
 * references to each prototype are live, so loads, clones, reloads and deletes can be checked
 * against it. The tests also cover truncated and misversioned blobs, element birth and reuse,
 * orientation at zero speed and the turbulence clock.
 */
#include "fxTestUtil.h"
#include <fx/ost_emitterFlowPs.h>
#include <fx/ost_flowPs2.h>

namespace
{
// A FlowPs2 sub-effect: 20 particles per second living 0.3 s from a point emitter.
std::unique_ptr<FlowPs2Effect> emflow_sub()
{
  FxRec r;
  r.rec("params").set("particleCount", 6).set("life", 0.3);
  r.rec("emitter").set("geometry", 2).set("width", 0).set("height", 0).set("depth", 0);
  std::vector<uint8_t> b = write_fx_record(*find_fx_effect_schema("FlowPs2"), r);
  FxNoRefs cb;
  std::unique_ptr<FlowPs2Effect> fx(new FlowPs2Effect);
  // EXPECT_TRUE is used here because gtest's ASSERT macros only work in functions returning void.
  // A failed load is therefore reported, but the effect is still returned.
  EXPECT_TRUE(fx->loadParamsData((const char *)b.data(), int(b.size()), &cb));
  return fx;
}

// sub becomes the subEffect index into the callback's protos list. The tests pass -1, or 7 against
// a list holding one entry, to get an effect with no sub-effect.
FxRec emflow_rec(int count, float life, int sub = 0)
{
  FxRec r;
  r.rec("params").set("subEffect", sub).set("emitterCount", count).set("life", life).set("startVelocityY", 2);
  r.rec("emitter").set("geometry", 2).set("width", 1).set("height", 1).set("depth", 1);
  return r;
}

// Returns the load result so callers can assert on it and then inspect the callback's reference
// counts.
bool load_emflow(EmitterFlowPsEffect &fx, const FxRec &r, EffectLoadCB &cb)
{
  std::vector<uint8_t> b = write_fx_record(*find_fx_effect_schema("EmitterFlowPs"), r);
  return fx.loadParamsData((const char *)b.data(), int(b.size()), &cb);
}
} // namespace

TEST(EmitterFlowPs, BlobLayoutVersionsAndTruncation)
{
  std::vector<uint8_t> b = write_fx_record(*find_fx_effect_schema("EmitterFlowPs"), emflow_rec(3, 1));
  EXPECT_EQ(b.size(), 4u + 92u + 28u);
  auto sub = emflow_sub();
  FxCountingRefs cb;
  cb.protos = {sub.get()};
  // Every strict prefix of the blob must be refused. n stops one short of the full length.
  for (size_t n = 0; n < b.size(); n++)
  {
    EmitterFlowPsEffect fx;
    EXPECT_FALSE(fx.loadParamsData((const char *)b.data(), int(n), &cb)) << n;
  }
  // Each reference a refused load took from the callback must have been given back.
  EXPECT_EQ(cb.taken, cb.dropped);
  FxRec bad = emflow_rec(3, 1);
  // A params version of 1 must be fatal. The regex escapes the parentheses and accepts any line
  // number.
  bad.rec("params").version = 1;
  EXPECT_FX_FATAL(
    {
      EmitterFlowPsEffect f;
      FxNoRefs none;
      load_emflow(f, bad, none);
    },
    "unsupported version 1 \\(expected 2\\)\nin prog/commonFx/commonFxGame/EmitterFlowPs_decl.cpp:[0-9]+, "
    "EmitterFlowPsParams::load");
}

TEST(EmitterFlowPs, EveryInstanceHoldsAndDropsItsOwnReference)
{
  auto sub = emflow_sub();
  FxCountingRefs cb;
  cb.protos = {sub.get()};
  auto *fx = new EmitterFlowPsEffect;
  ASSERT_TRUE(load_emflow(*fx, emflow_rec(3, 1), cb));
  // One load holds exactly one reference to the prototype.
  EXPECT_EQ(cb.refs[0], 1);
  EffectObject *c1 = fx->clone();
  EffectObject *c2 = c1->clone();
  // Each clone takes its own reference, so the original and two clones hold 3.
  EXPECT_EQ(cb.refs[0], 3);
  delete fx;
  // Deleting the original drops only its own reference, and the clones keep theirs.
  EXPECT_EQ(cb.refs[0], 2);
  for (int i = 0; i < 10; i++)
    c1->update(0.1f); // the clone still runs on its own prototype
  delete c1;
  delete c2;
  EXPECT_EQ(cb.refs[0], 0);
  // a reload drops the old reference before taking the new one
  EmitterFlowPsEffect fx2;
  ASSERT_TRUE(load_emflow(fx2, emflow_rec(3, 1), cb));
  ASSERT_TRUE(load_emflow(fx2, emflow_rec(3, 1), cb));
  // Two loads into the same effect leave one reference, not two.
  EXPECT_EQ(cb.refs[0], 1);
}

TEST(EmitterFlowPs, WithoutASubEffectOrWithNoEmittersNothingIsBorn)
{
  auto sub = emflow_sub();
  FxCountingRefs cb;
  cb.protos = {sub.get()};
  const struct
  {
    int count, ref;
  } cases[] = {{4, -1}, {4, 7}, {0, 0}};
  for (const auto &c : cases)
  {
    EmitterFlowPsEffect fx;
    ASSERT_TRUE(load_emflow(fx, emflow_rec(c.count, 1, c.ref), cb));
    for (int i = 0; i < 20; i++)
      fx.update(0.1f);
    // render is also run on an effect that has no element emitters.
    fx.render(2);
    for (const FlowEmitter &el : fx.emitters)
    {
      EXPECT_LE(el.life, 0.f);
      EXPECT_EQ(el.elementEmitter, nullptr);
    }
  }
}

// No burstMode is set, and elements live 0.2 s at two births a second. IS_EMPTY must return the
// passed pointer and report non-empty before each of the 30 steps.
TEST(EmitterFlowPs, ContinuousModeIsNeverEmpty)
{
  auto sub = emflow_sub();
  FxCountingRefs cb;
  cb.protos = {sub.get()};
  EmitterFlowPsEffect fx;
  ASSERT_TRUE(load_emflow(fx, emflow_rec(2, 0.2f), cb));
  for (int i = 0; i < 30; i++)
  {
    bool empty = true;
    EXPECT_EQ(fx.getParam(HUID_IS_EMPTY, &empty), &empty);
    EXPECT_FALSE(empty) << i;
    fx.update(0.1f);
  }
}

TEST(EmitterFlowPs, LandedElementsAreReusedOnlyOnceTheirParticlesDie)
{
  auto sub = emflow_sub();
  FxCountingRefs cb;
  cb.protos = {sub.get()};
  EmitterFlowPsEffect fx;
  ASSERT_TRUE(load_emflow(fx, emflow_rec(2, 1), cb)); // two births a second
  // Forces two births at once, so both elements exist before the first update.
  fx.emitParticles(fx.emitter, 2);
  for (int i = 0; i < 3; i++)
    fx.update(0.1f);
  ASSERT_GT(fx.emitters[0].life, 0.f);
  ASSERT_TRUE(EmitterFlowPsEffect::effectAlive(fx.emitters[0].effect));
  bool on = true;
  // Switching burst on sets every element's life to 0 immediately.
  fx.setParam(HUID_BURST, &on);
  for (const FlowEmitter &el : fx.emitters)
    EXPECT_EQ(el.life, 0.f);
  int reused = 0;
  for (int step = 0; step < 40; step++)
  {
    // Before each step, the test records whether each element's sub-effect still has particles and
    // whether the element has landed (life at or below 0).
    bool alive[2] = {EmitterFlowPsEffect::effectAlive(fx.emitters[0].effect),
      EmitterFlowPsEffect::effectAlive(fx.emitters[1].effect)};
    bool landed[2] = {fx.emitters[0].life <= 0, fx.emitters[1].life <= 0};
    fx.update(0.05f);
    for (int i = 0; i < 2; i++)
    {
      bool reborn = landed[i] && fx.emitters[i].life > 0;
      // A landed element may be reborn only once its sub-effect has died. The loop must still see
      // at least one rebirth in 40 steps of 0.05 s.
      if (alive[i])
      {
        EXPECT_FALSE(reborn) << step;
      }
      reused += reborn;
    }
  }
  EXPECT_GT(reused, 0);
}

TEST(EmitterFlowPs, ZeroVelocityKeepsTheLastOrientation)
{
  auto sub = emflow_sub();
  FxCountingRefs cb;
  cb.protos = {sub.get()};
  FxRec r = emflow_rec(1, 10);
  // Burst mode gives a single element moving along +z only, at speed 3.
  r.rec("params").set("burstMode", 1).set("startVelocityY", 0).set("startVelocityZ", 3);
  EmitterFlowPsEffect fx;
  ASSERT_TRUE(load_emflow(fx, r, cb));
  fx.update(0.1f);
  const FlowEmitter &el = fx.emitters[0];
  ASSERT_GT(el.life, 0.f);
  TMatrix o = el.orientation;
  EXPECT_FLOAT_EQ(o.m[2][2], 1.f); // the third axis follows the velocity
  EXPECT_FLOAT_EQ(o.m[1][1], 1.f);
  // With the third axis +z and the second +y, the first axis comes out as -x.
  EXPECT_FLOAT_EQ(o.m[0][0], -1.f);
  // A drag of 100 brings the z velocity to exactly 0 after one step.
  fx.par.drag = 100;
  fx.update(0.1f);
  EXPECT_EQ(el.velocity.z, 0.f);
  fx.update(0.1f);
  // After a step at zero velocity the orientation must match the earlier one bit for bit, not be
  // rebuilt from a zero vector.
  EXPECT_EQ(memcmp(&o, &el.orientation, sizeof(o)), 0);
}

TEST(EmitterFlowPs, HugeNoiseSpeedKeepsTheTurbulenceClockInRange)
{
  auto sub = emflow_sub();
  FxCountingRefs cb;
  cb.protos = {sub.get()};
  // Subtracting 1000 from 1e30 leaves the float unchanged, and infinity stays infinite. The test
  // expects the clock inside [0, 1000] in both cases.
  for (float speed : {1e30f, INFINITY})
  {
    FxRec r = emflow_rec(2, 10);
    r.rec("params").set("turbulence", 1).set("noiseSpeed", speed);
    EmitterFlowPsEffect fx;
    ASSERT_TRUE(load_emflow(fx, r, cb));
    fx.update(1.f);
    EXPECT_TRUE(fx.noiseTime >= 0 && fx.noiseTime <= 1000) << speed;
  }
}
