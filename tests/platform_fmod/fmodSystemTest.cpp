// Start-up results, driver facts, output layout and the memory callbacks.
#include "fmodRig.h"

TEST(SoundSystem, InitResultsFromTheSeam)
{
  // Each forced result is put in the seam list and must come back from init.
  for (FMOD_RESULT forced : {FMOD_ERR_OUTPUT_CREATEBUFFER, FMOD_ERR_OUTPUT_INIT})
  {
    FMOD_RESULT list[] = {forced};
    // The list holds one result, which the first init uses up.
    fmod_test_set_init_results(list, 1);
    fmod_test_hold_device(true);
    FMOD::EventSystem *es;
    ASSERT_EQ(FMOD::EventSystem_Create(&es), FMOD_OK);
    EXPECT_EQ(es->init(32, 0, nullptr), forced);
    FMOD::EventProject *p;
    // After the failed init the event system refuses to load a project.
    EXPECT_EQ(es->load("x.fev", nullptr, &p), FMOD_ERR_UNINITIALIZED);
    EXPECT_EQ(es->init(32, 0, nullptr), FMOD_OK); // the list is used up
    es->release();
    fmod_test_hold_device(false);
  }
  EXPECT_STREQ(FMOD_ErrorString(FMOD_ERR_OUTPUT_INIT), "Error initializing output device.");
  // Even a code with no known meaning gets a non-empty message.
  EXPECT_STRNE(FMOD_ErrorString(12345), "");
}

TEST(SoundSystem, DriverFactsFromTheSeam)
{
  // The seam supplies the version, driver name, caps and speaker mode that the system then
  // reports.
  fmod_test_set_driver(0x41616, "SigmaTel HD", FMOD_CAPS_HARDWARE_EMULATED, FMOD_SPEAKERMODE_5POINT1);
  FMOD::EventSystem *es;
  ASSERT_EQ(FMOD::EventSystem_Create(&es), FMOD_OK);
  FMOD::System *sys;
  es->getSystemObject(&sys);
  unsigned version;
  sys->getVersion(&version);
  EXPECT_EQ(version, 0x41616u);
  char name[256];
  ASSERT_EQ(sys->getDriverInfo(0, name, sizeof(name), nullptr), FMOD_OK);
  EXPECT_STREQ(name, "SigmaTel HD");
  FMOD_CAPS caps;
  FMOD_SPEAKERMODE panel;
  ASSERT_EQ(sys->getDriverCaps(0, &caps, nullptr, nullptr, &panel), FMOD_OK);
  EXPECT_EQ(caps, FMOD_CAPS_HARDWARE_EMULATED);
  EXPECT_EQ(panel, FMOD_SPEAKERMODE_5POINT1);
  EXPECT_EQ(sys->setDSPBufferSize(1024, 10), FMOD_OK);
  EXPECT_EQ(sys->setSoftwareFormat(48000, FMOD_SOUND_FORMAT_PCMFLOAT, 0, 0, FMOD_DSP_RESAMPLER_LINEAR), FMOD_OK);
  // Only the float software format is accepted; 16-bit PCM is refused.
  EXPECT_EQ(sys->setSoftwareFormat(44100, FMOD_SOUND_FORMAT_PCM16, 0, 0, FMOD_DSP_RESAMPLER_LINEAR), FMOD_ERR_FORMAT);
  es->release();
  // Zero and no name put the seam back; the version then reads 0x41617 instead of the forced
  // value.
  fmod_test_set_driver(0, nullptr, 0, FMOD_SPEAKERMODE_STEREO);
  ASSERT_EQ(FMOD::EventSystem_Create(&es), FMOD_OK);
  es->getSystemObject(&sys);
  sys->getVersion(&version);
  EXPECT_EQ(version, 0x41617u);
  es->release();
}

TEST(SoundSystem, FivePointOneMixesOnTheFrontPair)
{
  SndRig r(FMOD_SPEAKERMODE_5POINT1);
  // The 5.1 rig mixes six channels per frame.
  ASSERT_EQ(r.ch, 6);
  r.wav("dc.wav", snd_dc(0.5f));
  FMOD::Sound *snd = r.sound("dc.wav", 0x28);
  ASSERT_TRUE(snd);
  FMOD::Channel *c;
  r.sys->playSound(FMOD_CHANNEL_FREE, snd, false, &c);
  std::vector<float> b = r.pull(128);
  // The source reaches both front channels at full level and none of the other four.
  EXPECT_EQ(r.at(b, 50, 0), 0.5f);
  EXPECT_EQ(r.at(b, 50, 1), 0.5f);
  for (int k = 2; k < 6; k++)
    EXPECT_EQ(r.at(b, 50, k), 0.f);
  // The speaker mode is fixed once the system is initialized.
  EXPECT_EQ(r.sys->setSpeakerMode(FMOD_SPEAKERMODE_STEREO), FMOD_ERR_INITIALIZED);
}

TEST(SoundSystem, VoicesRunOutAndHandlesGoStale)
{
  SndRig r;
  // A 100-frame wave played in mode 0x2A, which the loop-count part below treats as looping.
  r.wav("dc.wav", snd_dc(0.5f, 100));
  FMOD::Sound *snd = r.sound("dc.wav", 0x2A);
  ASSERT_TRUE(snd);
  std::vector<FMOD::Channel *> chans;
  // 32 plays take every voice the rig provides, so the next play fails.
  for (int i = 0; i < 32; i++)
  {
    FMOD::Channel *c;
    ASSERT_EQ(r.sys->playSound(FMOD_CHANNEL_FREE, snd, false, &c), FMOD_OK);
    chans.push_back(c);
  }
  FMOD::Channel *extra;
  EXPECT_EQ(r.sys->playSound(FMOD_CHANNEL_FREE, snd, false, &extra), FMOD_ERR_CHANNEL_ALLOC);
  int playing;
  r.sys->getChannelsPlaying(&playing);
  EXPECT_EQ(playing, 32);
  // Stopping one channel frees its voice for the next play.
  chans[5]->stop();
  ASSERT_EQ(r.sys->playSound(FMOD_CHANNEL_FREE, snd, false, &extra), FMOD_OK);
  bool p;
  EXPECT_EQ(chans[5]->isPlaying(&p), FMOD_ERR_INVALID_HANDLE); // its voice went to another playback
  EXPECT_EQ(extra->isPlaying(&p), FMOD_OK);
  // A stale handle is refused for setters as well as for queries.
  EXPECT_EQ(chans[5]->setVolume(0.f), FMOD_ERR_INVALID_HANDLE);
  // A loop count ends a looping sound after that many extra passes.
  for (FMOD::Channel *c : chans)
    c->stop();
  // With one extra pass the sound lasts 2 × 100 = 200 frames: still playing after 150, gone after
  // 250.
  extra->setLoopCount(1);
  r.pull(150);
  EXPECT_EQ(extra->isPlaying(&p), FMOD_OK);
  r.pull(100);
  EXPECT_EQ(extra->isPlaying(&p), FMOD_ERR_INVALID_HANDLE);
}

// Each allocation and each non-null free are counted and realloc is not, so once everything is
// released the two counts must match.
static int sndmem_allocs, sndmem_frees;
static void *sndmem_alloc(unsigned size, FMOD_MEMORY_TYPE) { return sndmem_allocs++, malloc(size); }
static void *sndmem_realloc(void *p, unsigned size, FMOD_MEMORY_TYPE) { return realloc(p, size); }
static void sndmem_free(void *p, FMOD_MEMORY_TYPE) { sndmem_frees += p != nullptr, free(p); }

TEST(SoundSystem, AllAllocationsGoThroughTheMemoryCallbacks)
{
  ASSERT_EQ(fmod_test_live_allocations(), 0);
  // The counting callbacks are installed before any system exists.
  ASSERT_EQ(FMOD_Memory_Initialize(nullptr, 0, sndmem_alloc, sndmem_realloc, sndmem_free, 0x100000), FMOD_OK);
  {
    SndRig r;
    // The callbacks cannot be swapped while a system is alive.
    EXPECT_EQ(FMOD_Memory_Initialize(nullptr, 0, nullptr, nullptr, nullptr, 0), FMOD_ERR_INITIALIZED);
    r.wav("dc.wav", snd_dc(0.5f));
    r.ogg("s.ogg", snd_dc(0.5f));
    // The project uses a wave, a stream, a category and a reverb, so each kind of object allocates
    // through the callbacks.
    ASSERT_EQ(r.project("m.fev", R"(name:t="m"
category{ name:t="FX"; }
group{ name:t="g"; event{ name:t="a"; category:t="FX"; sound{ wave:t="dc.wav"; } sound{ stream:t="s.ogg"; } } }
reverb{ name:t="base"; })"),
      FMOD_OK);
    r.instance("m/g/a")->start();
    FMOD::EventReverb *rv;
    r.es->createEventReverb(&rv);
    rv->setActive(true);
    r.pull(2048);
    r.es->update();
    int cur = 0, max = 0;
    // Current use must be non-zero while the rig lives, and the peak at least as large.
    FMOD_Memory_GetStats(&cur, &max);
    EXPECT_GT(cur, 0);
    EXPECT_GE(max, cur);
  }
  // Once the rig is destroyed, every counted allocation has been freed.
  EXPECT_GT(sndmem_allocs, 10);
  EXPECT_EQ(sndmem_allocs, sndmem_frees);
  EXPECT_EQ(fmod_test_live_allocations(), 0);
  // With no system left the callbacks can be cleared again.
  EXPECT_EQ(FMOD_Memory_Initialize(nullptr, 0, nullptr, nullptr, nullptr, 0), FMOD_OK);
}
