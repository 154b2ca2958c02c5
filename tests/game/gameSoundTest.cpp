// The game core's sound steps over the generated game sound data.
#include "../sound/gameSoundRig.h"
#include <gameSound.h>
#include <gameSounds.h>
#include <sound/ost_reverb.h>
#include <ioSys/ost_files.h>
#include <unistd.h>

TEST(GameSoundSteps, StartUpdateAndShutdown)
{
  char tmpl[] = "/tmp/ostrel_gamesnd_XXXXXX";
  // A fresh folder becomes the current folder and the only base path, so the sound files are read
  // from here.
  std::string dir = mkdtemp(tmpl);
  char cwd[4096];
  std::string old = getcwd(cwd, sizeof(cwd)) ? cwd : "/";
  ASSERT_EQ(chdir(dir.c_str()), 0);
  clear_base_paths();
  add_base_path("");
  // Writes each generated file under its relative name, making parent folders first.
  for (const auto &[name, bytes] : build_game_sound_files())
  {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(name).parent_path(), ec);
    ASSERT_TRUE(write_file_bytes(name.c_str(), bytes)) << name;
  }
  // The 0.5 sound volume is checked again below as the FX category's volume.
  ASSERT_TRUE(set_game_sound_rig_settings("sound{ fmod_sound_enable:b=yes; sound_volume:r=0.5; }"));
  fmod_test_hold_device(true);

  game_sound_init();
  ASSERT_NE(soundSystemHandles.eventSystem, nullptr);
  ASSERT_NE(game_reverb, nullptr); // "sounds.fev" has the preset "base"
  FMOD::EventCategory *fx = nullptr;
  float volume = 0;
  ASSERT_EQ(soundSystemHandles.eventSystem->getCategory("FX", &fx), FMOD_OK);
  fx->getVolume(&volume);
  EXPECT_EQ(volume, 0.5f);
  SoundEvent wind("sounds/ambient/wind", nullptr);
  EXPECT_GE(wind.eventIndex, 0);

  TMatrix cam;
  cam.identity();
  // Raises the camera's position row by 2 before the update.
  cam.m[3][1] = 2;
  update_game_sound(cam);
  bool active = true;
  game_reverb->reverbObj->getActive(&active);
  EXPECT_FALSE(active); // no level physics: no level loaded
  game_sound_reverb_reload();

  // After shutdown the event system, reverb and shutdown routine are null and the null player is
  // back, so the next update does nothing.
  game_sound_term();
  EXPECT_EQ(game_reverb, nullptr);
  EXPECT_EQ(soundSystemHandles.eventSystem, nullptr);
  EXPECT_EQ(fmod_shutdown_routine, nullptr);
  EXPECT_EQ(sound_player, null_sound_player());
  update_game_sound(cam); // sound off: nothing

  fmod_test_hold_device(false);
  settings_block_getter = nullptr;
  game_sound_rig_settings().clearData();
  clear_base_paths();
  // Returns to the old folder before removing the temporary one.
  EXPECT_EQ(chdir(old.c_str()), 0);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
