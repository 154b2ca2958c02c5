// The script class "ParagraphWalker": members, teams, flagged effects, linked objects, movement
// probes, trigger sweeps and the fatal reports.
#include "humanoidTestUtil.h"
#include <shaders/ost_shaderVars.h>
#include <physics/ost_physObject.h>
#include <physics/ost_physWorld.h>

using namespace tmops;

namespace
{
// Before each test a small teams file is written and loaded, so that setTeam, getRelation and
// isEnemy have two named teams and one enemy pairing to work with. After each test the teams are
// released.
class HumanoidScriptTest : public HumanoidTest
{
protected:
  void SetUp() override
  {
    HumanoidTest::SetUp();
    // Teams get ids in the order they are listed, so Red is 0 and blue is 1. The enemies entry
    // writes the names in other letter cases, and TeamsAndRelations still expects the two teams to
    // be enemies.
    writeFile("teams.blk", "teams{ a:t=\"Red\"; b:t=\"blue\"; }\nenemies{ p{ x:t=\"red\"; y:t=\"blue\"; } }\n");
    // This must follow the write, because load_teams reads the file that was just written.
    load_teams("teams.blk");
  }
  void TearDown() override
  {
    // Teams are released before the base teardown, which undoes SetUp's steps in reverse order.
    release_teams();
    HumanoidTest::TearDown();
  }
  // "t_w" with a thin body 1 m high standing on its origin, for the trigger sweeps
  ParagraphWalker *makeSweeper()
  {
    ParagraphWalker *w = make("t_w");
    // The triggers in TriggerSweep are 0.002 wide and 0.2 apart. This small radius lets the body
    // at each tested place reach only the trigger there.
    w->params->rad = 0.01f;
    w->params->footUpOffset = 0.f;
    w->params->capsuleHeight = 1.f;
    return w;
  }
};
} // namespace

TEST_F(HumanoidScriptTest, ConstantsMembersAndDefaults)
{
  ParagraphWalker *w = make("t_w");
  // Reading the sum digit by digit gives friend 0, neutral 1 and enemy 2. These are the values
  // getRelation answers further on.
  EXPECT_EQ(i("REL_FRIEND * 100 + REL_NEUTRAL * 10 + REL_ENEMY"), 12);
  EXPECT_TRUE(b("::t_w instanceof ::Walker"));
  EXPECT_TRUE(b("::t_w.isCollidable && !::t_w.isFrozen && !::t_w.useFrozenShading"));
  EXPECT_EQ(f("::t_w.bonusColor.r + ::t_w.bonusColor.a"), 1.f);
  // A walker that has never been given a team reports -1.
  EXPECT_EQ(i("::t_w.teamId"), -1);
  // Every member is written from script and then read on the native side. The script's teamId
  // lands in the field team.
  run("::t_w.localTimeScale = 0.5; ::t_w.addPitch = ::Point3(1, 2, 3); ::t_w.isFrozen = true; ::t_w.jumpAttackDone = true;"
      "::t_w.inCutSceneMode = true; ::t_w.useFrozenShading = true; ::t_w.bonusColor = ::Color4(0.5, 0.25, 0, 1); ::t_w.teamId = 1");
  EXPECT_EQ(w->localTimeScale, 0.5f);
  EXPECT_EQ(w->addPitch.y, 2.f);
  EXPECT_TRUE(w->isFrozen && w->jumpAttackDone && w->inCutSceneMode && w->useFrozenShading);
  EXPECT_EQ(w->bonusColor.g, 0.25f);
  EXPECT_EQ(w->team, 1);
  // The fall limits keep their defaults, because the script never touched them.
  EXPECT_EQ(w->minFallHeight, 5.f);
  EXPECT_EQ(w->maxFallHeight, 20.f);
  EXPECT_EQ(w->maxFallDamage, 100.f);

  // the shading switches around the passes
  w->render();
  int frozen = 0;
  float col[4];
  // After render the global shader variables hold the walker's state: is_frozen is 1 from
  // isFrozen, and bonus_color's green is the 0.25 from bonusColor.
  EXPECT_TRUE(get_global_shader_int(find_shader_var_id("is_frozen"), frozen));
  EXPECT_EQ(frozen, 1);
  EXPECT_TRUE(get_global_shader_color4(find_shader_var_id("bonus_color"), col));
  EXPECT_EQ(col[1], 0.25f);
}

TEST_F(HumanoidScriptTest, TeamsAndRelations)
{
  make("t_w");
  make("t_o");
  run("::t_w.setTeam(\"RED\"); ::t_o.setTeam(\"Blue\")");
  // 0 * 10 + 1 = 1, so "RED" found Red (0) and "Blue" found blue (1).
  EXPECT_EQ(i("::t_w.teamId * 10 + ::t_o.teamId"), 1) << "case ignored";
  // 2 is REL_ENEMY, which comes from the enemies pairing in the teams file.
  EXPECT_EQ(i("::t_w.getRelation(::t_o)"), 2);
  EXPECT_TRUE(b("::t_w.isEnemy(::t_o)"));
  // A null argument answers neutral (1) instead of raising an error.
  EXPECT_EQ(i("::t_w.getRelation(null)"), 1);
  EXPECT_FALSE(b("::t_w.isEnemy(null)"));
  // An unknown team name leaves the walker with no team (-1), and a walker with no team is neutral
  // to the others.
  run("::t_o.setTeam(\"nobody\")");
  EXPECT_EQ(i("::t_o.teamId"), -1);
  EXPECT_EQ(i("::t_w.getRelation(::t_o)"), 1);
  // A number where a walker is expected is refused with the argument error.
  EXPECT_NE(err("::t_w.getRelation(3)").find("Incorrect function argument"), std::string::npos);
  ParagraphWalker *w = native<ParagraphWalker>("::t_w");
  run("::t_o.setTeam(\"blue\")");
  EXPECT_TRUE(w->isEnemyWalker(native<ParagraphWalker>("::t_o")));
  w->team = 1;
  EXPECT_FALSE(w->isEnemyWalker(w)) << "never its own enemy";
}

TEST_F(HumanoidScriptTest, FlaggedName)
{
  ParagraphWalker *w = make("t_w");
  EXPECT_FALSE(b("::t_w.getFlagged()"));
  run("::t_w.setFlagged(\"aura\")");
  EXPECT_TRUE(b("::t_w.getFlagged()"));
  // The name passed from script is kept verbatim in requestedFlagged.
  EXPECT_STREQ(w->requestedFlagged.str(), "aura");
  // Setting an empty name makes getFlagged false again.
  run("::t_w.setFlagged(\"\")");
  EXPECT_FALSE(b("::t_w.getFlagged()"));
}

TEST_F(HumanoidScriptTest, LinkedObjectTransform)
{
  // Each case gives a position and three angles, then the expected columns of the result: the x, y
  // and z axes and the translation.
  struct
  {
    Point3 pos, ang;
    Point3 x, y, z, p;
  } cases[] = {
    {Point3(1, 2, 3), Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, -1), Point3(1, 2, 3)},
    {Point3(1, 0, 0), Point3(0, 0, 90), Point3(0, 1, 0), Point3(-1, 0, 0), Point3(0, 0, -1), Point3(0, 1, 0)},
    {Point3(0, 0, 1), Point3(0, 90, 0), Point3(0, 0, -1), Point3(0, 1, 0), Point3(-1, 0, 0), Point3(1, 0, 0)},
    {Point3(0, 1, 0), Point3(90, 0, 0), Point3(1, 0, 0), Point3(0, 0, 1), Point3(0, 1, 0), Point3(0, 0, 1)},
  };
  for (auto &c : cases)
  {
    // The angles are in degrees. The expected columns show that the third axis is the rotated z
    // negated, and that the translation is the rotated position. For example, with a 90 degree yaw
    // about y, x goes to (0,0,-1), z goes to (1,0,0) and is stored as (-1,0,0), and the position
    // (0,0,1) ends at (1,0,0).
    TMatrix m = linked_object_tm(c.pos, c.ang);
    Point3 want[4] = {c.x, c.y, c.z, c.p};
    for (int a = 0; a < 4; a++)
    {
      // Index 3 is compared with the expected translation and 0 to 2 with the axes.
      Point3 got = axis(m, a);
      EXPECT_NEAR(got.x, want[a].x, 1e-6) << a;
      EXPECT_NEAR(got.y, want[a].y, 1e-6) << a;
      EXPECT_NEAR(got.z, want[a].z, 1e-6) << a;
    }
  }
}

TEST_F(HumanoidScriptTest, TraceWithoutDirectionAnswersTheDistance)
{
  ParagraphWalker *w = make("t_w");
  w->params->rad = 0.5f;
  // A zero direction gives back the asked distance unchanged, whatever the third argument is.
  EXPECT_FLOAT_EQ(f("::t_w.traceInstantMovement(::Point3(0, 0, 0), 3.0, 0.0)"), 3.f);
  EXPECT_FLOAT_EQ(f("::t_w.traceInstantMovement(::Point3(0, 0, 0), 0.25, 7)"), 0.25f);
}

TEST_F(HumanoidScriptTest, TraceStopsAtAWallOfMask2)
{
  ParagraphWalker *w = make("t_w");
  w->params->rad = 0.5f;
  w->params->footUpOffset = 0.f;
  w->params->capsuleHeight = 2.f;
  PhysWorld *world = new_obj<PhysWorld>();
  // The trace works against currentPhysWorld, so the wall's world is made current here. It is
  // cleared again before the world is deleted.
  currentPhysWorld = world;
  // a wall whose near face lies at x = 2.5 in front of every probe
  PhysObject *wall = phys_create_object(world);
  PhysShapeDesc d;
  TMatrix at;
  at.identity();
  d.initBox(at, 1, 10, 10);
  PhysShapeDesc *list[] = {&d};
  buildCollisionShape(list, wall, 1);
  TMatrix4 m, inv;
  m.identity();
  // The translation sits in the fourth row: the box, 1 wide, is centred at x = 3, so its near face
  // is at 2.5.
  m.m[3][0] = 3;
  // setTm takes the inverse together with the matrix.
  matrix44_inverse(m, inv);
  wall->body->setTm(m, inv);
  struct
  {
    int mask;
    float dist, answer;
  } cases[] = {{2, 5, 2}, {3, 5, 2}, {2, 1, 1}, {1, 5, 5}};
  for (auto &c : cases)
  {
    wall->body->collisionMask = c.mask;
    // The origin is reset before every probe so that each probe starts from 0.
    w->charState.origin = Point3(0, 0, 0);
    EXPECT_NEAR(trace_instant_movement(w, Point3(1, 0, 0), c.dist), c.answer, 1e-4) << c.mask << " " << c.dist;
  }
  // Moving away from the wall nothing is in the way, so the whole distance is answered.
  EXPECT_NEAR(trace_instant_movement(w, Point3(-1, 0, 0), 5), 5, 1e-4) << "away from the wall";
  phys_destroy_object(wall);
  currentPhysWorld = nullptr;
  del_obj(world);
}

// A trigger box from x0 to x1 along x, 2 m high and deep, standing on the ground.
static TMatrix trigger_box(float x0, float x1)
{
  TMatrix m;
  m.identity();
  // The diagonal scales a unit box. For example, trigger_box(-1, 2) is 3 wide, centred at x = 0.5,
  // with its centre 1 up so that its base rests at y = 0.
  m.m[0][0] = x1 - x0;
  m.m[1][1] = 2.f;
  m.m[2][2] = 2.f;
  m.m[3][0] = (x0 + x1) * 0.5f;
  m.m[3][1] = 1.f;
  return m;
}

TEST_F(HumanoidScriptTest, TriggerSweep)
{
  ParagraphWalker *w = makeSweeper();
  run("::t_hits <- []");
  // thin triggers across the x axis at the places the sweep may test
  float at[] = {0.f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f};
  for (float x : at)
  {
    auto *t = new ScriptedTrigger;
    t->setBoxRegion(trigger_box(x - 0.001f, x + 0.001f));
    // Each trigger appends its place times ten, rounded: 0, 2, 4, 6, 8 or 10.
    std::string fn = "function(who) { ::t_hits.append(" + std::to_string(int(x * 10 + 0.5f)) + "); }";
    SquirrelRef f = eval(fn);
    t->onActivate = SquirrelFunction<>(SquirrelVM::getRootTable(), f);
  }
  auto *locked = new ScriptedTrigger;
  locked->setBoxRegion(trigger_box(-1, 2));
  // The locked trigger and the one with internalCheck off both cover the whole path. Neither ever
  // appends 99.
  locked->lock(1);
  locked->onActivate = SquirrelFunction<>(SquirrelVM::getRootTable(), eval("function(w) { ::t_hits.append(99) }"));
  auto *off = new ScriptedTrigger;
  off->setBoxRegion(trigger_box(-1, 2));
  off->internalCheck = false;
  off->onActivate = locked->onActivate;
  // The queued triggers join the scene only here, before any sweep can see them.
  scene->addAndRemoveQueuedObjects();
  run("::t_w.checkTriggersOnMove(::Point3(1, 0, 0), 1.0, 0.4)");
  // With distance 1.0 and step 0.4 the sweep tests 0, 0.4 and 0.8, then the end 1.0, so the
  // triggers at 0, 4, 8 and 10 fire.
  EXPECT_EQ(run("local t = \"\"; foreach (h in ::t_hits) t += h + \",\"; return t;").toString(), std::string("0,4,8,10,"));
  run("::t_hits.clear(); ::t_w.checkTriggersOnMove(::Point3(1, 0, 0), -0.5, 0.4)");
  EXPECT_EQ(i("::t_hits.len()"), 0) << "distance below -step";
  EXPECT_NE(err("::t_w.checkTriggersOnMove(::Point3(1, 0, 0), 1.0, 0.0)").find("Incorrect function argument"),
    std::string::npos);
  EXPECT_EQ(i("::t_hits.len()"), 0);
  (void)w;
}

// A sweep whose step would never carry t to the distance (too small for it, or the distance not a
// number) is refused at once with the argument error and fires nothing; sweeps up to the cap keep
// every place, counted by a trigger along the whole path.
TEST_F(HumanoidScriptTest, EveryTriggerSweepEnds)
{
  ParagraphWalker *w = makeSweeper();
  run("::t_hits <- 0");
  auto *along = new ScriptedTrigger;
  along->setBoxRegion(trigger_box(-2, 2));
  along->onActivate = SquirrelFunction<>(SquirrelVM::getRootTable(), eval("function(who) { ::t_hits++ }"));
  scene->addAndRemoveQueuedObjects();
  // 2^-13 steps: 10000 of them make 1.220703125, the most a sweep takes
  const char *refused[] = {"1.0, 1.0e-9", "1.0, 1.0e-40", "9.9e8, 1.0", "1.0, 0.0", "1.0e300, 1.0",
    "1.0e300 - 1.0e300, 1.0", "1.0, 1.0e300 - 1.0e300", "1.2208, 0.0001220703125"};
  for (const char *args : refused)
  {
    // The counter is reset before each call, so that any trigger fired before the refusal would
    // show.
    run("::t_hits = 0");
    EXPECT_NE(err(std::string("::t_w.checkTriggersOnMove(::Point3(1, 0, 0), ") + args + ")").find("Incorrect function argument"),
      std::string::npos)
      << args;
    EXPECT_EQ(i("::t_hits"), 0) << args;
  }
  struct
  {
    const char *args;
    int places;
  } swept[] = {{"1.0, 0.4", 4}, {"1.0, 0.0001220703125", 8193}, {"1.220703125, 0.0001220703125", 10001},
    {"1.0, 1.0e300", 2}, {"0.0, 1.0", 1}, {"-0.5, 1.0", 1}, {"0.0, 0.0", 0}, {"1.0, -1.0", 0}, {"-2.0, 1.0", 0},
    {"-1.0e300, 1.0", 0}};
  for (auto &c : swept)
  {
    run("::t_hits = 0");
    run(std::string("::t_w.checkTriggersOnMove(::Point3(1, 0, 0), ") + c.args + ")");
    EXPECT_EQ(i("::t_hits"), c.places) << c.args;
  }
  (void)w;
}

TEST_F(HumanoidScriptTest, CheckedInstances)
{
  ParagraphWalker *w = make("t_w");
  // sq_push_walker pushes the walker onto the VM stack. The pop keeps the stack level for the push
  // that follows.
  sq_push_walker(vm(), w);
  sq_pop(vm(), 1);
  w->pushToScript(vm());
  // The value pushToScript left on top of the stack is stored as a root-table slot, and is then
  // popped.
  SquirrelVM::getRootTable().setValue("t_pushed", sq_get_stack_object(vm(), -1));
  sq_pop(vm(), 1);
  EXPECT_TRUE(b("::t_pushed instanceof ::ParagraphWalker"));
  // The stored value leads back to the same native walker.
  EXPECT_EQ(native<ParagraphWalker>("::t_pushed"), w);
  run("::t_w <- null");
  // Once the script slot is dropped and the scene cleared, a method called through the kept value
  // is refused with the class-instance error.
  scene->clear();
  EXPECT_NE(err("::t_pushed.getFlagged()").find("the object is not a class instance"), std::string::npos);
}

TEST_F(HumanoidScriptTest, NodesOfTheCharacter)
{
  make("t_w");
  // An unknown node name gives null. A null node makes getGeomNodeWtm answer false.
  EXPECT_TRUE(b("::t_w.getCharacterNode(\"Bip01 Head\") == null"));
  EXPECT_FALSE(b("::t_w.getGeomNodeWtm(null, ::TMatrix())"));
  // getObjectNode with only one argument is refused. With two arguments and an unknown object it
  // answers null.
  EXPECT_NE(err("::t_w.getObjectNode(\"a\")").find("Incorrect function argument"), std::string::npos);
  EXPECT_TRUE(b("::t_w.getObjectNode(\"nothing\", \"n\") == null"));
  EXPECT_EQ(s("::t_w.getNetPlayerName()"), "");
}

using HumanoidScriptDeathTest = HumanoidScriptTest;

TEST_F(HumanoidScriptDeathTest, FatalReports)
{
  // In the threadsafe style the death child runs the test again from the start, so the fixture
  // setup is built afresh inside it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  make("t_w");
  // Linking a resource that cannot be found ends the process with this message.
  EXPECT_DEATH(run("::t_w.addLinkedObject(\"no_such_res\", \"root\", ::Point3(0, 0, 0), ::Point3(0, 0, 0), 1.0)"),
    "can't get resource \\[no_such_res\\]!");
  // With a dump loaded from another shader file, binding the walker class cannot find is_frozen
  // and dies.
  EXPECT_DEATH(
    {
      std::string e;
      std::vector<uint8_t> other;
      load_game_shader_dump(other, e, {"yuv_movie.shd"});
      bind_paragraph_walker();
    },
    "Shader variable 'is_frozen' not found\\.");
}

TEST_F(HumanoidScriptTest, AIControllerOnlyOfAnAIControlledCharacterAndCheckedAfterwards)
{
  ParagraphWalker *w = make("t_w");
  EXPECT_TRUE(b("::t_w.getAIController() == null"));
  // A controller that is not an AI one still gives null.
  w->controller = new AiTestPlayerController;
  EXPECT_TRUE(b("::t_w.getAIController() == null"));
  AiTestController *ai = new AiTestController;
  w->controller = ai;
  run("::t_ctrl <- ::t_w.getAIController(); ::t_b <- ::AIScriptBhv(::t_ctrl)");
  AIScriptBhv *bhv = native<AIScriptBhv>("::t_b");
  ASSERT_NE(bhv, nullptr);
  // The behaviour made from the script's controller value is owned by that AI controller.
  EXPECT_EQ(bhv->owner, ai);
  w->controller = nullptr; // the controller dies; the script's value stays and reaches nothing
  run("::t_c <- ::AIScriptBhv(::t_ctrl)");
  AIScriptBhv *late = native<AIScriptBhv>("::t_c");
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(late->owner, nullptr);
  // The script slots are emptied first, then each behaviour drops one native reference.
  run("::t_b = null; ::t_c = null");
  bhv->delRef();
  late->delRef();
}
