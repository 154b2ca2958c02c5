// Scripted triggers: regions, the act with its lock, the use facet and the script class.
#include "levelServicesFixture.h"
#include <bindSquirrel/ost_sqClass.h>

using namespace tmops;
using ::testing::HasSubstr;

namespace
{
// A script object counting its callbacks; onActivate records the entity's name and may lock.
const char *const TRIGGER_SCRIPT = R"(
class TrigObj {
  trig = null; ups = 0; acts = ""; lockOnActivate = 0; lastDt = 0;
  function onUpdate(dt) { ups++; lastDt = dt; }
  function onActivate(e) {
    acts += (e == null ? "null" : e.getName()) + ",";
    if (lockOnActivate > 0) trig.lock(lockOnActivate);
  }
}
::t_o <- TrigObj();
::t_t <- ScriptedTrigger(::t_o);
::t_o.trig = ::t_t;
)";
} // namespace

// The box matrix has axes 4 long, so the region spans ±2 around (10,0,0): 11.9 lies inside while
// 12.1 and 7.9 lie outside. The kind of a box region is 1.
TEST(TriggerRegions, ABoxOfAxesFourLongCoversPlusMinusTwo)
{
  TriggerBoxRegion box(ls_scaled_tm(4, 4, 4, Point3(10, 0, 0)));
  struct
  {
    Point3 p;
    bool in;
  } cases[] = {{{10, 0, 0}, true}, {{11.9f, 0, 0}, true}, {{12.1f, 0, 0}, false}, {{8.1f, 1.9f, -1.9f}, true},
    {{10, -2.1f, 0}, false}, {{10, 0, 2.1f}, false}, {{7.9f, 0, 0}, false}};
  for (auto &c : cases)
    EXPECT_EQ(box.testPoint(c.p), c.in) << c.p.x << " " << c.p.y << " " << c.p.z;
  EXPECT_EQ(box.kind(), 1);
  // A matrix with a zero y axis gives a flat box. The point, segment and capsule tests all fail on
  // it, even at its own centre.
  TriggerBoxRegion flat(ls_scaled_tm(4, 0, 4, Point3(0, 0, 0)));
  EXPECT_FALSE(flat.testPoint(Point3(0, 0, 0)));
  EXPECT_FALSE(flat.testSegment(Point3(0, -5, 0), Point3(0, 1, 0), 10));
  EXPECT_FALSE(flat.testCapsule(Point3(0, -5, 0), Point3(0, 5, 0), 1));
}

TEST(TriggerRegions, BoxSegmentsAreClippedAgainstTheSlabs)
{
  TriggerBoxRegion box(ls_scaled_tm(2, 2, 2, Point3(0, 0, 0))); // -1..1
  struct
  {
    const char *what;
    Point3 start, dir;
    float len;
    bool hit;
  } cases[] = {
    {"through", {-5, 0, 0}, {1, 0, 0}, 10, true},
    {"stops short", {-5, 0, 0}, {1, 0, 0}, 3.9f, false},
    {"reaches in", {-5, 0, 0}, {1, 0, 0}, 4.1f, true},
    {"parallel outside", {-5, 1.5f, 0}, {1, 0, 0}, 10, false},
    {"starts inside", {0.5f, 0.5f, 0.5f}, {0, 1, 0}, 0.1f, true},
    {"points away", {-5, 0, 0}, {-1, 0, 0}, 10, false},
    {"diagonal past a corner", {-3, 0, 0}, {0.70710678f, 0.70710678f, 0}, 5, false},
    {"diagonal through", {-1.5f, 0, 0}, {0.70710678f, 0.70710678f, 0}, 5, true},
  };
  for (auto &c : cases)
    EXPECT_EQ(box.testSegment(c.start, c.dir, c.len), c.hit) << c.what;
}

// The unit box spans ±0.5. Only the two ends and then the midpoint are tested, and points on a
// face count as outside. A capsule from y -1 to 5 crosses the box, but its midpoint at y 2 lies
// outside, so it misses. A radius of 5 at x 0.8 changes nothing.
TEST(TriggerRegions, ABoxTakesCapsuleEndsThenTheMidpointAndIgnoresTheRadius)
{
  TriggerBoxRegion box(ls_scaled_tm(1, 1, 1, Point3(0, 0, 0)));
  struct
  {
    const char *what;
    Point3 a, b;
    float r;
    bool hit;
  } cases[] = {
    {"start inside", {0, 0, 0}, {0, 5, 0}, 0.1f, true},
    {"end inside", {0, -5, 0}, {0.2f, 0.2f, 0}, 0.1f, true},
    {"both ends out, midpoint in", {0, -3, 0}, {0, 3, 0}, 0.1f, true},
    {"passes through off the midpoint", {0, -1, 0}, {0, 5, 0}, 0.1f, false},
    {"beside, a wide radius", {0.8f, -3, 0}, {0.8f, 3, 0}, 5.f, false},
    {"both ends beyond the upper face", {0, 0.6f, 0}, {0.1f, 3, 0}, 0.1f, false},
    {"both ends beyond the back face", {0, 0, -0.6f}, {0.1f, 0, -2}, 0.1f, false},
    {"ends on both sides of x, out on z", {-3, 0, 0.7f}, {3, 0, 0.7f}, 0.1f, false},
    {"ends on both sides of x, midpoint in", {-3, 0.1f, 0}, {3, -0.1f, 0}, 0.1f, true},
    {"an end exactly on the face", {0.5f, 0, 0}, {3, 0, 0}, 0.1f, false},
  };
  for (auto &c : cases)
    EXPECT_EQ(box.testCapsule(c.a, c.b, c.r), c.hit) << c.what;
}

// A point exactly at radius 1 counts as inside, while 1.01 does not. A negative radius contains
// nothing, not even the centre.
TEST(TriggerRegions, SphereTests)
{
  TriggerSphereRegion s(Point3(0, 0, 0), 1.f);
  EXPECT_TRUE(s.testPoint(Point3(0, 1, 0)));
  EXPECT_FALSE(s.testPoint(Point3(0, 1.01f, 0)));
  EXPECT_FALSE(TriggerSphereRegion(Point3(0, 0, 0), -1.f).testPoint(Point3(0, 0, 0)));
  // capsule: the distance to the axis below r + R
  EXPECT_TRUE(s.testCapsule(Point3(1.4f, -2, 0), Point3(1.4f, 2, 0), 0.5f)); // 1.4 < 1.5
  EXPECT_FALSE(s.testCapsule(Point3(1.5f, -2, 0), Point3(1.5f, 2, 0), 0.5f)); // 1.5 is not below 1.5
  EXPECT_TRUE(s.testCapsule(Point3(0, 4, 0), Point3(0, 1.2f, 0), 0.3f));      // end 1.2 from the centre
  EXPECT_FALSE(s.testCapsule(Point3(0, 1.31f, 0), Point3(0, 4, 0), 0.3f));
  EXPECT_FALSE(TriggerSphereRegion(Point3(0, 0, 0), -1.f).testCapsule(Point3(0, 0, 0), Point3(0, 1, 0), 0.5f));
  // segment: at most r from the centre
  EXPECT_TRUE(s.testSegment(Point3(-5, 1, 0), Point3(1, 0, 0), 10));
  EXPECT_FALSE(s.testSegment(Point3(-5, 1.01f, 0), Point3(1, 0, 0), 10));
  EXPECT_FALSE(s.testSegment(Point3(-5, 0, 0), Point3(1, 0, 0), 3.9f));
  // The sphere's matrix carries the radius on its diagonal, zeros off it, and the centre in row 3.
  TMatrix m = TriggerSphereRegion(Point3(1, 2, 3), 0.5f).getTm();
  EXPECT_EQ(m.m[0][0], 0.5f);
  EXPECT_EQ(m.m[1][1], 0.5f);
  EXPECT_EQ(m.m[2][2], 0.5f);
  EXPECT_EQ(m.m[0][1], 0.f);
  EXPECT_EQ(m.m[3][2], 3.f);
}

// A fresh trigger is not usable, checks for presence and has no lock. Without a region, each act
// calls only onUpdate with its dt, and getTm answers the identity.
TEST_F(LevelServicesTest, WithoutARegionOnlyOnUpdateRuns)
{
  LsCapsuleEntity *e = capsuleAt(Point3(0, 0, 0));
  e->setName("walker");
  run(TRIGGER_SCRIPT);
  scene->addAndRemoveQueuedObjects();
  ScriptedTrigger *t = trigger("::t_t");
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->usable == false && t->internalCheck == true && t->lockTime == 0.f);
  for (int k = 0; k < 3; k++)
    t->act(0.25f, 0);
  EXPECT_EQ(i("::t_o.ups"), 3);
  EXPECT_FLOAT_EQ(f("::t_o.lastDt"), 0.25f);
  EXPECT_EQ(s("::t_o.acts"), "");
  // the identity without a region
  EXPECT_EQ(f("::t_t.getTm()[3].x"), 0.f);
  EXPECT_EQ(f("::t_t.getTm()[0].x"), 1.f);
}

// The box spans ±2 around (0,1,0), so a and b at x 0 and 0.5 are inside while far at x 9 is not.
// The entity without a body is skipped. The visit runs from the last entity added to the first,
// which gives "b,a,".
TEST_F(LevelServicesTest, EntitiesInTheRegionAreActivatedFromTheLastToTheFirst)
{
  capsuleAt(Point3(0, 0, 0))->setName("a");
  capsuleAt(Point3(0.5f, 0, 0))->setName("b");
  capsuleAt(Point3(9, 0, 0))->setName("far");
  bindEntity("t_plain", new RecEntity); // no collision body
  run(TRIGGER_SCRIPT);
  run("::t_t.setBoxRegion(TMatrix(Point3(4, 0, 0), Point3(0, 4, 0), Point3(0, 0, 4), Point3(0, 1, 0)))");
  scene->addAndRemoveQueuedObjects();
  trigger("::t_t")->act(0.1f, 0);
  EXPECT_EQ(s("::t_o.acts"), "b,a,");
  EXPECT_EQ(i("::t_o.ups"), 1);
}

// Both entities are inside, and b is visited first. Its onActivate locks for 2 s, which ends that
// visit before a is reached. While locked, act calls nothing and the use ray fails. The lock runs
// down by each act's dt: the fourth 0.5 s act after the lock reaches 2 s, and that act runs in
// full again.
TEST_F(LevelServicesTest, ALockInsideOnActivateStopsTheVisitAndSilencesTheTrigger)
{
  capsuleAt(Point3(0, 0, 0))->setName("a");
  capsuleAt(Point3(0.5f, 0, 0))->setName("b");
  run(TRIGGER_SCRIPT);
  run("::t_o.lockOnActivate = 2; ::t_t.setSphereRegion(Point3(0, 1, 0), 3)");
  scene->addAndRemoveQueuedObjects();
  ScriptedTrigger *t = trigger("::t_t");
  t->act(0.5f, 0);
  EXPECT_EQ(s("::t_o.acts"), "b,");
  EXPECT_EQ(i("::t_o.ups"), 1);
  for (int k = 0; k < 3; k++) // 1.5 s more: still locked
    t->act(0.5f, 0);
  EXPECT_EQ(i("::t_o.ups"), 1);
  EXPECT_EQ(s("::t_o.acts"), "b,");
  EXPECT_FALSE(t->useFacet.traceRay(Point3(-5, 1, 0), Point3(1, 0, 0), 10)) << "locked";
  t->act(0.5f, 0); // two seconds have passed
  EXPECT_EQ(i("::t_o.ups"), 2);
  EXPECT_EQ(s("::t_o.acts"), "b,b,");
}

// near, the last added, is visited first. Its onActivate swaps the region for a sphere around far,
// and the same visit then tests far against the new region, so both are activated in one act.
TEST_F(LevelServicesTest, ARegionReplacedByOnActivateServesTheRestOfTheVisit)
{
  capsuleAt(Point3(20, 0, 0))->setName("far");
  capsuleAt(Point3(0, 0, 0))->setName("near"); // visited first
  run(R"(
class MovingObj {
  trig = null; acts = "";
  function onActivate(e) {
    acts += e.getName() + ",";
    trig.setSphereRegion(Point3(20, 1, 0), 3);
  }
}
::m_o <- MovingObj();
::m_t <- ScriptedTrigger(::m_o);
::m_o.trig = ::m_t;
::m_t.setBoxRegion(TMatrix(Point3(4, 0, 0), Point3(0, 4, 0), Point3(0, 0, 4), Point3(0, 1, 0)));
)");
  scene->addAndRemoveQueuedObjects();
  trigger("::m_t")->act(0.1f, 0);
  EXPECT_EQ(s("::m_o.acts"), "near,far,");
}

// With the box spanning ±0.5, both capsule ends at y ±5.5 lie outside, and only the midpoint at y
// 0 makes it count.
TEST_F(LevelServicesTest, ACapsuleWithBothEndsOutsideAndItsMidpointInsideActivates)
{
  // the test capsule runs from the body's upper end (y 5.5) down to its feet raised by the radius (y -5.5)
  capsuleAt(Point3(0, -6, 0), 12.f, 0.5f)->setName("tall");
  run(TRIGGER_SCRIPT);
  run("::t_t.setBoxRegion(TMatrix(Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1), Point3(0, 0, 0)))");
  scene->addAndRemoveQueuedObjects();
  trigger("::t_t")->act(0.1f, 0);
  EXPECT_EQ(s("::t_o.acts"), "tall,");
}

// With the presence check off, act still calls onUpdate but activates no one, although hero stands
// inside the sphere. The use facet's ray fails until usable is set. After that, a ray toward the
// sphere hits and one pointing away misses. activate passes the entity to onActivate. A plain
// capsule entity has no use target.
TEST_F(LevelServicesTest, WithoutThePresenceCheckOnlyOnUpdateAndTheUseFacetWork)
{
  LsCapsuleEntity *e = capsuleAt(Point3(0, 0, 0));
  e->setName("hero");
  run(TRIGGER_SCRIPT);
  run("::t_t.internalCheck = false; ::t_t.setSphereRegion(Point3(0, 1, 0), 3)");
  scene->addAndRemoveQueuedObjects();
  ScriptedTrigger *t = trigger("::t_t");
  EXPECT_FALSE(t->internalCheck);
  t->act(0.1f, 0);
  EXPECT_EQ(i("::t_o.ups"), 1);
  EXPECT_EQ(s("::t_o.acts"), "");
  IUseTarget *use = entity_use_target(t);
  ASSERT_EQ(use, &t->useFacet);
  EXPECT_FALSE(use->traceRay(Point3(-5, 1, 0), Point3(1, 0, 0), 10)) << "not usable";
  run("::t_t.usable = true");
  EXPECT_TRUE(b("::t_t.usable"));
  EXPECT_TRUE(use->traceRay(Point3(-5, 1, 0), Point3(1, 0, 0), 10));
  EXPECT_FALSE(use->traceRay(Point3(-5, 1, 0), Point3(-1, 0, 0), 10));
  use->activate(e);
  EXPECT_EQ(s("::t_o.acts"), "hero,");
  EXPECT_STREQ(use->getDisplayText(), "");
  EXPECT_FALSE(use->useSpare1());
  EXPECT_FALSE(use->useSpare2());
  EXPECT_EQ(entity_use_target(e), nullptr);
}

// The script's onActivate calls the object even under a 5 s lock. The trigger passed as the entity
// yields an empty name, hence "null,,". A table without callbacks and a trigger without any object
// both act and activate without error.
TEST_F(LevelServicesTest, ScriptOnActivateCallsTheObjectWithoutALockCheck)
{
  run(TRIGGER_SCRIPT);
  run("::t_t.lock(5); ::t_t.onActivate(null); ::t_t.onActivate(::t_t)");
  EXPECT_EQ(s("::t_o.acts"), "null,,");
  EXPECT_THAT(err("::t_t.onActivate(3)"), HasSubstr("Incorrect function argument"));
  EXPECT_THAT(err("::t_t.lock(\"x\")"), HasSubstr("Incorrect function argument"));
  // an object without callbacks and a trigger without an object
  run("::t_bare <- ScriptedTrigger({}); ::t_none <- ScriptedTrigger(); ::t_bare.onActivate(null); ::t_none.onActivate(null)");
  scene->addAndRemoveQueuedObjects();
  trigger("::t_bare")->act(0.1f, 0);
  trigger("::t_none")->act(0.1f, 0);
}

// A box region's getTm answers its matrix as given. A sphere region's getTm has the radius on the
// diagonal and the centre in row 3, and its kind is 2.
TEST_F(LevelServicesTest, GetTmAnswersTheRegionsMatrix)
{
  run(TRIGGER_SCRIPT);
  run("::t_t.setBoxRegion(TMatrix(Point3(4, 0, 0), Point3(0, 2, 0), Point3(0, 0, 1), Point3(7, 8, 9)))");
  EXPECT_EQ(f("::t_t.getTm()[0].x"), 4.f);
  EXPECT_EQ(f("::t_t.getTm()[3].y"), 8.f);
  run("::t_t.setSphereRegion(Point3(1, 2, 3), 0.5)");
  EXPECT_EQ(f("::t_t.getTm()[1].y"), 0.5f);
  EXPECT_EQ(f("::t_t.getTm()[3].z"), 3.f);
  EXPECT_EQ(trigger("::t_t")->region->kind(), 2);
}

// A sphere object's matrix with scale 2 gives radius 1 at its translation. Names are matched
// without regard to case, so "CRATE" finds crate. Scale 4 gives a box of ±2. A point object also
// becomes a box (kind 1): its unit matrix spans ±0.5, so (0,3.4,0) lies inside. An unknown name is
// a script fatal.
TEST_F(LevelServicesTest, RegionsFromLevelScriptObjects)
{
  auto add = [&](const char *name, int type, const TMatrix &tm) {
    auto *o = new ScriptObject;
    o->name = name;
    o->type = type;
    o->tm = tm;
    scene->scriptObjects.list.push_back(o);
  };
  add("ball", ScriptObject::SPHERE, ls_scaled_tm(2, 2, 2, Point3(5, 0, 0)));
  add("crate", ScriptObject::BOX, ls_scaled_tm(4, 4, 4, Point3(0, 0, 0)));
  add("spot", ScriptObject::POINT, ls_scaled_tm(1, 1, 1, Point3(0, 3, 0)));
  run(TRIGGER_SCRIPT);
  ScriptedTrigger *t = trigger("::t_t");
  run("::t_t.setRegionByObjName(\"ball\")");
  ASSERT_EQ(t->region->kind(), 2);
  auto *sp = static_cast<TriggerSphereRegion *>(t->region);
  EXPECT_FLOAT_EQ(sp->radius, 1.f);
  EXPECT_EQ(sp->centre.x, 5.f);
  run("::t_t.setRegionByObjName(\"CRATE\")");
  ASSERT_EQ(t->region->kind(), 1);
  EXPECT_TRUE(t->region->testPoint(Point3(1.9f, 0, 0)));
  run("::t_t.setRegionByObjName(\"spot\")");
  ASSERT_EQ(t->region->kind(), 1);
  EXPECT_TRUE(t->region->testPoint(Point3(0, 3.4f, 0)));
  EXPECT_SQ_FATAL_MSG(run("::t_t.setRegionByObjName(\"nowhere\")"), "No object 'nowhere' in scene");
}

// Once removed from the scene, the trigger is still reachable from the script, but act, the use
// facet and the script's onActivate each call nothing.
TEST_F(LevelServicesTest, AfterRemovalFromTheSceneNoCallbackRuns)
{
  LsCapsuleEntity *e = capsuleAt(Point3(0, 0, 0));
  e->setName("e");
  run(TRIGGER_SCRIPT);
  run("::t_t.usable = true; ::t_t.setSphereRegion(Point3(0, 1, 0), 3)");
  scene->addAndRemoveQueuedObjects();
  ScriptedTrigger *t = trigger("::t_t");
  t->act(0.1f, 0);
  EXPECT_EQ(i("::t_o.ups"), 1);
  EXPECT_EQ(s("::t_o.acts"), "e,");
  run("::t_o.acts = \"\"");
  scene->queueRemove(t);
  scene->addAndRemoveQueuedObjects();
  ASSERT_EQ(trigger("::t_t"), t) << "the script instance keeps the trigger";
  t->act(0.1f, 0);
  t->useFacet.activate(e);
  run("::t_t.onActivate(null)");
  EXPECT_EQ(i("::t_o.ups"), 1);
  EXPECT_EQ(s("::t_o.acts"), "");
}

// An exception thrown in onUpdate during act ends in a fatal report carrying the script call
// failure.
TEST_F(LevelServicesTest, AFailingCallbackIsFatal)
{
  run("::t_bad <- ScriptedTrigger({ function onUpdate(dt) { throw \"no\" } })");
  scene->addAndRemoveQueuedObjects();
  ScriptedTrigger *t = trigger("::t_bad");
  EXPECT_SQ_FATAL_MSG(t->act(0.1f, 0), "exception: SquirrelError(_T(\"SquirrelFunction<> call failed\"))");
}

// The class descriptor is registered by name under GameEntity. A trigger made by create() has no
// script object, so acting with a region calls nothing and onActivate stays unbound.
TEST_F(LevelServicesTest, TriggersAreCreatableByClassName)
{
  EXPECT_STREQ(scripted_trigger_class_desc.name, "ScriptedTrigger");
  EXPECT_EQ(scripted_trigger_class_desc.parent, &game_entity_class_desc);
  EXPECT_TRUE(b("ScriptedTrigger() instanceof GameEntity"));
  const RuntimeClassDesc *d = find_runtime_class("ScriptedTrigger");
  ASSERT_EQ(d, &scripted_trigger_class_desc);
  auto *t = static_cast<ScriptedTrigger *>(static_cast<ZRuntimeObject *>(d->create()));
  scene->addAndRemoveQueuedObjects();
  t->setSphereRegion(Point3(0, 0, 0), 1.f);
  t->act(0.1f, 0); // no script object: nothing to call
  EXPECT_FALSE(t->onActivate.isBound());
}
