#include "animChar/animCharTestUtil.h"
#include "sdTestUtil.h"

// A real director made by an animated character through the start-up hook: the character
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
{};

TEST_F(SdCharacterTest, EyeMonsterRunsInsideTheCharacter)
{
  AnimGraphRuntime *saved = anim_graph_runtime;
  anim_graph_runtime = nullptr;
  {
    GeomNodeTree *bind = load_tree(skeleton_spec());
    GraphFixture g(sdtest::sd_test_graph_text("eye_monster"), {simple_spec()});
    DynamicRenderableSceneLodsResource *model = empty_model();
    AnimCharParams params;
    params.noAnimDist = 10;
    params.noRenderDist = 20;
    params.bsphereRad = 1;
    init_state_directors();
    auto *ch = static_cast<AnimCharacter2 *>(create_anim_char());
    ASSERT_TRUE(ch->initFromParams(params, model, (GameResource *)bind, g.graph.get()));
    ch->createDirectorFromGraph("eye_monster_animchar_animgraph");
    StateDirector *d = ch->getStateDirector();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->getFirstThreadState(), 0);

    SdIrqRecorder rec;
    ch->registerIrqHandler(d->getIrqId("attack1"), &rec);
    ch->registerIrqHandler(d->getIrqId("attack2"), &rec);
    d->setFlag(d->getFlagId("k_attack"));
    ch->act(0.01f);
    EXPECT_EQ(d->getFirstThreadState(), d->getStateId("attack1"));
    ch->act(0.7f); // the holder's timer passes both attack points
    int attack1 = d->getStateId("attack1");
    ASSERT_EQ(rec.got.size(), 2u);
    EXPECT_EQ(rec.got[0], std::make_pair(d->getIrqId("attack1"), attack1));
    EXPECT_EQ(rec.got[1], std::make_pair(d->getIrqId("attack2"), attack1));

    // a node end reaches the director through the character
    ch->irq(0x100000, g.node("attack1"), 0, 0);
    EXPECT_EQ(d->getFirstThreadState(), 0);
    EXPECT_EQ(d->getFlag(d->getFlagId("k_attack")), 0);

    // the character's state reset enters Root again
    d->gotoState(d->getStateId("dead"));
    ch->resetAnimation();
    EXPECT_EQ(d->getFirstThreadState(), 0);
    ch->unregisterIrqHandler(d->getIrqId("attack1"), &rec);
    ch->unregisterIrqHandler(d->getIrqId("attack2"), &rec);
    ch->destroy();
    model->delRef();
    delete bind;
  }
  GraphPdlMgrHooks::setDefaults();
  anim_graph_runtime = saved;
}
} // namespace
