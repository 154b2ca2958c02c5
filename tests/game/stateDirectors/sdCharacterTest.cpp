#include "animChar/animCharTestUtil.h"
#include "sdTestUtil.h"

// Real directors made by an animated character through the start-up hook: the character
// advances the timers, updates the director and hands node ends and graph irqs along.
namespace
{
using namespace chartest;

struct SdIrqRecorder final : IAnimCharIrqHandler
{
  std::vector<std::pair<int, int>> got; // irq, state
  int irq(int id, IAnimBlendNode *, int a, int) override
  {
    got.push_back({id, a});
    return 0;
  }
};

// The character tests' driver and shader set-up (data/scene.shd is their shader dump).
class SdCharacterTest : public AnimCharTest
{
protected:
  // A character on a machine's generated test graph, its director made from graph_name.
  struct Rig
  {
    GeomNodeTree *bind;
    GraphFixture g;
    DynamicRenderableSceneLodsResource *model;
    AnimCharacter2 *ch = nullptr;
    StateDirector *d = nullptr;

    Rig(const char *machine, const char *graph_name) :
      bind(load_tree(skeleton_spec())), g(sdtest::sd_test_graph_text(machine), {simple_spec()}), model(empty_model())
    {
      AnimCharParams params;
      params.noAnimDist = 10;
      params.noRenderDist = 20;
      params.bsphereRad = 1;
      init_state_directors();
      ch = static_cast<AnimCharacter2 *>(create_anim_char());
      if (!ch->initFromParams(params, model, (GameResource *)bind, g.graph.get()))
        return;
      ch->createDirectorFromGraph(graph_name);
      d = ch->getStateDirector();
    }
    ~Rig()
    {
      if (ch)
        ch->destroy();
      model->delRef();
      delete bind;
    }
    int state(const char *name) { return d->getStateId(name); }
    void setIntParam(const char *name, int v) { ch->getAnimState()->setParamInt(g.graph.get()->getParamId(name), v); }
  };

  AnimGraphRuntime *savedRuntime = nullptr;
  void SetUp() override
  {
    AnimCharTest::SetUp();
    savedRuntime = anim_graph_runtime;
    anim_graph_runtime = nullptr;
  }
  void TearDown() override
  {
    anim_graph_runtime = savedRuntime;
    AnimCharTest::TearDown();
  }
};

TEST_F(SdCharacterTest, EyeMonsterRunsInsideTheCharacter)
{
  Rig r("eye_monster", "eye_monster_animchar_animgraph");
  StateDirector *d = r.d;
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->getFirstThreadState(), 0);

  SdIrqRecorder rec;
  r.ch->registerIrqHandler(d->getIrqId("attack1"), &rec);
  r.ch->registerIrqHandler(d->getIrqId("attack2"), &rec);
  d->setFlag(d->getFlagId("k_attack"));
  r.ch->act(0.01f);
  EXPECT_EQ(d->getFirstThreadState(), r.state("attack1"));
  r.ch->act(0.7f); // the holder's timer passes both attack points
  int attack1 = r.state("attack1");
  ASSERT_EQ(rec.got.size(), 2u);
  EXPECT_EQ(rec.got[0], std::make_pair(d->getIrqId("attack1"), attack1));
  EXPECT_EQ(rec.got[1], std::make_pair(d->getIrqId("attack2"), attack1));

  // a node end reaches the director through the character
  r.ch->irq(0x100000, r.g.node("attack1"), 0, 0);
  EXPECT_EQ(d->getFirstThreadState(), 0);
  EXPECT_EQ(d->getFlag(d->getFlagId("k_attack")), 0);

  // the character's state reset enters Root again
  d->gotoState(r.state("dead"));
  r.ch->resetAnimation();
  EXPECT_EQ(d->getFirstThreadState(), 0);
  r.ch->unregisterIrqHandler(d->getIrqId("attack1"), &rec);
  r.ch->unregisterIrqHandler(d->getIrqId("attack2"), &rec);
}

// A lizardman whose flags are cycled as a controller or a level script does: run, attack, a
// knock-down hit with hit_id 2, death.
TEST_F(SdCharacterTest, LizardmanCyclesItsFlags)
{
  Rig r("lizardman", "lizardman_animchar_animgraph");
  StateDirector *d = r.d;
  ASSERT_NE(d, nullptr);
  SdIrqRecorder rec;
  r.ch->registerIrqHandler(d->getIrqId("attack1"), &rec);

  d->setFlag(d->getFlagId("k_run"));
  r.ch->act(0.01f);
  EXPECT_EQ(d->getFirstThreadState(), r.state("run"));
  EXPECT_TRUE(d->checkCurStateClass(d->getStateClassId("mayTurn")));

  d->clrFlag(d->getFlagId("k_run"));
  r.setIntParam("k_attack_id", 5);
  d->setFlag(d->getFlagId("k_attack"));
  r.ch->act(0.01f);
  EXPECT_EQ(d->getFirstThreadState(), r.state("attack1"));
  r.ch->act(0.7f);
  ASSERT_EQ(rec.got.size(), 1u);
  EXPECT_EQ(rec.got[0], std::make_pair(d->getIrqId("attack1"), r.state("attack1")));
  r.ch->irq(0x100000, r.g.node("attack1"), 0, 0);
  EXPECT_EQ(d->getFirstThreadState(), 0);
  EXPECT_EQ(d->getFlag(d->getFlagId("k_attack")), 0);

  r.setIntParam("hit_id", 2);
  d->setFlag(d->getFlagId("hit"));
  r.ch->act(0.01f);
  EXPECT_EQ(d->getFirstThreadState(), r.state("hit_fall"));
  EXPECT_TRUE(d->checkCurStateClass(d->getStateClassId("fallDown")));
  r.ch->irq(0x100000, r.g.node("hit_fall"), 0, 0);
  EXPECT_EQ(d->getFirstThreadState(), r.state("lie_down"));
  r.ch->irq(0x100000, r.g.node("lie_down"), 0, 0);
  r.ch->irq(0x100000, r.g.node("rise"), 0, 0);
  EXPECT_EQ(d->getFirstThreadState(), 0);

  d->setFlag(d->getFlagId("die"));
  r.ch->act(0.01f);
  EXPECT_EQ(d->getFirstThreadState(), r.state("death"));
  r.ch->irq(0x100000, r.g.node("hit_fall"), 0, 0);
  EXPECT_EQ(d->getFirstThreadState(), r.state("dead"));
  r.ch->unregisterIrqHandler(d->getIrqId("attack1"), &rec);
}
} // namespace
