/*
 * Sets up the game-resource factories for tests, pointing them at a fresh temporary directory and
 * replacing the director-program hooks with recorders. A test builds a pack with Grp1PackBuilder
 * and hands it to loadPack, which writes it into that directory and loads it by name. It then
 * looks resources up by name, class or pack file. The hook lambdas capture nothing, so they write
 * into the one PdlCalls object that pdl_calls returns, and SetUp resets it before each test.
 * TearDown ends the resource system, then puts back the default hooks, so the next test starts
 * from an empty system.
 */
#pragma once
#include <anim/ost_animCharacter2.h>
#include <anim/ost_animPdl.h>
#include <fx/ost_effectObject.h>
#include <gameRes/ost_gameResFactories.h>
#include <ioSys/ost_files.h>
#include <ioSys/ost_genIo.h>
#include <testMain/testData.h>
#include <util/ost_string.h>
#include "ioSys/ioTestUtil.h"
#include <animWriter.h>
#include <grp1Writer.h>
#include <nodeTreeWriter.h>
#include <physResWriter.h>
#include <resRecordWriters.h>
#include <string>
#include <vector>

namespace grftest
{
using AnimV20::GraphPdlMgrHooks;

// An effect that keeps what it was loaded with; counts live objects.
class FakeEffect final : public EffectObject
{
public:
  // Incremented by every constructor, clones included, and decremented by the destructor, so zero
  // means every effect made has been destroyed; inline static keeps one counter across translation
  // units.
  static inline int live = 0;
  std::vector<char> params;
  std::vector<GameResource *> refs;

  FakeEffect() { live++; }
  ~FakeEffect() override { live--; }
  EffectObject *clone() override { return new FakeEffect(*this); }
  bool loadParamsData(const char *data, int size, EffectLoadCB *cb) override
  {
    // The raw bytes are kept so a test can compare them with what the record stored.
    params.assign(data, data + size);
    // one reference index per parameter byte
    for (int i = 0; i < size; i++)
      refs.push_back(cb->getReference((signed char)data[i]));
    return true;
  }
  void setParam(uint32_t, void *) override {}
  void *getParam(uint32_t, void *) override { return nullptr; }
  void update(float) override {}
  void render(int) override {}

private:
  // Reached only through clone: the copy gets the parameter bytes but starts with an empty refs
  // list, and it counts as a live object like any other.
  FakeEffect(const FakeEffect &o) : EffectObject(), params(o.params) { live++; }
};

class FakeEffectFactory final : public EffectFactory
{
public:
  const char *name;
  // When false, isSubOf answers false even for EFFECT_CLASS_ID, so a test can register a factory
  // whose products are not effects.
  bool effectClass;
  // release only counts its calls and deletes nothing.
  int releases = 0;
  FakeEffectFactory(const char *n, bool is_effect) : name(n), effectClass(is_effect) {}
  EffectObject *create() override { return new FakeEffect; }
  void release() override { releases++; }
  const char *getName() override { return name; }
  bool isSubOf(uint32_t id) override { return effectClass && id == EFFECT_CLASS_ID; }
};

// Calls of the director-program hooks.
struct PdlCalls
{
  std::vector<int> unloaded;
  int freeUnused = 0;
  std::vector<std::string> loadedNames;
  std::vector<int> loadedSizes;
};
// A function-local static lives for the whole program and is shared by all tests, which is why
// SetUp overwrites it with a fresh PdlCalls.
inline PdlCalls &pdl_calls()
{
  static PdlCalls c;
  return c;
}

inline void register_all_factories()
{
  register_texture_gameres_factory();
  register_dynmodel_gameres_factory();
  register_rendinst_gameres_factory();
  register_geomnodetree_gameres_factory();
  register_character_gameres_factory();
  register_fastphys_gameres_factory();
  register_physsys_gameres_factory();
  register_physobj_gameres_factory();
  register_ragdoll_gameres_factory();
  register_anim2data_gameres_factory();
  register_anim_game_res_factories();
  register_effect_gameres_factory();
}

inline std::vector<uint8_t> anim_record()
{
  AnimSpec s;
  // One rotation track on node "hip" with keys at 0 and 10; the labels "start" and "end" sit on
  // those same two keys.
  s.quat.push_back({ANIM_WR_ROT, {anim_quat_track("hip", {0, 10})}});
  s.labels = {{"start", 0}, {"end", 10}};
  return write_anim2data_record(write_anim_v200(s));
}

inline std::vector<uint8_t> phys_res_record()
{
  PhysResWriter w;
  // The first nine values are an identity 3x3 and the last three a zero translation.
  PhysResWriter::Tm tm = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  PhysResWriter::V3 inertia = {1, 1, 1};
  // A body of mass 2 with unit inertia; endBody has to close it before finish builds the record.
  w.beginBody("body", tm, 2.f, inertia);
  w.endBody();
  return w.finish();
}

inline std::vector<uint8_t> node_tree_record() { return write_node_tree(make_node_chain(2)); }

class GameResFactoryTest : public ::testing::Test
{
protected:
  // dir is declared before base, so it is constructed first and base can take its path during
  // member initialisation.
  iotest::TempDir dir;
  std::string base = dir.base();

  void SetUp() override
  {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    register_all_factories();
    clear_base_paths();
    add_base_path(base.c_str());
    // Earlier tests leave their calls in the shared recorder; this clears them.
    pdl_calls() = PdlCalls();
    GraphPdlMgrHooks::unloadPdl = [](int id) { pdl_calls().unloaded.push_back(id); };
    GraphPdlMgrHooks::freeUnusedPdls = [] { pdl_calls().freeUnused++; };
    GraphPdlMgrHooks::loadPdlFromStream = [](const char *name, IGenLoad &cb, int size) {
      pdl_calls().loadedNames.push_back(name);
      pdl_calls().loadedSizes.push_back(size);
      // Skipping exactly size bytes leaves the stream at the next record, as a real loader would;
      // the fixed return value stands in for the loaded program's result.
      cb.seekrel(size);
      return 6;
    };
  }
  void TearDown() override
  {
    // Terminating first means any program unloads during shutdown still reach the recording hooks,
    // before setDefaults replaces them.
    term_game_res_system();
    GraphPdlMgrHooks::setDefaults();
    clear_base_paths();
  }
  void loadPack(const std::string &name, const Grp1PackBuilder &b)
  {
    std::vector<uint8_t> file = b.build();
    // The file goes under the temporary directory, which SetUp added as a base path, so the bare
    // name is enough to load it.
    iotest::write_file(dir / name, file.data(), file.size());
    load_game_res_pack(name.c_str());
  }
  static GameResourceFactory *factory(unsigned class_id) { return get_game_resource_factory(class_id); }
  static int id(const char *name) { return get_game_resource_name_id(name); }
  static int packOf(const char *file) { return find_game_resource_pack(file); }
};
} // namespace grftest
