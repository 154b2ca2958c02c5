/*
 * Checks how scene chunks in a level dump become BinaryDumpScene objects. Each scene payload is
 * built from the binary-scene fixture's quad scene spec. SetUp borrows that fixture's dump from
 * the sibling data folder and then makes a temp folder, into which each test writes its level
 * file. The tests cover which scene chunk kind the handler's variant selects, which scene a
 * portal-assignment chunk attaches to, and what a failed load leaves.
 */
#include "../binScene/binSceneFixture.h"
#include "recordingHandler.h"
#include <portalRooms.h>
#include <qbldWriter.h>
#include <scnpWriter.h>
#include <scene/ost_portalVis.h>
#include <gtest/gtest.h>
#include <stdlib.h>

namespace
{
class LevelDumpScenes : public BinSceneFixture
{
protected:
  std::string dir;

  void SetUp() override
  {
    DriverTest::SetUp();
    // the binary-scene tests' dump, from their data folder
    std::string own = test_data_dir();
    // Assumes test_data_dir() ends in that five-character suffix, so the stripped path is the
    // folder the sibling binScene data is reached from.
    own.resize(own.size() - 5); // "/data"
    // loadDump reads scene.shd through OSTREL_TEST_DATA, so it points at the binary-scene folder
    // for that one call. It is restored right after so later data lookups see this suite's own
    // folder.
    setenv("OSTREL_TEST_DATA", (own + "/../binScene").c_str(), 1);
    loadDump("scene.shd");
    setenv("OSTREL_TEST_DATA", own.c_str(), 1);
    char tmpl[] = "/tmp/levelSceneXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override
  {
    // Portal visibility is global, so a PORT chunk in one test would otherwise still be counted in
    // the next.
    release_portal_visibility();
    std::string cmd = "rm -rf " + dir;
    EXPECT_EQ(system(cmd.c_str()), 0);
    BinSceneFixture::TearDown();
  }
  std::string write(const std::string &name, const std::vector<uint8_t> &bytes)
  {
    std::string p = dir + "/" + name;
    EXPECT_TRUE(save_bytes(p, bytes));
    return p;
  }
  // A scene of n quads.
  static std::vector<uint8_t> scene(int n)
  {
    // Objects alternate by index: even i gets the left quad and odd i the right, so scene(3) holds
    // left, right, left.
    Scn2Spec s = quads_scene();
    for (int i = 0; i < n; i++)
      s.objects.push_back(scn2_single_object(i % 2 ? right_quad() : left_quad()));
    return write_scn2(s);
  }
};
} // namespace

TEST_F(LevelDumpScenes, TheHandlersVariantChoosesTheSceneChunks)
{
  // With variant_h false, the two \0SCN chunks become one-object scenes and SCNH is dropped. With
  // it true, only the SCNH chunk's two-object scene is kept. ENVI is an environment scene either
  // way.
  for (bool variant_h : {false, true})
  {
    RecordingHandler h;
    h.variantH = variant_h;
    QbldWriter w;
    w.chunk("\0SCN", scene(1)).chunk("SCNH", scene(2)).chunk("ENVI", scene(3)).chunk("\0SCN", scene(1)).end();
    LevelDumpData *d = load_binary_level_dump(write("lvl.bin", w.bytes).c_str(), &h, nullptr);
    ASSERT_NE(d, nullptr) << variant_h;
    ASSERT_EQ(d->scenes.size(), variant_h ? 1 : 2) << variant_h;
    for (BinaryDumpScene *s : d->scenes)
      EXPECT_EQ(s->objectCount, variant_h ? 2 : 1);
    ASSERT_EQ(d->envScenes.size(), 1);
    EXPECT_EQ(d->envScenes[0]->objectCount, 3);
    EXPECT_EQ(h.scenes, std::vector<BinaryDumpScene *>(d->scenes.begin(), d->scenes.end()));
    EXPECT_EQ(h.envScenes, std::vector<BinaryDumpScene *>{d->envScenes[0]});
    // every scene wants its chunk asked for, chosen or not
    EXPECT_EQ(h.count("want \\0SCN"), 2);
    EXPECT_EQ(h.count("want SCNH"), 1);
    // With nullptr as the load's third argument, the scene is expected to get the default level
    // load callback.
    EXPECT_EQ(d->scenes[0]->loadCb, &default_level_load_callback());
    EXPECT_TRUE(release_level_dump_data(d));
  }
}

TEST_F(LevelDumpScenes, PortalAssignmentGoesToTheLastSceneOfItsList)
{
  std::vector<uint8_t> rooms = write_mesh_stream(make_portal_rooms_mesh(PortalRoomsSpec()));
  std::vector<uint8_t> scnp = write_scnp_chunk({{{0}, 0}, {{1}, 0}});
  // the include starts with no scene: its assignment is skipped
  write("lvl.bin.inc", QbldWriter(false).raw(scnp).end().bytes);
  RecordingHandler h;
  QbldWriter w;
  // The SCNP chunk follows ENVI and the first \0SCN, so only that scene's objects get portal
  // references. The ENVI scene and the \0SCN after it stay unassigned.
  w.port(rooms).chunk("ENVI", scene(2)).chunk("\0SCN", scene(2)).raw(scnp).chunk("\0SCN", scene(2)).include(".inc").end();
  LevelDumpData *d = load_binary_level_dump(write("lvl.bin", w.bytes).c_str(), &h, nullptr);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(portal_visibility_count(), 1);
  ASSERT_EQ(d->scenes.size(), 2);
  EXPECT_NE(d->scenes[0]->objects[0].portalRef, nullptr);
  EXPECT_NE(d->scenes[0]->objects[1].portalRef, nullptr);
  EXPECT_EQ(d->envScenes[0]->objects[0].portalRef, nullptr);
  EXPECT_EQ(d->scenes[1]->objects[0].portalRef, nullptr);
  release_level_dump_data(d);
}

// The scenes of a failed load go with it (the leak check of the sanitizer build sees the rest).
TEST_F(LevelDumpScenes, AFailedLoadDestroysItsScenes)
{
  RecordingHandler h;
  h.failing.insert(level_dump_tag('W', 'X', 'Y', 'Z'));
  QbldWriter w;
  w.chunk("\0SCN", scene(1)).chunk("ENVI", scene(1)).chunk("WXYZ", {}).end();
  EXPECT_EQ(load_binary_level_dump(write("lvl.bin", w.bytes).c_str(), &h, nullptr), nullptr);
  // The handler still holds the two pointers it was given, but they are only counted here, since
  // the scenes went with the failed load.
  ASSERT_EQ(h.scenes.size(), 1u);
  EXPECT_EQ(h.envScenes.size(), 1u);
}
