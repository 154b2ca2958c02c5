// Reverb from the ray fan on generated static scenes.
#include "gameSoundRig.h"
#include <sound/ost_reverb.h>
#include <scene/ost_staticSceneRayTracer.h>
#include <util/ost_screenLog.h>
#include <ioSys/ost_memIo.h>
#include <ioSys/ost_files.h>
#include <sys/stat.h>
#include <rtDumpWriter.h>
#include <gameWorld/levelPhysicsTestUtil.h>
#include <math.h>
#include <unistd.h>
#include <fstream>

namespace
{
// One event on the short DC wave, plus a reverb preset named "base"; its Density of 42 is checked
// later as a value the blend leaves alone.
const char *reverb_project = R"(
name:t="r"
group{ name:t="g"; event{ name:t="e"; sound{ wave:t="dc.wav"; } } }
reverb{ name:t="base"; Density:r=42; Instance:i=0; }
)";

// The controller's level-loaded hook reads this flag, so a test can switch the level off and on
// between frames.
bool reverb_test_level = true;
bool reverb_test_level_loaded() { return reverb_test_level; }

// A horizontal square at height y, seen by the reverb's rays (camera kind) from both sides.
void reverb_add_plane(RtDumpDesc &d, float y, float half) { level_phys_add_floor(d, y, half, 3 | 16); }

// Replaces every static ray tracer with one built from the description; an empty description
// leaves no tracer, so every ray misses.
void reverb_set_scene(const RtDumpDesc &desc)
{
  clear_static_ray_tracers();
  if (!desc.faceCount())
    return;
  RtDumpDesc d = desc;
  d.matNames = {"default"};
  d.cellSize[0] = d.cellSize[1] = d.cellSize[2] = 16; // coarse cells: a quick build
  // The description is serialized into a memory image and loaded back the way a level file would
  // be.
  std::vector<uint8_t> e = write_rt_entry(d, true, false);
  InPlaceMemLoadCB cb(e.data(), int(e.size()));
  // A negative index from the loader fails the test.
  ASSERT_GE(add_static_ray_tracer(cb), 0);
}

class ReverbTest : public ::testing::Test
{
protected:
  // The rig is built before SetUp, so sound is already started and the scratch folder exists when
  // the working folder moves into it.
  GameSoundRig rig;
  ReverbController rc;
  std::string oldCwd;

  void SetUp() override
  {
    char cwd[4096];
    // Kept so TearDown can return to it; "/" stands in when the current folder cannot be read.
    oldCwd = getcwd(cwd, sizeof(cwd)) ? cwd : "/";
    ASSERT_EQ(chdir(rig.dir.c_str()), 0); // "config/reverb.blk" is read from here
    // Only the empty base path is left, so relative file names resolve inside the scratch folder.
    clear_base_paths();
    add_base_path("");
    rig.wav("dc.wav", game_sound_dc(0.5f, 1000));
    rig.project("r.fev", reverb_project);
    reverb_test_level = true;
    reverb_level_loaded = reverb_test_level_loaded;
  }
  void TearDown() override
  {
    // Zones are released while the hook and tracers still exist; the hook, tracers, screen log and
    // base paths are then reset for the next test.
    release_reverb_zones(rc);
    reverb_level_loaded = nullptr;
    clear_static_ray_tracers();
    screen_log_term();
    clear_base_paths();
    (void)!chdir(oldCwd.c_str());
  }
  void writeConfig(const std::string &text)
  {
    // The mkdir result is ignored because a second write finds the folder already there.
    mkdir("config", 0755);
    // The temporary stream closes at the end of the statement, so the whole text is on disk before
    // the controller reads it.
    std::ofstream("config/reverb.blk") << text;
  }
  // The controller made (with the configuration text when given) over a ceiling 2 m up.
  void startUnderCeiling(const char *config = nullptr)
  {
    if (config)
      writeConfig(config);
    ASSERT_TRUE(create_base_reverb(rc));
    RtDumpDesc ceiling;
    reverb_add_plane(ceiling, 2, 40);
    reverb_set_scene(ceiling);
  }
  // Each update traces one ray of the thirteen, so n frames advance the ray cursor by n.
  void frames(int n, const Point3 &at = Point3(0, 0, 0))
  {
    for (int k = 0; k < n; k++)
      update_reverb_mix(rc, at);
  }
};

// The nine blended properties of a mix at factors fc (close set) and fo (open set).
struct ReverbExpect
{
  int room, roomHF, reverb, reflections;
  float reflectDelay, reverbDelay, decayTime, hfReference, diffusion;
};
ReverbExpect reverb_expect(const ReverbController &c, float fc, float fo)
{
  auto mix = [](const Point2 &p, float f) { return p.y * (1 - f) + p.x * f; };
  return {int(mix(c.room, fc)), int(mix(c.roomHF, fc)), int(mix(c.reverb, fc)), int(mix(c.reflections, fo)),
    mix(c.reflectDelay, fo), mix(c.reverbDelay, fo), mix(c.decayTime, fo), mix(c.hfReference, fo), mix(c.diffusion, fo)};
}
// Integer properties must match exactly; float ones may differ by a few units in the last place.
void reverb_check(const FMOD_REVERB_PROPERTIES &p, const ReverbExpect &e)
{
  EXPECT_EQ(p.Room, e.room);
  EXPECT_EQ(p.RoomHF, e.roomHF);
  EXPECT_EQ(p.Reverb, e.reverb);
  EXPECT_EQ(p.Reflections, e.reflections);
  EXPECT_FLOAT_EQ(p.ReflectionsDelay, e.reflectDelay);
  EXPECT_FLOAT_EQ(p.ReverbDelay, e.reverbDelay);
  EXPECT_FLOAT_EQ(p.DecayTime, e.decayTime);
  EXPECT_FLOAT_EQ(p.HFReference, e.hfReference);
  EXPECT_FLOAT_EQ(p.Diffusion, e.diffusion);
}
} // namespace

TEST_F(ReverbTest, RaysAndDefaults)
{
  ASSERT_TRUE(create_base_reverb(rc));
  // Five close rays and eight open ones make the thirteen-step cycle; closeSum 45 is 5 + 4 × 10
  // and openSum 120 is 8 × 15.
  ASSERT_EQ(rc.closeRays.size(), 5);
  ASSERT_EQ(rc.openRays.size(), 8);
  EXPECT_EQ(rc.closeSum, 45.f);
  EXPECT_EQ(rc.closeMax, 45.f);
  EXPECT_EQ(rc.openSum, 120.f);
  EXPECT_EQ(rc.openMax, 120.f);
  EXPECT_EQ(rc.nextRay, 0);
  // Ray 0 points straight up with a 5 m reach; rays 1 to 4 lean 22.5° off vertical with a 10 m
  // reach.
  EXPECT_TRUE(rc.closeRays[0].dir.x == 0 && rc.closeRays[0].dir.y == 1 && rc.closeRays[0].dir.z == 0);
  EXPECT_EQ(rc.closeRays[0].maxLength, 5.f);
  for (int k = 1; k < 5; k++)
  {
    EXPECT_NEAR(rc.closeRays[k].dir.y, cosf(22.5f * float(M_PI) / 180), 1e-6) << k;
    const Point3 &d = rc.closeRays[k].dir;
    EXPECT_NEAR(d.x * d.x + d.y * d.y + d.z * d.z, 1.f, 1e-6) << k;
    EXPECT_EQ(rc.closeRays[k].maxLength, 10.f);
  }
  // Ray 1 leans toward +x and ray 3 toward -x.
  EXPECT_NEAR(rc.closeRays[1].dir.x, sinf(22.5f * float(M_PI) / 180), 1e-6);
  EXPECT_NEAR(rc.closeRays[3].dir.x, -sinf(22.5f * float(M_PI) / 180), 1e-6);
  // The open rays are level, 45° apart starting from +x, each with a 15 m reach.
  for (int k = 0; k < 8; k++)
  {
    EXPECT_EQ(rc.openRays[k].dir.y, 0.f);
    EXPECT_NEAR(rc.openRays[k].dir.x, cosf(k * float(M_PI) / 4), 1e-6) << k;
    EXPECT_EQ(rc.openRays[k].maxLength, 15.f);
  }
  // no file: the defaults
  EXPECT_FALSE(rc.debug);
  EXPECT_EQ(rc.forceMixFactor, -1.f);
  EXPECT_EQ(rc.room, Point2(-1000, -8000));
  EXPECT_EQ(rc.roomHF, Point2(-300, -800));
  EXPECT_EQ(rc.hfReference, Point2(200, 5000));
  EXPECT_EQ(rc.reverb, Point2(83, -1500));
  EXPECT_EQ(rc.diffusion, Point2(100, 25));
  EXPECT_EQ(rc.reflections, Point2(-700, -2500));
  EXPECT_EQ(rc.decayTime, Point2(2.3f, 8));
  EXPECT_EQ(rc.reflectDelay, Point2(0.012f, 0.1f));
  EXPECT_EQ(rc.reverbDelay, Point2(0.017f, 3));
  bool active = false;
  // A freshly created reverb is active.
  rc.reverbObj->getActive(&active);
  EXPECT_TRUE(active);
}

TEST_F(ReverbTest, OpenFieldTakesEveryOpenValue)
{
  ASSERT_TRUE(create_base_reverb(rc));
  RtDumpDesc floor;
  // Close rays point upward and open rays run level, so a floor at -1.7 m meets none of them and
  // both factors stay at zero.
  reverb_add_plane(floor, -1.7f, 40); // below every ray
  reverb_set_scene(floor);
  // Thirteen frames trace every ray once.
  frames(13);
  EXPECT_EQ(rc.closeFactor, 0.f);
  EXPECT_EQ(rc.openFactor, 0.f);
  FMOD_REVERB_PROPERTIES p{};
  rc.reverbObj->getProperties(&p);
  reverb_check(p, reverb_expect(rc, 0, 0));
  EXPECT_EQ(p.Room, -8000);
  EXPECT_FLOAT_EQ(p.DecayTime, 8.f);
  EXPECT_FLOAT_EQ(p.Density, 42.f); // not blended: the preset's
}

TEST_F(ReverbTest, ForcedFactorGivesTheMidpoints)
{
  // The ceiling gives a close factor well above 0.5, so the forced value must override the
  // geometry for both sets.
  startUnderCeiling("forceMixFactor:r=0.5\n");
  frames(7);
  EXPECT_GT(rc.closeFactor, 0.5f); // the geometry says otherwise
  FMOD_REVERB_PROPERTIES p{};
  rc.reverbObj->getProperties(&p);
  reverb_check(p, reverb_expect(rc, 0.5f, 0.5f));
  EXPECT_EQ(p.Room, -4500);
  EXPECT_FLOAT_EQ(p.HFReference, 2600.f);
}

TEST_F(ReverbTest, CeilingTwoMetresUp)
{
  startUnderCeiling();
  // Only ray 0 has been traced: it hits at 2 m, and the untraced tilted rays count at their 10 m
  // reach, so closeFactor = 1 - (2 + 40) / 45 = 1/15.
  frames(1);
  EXPECT_EQ(rc.nextRay, 1);
  EXPECT_NEAR(rc.closeRays[0].length, 2.f, 1e-4);
  EXPECT_NEAR(rc.closeFactor, 1.f / 15, 1e-5);
  frames(4);
  // A ray leaning 22.5° meets a plane 2 m up after 2 / cos 22.5° ≈ 2.165 m.
  float tilted = 2.f / cosf(22.5f * float(M_PI) / 180);
  for (int k = 1; k < 5; k++)
    EXPECT_NEAR(rc.closeRays[k].length, tilted, 1e-3) << k;
  // 1 - (2 + 4 × 2.165) / 45 ≈ 1 - 10.66 / 45 ≈ 0.763.
  EXPECT_NEAR(rc.closeFactor, 1.f - (2.f + 4 * tilted) / 45, 1e-4);
  EXPECT_NEAR(rc.closeFactor, 0.76f, 0.01f);
  // Level open rays never meet the ceiling, so the open factor stays zero.
  EXPECT_EQ(rc.openFactor, 0.f);
  FMOD_REVERB_PROPERTIES p{};
  rc.reverbObj->getProperties(&p);
  reverb_check(p, reverb_expect(rc, rc.closeFactor, 0));
}

TEST_F(ReverbTest, OneRayPerFrameOverThirteenFrames)
{
  ASSERT_TRUE(create_base_reverb(rc));
  // A horizontal plane 1 m up, which every close ray reaches.
  RtDumpDesc walls; // a low box around the camera: every ray hits
  reverb_add_plane(walls, 1, 40);
  reverb_set_scene(walls);
  for (int k = 0; k < 26; k++)
  {
    // The cursor wraps after ray 12, so two passes cover k = 0 to 25.
    EXPECT_EQ(rc.nextRay, k % 13);
    float before[13];
    for (int j = 0; j < 13; j++)
      before[j] = j < 5 ? rc.closeRays[j].length : rc.openRays[j - 5].length;
    frames(1);
    int changed = 0;
    for (int j = 0; j < 13; j++)
      changed += (j < 5 ? rc.closeRays[j].length : rc.openRays[j - 5].length) != before[j];
    // On the second pass each close ray finds the same hit again, so no length changes.
    EXPECT_EQ(changed, k < 5 ? 1 : 0) << k; // the open rays run level and miss
  }
  // a level switch keeps the old lengths until each ray is traced again
  reverb_set_scene(RtDumpDesc());
  // After 26 frames the cursor is back at ray 0; retraced with no tracer, it falls back to its 5 m
  // reach, while ray 1 keeps its 1 m hit length.
  frames(1);
  EXPECT_NEAR(rc.closeRays[0].length, 5.f, 1e-6);
  EXPECT_NEAR(rc.closeRays[1].length, 1.f / cosf(22.5f * float(M_PI) / 180), 1e-3);
}

TEST_F(ReverbTest, DebugLineOnScreen)
{
  // Debug output is on and the mix is forced to 0.25.
  startUnderCeiling("debug:b=yes\nforceMixFactor:r=0.25\n");
  screen_log_add("old", Z3DCOLOR(0xFFFFFFFFu));
  frames(1);
  // The earlier entry does not remain: one frame leaves exactly one line in the log.
  ASSERT_EQ(screen_log_count(), 1);
  // the close factor before forcing, the forced open factor
  EXPECT_STREQ(screen_log_entry(0)->text, "closeFactor = 0.07, distFactor = 0.25");
}

TEST_F(ReverbTest, NoLevelTurnsTheReverbOff)
{
  ASSERT_TRUE(create_base_reverb(rc));
  // With no level, a frame deactivates the reverb and traces no ray, so the cursor stays at 0.
  reverb_test_level = false;
  frames(1);
  bool active = true;
  rc.reverbObj->getActive(&active);
  EXPECT_FALSE(active);
  EXPECT_EQ(rc.nextRay, 0);
  reverb_test_level = true;
  frames(1);
  rc.reverbObj->getActive(&active);
  EXPECT_TRUE(active);
  // Release nulls the reverb object and empties both ray sets, after which a frame has nothing to
  // update.
  release_reverb_zones(rc);
  EXPECT_EQ(rc.reverbObj, nullptr);
  EXPECT_EQ(rc.closeRays.size(), 0);
  EXPECT_EQ(rc.openRays.size(), 0);
  frames(1); // released: nothing
}

TEST_F(ReverbTest, ConfigFileAndReload)
{
  // Keys absent from the file, such as roomHF, keep their defaults.
  writeConfig("room:p2=-10, -20\ndecayTime:p2=1, 2\nreverb:p2=5, 6\n");
  ASSERT_TRUE(create_base_reverb(rc));
  EXPECT_EQ(rc.room, Point2(-10, -20));
  EXPECT_EQ(rc.decayTime, Point2(1, 2));
  EXPECT_EQ(rc.roomHF, Point2(-300, -800));
  // The reload starts again from the defaults, so room returns to its default because the new file
  // does not set it.
  writeConfig("forceMixFactor:r=1\n");
  load_reverb_config(rc);
  EXPECT_EQ(rc.room, Point2(-1000, -8000));
  EXPECT_EQ(rc.forceMixFactor, 1.f);
}

TEST(ReverbStart, FailsWithoutEventSystemOrBasePreset)
{
  ReverbController rc;
  // No rig exists yet, so there is no event system to create the reverb in.
  EXPECT_FALSE(create_base_reverb(rc)); // sound off
  GameSoundRig r;
  r.wav("dc.wav", game_sound_dc(0.5f, 1000));
  // This project has no reverb preset, so creation fails and leaves no object.
  r.project("p.fev", "name:t=\"p\"\ngroup{ name:t=\"g\"; event{ name:t=\"e\"; sound{ wave:t=\"dc.wav\"; } } }\n");
  EXPECT_FALSE(create_base_reverb(rc));
  EXPECT_EQ(rc.reverbObj, nullptr);
}
