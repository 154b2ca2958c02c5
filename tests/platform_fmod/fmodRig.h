/*
 * Each SndRig gives a test its own event system and a fresh temporary directory that serves as the
 * media path. Fixture files are written into that directory by wav, ogg and project, then opened
 * through sound, instance or es->load. Because the device is held for the rig's lifetime, output
 * advances only when a test calls pull, and at reads the interleaved result. The destructor
 * releases the system before letting go of the device, then deletes the directory. snd_dc builds
 * the DC wave spec most tests start from, and SndCallbackLog collects event callbacks through
 * their user pointer.
 */
#pragma once
// A sound system with its device held: tests pull the mixer by hand from generated fixtures.
#include <fmod/fmod_event.h>
#include <fmod/fmod_test.h>
#include <gtest/gtest.h>
#include <math.h>
#include <projectWrite.h>
#include <stdlib.h>
#include <string>
#include <vector>
#include <waveWrite.h>

struct SndRig
{
  std::string dir;
  FMOD::EventSystem *es = nullptr;
  FMOD::System *sys = nullptr;
  int ch = 2;

  // The device hold is set before the system is created. The speaker mode is set before init, and
  // ch is read from the system after init, so pull buffers match the actual output channel count.
  explicit SndRig(FMOD_SPEAKERMODE mode = FMOD_SPEAKERMODE_STEREO, bool hold = true)
  {
    char tmpl[] = "/tmp/ostrel_snd_XXXXXX";
    dir = mkdtemp(tmpl) ? tmpl : "/tmp";
    fmod_test_hold_device(hold);
    EXPECT_EQ(FMOD::EventSystem_Create(&es), FMOD_OK);
    es->getSystemObject(&sys);
    sys->setSpeakerMode(mode);
    EXPECT_EQ(es->init(32, 0, nullptr), FMOD_OK);
    es->setMediaPath((dir + "/").c_str());
    ch = fmod_test_output_channels(sys);
  }
  ~SndRig()
  {
    // The system is released before the device hold is dropped, and the fixture directory is
    // removed last.
    if (es)
      es->release();
    fmod_test_hold_device(false);
    // The directory is deleted through the shell; a non-zero exit status is recorded as a test
    // failure, not as an error.
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0)
      ADD_FAILURE() << "cannot remove " << dir;
  }
  std::string path(const char *name) const { return dir + "/" + name; }
  void wav(const char *name, const WaveSpec &s) const { ASSERT_TRUE(write_file_bytes(path(name).c_str(), build_wav(s))); }
  void ogg(const char *name, const WaveSpec &s) const
  {
    std::vector<uint8_t> b = build_ogg(s);
    ASSERT_FALSE(b.empty());
    ASSERT_TRUE(write_file_bytes(path(name).c_str(), b));
  }
  // Builds the image from text, writes it into the fixture directory and loads it by file name
  // through the media path. The load is attempted and its result returned even when building
  // failed. tmp receives the project when the caller passes no pointer.
  FMOD_RESULT project(const char *file, const char *text, FMOD::EventProject **p = nullptr)
  {
    std::vector<uint8_t> image;
    std::string err;
    EXPECT_TRUE(build_sound_project(text, image, &err)) << err;
    EXPECT_TRUE(write_file_bytes(path(file).c_str(), image));
    FMOD::EventProject *tmp;
    return es->load(file, nullptr, p ? p : &tmp);
  }
  // A sound (or stream) of a fixture file; null (with a failure) when it does not open.
  FMOD::Sound *sound(const char *file, FMOD_MODE mode, bool stream = false)
  {
    FMOD::Sound *snd = nullptr;
    FMOD_RESULT res = stream ? sys->createStream(path(file).c_str(), mode, nullptr, &snd)
                             : sys->createSound(path(file).c_str(), mode, nullptr, &snd);
    EXPECT_EQ(res, FMOD_OK) << file;
    return snd;
  }
  FMOD::Event *instance(const char *event_path)
  {
    FMOD::Event *e = nullptr;
    EXPECT_EQ(es->getEvent(event_path, FMOD_EVENT_DEFAULT, &e), FMOD_OK) << event_path;
    return e;
  }
  // frames × ch floats, interleaved frame by frame, filled by one call to the test mixer.
  std::vector<float> pull(int frames)
  {
    std::vector<float> out(size_t(frames) * ch);
    fmod_test_mix(sys, out.data(), frames);
    return out;
  }
  // Indexes interleaved output as frame × ch + channel, with no bounds check.
  float at(const std::vector<float> &buf, int frame, int c) const { return buf[size_t(frame) * ch + c]; }
};

// Mono WAV of a DC level, 48 kHz.
inline WaveSpec snd_dc(float level, uint32_t frames = 4800, int rate = 48000)
{
  WaveSpec s;
  s.kind = WaveSpec::DC;
  s.amplitude = level;
  s.frames = frames;
  s.rate = rate;
  return s;
}

struct SndCallbackLog
{
  struct Entry
  {
    int type;
    std::string name;
    int number;
    FMOD::Event *event;
  };
  std::vector<Entry> entries;
  // Has the event callback's signature and must be registered with the log itself as the user
  // pointer. It stores p1 as text when it is non-null (as an empty string otherwise) and stores p2
  // as an integer.
  static FMOD_RESULT record(FMOD::Event *e, FMOD_EVENT_CALLBACKTYPE type, void *p1, void *p2, void *user)
  {
    SndCallbackLog *log = (SndCallbackLog *)user;
    log->entries.push_back({int(type), p1 ? (const char *)p1 : "", int(intptr_t(p2)), e});
    return FMOD_OK;
  }
  // Callback types in the order they were recorded, for comparing whole sequences at once.
  std::vector<int> types() const
  {
    std::vector<int> t;
    for (const Entry &e : entries)
      t.push_back(e.type);
    return t;
  }
};
