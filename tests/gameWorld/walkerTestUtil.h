// Walker test fixtures: a skeleton-only character resource, the script host with the walker's
// classes, and walkers created from a description.
#pragma once
#include "worldScriptTestUtil.h"
#include <gameWorld/ost_animEntity.h>
#include <gameWorld/ost_walker.h>
#include <anim/ost_animCharacter2.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <ioSys/ost_memIo.h>
#include <math/ost_tmatrixOps.h>
#include <nodeTreeWriter.h>
#include <gameRes/ost_gameResFactories.h>
#include <gameRes/ost_gameResSystem.h>
#include <grp1Writer.h>
#include <math.h>
#include <map>
#include <set>
#include <stdio.h>
#include <unistd.h>

inline const DataBlock &wk_blk(const char *text)
{
  static DataBlock *b = nullptr;
  delete b;
  b = new DataBlock;
  EXPECT_TRUE(b->loadFromText(text, int(strlen(text)), "walker_test.blk"));
  return *b;
}

// A skeleton-only character (no geometry): its copies copy the skeleton.
struct WkSkeletonChar final : AnimV20::AnimCharacter2
{
  WkSkeletonChar() : AnimCharacter2(false) {}
  IAnimCharacter2 *clone(bool) override
  {
    auto *c = new WkSkeletonChar;
    c->initFromModel(nullptr, getNodeTree());
    c->getNodeTree()->calcWtm();
    return c;
  }
  // Models handed over after creation (a retextured copy replaces the shared one).
  static inline int sceneSets = 0;
  bool setSceneResource(DynamicRenderableSceneLodsResource *res, bool recreate) override
  {
    sceneSets++;
    return AnimCharacter2::setSceneResource(res, recreate);
  }
};

// A character whose skeleton is given as (name, position) pairs, all children of the node "root".
inline IAnimCharacter2 *wk_char(std::initializer_list<std::pair<const char *, Point3>> nodes)
{
  NodeTreeSpec s;
  s.nodes.push_back({"root", -1, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}});
  for (auto &n : nodes)
    s.nodes.push_back({n.first, 0, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {n.second.x, n.second.y, n.second.z}}});
  std::vector<uint8_t> bytes = write_node_tree(s);
  InPlaceMemLoadCB cb(bytes.data(), int(bytes.size()));
  GeomNodeTree tree;
  tree.load(cb);
  tree.calcWtm();
  auto *c = new WkSkeletonChar;
  c->initFromModel(nullptr, &tree);
  c->getNodeTree()->calcWtm();
  return c;
}

inline GeomNodeTree::Node wk_node(const Point3 &p)
{
  GeomNodeTree::Node n{};
  n.wtm.identity();
  tmops::set_axis(n.wtm, 3, p);
  n.name = "n";
  return n;
}

// Writes a pack of 4-byte entries (class id, name) to path in the current folder and loads it.
inline void wk_load_pack(const char *path, std::initializer_list<std::pair<unsigned, const char *>> entries)
{
  Grp1PackBuilder pack;
  for (auto &e : entries)
    pack.add(e.first, e.second, std::vector<uint8_t>(4, 0));
  std::vector<uint8_t> grp = pack.build();
  FILE *f = fopen(path, "wb");
  fwrite(grp.data(), 1, grp.size(), f);
  fclose(f);
  load_game_res_pack(path);
}

class WalkerScriptTest : public WorldScriptTest
{
protected:
  void SetUp() override
  {
    WorldScriptTest::SetUp();
    bind_anim_char_helper();
    bind_anim_constants();
  }
  AnimCharController *ctrl(const char *expr) { return native<AnimCharController>(expr); }
  // A walker held only by the test (not queued into the scene).
  static Walker *newWalker()
  {
    BaseGameScene *cur = BaseGameScene::currentScene;
    BaseGameScene::currentScene = nullptr;
    Walker *w = new Walker;
    BaseGameScene::currentScene = cur;
    w->addRef();
    return w;
  }
};


// Resources of one class made by make() when their pack entry is loaded; references are not
// counted, drop() frees them at the reset.
struct WkPackFactory : GameResourceFactory
{
  std::map<int, GameResource *> made;
  std::set<int> loaded;
  virtual GameResource *make() = 0;
  virtual void drop(GameResource *r) = 0;
  GameResource *getResource(int res_id) override
  {
    if (!made.count(res_id))
      load_game_resource_data(res_id);
    auto it = made.find(res_id);
    return it == made.end() ? nullptr : it->second;
  }
  void addRefResource(GameResource *) override {}
  void releaseResource(GameResource *) override {}
  void releaseResourceById(int) override {}
  bool freeUnusedResources() override { return false; }
  void loadResourceData(int real_name_id, IGenLoad &cb) override
  {
    cb.readInt();
    loaded.insert(real_name_id);
  }
  void createResource(int res_id, int real_name_id, const int *, int) override
  {
    if (loaded.count(real_name_id) && !made.count(res_id))
      made[res_id] = make();
  }
  void reset() override
  {
    for (auto &kv : made)
      drop(kv.second);
    made.clear();
    loaded.clear();
  }
};

// Characters made from the skeleton below.
struct WkCharFactory final : WkPackFactory
{
  unsigned getClassId() override { return CHARACTER_GAMERES_CLASSID; }
  const char *getClassName() override { return "Character"; }
  GameResource *make() override
  {
    return (GameResource *)wk_char({{"c0", Point3(0, 0, 0)}, {"c1", Point3(0, 2, 0)}, {"eye", Point3(0, 1.8f, 0.1f)},
      {"armL0", Point3(-1, 0, 0)}, {"armL1", Point3(-1, 2, 0)}, {"armR0", Point3(1, 0, 0)}, {"armR1", Point3(1, 2, 0)},
      {"footL", Point3(-0.2f, 0.05f, 0)}, {"footR", Point3(0.2f, 0.05f, 0)}});
  }
  void drop(GameResource *r) override { ((IAnimCharacter2 *)r)->destroy(); }
};
inline WkCharFactory wk_chars;


inline const char *WK_DESC = "resource:t=\"hero_char\"\n"
                      "walker{ clip{ rad:r=1.2; rad_damage:r=1.2; }\n"
                      "  nodes{ clipcap0:t=\"c0\"; clipcap1:t=\"c1\"; eyes:t=\"eye\"; }\n"
                      "  parts{ l{ node0:t=\"armL0\"; node1:t=\"armL1\"; radius:r=0.2; multiplier:r=2; }\n"
                      "         r{ node0:t=\"armR0\"; node1:t=\"armR1\"; radius:r=0.2; multiplier:r=3; }\n }\n}\n";

class WalkerCreateTest : public WalkerScriptTest
{
protected:
  RecordingServices createServices;
  std::string dir;
  std::string oldCwd;

  void SetUp() override
  {
    WalkerScriptTest::SetUp();
    set_game_world_services(&createServices);
    char tmpl[] = "/tmp/walker_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    add_game_resource_factory(&wk_chars);
    char cwd[4096];
    oldCwd = getcwd(cwd, sizeof(cwd)) ? cwd : ".";
    EXPECT_EQ(chdir(dir.c_str()), 0);
    clear_base_paths();
    add_base_path("");
    wk_load_pack("chars.grp", {{CHARACTER_GAMERES_CLASSID, "hero_char"}});
    run("::create_anim_controller <- function(name) { ::t_asked <- name; return ::AnimCharController(); }");
  }
  void TearDown() override
  {
    term_game_res_system();
    remove("chars.grp");
    clear_base_paths();
    EXPECT_EQ(chdir(oldCwd.c_str()), 0);
    rmdir(dir.c_str());
    WalkerScriptTest::TearDown();
  }
  Walker *create(const char *desc, const char *from = nullptr, const char *to = nullptr)
  {
    Walker *w = newWalker();
    TMatrix m;
    m.identity();
    EXPECT_TRUE(w->loadFromBlk(wk_blk(desc), nullptr, from, to, m));
    return w;
  }
};

// Makes w the script's root value name (a walker instance).
inline void set_script_walker(const char *name, GameEntity *w)
{
  sq_push_walker(SquirrelVM::getVMPtr(), w);
  SquirrelRef obj;
  obj.setFromStack(-1);
  sq_pop(SquirrelVM::getVMPtr(), 1);
  SquirrelVM::getRootTable().setValue(name, obj);
}
