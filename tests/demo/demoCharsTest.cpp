// The demo's characters through the engine's own loaders: the skeletons carry the "Bip01" bones,
// every clip exists with keys that move the bones, and each graph holds the clips and every node
// its state director binds.
#include "ostrelPaths.h"
#include "ioSys/ioTestUtil.h"
#include <demoWriter.h>
#include <grp1Writer.h>
#include <resRecordWriters.h>
#include <stateDirector.h>
#include <3d/ost_geomNodeTree.h>
#include <anim/ost_animCharacter2.h>
#include <anim/ost_animData.h>
#include <anim/ost_animGraph.h>
#include <anim/ost_animPdl.h>
#include <anim/ost_animStateHolder.h>
#include <gameRes/ost_gameResFactories.h>
#include <gameRes/ost_gameResSystem.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace
{
using Files = std::map<std::string, std::vector<uint8_t>>;

const Files &demo_files()
{
  static const Files files = build_demo_files(OSTREL_DEMO_DATA);
  return files;
}

std::string text_of(const std::string &name)
{
  auto it = demo_files().find(name);
  return it == demo_files().end() ? std::string() : std::string(it->second.begin(), it->second.end());
}

struct Kind
{
  const char *name, *machine, *graph, *team;
};
const Kind KINDS[] = {
  {"demo_heroine", "main_character", "main_character_char_animgraph", "heroes"},
  {"demo_lizard", "lizardman", "lizardman_animchar_animgraph", "monsters"},
  {"demo_ghoul", "pango", "pango_char_animgraph", "monsters"},
  {"small_silver_bonus_char", "generator", "small_bonus_animchar_animgraph", nullptr}, // the loading screen's
};

const char *const BIP01_BONES[] = {"Bip01", "Bip01 Pelvis", "Bip01 Spine", "Bip01 Spine1", "Bip01 Neck", "Bip01 Head",
  "Bip01 L Thigh", "Bip01 R Thigh", "Bip01 L Calf", "Bip01 R Calf", "Bip01 L Foot", "Bip01 R Foot", "Bip01 L UpperArm",
  "Bip01 R UpperArm", "Bip01 L Forearm", "Bip01 R Forearm", "Bip01 L Hand", "Bip01 R Hand", "Bip01 L Finger0",
  "Bip01 R Finger0", "Bip01 L Finger00", "Bip01 R Finger00"};

std::string read_text(const std::string &path)
{
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The nodes a machine's director binds: the leaf names of its generated test graph.
std::vector<std::string> bound_nodes(const char *machine)
{
  std::string t = read_text(std::string(OSTREL_SD_TEST_GRAPHS) + "/" + machine + ".test.blk");
  std::vector<std::string> out;
  std::regex leaf("continuous\\{ name:t=\"([^\"]*)\"");
  for (std::sregex_iterator it(t.begin(), t.end(), leaf), end; it != end; ++it)
    out.push_back((*it)[1]);
  return out;
}

// "res/demo.grp" of the generated demo in a temporary folder, loaded with the skeleton, animation
// and graph factories.
class DemoChars : public ::testing::Test
{
protected:
  iotest::TempDir dir;
  std::string base = dir.base(); // the base path list keeps the pointer

  void SetUp() override
  {
    register_geomnodetree_gameres_factory();
    register_anim2data_gameres_factory();
    register_anim_game_res_factories();
    clear_base_paths();
    add_base_path(base.c_str());
    // the characters' pack without the models, characters, textures and effects, which need a
    // driver and shaders
    Grp1PackBuilder pack;
    ASSERT_TRUE(add_demo_characters(pack, OSTREL_SD_TEST_GRAPHS));
    auto other = [](uint32_t c) {
      return c != GRW_GEOMNODETREE_CLASS && c != GRW_ANIM2DATA_CLASS && c != GRW_ANIMBNL_CLASS && c != GRW_ANIMCHAR_CLASS;
    };
    std::erase_if(pack.realRes, [&](const Grp1PackBuilder::RealRes &r) { return other(r.classId); });
    std::erase_if(pack.res, [&](const Grp1PackBuilder::Res &r) { return other(r.classId); });
    iotest::write_file(base + "demo.grp", pack.build());
    load_game_res_pack("demo.grp");
  }
  void TearDown() override
  {
    term_game_res_system();
    clear_base_paths();
    clear_anim_data_cache();
  }
};

float head_height(const GeomNodeTree &t)
{
  const GeomNodeTree::Node *n = t.findNode("Bip01 Head");
  if (!n)
    return -1;
  // the world height: the chain of local offsets up to the root
  float y = 0;
  for (; n; n = n->parent)
    y += n->tm.m[3][1];
  return y;
}

TEST_F(DemoChars, SkeletonsHaveTheBip01BonesInTheirOwnProportions)
{
  std::vector<float> heads;
  for (const Kind &k : KINDS)
  {
    SCOPED_TRACE(k.name);
    std::string skel = std::string(k.name) + "_skel";
    auto *tree = (const GeomNodeTree *)get_game_resource_by_name(skel.c_str());
    ASSERT_NE(tree, nullptr);
    for (const char *bone : BIP01_BONES)
      EXPECT_GE(tree->findNodeIndex(bone), 1) << bone;
    ASSERT_NE(tree->findNode("Bip01"), nullptr);
    EXPECT_EQ(tree->findNode("Bip01")->parent, &tree->nodes[0]) << "Bip01 hangs on the character's root";
    ASSERT_NE(tree->findNode("Bip01 L Hand"), nullptr);
    EXPECT_EQ(tree->findNode("Bip01 L Hand")->parent, tree->findNode("Bip01 L Forearm"));
    heads.push_back(head_height(*tree));
    EXPECT_GT(heads.back(), 0.8f);
    EXPECT_LT(heads.back(), 2.2f);
    release_game_resource_by_name(skel.c_str());
  }
  for (size_t i = 0; i < heads.size(); i++)
    for (size_t j = i + 1; j < heads.size(); j++)
      EXPECT_NE(heads[i], heads[j]) << KINDS[i].name << " and " << KINDS[j].name;
}

TEST_F(DemoChars, EveryClipHasKeysThatMoveTheBones)
{
  for (const Kind &k : KINDS)
    for (const std::string &clip : demo_clip_names())
    {
      std::string res = std::string(k.name) + "_" + clip;
      SCOPED_TRACE(res);
      auto *a = (AnimData *)get_game_resource_by_name(res.c_str());
      ASSERT_NE(a, nullptr);
      EXPECT_EQ(a->getLabelTime((clip + "_start").c_str()), 0);
      int end = a->getLabelTime((clip + "_end").c_str());
      EXPECT_GT(end, 0);
      ASSERT_EQ(a->rot.nodeNum, int(std::size(BIP01_BONES)));
      // some bone turns between the clip's start and its first quarter
      bool moves = false;
      for (int n = 0; n < a->rot.nodeNum; n++)
      {
        const AnimChan &c = a->rot.nodeAnim[n];
        EXPECT_GT(c.numKeys, 1) << a->rot.nodeName[n];
        Quat q0 = c.sampleQuat(0), q1 = c.sampleQuat(end / 4);
        if (fabsf(q0.x - q1.x) + fabsf(q0.y - q1.y) + fabsf(q0.z - q1.z) > 0.01f)
          moves = true;
      }
      EXPECT_TRUE(moves);
      release_game_resource_by_name(res.c_str());
    }
}

TEST_F(DemoChars, GraphsHoldTheClipsAndStartTheirDirectors)
{
  init_state_directors();
  for (const Kind &k : KINDS)
  {
    SCOPED_TRACE(k.name);
    std::string res = std::string(k.name) + "_ac";
    auto *ac = (const AnimV20::AnimCharData *)get_game_resource_by_name(res.c_str());
    ASSERT_NE(ac, nullptr);
    ASSERT_NE(ac->graph, nullptr);
    EXPECT_STREQ(ac->graphName, k.graph);
    for (const std::string &clip : demo_clip_names())
      EXPECT_NE(ac->graph->getBlendNodePtr(clip.c_str()), nullptr) << clip;
    std::vector<std::string> bound = bound_nodes(k.machine);
    EXPECT_FALSE(bound.empty());
    for (const std::string &n : bound)
      EXPECT_NE(ac->graph->getBlendNodePtr(n.c_str()), nullptr) << n;
    // the real director of the machine takes the graph
    ac->graph->blender.build();
    AnimV20::AnimStateHolder st(*ac->graph);
    AnimV20::StateDirector *d = create_state_director(k.graph);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->init(ac->graph, &st));
    d->destroy();
    release_game_resource_by_name(res.c_str());
  }
}

// A character's graph run by its real director as the animated character runs it: the holder's
// clocks advance, the director updates, the blender collects the leaves; clip ends go to the
// director and the director's irqs are counted by name.
class DirectedGraph final : public AnimV20::IAnimIrqTarget
{
public:
  explicit DirectedGraph(const std::string &res) : res(res)
  {
    ac = (const AnimV20::AnimCharData *)get_game_resource_by_name(res.c_str());
    if (!ac || !ac->graph)
      return;
    graph = ac->graph;
    graph->blender.build();
    st = new AnimV20::AnimStateHolder(*graph);
    d = create_state_director(ac->graphName);
    if (!d || !d->init(graph, st))
      return;
    st->reset();
    graph->resetNodes(*st);
    st->setIrqHandler(this);
    d->setOwner(this);
    d->reset(true);
    ready = true;
  }
  ~DirectedGraph()
  {
    if (d)
      d->destroy();
    delete st;
    if (ac)
      release_game_resource_by_name(res.c_str());
  }

  int irq(int id, AnimV20::IAnimBlendNode *src, int, int) override
  {
    if (id > 0xFFFFF)
      d->notify(id, src);
    else
      fired[id]++;
    return 0;
  }
  void set(const char *flag) { d->setFlag(d->getFlagId(flag)); }
  // seconds of 10 ms frames, with the flags of `held` set again before every update as the
  // animation controllers keep their input flags; the states entered on the way, by name
  void run(float seconds, std::vector<std::string> *entered = nullptr)
  {
    for (int i = 0; i < int(lroundf(seconds * 100)); i++)
    {
      for (const char *f : held)
        set(f);
      int was = d->getFirstThreadState();
      st->advance(0.01f);
      d->update();
      graph->blender.blend(graph->getRoot(), *st, nullptr);
      int now = d->getFirstThreadState();
      if (entered && now != was)
        entered->push_back(d->getGraphDesc()->getStateName(now));
    }
  }
  float param(const char *name) { return st->getParam(graph->getParamId(name)); }
  const char *state() { return d->getGraphDesc()->getStateName(d->getFirstThreadState()); }

  std::string res;
  const AnimV20::AnimCharData *ac = nullptr;
  AnimV20::AnimationGraph *graph = nullptr;
  AnimV20::AnimStateHolder *st = nullptr;
  AnimV20::StateDirector *d = nullptr;
  std::map<int, int> fired;
  std::vector<const char *> held;
  bool ready = false;
};

// Each clip ends on its own clock: the graph's clock, which the directors' cross-fades measure,
// runs on however the loops wrap.
TEST_F(DemoChars, LoopsLeaveTheGraphClockRunning)
{
  init_state_directors();
  for (const Kind &k : KINDS)
  {
    SCOPED_TRACE(k.name);
    DirectedGraph g(std::string(k.name) + "_ac");
    ASSERT_TRUE(g.ready);
    if (g.d->getFlagId("k_run") >= 0)
      g.set("k_run");
    g.run(5.f);
    EXPECT_NEAR(g.param("::GlobalTime"), 5.f, 0.01f);
  }
}

// An enemy whose attack is held strikes again and again: every end of the attack clip brings the
// director back to its root, which starts the attack anew (the attack's exit clears the flag, the
// controller sets it again); each strike fires the blow.
TEST_F(DemoChars, EnemiesStrikeAgainAndAgainWhileTheAttackIsHeld)
{
  init_state_directors();
  for (const char *res : {"demo_lizard_ac", "demo_ghoul_ac"})
  {
    SCOPED_TRACE(res);
    DirectedGraph g(res);
    ASSERT_TRUE(g.ready);
    // it runs up first, as it does to reach her: the run's loop wraps while it fades out
    g.held = {"k_run"};
    g.run(1.f);
    g.held = {};
    g.d->clrFlag(g.d->getFlagId("k_run"));
    std::vector<std::string> entered;
    g.run(0.01f, &entered);
    g.held = {"k_attack"};
    g.run(4.f, &entered);
    std::string seen;
    for (const std::string &e : entered)
      seen += e + " ";
    // a 0.8 s clip: five strikes in four seconds, with the fades between
    EXPECT_GE(std::count(entered.begin(), entered.end(), "attack1"), 4) << seen;
    EXPECT_GE(g.fired[g.d->getIrqId("attack1")], 4);
  }
}

// Her death plays once and ends held: she lies, and stays in the death state.
TEST_F(DemoChars, HerDeathEndsHeldOnTheFloor)
{
  init_state_directors();
  DirectedGraph g("demo_heroine_ac");
  ASSERT_TRUE(g.ready);
  g.set("die");
  g.run(2.f);
  EXPECT_STREQ(g.state(), "death");
  const float held = g.param("death::timer");
  EXPECT_GT(held, 1.1f) << "the 1.2 s clip has reached its end";
  g.run(1.f);
  EXPECT_STREQ(g.state(), "death");
  EXPECT_EQ(g.param("death::timer"), held);
}

TEST(DemoCharsData, SettingsBlocksNameTheirCharactersTeamsAndBones)
{
  std::string script = text_of("scripts/levels/demo.nut");
  for (const Kind &k : KINDS)
  {
    if (!k.team)
    {
      EXPECT_EQ(text_of(std::string("gameData/Characters/") + k.name + ".blk"), "") << "not a walker";
      continue;
    }
    SCOPED_TRACE(k.name);
    std::string path = std::string("gameData/Characters/") + k.name + ".blk", t = text_of(path);
    DataBlock blk;
    ASSERT_TRUE(!t.empty() && blk.loadFromText(t.c_str(), int(t.size())));
    EXPECT_STREQ(blk.getStr("resource", ""), k.name);
    EXPECT_STREQ(blk.getStr("team", ""), k.team);
    const DataBlock *nodes = blk.getBlockByNameEx("walker")->getBlockByName("nodes");
    ASSERT_NE(nodes, nullptr);
    for (const char *n : {"clipcap0", "clipcap1", "eyes"})
      EXPECT_EQ(std::string(nodes->getStr(n, "")).rfind("Bip01", 0), 0u) << n;
    EXPECT_NE(script.find("\"" + path + "\""), std::string::npos) << "the level script makes it";
  }
  // the enemy kinds are placed at the level's spawns, under the names the level script uses
  for (const char *line : {"::lizardman <- ", "::ai_chaser <- ", "::lizardman.setTeam(\"monsters\")",
         "::ai_chaser.setTeam(\"monsters\")", "::init_blood_effect(\"demo_blood_fx\")"})
    EXPECT_NE(script.find(line), std::string::npos) << line;
  EXPECT_NE(text_of("res/resPacks.blk").find("demo.grp"), std::string::npos);
  EXPECT_FALSE(text_of("res/demo.grp").empty());
}

TEST(DemoCharsData, GraphOfTextThatIsNoGraphIsEmpty)
{
  for (const char *text : {"", "animGraph{ root:t=\"x\" }", "AnimBlendCtrl{} AnimBlendNodeLeaf{ }",
         "animGraph{ AnimBlendNodeLeaf{ continuous{ name:t=\"unclosed } AnimBlendCtrl{} }"})
  {
    SCOPED_TRACE(text);
    EXPECT_EQ(demo_character_graph(text), "");
  }
}
} // namespace
