#pragma once
#include "ostrelPaths.h"
// Animation-controller fixtures: the humanoid script host with the controller classes, characters
// on the generated enemy test graphs with their real directors, and a humanoid that notes what the
// controllers ask of it.
#include "humanoidTestUtil.h"
#include "animGraph/animGraphTestUtil.h"
#include <characters/walkerAnimCtrl.h>
#include <anim/ost_animCharacter2.h>
#include <anim/ost_animCtrl.h>
#include <anim/ost_animPdl.h>
#include <dynSceneWriter.h>
#include <nodeTreeWriter.h>
#include <ioSys/ost_memIo.h>
#include <scene/ost_dynamicScene.h>
#include <stateDirector.h>
#include <fstream>
#include <sstream>

// Exact comparison of points, with both printed on a difference.
#define EXPECT_P3_EQ(a, b)                                                                              \
  do                                                                                                   \
  {                                                                                                    \
    Point3 pa_ = (a), pb_ = (b);                                                                       \
    EXPECT_TRUE(pa_.x == pb_.x && pa_.y == pb_.y && pa_.z == pb_.z)                                    \
      << #a << " = (" << pa_.x << ", " << pa_.y << ", " << pa_.z << "), expected (" << pb_.x << ", " << pb_.y \
      << ", " << pb_.z << ")";                                                                         \
  } while (0)

// The humanoid with its physics-facing and script-facing calls recorded.
struct AcWalker final : ParagraphWalker
{
  std::vector<std::string> calls;
  std::vector<Point3> incs, sets;
  void incVelocity(const Point3 &v) override
  {
    incs.push_back(v);
    calls.push_back("incVelocity");
  }
  void setVelocity(const Point3 &v) override
  {
    sets.push_back(v);
    calls.push_back("setVelocity");
  }
  void applyJumpAttack(AnimCharState &, float) override { calls.push_back("applyJumpAttack"); }
  void onDeath() override { calls.push_back("onDeath"); }
  void onAttack() override { calls.push_back("onAttack"); }
  void onCastAttack() override { calls.push_back("onCastAttack"); }
  void onJumpAttack() override { calls.push_back("onJumpAttack"); }
};

inline std::string ac_read_text(const std::string &path)
{
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A character on a machine's generated test graph (with an extra leaf "null"), its director made
// from graph_name (none for a null name).
struct AcRig
{
  GeomNodeTree *bind = nullptr;
  std::unique_ptr<animtest::GraphFixture> g;
  DynamicRenderableSceneLodsResource *model = nullptr;
  AnimV20::AnimCharacter2 *ch = nullptr;
  AnimV20::StateDirector *d = nullptr;

  AcRig(const char *machine, const char *graph_name)
  {
    NodeTreeSpec s;
    s.nodes.push_back({"root", -1, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}});
    s.nodes.push_back({"hip", 0, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 0}}});
    std::vector<uint8_t> tree = write_node_tree(s);
    InPlaceMemLoadCB cb(tree.data(), int(tree.size()));
    bind = new GeomNodeTree;
    bind->load(cb);
    DynLodsSpec ms;
    ms.nodeNames = {"root", "hip"};
    std::vector<uint8_t> mb = write_dyn_lods(ms);
    InPlaceMemLoadCB mcb(mb.data(), int(mb.size()));
    model = DynamicRenderableSceneLodsResource::load(mcb, 0);
    model->addRef();
    std::string text = ac_read_text(std::string(OSTREL_SD_TEST_GRAPHS) + "/" + machine + ".test.blk");
    size_t at = text.find("  }\n  AnimBlendCtrl");
    EXPECT_NE(at, std::string::npos);
    text.insert(at, "    continuous{ name:t=\"null\"; start:i=0; end:i=29; time:r=1; }\n");
    g.reset(new animtest::GraphFixture(text, {animtest::simple_spec()}));
    AnimV20::AnimCharParams params;
    params.noAnimDist = 10;
    params.noRenderDist = 20;
    params.bsphereRad = 1;
    init_state_directors();
    ch = static_cast<AnimV20::AnimCharacter2 *>(AnimV20::create_anim_char());
    EXPECT_TRUE(ch->initFromParams(params, model, (GameResource *)bind, g->graph.get()));
    if (graph_name)
      ch->createDirectorFromGraph(graph_name);
    d = ch->getStateDirector();
  }
  ~AcRig()
  {
    if (ch)
      ch->destroy();
    model->delRef();
    delete bind;
  }
  int flag(const char *name) { return d->getFlagId(name); }
  bool flagOn(const char *name)
  {
    int id = flag(name);
    return id >= 0 && ((d->getFlags() >> id) & 1) != 0;
  }
  int intParam(const char *name) { return ch->getAnimState()->getParamInt(g->graph->getParamId(name)); }
  void enter(const char *state)
  {
    int id = d->getStateId(state);
    ASSERT_GE(id, 0) << state;
    d->gotoState(id);
  }
  // Raises an irq through the character, as the director fires it.
  void fire(const char *irq) { static_cast<AnimV20::IAnimIrqTarget *>(ch)->irq(d->getIrqId(irq), nullptr, 0, 0); }
  AnimV20::AnimFifo3State *fifo3()
  {
    auto *c = static_cast<AnimV20::AnimFifo3Ctrl *>(g->graph->getBlendNodePtr("fifo3"));
    return c->getState(*ch->getAnimState());
  }
  AnimV20::IAnimBlendNode *node(const char *name) { return g->graph->getBlendNodePtr(name); }
  // Lets the character's time run on until the running cross-fade has ended.
  void settle() { ch->getAnimState()->advance(1.f); }
};

// The humanoid host with the controller classes; controllers made by script and attached to
// recording humanoids on rigs.
class AnimCtrlTest : public HumanoidTest
{
protected:
  std::vector<AcWalker *> walkers;
  std::vector<std::unique_ptr<AcRig>> rigs;

  void SetUp() override
  {
    install_anim_ctrl_classes();
    HumanoidTest::SetUp();
    bind_anim_char_helper();
  }
  // The walkers first (their controllers unregister from the characters), the characters last.
  void TearDown() override
  {
    for (AcWalker *w : walkers)
    {
      w->animChar = nullptr;
      w->delRef();
    }
    walkers.clear();
    HumanoidTest::TearDown();
    rigs.clear();
  }
  AcRig *rig(const char *machine, const char *graph_name)
  {
    rigs.emplace_back(new AcRig(machine, graph_name));
    return rigs.back().get();
  }
  // A recording humanoid held by the test, outside the scene.
  AcWalker *walker()
  {
    BaseGameScene *cur = BaseGameScene::currentScene;
    BaseGameScene::currentScene = nullptr;
    AcWalker *w = new AcWalker;
    BaseGameScene::currentScene = cur;
    w->addRef();
    w->charState.dir = Point3(0, 0, 1);
    walkers.push_back(w);
    return w;
  }
  // The controller the script makes into slot (`::slot <- expr`), attached to w on the rig.
  template <class T>
  T *attach(const char *slot, const std::string &expr, AcWalker *w, AcRig *rig)
  {
    run(std::string("::") + slot + " <- " + expr);
    T *c = native<T>(std::string("::") + slot);
    EXPECT_NE(c, nullptr);
    if (!c)
      return nullptr;
    w->animChar = rig ? rig->ch : nullptr;
    w->animController = c;
    c->init(w, rig ? rig->ch : nullptr, "test");
    return c;
  }
};
