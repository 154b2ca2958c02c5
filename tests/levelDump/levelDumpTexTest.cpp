/*
 * Checks how level loading creates, pins and releases managed textures from embedded TEX chunks,
 * DXP2 pack lists and a binary QTBP pack, on a texture-loading fixture. TexHandler snapshots, at
 * every onChunk, the refcount of each table id and the number of parked levels, so tests can see
 * the state in the middle of a load. A released level can stay parked, keeping its packs, until
 * the next level's pack chunk or flush_deferred_level_dumps. TearDown therefore flushes parked
 * levels before releasing the remaining packs.
 */
#include "../drvTexLoad/texLoadTestUtil.h"
#include "recordingHandler.h"
#include <3d/ost_texPacks.h>
#include <packWriters.h>
#include <qbldWriter.h>
#include <gtest/gtest.h>
#include <stdlib.h>

namespace
{
const uint32_t WXYZ = level_dump_tag('W', 'X', 'Y', 'Z');

// The handler also notes, at each "WXYZ" chunk, the refcounts of the table's ids and the parked
// level count.
struct TexHandler : RecordingHandler
{
  std::vector<std::vector<int>> refcounts;
  std::vector<int> parked;
  bool onChunk(int ctx, uint32_t tag, IGenLoad &s, Tab<TextureId> &t) override
  {
    std::vector<int> rc;
    for (TextureId id : t)
      rc.push_back(get_managed_texture_refcount(id));
    refcounts.push_back(rc);
    // Records how many released levels are still parked when this chunk is reached.
    parked.push_back(deferred_level_dump_count());
    return RecordingHandler::onChunk(ctx, tag, s, t);
  }
};

class LevelDumpTexTest : public TexLoadTest
{
protected:
  std::string dir;
  TexHandler h;

  void SetUp() override
  {
    TexLoadTest::SetUp();
    char tmpl[] = "/tmp/levelTexXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override
  {
    flush_deferred_level_dumps();
    release_all_texture_packs();
    std::string cmd = "rm -rf " + dir;
    EXPECT_EQ(system(cmd.c_str()), 0);
    TexLoadTest::TearDown();
  }
  std::string write(const std::string &name, const std::vector<uint8_t> &bytes)
  {
    std::string p = dir + "/" + name;
    EXPECT_TRUE(save_bytes(p, bytes));
    return p;
  }
  LevelDumpData *load(const QbldWriter &w, LevelDumpHandler *handler = nullptr)
  {
    return load_binary_level_dump(write("lvl.bin", w.bytes).c_str(), handler ? handler : &h, nullptr);
  }
  // Builds an 8x8 texture whose body depends on seed, so read_level can tell textures apart.
  std::vector<uint8_t> ddsx(uint32_t seed) { return write_ddsx(argb_ddsx(8, 8, 1), make_ddsx_body(argb_ddsx(8, 8, 1), seed)); }
  PackEntry entry(const char *name, uint32_t seed)
  {
    PackEntry e;
    e.name = name;
    e.ddsx = ddsx(seed);
    return e;
  }
};
} // namespace

TEST_F(LevelDumpTexTest, EmbeddedTexturesFillTheTableAndGoWithTheLevel)
{
  struct Skip2nd : TexHandler
  {
    int seen = 0;
    bool wantChunk(int ctx, uint32_t tag) override
    {
      // Refuses only the second TEX ask. seen is 0, 1, 2 on the three asks, so only the middle one
      // answers false.
      return tag != LEVEL_TAG_TEX || seen++ != 1;
    }
  } sh;
  QbldWriter w;
  w.tex("lvl/a", ddsx(1)).tex("lvl/b", ddsx(2)).tex("lvl/c", ddsx(3)).chunk("WXYZ", {}).end();
  LevelDumpData *d = load(w, &sh);
  ASSERT_NE(d, nullptr) << lastError();
  ASSERT_EQ(sh.tables.size(), 1u);
  const std::vector<TextureId> &t = sh.tables[0];
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0], find_managed_texture_id("lvl/a"));
  EXPECT_EQ(t[1], BAD_TEXTUREID);
  EXPECT_EQ(t[2], find_managed_texture_id("lvl/c"));
  EXPECT_EQ(find_managed_texture_id("lvl/b"), BAD_TEXTUREID);
  // Only the two kept textures are owned by the level, and both go with its release.
  EXPECT_EQ(d->textures.size(), 2);
  EXPECT_EQ(d->textureIds.size(), 2);
  BaseTexture *a = acquire_managed_texture(t[0]);
  ASSERT_EQ(a, d->textures[0]);
  EXPECT_EQ(read_level(as_tex(a), 0, 32, 8), make_ddsx_body(argb_ddsx(8, 8, 1), 1));
  release_managed_texture(t[0]);
  EXPECT_TRUE(release_level_dump_data(d));
  EXPECT_EQ(find_managed_texture_id("lvl/a"), BAD_TEXTUREID);
  EXPECT_EQ(find_managed_texture_id("lvl/c"), BAD_TEXTUREID);
}

TEST_F(LevelDumpTexTest, AFailedLoadLeavesNothingBehind)
{
  std::string pack = write("a.dxp2", write_dxp2({entry("t/a", 1)}));
  h.failing.insert(WXYZ);
  QbldWriter w;
  // A DXP2 pack, an embedded texture and a QTBP pack are all set up before WXYZ fails the load.
  w.dxp2(pack, {"t/a"}).tex("lvl/x", ddsx(2)).texp(write("l.qtbp", write_qtbp({entry("q/a", 3)})), {0});
  w.chunk("WXYZ", {}).end();
  EXPECT_EQ(load(w), nullptr);
  ASSERT_EQ(h.refcounts.size(), 1u);
  EXPECT_EQ(h.refcounts[0], (std::vector<int>{0})); // the pack's table, pinned, then released
  EXPECT_EQ(get_loaded_texture_pack_count(), 0);
  EXPECT_EQ(find_managed_texture_id("t/a"), BAD_TEXTUREID);
  EXPECT_EQ(find_managed_texture_id("lvl/x"), BAD_TEXTUREID);
  EXPECT_EQ(find_managed_texture_id("q/a"), BAD_TEXTUREID);
  // No managed slot keeps a name after the failed load.
  for (int i = 0; i < get_managed_texture_count(); i++)
    EXPECT_EQ(get_managed_texture_name(i), nullptr) << i;
  EXPECT_EQ(deferred_level_dump_count(), 0);
}

TEST_F(LevelDumpTexTest, PackTexturesArePinnedWhileTheLevelLoads)
{
  std::string pack = write("a.dxp2", write_dxp2({entry("t/a", 1), entry("t/b", 2)}));
  QbldWriter w;
  w.dxp2("~" + pack + "~", {"t/b", "t/none", "t/a"}).chunk("WXYZ", {}).end();
  LevelDumpData *d = load(w);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(h.tables.size(), 1u);
  EXPECT_EQ(h.tables[0], (std::vector<TextureId>{find_managed_texture_id("t/b"), -1, find_managed_texture_id("t/a")}));
  // During the load each found pack texture holds one reference, and the missing name stays -1.
  EXPECT_EQ(h.refcounts[0], (std::vector<int>{1, -1, 1}));
  // Once the load is done that reference is dropped again, and a pack-only level owns no texture
  // ids of its own.
  EXPECT_EQ(get_managed_texture_refcount(h.tables[0][0]), 0);
  EXPECT_STREQ(d->packList, ("~" + pack + "~").c_str());
  EXPECT_EQ(d->textureIds.size(), 0);

  // parked until the next level's pack chunk has pinned its textures
  EXPECT_TRUE(release_level_dump_data(d));
  EXPECT_EQ(deferred_level_dump_count(), 1);
  EXPECT_EQ(get_loaded_texture_pack_count(), 1);
  TexHandler next;
  QbldWriter w2;
  w2.dxp2(pack, {"t/a"}).chunk("WXYZ", {}).end();
  LevelDumpData *d2 = load(w2, &next);
  ASSERT_NE(d2, nullptr);
  // By the time the new level's WXYZ chunk runs, the parked level is gone and its pack texture
  // holds the new level's single pin. The shared pack is not loaded a second time.
  EXPECT_EQ(next.parked, (std::vector<int>{0}));
  EXPECT_EQ(next.refcounts[0], (std::vector<int>{1}));
  EXPECT_EQ(get_loaded_texture_pack_count(), 1);
  EXPECT_TRUE(release_level_dump_data(d2));
  // d2 is parked in turn, keeping the pack until the flush.
  EXPECT_EQ(get_loaded_texture_pack_count(), 1);
  flush_deferred_level_dumps();
  EXPECT_EQ(deferred_level_dump_count(), 0);
  EXPECT_EQ(get_loaded_texture_pack_count(), 0);
}

// A held pack texture stays loaded across the level change: it is pinned before the old level
// goes.
TEST_F(LevelDumpTexTest, SharedPackTexturesAreNotReloaded)
{
  std::string pack = write("a.dxp2", write_dxp2({entry("t/a", 1)}));
  LevelDumpData *d = load(QbldWriter().dxp2(pack, {"t/a"}).end());
  ASSERT_NE(d, nullptr);
  TextureId id = find_managed_texture_id("t/a");
  BaseTexture *held = acquire_managed_texture(id);
  ASSERT_NE(held, nullptr);
  release_level_dump_data(d);
  LevelDumpData *d2 = load(QbldWriter().dxp2(pack, {"t/a"}).end());
  ASSERT_NE(d2, nullptr);
  EXPECT_EQ(find_managed_texture_id("t/a"), id);
  EXPECT_EQ(acquire_managed_texture(id), held);
  // Two acquires were made, so two releases balance them.
  release_managed_texture(id);
  release_managed_texture(id);
  release_level_dump_data(d2);
}

TEST_F(LevelDumpTexTest, TwoPackListsAreBothReleased)
{
  std::string a = write("a.dxp2", write_dxp2({entry("t/a", 1)}));
  std::string b = write("b.dxp2", write_dxp2({entry("t/b", 2)}));
  LevelDumpData *d = load(QbldWriter().dxp2(a, {"t/a"}).dxp2(b, {"t/b"}).end());
  ASSERT_NE(d, nullptr);
  // Each DXP2 chunk loads its own pack.
  EXPECT_EQ(get_loaded_texture_pack_count(), 2);
  release_level_dump_data(d);
  flush_deferred_level_dumps();
  EXPECT_EQ(get_loaded_texture_pack_count(), 0);
}

TEST_F(LevelDumpTexTest, BinaryPackFillsTheTableByPackIndex)
{
  write("l.qtbp", write_qtbp({entry("q/a", 1), entry("q/b", 2)}));
  for (bool folder : {false, true})
  {
    TexHandler th;
    // With a folder set, the pack is named relative to it; without one, it is named by its full
    // path.
    th.texPackFolder = folder ? dir.c_str() : nullptr;
    std::string name = folder ? "l.qtbp" : dir + "/l.qtbp";
    LevelDumpData *d = load(QbldWriter().texp(name, {1, 0, 7, -1}).chunk("WXYZ", {}).end(), &th);
    ASSERT_NE(d, nullptr) << folder;
    ASSERT_NE(d->binPack.pack, nullptr);
    ASSERT_EQ(d->binPack.count, 2) << folder;
    // Indexes 1 and 0 pick the pack's ids in that order, while 7 is past the two entries and -1 is
    // negative, so both give -1. All four still take a textureIds slot.
    EXPECT_EQ(th.tables[0], (std::vector<TextureId>{d->binPack.ids[1], d->binPack.ids[0], -1, -1}));
    EXPECT_EQ(d->textureIds.size(), 4);
    BaseTexture *t = acquire_managed_texture(d->binPack.ids[1]);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(read_level(as_tex(t), 0, 32, 8), make_ddsx_body(argb_ddsx(8, 8, 1), 2));
    release_managed_texture(d->binPack.ids[1]);
    release_level_dump_data(d);
    EXPECT_EQ(find_managed_texture_id("q/a"), BAD_TEXTUREID);
    EXPECT_EQ(find_managed_texture_id("q/b"), BAD_TEXTUREID);
  }
  // one pack per level
  std::string p = dir + "/l.qtbp";
  // A second TEXP chunk in the same level fails the load and leaves no pack texture registered.
  EXPECT_EQ(load(QbldWriter().texp(p, {0}).texp(p, {1}).end()), nullptr);
  EXPECT_EQ(find_managed_texture_id("q/a"), BAD_TEXTUREID);
}
