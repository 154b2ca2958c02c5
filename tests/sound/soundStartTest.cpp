// Start-up of the sound module: settings, output layout, version, init results, silent mode.
#include "gameSoundRig.h"
#include <memory/ost_memSpace.h>
#include <debug/ost_fatal.h>
#include <testMain/fatalReport.h>
#include <stdio.h>

namespace
{
// The report is wrapped in <report> tags so that fatal_report_starts can match the whole text,
// with the closing tag marking its end.
void start_report_to_stderr(const char *, const char *report, const char *) { fprintf(stderr, "<report>%s</report>\n", report); }

// Installs a fake driver for one scope. The destructor restores the default stereo driver and
// clears any queued init results, so each loop iteration and each test starts from the defaults.
struct DriverScope
{
  DriverScope(unsigned version, const char *name, FMOD_CAPS caps, FMOD_SPEAKERMODE panel)
  {
    fmod_test_set_driver(version, name, caps, panel);
  }
  ~DriverScope()
  {
    fmod_test_set_driver(0, nullptr, 0, FMOD_SPEAKERMODE_STEREO);
    fmod_test_set_init_results(nullptr, 0);
  }
};
// A start whose first two init calls answer a and b.
void start_with_init_results(FMOD_RESULT a, FMOD_RESULT b)
{
  // The first two init calls answer a and b, then a rig is constructed and destroyed. This is used
  // inside EXPECT_EXIT bodies, where the fatal path is expected to end the process during
  // construction.
  FMOD_RESULT list[2] = {a, b};
  fmod_test_set_init_results(list, 2);
  GameSoundRig r;
}
} // namespace

// Without fmod_sound_enable in the settings, starting allocates nothing and installs no handles or
// shutdown routine. The null player returns the fixed value 0xBAD0000 for every load. The test
// builds no rig, so it clears the settings getter and data itself at the end.
TEST(SoundStart, WithoutTheSettingNothingStarts)
{
  int live = fmod_test_live_allocations();
  ASSERT_TRUE(set_game_sound_rig_settings("sound{ speakerMode:t=\"stereo\"; }"));
  init_sound_if_enabled();
  EXPECT_EQ(fmod_test_live_allocations(), live);
  EXPECT_EQ(sound_mem_space, nullptr);
  EXPECT_EQ(soundSystemHandles.eventSystem, nullptr);
  EXPECT_EQ(soundSystemHandles.system, nullptr);
  EXPECT_EQ(fmod_shutdown_routine, nullptr);
  EXPECT_EQ(sound_player, null_sound_player());
  EXPECT_EQ(sound_player->loadSound("any.wav"), (void *)(uintptr_t)0xBAD0000);
  EXPECT_EQ(sound_player->createStream("any.ogg", true), (void *)(uintptr_t)0xBAD0000);
  // the game's sound operations answer their neutral values
  SoundEventInfo rec;
  EXPECT_FALSE(resolve_sound_event_path("a/b/c", &rec));
  SoundEvent ev("a/b", "c");
  EXPECT_EQ(ev.group, nullptr);
  EXPECT_EQ(ev.getParamId("x"), -2);
  EXPECT_EQ(sound_system_set_dsp_for_category("", FMOD_DSP_TYPE_ECHO), 0u);
  sound_system_stop_all();
  settings_block_getter = nullptr;
  game_sound_rig_settings().clearData();
}

// speakerMode is compared case-insensitively with "stereo" and "speakers5.1", giving 2 and 6
// channels. Any other text, including the empty string, keeps the driver's panel mode. For
// example, "5.1" yields 6 channels on a 5.1 panel but 2 on a stereo one.
TEST(SoundStart, SpeakerModeFromTheSettings)
{
  struct Case
  {
    const char *setting;
    FMOD_SPEAKERMODE panel;
    int channels;
  } cases[] = {
    {"STEREO", FMOD_SPEAKERMODE_5POINT1, 2},
    {"Stereo", FMOD_SPEAKERMODE_5POINT1, 2},
    {"speakers5.1", FMOD_SPEAKERMODE_STEREO, 6},
    {"SPEAKERS5.1", FMOD_SPEAKERMODE_STEREO, 6},
    {"5.1", FMOD_SPEAKERMODE_5POINT1, 6}, // not a known name: the driver's mode stays
    {"5.1", FMOD_SPEAKERMODE_STEREO, 2},
    {"", FMOD_SPEAKERMODE_5POINT1, 6},
  };
  for (const Case &c : cases)
  {
    DriverScope d(0, "Test Driver", 0, c.panel);
    GameSoundRig r(std::string("speakerMode:t=\"") + c.setting + "\"");
    ASSERT_NE(soundSystemHandles.system, nullptr) << c.setting;
    EXPECT_EQ(r.channels(), c.channels) << c.setting << " panel " << c.panel;
    EXPECT_EQ(sound_player, simple_sound_player());
    EXPECT_EQ(fmod_shutdown_routine, shutdown_fmod);
    EXPECT_EQ(soundSystemHandles.eventSystem, fmod_event_system);
  }
}

TEST(SoundStart, SigmaTelAndEmulatedDriversStart)
{
  // The library takes only 48000 Hz float with linear resampling as a software format, so a
  // wrong request would end the start.
  for (const char *name : {"SigmaTel High Definition Audio", "sigmatel lowercase"})
    for (FMOD_CAPS caps : {FMOD_CAPS_NONE, FMOD_CAPS_HARDWARE_EMULATED})
    {
      DriverScope d(0, name, caps, FMOD_SPEAKERMODE_STEREO);
      GameSoundRig r;
      EXPECT_NE(soundSystemHandles.eventSystem, nullptr) << name;
    }
}

// The sound memory space has a capacity of 0x2800000 bytes, which is 40 MiB. Loading a wave and a
// project raises its used byte count, showing that library allocations land there. Destroying the
// rig releases the space and clears the event system handle.
TEST(SoundStart, LibraryMemoryLivesInTheSoundSpace)
{
  size_t before;
  {
    GameSoundRig r;
    ASSERT_NE(sound_mem_space, nullptr);
    EXPECT_EQ(sound_mem_space->capacity, 0x2800000u);
    before = mspace_used(sound_mem_space);
    r.wav("dc.wav", game_sound_dc(0.5f));
    r.project("p.fev", "name:t=\"p\"\ngroup{ name:t=\"g\"; event{ name:t=\"e\"; sound{ wave:t=\"dc.wav\"; } } }\n");
    EXPECT_GT(mspace_used(sound_mem_space), before);
  }
  EXPECT_EQ(sound_mem_space, nullptr);
  EXPECT_EQ(soundSystemHandles.eventSystem, nullptr);
}

// The fake version 0x41616 is reported as 4.16.16 against a required 4.16.17, so a start with it
// is fatal.
TEST(SoundStart, OldLibraryVersionIsFatal)
{
  EXPECT_EXIT(
    {
      fatal_message_hook = start_report_to_stderr;
      fmod_test_set_driver(0x41616, "Test Driver", 0, FMOD_SPEAKERMODE_STEREO);
      GameSoundRig r;
    },
    ::testing::ExitedWithCode(1), fatal_report_starts("FMOD version is 4.16.16, but required is 4.16.17</report>"));
}

// When the output buffer is refused on both tries, the start ends with the library's error text
// for FMOD_ERR_OUTPUT_CREATEBUFFER.
TEST(SoundStart, OutputBufferRefusedTwiceIsFatal)
{
  EXPECT_EXIT(
    {
      fatal_message_hook = start_report_to_stderr;
      start_with_init_results(FMOD_ERR_OUTPUT_CREATEBUFFER, FMOD_ERR_OUTPUT_CREATEBUFFER);
    },
    ::testing::ExitedWithCode(1),
    fatal_report_starts(std::string("FMOD error:\n") + FMOD_ErrorString(FMOD_ERR_OUTPUT_CREATEBUFFER) + "</report>"));
}

// A single refusal is followed by a second init that succeeds in stereo. The rig has 2 channels
// even though the panel reports 5.1, and silent mode stays off.
TEST(SoundStart, OutputBufferRefusedOnceRetriesInStereo)
{
  DriverScope d(0, "Test Driver", 0, FMOD_SPEAKERMODE_5POINT1);
  FMOD_RESULT list[] = {FMOD_ERR_OUTPUT_CREATEBUFFER, FMOD_OK};
  fmod_test_set_init_results(list, 2);
  GameSoundRig r;
  ASSERT_NE(soundSystemHandles.eventSystem, nullptr);
  EXPECT_EQ(r.channels(), 2);
  EXPECT_FALSE(fmod_silent_mode);
}

// Any other init error is fatal on the first try, without a retry.
TEST(SoundStart, OtherInitFailuresAreFatal)
{
  EXPECT_EXIT(
    {
      fatal_message_hook = start_report_to_stderr;
      start_with_init_results(FMOD_ERR_MEMORY, FMOD_OK);
    },
    ::testing::ExitedWithCode(1), fatal_report_starts(std::string("FMOD error:\n") + FMOD_ErrorString(FMOD_ERR_MEMORY)));
}

// Silent mode lasts for the process, so it runs in a child.
TEST(SoundStart, NoOutputDeviceGivesSilentModeForTheProcess)
{
  // FMOD_ERR_OUTPUT_INIT puts the process into silent mode. No library handles exist, but the
  // shutdown routine, the simple player and the memory space are still set up. A second init_fmod
  // returns without counting a start, and shutdown keeps the space. The child exits with 3 when
  // any check fails, because gtest assertions made in the child do not reach the parent.
  EXPECT_EXIT(
    {
      FMOD_RESULT list[] = {FMOD_ERR_OUTPUT_INIT};
      fmod_test_set_init_results(list, 1);
      set_game_sound_rig_settings("sound{ fmod_sound_enable:b=yes; }");
      init_sound_if_enabled();
      bool ok = fmod_silent_mode && !soundSystemHandles.eventSystem && !soundSystemHandles.system &&
                !fmod_event_system && !fmod_system && fmod_shutdown_routine == shutdown_fmod &&
                sound_player == simple_sound_player() && sound_mem_space;
      // the player acts as the null player
      ok = ok && sound_player->loadSound("x.wav") == SOUND_PLAYER_INVALID_HANDLE &&
           sound_player->createStream("x.ogg", false) == SOUND_PLAYER_INVALID_HANDLE;
      sound_player->startSound(sound_player->loadSound("x.wav"), 0, 1.f);
      // a second start returns at once; shutdown keeps the space
      SoundMemSpace *space = sound_mem_space;
      unsigned starts = fmod_start_count;
      init_fmod();
      ok = ok && sound_mem_space == space && fmod_start_count == starts;
      shutdown_fmod();
      ok = ok && sound_mem_space == space;
      SoundEvent ev("p/g", "e");
      ok = ok && ev.group == nullptr;
      exit(ok ? 0 : 3);
    },
    ::testing::ExitedWithCode(0), "");
}
