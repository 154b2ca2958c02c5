// Line emitters, the burn effect and the ghost trails.
#include "humanoidTestUtil.h"
#include "../../gameWorld/walkerTestUtil.h"
#include <gameRes/ost_gameResFactories.h>
#include <resRecordWriters.h>
#include <fx/ost_trailFx.h>

using namespace tmops;

namespace
{
// Builds a free-standing node named "n" whose world matrix is the identity moved to (x, y, z). The
// emitter tests give segments their end points through such nodes and change them only through the
// translation.
GeomNodeTree::Node hm_node(float x, float y, float z)
{
  GeomNodeTree::Node n{};
  n.wtm.identity();
  set_axis(n.wtm, 3, Point3(x, y, z));
  n.name = "n";
  return n;
}
// Replaces only the translation column, so the node's axes stay the identity. The velocity test
// uses it to move one end of a segment between updates.
void hm_move(GeomNodeTree::Node &n, const Point3 &p) { set_axis(n.wtm, 3, p); }

// Effects made by class name from the pack: a particle effect and a plain one.
struct HmFxFactory final : EffectFactory
{
  // The class name a loaded effect record asks for; loadBurnPack passes HmParticleFx or HmPlainFx.
  const char *name;
  // Decides both what create returns and whether isSubOf claims the particle class.
  bool particles;
  HmFxFactory(const char *n, bool p) : name(n), particles(p) {}
  // A particle factory hands out the recording effect the burn tests inspect; the other hands out
  // a local effect whose methods do nothing, so the humanoid can tell them apart only by the class
  // check below.
  EffectObject *create() override
  {
    if (particles)
      return new HmRecordingFx;
    struct Plain final : EffectObject
    {
      EffectObject *clone() override { return new Plain; }
      bool loadParamsData(const char *, int, EffectLoadCB *) override { return true; }
      void setParam(uint32_t, void *) override {}
      void *getParam(uint32_t, void *) override { return nullptr; }
      void update(float) override {}
      void render(int) override {}
    };
    return new Plain;
  }
  void release() override {}
  const char *getName() override { return name; }
  // Both factories claim the base effect class, and only the particle one also claims
  // PARTICLE_EFFECT_CLASS_ID. NoBurnEffectWithoutAParticleResource relies on this to show that a
  // burn record of a plain class yields no burn effect.
  bool isSubOf(uint32_t id) override { return id == EFFECT_CLASS_ID || (particles && id == PARTICLE_EFFECT_CLASS_ID); }
};
// Global objects, because SetUp registers them by address in the effect factory list, so they must
// outlive every test that loads the pack.
HmFxFactory hm_particle_factory("HmParticleFx", true), hm_plain_factory("HmPlainFx", false);

// A trail effect that notes its trails and points (shared by every copy).
struct HmTrailFx final : TrailEffectBase
{
  // Static, so every clone shares one count and one point list. GhostTrailsThroughAScriptedEffect
  // resets both before it starts.
  static inline int opened = 0;
  static inline std::vector<std::pair<int, Point3>> points;
  EffectObject *clone() override { return new HmTrailFx; }
  bool loadParamsData(const char *, int, EffectLoadCB *) override { return true; }
  void setParam(uint32_t, void *) override {}
  void *getParam(uint32_t, void *) override { return nullptr; }
  void update(float) override {}
  void render(int) override {}
  // Trail ids start at 40 and rise with each opened trail. After a reset, the five ghost trails
  // get 40 to 44, so the second trail's points carry 41.
  int getNewTrailId(const Color4 &, int) override { return 40 + opened++; }
  // Only the trail id and the position are kept; the other two vectors are ignored.
  void addTrailPoint(int id, const Point3 &pos, const Point3 &, const Point3 &) override { points.push_back({id, pos}); }
};
struct HmTrailFactory final : EffectFactory
{
  EffectObject *create() override { return new HmTrailFx; }
  void release() override {}
  const char *getName() override { return "HmTrailFx"; }
  bool isSubOf(uint32_t id) override { return id == EFFECT_CLASS_ID || id == TRAIL_EFFECT_CLASS_ID; }
} hm_trail_factory;

// The burn and ghost-trail nodes of a humanoid skeleton, one unit apart along y.
IAnimCharacter2 *hm_skeleton()
{
  // Fourteen named nodes. The finger nodes at x -2.2 and 2.2 are where the first two ghost trails
  // are expected, and the head at y 3 and the spine at 1.5 average to the 2.25 of the third.
  // Pelvis to neck and left forearm to left hand are both one unit long.
  return wk_char({{"Bip01 Pelvis", Point3(0, 1, 0)}, {"Bip01 Neck", Point3(0, 2, 0)}, {"Bip01 L Forearm", Point3(-1, 2, 0)},
    {"Bip01 L Hand", Point3(-2, 2, 0)}, {"Bip01 R Forearm", Point3(1, 2, 0)}, {"Bip01 R Hand", Point3(2, 2, 0)},
    {"Bip01 L Calf", Point3(-0.5f, 0.5f, 0)}, {"Bip01 L Foot", Point3(-0.5f, 0, 0)}, {"Bip01 R Calf", Point3(0.5f, 0.5f, 0)},
    {"Bip01 R Foot", Point3(0.5f, 0, 0)}, {"Bip01 Head", Point3(0, 3, 0)}, {"Bip01 Spine", Point3(0, 1.5f, 0)},
    {"Bip01 L Finger00", Point3(-2.2f, 2, 0)}, {"Bip01 R Finger00", Point3(2.2f, 2, 0)}});
}

class HumanoidFxTest : public HumanoidTest
{
protected:
  // Registers the three factories after the base set-up, so a pack loaded by the test finds its
  // effect classes.
  void SetUp() override
  {
    HumanoidTest::SetUp();
    add_effect_factory(effect_factory_list(), &hm_particle_factory);
    add_effect_factory(effect_factory_list(), &hm_plain_factory);
    add_effect_factory(effect_factory_list(), &hm_trail_factory);
  }
  void TearDown() override
  {
    // Ends the game resource system before the base tear-down, the reverse of the set-up order.
    term_game_res_system();
    HumanoidTest::TearDown();
  }
  // Writes and loads a pack of two effect records, looked up by these names. burn_people_fx is of
  // the given class, which decides whether the humanoid gets a burn effect; hm_trails is of the
  // trail class, for the scripted ghost trails.
  void loadBurnPack(const char *fx_class)
  {
    Grp1PackBuilder b;
    b.add(GRW_EFFECT_CLASS, "burn_people_fx", write_effect_record(fx_class, {}));
    b.add(GRW_EFFECT_CLASS, "hm_trails", write_effect_record("HmTrailFx", {}));
    std::vector<uint8_t> pack = b.build();
    writeFile("burn.grp", std::string(pack.begin(), pack.end()));
    load_game_res_pack("burn.grp");
  }
};
} // namespace

// The segments are a to b, of length 1, and b to c, of length 3; the segment with no end is
// dropped. The cumulative shares are therefore 1/4 = 0.25 and 4/4 = 1.
TEST(LineEmitterTest, SharesAndEmitPoints)
{
  GeomNodeTree::Node a = hm_node(0, 0, 0), b = hm_node(0, 1, 0), c = hm_node(0, 1, 3);
  LineEmitter e;
  e.addSegment(&a, &b);
  e.addSegment(&b, nullptr); // dropped
  e.addSegment(&b, &c);
  e.normalize();
  ASSERT_EQ(e.segments.size(), 2);
  EXPECT_FLOAT_EQ(e.segments[0].share, 0.25f);
  EXPECT_FLOAT_EQ(e.segments[1].share, 1.f);
  Point3 vel0(1, 0, 0);
  e.setParam(HUID_VELOCITY, &vel0);
  // r1 picks the first segment whose cumulative share reaches it (0.25 still picks the first, 0.3
  // the second), and r2 runs along that segment. For example, r1 1 and r2 0.5 give b plus half of
  // (0, 0, 3), that is (0, 1, 1.5).
  struct
  {
    float r1, r2;
    Point3 pos;
  } cases[] = {
    {0, 0.5f, Point3(0, 0.5f, 0)}, {0.25f, 1, Point3(0, 1, 0)}, {0.3f, 0, Point3(0, 1, 0)}, {1, 0.5f, Point3(0, 1, 1.5f)},
    {1.5f, 0.5f, Point3(0, 0, 0)}, // beyond every share: the origin
  };
  for (auto &k : cases)
  {
    Point3 pos, n, v;
    // No velocity update has run, so every point gets the base velocity from HUID_VELOCITY and an
    // upward normal.
    e.getEmitPoint(pos, n, v, k.r1, k.r2, 0.7f);
    EXPECT_EQ(pos.x, k.pos.x) << k.r1;
    EXPECT_FLOAT_EQ(pos.y, k.pos.y) << k.r1;
    EXPECT_FLOAT_EQ(pos.z, k.pos.z) << k.r1;
    EXPECT_EQ(n.y, 1.f);
    EXPECT_EQ(v.x, 1.f) << "the base velocity";
  }
}

TEST(LineEmitterTest, VelocityUpdate)
{
  GeomNodeTree::Node a = hm_node(0, 0, 0), b = hm_node(0, 1, 0);
  LineEmitter e;
  e.addSegment(&a, &b);
  e.normalize();
  // Moving a by 2 along x while b stays put gives a velocity at the segment's start only.
  hm_move(a, Point3(2, 0, 0));
  float dt = 0;
  e.setParam(HUID_UPDATE_VEL, &dt);
  EXPECT_EQ(e.segments[0].vel0.x, 0.f) << "dt 0 changes nothing";
  EXPECT_EQ(e.segments[0].lastPos0.x, 0.f);
  // With dt 0.5, vel0.x = (2 - 0) / 0.5 = 4, and lastPos0 takes the new position so the next
  // update measures from there.
  dt = 0.5f;
  e.setParam(HUID_UPDATE_VEL, &dt);
  EXPECT_FLOAT_EQ(e.segments[0].vel0.x, 4.f);
  EXPECT_FLOAT_EQ(e.segments[0].lastPos0.x, 2.f);
  Point3 pos, n, v;
  // r2 0.25 blends the two ends' velocities: 4 x 0.75 + 0 x 0.25 = 3.
  e.getEmitPoint(pos, n, v, 0, 0.25f, 0);
  EXPECT_FLOAT_EQ(v.x, 3.f);
  // The clone keeps the measured segment velocities; addRef then delRef ends the copy's life
  // through its reference count.
  EmitterObject *copy = e.clone();
  Point3 p2, n2, v2;
  copy->getEmitPoint(p2, n2, v2, 0, 0.25f, 0);
  EXPECT_FLOAT_EQ(v2.x, 3.f);
  copy->addRef();
  copy->delRef();

  // An emitter with no segments emits at the origin with the base velocity.
  LineEmitter none;
  none.normalize();
  Point3 base(0, 0, 7);
  none.setParam(HUID_VELOCITY, &base);
  none.getEmitPoint(pos, n, v, 0, 0, 0);
  EXPECT_EQ(pos.y, 0.f);
  EXPECT_EQ(v.z, 7.f);
}

TEST(LineEmitterTest, SegmentsOfNoLengthShareEvenly)
{
  GeomNodeTree::Node a = hm_node(1, 1, 1);
  LineEmitter e;
  for (int i = 0; i < 4; i++)
    e.addSegment(&a, &a);
  // Four zero-length segments still split the range evenly into 0.25, 0.5, 0.75 and 1, even though
  // their total length is 0.
  e.normalize();
  for (int i = 0; i < 4; i++)
    EXPECT_FLOAT_EQ(e.segments[i].share, float(i + 1) / 4.f);
}

TEST_F(HumanoidFxTest, BurnRampAndEffect)
{
  loadBurnPack("HmParticleFx");
  ParagraphWalker *w = make("t_w");
  w->animChar = hm_skeleton();
  run("::t_w.initBurnEffect()");
  ASSERT_NE(w->burnFx, nullptr);
  ASSERT_NE(w->burnEmitter, nullptr);
  // Nine segments come from the skeleton's burn nodes, and the last cumulative share is 1.
  EXPECT_EQ(w->burnEmitter->segments.size(), 9);
  EXPECT_FLOAT_EQ(w->burnEmitter->segments[8].share, 1.f);
  auto *fx = static_cast<HmRecordingFx *>(w->burnFx);

  // A burn time of zero spawns nothing on the next update.
  run("::t_w.spawnBurn(0.0, 100.0, 0.0)");
  w->updateBurn(0.5f);
  EXPECT_TRUE(fx->spawned.empty()) << "time 0: nothing";

  run("::t_w.spawnBurn(2.0, 100.0, 0.0)");
  // Five half-second updates of a two-second burn at 100 give three spawns that fall by 12.5 each:
  // 37.5, 25, 12.5. The last two updates find the time used up.
  for (int i = 0; i < 5; i++)
    w->updateBurn(0.5f);
  ASSERT_EQ(fx->spawned.size(), 3u) << "burning while the time lasts";
  EXPECT_FLOAT_EQ(fx->spawned[0], 37.5f);
  EXPECT_FLOAT_EQ(fx->spawned[1], 25.f);
  EXPECT_FLOAT_EQ(fx->spawned[2], 12.5f);
  // The effect is fed through the humanoid's own line emitter, and burning leaves painTime
  // untouched.
  EXPECT_EQ(fx->lastEmitter, w->burnEmitter);
  EXPECT_EQ(w->painTime, 0.f);

  // With opacity 0.25, the burn effect is drawn only in pass 2, the transparent one, with its
  // colour scaled by the opacity.
  w->opacity = 0.25f;
  w->renderTrans();
  EXPECT_EQ(fx->renders, (std::vector<int>{2})) << "the burn effect in the transparent pass";
  EXPECT_EQ(fx->colorMult.r, 0.25f);
  EXPECT_EQ(fx->colorMult.b, 0.25f);

  // A second initBurnEffect replaces the emitter; the count of 1 shows the walker holds the new
  // one once.
  run("::t_w.initBurnEffect()");
  EXPECT_EQ(w->burnEmitter->getRefCount(), 1);
}

TEST_F(HumanoidFxTest, NoBurnEffectWithoutAParticleResource)
{
  // The empty name loads no pack at all, while HmPlainFx loads a burn record whose class is not a
  // particle effect.
  for (const char *cls : {"", "HmPlainFx"})
  {
    if (*cls)
      loadBurnPack(cls);
    ParagraphWalker *w = make("t_w");
    w->animChar = hm_skeleton();
    run("::t_w.initBurnEffect(); ::t_w.spawnBurn(2.0, 100.0, 0.0)");
    EXPECT_EQ(w->burnFx, nullptr) << cls;
    EXPECT_NE(w->burnEmitter, nullptr);
    EXPECT_EQ(w->painTime, 0.f) << "spawnBurn does nothing";
    // Dropping the script's reference and clearing the scene gives the next round a fresh walker
    // under the same name.
    run("::t_w <- null");
    scene->clear();
  }
}

TEST_F(HumanoidFxTest, GhostTrails)
{
  ParagraphWalker *w = make("t_w");
  w->animChar = hm_skeleton();
  // The recording trails are expected to report five opened trails, with ids 7 to 11, one per
  // ghost trail.
  HmRecordingTrails fx;
  w->setGhostTrails(new GhostTrails(&fx, w));
  EXPECT_EQ(fx.opened, (std::vector<int>{7, 8, 9, 10, 11}));
  // Seed 1 makes the random offsets of the first update reproducible by the lambda below.
  global_rnd_state = 1;
  w->ghostTrails->update(0.5f, Point3(0, 0, 1));
  ASSERT_EQ(fx.points.size(), 5u);
  EXPECT_EQ(fx.points[0].first, 7);
  EXPECT_FLOAT_EQ(fx.points[0].second.x, -2.2f);
  EXPECT_FLOAT_EQ(fx.points[1].second.x, 2.2f);
  EXPECT_FLOAT_EQ(fx.points[2].second.y, 2.25f) << "between head and spine";
  // bend: forward x (forward x up), a tenth long
  EXPECT_FLOAT_EQ(fx.bends[0].y, -0.1f);
  // offsets: 0.4 of the way to 20 x a signed draw of the shared generator, plus 0.3 up
  uint32_t s = 1;
  // Repeats one step of the shared generator from the same seed. Three draws, in order, give the
  // first trail's x, y and z offsets before scaling.
  auto draw = [&]() {
    s = s * 1103515245u + 12345u;
    return 20.f * float(2 * int((s >> 16) & 0x7FFF) - 32768) / 32768.f;
  };
  float x = draw() * 0.4f, y = draw() * 0.4f, z = draw() * 0.4f;
  EXPECT_FLOAT_EQ(fx.offsets[0].x, x);
  EXPECT_FLOAT_EQ(fx.offsets[0].y, y + 0.3f);
  EXPECT_FLOAT_EQ(fx.offsets[0].z, z);
  // Passing null removes the trails, while passing a number is a script argument error.
  run("::t_w.initGhostTrailsFx(null)");
  EXPECT_EQ(w->ghostTrails, nullptr) << "null removes the trails";
  EXPECT_NE(err("::t_w.initGhostTrailsFx(3)").find("Incorrect function argument"), std::string::npos);
}

TEST_F(HumanoidFxTest, FlaggedEffectFollowsTheCharacter)
{
  loadBurnPack("HmParticleFx");
  ParagraphWalker *w = make("t_w");
  // The flagged effect is expected half a unit above the origin (1, 2, 3), at (1, 2.5, 3).
  w->charState.origin = Point3(1, 2, 3);
  run("::t_w.setFlagged(\"burn_people_fx\")");
  w->updateFlagged(0.1f);
  auto *fx = static_cast<HmRecordingFx *>(w->flaggedFx);
  ASSERT_NE(fx, nullptr);
  EXPECT_EQ(fx->placedAt.x, 1.f);
  EXPECT_EQ(fx->placedAt.y, 2.5f) << "half a unit above";
  EXPECT_EQ(fx->placedAt.z, 3.f);
  // A second update with the same name reuses the effect, so its update count reaches 2.
  w->updateFlagged(0.1f);
  EXPECT_EQ(w->flaggedFx, fx) << "the same name keeps its effect";
  EXPECT_EQ(fx->updates, 2);
  // A name without a resource leaves no effect but stays current, so later updates do not look it
  // up again. The empty name clears both.
  run("::t_w.setFlagged(\"no_such_fx\")");
  w->updateFlagged(0.1f);
  EXPECT_EQ(w->flaggedFx, nullptr);
  EXPECT_STREQ(w->currentFlagged.str(), "no_such_fx") << "a missing resource is not retried";
  run("::t_w.setFlagged(\"\")");
  w->updateFlagged(0.1f);
  EXPECT_EQ(w->flaggedFx, nullptr);
  EXPECT_STREQ(w->currentFlagged.str(), "");
}

TEST_F(HumanoidFxTest, GhostTrailsThroughAScriptedEffect)
{
  loadBurnPack("HmParticleFx");
  ParagraphWalker *w = make("t_w");
  w->animChar = hm_skeleton();
  // Resets the shared statics, since every HmTrailFx clone writes to them.
  HmTrailFx::opened = 0;
  HmTrailFx::points.clear();
  run("::t_fx <- ::ScriptedFxObject(\"hm_trails\", null); ::t_w.initGhostTrailsFx(::t_fx)");
  ASSERT_NE(w->ghostTrails, nullptr);
  EXPECT_EQ(HmTrailFx::opened, 5);
  // With the counter reset, the five trails got ids 40 to 44; the second, at the right finger (x
  // 2.2), is id 41.
  w->ghostTrails->update(0.1f, Point3(0, 0, 1));
  ASSERT_EQ(HmTrailFx::points.size(), 5u);
  EXPECT_EQ(HmTrailFx::points[1].first, 41);
  EXPECT_FLOAT_EQ(HmTrailFx::points[1].second.x, 2.2f);

  // the effect object dies first: the trails reach nothing
  run("::t_fx <- null");
  scene->clear();
  w = make("t_w");
  w->animChar = hm_skeleton();
  // This time the script drops its effect object right after handing it over. The trails remain,
  // but update adds no points.
  run("::t_fx <- ::ScriptedFxObject(\"hm_trails\", null); ::t_w.initGhostTrailsFx(::t_fx); ::t_fx <- null");
  scene->clear();
  HmTrailFx::points.clear();
  ASSERT_NE(w->ghostTrails, nullptr);
  w->ghostTrails->update(0.1f, Point3(0, 0, 1));
  EXPECT_TRUE(HmTrailFx::points.empty());

  // Calling initGhostTrailsFx with an effect object whose resource is missing removes the trails
  // the walker already had.
  run("::t_none <- ::ScriptedFxObject(\"no_such_fx\", null); ::t_w.initGhostTrailsFx(::t_none)");
  EXPECT_EQ(w->ghostTrails, nullptr) << "an effect object without its effect only removes the trails";
}

TEST_F(HumanoidFxTest, ScriptMadeLineEmitter)
{
  ParagraphWalker *w = make("t_w");
  w->animChar = hm_skeleton();
  // The middle pair names a node the skeleton lacks, so only two segments remain. Each is one unit
  // long, which gives the first a share of 0.5.
  run("::t_em <- ::t_w.createLineEmitter([{ from = \"Bip01 Pelvis\", to = \"Bip01 Neck\" },"
      " { from = \"Bip01 Neck\", to = \"nothing\" }, { from = \"Bip01 L Forearm\", to = \"Bip01 L Hand\" }])");
  EXPECT_TRUE(b("::t_em instanceof ::ScriptedBaseParticleEmitter"));
  auto *h = native<ScriptedEmitterHandle>("::t_em");
  ASSERT_NE(h, nullptr);
  auto *e = static_cast<LineEmitter *>(h->emitter);
  ASSERT_EQ(e->segments.size(), 2) << "a missing node drops its segment";
  EXPECT_FLOAT_EQ(e->segments[0].share, 0.5f);
  // The script handle is the emitter's only holder, and a number in place of an array is an
  // argument error.
  EXPECT_EQ(e->getRefCount(), 1);
  EXPECT_NE(err("::t_w.createLineEmitter(3)").find("Incorrect function argument"), std::string::npos);
}
