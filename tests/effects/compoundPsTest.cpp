/*
 * Checks CompoundPsEffect, which fills four child slots from the references fx1 to fx4 through an
 * EffectLoadCB and owns an emitter. FxCountingRefs serves prototypes and counts the references
 * taken and dropped, while FxProbe children log the ids set on them, count updates and renders,
 * and report a box. The cases cover truncation, out-of-range references, box merging, emitter
 * sharing, reload and spawn forwarding.
 */
#include "fxTestUtil.h"
#include <fx/ost_compoundPs.h>

namespace
{
std::vector<uint8_t> compound_blob(int r1, int r2, int r3, int r4, bool shared)
{
  FxRec r;
  r.rec("params").set("fx1", r1).set("fx2", r2).set("fx3", r3).set("fx4", r4).set("sharedEmitter", shared);
  return write_fx_record(*find_fx_effect_schema("CompoundPs"), r);
}

bool load_compound(CompoundPsEffect &fx, const std::vector<uint8_t> &b, EffectLoadCB &cb)
{
  return fx.loadParamsData((const char *)b.data(), int(b.size()), &cb);
}
} // namespace

TEST(CompoundPs, BlobIsTwentyFourBytesOfParamsAndEveryTruncationMakesNoEffect)
{
  std::vector<uint8_t> b = compound_blob(0, 1, 2, 3, true);
  // class version, params record (version + 5 fields), emitter record (version + 6 fields)
  EXPECT_EQ(b.size(), 4u + 24u + 28u);
  FxProbe proto;
  FxCountingRefs cb;
  cb.protos = {&proto};
  for (size_t n = 0; n < b.size(); n++)
  {
    CompoundPsEffect fx;
    EXPECT_FALSE(fx.loadParamsData((const char *)b.data(), int(n), &cb)) << n;
  }
  // a record cut short takes no reference; one cut in the emitter gives back what it took
  EXPECT_EQ(cb.taken, cb.dropped);
}

TEST(CompoundPs, ReferencesOutOfRangeGiveFourNullChildrenAndTheEmptyBox)
{
  FxCountingRefs cb;
  CompoundPsEffect fx;
  // With no prototypes every reference is out of range, and update and render must still run with
  // four empty slots.
  ASSERT_TRUE(load_compound(fx, compound_blob(-1, 5, 100, -7, true), cb));
  for (EffectObject *c : fx.children)
    EXPECT_EQ(c, nullptr);
  fx.update(0.1f);
  fx.render(2);
  float box[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(fx.getParam(HUID_BBOX, box), nullptr);
  for (int k = 0; k < 3; k++)
  {
    // The box comes back empty, with the minimum at FLT_MAX and the maximum at -FLT_MAX, and
    // getParam returns null.
    EXPECT_EQ(box[k], 3.4028235e38f);
    EXPECT_EQ(box[k + 3], -3.4028235e38f);
  }
  int v = 0;
  EXPECT_EQ(fx.getParam(HUID_SEED, &v), nullptr);
}

TEST(CompoundPs, ChildBoxesMergeAndReferencesAreBalanced)
{
  FxProbe a, b;
  for (int k = 0; k < 3; k++)
  {
    a.box[k] = 0, a.box[k + 3] = 1;
    b.box[k] = 2, b.box[k + 3] = 3;
  }
  FxCountingRefs cb;
  cb.protos = {&a, &b};
  CompoundPsEffect fx;
  // References 0, -1, 1 and 9 against two prototypes fill slots 0 and 2 only.
  ASSERT_TRUE(load_compound(fx, compound_blob(0, -1, 1, 9, false), cb));
  EXPECT_EQ(cb.refs, (std::vector<int>{0, 0}));
  EXPECT_EQ(cb.taken, 2);
  ASSERT_NE(fx.children[0], nullptr);
  EXPECT_EQ(fx.children[1], nullptr);
  ASSERT_NE(fx.children[2], nullptr);
  // Each child is a copy of its prototype, not the prototype itself.
  EXPECT_NE(fx.children[0], &a);
  float box[6];
  fx.getParam(HUID_BBOX, box);
  for (int k = 0; k < 3; k++)
  {
    // The merged box is the union of [0,1] and [2,3], so [0,3] on each axis.
    EXPECT_EQ(box[k], 0.f);
    EXPECT_EQ(box[k + 3], 3.f);
  }
}

TEST(CompoundPs, EmitterGoesToChildrenOnlyWhenShared)
{
  FxProbe proto;
  std::vector<uint32_t> log;
  proto.setLog = &log;
  for (bool shared : {false, true})
  {
    FxCountingRefs cb;
    cb.protos = {&proto};
    CompoundPsEffect fx;
    ASSERT_TRUE(load_compound(fx, compound_blob(0, 0, -1, -1, shared), cb));
    auto *c0 = static_cast<FxProbe *>(fx.children[0]);
    // A shared emitter is handed to each child; otherwise the probe is expected to report 1.
    EXPECT_EQ(c0->lastEmitter, shared ? (void *)fx.emitter : (void *)1) << shared;
    log.clear();
    StdEmitter *e = new StdEmitter;
    fx.setParam(HUID_EMITTER, e);
    EXPECT_EQ(fx.emitter, e);
    EXPECT_EQ(fx.getParam(HUID_EMITTER, nullptr), e);
    const std::vector<uint32_t> twoEmitters = {HUID_EMITTER, HUID_EMITTER}, twoTms = {HUID_EMITTER_TM, HUID_EMITTER_TM};
    // Only with a shared emitter is the new emitter forwarded, once to each of the two children.
    EXPECT_EQ(log, shared ? twoEmitters : std::vector<uint32_t>()) << shared;
    // the emitter transform goes to the emitter, and to the children only when they have their own
    log.clear();
    TMatrix tm;
    tm.identity();
    tm.m[3][1] = 5;
    fx.setParam(HUID_EMITTER_TM, &tm);
    EXPECT_EQ(e->tm.m[3][1], 5.f);
    EXPECT_EQ(log, shared ? std::vector<uint32_t>() : twoTms);
    // any other id is forwarded in slot order; other queries answer the first child
    log.clear();
    int seed = 3;
    fx.setParam(HUID_SEED, &seed);
    EXPECT_EQ(log.size(), 2u);
    EXPECT_EQ(fx.getParam(HUID_TM, &tm), &tm);
    fx.update(0.1f);
    fx.render(1);
    EXPECT_EQ(c0->updates, 1);
    EXPECT_EQ(c0->renders, 1);
    // a clone owns clones of the children and its own emitter
    std::unique_ptr<EffectObject> cl(fx.clone());
    auto *cc = static_cast<CompoundPsEffect *>(cl.get());
    EXPECT_NE(cc->emitter, fx.emitter);
    EXPECT_NE(cc->children[0], fx.children[0]);
    EXPECT_EQ(cc->children[2], nullptr);
    EXPECT_EQ(static_cast<FxProbe *>(cc->children[0])->lastEmitter, shared ? (void *)cc->emitter : (void *)1);
  }
}

TEST(CompoundPs, ReloadReplacesAllFourChildren)
{
  FxProbe a, b;
  a.tag = 1;
  b.tag = 2;
  FxCountingRefs cb;
  cb.protos = {&a, &b};
  CompoundPsEffect fx;
  ASSERT_TRUE(load_compound(fx, compound_blob(0, 0, 0, 0, true), cb));
  for (EffectObject *c : fx.children)
    EXPECT_EQ(static_cast<FxProbe *>(c)->tag, 1);
  // The second load is expected to replace all four slots, emptying slot 3, and to leave
  // references balanced.
  ASSERT_TRUE(load_compound(fx, compound_blob(1, 1, 1, -1, true), cb));
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(static_cast<FxProbe *>(fx.children[i])->tag, 2);
  EXPECT_EQ(fx.children[3], nullptr);
  EXPECT_EQ(cb.taken, cb.dropped);
}

TEST(CompoundPs, SpawnReachesParticleChildrenOnly)
{
  FxRec fr;
  fr.rec("params").set("particleCount", 8).set("life", 10);
  std::vector<uint8_t> fb = write_fx_record(*find_fx_effect_schema("FlowPs"), fr);
  FlowPsEffect flow;
  FxNoRefs none;
  ASSERT_TRUE(flow.loadParamsData((const char *)fb.data(), int(fb.size()), &none));
  FxProbe probe;
  FxCountingRefs cb;
  cb.protos = {&flow, &probe};
  CompoundPsEffect fx;
  ASSERT_TRUE(load_compound(fx, compound_blob(0, 1, -1, -1, true), cb));
  // The extra reference is taken before the stack emitter is handed to the compound.
  StdEmitter e;
  e.addRef();
  // A null emitter or a count of zero spawns nothing; only the particle child gains the three
  // particles, while the probe child is passed over.
  fx.spawnParticles(nullptr, 3);
  fx.spawnParticles(&e, 0);
  EXPECT_EQ(static_cast<FlowPsEffect *>(fx.children[0])->liveCount(), 0);
  fx.spawnParticles(&e, 3);
  EXPECT_EQ(static_cast<FlowPsEffect *>(fx.children[0])->liveCount(), 3);
}
