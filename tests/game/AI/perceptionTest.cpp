// AI perception: sensing new enemies and friends, the alert to team-mates, purging the dead and
// deleted, the target, camouflage and the parameters.
#include "aiTestUtil.h"
#include <AI/aiDebugDraw.h>
#include <AI/aiPerception.h>
#include <ioSys/ost_dataBlock.h>
#include <math.h>
#include <utility>

namespace
{
// A walker stand-in whose enemies are the characters of one team.
class PercWalker : public AiTestWalker
{
public:
  bool dead = false;
  int enemyTeam = -2;
  bool isDead() override { return dead; }
  bool isEnemy(GameEntity *o) override
  {
    ITeamMember *m = o->getTeamMemberFacet();
    return m && m->getTeamId() == enemyTeam;
  }
};

struct PercOwner final : PerceptionOwner
{
  GameEntity *walker = nullptr;
  std::vector<int> phrases;
  GameEntity *getPerceptionWalker() override { return walker; }
  void sayPerceptionPhrase(int kind) override { phrases.push_back(kind); }
};

class PerceptionTest : public AiScriptTest
{
protected:
  PercWalker *self = nullptr;
  PercOwner owner;
  AIPerception *perc = nullptr;

  void SetUp() override
  {
    AiScriptTest::SetUp();
    ai_camouflage_enabled = false;
    self = percWalker("self", Point3(0, 0, 0), 1, true);
    self->enemyTeam = 2;
    owner.walker = self;
    perc = new AIPerception(&owner);
  }
  void TearDown() override
  {
    delete perc;
    ai_camouflage_enabled = false;
    AiScriptTest::TearDown();
  }
  // A character of the scene; listening AIs get a recording controller subscribed to
  // "EnemyStatus".
  PercWalker *percWalker(const char *who, Point3 pos, int team, bool ai)
  {
    PercWalker *w = new PercWalker;
    w->pos = pos;
    w->team = team;
    if (ai)
    {
      AiTestController *c = new AiTestController(who);
      c->subscribe("EnemyStatus");
      w->controller = c;
    }
    scene->addAndRemoveQueuedObjects();
    return w;
  }
  // Steps of 0.03 s.
  void steps(int n)
  {
    for (int i = 0; i < n; i++)
      perc->update(0.03f);
  }
  GameEntity *enemyAt(int i) { return perc->getEnemy(i) ? perc->getEnemy(i)->walker.get() : nullptr; }
};
} // namespace

TEST_F(PerceptionTest, ANewEnemyIsListedWithinAFifthOfASecondAndAlertsTeamMates)
{
  percWalker("mate9", Point3(9, 0, 0), 1, true);
  percWalker("mate11", Point3(0, 0, 11), 1, true);
  percWalker("other", Point3(1, 0, 0), 3, true);
  PercWalker *enemy = percWalker("enemy", Point3(50, 0, 0), 2, true);
  steps(6); // 0.18 s
  EXPECT_EQ(perc->getNumEnemies(), 0);
  EXPECT_TRUE(ai_received().empty());
  steps(1); // 0.21 s: the first sensing pass
  ASSERT_EQ(perc->getNumEnemies(), 1);
  EXPECT_EQ(enemyAt(0), enemy);
  EXPECT_EQ(perc->getNumFriends(), 3); // the team-mates and the character of a neutral team
  EXPECT_EQ(ai_received(), (std::vector<std::string>{"self:EnemyStatus", "mate9:EnemyStatus"}));
  EXPECT_EQ(owner.phrases, (std::vector<int>{1}));
  EXPECT_EQ(perc->target, nullptr); // chosen at the next step
  steps(1);
  EXPECT_EQ(perc->target, perc->getEnemy(0));
  // Further passes list nobody twice and say nothing more.
  perc->getEnemy(0)->timeNotBeingVisible = 3.f;
  steps(14);
  EXPECT_EQ(perc->getNumEnemies(), 1);
  EXPECT_EQ(perc->getNumFriends(), 3);
  EXPECT_EQ(ai_received().size(), 2u);
  EXPECT_EQ(owner.phrases.size(), 1u);
  EXPECT_EQ(perc->getEnemy(0)->timeNotBeingVisible, 0.f);
  EXPECT_EQ(perc->getEnemy(1), nullptr);
  EXPECT_EQ(perc->getEnemy(-1), nullptr);
  EXPECT_EQ(perc->getFriend(3), nullptr);
}

TEST_F(PerceptionTest, AWalkerWithoutATeamAlertsAnyTeamNearby)
{
  self->team = -1;
  percWalker("mate", Point3(3, 0, 0), 1, true);
  percWalker("far", Point3(30, 0, 0), 1, true);
  percWalker("enemy", Point3(5, 0, 0), 2, false);
  steps(7);
  EXPECT_EQ(ai_received(), (std::vector<std::string>{"self:EnemyStatus", "mate:EnemyStatus"}));
}

TEST_F(PerceptionTest, TheDeadAndTheDeletedLeaveTheListsAndTheTarget)
{
  PercWalker *a = percWalker("a", Point3(5, 0, 0), 2, false);
  PercWalker *b = percWalker("b", Point3(8, 0, 0), 2, false);
  PercWalker *f = percWalker("f", Point3(8, 0, 0), 1, false);
  steps(8);
  ASSERT_EQ(perc->getNumEnemies(), 2);
  ASSERT_EQ(perc->target, perc->getEnemy(0));
  EXPECT_EQ(enemyAt(0), a);
  a->dead = true;
  steps(1);
  EXPECT_EQ(perc->getNumEnemies(), 1);
  EXPECT_EQ(enemyAt(0), b); // the others keep their order; the next target is chosen at once
  EXPECT_EQ(perc->target, perc->getEnemy(0));
  // A dead character is not listed anew.
  steps(20);
  EXPECT_EQ(perc->getNumEnemies(), 1);
  // A deleted friend: its person answers null until the next update purges it.
  ASSERT_EQ(perc->getNumFriends(), 1);
  PerceptionPerson *pf = perc->getFriend(0);
  scene->removeNow(f); // the scene held the only reference
  EXPECT_EQ(pf->walker.get(), nullptr);
  EXPECT_EQ(pf->getWalker(), nullptr);
  steps(1);
  EXPECT_EQ(perc->getNumFriends(), 0);
  // A deleted target.
  scene->removeNow(b);
  steps(1);
  EXPECT_EQ(perc->getNumEnemies(), 0);
  EXPECT_EQ(perc->target, nullptr);
}

namespace
{
// A team-mate whose alert deletes another character while the perception is sensing.
class DeletingController final : public AiTestController
{
public:
  GameScene *scene = nullptr;
  GameEntity *victim = nullptr;
  void handleStimulus(BaseStimulus *s) override
  {
    AiTestController::handleStimulus(s);
    if (victim)
      scene->removeNow(std::exchange(victim, nullptr));
  }
};
} // namespace

TEST_F(PerceptionTest, ACharacterDeletedWhileSensingLeavesTheListsAtTheNextUpdate)
{
  PercWalker *f1 = percWalker("f1", Point3(2, 0, 0), 1, false);
  PercWalker *f2 = percWalker("f2", Point3(3, 0, 0), 1, false);
  PercWalker *mate = percWalker("mate", Point3(1, 0, 0), 1, false);
  auto *c = new DeletingController;
  c->subscribe("EnemyStatus");
  c->scene = scene;
  mate->controller = c;
  steps(8);
  ASSERT_EQ(perc->getNumFriends(), 3);
  // a new enemy: its alert deletes f1, listed before it
  c->victim = f1;
  percWalker("e", Point3(9, 0, 0), 2, false);
  steps(8);
  EXPECT_EQ(c->victim, nullptr);
  EXPECT_EQ(perc->getNumEnemies(), 1);
  ASSERT_EQ(perc->getNumFriends(), 2);
  EXPECT_EQ(perc->getFriend(0)->walker.get(), f2);
  EXPECT_EQ(perc->getFriend(1)->walker.get(), mate);
  // the lists read their keys again: a deleted friend between updates leaves them too
  scene->removeNow(f2);
  steps(1);
  ASSERT_EQ(perc->getNumFriends(), 1);
  EXPECT_EQ(perc->getFriend(0)->walker.get(), mate);
  steps(20);
  EXPECT_EQ(perc->getNumFriends(), 1);
  EXPECT_EQ(perc->getNumEnemies(), 1);
}

TEST_F(PerceptionTest, TheTargetIsTheNearestEnemyAndIsChosenAgainAfterSevenTenths)
{
  PercWalker *a = percWalker("a", Point3(5, 0, 0), 2, false);
  PercWalker *b = percWalker("b", Point3(0, 0, -5), 2, false); // as near: the earlier one wins
  steps(8);
  ASSERT_EQ(perc->getNumEnemies(), 2);
  EXPECT_EQ(perc->target->walker.get(), a);
  // b comes nearer; the target stays until the choice timer, running since the first step,
  // passes 0.7 s (the 24th step, 0.72 s).
  b->pos = Point3(0, 0, 1);
  for (int i = 9; i <= 23; i++)
  {
    steps(1);
    ASSERT_EQ(perc->target->walker.get(), a) << i;
  }
  steps(1);
  EXPECT_EQ(perc->target->walker.get(), b);
  EXPECT_EQ(perc->targetTime, 0.f);
  EXPECT_EQ(perc->target->walker.get(), b);
}

TEST_F(PerceptionTest, CamouflageHidesTheHeroFromNewSensingOnly)
{
  PercWalker *hero = percWalker("hero", Point3(5, 0, 0), 2, false);
  hero->controller = new AiTestPlayerController;
  ai_camouflage_enabled = true;
  steps(30);
  EXPECT_EQ(perc->getNumEnemies(), 0);
  EXPECT_TRUE(owner.phrases.empty());
  ai_camouflage_enabled = false;
  steps(7);
  ASSERT_EQ(perc->getNumEnemies(), 1);
  ai_camouflage_enabled = true;
  steps(30);
  EXPECT_EQ(perc->getNumEnemies(), 1); // already listed: stays
  hero->dead = true;
  steps(1);
  EXPECT_EQ(perc->getNumEnemies(), 0);
}

TEST_F(PerceptionTest, ParametersAndDebugDraw)
{
  perc->loadParams(nullptr);
  EXPECT_FLOAT_EQ(perc->updateRate, 0.2f);
  EXPECT_FLOAT_EQ(perc->seeAllFovCos, -1.f);
  EXPECT_FLOAT_EQ(perc->seeMovingFovCos, -1.f);
  EXPECT_FLOAT_EQ(perc->seeInDarkRange.y, 20.f);
  DataBlock blk;
  blk.setReal("updateRate", 0.5f);
  blk.setReal("seeAllFov", 90.f);
  blk.setReal("seeMovingFov", 180.f);
  perc->loadParams(&blk);
  EXPECT_FLOAT_EQ(perc->updateRate, 0.5f);
  EXPECT_NEAR(perc->seeAllFovCos, 0.70710678f, 1e-6f);
  EXPECT_NEAR(perc->seeMovingFovCos, 0.f, 1e-6f);
  EXPECT_FLOAT_EQ(perc->seeWalkerDist, 10.f);

  struct Rec final : AIDebugDraw
  {
    std::vector<std::pair<Point3, uint32_t>> ends;
    void begin() override {}
    void line(const Point3 &, const Point3 &b, Z3DCOLOR c) override { ends.push_back({b, c.u}); }
    void sphere(const Point3 &, float, Z3DCOLOR) override {}
    void end() override {}
  } rec;
  perc->debugDraw(rec); // view (0, 0, 1), 5 long; edges 45 and 90 degrees to either side
  ASSERT_EQ(rec.ends.size(), 5u);
  const float h = 5.f * 0.70710678f;
  const std::pair<Point3, uint32_t> expect[5] = {{Point3(0, 0, 5), 0xFF6464C8u}, {Point3(-h, 0, h), 0xFF5050A0u},
    {Point3(h, 0, h), 0xFF5050A0u}, {Point3(-5, 0, 0), 0xFF323264u}, {Point3(5, 0, 0), 0xFF323264u}};
  for (int i = 0; i < 5; i++)
  {
    EXPECT_NEAR(rec.ends[i].first.x, expect[i].first.x, 1e-4f) << i;
    EXPECT_NEAR(rec.ends[i].first.z, expect[i].first.z, 1e-4f) << i;
    EXPECT_EQ(rec.ends[i].second, expect[i].second) << i;
  }
}
