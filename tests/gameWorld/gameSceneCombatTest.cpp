// Combat queries of the game scene: the auto-target choice, the walker ray and explosions.
#include "gameSceneScriptTestUtil.h"
#include "levelPhysicsTestUtil.h"
#include <math/ost_mathBase.h>
#include <set>

using namespace tmops;

namespace
{
// Gives the walker a damage capsule from a to b of radius r and marks it valid. The walker-ray
// test builds every expected hit from these capsules.
void gs_set_damage_capsule(Walker *w, const Point3 &a, const Point3 &b, float r)
{
  w->damageCapsule.set(a, b, 1.f, r);
  w->damageCapsuleValid = true;
}
// Same as above, but for the clip capsule. The explosion test measures visibility and damage
// against it.
void gs_set_clip_capsule(Walker *w, const Point3 &a, const Point3 &b, float r)
{
  w->clipCapsule.set(a, b, 1.f, r);
  w->clipCapsuleValid = true;
}
} // namespace

// Each case adds one candidate, sets the aimer's weight for it, runs one search, then removes it,
// so every search sees exactly one candidate. Going by the case names, the default rad1 is 5: a
// candidate exactly at z = 5 is refused, while one at 4.5 passes a 0.1 threshold. Straight ahead
// at 0.5 (rad0) scores 1. Straight to the side scores 0.5, so thresholds of 0.499 and 0.501 fall
// on either side of it.
TEST_F(GameSceneScriptTest, AutoTargetWeights)
{
  // The aiming walker at the origin; one candidate per case at pos.
  struct Case
  {
    const char *what;
    Point3 pos, dir;
    // threshold and weightBack go into AutoTargetParams. aimWeight goes into the aimer's weights
    // map for this candidate.
    float threshold, weightBack, aimWeight;
    bool found;
  } cases[] = {
    {"at rad1", Point3(0, 0, 5), Point3(0, 0, 0), 0.1f, 0.f, 1.f, false},
    {"just inside rad1 above threshold", Point3(0, 0, 4.5f), Point3(0, 0, 0), 0.1f, 0.f, 1.f, true},
    {"at rad0 weight 1", Point3(0, 0, 0.5f), Point3(0, 0, 0), 0.999f, 0.f, 1.f, true},
    {"at 90 degrees: 0.5, accepted", Point3(0.3f, 0, 0), Point3(0, 0, 1), 0.499f, 0.f, 1.f, true},
    {"at 90 degrees: 0.5, rejected", Point3(0.3f, 0, 0), Point3(0, 0, 1), 0.501f, 0.f, 1.f, false},
    {"behind weighs 0", Point3(0, 0, -0.3f), Point3(0, 0, 1), 0.001f, 0.f, 1.f, false},
    {"behind with weightBack 1", Point3(0, 0, -0.3f), Point3(0, 0, 1), 0.999f, 1.f, 1.f, true},
    {"short dir ignored", Point3(0, 0, -0.3f), Point3(0, 0, 0.1f), 0.999f, 0.f, 1.f, true},
    {"only the direction about the vertical counts", Point3(0, 0, -0.3f), Point3(0, 5, 0.2f), 0.001f, 0.f, 1.f, false},
    {"the aimer's weight", Point3(0, 0, 0.3f), Point3(0, 0, 0), 0.1f, 0.f, 0.05f, false},
  };
  // The aimer stays for all cases. Only the candidates come and go.
  GsWalker *me = addWalker(Point3(0, 0, 0));
  for (const Case &c : cases)
  {
    GsWalker *t = addWalker(c.pos);
    // The last case shows the weight scaling the score. A candidate at 0.3 in front with weight
    // 0.05 falls below a 0.1 threshold.
    me->weights[t] = c.aimWeight;
    AutoTargetParams p;
    p.dir = c.dir;
    p.threshold = c.threshold;
    p.weightBack = c.weightBack;
    EXPECT_EQ(scene->findWalkerTarget(me, p), c.found ? t : nullptr) << c.what;
    // The pair of calls takes the candidate out of the scene before the next case adds its own.
    scene->queueRemove(t);
    scene->addAndRemoveQueuedObjects();
  }
}

// closed (offer off) and dead (life 0) sit straight ahead at 0.2, nearer than the two side
// candidates at ±0.3. They must still never be chosen.
TEST_F(GameSceneScriptTest, AutoTargetCandidates)
{
  GsWalker *me = addWalker(Point3(0, 0, 0));
  GsWalker *closed = addWalker(Point3(0, 0, 0.2f));
  closed->offer = false;
  GsWalker *dead = addWalker(Point3(0, 0, 0.2f));
  dead->life = 0.f;
  GsWalker *first = addWalker(Point3(0.3f, 0, 0));
  GsWalker *second = addWalker(Point3(-0.3f, 0, 0));
  AutoTargetParams p;
  EXPECT_EQ(scene->findWalkerTarget(me, p), first); // equal weights: the earlier
  // A weight of 1.5 lifts second above first, even though both sit at the same distance.
  me->weights[second] = 1.5f;
  EXPECT_EQ(scene->findWalkerTarget(me, p), second);
  // With both live candidates at weight 0, nothing is left to choose. This shows the aimer, the
  // closed walker and the dead walker are all excluded.
  me->weights[first] = me->weights[second] = 0.f;
  EXPECT_EQ(scene->findWalkerTarget(me, p), nullptr); // never itself, the closed or the dead one
  // An empty weights map brings back the default weighting, so the script search picks first
  // again.
  me->weights.clear();
  set_script_walker("t_me", me);
  EXPECT_EQ(walkerOf("t_s.findWalkerTarget(t_me, AutoTargetParams())"), first);
  // rad1 0.1 puts every candidate (0.2 and 0.3 away) out of reach, so the script search answers
  // null.
  run("t_p <- AutoTargetParams(); t_p.rad1 = 0.1; t_p.rad0 = 0.05");
  EXPECT_TRUE(b("t_s.findWalkerTarget(t_me, t_p) == null"));
}

namespace
{
// A controller answering checkClass from a fixed set of classes, noting what it was asked.
struct GsClassCtrl : AnimCharController
{
  // The classes this controller reports as matching.
  std::set<int> classes;
  // Every id passed to checkClass, in call order. The test uses it to check that each search asks
  // exactly one class.
  std::vector<int> asked;
  explicit GsClassCtrl(std::set<int> c) : classes(std::move(c)) {}
  bool checkClass(int id) override
  {
    asked.push_back(id);
    return classes.count(id) != 0;
  }
};
} // namespace

// A checkByAnimClass of -1 rejects only falling candidates and lets a candidate without a
// controller through. A real class accepts only candidates whose controller matches it, so having
// no controller means rejection. Class 40 is still passed to checkClass and accepted.
TEST_F(GameSceneScriptTest, AutoTargetAnimClassFilter)
{
  // One candidate per case, alone with the aiming walker; -2 in classes: no controller.
  struct Case
  {
    const char *what;
    int checkByAnimClass;
    std::set<int> classes;
    bool found;
  } cases[] = {
    {"-1: an idle candidate", -1, {}, true},
    {"-1: a falling candidate", -1, {ANIM_CLASS_FALLING}, false},
    {"-1: a candidate in another class", -1, {ANIM_CLASS_HIT, ANIM_CLASS_FLY}, true},
    {"-1: no controller", -1, {-2}, true},
    {"HIT: in the class", ANIM_CLASS_HIT, {ANIM_CLASS_HIT}, true},
    {"HIT: falling but in the class", ANIM_CLASS_HIT, {ANIM_CLASS_HIT, ANIM_CLASS_FALLING}, true},
    {"HIT: not in the class", ANIM_CLASS_HIT, {ANIM_CLASS_FLY}, false},
    {"HIT: no controller", ANIM_CLASS_HIT, {-2}, false},
    {"a class beyond the table", 40, {40}, true},
  };
  GsWalker *me = addWalker(Point3(0, 0, 0));
  for (const Case &c : cases)
  {
    // Every case's candidate stands 0.3 straight ahead of the aimer, so only the class filter
    // decides.
    GsWalker *t = addWalker(Point3(0, 0, 0.3f));
    GsClassCtrl *ctrl = nullptr;
    // The -2 marker leaves the candidate with no animController.
    if (!c.classes.count(-2))
      t->animController = ctrl = new GsClassCtrl(c.classes);
    AutoTargetParams p;
    p.checkByAnimClass = c.checkByAnimClass;
    EXPECT_EQ(scene->findWalkerTarget(me, p), c.found ? t : nullptr) << c.what;
    if (ctrl)
    {
      // the class asked: the filter's own, else only ANIM_CLASS_FALLING
      ASSERT_EQ(ctrl->asked.size(), 1u) << c.what;
      // With -1, the single question asked is ANIM_CLASS_FALLING. Otherwise it is the filter's own
      // class.
      EXPECT_EQ(ctrl->asked[0], c.checkByAnimClass == -1 ? int(ANIM_CLASS_FALLING) : c.checkByAnimClass) << c.what;
    }
    scene->queueRemove(t);
    scene->addAndRemoveQueuedObjects();
  }
  // the member set from a script
  GsWalker *hitting = addWalker(Point3(0.2f, 0, 0));
  hitting->animController = new GsClassCtrl({ANIM_CLASS_MELEEATTACK});
  GsWalker *idle = addWalker(Point3(0, 0, 0.1f));
  set_script_walker("t_me", me);
  run("t_p <- AutoTargetParams(); t_p.checkByAnimClass = ANIM_CLASS_MELEEATTACK");
  EXPECT_EQ(walkerOf("t_s.findWalkerTarget(t_me, t_p)"), hitting);
  EXPECT_EQ(walkerOf("t_s.findWalkerTarget(t_me, AutoTargetParams())"), hitting); // the earlier of two of weight 1
  hitting->life = 0.f;
  EXPECT_EQ(walkerOf("t_s.findWalkerTarget(t_me, AutoTargetParams())"), idle);
  // idle has no controller, so the MELEEATTACK filter refuses it, as in the "HIT: no controller"
  // case.
  EXPECT_TRUE(b("t_s.findWalkerTarget(t_me, t_p) == null"));
}

// The owner at the origin asks its controller to turn towards the walker it finds; the script
// calls autoTargetToWalker (the plain turn) or autoTargetToWalkerEx with fullBlend.
TEST_F(GameSceneScriptTest, ControllerAutoTargetsTheWalkerItFinds)
{
  struct Case
  {
    const char *what;
    bool target;
    Point3 pos;
    const char *call;
    // mode and time are the expected alignMode and alignDuration. row0, row2 and row3 are the
    // expected alignTm rows, since row 1 must always stay (0, 1, 0).
    int mode;
    float time;
    Point3 row0, row2, row3;
  } cases[] = {
    {"no target", false, Point3(0, 0, 0), "::t_c.autoTargetToWalker(::t_me, Point3(0, 0, 1), 0.5, 5, 1, 0, 0.1)", 0, 0,
      Point3(1, 0, 0), Point3(0, 0, 1), Point3(0, 0, 0)},
    {"beyond rad1", true, Point3(0, 0, 6), "::t_c.autoTargetToWalker(::t_me, Point3(0, 0, 1), 0.5, 5, 1, 0, 0.1)", 0, 0,
      Point3(1, 0, 0), Point3(0, 0, 1), Point3(0, 0, 0)},
    {"in front: turn only", true, Point3(0, 0, 3), "::t_c.autoTargetToWalker(::t_me, Point3(0, 0, 1), 0.5, 5, 1, 0, 0.1)",
      3, 0.25f, Point3(-1, 0, 0), Point3(0, 0, 1), Point3(0, 0, 0)},
    {"to the side: turn only", true, Point3(2, 0, 0), "::t_c.autoTargetToWalker(::t_me, Point3(0, 0, 0), 0.5, 5, 1, 0, 0.1)",
      3, 0.25f, Point3(0, 0, 1), Point3(1, 0, 0), Point3(0, 0, 0)},
    {"fullBlend off in the record", true, Point3(0, 0, 3), "::t_c.autoTargetToWalkerEx(::t_me, ::t_p)", 3, 0.5f,
      Point3(-1, 0, 0), Point3(0, 0, 1), Point3(0, 0, 0)},
    {"fullBlend: move to 1 m before it", true, Point3(0, 0, 3), "::t_c.autoTargetToWalkerEx(::t_me, ::t_pf)", 1, 0.5f,
      Point3(1, 0, 0), Point3(0, 0, 1), Point3(0, 0, 2)},
    {"fullBlend to the side", true, Point3(2, 0, 0), "::t_c.autoTargetToWalkerEx(::t_me, ::t_pf)", 1, 0.5f,
      Point3(0, 0, -1), Point3(1, 0, 0), Point3(1, 0, 0)},
    {"coinciding origins, fullBlend", true, Point3(0, 0, 0), "::t_c.autoTargetToWalkerEx(::t_me, ::t_pf)", 1, 0.5f,
      Point3(0, 0, 0), Point3(0, 0, 0), Point3(0, 0, 0)},
    {"coinciding origins, turn only", true, Point3(0, 0, 0), "::t_c.autoTargetToWalkerEx(::t_me, ::t_p)", 3, 0.5f,
      Point3(0, 0, 0), Point3(0, 0, 0), Point3(0, 0, 0)},
  };
  GsWalker *me = addWalker(Point3(0, 0, 0));
  set_script_walker("t_me", me);
  run("::t_c <- AnimCharController()\n"
      "::t_p <- AutoTargetParams(); ::t_p.morphTime = 0.5\n"
      "::t_pf <- AutoTargetParams(); ::t_pf.fullBlend = true; ::t_pf.distToFullBlend = 1; ::t_pf.morphTime = 0.5");
  AnimCharController *c = ctrl("::t_c");
  ASSERT_NE(c, nullptr);
  c->owner = me;
  for (const Case &k : cases)
  {
    // The align state is reset before each case. Without this, a case that finds nothing would be
    // compared against the previous case's transform.
    me->alignMode = 0;
    me->alignTm.identity();
    me->alignDuration = 0;
    GsWalker *t = k.target ? addWalker(k.pos) : nullptr;
    // The call answers the walker it turned to. A case expecting mode 0 expects no walker.
    EXPECT_EQ(walkerOf(k.call), k.mode ? t : nullptr) << k.what;
    EXPECT_EQ(me->alignMode, k.mode) << k.what;
    EXPECT_FLOAT_EQ(me->alignDuration, k.time) << k.what;
    for (int a = 0; a < 3; a++)
    {
      // (&k.row0.x)[a] reads the expected Point3 as x, y, z by index.
      EXPECT_NEAR(me->alignTm.m[0][a], (&k.row0.x)[a], 1e-6f) << k.what << " row 0, " << a;
      EXPECT_NEAR(me->alignTm.m[1][a], a == 1 ? 1.f : 0.f, 1e-6f) << k.what << " row 1, " << a;
      EXPECT_NEAR(me->alignTm.m[2][a], (&k.row2.x)[a], 1e-6f) << k.what << " row 2, " << a;
      EXPECT_NEAR(me->alignTm.m[3][a], (&k.row3.x)[a], 1e-6f) << k.what << " row 3, " << a;
    }
    if (t)
    {
      scene->queueRemove(t);
      scene->addAndRemoveQueuedObjects();
    }
  }
  // Passing a wrong argument type raises a script error, so err returns a non-empty message.
  EXPECT_NE(err("::t_c.autoTargetToWalker(::t_me, 1, 0.5, 5, 1, 0, 0.1)"), "") << "dir must be a Point3";
  EXPECT_NE(err("::t_c.autoTargetToWalkerEx(::t_me, Point3(0, 0, 1))"), "") << "params must be an AutoTargetParams";
  EXPECT_EQ(walkerOf("::t_c.autoTargetToWalker(null, Point3(0, 0, 1), 0.5, 5, 1, 0, 0.1)"), nullptr) << "no asker";
  // Clears the owner set above, so the controller no longer points at the aimer.
  c->owner = nullptr;
}

TEST_F(GameSceneScriptTest, WalkerRayAnswersTheNearestAcceptedWalker)
{
  // Each walker gets a vertical damage capsule of radius 0.5 through its own position on the z
  // axis. near, other and far sit at z = 5, 7 and 10. The shooter sits behind the ray's start.
  GsWalker *shooter = addWalker(Point3(0, 0, -5));
  GsWalker *far = addWalker(Point3(0, 0, 10));
  GsWalker *near = addWalker(Point3(0, 0, 5));
  GsWalker *other = addWalker(Point3(0, 0, 7));
  gs_set_damage_capsule(shooter, Point3(0, 0, -5), Point3(0, 2, -5), 0.5f);
  gs_set_damage_capsule(far, Point3(0, -1, 10), Point3(0, 2, 10), 0.5f);
  gs_set_damage_capsule(near, Point3(0, -1, 5), Point3(0, 2, 5), 0.5f);
  gs_set_damage_capsule(other, Point3(0, -1, 7), Point3(0, 2, 7), 0.5f);
  Point3 from(0, 0, 0), dir(0, 0, 2);
  // dist.x holds the reach, in lengths of dir, before the call and the hit's distance after. The
  // call answers the first accepted hit, which here is near: 5 / 2 = 2.5.
  Point3 dist(100, 0, 0);
  EXPECT_EQ(trace_ray_walkers(from, dir, dist, shooter, nullptr), near);
  EXPECT_NEAR(dist.x, 2.5f, 1e-4f); // the closest approach to the axis, in lengths of dir
  EXPECT_EQ(dist.y, 1.f);
  EXPECT_FLOAT_EQ(dist.z, 0.2f);
  dist = Point3(100, 0, 0);
  // The walker passed fourth is skipped, so the ray goes on to other at z = 7.
  EXPECT_EQ(trace_ray_walkers(from, dir, dist, near, nullptr), other);
  dist = Point3(100, 0, 0);
  // The fifth argument is skipped as well.
  EXPECT_EQ(trace_ray_walkers(from, dir, dist, shooter, near), other);
  // A dead walker is passed over, leaving far.
  other->life = 0.f;
  dist = Point3(100, 0, 0);
  EXPECT_EQ(trace_ray_walkers(from, dir, dist, shooter, near), far);
  // A reach of 4 lengths of 2 ends the ray at 8 m, short of far's capsule, which starts at 9.5.
  // The miss leaves dist.x unchanged.
  dist = Point3(4, 0, 0); // 8 m
  EXPECT_EQ(trace_ray_walkers(from, dir, dist, shooter, near), nullptr);
  EXPECT_EQ(dist.x, 4.f);
  set_script_walker("t_sh", shooter);
  run("t_d <- Point3(100, 0, 0)");
  // The script form writes the hit distance back into the Point3 passed in.
  EXPECT_EQ(walkerOf("trace_ray_walkers(Point3(0, 0, 0), Point3(0, 0, 2), t_d, t_sh, null)"), near);
  EXPECT_NEAR(f("t_d.x"), 2.5f, 1e-4f);
  // Without a current scene, the query answers null. The scene is restored afterwards for the
  // fixture.
  currentGameScene = nullptr;
  dist = Point3(100, 0, 0);
  EXPECT_EQ(trace_ray_walkers(from, dir, dist, nullptr, nullptr), nullptr);
  currentGameScene = scene;
}

TEST_F(GameSceneScriptTest, ExplosionDamageThroughCapsules)
{
  RtDumpDesc desc;
  level_phys_add_wall_x(desc, 5.f, 3.f); // hides everything beyond x = 5 from the origin
  TestLevelPhysics level(desc);
  ASSERT_TRUE(level.ok);
  struct Case
  {
    const char *what;
    Point3 origin, capA, capB;
    // With the blast 10, innerRad 1 and outerRad 4, a capsule 2 m away (innerRad + 1) takes
    // 10·e^-1. Hiding one capsule end behind the wall halves this to 5·e^-1. Hiding both ends, or
    // standing at 4.5 m, gives no damage at all.
    float want; // damage taken (of 10, inner 1, outer 4), -1 for none
  } cases[] = {
    {"inside innerRad, both ends", Point3(0.5f, 0, 0), Point3(0.5f, 0, 0), Point3(0.5f, 1, 0), 10.f},
    {"innerRad + 1, both ends", Point3(2, 0, 0), Point3(2, 0, 0), Point3(2, 1, 0), 10.f * expf(-1.f)},
    {"innerRad + 1, one end hidden", Point3(0, 0, 2), Point3(0, 0, 2), Point3(6, 0, 0), 5.f * expf(-1.f)},
    {"both ends hidden", Point3(0, 0, 2), Point3(6, 0, 1), Point3(6, 1, 0), -1.f},
    {"beyond outerRad", Point3(0, 0, 4.5f), Point3(0, 0, 4.5f), Point3(0, 1, 4.5f), -1.f},
  };
  std::vector<GsWalker *> ws;
  for (const Case &c : cases)
  {
    // Each case has its own walker, all of them hit by the single blast below.
    GsWalker *w = addWalker(c.origin);
    gs_set_clip_capsule(w, c.capA, c.capB, 0.3f);
    ws.push_back(w);
  }
  // A blast at the origin with innerRad 1, outerRad 4 and damage 10, as the want column assumes.
  run("t_s.makeExplosion(Point3(0, 0, 0), 1, 4, 10, 0, 0, null, 0)");
  for (size_t k = 0; k < ws.size(); k++)
  {
    // A want of -1 means no damage entry may be recorded.
    if (cases[k].want < 0.f)
      EXPECT_TRUE(ws[k]->damages.empty()) << cases[k].what;
    else
    {
      // A damaged walker gets exactly one entry, so a capsule with both ends visible is not
      // counted twice.
      ASSERT_EQ(ws[k]->damages.size(), 1u) << cases[k].what;
      EXPECT_NEAR(ws[k]->damages[0], cases[k].want, 1e-4f) << cases[k].what;
    }
  }
  // the hit's direction is from the blast to the walker's origin
  EXPECT_NEAR(ws[1]->lastHitDir.x, 1.f, 1e-6f);
}

TEST_F(GameSceneScriptTest, StaticRaysOverLevelGeometry)
{
  RtDumpDesc desc;
  // A floor at y = 0, with the rays cast from 2 m above it.
  level_phys_add_floor(desc, 0.f, 10.f);
  TestLevelPhysics level(desc);
  ASSERT_TRUE(level.ok);
  // A downward ray of length 10 reaches the floor, but one of length 1 stops short.
  EXPECT_TRUE(b("trace_ray(Point3(0, 2, 0), Point3(0, -1, 0), 10)"));
  EXPECT_FALSE(b("trace_ray(Point3(0, 2, 0), Point3(0, -1, 0), 1)"));
  // trace_ray_static answers the hit distance, 2. When given a Point3, it also fills it with the
  // surface normal, here +y.
  EXPECT_NEAR(f("trace_ray_static(Point3(0, 2, 0), Point3(0, -1, 0), 10, null)"), 2.f, 1e-4f);
  run("t_n <- Point3(0, 0, 0)");
  EXPECT_NEAR(f("trace_ray_static(Point3(0, 2, 0), Point3(0, -1, 0), 10, t_n)"), 2.f, 1e-4f);
  EXPECT_NEAR(f("t_n.y"), 1.f, 1e-4f);
  // An upward ray hits nothing and answers -1.
  EXPECT_EQ(f("trace_ray_static(Point3(0, 2, 0), Point3(0, 1, 0), 10, t_n)"), -1.f);
}
