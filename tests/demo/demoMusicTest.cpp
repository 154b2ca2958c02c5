// The demo's music under the level restarter's loading screen, heard on the sound library's capture
// tap: the ambient track plays, falls silent while the loading screen shows (even when the music
// is updated meanwhile) and plays again once the level is loaded.
#include "sound/gameSoundRig.h"
#include <demoWriter.h>
#include <musicPlayer.h>
#include <osApiWrappers/ost_jobManager.h>
#include <workCycle/ost_workCycle.h>
#include <levelFlow.h>
#include <levelRestarter.h>
#include <ioSys/ost_files.h>
#include <startup/ost_startup.h>
#include <algorithm>
#include <math.h>
#include <unistd.h>

void drv_set_main_thread(bool on);

namespace
{
// The game's restart services as far as the music goes: the loading screen stops it.
class MusicRestartServices final : public LevelRestartServices
{
public:
  void stopMusic() override { music_player.stop(); }
  // a level dump that takes a while to read: the loading screen shows for several frames
  void readLevelDump(const char *) override { usleep(300 * 1000); }
};

class LoadedScene final : public EngineScene
{
public:
  void act() override {}
  void draw() override {}
  void beforeDraw(int, float) override {}
  void selected(EngineScene *) override {}
  void deselected(EngineScene *) override {}
};

// One frame of the game's main loop for the music: the player's update, the stream thread's
// work, then 441 frames (10 ms) mixed; the peak heard on the tap.
float music_frame(const GameSoundRig &r)
{
  music_player.update(0.01f);
  fmod_test_pump_streams(soundSystemHandles.system);
  std::vector<float> none(16);
  fmod_test_read_tap(soundSystemHandles.system, none.data(), 0);
  const int frames = 441, ch = r.channels();
  r.pullLeft(frames);
  std::vector<float> tap(size_t(frames) * ch);
  int got = fmod_test_read_tap(soundSystemHandles.system, tap.data(), frames);
  float peak = 0;
  for (int i = 0; i < got; i++)
    peak = std::max(peak, fabsf(tap[size_t(i) * ch]));
  return peak;
}

// Frames until the music is heard (at most limit); -1 when it never is.
int frames_until_heard(const GameSoundRig &r, int limit)
{
  for (int i = 0; i < limit; i++)
    if (music_frame(r) > 0.002f)
      return i;
  return -1;
}
} // namespace

TEST(DemoMusic, SilentUnderTheLoadingScreen)
{
  GameSoundRig r;
  std::map<std::string, std::vector<uint8_t>> demo = build_demo_files("");
  std::filesystem::create_directories(r.dir + "/music");
  ASSERT_TRUE(write_file_bytes(r.path("music/demo_ambient1.ogg").c_str(), demo["music/demo_ambient1.ogg"]));
  char cwd[4096];
  std::string old = getcwd(cwd, sizeof(cwd)) ? cwd : ".";
  ASSERT_EQ(chdir(r.dir.c_str()), 0);
  clear_base_paths();
  add_base_path("");
  reload_preload_lists();

  MusicRestartServices services;
  LoadedScene loaded;
  drv_set_main_thread(true);
  set_level_restart_services(&services);
  level_main_scene = &loaded;
  current_scene_path = "levels/demo.bin";
  level_script_name = "";
  // as the game starts: the loading screen's permission is the player's enable count
  music_player.enableCount = [] { return level_restarter.musicPermission; };
  music_player.addAmbient("demo_ambient1");

  EXPECT_GE(frames_until_heard(r, 200), 0) << "the ambient music never plays";

  register_startup_module(&level_restarter);
  init_startup_modules(STARTUP_ALL_GROUPS); // the loading screen becomes current
  ASSERT_EQ(current_scene, &level_restarter);
  EXPECT_EQ(music_frame(r), 0.f) << "the loading screen stops the music at once";
  int screens = 0;
  for (int pass = 0; current_scene == &level_restarter && pass < 100000; pass++)
  {
    current_scene->act();
    if (current_scene != &level_restarter)
      break;
    current_scene->draw();
    screens++;
    ASSERT_EQ(music_frame(r), 0.f) << "music under the loading screen, frame " << pass;
  }
  EXPECT_GE(screens, 3);
  ASSERT_EQ(current_scene, &loaded);
  EXPECT_GE(frames_until_heard(r, 200), 0) << "the music does not come back after the load";

  music_player.reset();
  music_player.enableCount = nullptr;
  level_restarter.unloadNow();
  unregister_startup_module(&level_restarter);
  level_restarter.state = StartupModule::STATE_OFF;
  switch_current_scene(nullptr);
  set_level_restart_services(nullptr);
  level_main_scene = nullptr;
  job_manager_term();
  drv_set_main_thread(false);
  frame_period_usec = 0;
  clear_base_paths();
  EXPECT_EQ(chdir(old.c_str()), 0);
}
