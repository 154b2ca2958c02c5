// The AI script classes on the real script host: argument checks, results, the FIRE_ constants,
// the "nav" table, and instances that outlive their native objects.
#include "aiTestUtil.h"
#include "navTestGraphs.h"
#include <AI/aiController.h>
#include <AI/aiLevelQueries.h>
#include <AI/aiPerception.h>
#include <AI/aiScript.h>
#include <AI/navGraph.h>
#include <AI/obstacleSensor.h>
#include <AI/pathWalker.h>
#include <gameWorld/ost_animCharController.h>
#include <gameWorld/ost_walker.h>
#include <qbldWriter.h>
#include <testLevelWriter.h>
#include <math.h>
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Flat ground at y 0, nothing else.
struct ScriptLevel final : AILevelQueries
{
  bool traceRay(const Point3 &s, const Point3 &d, float &dist) override
  {
    if (d.y >= 0 || s.y < 0 || s.y / -d.y > dist)
      return false;
    dist = s.y / -d.y;
    return true;
  }
  bool staticBlocked(const Point3 &, const Point3 &) override { return false; }
  bool worldLoaded() override { return true; }
};

struct ScriptPathOwner final : PathWalkerOwner
{
  Point3 pos{2, 0, 3}, fwd{1, 0, 0};
  ObstacleSensor *sensor = nullptr;
  Point3 getPathWalkerPos() override { return pos; }
  Point3 getPathWalkerForward() override { return fwd; }
  ObstacleSensor *getPathWalkerSensor() override { return sensor; }
};

class ScriptPercWalker : public AiTestWalker
{
public:
  bool dead = false;
  bool isDead() override { return dead; }
  bool isEnemy(GameEntity *o) override
  {
    ITeamMember *m = o->getTeamMemberFacet();
    return m && m->getTeamId() == 2;
  }
};

struct ScriptPercOwner final : PerceptionOwner
{
  GameEntity *walker = nullptr;
  GameEntity *getPerceptionWalker() override { return walker; }
  void sayPerceptionPhrase(int) override {}
};

class AiScriptClassTest : public AiScriptTest
{
protected:
  ScriptLevel level;
  AILevelQueries *oldLevel = nullptr;
  ScriptPathOwner pathOwner;
  ScriptPercOwner percOwner;
  std::unique_ptr<PathWalker> pw;
  std::unique_ptr<ObstacleSensor> sensor;
  std::unique_ptr<AIPerception> perc;

  void SetUp() override
  {
    AiScriptTest::SetUp();
    oldLevel = set_ai_level_queries(&level);
    obstacle_sensors_reset_shared();
    nav_graph_acquire();
    nav_graph_clear();
    pw = std::make_unique<PathWalker>(&pathOwner);
    sensor = std::make_unique<ObstacleSensor>();
    ScriptPercWalker *self = new ScriptPercWalker;
    self->team = 1;
    scene->addAndRemoveQueuedObjects();
    percOwner.walker = self;
    perc = std::make_unique<AIPerception>(&percOwner);
    setRoot("t_pw", [&] { sq_push_path_walker(vm(), pw.get()); });
    setRoot("t_os", [&] { sq_push_obstacle_sensor(vm(), sensor.get()); });
    setRoot("t_perc", [&] { sq_push_ai_perception(vm(), perc.get()); });
  }
  void TearDown() override
  {
    run("foreach (k, v in ::getroottable()) if (k.len() > 2 && k.slice(0, 2) == \"t_\") delete ::getroottable()[k]");
    perc.reset();
    sensor.reset();
    pw.reset();
    nav_graph_release();
    obstacle_sensors_reset_shared();
    set_ai_level_queries(oldLevel);
    AiScriptTest::TearDown();
  }
  template <class F>
  void setRoot(const char *name, F push)
  {
    push();
    SquirrelVM::getRootTable().setValue(name, sq_get_stack_object(vm(), -1));
    sq_pop(vm(), 1);
  }
  ScriptPercWalker *character(Point3 pos, int team)
  {
    ScriptPercWalker *w = new ScriptPercWalker;
    w->pos = pos;
    w->team = team;
    scene->addAndRemoveQueuedObjects();
    return w;
  }
  void loadGraph(const NavGraphRec &g)
  {
    std::vector<uint8_t> data = write_nav_graph(g);
    ASSERT_EQ(nav_graph_load_data(data.data(), int(data.size())), NAV_LOAD_OK);
  }
};

const char *const BAD_ARG = "Incorrect function argument";
const char *const GONE = "the object is not a class instance";

struct ArgCase
{
  const char *call;
  const char *error; // "" when the call succeeds
};
} // namespace

TEST_F(AiScriptClassTest, ArgumentsAreCheckedByKindBeforeTheNativeRuns)
{
  const ArgCase cases[] = {
    // int: integers only
    {"t_perc.getEnemy(0)", ""},
    {"t_perc.getEnemy(0.0)", BAD_ARG},
    {"t_perc.getFriend(\"0\")", BAD_ARG},
    {"t_perc.getFriend()", BAD_ARG},
    {"t_perc.getNumEnemies()", ""},
    // bool: booleans only
    {"t_pw.reset(true)", ""},
    {"t_pw.reset(1)", BAD_ARG},
    {"t_pw.reset(null)", BAD_ARG},
    {"t_pw.reset()", BAD_ARG},
    // number: an integer or a float
    {"t_pw.setCheckDistance(1)", ""},
    {"t_pw.setCheckDistance(0.5)", ""},
    {"t_pw.setCheckDistance(true)", BAD_ARG},
    {"t_pw.setCheckDistance(null)", BAD_ARG},
    // Point3
    {"t_pw.findPath(::Point3(4, 0, 3))", ""},
    {"t_pw.findPath(4)", BAD_ARG},
    {"t_pw.findPath(::TMatrix())", BAD_ARG},
    {"t_pw.findPath()", BAD_ARG},
    {"t_os.getWalkDir(::Point3(1, 0, 0), ::Point3(0, 0, 0), ::Point3(5, 0, 0))", ""},
    {"t_os.getWalkDir(::Point3(1, 0, 0), ::Point3(0, 0, 0))", BAD_ARG},
    {"t_os.getFlyDir(::Point3(1, 0, 0), ::Point3(0, 0, 0), ::Point3(5, 0, 0), 1)", ""},
    {"t_os.getFlyDir(::Point3(1, 0, 0), ::Point3(0, 0, 0), ::Point3(5, 0, 0), \"1\")", BAD_ARG},
    {"t_os.setWalkerParams(12, 2.3, 1.6, 1.5, 0.5, false)", ""},
    {"t_os.setWalkerParams(12, 2.3, 1.6, 1.5, 0.5, 0)", BAD_ARG},
    {"t_os.setWalkerParams(12, 2.3, 1.6, 1.5, 0.5)", BAD_ARG},
    {"t_os.setWalkerParams(12, 2.3, 1.6, \"1.5\", 0.5, true)", BAD_ARG},
    {"t_os.resetBestFlyDir()", ""},
    // instances of a named class
    {"t_os.setPathPlannerGraph(::PathPlannerGraph([::Point3(0, 1, 0)], 1, -1, 1))", ""},
    {"t_os.setPathPlannerGraph(null)", BAD_ARG},
    {"t_os.setPathPlannerGraph(t_pw)", BAD_ARG},
    // this must be an instance of the method's class
    {"t_pw.inProgress.call(t_perc)", GONE},
    {"t_pw.inProgress.call(::Point3())", GONE},
    {"t_pw.inProgress.call(7)", GONE},
    {"::PathWalker().inProgress()", GONE},
    {"::AIPerception().getNumEnemies()", GONE},
    {"::ObstacleSensor().resetBestFlyDir()", GONE},
    {"::INavArea().getCenter()", GONE},
    {"::PerceptionPerson().getWalker()", GONE},
    // a member of an instance without its object: the machine reports the failed _get as a missing index
    {"::PerceptionPerson().timeNotBeingVisible", "the index 'timeNotBeingVisible' does not exist"},
    // nav
    {"::nav.get_area_by_pos(::Point3())", ""},
    {"::nav.get_area_by_pos(1)", BAD_ARG},
    {"::nav.find_area(::Point3(), 5, null, function(a) { return 0; })", ""},
    {"::nav.find_area(::Point3(), 5, this, \"f\")", BAD_ARG},
    {"::nav.find_area(::Point3(), \"5\", this, function(a) { return 0; })", BAD_ARG},
    {"::nav.find_area(::Point3(), 5, this)", BAD_ARG},
    {"::nav.enum_areas(null, ::Point3(), 5)", BAD_ARG},
    {"::nav.enum_areas(::INavArea(), ::Point3(), 5)", BAD_ARG},
  };
  for (const ArgCase &c : cases)
    EXPECT_EQ(err(c.call), c.error) << c.call;
}

TEST_F(AiScriptClassTest, ConversionsAndResults)
{
  // setCheckDistance (1) sets 1.0; a refused call changes nothing.
  run("t_pw.setCheckDistance(1)");
  EXPECT_EQ(pw->checkDistance, 1.0f);
  EXPECT_EQ(err("t_pw.setCheckDistance(\"3\")"), BAD_ARG);
  EXPECT_EQ(pw->checkDistance, 1.0f);
  pw->replanCooldown = 0.2f;
  EXPECT_EQ(err("t_pw.reset(1)"), BAD_ARG);
  EXPECT_EQ(pw->replanCooldown, 0.2f);
  run("t_pw.reset(true)");
  EXPECT_EQ(pw->replanCooldown, 0.f);

  // Without a path the goal and the next point are the walker's position.
  EXPECT_FALSE(b("t_pw.inProgress()"));
  EXPECT_EQ(s("::format(\"%g %g %g\", t_pw.getFinishPt().x, t_pw.getFinishPt().y, t_pw.getFinishPt().z)"), "2 0 3");
  EXPECT_EQ(s("::format(\"%g %g %g\", t_pw.getNextPt().x, t_pw.getNextPt().y, t_pw.getNextPt().z)"), "2 0 3");
  EXPECT_EQ(s("::format(\"%g %g %g\", t_pw.getDestDir().x, t_pw.getDestDir().y, t_pw.getDestDir().z)"), "1 0 0");
  // A path without areas (the sensor finds the way): the goal on the ground + 0.5.
  pathOwner.sensor = sensor.get();
  EXPECT_TRUE(b("t_pw.findPath(::Point3(7, 2, 3))"));
  EXPECT_TRUE(b("t_pw.inProgress()"));
  EXPECT_EQ(s("::format(\"%g %g %g\", t_pw.getFinishPt().x, t_pw.getFinishPt().y, t_pw.getFinishPt().z)"), "7 0.5 3");
  EXPECT_EQ(s("::format(\"%g\", t_pw.getNextPt().y)"), "0.5");
  // Results are copies.
  run("local p = t_pw.getFinishPt(); p.x = 100");
  EXPECT_EQ(pw->points[0].x, 7.f);
  // A goal too near fails with the cooldown.
  EXPECT_FALSE(b("t_pw.findPath(::Point3(2.05, 0, 3))"));
  EXPECT_FLOAT_EQ(pw->replanCooldown, 0.3f);

  // getWalkDir answering 0 leaves the script's direction alone; otherwise it is written in place.
  sensor->setWalkerParams(12, 2.3f, 1.6f, 1.5f, 0.5f, false);
  for (int k = 0; k < ObstacleSensor::SECTORS; k++)
  {
    Point3 d = ObstacleSensor::sectorDir(k);
    obstacle_ring_record(Point3(d.x * 3, 1, d.z * 3));
  }
  run("t_dir <- ::Point3(0.25, 0.5, 0.75)");
  EXPECT_EQ(i("t_os.getWalkDir(t_dir, ::Point3(0, 0, 0), ::Point3(5, 0, 0))"), 0);
  EXPECT_EQ(s("::format(\"%g %g %g\", t_dir.x, t_dir.y, t_dir.z)"), "0.25 0.5 0.75");
  EXPECT_EQ(i("t_os.getWalkDir(t_dir, ::Point3(100, 0, 0), ::Point3(105, 0, 0))"), 1);
  EXPECT_EQ(s("::format(\"%g %g %g\", t_dir.x, t_dir.y, t_dir.z)"), "1 0 0");
  // getFlyDir: a clear direct way answers its length and the unit direction.
  run("t_dir = ::Point3(0, 0, 0)");
  EXPECT_FLOAT_EQ(f("t_os.getFlyDir(t_dir, ::Point3(0, 10, 0), ::Point3(0, 10, 4), 0)"), 4.f);
  EXPECT_EQ(s("::format(\"%g %g %g\", t_dir.x, t_dir.y, t_dir.z)"), "0 0 1");
  run("t_os.setWalkerParams(7, 2, 1, 1, 0.25, true)");
  EXPECT_EQ(sensor->range, 7.f);
  EXPECT_EQ(sensor->stepHeight, 0.25f);
  EXPECT_TRUE(sensor->canJump);
  run("t_os.setPathPlannerGraph(::PathPlannerGraph([::Point3(0, 1, 0), ::Point3(3, 1, 0)], 1, -1, 1))");
  ASSERT_NE(sensor->graph.get(), nullptr);
  EXPECT_EQ(sensor->graph->nodeCount(), 2);

  EXPECT_EQ(i("::FIRE_NONE"), 0);
  EXPECT_EQ(i("::FIRE_PRIMARY"), 1);
  EXPECT_EQ(i("::FIRE_SECONDARY"), 2);
}

TEST_F(AiScriptClassTest, PerceptionListsAndPersons)
{
  ScriptPercWalker *enemy = character(Point3(5, 0, 0), 2);
  character(Point3(3, 0, 0), 1);
  character(Point3(4, 0, 0), 3);
  for (int k = 0; k < 7; k++)
    perc->update(0.03f);
  ASSERT_EQ(perc->getNumEnemies(), 1);
  EXPECT_EQ(i("t_perc.getNumEnemies()"), 1);
  EXPECT_EQ(i("t_perc.getNumFriends()"), 2);
  // Out of range: null.
  EXPECT_EQ(s("typeof t_perc.getEnemy(1)"), "null");
  EXPECT_EQ(s("typeof t_perc.getEnemy(-1)"), "null");
  EXPECT_EQ(s("typeof t_perc.getFriend(2)"), "null");
  run("t_person <- t_perc.getEnemy(0)");
  EXPECT_EQ(native<PerceptionPerson>("t_person"), perc->getEnemy(0));
  // Both instances of one person hold the same slot; the member reads and writes the person.
  run("t_person.timeNotBeingVisible = 2");
  EXPECT_EQ(perc->getEnemy(0)->timeNotBeingVisible, 2.f);
  EXPECT_FLOAT_EQ(f("t_perc.getEnemy(0).timeNotBeingVisible"), 2.f);
  // The stand-in characters are no Walker: getWalker answers null.
  EXPECT_EQ(s("typeof t_person.getWalker()"), "null");
  // The person is purged when its character dies: the instance is stale.
  enemy->dead = true;
  perc->update(0.03f);
  EXPECT_EQ(perc->getNumEnemies(), 0);
  EXPECT_EQ(err("t_person.getWalker()"), GONE);
  // (the machine reports a failed _get or _set as a missing index)
  EXPECT_EQ(err("t_person.timeNotBeingVisible"), "the index 'timeNotBeingVisible' does not exist");
  EXPECT_EQ(err("t_person.timeNotBeingVisible = 1"), "the index 'timeNotBeingVisible' does not exist");
}

TEST_F(AiScriptClassTest, APersonsWalkerIsACheckedWalkerInstance)
{
  Walker *w = new Walker;
  scene->addAndRemoveQueuedObjects();
  for (int k = 0; k < 7; k++)
    perc->update(0.03f);
  ASSERT_EQ(perc->getNumFriends(), 1); // no team: neutral
  run("t_w <- t_perc.getFriend(0).getWalker()");
  EXPECT_TRUE(b("t_w instanceof ::Walker"));
  EXPECT_EQ(native<GameEntity>("t_w"), w);
  EXPECT_EQ(err("t_w.getUID()"), "");
  // The walker leaves the level: its instance is stale, the person answers null until purged.
  scene->removeNow(w);
  EXPECT_EQ(err("t_w.getUID()"), GONE);
  EXPECT_EQ(s("typeof t_perc.getFriend(0).getWalker()"), "null");
  perc->update(0.03f);
  EXPECT_EQ(i("t_perc.getNumFriends()"), 0);
}

TEST_F(AiScriptClassTest, InstancesOfGoneObjectsRaiseInsteadOfReachingThem)
{
  run("t_pw2 <- t_pw; t_os2 <- t_os; t_perc2 <- t_perc");
  const int slots = script_record_slot_count();
  pw.reset();
  sensor.reset();
  perc.reset();
  EXPECT_EQ(script_record_slot_count(), slots - 3);
  const ArgCase cases[] = {
    {"t_pw.inProgress()", GONE},
    {"t_pw2.findPath(::Point3())", GONE},
    {"t_pw.getFinishPt()", GONE},
    {"t_os.resetBestFlyDir()", GONE},
    {"t_os2.getWalkDir(::Point3(), ::Point3(), ::Point3())", GONE},
    {"t_perc.getNumEnemies()", GONE},
    {"t_perc2.getEnemy(0)", GONE},
  };
  for (const ArgCase &c : cases)
    EXPECT_EQ(err(c.call), c.error) << c.call;
  // New objects, perhaps at the old addresses, are not reached through the old instances.
  pw = std::make_unique<PathWalker>(&pathOwner);
  perc = std::make_unique<AIPerception>(&percOwner);
  EXPECT_EQ(err("t_pw.inProgress()"), GONE);
  EXPECT_EQ(err("t_perc.getNumEnemies()"), GONE);
  setRoot("t_pw3", [&] { sq_push_path_walker(vm(), pw.get()); });
  EXPECT_EQ(err("t_pw3.inProgress()"), "");
}

TEST_F(AiScriptClassTest, NavTableAndAreas)
{
  EXPECT_EQ(s("typeof ::nav.get_area_by_pos(::Point3(5, 0, 5))"), "null");
  // 3 x 2 areas of 10 m; indices 0 1 2 on the first row, 3 4 5 on the second.
  loadGraph(make_nav_area_grid(3, 2, 10));
  run("t_a <- ::nav.get_area_by_pos(::Point3(5, 0, 5))");
  EXPECT_EQ(s("::format(\"%g %g %g\", t_a.getCenter().x, t_a.getCenter().y, t_a.getCenter().z)"), "5 0 5");
  EXPECT_EQ(native<INavArea>("t_a"), nav_areas()[0]);
  // enum_areas: depth first within the radius, one instance per area.
  run("t_list <- ::nav.enum_areas(t_a, ::Point3(5, 0, 5), 100)");
  EXPECT_EQ(i("t_list.len()"), 6);
  EXPECT_EQ(s("::format(\"%g %g\", t_list[3].getCenter().x, t_list[3].getCenter().z)"), "25 15"); // 0 1 2 5 ...
  EXPECT_EQ(i("::nav.enum_areas(t_a, ::Point3(5, 0, 5), 11).len()"), 3); // integer radius
  // find_area calls the function as a method of the object, with each area.
  run("t_scorer <- { seen = 0, want = 15.0, function score(a) { seen++; local c = a.getCenter(); "
      "return c.z == want ? c.x : -1 } }");
  run("t_best <- ::nav.find_area(::Point3(5, 0, 5), 100, t_scorer, t_scorer.score)");
  EXPECT_EQ(i("t_scorer.seen"), 6);
  EXPECT_EQ(s("::format(\"%g %g\", t_best.getCenter().x, t_best.getCenter().z)"), "25 15");
  // Scores of -1 everywhere: null.
  EXPECT_EQ(s("typeof ::nav.find_area(::Point3(5, 0, 5), 100, this, function(a) { return -1 })"), "null");
  EXPECT_EQ(s("typeof ::nav.find_area(::Point3(5, 0, 5), 100, this, function(a) { return -1.5 })"), "null");

  // A split destroys the area: its instances and the lists holding it go stale, the others stay.
  run("t_b <- t_list[1]");
  INavArea *first = nullptr, *second = nullptr;
  ASSERT_TRUE(nav_areas()[0]->split(true, 5.f, &first, &second));
  EXPECT_EQ(err("t_a.getCenter()"), GONE);
  EXPECT_EQ(err("t_list[0].getCenter()"), GONE);
  EXPECT_EQ(err("::nav.enum_areas(t_a, ::Point3(5, 0, 5), 100)"), BAD_ARG);
  EXPECT_EQ(err("t_b.getCenter()"), "");
  // A merge destroys the other area.
  INavArea *b = native<INavArea>("t_b");
  ASSERT_NE(b, nullptr);
  run("t_c <- ::nav.get_area_by_pos(::Point3(25, 0, 5))");
  ASSERT_TRUE(b->merge(native<INavArea>("t_c")));
  EXPECT_EQ(err("t_c.getCenter()"), GONE);
  EXPECT_EQ(err("t_b.getCenter()"), "");
  // The level's unload drops every area.
  nav_graph_clear();
  EXPECT_EQ(err("t_b.getCenter()"), GONE);
  EXPECT_EQ(err("t_best.getCenter()"), GONE);
}

TEST_F(AiScriptClassTest, AFailingScorerIsFatal)
{
  loadGraph(make_nav_area_grid(2, 1, 10));
  EXPECT_SQ_FATAL_MSG(run("::nav.find_area(::Point3(5, 0, 5), 100, this, function(a) { throw \"no\" })"),
    "exception: SquirrelError(_T(\"SquirrelFunction<> call failed\"))");
}

TEST_F(AiScriptClassTest, PushesOfMissingClassesAreFatal)
{
  loadGraph(make_nav_area_grid(1, 1, 10));
  ScriptPercWalker *enemy = character(Point3(5, 0, 0), 2);
  (void)enemy;
  for (int k = 0; k < 7; k++)
    perc->update(0.03f);
  struct PushCase
  {
    const char *cls;
    SQUserPointer tag;
    std::function<void()> push;
  } cases[] = {
    {"PathWalker", SqClassTag<PathWalker>::tag(), [&] { sq_push_path_walker(vm(), pw.get()); }},
    {"ObstacleSensor", SqClassTag<ObstacleSensor>::tag(), [&] { sq_push_obstacle_sensor(vm(), sensor.get()); }},
    {"AIPerception", SqClassTag<AIPerception>::tag(), [&] { sq_push_ai_perception(vm(), perc.get()); }},
    {"PerceptionPerson", SqClassTag<PerceptionPerson>::tag(), [&] { eval("t_perc.getEnemy(0)"); }},
    {"INavArea", SqClassTag<INavArea>::tag(), [&] { eval("::nav.get_area_by_pos(::Point3(5, 0, 5))"); }},
  };
  for (const PushCase &c : cases)
    EXPECT_SQ_FATAL_MSG(
      {
        SquirrelVM::getClassRegistry().push();
        sq_pushinteger(vm(), sq_type_tag_key(c.tag));
        sq_deleteslot(vm(), -2, SQFalse);
        sq_pop(vm(), 1);
        c.push();
      },
      std::string("exception: SquirrelError(_T(\"Push(): could not create INSTANCE of \" \"") + c.cls + "\"))")
      << c.cls;
}

namespace
{
class AiScriptControllerTest : public AiScriptClassTest
{
protected:
  // A walker of the scene under a new controller (the walker holds it); the controller's
  // instance in t_ctl.
  AIController *ctlWalker(Walker **out = nullptr)
  {
    Walker *w = new Walker;
    AIController *c = new AIController;
    w->controller = c;
    c->setControlledEntity(w);
    scene->addAndRemoveQueuedObjects();
    setRoot("t_ctl", [&] { sq_push_ai_controller(vm(), c); });
    if (out)
      *out = w;
    return c;
  }
};
} // namespace

TEST_F(AiScriptControllerTest, ControllerMethodsCheckTheirArguments)
{
  AIController *c = ctlWalker();
  run("class t_Bhv extends ::AIScriptBhv {}");
  const ArgCase cases[] = {
    {"t_ctl.setWalkerMove(3, ::Point3(1, 0, 0))", ""},
    {"t_ctl.setWalkerMove(3.0, ::Point3(1, 0, 0))", BAD_ARG},
    {"t_ctl.setWalkerMove(3)", BAD_ARG},
    {"t_ctl.setWalkerViewDir(::Point3(1, 0, 0), 1)", ""},
    {"t_ctl.setWalkerViewDir(::Point3(1, 0, 0), false)", BAD_ARG},
    {"t_ctl.turnTo(::Point3(4, 0, 0))", ""},
    {"t_ctl.turnTo(null)", BAD_ARG},
    {"t_ctl.initVoice(\"nobody\")", ""},
    {"t_ctl.initVoice(1)", BAD_ARG},
    {"t_ctl.initScriptBehaviors(t_Bhv(t_ctl), \"\")", ""},
    {"t_ctl.initScriptBehaviors(null, \"x\")", ""},
    {"t_ctl.initScriptBehaviors(null)", BAD_ARG},
    {"t_ctl.initScriptBehaviors(t_ctl, \"x\")", BAD_ARG},
    {"t_ctl.initScriptBehaviors(5, \"x\")", BAD_ARG},
    {"t_ctl.initBehaviors(\"Script\")", BAD_ARG},
    {"t_ctl.initBehaviors(\"Script\", 1)", BAD_ARG},
    // no create_script_bhv: its lookup's error
    {"t_ctl.initBehaviors(\"script\", \"grunt\")", "the index doesn't exist"},
    {"t_ctl.getStuckTime()", ""},
    {"t_ctl.resetStuckChecker()", ""},
    {"t_ctl.getPathWalker.call(t_pw)", GONE},
    {"::AIController.getStuckTime.call(::Point3())", GONE},
    {"t_ctl.curWeaponFire = 1.5", ""}, // members convert as members do
  };
  for (const ArgCase &k : cases)
    EXPECT_EQ(err(k.call), k.error) << k.call;
  EXPECT_EQ(c->bhv, nullptr);
}

TEST_F(AiScriptControllerTest, ComponentsParamsAndMembers)
{
  Walker *w = nullptr;
  AIController *c = ctlWalker(&w);
  EXPECT_EQ(native<PathWalker>("t_ctl.getPathWalker()"), c->pathWalker);
  EXPECT_EQ(native<ObstacleSensor>("t_ctl.getObstacleSensor()"), c->obstacleSensor);
  EXPECT_EQ(native<AIPerception>("t_ctl.getPerception()"), c->perception);
  EXPECT_EQ(native<GameEntity>("t_ctl.getGameWalker()"), w);
  EXPECT_TRUE(b("t_ctl.getGameWalker() instanceof ::Walker"));
  EXPECT_TRUE(b("t_ctl instanceof ::AIController"));
  // params: a copy on reading, every field (the step period too) on writing.
  EXPECT_FLOAT_EQ(f("t_ctl.params.maxStandDeviation"), 0.05f);
  EXPECT_FLOAT_EQ(f("t_ctl.params.aimErrorMax"), 0.8f);
  EXPECT_FLOAT_EQ(f("t_ctl.params.aimErrorMin"), 0.2f);
  run("local p = t_ctl.params; p.aimSpeed = 5");
  EXPECT_FLOAT_EQ(c->params.aimSpeed, 0.8f);
  run("t_p <- ::AIControllerParams()");
  EXPECT_EQ(f("t_p.maxMoveDeviation"), 0.f);
  run("t_p.aimSpeed = 3; t_p.maxStandDeviation = 0.25");
  ASSERT_GT(c->params.bhvStepPeriod, 0.f);
  run("t_ctl.params = t_p");
  EXPECT_EQ(c->params.bhvStepPeriod, 0.f);
  EXPECT_EQ(c->params.aimSpeed, 3.f);
  EXPECT_EQ(c->params.maxStandDeviation, 0.25f);
  EXPECT_EQ(c->params.maxMoveDeviation, 0.f);
  run("t_p.aimSpeed = 4");
  EXPECT_EQ(c->params.aimSpeed, 3.f); // a copy was taken
  // a script-made record steps the behaviour on every act; standing, the deviation is the field
  run("t_steps <- 0; class t_StepBhv extends ::AIScriptBhv { function updateActive(dt) { ::t_steps++ } }");
  run("t_ctl.initScriptBehaviors(t_StepBhv(t_ctl), \"\")");
  for (int k = 0; k < 3; k++)
    c->update(0.01f, 0);
  EXPECT_EQ(i("t_steps"), 3);
  EXPECT_EQ(c->getMaxDeviation(), 0.25f);
  run("t_ctl.params = ::AIControllerParams()");
  EXPECT_EQ(c->getMaxDeviation(), 0.f);
  // initScriptBehaviors (null, any string) removes the behaviour.
  ASSERT_NE(c->bhv, nullptr);
  run("t_ctl.initScriptBehaviors(null, \"x\")");
  EXPECT_EQ(c->bhv, nullptr);
  c->update(0.01f, 0);
  EXPECT_EQ(i("t_steps"), 3);
  // curWeaponFire and the constants.
  run("t_ctl.curWeaponFire = ::FIRE_SECONDARY");
  EXPECT_EQ(c->curWeaponFire, FIRE_SECONDARY);
  EXPECT_EQ(i("t_ctl.curWeaponFire"), 2);
  // movement and view commands reach the walker.
  run("t_ctl.turnTo(::Point3(0, 0, -5))");
  run("t_ctl.setWalkerMove(3, ::Point3(0, 0, -2))");
  EXPECT_FLOAT_EQ(f("t_ctl.getPathWalker().getDestDir().z"), -1.f);
}

TEST_F(AiScriptControllerTest, AScriptMadeControllerLivesWithItsInstanceAndTakesItsPartsAlong)
{
  const int live = ai_controller_count;
  run("t_c <- ::AIController()");
  EXPECT_EQ(ai_controller_count, live + 1);
  AIController *c = native<AIController>("t_c");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->getRefCount(), 1);
  EXPECT_EQ(s("typeof t_c.getGameWalker()"), "null");
  run("t_pw <- t_c.getPathWalker(); t_os <- t_c.getObstacleSensor(); t_perc <- t_c.getPerception()");
  EXPECT_FALSE(b("t_pw.inProgress()"));
  // A walker takes a reference too: the controller outlives the script's instance.
  Walker *w = new Walker;
  w->controller = c;
  c->setControlledEntity(w);
  scene->addAndRemoveQueuedObjects();
  EXPECT_EQ(c->getRefCount(), 2);
  run("t_c = null");
  EXPECT_EQ(ai_controller_count, live + 1);
  EXPECT_EQ(err("t_pw.inProgress()"), "");
  // The walker's death ends the controller and its parts: every instance of them is stale.
  scene->removeNow(w);
  EXPECT_EQ(ai_controller_count, live);
  for (const char *code : {"t_pw.inProgress()", "t_os.resetBestFlyDir()", "t_perc.getNumFriends()"})
    EXPECT_EQ(err(code), GONE) << code;
}

TEST_F(AiScriptControllerTest, PushedControllersGoStaleWithTheirWalker)
{
  Walker *w = nullptr;
  ctlWalker(&w);
  run("t_keep <- t_ctl");
  EXPECT_EQ(err("t_keep.getStuckTime()"), "");
  scene->removeNow(w);
  EXPECT_EQ(err("t_keep.getStuckTime()"), GONE);
  EXPECT_EQ(err("t_keep.initScriptBehaviors(null, \"x\")"), GONE);
}

TEST_F(AiScriptControllerTest, AnUnknownBehaviourClassIsFatal)
{
  ctlWalker();
  EXPECT_SQ_FATAL_MSG(run("t_ctl.initBehaviors(\"Brain\", \"grunt\")"), "Unknown AI bhv class 'Brain'");
}

// The level's AI demo behaviour on the host: the walker is moved along its move direction at
// 1.5 m/s while it walks; it reaches its target, stands, faces it and asks to fire at it while it
// lives, and follows it when it moves.
TEST_F(AiScriptControllerTest, TheDemoBehaviourWalksAPathToItsTargetAndFacesIt)
{
  Walker *me = nullptr;
  AIController *c = ctlWalker(&me);
  me->life = 100.f;
  me->charState.dir = Point3(1, 0, 0);
  Walker *her = new Walker;
  her->life = 100.f;
  her->charState.origin = Point3(0.5f, 0, 8);
  scene->addAndRemoveQueuedObjects();
  setRoot("t_her", [&] { sq_push_walker(vm(), her); });
  bind_anim_constants(); // CMT_ and the walkers' AnimCharState
  run(test_level_ai_chase_script());
  run("t_chase <- ::test_level_chase(t_ctl, t_her)");
  ASSERT_NE(c->bhv, nullptr);
  EXPECT_STREQ(c->bhv->getName(), "chase");
  auto chase = [&](int acts) {
    int walked = 0;
    for (int k = 0; k < acts; k++)
    {
      c->update(0.02f, 0);
      if (me->charState.charMoveType != CMT_WALK)
        continue;
      walked++;
      const Point3 d = me->charState.moveDir;
      me->charState.origin = Point3(me->charState.origin.x + d.x * 0.03f, 0, me->charState.origin.z + d.z * 0.03f);
    }
    return walked;
  };
  auto dist = [&] {
    const Point3 a = me->charState.origin, b = her->charState.origin;
    return sqrtf((a.x - b.x) * (a.x - b.x) + (a.z - b.z) * (a.z - b.z));
  };
  auto facing = [&](const char *what) {
    const Point3 a = me->charState.origin, b = her->charState.origin, f = me->charState.dir;
    const float d = dist();
    EXPECT_NEAR(f.x, (b.x - a.x) / d, 1e-4f) << what;
    EXPECT_NEAR(f.y, 0.f, 1e-6f) << what;
    EXPECT_NEAR(f.z, (b.z - a.z) / d, 1e-4f) << what;
  };
  EXPECT_GT(chase(20), 0);
  EXPECT_EQ(c->curWeaponFire, FIRE_NONE) << "no attack while walking";
  EXPECT_TRUE(c->pathWalker->inProgress()); // one point: no areas, the sensor finds the way
  EXPECT_EQ(c->pathWalker->points.size(), 1);
  EXPECT_NEAR(c->pathWalker->points[0].y, 0.5f, 1e-5f); // on the ground + 0.5
  chase(400); // 8 s: 6.5 m at 1.5 m/s take about 4.3 s
  EXPECT_LE(dist(), 1.5f);
  EXPECT_GT(dist(), 1.0f);
  EXPECT_EQ(me->charState.charMoveType, CMT_STAND);
  EXPECT_FALSE(c->pathWalker->inProgress());
  facing("reached");
  EXPECT_EQ(c->curWeaponFire, FIRE_PRIMARY) << "within reach it attacks";
  EXPECT_EQ(me->fireRequests, 1u);
  // She steps aside: it follows and faces her again.
  her->charState.origin = Point3(6, 0, me->charState.origin.z);
  EXPECT_GT(chase(400), 0);
  EXPECT_LE(dist(), 1.5f);
  EXPECT_EQ(me->charState.charMoveType, CMT_STAND);
  facing("followed");
  EXPECT_EQ(c->curWeaponFire, FIRE_PRIMARY);
  // Once she is dead it stands by her and strikes no more.
  her->life = -1.f;
  chase(10);
  EXPECT_EQ(c->curWeaponFire, FIRE_NONE);
  EXPECT_EQ(me->fireRequests, 0u);
}

// The demo's chase over the navigation graph, from the strip north of a yard to her in the yard's
// door: it goes for her straight round the door's end, never farther from her while she stands
// still, and when she steps aside (half a metre) it plans again at once, its path ending where she
// now stands.
TEST_F(AiScriptControllerTest, TheDemoChaseGoesForHerAndPlansAgainWhenSheMoves)
{
  loadGraph(nav_yard_with_a_door());
  Walker *me = nullptr;
  AIController *c = ctlWalker(&me);
  me->life = 100.f;
  me->charState.origin = Point3(9, 0, 21);
  me->charState.dir = Point3(0, 0, -1);
  Walker *her = new Walker;
  her->life = 100.f;
  her->charState.origin = Point3(11.5f, 0, 10);
  scene->addAndRemoveQueuedObjects();
  setRoot("t_her", [&] { sq_push_walker(vm(), her); });
  bind_anim_constants();
  run(test_level_ai_chase_script());
  run("t_chase <- ::test_level_chase(t_ctl, t_her)");
  auto dist = [&] {
    const Point3 a = me->charState.origin, b = her->charState.origin;
    return hypotf(a.x - b.x, a.z - b.z);
  };
  // one act of 0.02 s, walking 1.5 m/s
  auto act = [&] {
    c->update(0.02f, 0);
    if (me->charState.charMoveType == CMT_WALK)
    {
      const Point3 d = me->charState.moveDir;
      me->charState.origin = Point3(me->charState.origin.x + d.x * 0.03f, 0, me->charState.origin.z + d.z * 0.03f);
    }
  };
  float nearest = dist(), farthestBack = 0.f;
  for (int k = 0; k < 300; k++) // 6 s: a third of the way
  {
    act();
    farthestBack = fmaxf(farthestBack, dist() - nearest);
    nearest = fminf(nearest, dist());
  }
  EXPECT_LT(farthestBack, 0.01f) << "it walked away from her, to " << me->charState.origin.x << ","
                                 << me->charState.origin.z;
  ASSERT_TRUE(c->pathWalker->inProgress());
  // she steps half a metre aside: within two steps of the behaviour its path ends at her new place
  her->charState.origin = Point3(11.5f, 0, 10.5f);
  act(), act(), act();
  ASSERT_TRUE(c->pathWalker->inProgress());
  EXPECT_NEAR(c->pathWalker->getFinishPt().x, 11.5f, 0.01f);
  EXPECT_NEAR(c->pathWalker->getFinishPt().z, 10.5f, 0.01f);
  // and it reaches her: the straight walk of 11.9 m takes 8 s
  nearest = dist(), farthestBack = 0.f;
  for (int k = 0; k < 600 && dist() > 1.5f; k++)
  {
    act();
    farthestBack = fmaxf(farthestBack, dist() - nearest);
    nearest = fminf(nearest, dist());
  }
  EXPECT_LE(dist(), 1.5f);
  EXPECT_LT(farthestBack, 0.01f);
}
