// The game folder's generated sound data.
#include "gameSoundRig.h"
#include <gameSounds.h>
#include <sound/ost_reverb.h>
#include <math.h>
#include <algorithm>

// Writes every generated game sound file into the rig's scratch folder, then loads the project
// from it and plays one level emitter and one interface event.
TEST(GameSoundData, ProjectHoldsTheCategoriesThePresetAndTheLevelSound)
{
  GameSoundRig r;
  // Names may carry subfolders, so each file's parent folder is created first; the rig made the
  // scratch folder the event system's media path.
  for (const auto &[name, bytes] : build_game_sound_files())
  {
    std::filesystem::path p = std::filesystem::path(r.dir) / name;
    std::filesystem::create_directories(p.parent_path());
    ASSERT_TRUE(write_file_bytes(p.c_str(), bytes)) << name;
  }
  FMOD::EventSystem *es = soundSystemHandles.eventSystem;
  FMOD::EventProject *p = nullptr;
  // The bare file name resolves against the media path the rig set.
  ASSERT_EQ(es->load("sounds.fev", nullptr, &p), FMOD_OK);
  for (const char *cat : {"master", "FX", "Speech"})
  {
    FMOD::EventCategory *c = nullptr;
    EXPECT_EQ(es->getCategory(cat, &c), FMOD_OK) << cat;
  }
  ReverbController rc;
  // Creation fails when the loaded project has no base reverb preset, so success shows the
  // generated project carries it.
  EXPECT_TRUE(create_base_reverb(rc));
  release_reverb_zones(rc);
  // the test level's emitter "ambient/wind" and the GUI click
  SoundEvent wind("sounds/ambient/wind", nullptr);
  Point3 at(0, 0, 1);
  wind.play(&at);
  EXPECT_NE(wind.event, nullptr);
  SoundEventInfo click;
  EXPECT_TRUE(resolve_sound_event_path("sounds/ui/click", &click));
  sound_system_play_sound(at, &click);
  EXPECT_NE(click.eventHandle, 0);
  // A peak above 0.01 over 4096 mixed frames shows that at least one of the two sounds reached the
  // output.
  std::vector<float> b = r.pullLeft(4096);
  float peak = 0;
  for (float v : b)
    peak = std::max(peak, fabsf(v));
  EXPECT_GT(peak, 0.01f);
}
