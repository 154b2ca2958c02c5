#pragma once
// The game's sound started as the game core starts it (settings, init_sound_if_enabled), with the
// device held so that tests pull the mixer; projects and waves are written into a scratch folder.
#include <sound/ost_sound.h>
#include <sound/ost_soundSystem.h>
#include <fmod/fmod_event.h>
#include <fmod/fmod_test.h>
#include <ioSys/ost_dataBlock.h>
#include <workCycle/ost_mainWindow.h>
#include <gtest/gtest.h>
#include <projectWrite.h>
#include <waveWrite.h>
#include <stdlib.h>
#include <filesystem>
#include <string>
#include <vector>

// The settings block the rig's getter answers.
inline DataBlock &game_sound_rig_settings()
{
  static DataBlock blk;
  return blk;
}
inline const DataBlock *game_sound_rig_settings_getter() { return &game_sound_rig_settings(); }
// Loads the settings from text and installs the getter.
inline bool set_game_sound_rig_settings(const std::string &text)
{
  settings_block_getter = game_sound_rig_settings_getter;
  return game_sound_rig_settings().loadFromText(text.c_str(), int(text.size()));
}

struct GameSoundRig
{
  std::string dir;

  // sound_block: the text of the settings block `sound` (fmod_sound_enable is put in front).
  explicit GameSoundRig(const std::string &sound_block = "")
  {
    char tmpl[] = "/tmp/ostrel_gsnd_XXXXXX";
    dir = mkdtemp(tmpl) ? tmpl : "/tmp";
    std::string text = "sound{ fmod_sound_enable:b=yes;\n" + sound_block + "\n}\n";
    EXPECT_TRUE(set_game_sound_rig_settings(text));
    fmod_test_hold_device(true);
    init_sound_if_enabled();
    if (soundSystemHandles.eventSystem)
      soundSystemHandles.eventSystem->setMediaPath((dir + "/").c_str());
  }
  ~GameSoundRig()
  {
    sound_system_stop_all();
    if (fmod_shutdown_routine)
      fmod_shutdown_routine();
    fmod_shutdown_routine = nullptr;
    sound_player = null_sound_player();
    fmod_test_hold_device(false);
    settings_block_getter = nullptr;
    game_sound_rig_settings().clearData();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string path(const char *name) const { return dir + "/" + name; }
  void wav(const char *name, const WaveSpec &s) const { ASSERT_TRUE(write_file_bytes(path(name).c_str(), build_wav(s))); }
  // Loads a project written from settings text.
  void project(const char *file, const char *text) const
  {
    std::vector<uint8_t> image;
    std::string err;
    ASSERT_TRUE(build_sound_project(text, image, &err)) << err;
    ASSERT_TRUE(write_file_bytes(path(file).c_str(), image));
    FMOD::EventProject *p = nullptr;
    ASSERT_EQ(soundSystemHandles.eventSystem->load(file, nullptr, &p), FMOD_OK);
  }
  int channels() const { return fmod_test_output_channels(soundSystemHandles.system); }
  // The first output channel of `frames` mixed frames (the rest of each frame is dropped).
  std::vector<float> pullLeft(int frames) const
  {
    int ch = channels();
    std::vector<float> out(size_t(frames) * ch), left(frames);
    fmod_test_mix(soundSystemHandles.system, out.data(), frames);
    for (int i = 0; i < frames; i++)
      left[i] = out[size_t(i) * ch];
    return left;
  }
};

// Mono DC wave at 48 kHz.
inline WaveSpec game_sound_dc(float level, uint32_t frames = 48000)
{
  WaveSpec s;
  s.kind = WaveSpec::DC;
  s.amplitude = level;
  s.frames = frames;
  return s;
}
