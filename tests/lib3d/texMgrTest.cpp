/*
 * Checks the global managed-texture registry: how names are normalised and matched to ids, how ids
 * are reused, how reference counts drive the factory's create and release calls, and which misuses
 * end the process. It also checks how thread-safe mode reserves capacity and keeps two racing
 * threads from creating a texture twice or handing out a released one. The registry persists
 * across tests in one process, so tests use distinct names and compare counts against values read
 * at the start. Death tests run in a child process, so records they add do not reach later steps.
 */
#include "fakeTex.h"
#include <3d/ost_texFactory.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <atomic>
#include <deque>
#include <string>
#include <thread>
#include <unistd.h>

using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

namespace
{
class TexMgrTest : public ::testing::Test
{
protected:
  CountingFactory factory;
  // Records added by name alone use this default factory.
  void SetUp() override { default_texture_factory = &factory; }
  void TearDown() override { default_texture_factory = nullptr; }
};
} // namespace

TEST_F(TexMgrTest, NullOrEmptyNamesAddNothing)
{
  int before = get_managed_texture_count();
  // Null and empty names return BAD_TEXTUREID and add no record.
  EXPECT_EQ(add_managed_texture(nullptr), BAD_TEXTUREID);
  EXPECT_EQ(add_managed_texture(""), BAD_TEXTUREID);
  EXPECT_EQ(find_managed_texture_id(""), BAD_TEXTUREID);
  EXPECT_EQ(get_managed_texture_count(), before);
}

TEST_F(TexMgrTest, CapitalsAndBackslashesFindTheLowerCaseRecordWithItsFirstOptions)
{
  TextureId id = add_managed_texture("Tex\\Wall\\Brick.DDS?Acw");
  ASSERT_GE(id, 0);
  // Stored names are lowered, with backslashes turned into slashes and the options part kept.
  EXPECT_STREQ(get_managed_texture_name(id), "tex/wall/brick.dds?acw");
  // A second add of the same path with other options returns the first record, whose name and
  // options stay; lookups ignore the options part.
  EXPECT_EQ(add_managed_texture("tex/wall/brick.dds?Q2"), id);
  EXPECT_EQ(find_managed_texture_id("TEX/WALL/BRICK.dds"), id);
  EXPECT_STREQ(get_managed_texture_name(id), "tex/wall/brick.dds?acw");
  // a longer name that starts the same is another record
  EXPECT_EQ(find_managed_texture_id("tex/wall/brick.dds2"), BAD_TEXTUREID);
  // A shorter name is no match either.
  EXPECT_EQ(find_managed_texture_id("tex/wall/brick.dd"), BAD_TEXTUREID);
}

TEST_F(TexMgrTest, RemovedRecordIsReusedAtTheLowestFreeIndex)
{
  TextureId a = add_managed_texture("a"), b = add_managed_texture("b"), c = add_managed_texture("c");
  // Removed ids are reused lowest first: after removing c and then a, d gets a and e gets c.
  remove_managed_texture(c);
  remove_managed_texture(a);
  EXPECT_EQ(get_managed_texture_name(a), nullptr);
  // A removed record has no name and a count of -1.
  EXPECT_EQ(get_managed_texture_refcount(a), -1);
  EXPECT_EQ(add_managed_texture("d"), a);
  EXPECT_EQ(add_managed_texture("e"), c);
  EXPECT_EQ(find_managed_texture_id("b"), b);
}

TEST_F(TexMgrTest, FactoryCreatesOnFirstAcquireAndReleasesAfterTheLast)
{
  TextureId id = add_managed_texture("t1");
  BaseTexture *t = acquire_managed_texture(id);
  EXPECT_NE(t, nullptr);
  // Later acquires only raise the count; the factory creates once.
  EXPECT_EQ(acquire_managed_texture(id), t);
  EXPECT_EQ(factory.created, 1);
  EXPECT_EQ(get_managed_texture_refcount(id), 2);
  release_managed_texture(id);
  EXPECT_EQ(factory.released, 0);
  release_managed_texture(id);
  // The release that takes the count to 0 hands the texture and its id to the factory.
  EXPECT_EQ(factory.released, 1);
  EXPECT_EQ(factory.lastReleasedTex, t);
  EXPECT_EQ(factory.lastReleasedId, id);
  EXPECT_EQ(get_managed_texture_refcount(id), 0);
  // The next acquire creates the texture again.
  EXPECT_NE(acquire_managed_texture(id), nullptr);
  EXPECT_EQ(factory.created, 2);
  release_managed_texture(id);
}

TEST_F(TexMgrTest, NullFromTheFactoryStillCountsAndReleasesNull)
{
  factory.fail = true;
  TextureId id = add_managed_texture("t2");
  EXPECT_EQ(acquire_managed_texture(id), nullptr);
  // A null from the factory still counts as a reference, and the last release passes the null
  // back.
  EXPECT_EQ(get_managed_texture_refcount(id), 1);
  release_managed_texture(id);
  EXPECT_EQ(factory.released, 1);
  EXPECT_EQ(factory.lastReleasedTex, nullptr);
}

TEST_F(TexMgrTest, RecordKeepsItsFirstFactoryOrTexture)
{
  CountingFactory other;
  FakeTex own;
  TextureId id = add_managed_texture_from_texfactory("pack/t", &other);
  // The first registration keeps its factory: later adds by name or with a base texture return the
  // same id and change nothing.
  EXPECT_EQ(add_managed_texture("pack/t"), id);
  EXPECT_EQ(add_managed_texture_basetex("pack/t", &own), id);
  acquire_managed_texture(id);
  EXPECT_EQ(other.created, 1);
  EXPECT_EQ(factory.created, 0);
  release_managed_texture(id);

  TextureId rt = add_managed_texture_basetex("rt/target", &own);
  // A base-texture record hands out its own texture and never calls a factory.
  EXPECT_EQ(acquire_managed_texture(rt), &own);
  release_managed_texture(rt);
  // a base-texture record only goes below zero
  release_managed_texture(rt);
  EXPECT_EQ(get_managed_texture_refcount(rt), -1);
  remove_managed_texture(rt);
}

TEST_F(TexMgrTest, RemovingAReferencedIdWaitsForTheLastRelease)
{
  TextureId id = add_managed_texture("busy");
  acquire_managed_texture(id);
  acquire_managed_texture(id);
  // With two references held, remove only marks the record, and its name lasts until the last
  // release.
  remove_managed_texture(id);
  EXPECT_STREQ(get_managed_texture_name(id), "busy");
  // Acquiring or re-adding the name while the removal is pending ends the process with code 1.
  EXPECT_EXIT(acquire_managed_texture(id), ExitedWithCode(1),
    HasSubstr("[TEXMGR] trying to get removed tex " + std::to_string(id) + " (busy)"));
  EXPECT_EXIT(add_managed_texture("BUSY"), ExitedWithCode(1), HasSubstr("adding texture BUSY that wasnt properly removed"));
  release_managed_texture(id);
  EXPECT_STREQ(get_managed_texture_name(id), "busy");
  release_managed_texture(id);
  EXPECT_EQ(get_managed_texture_name(id), nullptr);
  // The factory releases once, at the final release.
  EXPECT_EQ(factory.released, 1);
}

TEST_F(TexMgrTest, MisuseIsFatal)
{
  TextureId id = add_managed_texture("misuse");
  // Releasing at count 0, removing twice, releasing a removed id and disabling thread-safe mode
  // when it is not enabled all exit with code 1.
  EXPECT_EXIT(release_managed_texture(id), ExitedWithCode(1),
    HasSubstr("trying to release texture 'misuse' with refcount = 0!"));
  remove_managed_texture(id);
  EXPECT_EXIT(remove_managed_texture(id), ExitedWithCode(1),
    HasSubstr("remove already removed texture " + std::to_string(id)));
  EXPECT_EXIT(release_managed_texture(id), ExitedWithCode(1),
    HasSubstr("trying to free removed texture " + std::to_string(id)));
  EXPECT_EXIT(enable_tex_mgr_mt(false, 0), ExitedWithCode(1), HasSubstr("incorrect enable_tex_mgr_mt refcount=0"));
  default_texture_factory = nullptr;
  // With no default factory, a name-only record cannot be created, and acquiring it is fatal.
  TextureId bare = add_managed_texture("nofactory");
  EXPECT_EXIT(acquire_managed_texture(bare), ExitedWithCode(1),
    HasSubstr("cannot get texture: baseTexture & factory is NULL!\nname=<nofactory>"));
  // Out-of-range ids are ignored: acquire gives null, and release and remove do nothing.
  EXPECT_EQ(acquire_managed_texture(-1), nullptr);
  EXPECT_EQ(acquire_managed_texture(1 << 20), nullptr);
  release_managed_texture(-1);
  remove_managed_texture(1 << 20);
}

TEST_F(TexMgrTest, ThreadSafeModeReservesAndRefusesGrowth)
{
  add_managed_texture("fake texture with id == 0");
  enable_tex_mgr_mt(true, 2048);
  // Enabling reserves at least the requested count.
  EXPECT_GE(get_managed_texture_capacity(), 2048);
  int cap = get_managed_texture_capacity();
  // Asking for a larger reserve while enabled is fatal.
  EXPECT_EXIT(enable_tex_mgr_mt(true, cap + 1), ExitedWithCode(1),
    HasSubstr("can't reserve " + std::to_string(cap + 1) + " entries when mt already enabled, current reserve=" +
              std::to_string(cap)));
  // Records already exist, so adding cap+1 more overflows the reserve, and growth is fatal in this
  // mode; this runs in a child, so the records do not stay.
  EXPECT_EXIT(
    {
      for (int i = 0; i <= cap; i++)
        add_managed_texture(("fill/" + std::to_string(i)).c_str());
    },
    ExitedWithCode(1), HasSubstr("exceeded texmgr limit for mt mode: " + std::to_string(cap)));
  // Enables are counted: a second enable with a smaller reserve is accepted, and the two disables
  // undo both enables.
  enable_tex_mgr_mt(true, 16);
  enable_tex_mgr_mt(false, 0);
  enable_tex_mgr_mt(false, -1);
  EXPECT_GE(get_managed_texture_capacity(), get_managed_texture_count());
}

TEST_F(TexMgrTest, TwoThreadsAcquiringOneNewTextureCreateItOnce)
{
  enable_tex_mgr_mt(true, 2048);
  // A 20 ms stall inside creation keeps the first thread creating while the second arrives.
  factory.onCreate = [] { usleep(20000); };
  for (int round = 0; round < 5; round++)
  {
    TextureId id = add_managed_texture(("race/" + std::to_string(round)).c_str());
    BaseTexture *a = nullptr, *b = nullptr;
    std::thread t1([&] { a = acquire_managed_texture(id); });
    std::thread t2([&] { b = acquire_managed_texture(id); });
    t1.join();
    t2.join();
    // Both threads get the one texture; over five rounds the factory creates five and releases
    // five.
    EXPECT_EQ(a, b);
    EXPECT_EQ(get_managed_texture_refcount(id), 2);
    release_managed_texture(id);
    release_managed_texture(id);
  }
  EXPECT_EQ(factory.created, 5);
  EXPECT_EQ(factory.released, 5);
  enable_tex_mgr_mt(false, -1);
}

namespace
{
// Keeps every texture it made and only marks the released ones (through the texture's
// counter), so that a texture handed out after its release shows in every build.
class MarkingFactory final : public TextureFactory
{
public:
  // Deques keep references stable as they grow, so each FakeTex's pointer to its mark, and the
  // texture pointers handed out, stay valid.
  std::deque<int> marks;
  std::deque<FakeTex> made;
  int created = 0;
  std::atomic<int> nullReleases{0}; // a count out of step with the texture

  BaseTexture *createTexture(TextureId) override
  {
    created++;
    marks.push_back(0);
    // The mark's address goes into the FakeTex's destroyed field, which here counts releases, not
    // destructions.
    return &made.emplace_back(&marks.back());
  }
  void releaseTexture(BaseTexture *tex, TextureId) override
  {
    if (!tex)
    {
      nullReleases++;
      return;
    }
    // Marks the texture instead of destroying it, so a released texture stays readable; atomic
    // because the other thread reads the mark.
    __atomic_add_fetch(static_cast<FakeTex *>(tex)->destroyed, 1, __ATOMIC_ACQ_REL);
  }
};
} // namespace

// One thread's last release and the other's acquire meet at every turn of the count to 0 (an
// acquire that raised the count after such a release handed out the released texture in about
// one of a million pairs).
TEST_F(TexMgrTest, TwoThreadsAcquiringAndReleasingNeverGetAReleasedTexture)
{
  MarkingFactory marking;
  enable_tex_mgr_mt(true, 2048);
  TextureId id = add_managed_texture_from_texfactory("race/pairs", &marking);
  // Each thread runs two million acquire-release pairs on the one id.
  const int PAIRS = 2000000;
  std::atomic<int> dead{0}, nulls{0};
  auto pairs = [&] {
    for (int i = 0; i < PAIRS; i++)
    {
      BaseTexture *t = acquire_managed_texture(id);
      if (!t)
        nulls++;
      else if (__atomic_load_n(static_cast<FakeTex *>(t)->destroyed, __ATOMIC_ACQUIRE))
        dead++;
      release_managed_texture(id);
    }
  };
  std::thread t1(pairs), t2(pairs);
  t1.join();
  t2.join();
  EXPECT_EQ(dead, 0);
  EXPECT_EQ(nulls, 0);
  EXPECT_EQ(marking.nullReleases, 0);
  EXPECT_EQ(get_managed_texture_refcount(id), 0);
  // every texture made was released exactly once
  EXPECT_GT(marking.created, 1);
  for (size_t i = 0; i < marking.marks.size(); i++)
    ASSERT_EQ(marking.marks[i], 1) << "texture " << i << " of " << marking.created;
  // Removed and disabled so later tests start with thread-safe mode off.
  remove_managed_texture(id);
  enable_tex_mgr_mt(false, -1);
}
