// The AI controller: behaviour step cadence, view turn, movement, stuck checker, fire requests,
// the AI switch, stimuli, behaviour set-up on the script host, the console switches and the debug
// view.
#include "aiTestUtil.h"
#include <AI/aiController.h>
#include <AI/aiDebugDraw.h>
#include <console/ost_console.h>
#include <gameConsole.h>
#include <gameWorld/ost_walker.h>
#include <ioSys/ost_dataBlock.h>
#include <math/ost_mathBase.h>
#include <math.h>

namespace
{
// A behaviour that notes its steps and set-ups.
struct CtlRecBhv final : AIBhv
{
  // One entry for each behaviour step, holding the dt it was handed, so tests can check both how
  // often it steps and the accumulated time.
  std::vector<float> steps;
  int inits = 0;
  const char *label;
  explicit CtlRecBhv(AIController *o, const char *l = "rec") : AIBhv(o), label(l) {}
  void updateActive(float dt) override { steps.push_back(dt); }
  // Counts set-ups, which shows whether initScriptBehaviors ran init again.
  void init(const DataBlock *) override { inits++; }
  // The label is what the debug view prints for this behaviour in the chain.
  const char *getName() override { return label; }
};

// An animation controller whose roll class answers as set.
struct CtlRollAnim final : AnimCharController
{
  bool rolling = false;
  // Reports only the roll class, and only while rolling is set.
  bool checkClass(int id) override { return id == ANIM_CLASS_ROLL && rolling; }
};

struct CtlDebugLine
{
  Point3 a, b;
  uint32_t c;
};
struct CtlDebugSphere
{
  Point3 p;
  float r;
  uint32_t c;
};
struct CtlDebugRecorder final : AIDebugDraw
{
  std::vector<CtlDebugLine> lines;
  std::vector<CtlDebugSphere> spheres;
  void begin() override {}
  // Colours are kept as the raw packed value for exact comparison.
  void line(const Point3 &a, const Point3 &b, Z3DCOLOR c) override { lines.push_back({a, b, c.u}); }
  void sphere(const Point3 &p, float r, Z3DCOLOR c) override { spheres.push_back({p, r, c.u}); }
  void end() override {}
};
struct CtlTextRecorder final : IWorldText2D
{
  std::vector<std::string> texts;
  std::vector<float> ys;
  // A fixed 800 x 600 viewport and zero text width, so text positions depend only on the code that
  // draws it.
  void getViewport(float &l, float &t, float &r, float &b) override { l = 0, t = 0, r = 800, b = 600; }
  float textWidth(const char *) override { return 0.f; }
  void drawText(float, float y, Z3DCOLOR c, const char *text) override
  {
    // Only opaque white text is kept; text in other colours is ignored, so texts and ys hold just
    // the white lines and their heights.
    if (c.u == 0xFFFFFFFFu)
      texts.push_back(text), ys.push_back(y);
  }
};

// A console driver that keeps the lines it is given.
class CtlConsole final : public ConsoleDriver
{
public:
  std::vector<std::string> lines;
  void init(const char *) override {}
  void deactivate() override {}
  const char *puts(const char *text) override
  {
    // A null line is stored as an empty string.
    lines.push_back(text ? text : "");
    return text;
  }
  void show() override {}
  void hide() override {}
  bool isVisible() override { return false; }
  void clear() override { lines.clear(); }
  void setSize(float) override {}
  void save(const char *) override {}
};

Point3 ctl_scaled(const Point3 &p, float k) { return Point3(p.x * k, p.y * k, p.z * k); }
float ctl_len(const Point3 &p) { return sqrtf(p.x * p.x + p.y * p.y + p.z * p.z); }

// Compares each component within eps; the do-while lets the macro stand as a single statement.
#define EXPECT_P3_NEAR(p, X, Y, Z, eps)                                                                            \
  do                                                                                                               \
  {                                                                                                                \
    EXPECT_NEAR((p).x, (X), (eps));                                                                                \
    EXPECT_NEAR((p).y, (Y), (eps));                                                                                \
    EXPECT_NEAR((p).z, (Z), (eps));                                                                                \
  } while (0)

class AiCtlTest : public AiScriptTest
{
protected:
  uint32_t savedRnd = 0;

  // The global random state is saved and seeded with 12345, so random start values such as bhvTime
  // and aimErrorDir repeat from run to run; TearDown puts it back.
  void SetUp() override
  {
    AiScriptTest::SetUp();
    savedRnd = global_rnd_state;
    global_rnd_state = 12345;
    ai_enabled = true;
    ai_debug_enabled = false;
  }
  void TearDown() override
  {
    // Resets every global switch that these tests change, so no test leaves the AI off or a debug
    // view on.
    ai_enabled = true;
    ai_debug_enabled = false;
    ai_camouflage_enabled = false;
    path_walker_debug_enabled = false;
    global_rnd_state = savedRnd;
    AiScriptTest::TearDown();
  }
  // A walker of the scene at pos under a new AI controller (the walker holds it).
  Walker *aiWalker(const Point3 &pos, AIController **ctl)
  {
    // The walker holds the controller through its controller field, which is how
    // ABehaviourMayDropItsOwnController can free it.
    Walker *w = new Walker;
    w->charState.origin = pos;
    AIController *c = new AIController;
    w->controller = c;
    c->setControlledEntity(w);
    scene->addAndRemoveQueuedObjects();
    *ctl = c;
    return w;
  }
  static CtlRecBhv *recBhv(AIController *c, const char *label = "rec")
  {
    CtlRecBhv *b = new CtlRecBhv(c, label);
    // Installs the behaviour as the controller's root; this also runs its init once.
    c->initScriptBehaviors(b);
    return b;
  }
};
} // namespace

TEST_F(AiCtlTest, ConstructionDefaultsAndClassRecord)
{
  // ai_controller_count tracks live controllers: it rises by one for each one made and falls when
  // one is freed.
  const int live = ai_controller_count;
  RefPtr<AIController> c(new AIController);
  EXPECT_EQ(ai_controller_count, live + 1);
  const AIControllerParams &p = c->params;
  // Reads eleven consecutive float fields starting at bhvStepPeriod; the fourth default is the
  // cosine of 0.5236 radians.
  const float want[11] = {0.03f, 0.05f, 0.1f, cosf(0.5236f), 0.4f, 0.8f, 0.2f, 0.8f, 0.2f, 0.8f, 0.8f};
  for (int i = 0; i < 11; i++)
    EXPECT_FLOAT_EQ((&p.bhvStepPeriod)[i], want[i]) << i;
  // A default-constructed AIControllerParams is all zeros, unlike the defaults a new controller
  // gets.
  const AIControllerParams zero;
  for (int i = 0; i < 11; i++)
    EXPECT_EQ((&zero.bhvStepPeriod)[i], 0.f) << i;
  // The behaviour clock starts at a random point below the 0.03 step period.
  EXPECT_GE(c->bhvTime, 0.f);
  EXPECT_LT(c->bhvTime, 0.03f);
  EXPECT_NEAR(ctl_len(c->aimErrorDir), 1.f, 1e-5f);
  EXPECT_GT(c->aimErrorDir.y, 0.f); // 0.1 to 1 before normalising
  EXPECT_EQ(c->holdRadius, -1.f);
  EXPECT_EQ(c->holdRadiusSq, -1.f);
  EXPECT_EQ(c->curWeaponFire, FIRE_NONE);
  EXPECT_EQ(c->bhv, nullptr);
  EXPECT_EQ(c->voice, nullptr);
  EXPECT_STREQ(c->voiceName.str(), "");
  EXPECT_EQ(c->jumpLeftWallState, -1);
  EXPECT_EQ(c->getStimulusSubscriptions()->num, 4);
  EXPECT_EQ(c->getMaxDeviation(), 0.f); // no walker
  EXPECT_EQ(find_runtime_class("AIController"), &ai_controller_class_desc);
  EXPECT_EQ(ai_controller_class_desc.parent, &game_character_controller_class_desc);
  // Made through the class record, the object is an AIController as well, so the live count rises
  // to two; both releases return it to where it started.
  RefPtr<ZRuntimeObject> made((ZRuntimeObject *)ai_controller_class_desc.create());
  EXPECT_EQ(ai_controller_of(static_cast<GameCharacterController *>(made.get())), made.get());
  EXPECT_EQ(ai_controller_count, live + 2);
  made.release();
  c.release();
  EXPECT_EQ(ai_controller_count, live);
}

TEST_F(AiCtlTest, TheBehaviourStepsAtItsOwnRate)
{
  struct Case
  {
    const char *what;
    float dt;
    bool scriptParams;
    // The step the behaviour receives, 0 when that act gives no step.
    std::vector<float> perAct; // the step each act hands the behaviour, 0 for none
  } cases[] = {
    {"dt 0.02: every second act with 0.04", 0.02f, false, {0, 0.04f, 0, 0.04f, 0, 0.04f}},
    {"dt 0.05: every act", 0.05f, false, {0.05f, 0.05f, 0.05f, 0.05f}},
    {"dt 0.01: every third act with 0.03", 0.01f, false, {0, 0, 0.03f, 0, 0, 0.03f}},
    {"script-made params: every act", 0.02f, true, {0.02f, 0.02f, 0.02f}},
  };
  for (const Case &k : cases)
  {
    AIController *c = nullptr;
    Walker *w = aiWalker(Point3(0, 0, 0), &c);
    CtlRecBhv *b = recBhv(c);
    if (k.scriptParams)
      c->setParams(AIControllerParams());
    // Zeroing the clock removes the random start, so the cadence is exact: at dt 0.02 the clock
    // reads 0.02 and then 0.04, which passes 0.03 and steps with 0.04.
    c->bhvTime = 0.f;
    for (size_t i = 0; i < k.perAct.size(); i++)
    {
      size_t before = b->steps.size();
      c->update(k.dt, 0);
      if (k.perAct[i] == 0.f)
        EXPECT_EQ(b->steps.size(), before) << k.what << " act " << i;
      else
      {
        ASSERT_EQ(b->steps.size(), before + 1) << k.what << " act " << i;
        EXPECT_NEAR(b->steps.back(), k.perAct[i], 1e-6f) << k.what << " act " << i;
      }
    }
    w->setMove(CMT_WALK, Point3(0, 0, 1));
    // With default params the maximum deviation is 0.1 when walking and 0.05 when standing; zeroed
    // params give 0 for both.
    EXPECT_FLOAT_EQ(c->getMaxDeviation(), k.scriptParams ? 0.f : 0.1f) << k.what;
    w->setMove(CMT_STAND, Point3(0, 0, 1));
    EXPECT_FLOAT_EQ(c->getMaxDeviation(), k.scriptParams ? 0.f : 0.05f) << k.what;
  }
}

TEST_F(AiCtlTest, ViewTurnsAtMostMaxTurnTimesHalfACircle)
{
  // The maximum turn is a fraction of half a circle: 0.25 is 45 degrees, which takes +x to (s, 0,
  // s) when the target is +z.
  const float s = 0.70710678f;
  const Point3 back = ctl_scaled(Point3(-1, 0.1f, 0), 1.f / sqrtf(1.01f));
  struct Case
  {
    const char *what;
    Point3 dir;
    float maxTurn;
    Point3 want;
    float pitch;
  } cases[] = {
    {"a quarter of half a circle", Point3(0, 0, 1), 0.25f, Point3(s, 0, s), 0.f},
    {"all the way at once", Point3(0, 0, 1), 1.f, Point3(0, 0, 1), 0.f},
    {"more than 90 degrees away: about the vertical only", back, 0.25f, Point3(s, 0, -s), 0.f},
    {"straight up: pitch held at 80", Point3(0, 1, 0), 1.f, Point3(0, 1, 0), 80.f},
    {"30 degrees down", Point3(0.8660254f, -0.5f, 0), 1.f, Point3(0.8660254f, -0.5f, 0), -30.f},
    {"a short vector is ignored", Point3(0, 0, 0.09f), 1.f, Point3(1, 0, 0), 7.f},
    {"a length of 1.04 is taken as its direction", Point3(0, 0, 1.02f), 1.f, Point3(0, 0, 1), 0.f},
  };
  for (const Case &k : cases)
  {
    AIController *c = nullptr;
    Walker *w = aiWalker(Point3(0, 0, 0), &c);
    w->charState.lookDir = Point3(1, 0, 0);
    w->viewPitch = 7.f;
    c->setWalkerViewDir(k.dir, k.maxTurn);
    EXPECT_P3_NEAR(w->charState.lookDir, k.want.x, k.want.y, k.want.z, 1e-4f);
    EXPECT_NEAR(w->viewPitch, k.pitch, 1e-3f) << k.what;
  }
  // Four quarter turns from +x toward -x about the vertical: +x, then -z, then -x.
  AIController *c = nullptr;
  Walker *w = aiWalker(Point3(0, 0, 0), &c);
  w->charState.lookDir = Point3(1, 0, 0);
  // The first two turns go about the vertical, +x to (s, 0, -s) to -z; after that back lies within
  // 90 degrees, so the last two reach it exactly.
  c->setWalkerViewDir(back, 0.25f);
  c->setWalkerViewDir(back, 0.25f);
  EXPECT_P3_NEAR(w->charState.lookDir, 0.f, 0.f, -1.f, 1e-4f);
  c->setWalkerViewDir(back, 0.25f); // now within 90 degrees: about the common axis
  c->setWalkerViewDir(back, 0.25f);
  EXPECT_P3_NEAR(w->charState.lookDir, back.x, back.y, back.z, 1e-4f);
}

TEST_F(AiCtlTest, AViewDirOfBadLengthIsFatal)
{
  AIController *c = nullptr;
  aiWalker(Point3(1, 2, 3), &c);
  // The message shows the squared length (0.8 for (0.8, 0.4, 0)), the entity position, and "none"
  // when there is no behaviour.
  EXPECT_SQ_FATAL_MSG(c->setWalkerViewDir(Point3(0.8f, 0.4f, 0), 0.5f),
    "walker view dir length (0.8) out of range!\nEntity pos = (1.000000, 2.000000, 3.000000), root bhv class = none, "
    "cur bhv = none");
  CtlRecBhv *root = recBhv(c);
  CtlRecBhv *child = new CtlRecBhv(c, "child");
  AIBhv *kids[] = {child};
  ASSERT_TRUE(root->storeChildren(kids, 1));
  root->activeChild = child;
  // The message names the behaviours' class, AIBhv, not the labels "rec" and "child" that getName
  // returns.
  EXPECT_SQ_FATAL_MSG(c->setWalkerViewDir(Point3(1.1f, 0, 0), 0.5f),
    "walker view dir length (1.21) out of range!\nEntity pos = (1.000000, 2.000000, 3.000000), root bhv class = AIBhv, "
    "cur bhv = AIBhv");
}

TEST_F(AiCtlTest, MoveCommandsKeepOffTheVertical)
{
  struct Case
  {
    const char *what;
    Point3 forward, dir;
    int state;
    Point3 want;
  } cases[] = {
    {"straight up: along the forward direction", Point3(0, 0, 1), Point3(0, 1, 0), CMT_WALK, Point3(0, 0, 1)},
    {"a level direction is normalised", Point3(0, 0, 1), Point3(2, 0, 0), CMT_RUN, Point3(1, 0, 0)},
    {"0.57 degrees off the vertical", Point3(1, 0, 0), Point3(0, -1, 0.01f), CMT_WALK, Point3(1, 0, 0)},
    {"1.15 degrees off the vertical", Point3(1, 0, 0), Point3(0, -1, 0.02f), CMT_WALK,
      ctl_scaled(Point3(0, -1, 0.02f), 1.f / sqrtf(1.0004f))},
    {"no forward direction: +z", Point3(0, 0, 0), Point3(0, -3, 0), CMT_WALK, Point3(0, 0, 1)},
    {"zero stays zero", Point3(0, 0, 1), Point3(0, 0, 0), CMT_STAND, Point3(0, 0, 0)},
  };
  for (const Case &k : cases)
  {
    AIController *c = nullptr;
    Walker *w = aiWalker(Point3(0, 0, 0), &c);
    w->charState.dir = k.forward;
    c->setWalkerMove(k.state, k.dir);
    EXPECT_EQ(w->charState.charMoveType, k.state) << k.what;
    EXPECT_P3_NEAR(w->charState.moveDir, k.want.x, k.want.y, k.want.z, 1e-5f);
  }
  AIController *c = nullptr;
  Walker *w = aiWalker(Point3(1, 0, 1), &c);
  // From (1,0,1) to (1,4,4) the difference is (0,4,3), length 5, so dir, moveDir and lookDir all
  // become (0, 0.8, 0.6).
  c->turnTo(Point3(1, 4, 4));
  EXPECT_P3_NEAR(w->charState.dir, 0.f, 0.8f, 0.6f, 1e-5f);
  EXPECT_P3_NEAR(w->charState.moveDir, 0.f, 0.8f, 0.6f, 1e-5f);
  EXPECT_P3_NEAR(w->charState.lookDir, 0.f, 0.8f, 0.6f, 1e-5f);
  c->turnTo(Point3(1, 0, 1)); // the walker's own place: keeps its forward direction
  EXPECT_P3_NEAR(w->charState.lookDir, 0.f, 0.8f, 0.6f, 1e-5f);
  EXPECT_EQ(c->getGameWalker(), w);
}

TEST_F(AiCtlTest, StuckTimeGrowsBelowAnAverageOf06MetresASecond)
{
  AIController *c = nullptr;
  Walker *w = aiWalker(Point3(0, 0, 0), &c);
  // Zeroed params step the behaviour on every act, and with it the stuck checker.
  c->setParams(AIControllerParams()); // a step on every act
  // The velocity stays at 0.5 throughout; the checker's samples follow the origin's movement,
  // which is what act changes.
  w->charState.vel = Point3(0.5f, 0, 0);
  float x = 0.f;
  auto act = [&](float speed) {
    x += speed * 0.05f;
    w->charState.origin = Point3(x, 0, 0);
    c->update(0.05f, 0);
  };
  // The first act only sets the checker's starting point and adds no time.
  act(0.5f); // the first step only starts the checker
  EXPECT_EQ(c->getStuckTime(), 0.f);
  for (int i = 0; i < 40; i++)
    act(0.5f);
  // Forty slow acts of 0.05 s add up to 2 s.
  EXPECT_NEAR(c->getStuckTime(), 2.f, 1e-4f);
  act(7.f); // (9 x 0.5 + 7) / 10 = 1.15
  EXPECT_EQ(c->getStuckTime(), 0.f);
  for (int i = 0; i < 9; i++)
    act(0.5f); // the fast sample is still in the ring
  EXPECT_EQ(c->getStuckTime(), 0.f);
  // The tenth slow sample pushes the fast one out, the average falls to 0.5, and the time starts
  // again from 0.05.
  act(0.5f);
  EXPECT_NEAR(c->getStuckTime(), 0.05f, 1e-6f);
  // Acts of no time give no sample; the next real one counts as usual.
  c->update(0.f, 0);
  c->update(0.f, 0);
  EXPECT_NEAR(c->getStuckTime(), 0.05f, 1e-6f);
  act(0.5f);
  EXPECT_NEAR(c->getStuckTime(), 0.1f, 1e-6f);
  c->resetStuckChecker();
  EXPECT_EQ(c->getStuckTime(), 0.f);
  // The base-class view of the stuck time gives the same value.
  EXPECT_FLOAT_EQ(static_cast<GameCharacterController *>(c)->getStuckTime(), 0.f);
}

TEST_F(AiCtlTest, FireRequestsFollowTheScriptUnlessRollingDeadOrSwitchedOff)
{
  struct Case
  {
    const char *what;
    int fire;
    bool dead, enabled, rolling;
    // Fire bits: primary 1, secondary 2, any other kind 4; bits above the low three are kept.
    uint32_t bits;
  } cases[] = {
    {"primary", FIRE_PRIMARY, false, true, false, 1},
    {"secondary", FIRE_SECONDARY, false, true, false, 2},
    {"any other", 7, false, true, false, 4},
    {"none", FIRE_NONE, false, true, false, 0},
    {"dead", FIRE_PRIMARY, true, true, false, 0},
    {"AI off", FIRE_PRIMARY, false, false, false, 0},
    {"rolling: stands instead", FIRE_PRIMARY, false, true, true, 0},
  };
  for (const Case &k : cases)
  {
    AIController *c = nullptr;
    Walker *w = aiWalker(Point3(0, 0, 0), &c);
    RefPtr<CtlRollAnim> anim(new CtlRollAnim);
    anim->rolling = k.rolling;
    w->animController = anim.get();
    // The high bits 0xF0 must survive and the low three must be replaced, even by 0.
    w->fireRequests = 0xF0u | 7u;
    w->life = k.dead ? 0.f : 50.f;
    w->charState.dir = Point3(1, 0, 0);
    w->setMove(CMT_RUN, Point3(0, 0, 1));
    ai_enabled = k.enabled;
    c->curWeaponFire = k.fire;
    c->bhvTime = 0.f;
    // With the clock at 0, a dt of 0.001 stays under the step period, so fire and movement are
    // handled without a behaviour step.
    c->update(0.001f, 0); // no behaviour step
    EXPECT_EQ(w->fireRequests, 0xF0u | k.bits) << k.what;
    EXPECT_EQ(w->charState.charMoveType, k.rolling ? 0 : CMT_RUN) << k.what;
    // While rolling the walker stands with its move direction set to its forward direction
    // (1,0,0).
    if (k.rolling)
      EXPECT_P3_NEAR(w->charState.moveDir, 1.f, 0.f, 0.f, 0.f);
    // The walker holds a plain pointer to anim, so it is cleared before the RefPtr frees it.
    w->animController = nullptr;
  }
}

TEST_F(AiCtlTest, WithTheAIOffOrDeadWalkersStandAndKeepTheirState)
{
  AIController *c = nullptr;
  Walker *w = aiWalker(Point3(0, 0, 0), &c);
  CtlRecBhv *b = recBhv(c);
  AIControllerParams p = AIControllerParams::defaults();
  // A step period of 0 makes the behaviour step on every act.
  p.bhvStepPeriod = 0.f;
  c->setParams(p);
  c->curWeaponFire = FIRE_PRIMARY;
  w->charState.dir = Point3(0, 0, -1);
  struct Step
  {
    bool enabled;
    float life;
    bool steps;
    uint32_t fire;
  } seq[] = {{true, 100, true, 1}, {false, 100, false, 0}, {false, 100, false, 0}, {true, 100, true, 1},
    {true, 0, false, 0}};
  for (const Step &k : seq)
  {
    ai_enabled = k.enabled;
    w->life = k.life;
    w->setMove(CMT_WALK, Point3(1, 0, 0));
    c->aimError = 0.f;
    size_t before = b->steps.size();
    c->update(0.02f, 0);
    EXPECT_EQ(b->steps.size(), before + (k.steps ? 1 : 0)) << k.enabled << " " << k.life;
    EXPECT_EQ(w->charState.charMoveType, k.steps ? CMT_WALK : 0) << k.enabled << " " << k.life;
    if (!k.steps)
      EXPECT_P3_NEAR(w->charState.moveDir, 0.f, 0.f, -1.f, 0.f);
    EXPECT_EQ(w->fireRequests, k.fire);
    // The aim error is reset to 0 before each act and comes back as 0.8 even when the behaviour
    // does not step.
    EXPECT_FLOAT_EQ(c->aimError, 0.8f); // the aim error runs on every act
  }
  // Fire requests are cleared, yet the chosen weapon fire is kept for when the AI runs again.
  EXPECT_EQ(c->curWeaponFire, FIRE_PRIMARY);
}

TEST_F(AiCtlTest, AimErrorTurnsByAFullCircleASecondAboutRandomAxes)
{
  AIController *c = nullptr;
  aiWalker(Point3(0, 0, 0), &c);
  const Point3 before = c->aimErrorDir;
  c->update(0.f, 0);
  EXPECT_P3_NEAR(c->aimErrorDir, before.x, before.y, before.z, 1e-6f); // no time, no turn
  c->update(0.01f, 0);
  const float cosTurn = before.x * c->aimErrorDir.x + before.y * c->aimErrorDir.y + before.z * c->aimErrorDir.z;
  // In 0.01 s the direction turns at most 2 pi x 0.01 radians, about 3.6 degrees, and stays a unit
  // vector.
  EXPECT_GE(cosTurn, cosf(0.01f * 2.f * 3.14159265f) - 1e-5f); // at most 3.6 degrees
  EXPECT_LT(cosTurn, 1.f);
  EXPECT_NEAR(ctl_len(c->aimErrorDir), 1.f, 1e-5f);
  EXPECT_FLOAT_EQ(c->aimError, 0.8f);
}

TEST_F(AiCtlTest, StimuliSetTheHoldAreaAndTheFollowedWalker)
{
  AIController *c = nullptr;
  aiWalker(Point3(0, 0, 0), &c);
  AIController *oc = nullptr;
  Walker *other = aiWalker(Point3(3, 0, 0), &oc);
  HoldPositionStimulus hold;
  hold.point = Point3(5, 0, 5);
  hold.radius = 3.f;
  ai_dispatch_stimulus(*c->getStimulusSubscriptions(), &hold);
  EXPECT_P3_NEAR(c->holdPos, 5.f, 0.f, 5.f, 0.f);
  EXPECT_EQ(c->holdRadius, 3.f);
  // The hold radius is stored squared as well: 3 gives 9.
  EXPECT_EQ(c->holdRadiusSq, 9.f);
  FollowWalkerStimulus follow(other);
  ai_dispatch_stimulus(*c->getStimulusSubscriptions(), &follow);
  EXPECT_EQ(c->followedWalker.get(), other);
  EnemyStatusStimulus status;
  ai_dispatch_stimulus(*c->getStimulusSubscriptions(), &status);
  // An enemy status stimulus changes neither the followed walker nor the hold area.
  EXPECT_EQ(c->followedWalker.get(), other);
  EXPECT_EQ(c->holdRadius, 3.f);
  c->update(0.001f, 0);
  EXPECT_EQ(c->followedWalker.get(), other); // alive
  other->life = 0.f;
  // The followed walker is kept at the moment of death and dropped only at the controller's next
  // act.
  EXPECT_EQ(c->followedWalker.get(), other);
  c->update(0.001f, 0);
  EXPECT_EQ(c->followedWalker.get(), nullptr); // dropped at the next act
  FollowWalkerStimulus none(nullptr);
  // A follow stimulus with a null walker leaves nothing followed.
  c->handleStimulus(&none);
  EXPECT_EQ(c->followedWalker.get(), nullptr);
}

TEST_F(AiCtlTest, ScriptBehavioursAreMadeByTheScriptsRootFunction)
{
  run(R"(
::t_made <- []
::t_steps <- []
class t_CtlBhv extends AIScriptBhv
{
  function init() { ::t_made.append("init") }
  function updateActive(dt) { ::t_steps.append(dt) }
  function getName() { return "ctl" }
}
function create_script_bhv(name, ctrl) { ::t_made.append(name); return t_CtlBhv(ctrl) }
)");
  AIController *c = nullptr;
  aiWalker(Point3(0, 0, 0), &c);
  // The class name matches regardless of case.
  for (const char *cls : {"script", "SCRIPT", "Script"})
  {
    run("::t_made = []; ::t_steps = []");
    ASSERT_TRUE(c->initBehaviors(cls, "grunt"));
    ASSERT_NE(c->bhv, nullptr);
    // The script behaviour is owned by the controller alone, with one reference, and is created
    // before its init runs: the script log holds "grunt" then "init".
    EXPECT_EQ(c->bhv->getRefCount(), 1);
    EXPECT_EQ(c->bhv->owner, c);
    EXPECT_STREQ(c->bhv->getName(), "ctl");
    EXPECT_EQ(i("::t_made.len()"), 2);
    EXPECT_TRUE(b("::t_made[0] == \"grunt\" && ::t_made[1] == \"init\""));
    EXPECT_EQ(c->voice, nullptr); // no voice file
    EXPECT_STREQ(c->voiceName.str(), "");
    // Zeroed params, so the single update steps the script behaviour once.
    c->setParams(AIControllerParams());
    c->update(0.02f, 0);
    EXPECT_EQ(i("::t_steps.len()"), 1);
  }
  EXPECT_SQ_FATAL_MSG(c->initBehaviors("Brain", "grunt"), "Unknown AI bhv class 'Brain'");
  // A null behaviour removes the current one, and updates then step nothing.
  c->initScriptBehaviors(nullptr);
  EXPECT_EQ(c->bhv, nullptr);
  run("::t_steps = []");
  c->update(0.02f, 0);
  EXPECT_EQ(i("::t_steps.len()"), 0);
  CtlRecBhv *own = recBhv(c);
  EXPECT_EQ(own->inits, 1);
  // Installing the same behaviour again keeps it with one reference and runs its init a second
  // time.
  c->initScriptBehaviors(own); // the same again: kept, set up again
  EXPECT_EQ(c->bhv, own);
  EXPECT_EQ(own->getRefCount(), 1);
  EXPECT_EQ(own->inits, 2);
}

TEST_F(AiCtlTest, ConsoleSwitchesSayTheirState)
{
  CtlConsole con;
  set_console_driver(&con, nullptr);
  add_debug_console();
  struct Case
  {
    const char *cmd;
    bool *value;
    const char *first, *second;
  } cases[] = {
    {"debug_ai", &ai_debug_enabled, "\nAI debug is on\n", "\nAI debug is off\n"},
    {"ai_enable", &ai_enabled, "\nAI is off\n", "\nAI is on\n"},
    {"camouflage", &ai_camouflage_enabled, "\nInvisibility is on\n", "\nInvisibility is off\n"},
    {"debug_pathwalker", &path_walker_debug_enabled, "\nPathwalker debug is on\n", "\nPathwalker debug is off\n"},
  };
  for (const Case &k : cases)
  {
    const bool start = *k.value;
    con.lines.clear();
    ASSERT_TRUE(console_exec(k.cmd)) << k.cmd;
    EXPECT_EQ(*k.value, !start) << k.cmd;
    ASSERT_TRUE(console_exec(k.cmd)) << k.cmd;
    EXPECT_EQ(*k.value, start) << k.cmd;
    EXPECT_EQ(con.lines, (std::vector<std::string>{k.first, k.second})) << k.cmd;
  }
  // The console and its driver are removed, so the stack-held CtlConsole is not used after the
  // test.
  remove_debug_console();
  set_console_driver(nullptr, nullptr);
}

TEST_F(AiCtlTest, DebugViewDrawsMarkerAimHoldAreaAndTheBehaviourChain)
{
  CtlDebugRecorder dd;
  AIDebugDraw *oldDraw = set_ai_debug_draw(&dd);
  CtlTextRecorder text;
  IWorldText2D *oldText = set_world_text_2d(&text);
  AIController *c = nullptr;
  Walker *w = aiWalker(Point3(0, 0, 0), &c);
  // The capsule runs from y 0 to 2, so the red marker of radius 0.08 sits at its middle, (0, 1,
  // 0).
  w->clipCapsule.set(Point3(0, 0, 0), Point3(0, 2, 0), 1.f, 0.3f);
  w->clipCapsuleValid = true;
  w->life = 42.f;
  w->charState.vel = Point3(0, 3, 4);
  c->aimErrorDir = Point3(1, 0, 0);
  c->aimError = 0.5f;
  HoldPositionStimulus hold;
  hold.point = Point3(5, 0, 5);
  hold.radius = 2.f;
  c->handleStimulus(&hold);

  // Off: the draw hook's service (what the frame's transparent pass calls for each AI-controlled
  // entity) draws nothing.
  draw_ai_debug_if_enabled(c);
  EXPECT_TRUE(dd.spheres.empty() && dd.lines.empty() && text.texts.empty());

  ai_debug_enabled = true;
  draw_ai_debug_if_enabled(c);
  // The marker first and the hold area last; the components' own marks come between.
  ASSERT_GE(dd.spheres.size(), 2u);
  EXPECT_P3_NEAR(dd.spheres.front().p, 0.f, 1.f, 0.f, 1e-6f);
  EXPECT_EQ(dd.spheres.front().r, 0.08f);
  EXPECT_EQ(dd.spheres.front().c, 0xFFFF0000u);
  EXPECT_P3_NEAR(dd.spheres.back().p, 5.f, 0.f, 5.f, 0.f);
  EXPECT_EQ(dd.spheres.back().r, 2.f);
  EXPECT_EQ(dd.spheres.back().c, 0xFF1464C8u);
  ASSERT_GE(dd.lines.size(), 2u);
  EXPECT_P3_NEAR(dd.lines.front().a, 0.f, 1.f, 0.f, 1e-6f);
  // The yellow aim line runs from the marker along aimErrorDir scaled by aimError, 0.5.
  EXPECT_P3_NEAR(dd.lines.front().b, 0.5f, 1.f, 0.f, 1e-6f);
  EXPECT_EQ(dd.lines.front().c, 0xFFFFFF00u);
  EXPECT_P3_NEAR(dd.lines.back().a, 5.f, 0.f, 5.f, 0.f);
  EXPECT_P3_NEAR(dd.lines.back().b, 0.f, -0.5f, 0.f, 0.f);
  EXPECT_EQ(dd.lines.back().c, 0xFF1464C8u);
  EXPECT_TRUE(text.texts.empty()); // no behaviour, no text

  CtlRecBhv *root = recBhv(c, "patrol");
  CtlRecBhv *child = new CtlRecBhv(c, "walk");
  AIBhv *kids[] = {child};
  ASSERT_TRUE(root->storeChildren(kids, 1));
  root->activeChild = child;
  draw_ai_debug_if_enabled(c);
  ASSERT_EQ(text.texts.size(), 3u);
  // The velocity shown, 5.0, is the length of (0, 3, 4).
  EXPECT_EQ(text.texts[0], "HP = 42/100, vel = 5.0, state=-1, stuck time = 0.0");
  EXPECT_EQ(text.texts[1], "patrol");
  EXPECT_EQ(text.texts[2], "walk");
  // The chain follows the status line, root then active child, at offsets 12 and 22.
  EXPECT_EQ(text.ys[1] - text.ys[0], 12.f);
  EXPECT_EQ(text.ys[2] - text.ys[0], 22.f);

  // A dead walker is not drawn.
  dd.spheres.clear(), dd.lines.clear(), text.texts.clear();
  w->life = 0.f;
  // A dead walker gets no spheres, lines or text even with debug on.
  draw_ai_debug_if_enabled(c);
  EXPECT_TRUE(dd.spheres.empty() && dd.lines.empty() && text.texts.empty());
  // The previous draw hooks are restored, so the recorders on the stack are not used after the
  // test.
  set_world_text_2d(oldText);
  set_ai_debug_draw(oldDraw);
}

namespace
{
// A behaviour that takes its walker's controller away while it steps.
struct CtlDropBhv final : AIBhv
{
  Walker *w;
  CtlDropBhv(AIController *o, Walker *walker) : AIBhv(o), w(walker) {}
  // Clearing the walker's controller field gives up the walker's hold on the controller while the
  // controller is still inside its own update.
  void updateActive(float) override { w->controller = nullptr; }
};
} // namespace

TEST_F(AiCtlTest, ABehaviourMayDropItsOwnController)
{
  AIController *c = nullptr;
  Walker *w = aiWalker(Point3(0, 0, 0), &c);
  const int live = ai_controller_count;
  c->initScriptBehaviors(new CtlDropBhv(c, w));
  c->setParams(AIControllerParams());
  c->update(0.02f, 0); // the controller lives to the end of its act
  EXPECT_EQ(w->controller.get(), nullptr);
  // After the act returns the controller is freed, so the live count is one lower.
  EXPECT_EQ(ai_controller_count, live - 1);
}
