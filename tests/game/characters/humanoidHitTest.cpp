// The humanoid's hits, hit permission, falls, kills and aim pitch.
#include "humanoidTestUtil.h"

namespace
{
// A controller that does nothing. Setting it marks a victim or attacker as a player's character
// for the adrenalin and hyperpower cases.
class HmPlayerCtrl : public PlayerController
{
public:
  void update(float, int) override {}
};

class HumanoidHitTest : public HumanoidTest
{
protected:
  void SetUp() override
  {
    HumanoidTest::SetUp();
    // Defines three teams, red, blue and green, in that order. Red and blue are enemies and red
    // and green are friends, so blue and green are neutral to each other. The cases use 0 for red,
    // 1 for blue and 2 for green.
    writeFile("teams.blk", "teams{ a:t=\"red\"; b:t=\"blue\"; c:t=\"green\"; }\n"
                           "enemies{ p{ x:t=\"red\"; y:t=\"blue\"; } }\nfriends{ q{ x:t=\"red\"; y:t=\"green\"; } }\n");
    load_teams("teams.blk");
  }
  void TearDown() override
  {
    // Pairs with load_teams in SetUp.
    release_teams();
    HumanoidTest::TearDown();
  }
};
} // namespace

TEST_F(HumanoidHitTest, IncomingHitTable)
{
  // Makes a callback that appends its name n to t_log and returns t_ret, so each case sets the
  // callback's answer through ret.
  const char *logging = "function(n) { return function(...) : (n) { ::t_log.append(n); return ::t_ret; } }";
  run(std::string("::t_logger <- ") + logging);
  struct Case
  {
    const char *name;
    const char *callbacks; // script table of the victim, or null
    int ret;               // onHit's answer
    // Indices into the team table, with -1 for no team.
    int victimTeam, attackerTeam;
    bool adrenalin, hyperpower, victimPlayer, attackerPlayer;
    float damage;
    float life;            // victim's hit points afterwards
    // scripts lists the names the callbacks logged. natives lists the humanoid's own log followed
    // by the AI controllers' receipts, each given as controller name and stimulus.
    std::vector<std::string> scripts, natives;
    // Animation states, with their values, in the order the victim's animation controller received
    // them. With 30 damage from 100, a life of 70 means the native subtraction ran and 100 means
    // it was skipped.
    std::vector<std::pair<int, float>> states;
  } cases[] = {
    {"onApplyHit takes over: nothing native", "{ onApplyHit = ::t_logger(\"apply\"), onHit = ::t_logger(\"hit\") }", 2, 0, 1,
      false, false, false, false, 30, 100, {"apply"}, {}, {}},
    {"onHit answering 0 plays no reaction", "{ onHit = ::t_logger(\"hit\") }", 0, 0, 1, false, false, false, false, 30, 70,
      {"hit"}, {"voice3", "own:Hit", "mate:SimpleMessageStimulus"}, {}},
    {"onHit answering -1 likewise", "{ onHit = ::t_logger(\"hit\") }", -1, 0, 1, false, false, false, false, 30, 70, {"hit"},
      {"voice3", "own:Hit", "mate:SimpleMessageStimulus"}, {}},
    {"onHit's kind is the reaction's", "{ onHit = ::t_logger(\"hit\") }", 2, 0, 1, false, false, false, false, 30, 70, {"hit"},
      {"voice3", "own:Hit", "mate:SimpleMessageStimulus"}, {{ANIM_STATE_HIT, 2.f}}},
    {"same team: no stimulus", nullptr, 0, 1, 1, false, false, false, false, 30, 70, {}, {"voice3"}, {{ANIM_STATE_HIT, 1.f}}},
    {"both without a team: no stimulus", nullptr, 0, -1, -1, false, false, false, false, 30, 70, {}, {"voice3"},
      {{ANIM_STATE_HIT, 1.f}}},
    {"a small hit says nothing", nullptr, 0, -1, -1, false, false, false, false, 0.1f, 99.9f, {}, {}, {{ANIM_STATE_HIT, 1.f}}},
    {"adrenalin: the player's character takes nothing", nullptr, 0, -1, -1, true, false, true, false, 30, 100, {}, {},
      {{ANIM_STATE_HIT, 1.f}}},
    {"adrenalin and hyperpower: the player's hit on the player kills", nullptr, 0, -1, -1, true, true, true, true, 30, -1, {},
      {"voice4"}, {{ANIM_STATE_HIT, 1.f}, {ANIM_STATE_DIE, 0.f}}},
    {"hyperpower needs the player as attacker", nullptr, 0, -1, -1, false, true, false, false, 30, 70, {}, {"voice3"},
      {{ANIM_STATE_HIT, 1.f}}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    hm_log().clear();
    ai_received().clear();
    run("::t_log <- []; ::t_ret <- " + std::to_string(c.ret));
    ParagraphWalker *v = make("t_victim", c.callbacks);
    ParagraphWalker *a = make("t_attacker");
    ParagraphWalker *mate = make("t_mate");
    // A third walker, 3 units away on the victim's team, listens for SimpleMessageStimulus. In the
    // table its receipt appears only when victim and attacker are on different real teams.
    auto *mateCtrl = new AiTestController("mate");
    mateCtrl->subscribe("SimpleMessageStimulus");
    if (c.victimPlayer)
      v->controller = new HmPlayerCtrl;
    else
    {
      auto *own = new AiTestController("own");
      own->subscribe("Hit");
      v->controller = own;
    }
    mate->controller = mateCtrl;
    mate->team = c.victimTeam;
    mate->charState.origin = Point3(3, 0, 0);
    if (c.attackerPlayer)
      a->controller = new HmPlayerCtrl;
    v->team = c.victimTeam;
    a->team = c.attackerTeam;
    a->charState.origin = Point3(0, 0, 5);
    auto *anim = new HmAnimCtrl;
    v->animController = anim;
    // The cheats are global switches, and each case sets both.
    character_cheats.adrenalin = c.adrenalin;
    character_cheats.hyperpower = c.hyperpower;
    // Puts the three new walkers into the scene before the hit, so the mate can be reached.
    scene->addAndRemoveQueuedObjects();

    // Deals 30 damage of HIT_Average from the attacker, with argument 3, along -z.
    v->hits().applyHit(c.damage, HIT_Average, a, 3, Point3(0, 0, -1), 0);
    EXPECT_FLOAT_EQ(v->life, c.life);
    EXPECT_EQ(scriptLog(), c.scripts);
    // Humanoid log entries come first, then AI receipts, matching the order in each case's
    // natives.
    std::vector<std::string> natives = hm_log();
    for (auto &r : ai_received())
      natives.push_back(r);
    EXPECT_EQ(natives, c.natives);
    EXPECT_EQ(anim->states, c.states);
    // Script references are dropped first, then the scene is cleared, so the next case's walkers
    // start fresh under the same names.
    run("::t_victim <- null; ::t_attacker <- null; ::t_mate <- null");
    scene->clear();
  }
}

TEST_F(HumanoidHitTest, HitStimulusCarriesTheAttackersPlace)
{
  ParagraphWalker *v = make("t_v");
  ParagraphWalker *a = make("t_a");
  // Records the attacker position carried by the Hit stimulus; (-1, -1, -1) means no stimulus
  // arrived.
  struct Own : AiTestController
  {
    Point3 at = Point3(-1, -1, -1);
    void handleStimulus(BaseStimulus *s) override { at = static_cast<HitStimulus *>(s)->attackerPos; }
  } *own = new Own;
  own->subscribe("Hit");
  v->controller = own;
  v->team = 0;
  a->team = 1;
  a->charState.origin = Point3(4, 5, 6);
  v->hits().applyHit(1, HIT_Small, a, 0, Point3(0, 0, 1), 0);
  EXPECT_EQ(own->at.x, 4.f);
  EXPECT_EQ(own->at.z, 6.f);
}

TEST_F(HumanoidHitTest, CanBeHitByTable)
{
  // Each attacker table's canHit logs and returns n, so a case chooses its answer.
  run("::t_canhit <- function(n) { return { canHit = function(victim) : (n) { ::t_log.append(\"canHit\"); return n } } }");
  struct Case
  {
    const char *name;
    const char *attackerCallbacks; // null: an attacker without canHit
    int victimTeam, attackerTeam;
    int attacker; // 0 itself, 1 none, 2 a plain entity, 3 a humanoid
    bool dead;
    bool answer;
  } cases[] = {
    {"itself", nullptr, 0, 0, 0, false, false},
    {"dead", nullptr, 0, 1, 3, true, false},
    {"no attacker", nullptr, 0, 0, 1, false, true},
    {"a non-walker even between friends", nullptr, 0, 2, 2, false, true},
    {"an enemy", nullptr, 0, 1, 3, false, true},
    {"a friend", nullptr, 0, 2, 3, false, false},
    {"a neutral", nullptr, 1, 2, 3, false, false},
    {"no teams", nullptr, -1, -1, 3, false, false},
    {"an enemy whose canHit says 0", "::t_canhit(0)", 0, 1, 3, false, false},
    {"a friend whose canHit says 1", "::t_canhit(1)", 0, 2, 3, false, true},
    {"an enemy whose canHit is undecided", "::t_canhit(-1)", 0, 1, 3, false, true},
    {"a friend whose canHit is undecided", "::t_canhit(-1)", 0, 2, 3, false, false},
    {"a team index outside the table counts as none", nullptr, 0, 77, 3, false, false},
  };
  // In this table, when no canHit decides, enemies may hit while friends, neutrals and teamless
  // walkers may not. A missing attacker or a non-walker may hit, and the victim itself or a dead
  // victim may not. A canHit answer of 0 or 1 overrides the team rule, -1 falls back to it, and
  // team 77 counts as no team.
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    ParagraphWalker *v = make("t_v");
    ParagraphWalker *a = make("t_a", c.attackerCallbacks);
    v->team = c.victimTeam;
    a->team = c.attackerTeam;
    if (c.dead)
      v->life = -1;
    // A plain entity for the non-walker case; it is made every round but used only when attacker
    // is 2.
    GameEntity *plain = new GameEntity;
    GameEntity *who = c.attacker == 0 ? v : c.attacker == 1 ? nullptr : c.attacker == 2 ? plain : a;
    EXPECT_EQ(v->hits().canBeHitBy(who), c.answer);
    run("::t_v <- null; ::t_a <- null");
    scene->clear();
  }
}

TEST_F(HumanoidHitTest, FallTable)
{
  // Drops of 5 and 12.5 take 0 and 50 of 100, which fits a linear scale from 5 to 20 with 12.5
  // halfway. A 20-unit drop (21 to 1) and one over 20 both end at -1, the latter as HIT_Huge.
  // Every damaging fall sets argument 300.
  struct Case
  {
    const char *name;
    bool ladder;
    float start, end;
    float life;
    int kind, arg;
  } cases[] = {
    {"on a ladder nothing is measured", true, 30, 0, 100, 0, 0},
    {"5 units deal nothing", false, 5, 0, 100, 0, 0},
    {"12.5 units deal 50 of HIT_Average", false, 12.5f, 0, 50, HIT_Average, 300},
    {"20 units deal the most", false, 21, 1, 0 - 1, HIT_Average, 300},
    {"over 20 units kill", false, 20.5f, 0, -1, HIT_Huge, 300},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    ParagraphWalker *w = make("t_w");
    auto *anim = new HmAnimCtrl;
    w->animController = anim;
    anim->ladder_in = c.ladder;
    // Half a second in the air at the start height marks the walker as falling and records the
    // start, except on a ladder.
    w->charState.inAirTime = 0.5f;
    w->charState.origin.y = c.start;
    w->fallCheck();
    EXPECT_EQ(w->falling, !c.ladder);
    w->charState.origin.y = c.start - 3; // still in the air: the start stays
    w->fallCheck();
    // An inAirTime of 0 is the landing, and the drop from the recorded start decides the damage.
    w->charState.inAirTime = 0;
    w->charState.origin.y = c.end;
    w->fallCheck();
    EXPECT_FALSE(w->falling);
    EXPECT_FLOAT_EQ(w->life, c.life);
    EXPECT_EQ(w->lastHitKind, c.kind);
    EXPECT_EQ(w->lastHitArg, c.arg);
    run("::t_w <- null");
    scene->clear();
  }
}

TEST_F(HumanoidHitTest, KillCheckAndFallParams)
{
  ParagraphWalker *w = make("t_w");
  auto *anim = new HmAnimCtrl;
  w->animController = anim;
  // A living animation leaves life unchanged.
  w->killCheck();
  EXPECT_FLOAT_EQ(w->life, 100);
  anim->dead = true;
  w->killCheck();
  EXPECT_FLOAT_EQ(w->life, -1) << "the kill is in the same act";
  EXPECT_EQ(w->lastHitKind, HIT_None);

  ParagraphWalker *u = make("t_u");
  u->animController = new HmAnimCtrl;
  // A 2-unit drop with these parameters leaves 95. This fits the same halfway reading as the fall
  // table: 2 lies midway between 1 and 3, and half of 10 is 5.
  run("::t_u.setFallDamageParams(1.0, 3.0, 10.0)");
  u->charState.inAirTime = 1;
  u->charState.origin.y = 2;
  u->fallCheck();
  u->charState.inAirTime = 0;
  u->charState.origin.y = 0;
  u->fallCheck();
  EXPECT_FLOAT_EQ(u->life, 95);
}

TEST_F(HumanoidHitTest, AimPitchTable)
{
  struct Case
  {
    // In this table, first person holds the pitch within ±80 degrees (200 wraps to -160, then
    // becomes -80), and an aim larger than 1 in size holds it within ±45. The state is -1 only
    // when fp is false and aim is 0.
    float deg, aim;
    bool fp;
    float stored, state;
  } cases[] = {
    {200, 0, true, -80, 1}, {200, 2, false, -45, 1}, {30, 0, false, 30, -1}, {30, -1.5f, false, 30, 1},
    {100, 0, true, 80, 1},  {-60, 1, true, -60, 1},  {-60, 1.01f, true, -45, 1},
  };
  ParagraphWalker *w = make("t_w");
  auto *anim = new HmAnimCtrl;
  w->animController = anim;
  for (const Case &c : cases)
  {
    anim->states.clear();
    // 57.295776 is the number of degrees in a radian, so deg / 57.295776 is the angle in radians.
    w->setAimPitch(c.deg / 57.295776f, c.aim, c.fp);
    EXPECT_NEAR(w->aimPitch, c.stored, 1e-3) << c.deg << " " << c.aim;
    // Each call sends exactly one animation state.
    ASSERT_EQ(anim->states.size(), 1u);
    EXPECT_EQ(anim->states[0].first, ANIM_STATE_FPS);
    EXPECT_EQ(anim->states[0].second, c.state);
  }
}

TEST_F(HumanoidHitTest, CallbacksOfTheOtherOperations)
{
  // irq returns id x 100 + v. receiveDamage and weHitWalker log their arguments, and onDie logs
  // "die".
  ParagraphWalker *w = make("t_w", "{ onDie = function() { ::t_log.append(\"die\") },"
                                   " receiveDamage = function(d, p) { ::t_log.append(\"dmg\" + d + \"/\" + p) },"
                                   " irq = function(id, a, n, v) { return id * 100 + v },"
                                   " getAutoTargetWeight = function(c) { return 0.25 },"
                                   " weHitWalker = function(v, d, k, died) { ::t_log.append(\"we\" + d + k + died) } }");
  ParagraphWalker *a = make("t_a");
  // receiveDamage takes over, so life stays 100 and the log gets "dmg12/4".
  w->damage(12, 4);
  EXPECT_FLOAT_EQ(w->life, 100) << "receiveDamage replaces the subtraction";
  float v = 3;
  EXPECT_EQ(w->irq(2, 0, 0, &v), 203);
  // Without a value pointer, v counts as 0: 2 x 100 = 200. A humanoid without callbacks answers 0.
  EXPECT_EQ(w->irq(2, 0, 0, nullptr), 200);
  EXPECT_EQ(a->irq(2, 0, 0, &v), 0);
  // the handler the script's getIrqHandler hands to the animation
  EXPECT_EQ(w->irqHandler.irq(2, nullptr, 7, 1), 200) << "an animation irq reaches the humanoid's script";
  EXPECT_EQ(a->irqHandler.irq(2, nullptr, 7, 1), 0);
  EXPECT_FLOAT_EQ(w->autoTargetWeight(a), 0.25f);
  EXPECT_FLOAT_EQ(a->autoTargetWeight(w), 1.f);
  // Logs "we51true": damage 5, kind 1, died true.
  w->onHitWalker(a, 5, 1, true);
  // Starting the ragdoll calls onDie and adds voice4 to the humanoid's log.
  w->startRagdoll(Point3(0, 0, 1), nullptr);
  EXPECT_EQ(scriptLog(), (std::vector<std::string>{"dmg12/4", "we51true", "die"}));
  EXPECT_EQ(hm_log(), (std::vector<std::string>{"voice4"}));
  // After release the native defaults return: 100 - 10 = 90, and a target weight of 1.
  w->releaseScriptObject();
  w->damage(10, 0);
  EXPECT_FLOAT_EQ(w->life, 90) << "released: the native default";
  EXPECT_FLOAT_EQ(w->autoTargetWeight(a), 1.f);
  // A die handler set from the script is called with the humanoid as this.
  run("::t_w.setDieHandler(function() { ::t_log.append(\"handler\" + (this == ::t_w)) })");
  w->startRagdoll(Point3(0, 0, 1), nullptr);
  EXPECT_EQ(scriptLog().back(), "handlertrue");
}
