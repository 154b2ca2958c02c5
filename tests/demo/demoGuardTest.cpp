// The route guards' behaviour script on a bare script machine, over stand-ins of the chase behaviour
// it extends, its AI controller and the two walkers: it wakes when the heroine comes within its
// hearing, hunts her while she stays in it or leaves it for less than the lose time, and loses her
// after 10 s out of it.
#include "../bindSquirrel/sqTestUtil.h"
#include <demoWriter.h>

namespace
{
const char *const GUARD_STAND_INS = R"(
::CMT_IDLE <- 0
::CMT_STAND <- 1
::CMT_RUN <- 2
::FIRE_NONE <- 0
::events <- ""
::event_count <- 0
::demo_route_event <- function(what, name) {
  ::events += (::event_count > 0 ? ";" : "") + what + " " + name
  ::event_count++
}
class FakePath {
  resets = 0
  function reset(smooth) { resets++ }
}
class FakeController {
  curWeaponFire = 0
  lastMove = -1
  path = null
  constructor() { path = FakePath() }
  function setWalkerMove(kind, dir) { lastMove = kind }
  function getPathWalker() { return path }
}
class FakeWalker {
  at = null
  state = null
  constructor(x, z) { at = ::Point3(x, 0, z); state = { life = 100.0 } }
  function getAnimCharState() { return { origin = at } }
}
class AIScriptBhv {
  controller = null
  constructor(c) { controller = c }
  function getAIController() { return controller }
}
// the chase itself: counts the steps it is asked for
class TestLevelChaseBhv extends ::AIScriptBhv {
  target = null
  reach = 1.5
  move = ::CMT_IDLE
  chased = 0
  function updateActive(dt) { chased++ }
}
)";

class GuardBehaviour : public SqTest
{
protected:
  void SetUp() override
  {
    SqTest::SetUp();
    run(GUARD_STAND_INS);
    run(demo_guard_behaviour_script());
    run("::her <- FakeWalker(20, 0)\n"
        "::guard <- DemoGuardBhv(FakeController())\n"
        "::guard.name = \"g\"\n"
        "::guard.walker = FakeWalker(0, 0)\n"
        "::guard.target = ::her\n");
  }
  // Steps of 0.1 s with the heroine at (x, 0, z).
  void stepsAt(float x, float z, int steps)
  {
    run("::her.at = ::Point3(" + std::to_string(x) + ", 0, " + std::to_string(z) + ")");
    for (int k = 0; k < steps; k++)
      run("::guard.updateActive(0.1)");
  }
  std::string events() { return s("::events"); }
};
} // namespace

TEST_F(GuardBehaviour, WaitsUntilItHearsHerThenHuntsHer)
{
  stepsAt(20, 0, 10);
  EXPECT_FALSE(b("::guard.awake"));
  EXPECT_EQ(i("::guard.chased"), 0);
  EXPECT_EQ(i("::guard.getAIController().lastMove"), 0) << "idle";
  EXPECT_EQ(i("::event_count"), 0);

  stepsAt(10, 9, 1); // 13.5 m away: within its 14 m
  EXPECT_TRUE(b("::guard.awake"));
  EXPECT_EQ(events(), "woke g");
  EXPECT_EQ(i("::guard.chased"), 1);
}

TEST_F(GuardBehaviour, LosesHerOnlyAfterTenSecondsOutOfItsHearing)
{
  stepsAt(5, 0, 1);
  ASSERT_TRUE(b("::guard.awake"));
  // out of hearing for 9.5 s, back within it once, out again: still hunting all along
  stepsAt(30, 0, 95);
  stepsAt(12, 0, 1);
  stepsAt(30, 0, 95);
  EXPECT_TRUE(b("::guard.awake"));
  EXPECT_EQ(i("::guard.chased"), 192) << "it keeps after her while she is away";
  EXPECT_EQ(events(), "woke g");

  stepsAt(30, 0, 6); // the tenth second out of hearing
  EXPECT_FALSE(b("::guard.awake"));
  EXPECT_EQ(events(), "woke g;lost g");
  EXPECT_EQ(i("::guard.getAIController().getPathWalker().resets"), 1) << "its path dropped";
  EXPECT_EQ(i("::guard.getAIController().lastMove"), 0) << "it waits where it stands";
  const int chased = i("::guard.chased");
  stepsAt(30, 0, 20);
  EXPECT_EQ(i("::guard.chased"), chased);

  stepsAt(3, 0, 1); // heard again: it wakes again
  EXPECT_EQ(events(), "woke g;lost g;woke g");
}

TEST_F(GuardBehaviour, TheDeadNeitherWakeNorHunt)
{
  run("::guard.walker.state.life = 0.0");
  stepsAt(2, 0, 5);
  EXPECT_FALSE(b("::guard.awake"));
  EXPECT_EQ(i("::guard.chased"), 0);
  EXPECT_EQ(i("::event_count"), 0);
}
