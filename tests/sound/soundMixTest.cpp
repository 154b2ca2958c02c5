// Mixed samples through the library's tap: category volumes from the settings, the simple player.
#include "gameSoundRig.h"
#include <memory/ost_memSpace.h>
#include <math.h>

namespace
{
// Two categories, each with a looping event on the same wave, so the mixed level shows the
// category volume directly.
const char *mix_project = R"(
name:t="mix"
category{ name:t="FX"; }
category{ name:t="Speech"; }
group{
  name:t="g"
  event{ name:t="fx"; category:t="FX"; sound{ wave:t="dc.wav"; loop:b=yes; } }
  event{ name:t="speech"; category:t="Speech"; sound{ wave:t="dc.wav"; loop:b=yes; } }
}
)";
// The same speech event, with no "FX" category in the project.
const char *speech_only_project = R"(
name:t="mix"
category{ name:t="Speech"; }
group{
  name:t="g"
  event{ name:t="speech"; category:t="Speech"; sound{ wave:t="dc.wav"; loop:b=yes; } }
}
)";

// The level every frame of a pull settles on (the first block may start late).
float mix_level(const GameSoundRig &r)
{
  std::vector<float> b = r.pullLeft(2048);
  // Frame 2000 sits past any late start of the first block.
  return b[2000];
}

void mix_start(const char *path)
{
  FMOD::Event *e = nullptr;
  ASSERT_EQ(soundSystemHandles.eventSystem->getEvent(path, FMOD_EVENT_DEFAULT, &e), FMOD_OK) << path;
  ASSERT_EQ(e->start(), FMOD_OK);
}
} // namespace

TEST(SoundVolumes, CategoriesTakeTheSettingsVolumes)
{
  struct Case
  {
    const char *settings;
    const char *project;
    const char *event;
    float level;
  } cases[] = {
    {"sound_volume:r=0.5", mix_project, "mix/g/fx", 0.25f},
    {"sound_volume:r=0.5", mix_project, "mix/g/speech", 0.4f}, // speech_volume defaults to 0.8
    {"speech_volume:r=0.2", mix_project, "mix/g/speech", 0.1f},
    {"", mix_project, "mix/g/fx", 0.5f},
    {"sound_volume:r=0.5", speech_only_project, "mix/g/speech", 0.4f}, // no "FX": "Speech" is still set
  };
  for (const Case &c : cases)
  {
    // A fresh rig per case restarts sound with that case's settings and a new scratch folder.
    GameSoundRig r(c.settings);
    r.wav("dc.wav", game_sound_dc(0.5f));
    r.project("mix.fev", c.project);
    // Volumes are set after the project loads, when its categories exist.
    set_sound_volumes();
    mix_start(c.event);
    EXPECT_NEAR(mix_level(r), c.level, 1e-5) << c.settings << " " << c.event;
  }
}

TEST(SoundVolumes, WithoutEventSystemNothingIsSet)
{
  set_sound_volumes(); // sound off: no library call, no crash
  EXPECT_EQ(soundSystemHandles.eventSystem, nullptr);
}

TEST(SimpleSoundPlayer, StartSoundAtHalfVolume)
{
  GameSoundRig r;
  r.wav("dc.wav", game_sound_dc(0.5f));
  void *s = sound_player->loadSound(r.path("dc.wav").c_str());
  ASSERT_NE(s, nullptr);
  // The 0.5 volume halves the 0.5 wave to 0.25.
  sound_player->startSound(s, 0, 0.5f);
  EXPECT_NEAR(mix_level(r), 0.25f, 1e-5);
  sound_player->releaseSound(s);
  // a missing file gives no sound, and starting none does nothing
  EXPECT_EQ(sound_player->loadSound(r.path("nothere.wav").c_str()), nullptr);
  // Null and the invalid handle are both ignored by start and release.
  sound_player->startSound(nullptr, 0, 1.f);
  sound_player->startSound(SOUND_PLAYER_INVALID_HANDLE, 0, 1.f);
  sound_player->releaseSound(SOUND_PLAYER_INVALID_HANDLE);
}

TEST(SimpleSoundPlayer, StreamPlaysAndStops)
{
  GameSoundRig r;
  // Two seconds of DC at 48 kHz, encoded as Ogg.
  std::vector<uint8_t> ogg = build_ogg(game_sound_dc(0.5f, 96000));
  ASSERT_FALSE(ogg.empty());
  ASSERT_TRUE(write_file_bytes(r.path("dc.ogg").c_str(), ogg));
  void *st = sound_player->createStream(r.path("dc.ogg").c_str(), true);
  ASSERT_NE(st, nullptr);
  sound_player->setStreamVolume(st, 0.5f); // not playing yet: nothing
  sound_player->playStream(st, -1, 1.f);
  fmod_test_pump_streams(soundSystemHandles.system);
  std::vector<float> b = r.pullLeft(2048);
  // The wider tolerance allows for the lossy encoding.
  EXPECT_NEAR(b[1500], 0.5f, 0.02f);
  sound_player->setStreamVolume(st, 0.5f);
  fmod_test_pump_streams(soundSystemHandles.system);
  b = r.pullLeft(2048);
  // The volume set while playing now halves the stream to 0.25.
  EXPECT_NEAR(b[1500], 0.25f, 0.02f);
  sound_player->stopStream(st);
  b = r.pullLeft(2048);
  // After stopping, every mixed sample is exactly zero.
  for (float v : b)
    ASSERT_EQ(v, 0.f);
  sound_player->stopStream(st); // no channel: nothing
  sound_player->releaseStream(st);
}

TEST(SimpleSoundPlayer, MissingStreamIsNullAndKeepsNothing)
{
  GameSoundRig r;
  // the first creation grows the library's sound list, which it keeps
  EXPECT_EQ(sound_player->createStream(r.path("nothere.ogg").c_str(), false), nullptr);
  // The baseline is taken after the first failed creation, so later failures must not move either
  // count.
  size_t used = mspace_used(sound_mem_space);
  int live = fmod_test_live_allocations();
  EXPECT_EQ(sound_player->createStream(r.path("nothere.ogg").c_str(), false), nullptr);
  EXPECT_EQ(sound_player->createStream(r.path("nothere.ogg").c_str(), true), nullptr);
  EXPECT_EQ(mspace_used(sound_mem_space), used);
  EXPECT_EQ(fmod_test_live_allocations(), live);
  sound_player->playStream(nullptr, 0, 1.f);
  sound_player->releaseStream(nullptr);
}
