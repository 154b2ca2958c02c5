/*
 * Tests load_binary_level_dump and LevelDumpData::loadChunks on dump files built by QbldWriter in
 * a temp folder, with the fixture's RecordingHandler logging every callback. They cover header
 * rejection, chunk boundaries when a handler reads too little, too much or misuses blocks, refused
 * and failing chunks, and texture table slots. They also cover shared slices, the global portal
 * and occluder sets, and include nesting and path limits. load() writes and loads in one step,
 * while loadOk() also expects success and releases the level.
 */
#include "recordingHandler.h"
#include <3d/ost_mesh.h>
#include <ioSys/ost_fileIo.h>
#include <ioSys/ost_memIo.h>
#include <binWriter.h>
#include <occlWriter.h>
#include <portalRooms.h>
#include <qbldWriter.h>
#include <scene/ost_occluders.h>
#include <scene/ost_portalVis.h>
#include <gtest/gtest.h>
#include <float.h>
#include <stdlib.h>

namespace
{
class LevelDumpTest : public ::testing::Test
{
protected:
  std::string dir;
  RecordingHandler h;

  void SetUp() override
  {
    char tmpl[] = "/tmp/levelDumpXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override
  {
    // Deferred levels, portal visibility and the occluder set are process-wide, so each is cleared
    // here to keep one test's loads from reaching the next.
    flush_deferred_level_dumps();
    release_portal_visibility();
    destroy_occluder_set();
    std::string cmd = "rm -rf " + dir;
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
  std::string write(const std::string &name, const std::vector<uint8_t> &bytes)
  {
    std::string p = dir + "/" + name;
    EXPECT_TRUE(save_bytes(p, bytes));
    return p;
  }
  LevelDumpData *load(const QbldWriter &w, const char *name = "lvl.bin")
  {
    return load_binary_level_dump(write(name, w.bytes).c_str(), &h, nullptr);
  }
  // Loads, expects success and releases; answers what the handler saw.
  std::vector<std::string> loadOk(const QbldWriter &w)
  {
    // The log is read after release, so it holds every callback of the load, including end.
    LevelDumpData *d = load(w);
    EXPECT_NE(d, nullptr);
    release_level_dump_data(d);
    return h.log;
  }
};

// Each value is written as one 32-bit word, so ints({1, 2, 3}) is a 12-byte payload, as the 4-byte
// read giving ints({1}) later relies on.
std::vector<uint8_t> ints(std::vector<int32_t> v)
{
  BinWriter w;
  for (int32_t x : v)
    w.i32(x);
  return w.buf;
}

const uint32_t ABCD = level_dump_tag('A', 'B', 'C', 'D'), WXYZ = level_dump_tag('W', 'X', 'Y', 'Z');
} // namespace

TEST(LevelDumpTags, ValuesAreTheFileBytesAsOneLittleEndianWord)
{
  struct
  {
    uint32_t tag;
    uint32_t value;
  } cases[] = {
    {LEVEL_TAG_END, 0x444E4500}, {LEVEL_TAG_TEX, 0x58455400}, {LEVEL_TAG_TEX_NAMES, 0x2E584554},
    {LEVEL_TAG_DXP2, 0x32507844}, {LEVEL_TAG_TEXP, 0x50584554}, {LEVEL_TAG_STXP, 0x50585473},
    {LEVEL_TAG_INC, 0x434E4900}, {LEVEL_TAG_SCN, 0x4E435300}, {LEVEL_TAG_SCNH, 0x484E4353},
    {LEVEL_TAG_ENVI, 0x49564E45}, {LEVEL_TAG_SCNP, 0x504E4353}, {LEVEL_TAG_PORT, 0x54524F50},
    {LEVEL_TAG_OCCL, 0x4C43434F}, {LEVEL_TAG_EVER, 0x52455665},
  };
  // A mismatch prints the expected value as its four tag bytes.
  for (auto &c : cases)
    EXPECT_EQ(c.tag, c.value) << RecordingHandler::tagName(c.value);
}

TEST_F(LevelDumpTest, HeaderAndEndChunkGiveAnEmptyLevel)
{
  LevelDumpData *d = load(QbldWriter(true, 5).end());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->textures.size(), 0);
  EXPECT_EQ(d->textureIds.size(), 0);
  EXPECT_EQ(d->scenes.size(), 0);
  EXPECT_EQ(d->envScenes.size(), 0);
  EXPECT_EQ(d->binPack.pack, nullptr);
  EXPECT_EQ(d->packList, nullptr);
  // With no other chunks, the handler sees only the three list-level calls.
  EXPECT_EQ(h.log, (std::vector<std::string>{"begin", "variantH", "end"}));
  // onLoadEnd receives an empty box, with its minimum corner at FLT_MAX and its maximum at
  // -FLT_MAX.
  EXPECT_EQ(h.lastBox.lim[0].x, FLT_MAX);
  EXPECT_EQ(h.lastBox.lim[1].z, -FLT_MAX);
  EXPECT_TRUE(release_level_dump_data(d));
  EXPECT_EQ(deferred_level_dump_count(), 0);
  // A null level answers false, while a released real one answers true.
  EXPECT_FALSE(release_level_dump_data(nullptr));
}

TEST_F(LevelDumpTest, BadFilesGiveNullWithoutCallingTheHandler)
{
  // The magic byte and the version byte of a valid header-plus-end file are corrupted separately.
  // With the empty file, the 3-byte file and a missing path, each must fail before any handler
  // call.
  std::vector<uint8_t> good = QbldWriter().end().bytes;
  std::vector<uint8_t> magic = good, version = good;
  magic[0] = 'X';
  version[7] = '1';
  struct
  {
    const char *what;
    std::vector<uint8_t> bytes;
  } cases[] = {{"empty", {}}, {"magic", magic}, {"version", version}, {"short", {'Q', 'B', 'L'}}};
  for (auto &c : cases)
  {
    EXPECT_EQ(load_binary_level_dump(write("bad.bin", c.bytes).c_str(), &h, nullptr), nullptr) << c.what;
  }
  EXPECT_EQ(load_binary_level_dump((dir + "/none.bin").c_str(), &h, nullptr), nullptr);
  EXPECT_TRUE(h.log.empty());
}

TEST_F(LevelDumpTest, APartlyReadChunkDoesNotDisturbTheNext)
{
  // The handler reads only 4 of the first ABCD chunk's 12 bytes, so the loader must skip the other
  // 8 for WXYZ to start at its own payload.
  h.readBytes[ABCD] = 4;
  QbldWriter w;
  w.chunk("ABCD", ints({1, 2, 3})).chunk("WXYZ", ints({7, 8})).chunk("ABCD", {}).end();
  EXPECT_EQ(loadOk(w), (std::vector<std::string>{"begin", "variantH", "want ABCD", "chunk ABCD", "want WXYZ",
                         "chunk WXYZ", "want ABCD", "chunk ABCD", "end"}));
  EXPECT_EQ(h.payloads[WXYZ][0], ints({7, 8}));
  EXPECT_EQ(h.payloads[ABCD][0], ints({1}));
  // Every callback of this top-level load is expected to get -1 as its context.
  for (int ctx : h.contexts)
    EXPECT_EQ(ctx, -1);
}

// A handler that leaves blocks begun, ends the chunk's own block or reads past the chunk.
TEST_F(LevelDumpTest, AHandlerThatMisusesBlocksDoesNotDisturbTheNextChunk)
{
  // Mode 0 opens two extra blocks, mode 1 closes the chunk's block early, and mode 2 reads three
  // words from a two-word payload. After each, the next chunk must still read exactly its own
  // single word.
  struct Misuse : RecordingHandler
  {
    int mode = 0;
    bool onChunk(int ctx, uint32_t tag, IGenLoad &s, Tab<TextureId> &t) override
    {
      if (tag == level_dump_tag('M', 'I', 'S', 'U'))
      {
        if (mode == 0)
          s.beginBlock(), s.beginBlock();
        else if (mode == 1)
          s.endBlock();
        else
          s.readInt(), s.readInt(), s.readInt();
        return true;
      }
      return RecordingHandler::onChunk(ctx, tag, s, t);
    }
  };
  for (int mode = 0; mode < 3; mode++)
  {
    Misuse m;
    m.mode = mode;
    QbldWriter w;
    w.chunk("MISU", ints({0, 0})).chunk("WXYZ", ints({5})).end();
    LevelDumpData *d = load_binary_level_dump(write("lvl.bin", w.bytes).c_str(), &m, nullptr);
    ASSERT_NE(d, nullptr) << mode;
    release_level_dump_data(d);
    ASSERT_EQ(m.payloads[WXYZ].size(), 1u) << mode;
    EXPECT_EQ(m.payloads[WXYZ][0], ints({5})) << mode;
  }
}

TEST_F(LevelDumpTest, UnknownTagsRefusedByTheHandlerFailTheLoad)
{
  h.failing.insert(ABCD);
  QbldWriter w;
  w.chunk("WXYZ", {}).chunk("ABCD", ints({1})).chunk("WXYZ", {}).end();
  // ABCD's onChunk answers false, so the load stops there and neither the second WXYZ nor
  // onLoadEnd is reached.
  EXPECT_EQ(load(w), nullptr);
  EXPECT_EQ(h.count("chunk WXYZ"), 1);
  EXPECT_EQ(h.count("end"), 0);

  // not wanted: skipped, never handled
  RecordingHandler skip;
  skip.failing.insert(ABCD);
  // Refused makes wantChunk answer false, so onChunk is never asked and the failing answer never
  // matters. Both WXYZ chunks are handled.
  skip.refused.insert(ABCD);
  LevelDumpData *d = load_binary_level_dump(write("lvl.bin", w.bytes).c_str(), &skip, nullptr);
  ASSERT_NE(d, nullptr);
  release_level_dump_data(d);
  EXPECT_EQ(skip.count("chunk ABCD"), 0);
  EXPECT_EQ(skip.count("chunk WXYZ"), 2);
}

TEST_F(LevelDumpTest, IgnoredAndEngineTagsNeverReachOnChunk)
{
  QbldWriter w;
  w.chunk("eVER", ints({1})).chunk("TEX.", ints({1, 2})).chunk("OCCL", ints({0x20080513, 5})).end();
  // eVER and OCCL are consumed by the loader itself and TEX. goes to onTexNamesChunk, so no log
  // line starts with chunk.
  std::vector<std::string> log = loadOk(w);
  EXPECT_EQ(h.count("texNames"), 1);
  for (const std::string &l : log)
    EXPECT_NE(l.rfind("chunk", 0), 0u) << l;
  // another sub-version: skipped, no set made
  EXPECT_EQ(occluder_set, nullptr);
}

TEST_F(LevelDumpTest, RefusedTexturesKeepTheirSlots)
{
  h.refused.insert(LEVEL_TAG_TEX);
  QbldWriter w;
  w.tex("a", {1, 2, 3}).tex("b", {}).chunk("WXYZ", {}).end();
  // Each refused TEX still takes a table slot holding -1, so the table seen at WXYZ has two
  // entries.
  loadOk(w);
  ASSERT_EQ(h.tables.size(), 1u);
  EXPECT_EQ(h.tables[0], (std::vector<TextureId>{-1, -1}));
  EXPECT_EQ(h.count("want \\0TEX"), 2);
}

TEST_F(LevelDumpTest, SharedSliceEntriesItCannotGiveAreMissing)
{
  QbldWriter w;
  // load_binary_level_dump offers no shared slice, so entries 0, 3 and -1 all resolve to -1, yet
  // they still take three slots in textureIds.
  w.stxp({0, 3, -1}).chunk("WXYZ", {}).end();
  LevelDumpData *d = load(w);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(h.tables[0], (std::vector<TextureId>{-1, -1, -1}));
  EXPECT_EQ(d->textureIds.size(), 3);
  release_level_dump_data(d);

  // a count the chunk cannot hold fails the load
  QbldWriter bad;
  // The first word claims 1000 entries, but only one more word follows.
  bad.chunk("sTXP", ints({1000, 0})).end();
  EXPECT_EQ(load(bad), nullptr);
}

TEST_F(LevelDumpTest, SharedSliceEntriesResolveThroughLoadChunks)
{
  TextureId ids[2] = {7, 9};
  // Entries index the slice {7, 9}: 1 gives 9, 0 gives 7, and 2 is past its end, giving -1.
  std::vector<uint8_t> list = QbldWriter(false).stxp({1, 0, 2}).chunk("WXYZ", {}).end().bytes;
  InPlaceMemLoadCB cb(list.data(), int(list.size()));
  LevelDumpData data;
  Tab<TextureId> table;
  ASSERT_TRUE(data.loadChunks(cb, table, &h, -1, nullptr, GenSlice<TextureId>(ids, 2), "lvl.bin"));
  EXPECT_EQ(h.tables[0], (std::vector<TextureId>{9, 7, -1}));
  data.textureIds.clear(); // not this level's to remove
}

TEST_F(LevelDumpTest, PortalAssignmentBeforeAnySceneIsSkipped)
{
  QbldWriter w;
  // No scene has been read yet, so the SCNP chunk is skipped whole and WXYZ still reads its own
  // word.
  w.chunk("SCNP", ints({0, 0, 1, 0, 0})).chunk("WXYZ", ints({3})).end();
  loadOk(w);
  EXPECT_EQ(h.payloads[WXYZ][0], ints({3}));
}

TEST_F(LevelDumpTest, ChunksShorterThanTheirTagFailTheLoad)
{
  QbldWriter w;
  // A declared length of 2 cannot even hold the 4-byte tag.
  w.chunkWithLength("WXYZ", 2, {}).end();
  EXPECT_EQ(load(w), nullptr);
}

TEST_F(LevelDumpTest, PortalAndOccluderChunksFillTheGlobalSets)
{
  std::vector<uint8_t> mesh = write_mesh_stream(make_portal_rooms_mesh(PortalRoomsSpec()));
  float box[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 5}};
  QbldWriter w;
  // One PORT chunk makes one portal visibility set, and the OCCL chunk with one box occluder makes
  // the global occluder set with one entry.
  w.port(mesh).raw(write_occl_chunk({occl_box_occluder(box, 1)})).end();
  loadOk(w);
  EXPECT_EQ(portal_visibility_count(), 1);
  ASSERT_NE(occluder_set, nullptr);
  EXPECT_EQ(occluder_set->infoCount, 1);
}

TEST_F(LevelDumpTest, AFailedLoadTakesItsPortalAndOccluderSetsWithIt)
{
  std::vector<uint8_t> mesh = write_mesh_stream(make_portal_rooms_mesh(PortalRoomsSpec()));
  float box[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 5}};
  h.failing.insert(level_dump_tag('W', 'X', 'Y', 'Z'));
  QbldWriter w;
  w.port(mesh).raw(write_occl_chunk({occl_box_occluder(box, 1)})).chunk("WXYZ", {}).end();
  // The sets made by the failed load are removed with it.
  EXPECT_EQ(load(w), nullptr);
  EXPECT_EQ(portal_visibility_count(), 0);
  EXPECT_EQ(occluder_set, nullptr);

  // sets an earlier level made are not the failed load's
  QbldWriter ok;
  ok.port(mesh).raw(write_occl_chunk({occl_box_occluder(box, 1)})).end();
  loadOk(ok);
  // This time the sets already exist from the successful load, so the failing load leaves them in
  // place.
  EXPECT_EQ(load(w), nullptr);
  EXPECT_GE(portal_visibility_count(), 1);
  EXPECT_NE(occluder_set, nullptr);
}

TEST_F(LevelDumpTest, IncludedChunksShareTheTableAndEndOnlyTheirList)
{
  h.refused.insert(LEVEL_TAG_TEX);
  write("lvl.bin.part", QbldWriter(false).tex("b", {}).chunk("WXYZ", ints({2})).end().bytes);
  QbldWriter w;
  // The include path is the dump's path plus the suffix, here lvl.bin.part. The included WXYZ
  // already sees both TEX slots, a then b, and the main list's WXYZ after the include is the
  // second payload.
  w.tex("a", {}).include(".part").chunk("WXYZ", ints({3})).end();
  std::vector<std::string> log = loadOk(w);
  EXPECT_EQ(h.count("begin"), 2);
  EXPECT_EQ(h.count("variantH"), 2);
  EXPECT_EQ(h.count("end"), 2);
  ASSERT_EQ(h.tables.size(), 2u);
  EXPECT_EQ(h.tables[0].size(), 2u);
  EXPECT_EQ(h.payloads[WXYZ][1], ints({3}));
}

TEST_F(LevelDumpTest, IncludeNestingUpTo16Loads)
{
  // Each file lvl.bin_i includes _(i+1), resolved against the top-level dump's path. So lvl.bin
  // through lvl.bin_16 is 17 lists with one begin each, and one level deeper fails the whole load.
  for (int depth : {16, 17})
  {
    for (int i = 1; i <= depth; i++)
    {
      QbldWriter inc(false);
      if (i < depth)
        inc.include("_" + std::to_string(i + 1));
      write("lvl.bin_" + std::to_string(i), inc.end().bytes);
    }
    RecordingHandler rh;
    LevelDumpData *d = load_binary_level_dump(write("lvl.bin", QbldWriter().include("_1").end().bytes).c_str(), &rh, nullptr);
    if (depth == 16)
    {
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(rh.count("begin"), 17);
      release_level_dump_data(d);
    }
    else
      EXPECT_EQ(d, nullptr);
  }
}

TEST_F(LevelDumpTest, IncludesThatLoopLeaveTheFolderOrAreMissingFailTheLoad)
{
  // The dump lives in sub, so that folder is the limit for includes.
  ASSERT_EQ(system(("mkdir -p " + dir + "/sub").c_str()), 0);
  write("outside.inc", QbldWriter(false).end().bytes);
  write("sub/lvl.bin.loop", QbldWriter(false).include(".loop").end().bytes);
  write("sub/inside", QbldWriter(false).end().bytes);
  struct
  {
    const char *inc;
    bool ok;
  } cases[] = {
    {"", false},                  // the dump itself
    {".loop", false},             // includes itself
    {"/../../outside.inc", false}, // out of the dump's folder
    {"/../../sub/../outside.inc", false},
    {"c:/outside.inc", false},
    {".missing", false},
    {"/../inside", true}, // normalised, still in the folder
    {"/..//./inside", true},
  };
  // Each suffix is appended to sub/lvl.bin. /../inside normalises to sub/inside and is allowed,
  // while /../../outside.inc climbs to the parent folder and is refused. An empty suffix names the
  // dump itself.
  for (auto &c : cases)
  {
    RecordingHandler rh;
    std::string p = dir + "/sub/lvl.bin";
    ASSERT_TRUE(save_bytes(p, QbldWriter().include(c.inc).end().bytes));
    LevelDumpData *d = load_binary_level_dump(p.c_str(), &rh, nullptr);
    EXPECT_EQ(d != nullptr, c.ok) << c.inc;
    // Releasing a null result is allowed and answers false.
    release_level_dump_data(d);
  }
}
