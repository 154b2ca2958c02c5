/*
 * Tests texture packs against files written into a fresh temporary directory for each test. DxP2
 * packs are acquired and released by path with a reference count, and they register their texture
 * names. Data for acquired textures is read only at update_texture_packs, with nearby data merged
 * into one read range. QTBP packs instead read each texture when it is acquired. A further test
 * covers the trailer of a single DDS file. The fixture releases every pack before deleting the
 * directory, so no test leaves a pack behind for the next.
 */
#include "../drvTexLoad/texLoadTestUtil.h"
#include "fakeTex.h"
#include <3d/ost_texPacks.h>
#include <3d/ost_texFactory.h>
#include <3d/ost_ddsFile.h>
#include <imageWriters.h>
#include <packWriters.h>
#include <nameMap/sortedNameSpy.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

namespace
{
class TexPacksTest : public TexLoadTest
{
protected:
  std::string dir;
  void SetUp() override
  {
    TexLoadTest::SetUp();
    // mkdtemp fills in the XXXXXX of tmpl in place, so tmpl then names the created directory.
    char tmpl[] = "/tmp/texPacksXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override
  {
    // Packs are released before the directory goes, so a pack left acquired by a failed test
    // cannot reach the next one.
    release_all_texture_packs();
    std::string cmd = "rm -rf " + dir;
    EXPECT_EQ(system(cmd.c_str()), 0);
    TexLoadTest::TearDown();
  }
  std::string write(const char *name, const std::vector<uint8_t> &bytes)
  {
    std::string p = dir + "/" + name;
    EXPECT_TRUE(save_bytes(p, bytes));
    return p;
  }
  // An 8 x 8 ARGB texture whose data depends on the seed.
  PackEntry entry(const char *name, uint32_t seed, uint32_t gap = 0)
  {
    // Each entry's texel data is 256 bytes (8 x 8 texels at 4 bytes each).
    DdsxDesc d = argb_ddsx(8, 8, 1);
    PackEntry e;
    e.name = name;
    e.ddsx = write_ddsx(d, make_ddsx_body(d, seed));
    // gap puts that many bytes before this entry's data. With 256 bytes of texels, a gap of 40000
    // - 256 places the data 40000 bytes after the previous entry's, as FarDataIsTwoReadRanges
    // checks.
    e.gap = gap;
    return e;
  }
  std::vector<uint8_t> body(uint32_t seed) { return make_ddsx_body(argb_ddsx(8, 8, 1), seed); }
  // Level 0 is read as 8 rows of 32 bytes (8 texels x 4 bytes), the same size as body() returns.
  std::vector<uint8_t> texels(BaseTexture *t) { return read_level(as_tex(t), 0, 32, 8); }
};
} // namespace

TEST_F(TexPacksTest, OnePackUnderTwoSpellingsLoadsOnce)
{
  std::string p = write("one.dxp2", write_dxp2({entry("t/one/a", 1)}));
  ASSERT_TRUE(acquire_texture_pack(p.c_str()));
  // This path differs by a doubled slash, a "." segment and letter case, yet it names the same
  // pack. The second acquire only adds a reference.
  std::string other = dir + "//./ONE.dxp2";
  ASSERT_TRUE(acquire_texture_pack(other.c_str()));
  EXPECT_EQ(get_loaded_texture_pack_count(), 1);
  EXPECT_GE(find_managed_texture_id("t/one/a"), 0);
  // After one of the two releases the pack stays loaded; only the second release unloads it.
  EXPECT_TRUE(release_texture_pack(other.c_str()));
  EXPECT_EQ(get_loaded_texture_pack_count(), 1);
  EXPECT_TRUE(release_texture_pack(p.c_str()));
  EXPECT_EQ(get_loaded_texture_pack_count(), 0);
  // Releasing a pack that is no longer loaded returns false.
  EXPECT_FALSE(release_texture_pack(p.c_str()));
  // The pack's names leave with it.
  EXPECT_EQ(find_managed_texture_id("t/one/a"), BAD_TEXTUREID);
}

TEST_F(TexPacksTest, DataStreamsAtTheUpdateAndReleasedTexturesAreNeverRead)
{
  std::string p = write("two.dxp2", write_dxp2({entry("t/two/b", 2), entry("t/two/a", 1, 100)}));
  ASSERT_TRUE(acquire_texture_pack(p.c_str()));
  // Nothing is acquired yet, so the update has nothing to read and returns false.
  EXPECT_FALSE(update_texture_packs());
  TextureId a = find_managed_texture_id("t/two/a"), b = find_managed_texture_id("t/two/b");
  BaseTexture *ta = acquire_managed_texture(a);
  ASSERT_NE(ta, nullptr) << lastError();
  acquire_managed_texture(b);
  // b is released before any update, so its data is never read.
  release_managed_texture(b);
  // acquired, released and acquired again: read once
  release_managed_texture(a);
  // a was released and then acquired again before the update, which leaves one pending read, not
  // two.
  ta = acquire_managed_texture(a);
  ASSERT_TRUE(update_texture_packs());
  EXPECT_EQ(get_texture_pack_update_stats().texturesRead, 1);
  EXPECT_EQ(texels(ta), body(1));
  // Nothing is pending any more, so a second update returns false.
  EXPECT_FALSE(update_texture_packs());
  release_managed_texture(a);
}

TEST_F(TexPacksTest, NearbyDataIsOneReadRange)
{
  std::string p = write("gaps.dxp2",
    write_dxp2({entry("g/a", 1), entry("g/b", 2, 10000 - 256), entry("g/c", 3, 40000 - 256)}));
  ASSERT_TRUE(acquire_texture_pack(p.c_str()));
  TextureId a = find_managed_texture_id("g/a"), b = find_managed_texture_id("g/b"),
            c = find_managed_texture_id("g/c");
  // b is acquired before a, so the range covers both whatever the order of requests. c is never
  // acquired, so its far data adds no range.
  BaseTexture *tb = acquire_managed_texture(b), *ta = acquire_managed_texture(a);
  ASSERT_TRUE(update_texture_packs());
  EXPECT_EQ(get_texture_pack_update_stats().ranges, 1);
  EXPECT_EQ(texels(ta), body(1));
  EXPECT_EQ(texels(tb), body(2));
  release_managed_texture(a);
  release_managed_texture(b);
  (void)c;
}

TEST_F(TexPacksTest, FarDataIsTwoReadRanges)
{
  std::vector<uint8_t> pack = write_dxp2({entry("f/a", 1), entry("f/b", 2, 40000 - 256)});
  // Confirms the layout: a gap of 40000 - 256 after a 256-byte body puts the two data blocks 40000
  // bytes apart.
  EXPECT_EQ(dxp2_data_offset(pack, "f/b") - dxp2_data_offset(pack, "f/a"), 40000u);
  std::string p = write("far.dxp2", pack);
  ASSERT_TRUE(acquire_texture_pack(p.c_str()));
  TextureId a = find_managed_texture_id("f/a"), b = find_managed_texture_id("f/b");
  BaseTexture *ta = acquire_managed_texture(a), *tb = acquire_managed_texture(b);
  ASSERT_TRUE(update_texture_packs());
  // Together with NearbyDataIsOneReadRange, this puts the merge limit between a 10000-byte and a
  // 40000-byte spacing.
  EXPECT_EQ(get_texture_pack_update_stats().ranges, 2);
  EXPECT_EQ(get_texture_pack_update_stats().texturesRead, 2);
  EXPECT_EQ(texels(ta), body(1));
  EXPECT_EQ(texels(tb), body(2));
  release_managed_texture(a);
  release_managed_texture(b);
}

// A texture of the pack is found by its name in the pack's sorted name list, and each one gets its
// own data.
TEST_F(TexPacksTest, TexturesAreFoundThroughTheSortedNameSearch)
{
  // The names are deliberately unsorted, so finding each one depends on the pack's own sorted
  // list.
  const char *const names[] = {"s/m", "s/a", "s/z", "s/b", "s/y"};
  std::vector<PackEntry> entries;
  for (uint32_t i = 0; i < 5; i++)
    entries.push_back(entry(names[i], 10 + i));
  std::string p = write("sorted.dxp2", write_dxp2(entries));
  ASSERT_TRUE(acquire_texture_pack(p.c_str()));
  std::vector<BaseTexture *> held;
  for (const char *name : names)
  {
    // The spy is reset per name, so calls and lastCount describe this lookup alone. A lastCount of
    // 5 means the search ran over all of the pack's names.
    SortedNameSpy::clear();
    BaseTexture *t = acquire_managed_texture(find_managed_texture_id(name));
    ASSERT_NE(t, nullptr) << name;
    EXPECT_GE(SortedNameSpy::calls, 1) << name;
    EXPECT_EQ(SortedNameSpy::lastCount, 5) << name;
    held.push_back(t);
  }
  ASSERT_TRUE(update_texture_packs());
  for (uint32_t i = 0; i < 5; i++)
  {
    // held[i] belongs to names[i], which was written with seed 10 + i.
    EXPECT_EQ(texels(held[i]), body(10 + i)) << names[i];
    release_managed_texture(find_managed_texture_id(names[i]));
  }
}

TEST_F(TexPacksTest, ANameRegisteredElsewhereKeepsItsFactoryAndRecord)
{
  CountingFactory first;
  // The name is registered with its own factory before the pack that also lists it is loaded.
  TextureId own = add_managed_texture_from_texfactory("s/shared", &first);
  std::string p = write("s.dxp2", write_dxp2({entry("s/shared", 1), entry("s/mine", 2)}));
  ASSERT_TRUE(acquire_texture_pack(p.c_str()));
  // The pack keeps the existing id instead of replacing it.
  EXPECT_EQ(find_managed_texture_id("s/shared"), own);
  acquire_managed_texture(own);
  // The earlier factory, not the pack, created the texture.
  EXPECT_EQ(first.created, 1);
  EXPECT_TRUE(release_texture_pack(p.c_str()));
  // the pack removed only its own name
  EXPECT_EQ(find_managed_texture_id("s/mine"), BAD_TEXTUREID);
  EXPECT_STREQ(get_managed_texture_name(own), "s/shared");
  release_managed_texture(own);
  // With the pack gone, the texture can still be acquired through the first factory.
  acquire_managed_texture(own);
  release_managed_texture(own);
}

TEST_F(TexPacksTest, APackReleasedWhileItsTextureIsHeldLivesUntilTheLastRelease)
{
  std::string p = write("held.dxp2", write_dxp2({entry("h/a", 5)}));
  ASSERT_TRUE(acquire_texture_pack(p.c_str()));
  TextureId a = find_managed_texture_id("h/a");
  BaseTexture *ta = acquire_managed_texture(a);
  ASSERT_TRUE(update_texture_packs());
  EXPECT_TRUE(release_texture_pack(p.c_str()));
  // The pack is unloaded from the count, but its factory stays alive while a still holds a
  // texture.
  EXPECT_EQ(get_loaded_texture_pack_count(), 0);
  EXPECT_EQ(texels(ta), body(5));
  release_managed_texture(a); // the factory still answers, then goes with the pack
  // The last release removes the name along with the pack.
  EXPECT_EQ(get_managed_texture_name(a), nullptr);
}

TEST_F(TexPacksTest, BadDxP2FilesAreRefused)
{
  std::vector<uint8_t> good = write_dxp2({entry("b/a", 1), entry("b/b", 2)});
  // v is taken by value, so each case patches a fresh copy and good stays intact.
  auto set32 = [](std::vector<uint8_t> v, size_t at, uint32_t x) {
    memcpy(&v[at], &x, 4);
    return v;
  };
  struct Case
  {
    const char *what;
    std::vector<uint8_t> bytes;
  } cases[] = {
    {"magic", set32(good, 0, 0x33507844)},
    {"version", set32(good, 4, 2)},
    {"directory past the end", set32(good, 12, (uint32_t)good.size())},
    {"directory too small", set32(good, 12, 16)},
    {"name table past the directory", set32(good, 16 + 0, 0x7FFFFFF0)},
    {"name count", set32(good, 16 + 4, 0x40000000)},
    {"header table", set32(good, 16 + 8, 0xFFFFFF00)},
    {"record count above names", set32(good, 16 + 20, 3)},
    {"name offset", set32(good, 16 + 32, 0x10000)},
    {"unsorted names", set32(set32(good, 16 + 32, good[16 + 36] | (good[16 + 37] << 8)), 16 + 36, good[16 + 32] | (good[16 + 33] << 8))},
    {"data past the end", set32(good, 16 + 32 + 8 + 64 + 12, 1000000)},
    {"short header", std::vector<uint8_t>(good.begin(), good.begin() + 10)},
  };
  // Every case overwrites the same file, since each is refused and never stays loaded.
  for (const Case &c : cases)
  {
    std::string p = write("bad.dxp2", c.bytes);
    EXPECT_FALSE(acquire_texture_pack(p.c_str())) << c.what;
    // A refused pack registers none of its names.
    EXPECT_EQ(find_managed_texture_id("b/a"), BAD_TEXTUREID) << c.what;
  }
  EXPECT_FALSE(acquire_texture_pack((dir + "/none.dxp2").c_str()));
  EXPECT_EQ(get_loaded_texture_pack_count(), 0);
}

TEST_F(TexPacksTest, QtbpReadsOnDemandAndTheFirstDuplicateWins)
{
  // "Q/Tex" and "q/tex" differ only in case. Both entries share one id, and the texels come from
  // seed 7, so the first entry wins.
  std::string p = write("lvl.qtbp", write_qtbp({entry("Q/Tex", 7, 50), entry("q/tex", 8), entry("q/other", 9)}));
  QtbpTexPackHolder h;
  load_qtbp_texture_pack(h, p.c_str());
  ASSERT_EQ(h.count, 3);
  // The pack keeps a reader, and the texels are read right after acquire, with no
  // update_texture_packs call.
  EXPECT_TRUE(qtbp_pack_has_reader(h));
  EXPECT_EQ(h.ids[0], h.ids[1]);
  BaseTexture *t = acquire_managed_texture(h.ids[0]);
  ASSERT_NE(t, nullptr) << lastError();
  EXPECT_EQ(texels(t), body(7));
  BaseTexture *o = acquire_managed_texture(h.ids[2]);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(texels(o), body(9));
  release_managed_texture(h.ids[0]);
  release_managed_texture(h.ids[2]);
  // ids 0 and 1 are the same, so the name check keeps the shared id from being removed twice.
  for (int i = 0; i < h.count; i++)
    if (get_managed_texture_name(h.ids[i]))
      remove_managed_texture(h.ids[i]);
  release_qtbp_texture_pack(h);
  // Releasing the holder clears its pack pointer.
  EXPECT_EQ(h.pack, nullptr);
}

TEST_F(TexPacksTest, UnusableQtbpGivesAnEmptyPack)
{
  std::vector<uint8_t> good = write_qtbp({entry("e/a", 1)});
  auto set32 = [](std::vector<uint8_t> v, size_t at, uint32_t x) {
    memcpy(&v[at], &x, 4);
    return v;
  };
  struct Case
  {
    const char *what;
    std::vector<uint8_t> bytes;
  } cases[] = {
    {"version 1113", write_qtbp({entry("e/a", 1)}, "1113")},
    {"count 0", write_qtbp({})},
    {"magic", set32(good, 0, 0x50425451 + 1)},
    {"names past the end", set32(good, 12, 0x7FFFFFFF)},
    {"count past the end", set32(good, 8, 0x10000000)},
    {"name offset past the block", set32(good, 16 + 4, 4)},
    {"cut", std::vector<uint8_t>(good.begin(), good.begin() + 14)},
  };
  for (const Case &c : cases)
  {
    std::string p = write("bad.qtbp", c.bytes);
    QtbpTexPackHolder h;
    load_qtbp_texture_pack(h, p.c_str());
    // Each unusable file still loads into an empty holder, with no names and no reader, rather
    // than failing outright.
    EXPECT_EQ(h.count, 0) << c.what;
    EXPECT_FALSE(qtbp_pack_has_reader(h)) << c.what;
    EXPECT_EQ(find_managed_texture_id("e/a"), BAD_TEXTUREID) << c.what;
    release_qtbp_texture_pack(h);
  }
  // a stream offset past the end gives null for that texture only
  std::vector<uint8_t> far = set32(good, 16 + 4 + 4, 0x7FFFFF00);
  std::string p = write("far.qtbp", far);
  QtbpTexPackHolder h;
  load_qtbp_texture_pack(h, p.c_str());
  ASSERT_EQ(h.count, 1);
  // The pack still loads with one id, and only acquiring that texture yields null.
  EXPECT_EQ(acquire_managed_texture(h.ids[0]), nullptr);
  release_managed_texture(h.ids[0]);
  remove_managed_texture(h.ids[0]);
  release_qtbp_texture_pack(h);
}

TEST_F(TexPacksTest, DdsTrailerSetsSkippedLevelsAndAddressModes)
{
  DdsDesc d;
  d.width = d.height = 16;
  d.mipCount = 5;
  ASSERT_TRUE(dds_masks_for_format(21, d)); // A8R8G8B8
  DdsTrailer t;
  // 16 x 16 with 5 levels allows skipping at most 3, so width becomes 16 >> 3 = 2 and 5 - 3 = 2
  // levels remain.
  t.mipSkipHigh = 5; // limited to 3
  t.addrU = 3;
  t.addrV = 0; // takes U's
  std::string p = write("wall.dds", append_dds_trailer(write_dds(d, make_dds_body(d, 4)), t));
  Tex *tex = as_tex(keep(load_dds_texture_file(p.c_str(), 0, 0)));
  ASSERT_NE(tex, nullptr) << lastError();
  EXPECT_EQ(tex->width, 2);
  EXPECT_EQ(tex->getLevelCount(), 2);
  // Mode 3 is read as clamp, and V, given as 0, takes U's clamp as well.
  EXPECT_EQ(tex->t.addrU, D3DTADDRESS_CLAMP);
  EXPECT_EQ(tex->t.addrV, D3DTADDRESS_CLAMP);
}
