// The game core's level sound: "sounds.fev", the voice banks per language and level, the master
// mute, the listener and the occlusion of sounds by the static scene.
#include "../sound/gameSoundRig.h"
#include "../gameWorld/levelPhysicsTestUtil.h"
#include <coreModule.h>
#include <levelFlow.h>
#include <gameSounds.h>
#include <testMain/fatalReport.h>
#include <phys/ost_physMat.h>
#include <sound/ost_reverb.h>
#include <ioSys/ost_files.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>

namespace
{
// Builds a project that holds one Speech event playing dc.wav. name is the project name that
// hasProject looks up, not the file name.
std::string core_voice_project(const std::string &name)
{
  return "name:t=\"" + name + "\"\ngroup{ name:t=\"lines\"; event{ name:t=\"hello\"; category:t=\"Speech\"; sound{ wave:t=\"dc.wav\"; } } }\n";
}

// The main project, named sounds. Its categories give the volumes to check, and its reverb preset
// base is what setup_level_sound turns into game_reverb.
const char *core_main_project = R"(
name:t="sounds"
category{ name:t="FX"; }
category{ name:t="Speech"; }
group{ name:t="ambient"; event{ name:t="wind"; category:t="FX"; sound{ wave:t="dc.wav"; loop:b=yes; } } }
reverb{ name:t="base"; }
)";

// Sound started from the settings in a scratch folder that is the current folder; the game's
// media folder "sounds/" beneath it.
class CoreSound : public ::testing::Test
{
protected:
  // The sound_volume setting of 0.5 is the FX category volume checked later.
  GameSoundRig rig{"sound_volume:r=0.5"};
  TpsCoreModule module;
  std::string oldCwd;
  // Saved here and restored in TearDown, because tests change the global language.
  const char *oldLanguage = voice_language;

  void SetUp() override
  {
    char cwd[4096];
    // If getcwd fails, "/" is restored afterwards.
    oldCwd = getcwd(cwd, sizeof(cwd)) ? cwd : "/";
    // The rig's scratch folder becomes the current folder, so "sounds/..." and the empty base path
    // resolve inside it.
    ASSERT_EQ(chdir(rig.dir.c_str()), 0);
    clear_base_paths();
    add_base_path("");
    // mkdir fails if the folder exists, so each test relies on a fresh rig folder.
    ASSERT_EQ(mkdir("sounds", 0755), 0);
    rig.wav("sounds/dc.wav", game_sound_dc(0.5f, 4800));
    writeProject("sounds.fev", core_main_project);
    // setup_level_sound works on this module. Scene forest, no script and English give the default
    // bank file names.
    tps_core_module = &module;
    current_scene_path = "levels/forest.bin";
    level_script_name = "";
    voice_language = "English";
  }
  void TearDown() override
  {
    // The zones are released before the delete. The pointer is cleared so the next test starts
    // without reverb.
    if (game_reverb)
    {
      release_reverb_zones(*game_reverb);
      delete game_reverb;
      game_reverb = nullptr;
    }
    reverb_level_loaded = nullptr;
    tps_core_module = nullptr;
    voice_language = oldLanguage;
    sound_listener_by_hero = sound_use_occlusion = false;
    clear_base_paths();
    (void)!chdir(oldCwd.c_str());
  }
  void writeProject(const char *file, const std::string &text)
  {
    std::vector<uint8_t> image;
    std::string err;
    // Compiles the text to a binary image. err carries the reason if that fails.
    ASSERT_TRUE(build_sound_project(text.c_str(), image, &err)) << err;
    ASSERT_TRUE(write_file_bytes((std::string("sounds/") + file).c_str(), image));
  }
  void voiceBank(const char *file, const char *name) { writeProject(file, core_voice_project(name)); }
  FMOD::EventSystem *es() const { return soundSystemHandles.eventSystem; }
  int projectCount() const
  {
    int n = 0;
    es()->getNumProjects(&n);
    return n;
  }
  bool hasProject(const char *name) const
  {
    FMOD::EventProject *p = nullptr;
    return es()->getProject(name, &p) == FMOD_OK && p;
  }
  // Returns -1 when the master category cannot be found.
  float master() const
  {
    FMOD::EventCategory *c = nullptr;
    float v = -1;
    if (es()->getCategory("master", &c) == FMOD_OK && c)
      c->getVolume(&v);
    return v;
  }
  void setMaster(float v) const
  {
    FMOD::EventCategory *c = nullptr;
    ASSERT_EQ(es()->getCategory("master", &c), FMOD_OK);
    c->setVolume(v);
  }
  // Identity rotation with p as the translation.
  static TMatrix cameraAt(const Point3 &p)
  {
    TMatrix tm;
    tm.identity();
    tm.m[3][0] = p.x, tm.m[3][1] = p.y, tm.m[3][2] = p.z;
    return tm;
  }
};

TEST_F(CoreSound, FirstSetUpLoadsTheMainProjectVolumesAndReverb)
{
  // Bank files are named <language>_voice_<name>.fev in lower case: selka is the language bank and
  // the scene's file name, minus folder and extension, is the level bank.
  voiceBank("english_voice_selka.fev", "lang");
  setup_level_sound();
  EXPECT_TRUE(module.soundLoaded);
  EXPECT_TRUE(hasProject("sounds")) << "from the media folder sounds/";
  SoundEvent wind("sounds/ambient/wind", nullptr);
  EXPECT_GE(wind.eventIndex, 0);
  FMOD::EventCategory *fx = nullptr;
  float volume = 0;
  ASSERT_EQ(es()->getCategory("FX", &fx), FMOD_OK);
  fx->getVolume(&volume);
  // FX takes its volume from sound_volume in the settings.
  EXPECT_EQ(volume, 0.5f);
  ASSERT_NE(game_reverb, nullptr) << "the preset \"base\"";
  EXPECT_NE(module.languageProject, nullptr);
  EXPECT_EQ(module.levelProject, nullptr) << "no english_voice_forest.fev";
  EXPECT_STREQ(module.loadedLevel.str(), "forest");
  reverb_reload(); // no configuration file: the defaults again
  EXPECT_NE(game_reverb, nullptr);
}

TEST_F(CoreSound, MissingMainProjectLeavesSoundWithoutEventsOrReverb)
{
  // Without the main project, sound still counts as loaded, but it has no events and no reverb.
  unlink("sounds/sounds.fev");
  setup_level_sound();
  EXPECT_TRUE(module.soundLoaded);
  EXPECT_FALSE(hasProject("sounds"));
  EXPECT_EQ(game_reverb, nullptr);
  EXPECT_EQ(master(), 0.f) << "muted until the first frame all the same";
}

TEST_F(CoreSound, GermanWithoutItsBankLoadsTheEnglishOneAndReportsEnglish)
{
  // No German bank: the English one loads and voice_language is rewritten to English.
  voiceBank("english_voice_selka.fev", "english_lang");
  voiceBank("english_voice_forest.fev", "english_forest");
  voice_language = "German";
  setup_level_sound();
  ASSERT_NE(module.languageProject, nullptr);
  EXPECT_TRUE(hasProject("english_lang"));
  EXPECT_STREQ(voice_language, "English");
  EXPECT_STREQ(module.loadedLanguage.str(), "English");
  EXPECT_NE(module.levelProject, nullptr) << "the level bank follows the language now in force";
  EXPECT_TRUE(hasProject("english_forest"));
  // The voice project name is the language as written plus _voice.
  EXPECT_STREQ(sound_system_get_voice_project(), "English_voice");

  // the next level keeps the English bank: the language did not change again
  FMOD::EventProject *lang = module.languageProject;
  current_scene_path = "levels/swamp.bin";
  setup_level_sound();
  EXPECT_EQ(module.languageProject, lang);
  // There is no English swamp bank, so the level project is null while the level name still
  // updates.
  EXPECT_EQ(module.levelProject, nullptr);
  EXPECT_STREQ(module.loadedLevel.str(), "swamp");
}

TEST_F(CoreSound, LanguageBankFileNamesAreLowerCasedAndOwnBanksWin)
{
  voiceBank("english_voice_selka.fev", "english_lang");
  voiceBank("german_voice_selka.fev", "german_lang");
  voiceBank("german_voice_forest.fev", "german_forest");
  voice_language = "GERMAN";
  // GERMAN is lower-cased for the file names. Because its own bank exists, voice_language keeps
  // its spelling and English is never loaded.
  level_script_name = "Forest";
  setup_level_sound();
  EXPECT_TRUE(hasProject("german_lang"));
  EXPECT_FALSE(hasProject("english_lang"));
  EXPECT_TRUE(hasProject("german_forest"));
  EXPECT_STREQ(voice_language, "GERMAN");
}

TEST_F(CoreSound, NoBankAtAllLeavesBothProjectsNullAndTheLanguageAsItWas)
{
  voice_language = "German";
  setup_level_sound();
  EXPECT_EQ(module.languageProject, nullptr);
  EXPECT_EQ(module.levelProject, nullptr);
  EXPECT_STREQ(voice_language, "German");
  // Only the main project is loaded.
  EXPECT_EQ(projectCount(), 1);
}

TEST_F(CoreSound, TheSameLevelTwiceReloadsNothing)
{
  voiceBank("english_voice_selka.fev", "lang");
  voiceBank("english_voice_forest.fev", "forest");
  setup_level_sound();
  FMOD::EventProject *lang = module.languageProject, *level = module.levelProject;
  ASSERT_NE(lang, nullptr);
  ASSERT_NE(level, nullptr);
  // a reload could not find them any more
  unlink("sounds/english_voice_selka.fev");
  unlink("sounds/english_voice_forest.fev");
  unlink("sounds/sounds.fev");
  current_scene_path = "LEVELS/FOREST.BIN"; // the names compare without regard to case
  setup_level_sound();
  EXPECT_EQ(module.languageProject, lang);
  EXPECT_EQ(module.levelProject, level);
  // Three projects (sounds, the language bank and the level bank), none of them loaded again.
  EXPECT_EQ(projectCount(), 3);
  EXPECT_TRUE(hasProject("sounds"));
}

TEST_F(CoreSound, ALevelOrLanguageChangeReleasesWhatNoLongerFits)
{
  voiceBank("english_voice_selka.fev", "en_lang");
  voiceBank("english_voice_forest.fev", "en_forest");
  voiceBank("english_voice_swamp.fev", "en_swamp");
  voiceBank("french_voice_selka.fev", "fr_lang");
  voiceBank("french_voice_swamp.fev", "fr_swamp");
  setup_level_sound();
  FMOD::EventProject *lang = module.languageProject;
  current_scene_path = "levels/swamp.bin";
  setup_level_sound();
  EXPECT_EQ(module.languageProject, lang) << "the language bank stays";
  // A level change releases the old level bank and loads the new one. A language change releases
  // both English banks and loads the French ones, so the count stays at three.
  EXPECT_FALSE(hasProject("en_forest"));
  EXPECT_TRUE(hasProject("en_swamp"));
  voice_language = "French";
  setup_level_sound();
  EXPECT_FALSE(hasProject("en_lang"));
  EXPECT_FALSE(hasProject("en_swamp"));
  EXPECT_TRUE(hasProject("fr_lang"));
  EXPECT_TRUE(hasProject("fr_swamp"));
  EXPECT_STREQ(module.loadedLanguage.str(), "French");
  EXPECT_EQ(projectCount(), 3);
}

TEST_F(CoreSound, MainMenuSkipsTheBanksOnlyOnTheFirstSetUp)
{
  voiceBank("english_voice_selka.fev", "lang");
  voiceBank("english_voice_mainmenu.fev", "menu");
  current_scene_path = "levels/mainmenu.bin";
  tps_core_module = nullptr;
  // Undo the registration and the device reset handler before deleting the module.
  TpsCoreModule *made = register_tps_core_module(); // the flag from the scene path
  EXPECT_TRUE(made->mainMenu);
  EXPECT_TRUE(unregister_startup_module(made));
  set_3d_device_reset_handler(nullptr);
  delete made;
  tps_core_module = &module;
  // The first set-up with mainMenu clears the flag and loads no banks. The second loads the
  // language bank and the mainmenu level bank.
  module.mainMenu = true;
  setup_level_sound();
  EXPECT_FALSE(module.mainMenu);
  EXPECT_EQ(module.languageProject, nullptr);
  EXPECT_EQ(projectCount(), 1);
  setup_level_sound();
  EXPECT_NE(module.languageProject, nullptr);
  EXPECT_NE(module.levelProject, nullptr);
}

TEST_F(CoreSound, TheFirstSetUpMutesUntilTheFirstFrame)
{
  setup_level_sound(); // the volumes from the settings, then muted
  // The master volume stays 0 after set-up and the first frame brings it to 1.
  EXPECT_EQ(master(), 0.f);
  update_sound_frame(0.f, cameraAt(Point3(0, 0, 0)));
  EXPECT_EQ(master(), 1.f);
  // muted for good (the window went inactive): no frame restores it
  mute_master_sound(false);
  update_sound_frame(0.f, cameraAt(Point3(0, 0, 0)));
  EXPECT_EQ(master(), 0.f);
  mute_master_sound(true); // active again: the volume comes back with the next frame
  EXPECT_EQ(master(), 0.f);
  update_sound_frame(0.f, cameraAt(Point3(0, 0, 0)));
  EXPECT_EQ(master(), 1.f);
}

TEST_F(CoreSound, MasterVolumeSavedBeforeALoadReturnsOnTheFirstFrame)
{
  // the window went inactive before the load: the user's volume saved then
  setMaster(0.7f);
  mute_master_sound(false);
  EXPECT_EQ(master(), 0.f);
  update_sound_frame(0.f, cameraAt(Point3(0, 0, 0)));
  EXPECT_EQ(master(), 0.f) << "no restore asked for";
  // the load sets the volumes from the settings and mutes again, keeping the saved volume
  setup_level_sound();
  EXPECT_EQ(master(), 0.f);
  update_sound_frame(0.f, cameraAt(Point3(0, 0, 0)));
  // The volume set before mute_master_sound(false) survives the set-up and returns on the first
  // frame.
  EXPECT_FLOAT_EQ(master(), 0.7f) << "the volume from before the load";
  update_sound_frame(0.f, cameraAt(Point3(0, 0, 0)));
  EXPECT_FLOAT_EQ(master(), 0.7f);
}

TEST_F(CoreSound, AListenerTheLibraryRefusesIsFatalWithItsErrorText)
{
  // The threadsafe style runs the death test in a freshly started process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setup_level_sound();
  // A NaN in the camera position makes the listener invalid, and the fatal report must start with
  // the library's error text.
  TMatrix cam = cameraAt(Point3(0, NAN, 0));
  EXPECT_DEATH(update_sound_frame(0.f, cam), fatal_report_starts(FMOD_ErrorString(FMOD_ERR_INVALID_PARAM)));
}

// The listener lies on the line from the hero towards the camera. It is half-way when the squared
// distance is at most 100, otherwise 5 units out. For example, cam (6,0,0) gives 3, and cams at
// distance 20 give 5.
TEST(CoreListener, ByTheHeroFiveUnitsOutOrHalfWay)
{
  struct Case
  {
    Point3 cam, hero;
    float fromHero;
  } cases[] = {
    {Point3(20, 0, 0), Point3(0, 0, 0), 5.f},
    {Point3(6, 0, 0), Point3(0, 0, 0), 3.f},
    {Point3(3, 4, 12), Point3(3, 4, -8), 5.f},
    {Point3(10, 0, 0), Point3(0, 0, 0), 5.f},    // |v|^2 = 100: still half-way
    {Point3(10.1f, 0, 0), Point3(0, 0, 0), 5.f}, // just beyond: 5 out
    {Point3(1, 1, 1), Point3(1, 1, 1), 0.f},
  };
  for (const Case &c : cases)
  {
    Point3 l = sound_listener_position(c.cam, c.hero);
    Point3 d(l.x - c.hero.x, l.y - c.hero.y, l.z - c.hero.z), v(c.cam.x - c.hero.x, c.cam.y - c.hero.y, c.cam.z - c.hero.z);
    // Distance from the hero. The zero cross-product components and the non-negative dot product
    // put the listener on the camera's side of that line.
    EXPECT_NEAR(sqrtf(d.x * d.x + d.y * d.y + d.z * d.z), c.fromHero, 1e-5f);
    // on the line towards the camera
    EXPECT_NEAR(d.y * v.z - d.z * v.y, 0.f, 1e-4f);
    EXPECT_NEAR(d.x * v.y - d.y * v.x, 0.f, 1e-4f);
    EXPECT_GE(d.x * v.x + d.y * v.y + d.z * v.z, 0.f);
  }
}

// Walls of a material that occludes half of the direct sound and a quarter of the reverb.
class CoreOcclusion : public CoreSound
{
protected:
  void SetUp() override
  {
    CoreSound::SetUp();
    // Material index 0 is stone and 1 is lead, in the order of matNames below.
    std::ofstream("physmat.blk") << "PhysMats{ __DefaultParams{ }\n"
                                    "  stone{ direct_occlusion:r=0.5; reverb_occlusion:r=0.25; }\n"
                                    "  lead{ direct_occlusion:r=1; reverb_occlusion:r=1; } }\nInteractPropsList{ }\n";
    load_phys_mats("physmat.blk");
    ASSERT_EQ(get_phys_mat_count(), 2);
  }
  void TearDown() override
  {
    clear_static_ray_tracers();
    release_phys_mats();
    CoreSound::TearDown();
  }
  // Walls facing -x at each x, of the material (index into matNames); none: no static scene.
  void walls(const std::vector<float> &xs, uint8_t mat = 0)
  {
    // Each call replaces the previous static scene.
    clear_static_ray_tracers();
    if (xs.empty())
      return;
    RtDumpDesc d;
    d.matNames = {"stone", "lead"};
    for (float x : xs)
    {
      // An 8 by 8 square in the plane at x, centred on the x axis, so it covers the path between
      // points on that axis.
      float a[3] = {x, -4, -4}, b[3] = {x, 4, -4}, c[3] = {x, 4, 4}, e[3] = {x, -4, 4};
      d.addQuad(a, b, c, e, 3, mat);
    }
    d.cellSize[0] = d.cellSize[1] = d.cellSize[2] = 4;
    std::vector<uint8_t> entry = write_rt_entry(d, true, false);
    InPlaceMemLoadCB cb(entry.data(), int(entry.size()));
    ASSERT_GE(add_static_ray_tracer(cb), 0);
  }
  // A looping 3D sound playing at pos.
  FMOD::Channel *playAt(const Point3 &pos)
  {
    FMOD::Sound *snd = nullptr;
    // Looping keeps the channel playing across the frame updates.
    EXPECT_EQ(soundSystemHandles.system->createSound("sounds/dc.wav", FMOD_3D | FMOD_LOOP_NORMAL, nullptr, &snd), FMOD_OK);
    FMOD::Channel *ch = nullptr;
    EXPECT_EQ(soundSystemHandles.system->playSound(FMOD_CHANNEL_FREE, snd, false, &ch), FMOD_OK);
    FMOD_VECTOR p{pos.x, pos.y, pos.z};
    EXPECT_EQ(ch->set3DAttributes(&p, nullptr), FMOD_OK);
    return ch;
  }
};

TEST_F(CoreOcclusion, OneWallOfHalfDirectGivesHalfTwoGiveThreeQuarters)
{
  struct Case
  {
    std::vector<float> walls;
    uint8_t mat;
    float direct, reverb;
  } cases[] = {
    {{}, 0, 0.f, 0.f},
    {{1.5f}, 0, 0.5f, 0.25f},
    {{1.f, 2.f}, 0, 0.75f, 0.4375f},
    {{0.5f, 1.f, 2.f}, 0, 0.875f, 1.f - 0.75f * 0.75f * 0.75f},
    {{4.f}, 0, 0.f, 0.f},  // beyond the sound
    {{1.f, 2.f}, 1, 1.f, 1.f}, // the first opaque wall ends it
  };
  for (const Case &c : cases)
  {
    walls(c.walls, c.mat);
    float direct = -1, reverb = -1;
    sound_occlusion(Point3(0, 0, 0), Point3(3, 0, 0), direct, reverb);
    EXPECT_NEAR(direct, c.direct, 1e-5f) << c.walls.size() << " wall(s)";
    EXPECT_NEAR(reverb, c.reverb, 1e-5f) << c.walls.size() << " wall(s)";
  }
  float direct = -1, reverb = -1;
  sound_occlusion(Point3(3, 0, 0), Point3(3.005f, 0, 0), direct, reverb);
  EXPECT_EQ(direct, 0.f) << "within 0.01: none";
}

TEST_F(CoreOcclusion, TheFrameOccludesPlayingChannelsFromTheListener)
{
  setup_level_sound();
  walls({1.5f});
  FMOD::Channel *behind = playAt(Point3(3, 0, 0)), *free = playAt(Point3(-3, 0, 0));
  update_sound_frame(0.f, cameraAt(Point3(0, 0, 0)));
  float d = -1, r = -1;
  ASSERT_EQ(behind->get3DOcclusion(&d, &r), FMOD_OK);
  // While sound_use_occlusion is false, the frame sets no occlusion.
  EXPECT_EQ(d, 0.f) << "occlusion switched off";
  sound_use_occlusion = true;
  update_sound_frame(0.f, cameraAt(Point3(0, 0, 0)));
  behind->get3DOcclusion(&d, &r);
  EXPECT_FLOAT_EQ(d, 0.5f);
  EXPECT_FLOAT_EQ(r, 0.25f);
  free->get3DOcclusion(&d, &r);
  EXPECT_EQ(d, 0.f);

  // the listener by the hero: the camera behind the wall, the hero 20 units on, past it
  sound_listener_by_hero = true;
  bool (*old_hero)(Point3 &) = sound_hero_position;
  // Static because the captureless lambda below must convert to a plain function pointer.
  static Point3 hero;
  hero = Point3(-17, 0, 0);
  sound_hero_position = [](Point3 &out) {
    out = hero;
    return true;
  };
  // The camera at 3 and the hero at -17 are 20 apart, so the listener sits 5 units from the hero
  // at -12. The wall at 1.5 is then between the listener and the sound at 3.
  update_sound_frame(0.f, cameraAt(Point3(3, 0, 0))); // listener at (-12, 0, 0)
  behind->get3DOcclusion(&d, &r);
  EXPECT_FLOAT_EQ(d, 0.5f) << "the wall between the listener and the sound";
  free->get3DOcclusion(&d, &r);
  EXPECT_EQ(d, 0.f);
  hero = Point3(4, 0, 0);
  // Hero at 4 and camera at 16 are 12 apart, more than 10, so the listener is at 9. The wall now
  // stands between the listener and the sound at -3 instead.
  update_sound_frame(0.f, cameraAt(Point3(16, 0, 0))); // listener at (9, 0, 0): the wall no longer between
  behind->get3DOcclusion(&d, &r);
  EXPECT_EQ(d, 0.f);
  free->get3DOcclusion(&d, &r);
  EXPECT_FLOAT_EQ(d, 0.5f);
  // When the hero lookup fails, the listener is at the camera (-16). The sound at -3 is then clear
  // and the wall shades the sound at 3.
  sound_hero_position = [](Point3 &) { return false; };
  update_sound_frame(0.f, cameraAt(Point3(-16, 0, 0))); // no hero: at the camera
  free->get3DOcclusion(&d, &r);
  EXPECT_EQ(d, 0.f);
  behind->get3DOcclusion(&d, &r);
  EXPECT_FLOAT_EQ(d, 0.5f);
  sound_hero_position = old_hero;
}

TEST_F(CoreSound, TermUnloadsTheProjectsAndShutsSoundDown)
{
  voiceBank("english_voice_selka.fev", "lang");
  setup_level_sound();
  ASSERT_NE(game_reverb, nullptr);
  module.state = StartupModule::STATE_ON;
  // After term, later frame updates and mutes do nothing, and a later set-up only sets
  // soundLoaded.
  module.term(0x20);
  EXPECT_EQ(game_reverb, nullptr);
  EXPECT_EQ(soundSystemHandles.eventSystem, nullptr);
  EXPECT_EQ(fmod_shutdown_routine, nullptr);
  EXPECT_EQ(sound_player, null_sound_player());
  EXPECT_EQ(module.languageProject, nullptr);
  EXPECT_FALSE(module.soundLoaded);
  update_sound_frame(0.f, cameraAt(Point3(0, 0, 0))); // sound off: nothing
  mute_master_sound(true);
  setup_level_sound(); // the next set-up without sound: flagged, nothing loaded
  EXPECT_TRUE(module.soundLoaded);
}
} // namespace
