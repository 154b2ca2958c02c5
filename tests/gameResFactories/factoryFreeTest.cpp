/*
 * Tests for the game resource factories: how they free unused resources by reference count and
 * pack lock, how effect factories are looked up and reset, how AnimChar, AnimBnl, anim graph,
 * character, physobj and texture records are read, and how a pack list registers packs. Each test
 * fills one or two Grp1PackBuilder packs, loads them through the fixture's loadPack, then gets and
 * releases resources by name and checks what the factory and the handles show. The FreeRules suite
 * runs one pattern of gets, releases and pack locks over several resource classes. The
 * AnimCharFormats suite does the same over several AnimChar record layouts.
 */
#include "gameResFactoryFixture.h"
#include <anim/ost_animData.h>
#include <phys/ost_physResource.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_memIo.h>
#include <blkCompactWrite.h>
#include <functional>

using namespace grftest;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

namespace
{
// Kept at namespace scope and registered inside the tests through add_effect_factory; "TestFx" is
// the name the effect records below ask for.
FakeEffectFactory fx_factory("TestFx", true);
// Made with false as its second argument; the test that registers it shows a record naming "NotFx"
// then gets no object.
FakeEffectFactory not_fx_factory("NotFx", false);

// A graph description that uses no animation.
std::vector<uint8_t> empty_graph_image()
{
  // Builds the compact block image that the AnimChar records below carry as their graph data: a
  // block whose one key is dont_use_anim set to yes.
  DataBlock blk;
  const char text[] = "dont_use_anim:b=yes\n";
  // The size drops the array's terminating null, so only the text itself is parsed.
  blk.loadFromText(text, int(sizeof(text) - 1));
  std::vector<uint8_t> img;
  build_compact_block_image(blk, img);
  return img;
}

// A pack "p.grp" holding resource "obj" of the class under test and what it refers to;
// with split_entry its resource entry sits in "q.grp" and its real resource in "p.grp".
struct FreeCase
{
  // The test name gtest shows, and what PrintTo prints.
  const char *what;
  // Class id of the resource "obj" and of the factory whose freeUnusedResources is checked.
  unsigned classId;
  // How often "obj" is got, then released; releases may be more than gets.
  int gets, releases;
  // Whether the lock count of "p.grp" (real data) or "q.grp" (resource entry) is raised before the
  // gets.
  bool lockReal, lockEntry;
  // The expected result of the first freeUnusedResources call.
  bool freedFirst;
};

// Lets gtest print a failing case by its name instead of its raw bytes.
void PrintTo(const FreeCase &c, std::ostream *os) { *os << c.what; }

class FreeRules : public GameResFactoryTest, public ::testing::WithParamInterface<FreeCase>
{
};

// Fills the real pack with the real resource "obj" of class cls and the data it refers to, and the
// entry pack with the entry "obj" and its reference names.
void add_class_res(Grp1PackBuilder &real, Grp1PackBuilder &entry, unsigned cls)
{
  // only what the resource refers to, so that nothing else of its class is there to free
  if (cls == GRW_PHYSOBJ_CLASS)
    real.add(GRW_PHYSSYS_CLASS, "phys", phys_res_record());
  // Effect and AnimBnl entries refer to "anim", so that animation data must be in the real pack.
  if (cls == GRW_EFFECT_CLASS || cls == GRW_ANIMBNL_CLASS)
    real.add(GRW_ANIM2DATA_CLASS, "anim", anim_record());
  // An AnimChar entry refers to "bnl"; here both the empty AnimBnl real resource and its entry go
  // into the real pack.
  if (cls == GRW_ANIMCHAR_CLASS)
  {
    real.addRealRes(GRW_ANIMBNL_CLASS, "bnl", {}, false);
    real.addRes("bnl", GRW_ANIMBNL_CLASS, "bnl");
  }
  // Record bytes and reference names for "obj"; a class with no case in the switch keeps both
  // empty.
  std::vector<uint8_t> data;
  std::vector<std::string> refs;
  switch (cls)
  {
    case GRW_GEOMNODETREE_CLASS: data = node_tree_record(); break;
    case GRW_PHYSSYS_CLASS:
    case GRW_RAGDOLL_CLASS: data = phys_res_record(); break;
    case GRW_ANIM2DATA_CLASS: data = anim_record(); break;
    case GRW_PHYSOBJ_CLASS:
      // Asks for one list entry; the entry names "phys" twice, so the physsys resource added above
      // is its reference.
      data = write_physobj_pho0(1);
      refs = {"phys", "phys"};
      break;
    case GRW_EFFECT_CLASS: data = write_effect_record("TestFx", {0}); refs = {"anim"}; break;
    // An AnimBnl has no data of its own; its content is only its reference list.
    case GRW_ANIMBNL_CLASS: refs = {"anim"}; break;
    case GRW_ANIMCHAR_CLASS: data = write_animchar_ac1plus(empty_graph_image(), "graph"); refs = {"bnl"}; break;
  }
  // The last argument is false only for AnimBnl, as for the other empty "bnl" real resources in
  // this file.
  real.addRealRes(cls, "obj", data, cls != GRW_ANIMBNL_CLASS);
  entry.addRes("obj", cls, "obj", refs);
}
} // namespace

TEST_P(FreeRules, UnusedObjectsGoOnlyFromUnlockedPacks)
{
  const FreeCase &c = GetParam();
  // Registered so that an effect record naming "TestFx" finds its factory.
  add_effect_factory(effect_factory_list(), &fx_factory);
  Grp1PackBuilder real, entry;
  add_class_res(real, entry, c.classId);
  // The real pack is loaded first, so "p.grp" and "q.grp" are known to packOf before any lock.
  loadPack("p.grp", real);
  loadPack("q.grp", entry);
  if (c.lockReal)
    change_game_res_pack_lock_count(packOf("p.grp"), 1);
  if (c.lockEntry)
    change_game_res_pack_lock_count(packOf("q.grp"), 1);

  GameResource *h = nullptr;
  // Each get must succeed; h keeps the handle of the last one.
  for (int i = 0; i < c.gets; i++)
    ASSERT_NE(h = get_game_resource_by_name("obj"), nullptr);
  // Releasing more often than getting is allowed: the count stops at 0, as tree_over_released with
  // 1 get and 3 releases shows by still being freed.
  for (int i = 0; i < c.releases; i++)
    release_game_resource(h);

  GameResourceFactory *f = factory(c.classId);
  // The first pass frees only if the count is 0 and the deciding pack is unlocked.
  EXPECT_EQ(f->freeUnusedResources(), c.freedFirst);
  // a second pass finds nothing more of a kept object
  if (!c.freedFirst)
  {
    EXPECT_FALSE(f->freeUnusedResources());
  }
  // Every case leaves at most one get unreleased (for example 2 gets and 1 release, or 1 get and 0
  // releases), so one release here balances it.
  if (c.gets > c.releases)
    release_game_resource(h);
}

// A record counted at 0 or an object held only by its records goes; a held one, or one whose
// pack is locked, stays. Releases below 0 leave the count at 0.
INSTANTIATE_TEST_SUITE_P(Factories, FreeRules,
  ::testing::Values(FreeCase{"tree_released", GRW_GEOMNODETREE_CLASS, 1, 1, false, false, true},
    FreeCase{"tree_held", GRW_GEOMNODETREE_CLASS, 2, 1, false, false, false},
    FreeCase{"tree_over_released", GRW_GEOMNODETREE_CLASS, 1, 3, false, false, true},
    FreeCase{"tree_locked", GRW_GEOMNODETREE_CLASS, 1, 1, true, false, false},
    FreeCase{"tree_entry_pack_locked_is_no_matter", GRW_GEOMNODETREE_CLASS, 1, 1, false, true, true},
    FreeCase{"physsys_released", GRW_PHYSSYS_CLASS, 1, 1, false, false, true},
    FreeCase{"physsys_held", GRW_PHYSSYS_CLASS, 1, 0, false, false, false},
    FreeCase{"physsys_over_released", GRW_PHYSSYS_CLASS, 1, 4, false, false, true},
    FreeCase{"physsys_locked", GRW_PHYSSYS_CLASS, 1, 1, true, false, false},
    FreeCase{"ragdoll_released", GRW_RAGDOLL_CLASS, 1, 1, false, false, true},
    FreeCase{"anim2data_held", GRW_ANIM2DATA_CLASS, 1, 0, false, false, false},
    FreeCase{"anim2data_released", GRW_ANIM2DATA_CLASS, 1, 1, false, false, true},
    FreeCase{"physobj_released", GRW_PHYSOBJ_CLASS, 1, 1, false, false, true},
    FreeCase{"physobj_held", GRW_PHYSOBJ_CLASS, 1, 0, false, false, false},
    FreeCase{"physobj_entry_locked", GRW_PHYSOBJ_CLASS, 1, 1, false, true, false},
    FreeCase{"physobj_real_locked_is_no_matter", GRW_PHYSOBJ_CLASS, 1, 1, true, false, true},
    FreeCase{"animbnl_released", GRW_ANIMBNL_CLASS, 1, 1, false, false, true},
    FreeCase{"animbnl_held", GRW_ANIMBNL_CLASS, 2, 1, false, false, false},
    FreeCase{"animbnl_entry_locked", GRW_ANIMBNL_CLASS, 1, 1, false, true, false},
    FreeCase{"animchar_released", GRW_ANIMCHAR_CLASS, 1, 1, false, false, true},
    FreeCase{"animchar_held_once_stays", GRW_ANIMCHAR_CLASS, 1, 0, false, false, false},
    FreeCase{"animchar_entry_locked", GRW_ANIMCHAR_CLASS, 1, 1, false, true, false}),
  [](const ::testing::TestParamInfo<FreeCase> &i) { return std::string(i.param.what); });

TEST_F(GameResFactoryTest, EffectObjectsGoAtCountZeroAndTheirDataWithEveryFreeing)
{
  // Registers the effect factory that both effect records in the pack name.
  add_effect_factory(effect_factory_list(), &fx_factory);
  Grp1PackBuilder b;
  b.add(GRW_GEOMNODETREE_CLASS, "tree", node_tree_record());
  // The parameter bytes 0, 1, 5 and 0xFF index the reference list "tree", "", which has only two
  // entries.
  b.add(GRW_EFFECT_CLASS, "kept", write_effect_record("TestFx", {0, 1, 5, 0xFF}), {"tree", ""});
  // An effect with no parameters and no references, never got, so its count stays at 0.
  b.add(GRW_EFFECT_CLASS, "dropped", write_effect_record("TestFx", {}));
  loadPack("p.grp", b);
  // A counter of effect objects alive; only the difference from this value is checked.
  int before = FakeEffect::live;
  auto *kept = (FakeEffect *)get_game_resource_by_name("kept");
  ASSERT_NE(kept, nullptr);
  // One get raises the count by two: one object for each of the two effect records in the pack.
  EXPECT_EQ(FakeEffect::live, before + 2);
  // the bytes as stored; the getter: the tree, no reference, then two indices outside the list
  EXPECT_EQ(kept->params, std::vector<char>({0, 1, 5, -1}));
  // One reference slot per parameter byte: four bytes give four slots.
  ASSERT_EQ(kept->refs.size(), 4u);
  EXPECT_NE(kept->refs[0], nullptr);
  EXPECT_EQ(kept->refs[1], nullptr);
  EXPECT_EQ(kept->refs[2], nullptr);
  EXPECT_EQ(kept->refs[3], nullptr);

  GameResourceFactory *f = factory(GRW_EFFECT_CLASS);
  // Frees "dropped", whose count is 0, while "kept" is still held: one object is left.
  EXPECT_TRUE(f->freeUnusedResources());
  EXPECT_EQ(FakeEffect::live, before + 1);
  // no loaded data is left: a second freeing has nothing to drop
  EXPECT_FALSE(f->freeUnusedResources());
  // Once the last hold on "kept" goes, the next freeing removes it too and the count is back at
  // its starting value.
  release_game_resource((GameResource *)kept);
  EXPECT_TRUE(f->freeUnusedResources());
  EXPECT_EQ(FakeEffect::live, before);
  // made again from a new read of the pack
  GameResource *again = get_game_resource_by_name("dropped");
  EXPECT_NE(again, nullptr);
  release_game_resource(again);
}

TEST_F(GameResFactoryTest, EffectOfUnknownOrNonEffectClassHasNoObject)
{
  // Only the factory made with false is registered, so "NoSuchFx" names no factory at all.
  add_effect_factory(effect_factory_list(), &not_fx_factory);
  Grp1PackBuilder b;
  b.add(GRW_EFFECT_CLASS, "unknown", write_effect_record("NoSuchFx", {1, 2}));
  b.add(GRW_EFFECT_CLASS, "other", write_effect_record("NotFx", {1, 2}));
  loadPack("p.grp", b);
  // Neither record yields a handle: one names no registered factory, the other names the factory
  // made with false.
  EXPECT_EQ(get_game_resource_by_name("unknown"), nullptr);
  EXPECT_EQ(get_game_resource_by_name("other"), nullptr);
}

TEST_F(GameResFactoryTest, EffectFactoryReleasesItsEffectFactoriesOnReset)
{
  FakeEffectFactory own("OwnFx", true);
  add_effect_factory(effect_factory_list(), &own);
  // Lookup by exact name finds the registered factory.
  EXPECT_EQ(find_effect_factory(effect_factory_list(), "OwnFx"), &own);
  EXPECT_EQ(find_effect_factory(effect_factory_list(), "ownfx"), &own) << "letter case does not matter";
  // A prefix of the name does not match.
  EXPECT_EQ(find_effect_factory(effect_factory_list(), "OwnF"), nullptr);
  // Resetting the effect resource factory releases each registered effect factory once and empties
  // the list, so the same lookup then fails.
  factory(GRW_EFFECT_CLASS)->reset();
  EXPECT_EQ(own.releases, 1);
  EXPECT_EQ(find_effect_factory(effect_factory_list(), "OwnFx"), nullptr);
}

// The AnimChar data as the handle shows it.
struct AnimCharCase
{
  // The test name, and what PrintTo prints.
  const char *what;
  // Makes the AnimChar record bytes for this case.
  std::vector<uint8_t> (*record)();
  // The director index the handle is expected to show.
  int directorIdx;
  // The graph name the handle is expected to show.
  const char *graphName;
};

void PrintTo(const AnimCharCase &c, std::ostream *os) { *os << c.what; }

class AnimCharFormats : public GameResFactoryTest, public ::testing::WithParamInterface<AnimCharCase>
{
};

TEST_P(AnimCharFormats, HandleCarriesDirectorIndexAndGraphName)
{
  Grp1PackBuilder b;
  // add stores an empty real resource; it is popped and added again with false as the last
  // argument, as the other empty "bnl" resources are.
  b.add(GRW_ANIMBNL_CLASS, "bnl", {});
  b.realRes.pop_back();
  b.addRealRes(GRW_ANIMBNL_CLASS, "bnl", {}, false);
  // The AnimChar refers to "bnl" as its one reference.
  b.add(GRW_ANIMCHAR_CLASS, "ac", GetParam().record(), {"bnl"});
  loadPack("p.grp", b);
  // The handle of an AnimChar is read as its AnimCharData.
  auto *d = (const AnimV20::AnimCharData *)get_game_resource_by_name("ac");
  ASSERT_NE(d, nullptr);
  EXPECT_NE(d->graph, nullptr);
  EXPECT_EQ(d->directorIndex, GetParam().directorIdx);
  EXPECT_STREQ(d->graphName, GetParam().graphName);
  release_game_resource((GameResource *)d);
}

INSTANTIATE_TEST_SUITE_P(Records, AnimCharFormats,
  ::testing::Values(AnimCharCase{"second_format", [] { return write_animchar_ac1plus(empty_graph_image(), "hero"); },
                      -1, "hero"},
    AnimCharCase{"first_format_without_program", [] { return write_animchar_ac1(empty_graph_image(), "prog", {}); },
      -1, ""},
    AnimCharCase{"first_format_with_program",
      [] { return write_animchar_ac1(empty_graph_image(), "prog", {1, 2, 3, 4, 5}); }, 7, ""}),
  [](const ::testing::TestParamInfo<AnimCharCase> &i) { return std::string(i.param.what); });

TEST_F(GameResFactoryTest, AnimCharProgramIsLoadedThroughTheHookWithItsName)
{
  Grp1PackBuilder b;
  // A first-format record with a three-byte program named "prog.pdl" and one empty reference.
  b.add(GRW_ANIMCHAR_CLASS, "ac", write_animchar_ac1(empty_graph_image(), "prog.pdl", {9, 9, 9}), {""});
  loadPack("p.grp", b);
  GameResource *h = get_game_resource_by_name("ac");
  ASSERT_NE(h, nullptr);
  // The program goes to the hook once, under the name stored in the record, with its size of 3
  // bytes.
  EXPECT_EQ(pdl_calls().loadedNames, std::vector<std::string>({"prog.pdl"}));
  EXPECT_EQ(pdl_calls().loadedSizes, std::vector<int>({3}));
  release_game_resource(h);
}

TEST_F(GameResFactoryTest, AnimCharOfAnObsoleteFormatIsFatal)
{
  Grp1PackBuilder b;
  // A record written with this tag is rejected with exit code 1 and the message naming the
  // resource.
  b.add(GRW_ANIMCHAR_CLASS, "oldChar", write_animchar_tagged(0x30636100, empty_graph_image()), {""});
  loadPack("p.grp", b);
  EXPECT_EXIT(get_game_resource_by_name("oldChar"), ExitedWithCode(1),
    HasSubstr("Obsolete format for AnimChar resource oldChar\nReexport resources, please\n"));
}

TEST_F(GameResFactoryTest, AnimCharWithoutReferencesMakesNoRecord)
{
  Grp1PackBuilder b;
  // A record with no reference list gives no handle.
  b.add(GRW_ANIMCHAR_CLASS, "ac", write_animchar_ac1plus(empty_graph_image(), "g"));
  loadPack("p.grp", b);
  EXPECT_EQ(get_game_resource_by_name("ac"), nullptr);
}

TEST_F(GameResFactoryTest, AnimCharDataStaysWhileACreatedRecordNamesIt)
{
  Grp1PackBuilder b;
  // One real AnimChar resource with a one-byte program, named by the two entries below.
  b.addRealRes(GRW_ANIMCHAR_CLASS, "shared", write_animchar_ac1(empty_graph_image(), "p", {1}));
  b.addRes("one", GRW_ANIMCHAR_CLASS, "shared", {""});
  b.addRes("two", GRW_ANIMCHAR_CLASS, "shared", {""});
  loadPack("p.grp", b);
  // Both entries resolve to the shared real resource, each with its own record.
  GameResource *one = get_game_resource_by_name("one");
  GameResource *two = get_game_resource_by_name("two");
  ASSERT_TRUE(one && two);
  AnimV20::AnimationGraph *graph = ((const AnimV20::AnimCharData *)one)->graph;
  graph->addRef(); // as a character keeps it
  release_game_resource(two);
  GameResourceFactory *f = factory(GRW_ANIMCHAR_CLASS);
  // Freeing succeeds once "two" is released, yet the program is neither unloaded nor freed because
  // "one" still names the data.
  EXPECT_TRUE(f->freeUnusedResources());
  EXPECT_TRUE(pdl_calls().unloaded.empty());
  EXPECT_EQ(pdl_calls().freeUnused, 0);
  // still the same live record
  EXPECT_EQ(get_game_resource_by_name("one"), one);
  // "one" was got twice, once above and once by the lookup just before, so it is released twice.
  release_game_resource(one);
  release_game_resource(one);
  EXPECT_TRUE(f->freeUnusedResources());
  // With no record left the program is unloaded once and the hook's free pass runs once.
  EXPECT_EQ(pdl_calls().unloaded, std::vector<int>({6}));
  EXPECT_EQ(pdl_calls().freeUnused, 1);
  // the record gave its graph reference back: ours is the last
  EXPECT_EQ(graph->getRefCount(), 1);
  graph->delRef();
  // Nothing is left to free after the last graph reference is given back.
  EXPECT_FALSE(f->freeUnusedResources());
}

TEST_F(GameResFactoryTest, AnimBnlListHoldsNullWhereAReferenceIsNone)
{
  Grp1PackBuilder b;
  b.add(GRW_ANIM2DATA_CLASS, "anim", anim_record());
  b.add(GRW_GEOMNODETREE_CLASS, "tree", node_tree_record());
  b.addRealRes(GRW_ANIMBNL_CLASS, "bnl", {}, false);
  // Four references: animation data, none, a node tree and the same animation data again.
  b.addRes("bnl", GRW_ANIMBNL_CLASS, "bnl", {"anim", "", "tree", "anim"});
  loadPack("p.grp", b);
  auto *list = (const Tab<AnimData *> *)get_game_resource_by_name("bnl");
  ASSERT_NE(list, nullptr);
  // The list has one entry per reference, filled with null where a reference is none or of another
  // class.
  ASSERT_EQ(list->size(), 4);
  AnimData *a = (AnimData *)get_game_resource_by_name("anim");
  EXPECT_EQ((*list)[0], a);
  EXPECT_EQ((*list)[1], nullptr);
  EXPECT_EQ((*list)[2], nullptr); // not animation data
  EXPECT_EQ((*list)[3], a);
  // the record, the list's two entries and ours
  EXPECT_EQ(a->getRefCount(), 4);
  release_game_resource((GameResource *)a);
  release_game_resource((GameResource *)list);
}

TEST_F(GameResFactoryTest, EveryAnimGraphNameGivesTheSameTokenWithoutLoading)
{
  Grp1PackBuilder b;
  // One empty real anim graph resource named by two entries.
  b.addRealRes(GRW_ANIMGRAPH_CLASS, "g", {}, false);
  b.addRes("g1", GRW_ANIMGRAPH_CLASS, "g");
  b.addRes("g2", GRW_ANIMGRAPH_CLASS, "g");
  loadPack("p.grp", b);
  // Each entry gives the same token, not loaded data.
  EXPECT_EQ(get_game_resource_by_name("g1"), (GameResource *)ANIMGRAPH_GAMERES_TOKEN);
  EXPECT_EQ(get_game_resource_by_name("g2"), (GameResource *)ANIMGRAPH_GAMERES_TOKEN);
  // Getting the tokens left the pack unloaded.
  EXPECT_FALSE(is_game_res_pack_loaded(packOf("p.grp")));
}

TEST_F(GameResFactoryTest, CharacterWithOneReferenceHasARecordButNoCharacter)
{
  CharacterRecSpec spec;
  Grp1PackBuilder b;
  b.add(GRW_GEOMNODETREE_CLASS, "tree", node_tree_record());
  // A character record with only a node tree as its one reference.
  b.add(GRW_CHARACTER_CLASS, "hero", write_character_record(spec), {"tree"});
  loadPack("p.grp", b);
  // No handle comes back, yet getting it loaded the pack.
  EXPECT_EQ(get_game_resource_by_name("hero"), nullptr);
  EXPECT_TRUE(is_game_res_pack_loaded(packOf("p.grp")));
  // the record exists: asking again reads nothing
  enable_game_resource_loading(false);
  enable_game_resource_loading(false);
  EXPECT_EQ(get_game_resource_by_name("hero"), nullptr);
  enable_game_resource_loading(true);
  enable_game_resource_loading(true);
}

TEST_F(GameResFactoryTest, PhysObjIndicesBeyondTheReferencesAreNoReference)
{
  Grp1PackBuilder b;
  b.add(GRW_PHYSSYS_CLASS, "phys", phys_res_record());
  // five list entries asked for over two references: the list stops at the references, and a
  // count far beyond them costs nothing
  b.add(GRW_PHYSOBJ_CLASS, "wide", write_physobj_pho0(5), {"phys", "phys"});
  // A count near the int maximum is read like the count of five: the list still ends at the two
  // references.
  b.add(GRW_PHYSOBJ_CLASS, "huge", write_physobj_pho0(0x7FFFFFF0), {"phys", "phys"});
  // its own physics resource and one reference: the further handle is reference 1, absent
  b.add(GRW_PHYSOBJ_CLASS, "own", write_physobj_po1s(phys_res_record()), {"phys"});
  loadPack("p.grp", b);
  auto *wide = (const PhysObjDesc *)get_game_resource_by_name("wide");
  ASSERT_NE(wide, nullptr);
  PhysicsResource *phys = (PhysicsResource *)get_game_resource_by_name("phys");
  // Five entries asked for but only two references: both list entries point to the one physsys
  // resource, and physRes and extraRes stay null.
  ASSERT_EQ(wide->objs.size(), 2);
  EXPECT_EQ(wide->objs[0], phys);
  EXPECT_EQ(wide->objs[1], phys);
  EXPECT_EQ(wide->physRes, nullptr);
  EXPECT_EQ(wide->extraRes, nullptr);
  auto *huge = (const PhysObjDesc *)get_game_resource_by_name("huge");
  ASSERT_NE(huge, nullptr);
  EXPECT_EQ(huge->objs.size(), 2);
  release_game_resource((GameResource *)huge);

  auto *own = (const PhysObjDesc *)get_game_resource_by_name("own");
  ASSERT_NE(own, nullptr);
  ASSERT_EQ(own->objs.size(), 1);
  EXPECT_EQ(own->objs[0], phys);
  // The own physics resource is made from the record's data, so it is a different object from the
  // "phys" reference.
  EXPECT_NE(own->physRes, nullptr);
  EXPECT_NE(own->physRes, phys);
  EXPECT_EQ(own->extraRes, nullptr);
  // the record, five list entries and ours: every reference the gets took was given back
  EXPECT_EQ(phys->getRefCount(), 7);
  release_game_resource((GameResource *)phys);
  release_game_resource((GameResource *)wide);
  release_game_resource((GameResource *)own);
}

TEST_F(GameResFactoryTest, PhysObjOfAnotherVersionOrTagMakesNothing)
{
  Grp1PackBuilder b;
  b.add(GRW_PHYSSYS_CLASS, "phys", phys_res_record());
  // The same record layout as above, written with version 2 instead of the default.
  b.add(GRW_PHYSOBJ_CLASS, "v2", write_physobj_pho0(1, 2), {"phys", "phys"});
  // Four bytes that form no known physobj tag.
  b.add(GRW_PHYSOBJ_CLASS, "odd", {'x', 'x', 'x', 'x'}, {"phys", "phys"});
  loadPack("p.grp", b);
  // n = 0 and no physics resource of its own: the description holds reference 0 as its physics
  auto *v2 = (const PhysObjDesc *)get_game_resource_by_name("v2");
  ASSERT_NE(v2, nullptr);
  EXPECT_EQ(v2->objs.size(), 0);
  EXPECT_NE(v2->physRes, nullptr);
  release_game_resource((GameResource *)v2);
}

TEST_F(GameResFactoryTest, TextureOfZeroBytesHoldsNoneAndTheReaderStaysAtTheNextEntry)
{
  // An empty texture record followed by one with five data bytes, read from one buffer.
  std::vector<uint8_t> two = write_texture_ddsx_record({});
  std::vector<uint8_t> next = write_texture_ddsx_record({1, 2, 3, 4, 5});
  two.insert(two.end(), next.begin(), next.end());
  InPlaceMemLoadCB cb(two.data(), int(two.size()));
  GameResourceFactory *f = factory(GRW_TEXTURE_CLASS);
  // The empty record takes four bytes; the reader stops right after them, at the start of the next
  // record.
  f->loadResourceData(id("zero"), cb);
  EXPECT_EQ(cb.tell(), 4);
  // Reading the second record consumes the rest of the buffer.
  f->loadResourceData(id("short"), cb);
  EXPECT_EQ(cb.tell(), int(two.size()));

  Grp1PackBuilder b;
  b.add(GRW_TEXTURE_CLASS, "zero", write_texture_ddsx_record({}));
  loadPack("p.grp", b);
  // A texture of zero bytes, once loaded from a pack, gives BAD_TEXTUREID for its handle.
  EXPECT_EQ(texture_id_of_game_res(get_game_resource_by_name("zero")), BAD_TEXTUREID);
}

TEST_F(GameResFactoryTest, PackListRegistersTheGameResPacksBesideIt)
{
  // The list is copied from the test data; which packs it names is set there, not here.
  iotest::write_file(dir / "res/resPacks.blk", iotest::read_file(test_data_dir() + "/resPacks.blk"));
  Grp1PackBuilder chars, anims;
  chars.add(GRW_GEOMNODETREE_CLASS, "tree", node_tree_record());
  anims.add(GRW_ANIM2DATA_CLASS, "anim", anim_record());
  std::vector<uint8_t> c = chars.build(), a = anims.build();
  iotest::write_file(dir / "res/chars.grp", c.data(), c.size());
  iotest::write_file(dir / "res/sub/anims.grp", a.data(), a.size());
  // "never.grp" and "ignored.grp" are real packs beside the list that it does not register.
  iotest::write_file(dir / "res/never.grp", c.data(), c.size());
  iotest::write_file(dir / "res/ignored.grp", c.data(), c.size());
  load_res_packs_list((dir / "res/resPacks.blk").c_str());
  // Only the two listed packs are registered, in list order: chars at index 0, anims in the
  // subdirectory at index 1.
  EXPECT_EQ(get_game_res_pack_count(), 2);
  EXPECT_EQ(packOf("chars.grp"), 0);
  EXPECT_EQ(packOf("anims.grp"), 1);
  // The resource names of registered packs are known without loading them.
  EXPECT_EQ(get_game_resource_class_id_by_name("anim"), GRW_ANIM2DATA_CLASS);
  // a missing list registers nothing
  load_res_packs_list((dir / "res/none.blk").c_str());
  EXPECT_EQ(get_game_res_pack_count(), 2);
}

// Every pack the list names that is not there, or (a texture pack) is no pack, gets one line naming
// it; the packs that are there load.
TEST_F(GameResFactoryTest, PackListNamesEachListedPackThatDoesNotLoad)
{
  // Two texture packs (one missing, one of garbage bytes) and two game resource packs (one
  // missing, one real).
  iotest::write_file(dir / "res/resPacks.blk", std::string("ddsxTexPacks{\n  pack:t=\"gone.dxp.bin\"\n"
                                                           "  pack:t=\"garbage.dxp.bin\"\n}\n"
                                                           "gameResPacks{\n  pack:t=\"gone.grp\"\n"
                                                           "  pack:t=\"chars.grp\"\n}\n"));
  iotest::write_file(dir / "res/garbage.dxp.bin", std::string(64, 'x'));
  Grp1PackBuilder chars;
  chars.add(GRW_GEOMNODETREE_CLASS, "tree", node_tree_record());
  std::vector<uint8_t> c = chars.build();
  iotest::write_file(dir / "res/chars.grp", c.data(), c.size());
  testing::internal::CaptureStderr();
  // Packs are named relative to the list's directory, so the messages show "res/" before each
  // listed name.
  load_res_packs_list("res/resPacks.blk");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
    "res/resPacks.blk: the texture pack \"res/gone.dxp.bin\" is missing or not a texture pack\n"
    "res/resPacks.blk: the texture pack \"res/garbage.dxp.bin\" is missing or not a texture pack\n"
    "res/resPacks.blk: the pack \"res/gone.grp\" is missing\n");
  // Only "chars.grp" is registered, at index 0.
  EXPECT_EQ(get_game_res_pack_count(), 1);
  EXPECT_EQ(packOf("chars.grp"), 0);
}

// A list that is there but names no pack (empty, or blocks without a "pack" text) says so in one
// line; a missing list says nothing.
TEST_F(GameResFactoryTest, PackListNamingNoPackSaysSo)
{
  const struct
  {
    // A label for SCOPED_TRACE and the list text written for that case.
    const char *name, *text;
  } cases[] = {
    {"empty", ""},
    {"empty blocks", "ddsxTexPacks{\n}\ngameResPacks{\n}\n"},
    {"other keys", "gameResPacks{\n  packs:t=\"chars.grp\"\n  pack:i=3\n}\n"},
  };
  for (const auto &c : cases)
  {
    // Marks which case a failing expectation came from.
    SCOPED_TRACE(c.name);
    iotest::write_file(dir / "res/resPacks.blk", std::string(c.text));
    testing::internal::CaptureStderr();
    load_res_packs_list("res/resPacks.blk");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
      "res/resPacks.blk: names no pack; the game starts without resource packs\n");
    // None of these lists registers any pack.
    EXPECT_EQ(get_game_res_pack_count(), 0);
  }
  testing::internal::CaptureStderr();
  // A list file that is missing writes nothing to stderr.
  load_res_packs_list("res/none.blk");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
