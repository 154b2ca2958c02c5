/*
 * Tests the game resource system over GRP1 packs built in a temporary folder. It covers name
 * registration, demand loading of whole packs, which pack supplies shared data, fatal reports for
 * bad headers, directories and offsets, classes without a factory, the loading gate, pack locks
 * and freeing, preloading from another thread, a vromfs cache copy, and shutdown. Two global
 * counting factories serve as the resource classes and record each load, create and free. The
 * fixture registers them and the folder as base path before each test, and ends the system and
 * unmounts vromfs after it.
 */
#include <gameRes/ost_gameResSystem.h>
#include <ioSys/ost_files.h>
#include <ioSys/ost_genIo.h>
#include <ioSys/ost_vromfs.h>
#include <util/ost_string.h>
#include "ioSys/ioTestUtil.h"
#include <grp1Writer.h>
#include <vromfsPack.h>
#include <functional>
#include <map>
#include <thread>

using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

namespace
{
// A resource is the int32 value of its real resource's data; the factory counts its calls.
// createResource of a resource whose first reference is named "fetch:X" asks for resource X.
class CountingFactory : public GameResourceFactory
{
public:
  struct Obj
  {
    // refCount counts the references handed out, and value is -1 when no data was loaded for the
    // real resource.
    int resId, value, refCount;
    std::vector<int> refs;
  };

  CountingFactory(unsigned id, const char *name) : classId(id), className(name) {}

  unsigned getClassId() override { return classId; }
  const char *getClassName() override { return className; }
  // If the object is missing, it asks the system to load its data, which should reach
  // createResource, and then looks again. It returns null if the object still does not exist, and
  // adds one reference per successful get.
  GameResource *getResource(int res_id) override
  {
    for (int pass = 0; pass < 2; pass++)
    {
      if (Obj *o = find(res_id))
      {
        o->refCount++;
        return (GameResource *)o;
      }
      if (pass == 0)
        load_game_resource_data(res_id);
    }
    return nullptr;
  }
  void addRefResource(GameResource *res) override
  {
    if (Obj *o = own(res))
      o->refCount++;
  }
  void releaseResource(GameResource *res) override
  {
    if (Obj *o = own(res))
      o->refCount--;
  }
  void releaseResourceById(int res_id) override
  {
    if (Obj *o = find(res_id))
      o->refCount--;
  }
  // It frees at most one object per call, returning at once because erasing invalidates the
  // iterator. Only an unreferenced object whose pack lock count is below 1 qualifies.
  bool freeUnusedResources() override
  {
    freeCalls++;
    for (auto it = objs.begin(); it != objs.end(); ++it)
      if (it->second->refCount <= 0 && get_game_res_pack_lock_count(get_game_resource_real_name_id(it->first)) < 1)
      {
        delete it->second;
        objs.erase(it);
        return true;
      }
    return false;
  }
  void loadResourceData(int real_name_id, IGenLoad &cb) override
  {
    // Counts the load and keeps the first int32, keyed by the real resource's name id.
    loads[real_name_id]++;
    data[real_name_id] = cb.readInt();
  }
  void createResource(int res_id, int real_name_id, const int *ref_ids, int num_refs) override
  {
    // A repeated create is counted but returns early, so the object and its value stay the same.
    creates[res_id]++;
    if (find(res_id))
      return;
    Obj *o = new Obj{res_id, data.count(real_name_id) ? data[real_name_id] : -1, 0, {}};
    o->refs.assign(ref_ids, ref_ids + num_refs);
    objs[res_id] = o;
    // A first reference named "fetch:X" gets X by name, skipping the six-character prefix, and
    // releases it at once. This forces X to load in the middle of a create.
    if (num_refs > 0 && ref_ids[0] >= 0 && strncmp(get_game_resource_name(ref_ids[0]), "fetch:", 6) == 0)
      release_game_resource(get_game_resource_by_name(get_game_resource_name(ref_ids[0]) + 6));
  }
  void reset() override
  {
    for (auto &kv : objs)
      delete kv.second;
    objs.clear();
    loads.clear();
    creates.clear();
    data.clear();
    freeCalls = 0;
  }

  Obj *find(int res_id)
  {
    auto it = objs.find(res_id);
    return it == objs.end() ? nullptr : it->second;
  }
  Obj *own(GameResource *res)
  {
    for (auto &kv : objs)
      if ((GameResource *)kv.second == res)
        return kv.second;
    return nullptr;
  }
  // Gets and releases the resource, so its reference count ends unchanged. Returns -100 when no
  // object exists.
  int valueOf(const char *name)
  {
    GameResource *r = get_game_resource_by_name(name);
    Obj *o = own(r);
    int v = o ? o->value : -100;
    release_game_resource(r);
    return v;
  }
  int loadsOf(const char *name) { return loads[get_game_resource_name_id(name)]; }
  int createsOf(const char *name) { return creates[get_game_resource_name_id(name)]; }

  unsigned classId;
  const char *className;
  std::map<int, Obj *> objs;
  std::map<int, int> loads, creates, data;
  int freeCalls = 0;
};

// CLS_NONE has no factory, so it is used for the fatal cases.
const unsigned CLS_A = 0xA0001, CLS_B = 0xB0002, CLS_NONE = 0xDEAD;
CountingFactory factory_a(CLS_A, "ResA"), factory_b(CLS_B, "ResB");

// Four native-order bytes, as loadResourceData's readInt reads them back.
std::vector<uint8_t> blob(int v)
{
  std::vector<uint8_t> d(4);
  memcpy(d.data(), &v, 4);
  return d;
}

class GameResTest : public ::testing::Test
{
protected:
  iotest::TempDir dir;
  std::string base = dir.base(); // base paths are the caller's pointers

  void SetUp() override
  {
    // the pack reader's worker threads make forked children unsafe
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Adding the same factory object again on every SetUp must be accepted, as FactoryRegistration
    // checks.
    add_game_resource_factory(&factory_a);
    add_game_resource_factory(&factory_b);
    clear_base_paths();
    add_base_path(base.c_str());
  }
  void TearDown() override
  {
    term_game_res_system();
    // Mounting null returns the image that was mounted, which is then freed.
    if (VromfsImage *v = mount_vromfs(nullptr))
      free_vromfs_image(v);
    clear_base_paths();
  }
  // The optional layout receives the offsets of the directory tables, which the corruption tests
  // patch.
  std::string writePack(const std::string &name, const Grp1PackBuilder &b, Grp1PackBuilder::Layout *l = nullptr)
  {
    std::vector<uint8_t> file = b.build(l);
    iotest::write_file(dir / name, file.data(), file.size());
    return name;
  }
  std::string writeRaw(const std::string &name, const std::vector<uint8_t> &file)
  {
    iotest::write_file(dir / name, file.data(), file.size());
    return name;
  }
};

TEST_F(GameResTest, EmptyNamesAreNoNameAndUnknownNamesAreRegistered)
{
  // Null and empty names get no id.
  EXPECT_EQ(get_game_resource_name_id(nullptr), -1);
  EXPECT_EQ(get_game_resource_name_id(""), -1);
  EXPECT_EQ(get_game_resource_by_name(""), nullptr);
  EXPECT_EQ(get_game_resource_by_name(nullptr), nullptr);
  // A lookup of an unknown name returns null but still registers the name.
  EXPECT_EQ(get_game_resource_by_name("nothing"), nullptr);
  int id = get_game_resource_name_id("Zeta");
  // Ids follow registration order: "nothing" comes before "Zeta", which comes before "alpha".
  // Lookup ignores case.
  EXPECT_EQ(get_game_resource_name_id("alpha"), id + 1);
  EXPECT_EQ(get_game_resource_name_id("ZETA"), id);
  EXPECT_EQ(get_game_resource_name_id("nothing"), id - 1);
  EXPECT_STREQ(get_game_resource_name(id), "Zeta");
  String s;
  format_game_resource_name(-1, s);
  EXPECT_STREQ(s.str(), "<null>");
  format_game_resource_name(99999, s);
  EXPECT_STREQ(s.str(), "<id=99999>");
  EXPECT_EQ(get_game_resource_class_id_by_name(""), 0u);
  // A name that no pack lists has no real resource.
  EXPECT_EQ(get_game_resource_real_name_id(id), -1);
}

TEST_F(GameResTest, ResourcesLoadOnDemandWholePackAtOnce)
{
  Grp1PackBuilder b;
  b.add(CLS_A, "one", blob(11));
  b.add(CLS_A, "two", blob(22), {"one", ""});
  b.add(CLS_B, "three", blob(33));
  load_game_res_pack(writePack("p.grp", b).c_str());
  ASSERT_EQ(get_game_res_pack_count(), 1);
  // Registering a pack reads only its directory. The data waits for the first get.
  EXPECT_FALSE(is_game_res_pack_loaded(0));
  EXPECT_EQ(get_game_resource_class_id_by_name("three"), CLS_B);

  // The first get loads the whole pack, so "three" of the other class is read too, once.
  EXPECT_EQ(factory_a.valueOf("two"), 22);
  EXPECT_TRUE(is_game_res_pack_loaded(0));
  EXPECT_EQ(factory_b.loadsOf("three"), 1);
  EXPECT_EQ(factory_a.valueOf("one"), 11);
  EXPECT_EQ(factory_a.loadsOf("one"), 1);
  CountingFactory::Obj *two = factory_a.find(get_game_resource_name_id("two"));
  ASSERT_NE(two, nullptr);
  // An empty reference name is stored as -1.
  EXPECT_EQ(two->refs, (std::vector<int>{get_game_resource_name_id("one"), -1}));
  // Pack lookup by file name ignores case.
  EXPECT_EQ(find_game_resource_pack("P.GRP"), 0);
  EXPECT_EQ(find_game_resource_pack("q.grp"), -1);
}

// Which pack supplies the data of one real resource registered by two packs.
TEST_F(GameResTest, PackWithMoreRealResourcesSuppliesTheDataOnATieTheFirst)
{
  struct Case
  {
    int extraInFirst, extraInSecond, expected;
  } cases[] = {{0, 0, 1}, {1, 0, 1}, {0, 1, 2}, {2, 2, 1}, {0, 3, 2}};
  for (const Case &c : cases)
  {
    Grp1PackBuilder b1, b2;
    b1.add(CLS_A, "shared", blob(1));
    b2.add(CLS_A, "shared", blob(2));
    for (int i = 0; i < c.extraInFirst; i++)
      b1.add(CLS_B, "first" + std::to_string(i), blob(0));
    for (int i = 0; i < c.extraInSecond; i++)
      b2.add(CLS_B, "second" + std::to_string(i), blob(0));
    load_game_res_pack(writePack("first.grp", b1).c_str());
    load_game_res_pack(writePack("second.grp", b2).c_str());
    EXPECT_EQ(factory_a.valueOf("shared"), c.expected) << c.extraInFirst << " " << c.extraInSecond;
    // Ending the system between cases lets each case register freshly rewritten packs.
    term_game_res_system();
  }
}

TEST_F(GameResTest, OneNameWithTwoRealResourcesIsFatal)
{
  Grp1PackBuilder b1, b2;
  b1.add(CLS_A, "thing", blob(1));
  b2.addRealRes(CLS_B, "other", blob(2));
  b2.addRes("thing", CLS_B, "other");
  std::string p1 = writePack("a.grp", b1), p2 = writePack("b.grp", b2);
  // The same name mapped to different real resources in two packs stops with exit code 1, and the
  // report names both packs.
  EXPECT_EXIT(
    {
      load_game_res_pack(p1.c_str());
      load_game_res_pack(p2.c_str());
    },
    ExitedWithCode(1),
    HasSubstr("Invalid game resource packs:\nresource thing from a.grp is ResA:thing\nbut the same resource from b.grp "
              "is ResB:other"));
}

TEST_F(GameResTest, UnopenablePackIsSkipped)
{
  // A file that cannot be opened is skipped without stopping.
  load_game_res_pack("missing.grp");
  EXPECT_EQ(get_game_res_pack_count(), 0);
}

TEST_F(GameResTest, BadHeadersAreFatalAtRegistration)
{
  Grp1PackBuilder b;
  b.add(CLS_A, "x", blob(1));
  std::vector<uint8_t> file = b.build();
  std::vector<uint8_t> bad_label = file, bad_size = file;
  bad_label[0] = 'X';
  // One extra byte makes the stored restFileSize wrong.
  bad_size.push_back(0);
  writeRaw("label.grp", bad_label);
  writeRaw("size.grp", bad_size);
  EXPECT_EXIT(load_game_res_pack("label.grp"), ExitedWithCode(1), HasSubstr("\"no GRP1 lable\""));
  EXPECT_EXIT(load_game_res_pack("size.grp"), ExitedWithCode(1), HasSubstr("\"Corrupt file: restFileSize\""));
}

// A pack that fails to load, at its registration or when its data is read, is named by the fatal
// report's context.
TEST_F(GameResTest, APackThatFailsToLoadIsNamedByTheFatalContext)
{
  Grp1PackBuilder b;
  b.add(CLS_A, "x", blob(1));
  Grp1PackBuilder::Layout l;
  const std::vector<uint8_t> good = b.build(&l);
  std::vector<uint8_t> label = good, truncated(good.begin(), good.begin() + good.size() / 2), names = good,
                                     far = good;
  label[0] = 'X';
  const uint32_t outside = 1000, past_the_file = uint32_t(good.size() + 100);
  // names points its names table at 1000, and far moves the data offset 100 bytes past the end of
  // the file.
  memcpy(&names[20], &outside, 4);
  memcpy(&far[l.realOfs + 4], &past_the_file, 4);
  struct Case
  {
    const char *file;
    const std::vector<uint8_t> &bytes;
    bool atRegistration;
  } cases[] = {
    {"res/label.grp", label, true},
    {"res/truncated.grp", truncated, true},
    {"res/names.grp", names, true},
    {"res/far.grp", far, false},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.file);
    writeRaw(c.file, c.bytes);
    const std::string context = std::string("---fatal context---\npack: ") + c.file + "\n";
    // The first three break the directory and stop at registration. far registers and stops only
    // when its data is read.
    if (c.atRegistration)
      EXPECT_EXIT(load_game_res_pack(c.file), ExitedWithCode(1), HasSubstr(context));
    else
    {
      load_game_res_pack(c.file);
      EXPECT_EXIT(get_game_resource_by_name("x"), ExitedWithCode(1), HasSubstr(context));
      term_game_res_system();
    }
  }
}

TEST_F(GameResTest, CacheCopyRegistersAPackWhoseLengthIsWrongButItsDataLoadChecks)
{
  Grp1PackBuilder b;
  b.add(CLS_A, "cached", blob(5));
  std::vector<uint8_t> file = b.build();
  file.push_back(0); // restFileSize no longer matches
  writeRaw("res/c.grp", file);
  std::vector<uint8_t> img;
  // The cache file in vromfs supplies the directory, so registration succeeds despite the wrong
  // length. The data read still checks and stops with "fail".
  ASSERT_TRUE(vromfs_build_image({{"res/c.grpcache.bin", b.buildCache()}}, false, img));
  VromfsImage *v = load_vromfs_from_mem(img.data(), int(img.size()));
  ASSERT_NE(v, nullptr);
  mount_vromfs(v);

  load_game_res_pack("res/c.grp");
  EXPECT_EQ(get_game_res_pack_count(), 1);
  EXPECT_EQ(get_game_resource_class_id_by_name("cached"), CLS_A);
  EXPECT_EXIT(get_game_resource_by_name("cached"), ExitedWithCode(1), HasSubstr("\"fail\""));
}

TEST_F(GameResTest, LoadingGateClosedIsFatalForUnloadedPacksOnly)
{
  Grp1PackBuilder b1, b2;
  b1.add(CLS_A, "early", blob(1));
  b2.add(CLS_A, "late", blob(2));
  load_game_res_pack(writePack("early.grp", b1).c_str());
  load_game_res_pack(writePack("late.grp", b2).c_str());
  GameResource *held = get_game_resource_by_name("early");
  ASSERT_NE(held, nullptr);
  // The return value is the previous state: the first disable returns true, the second returns
  // false, and the re-enable returns false.
  EXPECT_TRUE(enable_game_resource_loading(false));
  EXPECT_FALSE(enable_game_resource_loading(false));
  EXPECT_FALSE(enable_game_resource_loading(true));
  // With the gate closed, a resource that is already loaded is still handed out.
  GameResource *again = get_game_resource_by_name("early");
  EXPECT_EQ(again, held);
  release_game_resource(again);
  release_game_resource(held);
  // A pack that is not yet loaded stops the program while the gate is closed.
  EXPECT_EXIT(get_game_resource_by_name("late"), ExitedWithCode(1),
    HasSubstr("loading of <late.grp> is not allowed, required for res=<late>"));
  enable_game_resource_loading(true);
}

TEST_F(GameResTest, CreateAskingForAPackLoadedInTheSameLoadRepeatsItsCreateStep)
{
  // "user" and the data of "base" lie in pack 2, the entry of "base" in pack 1. Creating "user"
  // asks for "base": its data pack (pack 2, loaded earlier in this load) gets its create step
  // again without being read, then pack 1 is loaded and creates "base". The outer load's own
  // entry step finds pack 2 still held and repeats its create step once more.
  Grp1PackBuilder b1, b2;
  b1.addRes("base", CLS_A, "late_data");
  b2.add(CLS_A, "user", blob(1), {"fetch:base"});
  b2.addRealRes(CLS_A, "late_data", blob(7));
  load_game_res_pack(writePack("one.grp", b1).c_str());
  load_game_res_pack(writePack("two.grp", b2).c_str());

  EXPECT_EQ(factory_a.valueOf("user"), 1);
  // The three creates of "user" are the ones the comment above traces. "base" is created only
  // once.
  EXPECT_EQ(factory_a.createsOf("user"), 3);
  EXPECT_EQ(factory_a.loadsOf("late_data"), 1);
  EXPECT_EQ(factory_a.loadsOf("user"), 1);
  EXPECT_EQ(factory_a.createsOf("base"), 1);
  EXPECT_TRUE(is_game_res_pack_loaded(0));
  EXPECT_EQ(factory_a.valueOf("base"), 7);
}

TEST_F(GameResTest, FreeUnusedFreesNothingWhenEveryPackIsLocked)
{
  Grp1PackBuilder b1, b2;
  b1.add(CLS_A, "l1", blob(1));
  b2.add(CLS_A, "l2", blob(2));
  load_game_res_pack(writePack("l1.grp", b1).c_str());
  load_game_res_pack(writePack("l2.grp", b2).c_str());
  factory_a.valueOf("l1");
  factory_a.valueOf("l2");
  change_game_res_pack_lock_count(0, 1);
  change_game_res_pack_lock_count(1, 1);
  // With every pack locked, the factory is not even asked to free.
  free_unused_game_resources();
  EXPECT_EQ(factory_a.freeCalls, 0);
  EXPECT_EQ(factory_a.objs.size(), 2u);
  EXPECT_TRUE(is_game_res_pack_loaded(0));

  // Unlocking pack 1 frees its resource and unloads the pack, so the next get reads its data a
  // second time.
  change_game_res_pack_lock_count(1, -1);
  free_unused_game_resources();
  EXPECT_EQ(factory_a.objs.size(), 1u);
  EXPECT_FALSE(is_game_res_pack_loaded(1));
  EXPECT_EQ(factory_a.valueOf("l2"), 2);
  EXPECT_EQ(factory_a.loadsOf("l2"), 2);
}

TEST_F(GameResTest, PreloadReadsEveryPackOfTheNameOnce)
{
  Grp1PackBuilder b1, b2;
  b1.add(CLS_A, "pa", blob(1));
  b1.add(CLS_A, "pb", blob(2));
  b2.add(CLS_A, "pc", blob(3));
  load_game_res_pack(writePack("x/pre.grp", b1).c_str());
  load_game_res_pack(writePack("y/pre.grp", b2).c_str());
  // The name matches x/pre.grp and y/pre.grp ignoring case and folders, and both are read on a
  // worker thread.
  std::thread worker([] { preload_game_resource_pack("PRE.grp"); });
  worker.join();
  EXPECT_TRUE(is_game_res_pack_loaded(0));
  EXPECT_TRUE(is_game_res_pack_loaded(1));
  EXPECT_EQ(factory_a.loadsOf("pa"), 1);
  EXPECT_EQ(factory_a.loadsOf("pc"), 1);
  // Preloading creates resources without holding references to them.
  for (auto &kv : factory_a.objs)
    EXPECT_EQ(kv.second->refCount, 0);
}

TEST_F(GameResTest, FactoryRegistration)
{
  add_game_resource_factory(&factory_a);
  EXPECT_EQ(get_game_resource_factory(CLS_A), &factory_a);
  EXPECT_EQ(get_game_resource_factory(CLS_NONE), nullptr);
  static CountingFactory twin(CLS_A, "Twin");
  // A different factory with a class id already taken stops the program.
  EXPECT_EXIT(add_game_resource_factory(&twin), ExitedWithCode(1),
    HasSubstr("Conflicting GameResourceFactory id 0xA0001 for ResA ("));
}

TEST_F(GameResTest, ClassesWithoutFactoryAreFatal)
{
  Grp1PackBuilder b;
  b.add(CLS_NONE, "orphan", blob(1));
  load_game_res_pack(writePack("o.grp", b).c_str());
  EXPECT_EXIT(get_game_resource_by_name("orphan"), ExitedWithCode(1),
    HasSubstr("No GameResourceFactory for classId 0xDEAD"));
  // A get and a direct data load report the missing factory with different messages.
  EXPECT_EXIT(load_game_resource_data(get_game_resource_name_id("orphan")), ExitedWithCode(1),
    HasSubstr("No factory for game resource <classId=0xDEAD>:orphan"));

  Grp1PackBuilder c;
  c.addRealRes(CLS_NONE, "nodata", {}, false);
  // "nodata" maps to a real resource of the class that has no factory.
  c.addRes("nodata", CLS_NONE, "nodata");
  load_game_res_pack(writePack("n.grp", c).c_str());
  EXPECT_EXIT(load_game_resource_data(get_game_resource_name_id("nodata")), ExitedWithCode(1),
    HasSubstr("No factory for resource nodata -> <classId=0xDEAD>:nodata"));
}

// One field of a valid pack broken at a time: every one is caught before it is used.
TEST_F(GameResTest, DirectoryOffsetsAreCheckedAgainstTheirLimits)
{
  Grp1PackBuilder b;
  b.add(CLS_A, "first", blob(1));
  b.add(CLS_A, "second", blob(2), {"first"});
  Grp1PackBuilder::Layout l;
  std::vector<uint8_t> good = b.build(&l);
  GameResPackDir dir;
  const char *why = nullptr;
  // The first 16 header bytes come before the directory. The later-loaded full directory is
  // checked against 16 + fullDirSize.
  ASSERT_TRUE(parse_game_res_pack_dir(good.data(), 16 + l.fullDirSize, true, dir, &why));
  EXPECT_EQ(dir.res.size(), 2);
  EXPECT_EQ(dir.refs.size(), 1);

  auto put = [](std::vector<uint8_t> &f, int at, uint32_t v) { memcpy(&f[at], &v, 4); };
  auto put16 = [](std::vector<uint8_t> &f, int at, uint16_t v) { memcpy(&f[at], &v, 2); };
  struct Case
  {
    const char *what;
    std::function<void(std::vector<uint8_t> &)> breakIt;
    bool atRegistration;
    const char *reason;
  } cases[] = {
    {"names table past dirSize", [&](auto &f) { put(f, 20, 1000); }, true, "directory table outside dirSize"},
    {"names table in the header", [&](auto &f) { put(f, 16, 4); }, true, "directory table outside dirSize"},
    {"real table past dirSize", [&](auto &f) { put(f, 24, uint32_t(16 + l.dirSize - 8)); }, true,
      "directory table outside dirSize"},
    {"huge resource count", [&](auto &f) { put(f, 36, 0x40000000); }, true, "directory table outside dirSize"},
    {"name past dirSize", [&](auto &f) { put(f, l.namesOfs, uint32_t(16 + l.dirSize)); }, true,
      "name outside dirSize"},
    {"name without terminator", [&](auto &f) { put(f, l.namesOfs, uint32_t(16 + l.dirSize - 1)); f[16 + l.dirSize - 1] = 'x'; },
      true, "name outside dirSize"},
    {"real name index", [&](auto &f) { put16(f, l.realOfs + 8, 77); }, true, "name index out of range"},
    {"resource name index", [&](auto &f) { put16(f, l.resOfs + 4, 77); }, true, "name index out of range"},
    {"dirSize past the file", [&](auto &f) { put(f, 4, 0x7FFFFFF0); }, true, nullptr},
    {"reference list past fullDirSize", [&](auto &f) { put(f, l.resOfs + 16 + 8, uint32_t(16 + l.fullDirSize - 1)); },
      false, "reference list outside fullDirSize"},
    {"reference count", [&](auto &f) { put(f, l.resOfs + 16 + 12, 0x10000000); }, false,
      "reference list outside fullDirSize"},
    {"reference name index", [&](auto &f) { put16(f, l.refsOfs, 99); }, false, "name index out of range"},
    {"fullDirSize below dirSize", [&](auto &f) { put(f, 8, uint32_t(l.dirSize - 4)); }, false, nullptr},
  };
  int n = 0;
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> f = good;
    c.breakIt(f);
    // Cases without a reason are only loaded, not parsed on their own.
    if (c.reason)
    {
      // Registration checks against 16 + dirSize. The full check, made when data is loaded, uses
      // 16 + fullDirSize.
      int limit = 16 + (c.atRegistration ? l.dirSize : l.fullDirSize);
      EXPECT_FALSE(parse_game_res_pack_dir(f.data(), limit, !c.atRegistration, dir, &why));
      EXPECT_STREQ(why, c.reason);
    }
    std::string name = "bad" + std::to_string(n++) + ".grp";
    writeRaw(name, f);
    // Faults in the part read at registration stop at load_game_res_pack. Faults in the rest
    // register fine and stop at the first get with "corrupt GRP1 directory".
    if (c.atRegistration)
      EXPECT_EXIT(load_game_res_pack(name.c_str()), ExitedWithCode(1), HasSubstr("exception: IGenLoad::LoadException("));
    else
    {
      load_game_res_pack(name.c_str());
      int pack = get_game_res_pack_count() - 1;
      ASSERT_GE(pack, 0);
      EXPECT_EXIT(get_game_resource_by_name("second"), ExitedWithCode(1),
        HasSubstr("exception: IGenLoad::LoadException(\"corrupt GRP1 directory\""));
      term_game_res_system();
    }
  }
}

TEST_F(GameResTest, DataOffsetPastTheFileIsALoadException)
{
  Grp1PackBuilder b;
  b.add(CLS_A, "far", blob(1));
  Grp1PackBuilder::Layout l;
  std::vector<uint8_t> f = b.build(&l);
  uint32_t far = uint32_t(f.size() + 100);
  memcpy(&f[l.realOfs + 4], &far, 4);
  load_game_res_pack(writeRaw("far.grp", f).c_str());
  // A data offset past the file stops the program at the first get with a seek-range load
  // exception.
  EXPECT_EXIT(get_game_resource_by_name("far"), ExitedWithCode(1), HasSubstr("LoadException(\"seek out of range\""));
}

TEST_F(GameResTest, ShutdownReturnsToTheStartStateButKeepsFactories)
{
  Grp1PackBuilder b;
  b.add(CLS_A, "again", blob(3));
  load_game_res_pack(writePack("again.grp", b).c_str());
  EXPECT_EQ(factory_a.valueOf("again"), 3);
  // Ending the system also reopens the loading gate, so the pack loads again afterwards. Factories
  // stay registered.
  enable_game_resource_loading(false);
  term_game_res_system();
  EXPECT_EQ(get_game_res_pack_count(), 0);
  EXPECT_EQ(get_game_resource_factory(CLS_A), &factory_a);
  load_game_res_pack("again.grp");
  EXPECT_EQ(factory_a.valueOf("again"), 3);
}
} // namespace
