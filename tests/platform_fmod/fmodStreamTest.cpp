// Ogg Vorbis streams: loops without gaps, non-blocking opening, failures that leak nothing.
#include "fmodRig.h"
#include <algorithm>
#include <chrono>
#include <thread>

// Builds a constant 0.5 wave of the given frame count and rate through snd_dc, so every stream
// test here has a known level to compare the mix against.
static WaveSpec stream_dc(uint32_t frames, int rate)
{
  WaveSpec s = snd_dc(0.5f, frames, rate);
  return s;
}

TEST(SoundStreams, LoopedStreamCrossesItsLoopPointWithoutAGap)
{
  SndRig r;
  // 11025 frames at 44100 Hz keep the loop short, so the pulls below cross its loop point several
  // times.
  r.ogg("loop.ogg", stream_dc(11025, 44100)); // a quarter second
  FMOD::Sound *snd = r.sound("loop.ogg", 0x2A, true);
  ASSERT_TRUE(snd);
  FMOD::Channel *c;
  ASSERT_EQ(r.sys->playSound(FMOD_CHANNEL_FREE, snd, false, &c), FMOD_OK);
  // A count of -1 keeps the channel looping, so it must still be playing after the last block.
  c->setLoopCount(-1);
  float lo = 1.f, hi = 0.f;
  for (int block = 0; block < 60; block++) // 1.28 s: five loop crossings
  {
    // Each block pumps the stream before mixing 1024 frames, so decoding stays ahead of the mixer
    // as playback wraps around the loop point.
    fmod_test_pump_streams(r.sys);
    std::vector<float> b = r.pull(1024);
    // The first 64 frames of the first block are left out, so the start of playback does not count
    // as a gap.
    for (int i = block == 0 ? 64 : 0; i < 1024; i++)
      lo = std::min(lo, r.at(b, i, 0)), hi = std::max(hi, r.at(b, i, 0));
  }
  // The source is a steady 0.5, so a gap or click at any loop crossing would pull lo below 0.4 or
  // push hi above 0.6.
  EXPECT_GT(lo, 0.4f);
  EXPECT_LT(hi, 0.6f);
  bool playing = false;
  EXPECT_EQ(c->isPlaying(&playing), FMOD_OK);
  EXPECT_TRUE(playing);
  // Releasing the sound ends its playback, after which the channel handle no longer answers.
  snd->release();
  EXPECT_EQ(c->isPlaying(&playing), FMOD_ERR_INVALID_HANDLE);
}

TEST(SoundStreams, OneShotStreamEndsAndFreesItsChannel)
{
  SndRig r;
  // 4800 frames at 48000 Hz last a tenth of a second, well inside the 8 × 1024 = 8192 frames
  // pulled below.
  r.ogg("once.ogg", stream_dc(4800, 48000));
  FMOD::Sound *snd = r.sound("once.ogg", 0x29, true);
  ASSERT_TRUE(snd);
  FMOD::Channel *c;
  ASSERT_EQ(r.sys->playSound(FMOD_CHANNEL_FREE, snd, false, &c), FMOD_OK);
  c->setVolume(0.5f);
  std::vector<float> all;
  for (int i = 0; i < 8; i++)
  {
    fmod_test_pump_streams(r.sys);
    std::vector<float> b = r.pull(1024);
    all.insert(all.end(), b.begin(), b.end());
  }
  // At frame 2000 the 0.5 source at channel volume 0.5 mixes to 0.25.
  EXPECT_NEAR(r.at(all, 2000, 0), 0.25f, 0.02f);
  // Frame 4810 lies just past the 4800-frame end, so the mix there must already be silent.
  EXPECT_EQ(r.at(all, 4810, 0), 0.f);
  bool playing;
  // Once a one-shot stream ends, its channel is freed and the old handle goes stale.
  EXPECT_EQ(c->isPlaying(&playing), FMOD_ERR_INVALID_HANDLE);
  // Playing it again starts from the top.
  ASSERT_EQ(r.sys->playSound(FMOD_CHANNEL_FREE, snd, false, &c), FMOD_OK);
  // The new channel has its default volume, so the level is the source's 0.5 rather than 0.25.
  std::vector<float> b = r.pull(256);
  EXPECT_NEAR(r.at(b, 200, 0), 0.5f, 0.02f);
  snd->release();
}

TEST(SoundStreams, NonBlockingStreamGoesFromOpeningToReady)
{
  SndRig r;
  r.ogg("music.ogg", stream_dc(48000, 48000));
  // With this mode the call returns at once while the sound is still opening.
  FMOD::Sound *snd = r.sound("music.ogg", 0x100A9, true);
  ASSERT_TRUE(snd);
  FMOD_OPENSTATE st;
  snd->getOpenState(&st, nullptr, nullptr);
  EXPECT_EQ(st, FMOD_OPENSTATE_LOADING);
  FMOD::Channel *c;
  // Playing before the open completes is refused instead of blocking.
  EXPECT_EQ(r.sys->playSound(FMOD_CHANNEL_FREE, snd, true, &c), FMOD_ERR_NOTREADY);
  // One pump is enough to finish opening this file.
  fmod_test_pump_streams(r.sys);
  snd->getOpenState(&st, nullptr, nullptr);
  EXPECT_EQ(st, FMOD_OPENSTATE_READY);
  // The channel starts paused, so the first pull must be silent.
  ASSERT_EQ(r.sys->playSound(FMOD_CHANNEL_FREE, snd, true, &c), FMOD_OK);
  EXPECT_EQ(c->setPriority(0), FMOD_OK);
  std::vector<float> b = r.pull(256);
  EXPECT_EQ(r.at(b, 100, 0), 0.f); // paused
  c->setPaused(false);
  b = r.pull(256);
  EXPECT_NEAR(r.at(b, 100, 0), 0.5f, 0.02f);
  snd->release();
}

TEST(SoundStreams, MissingFilesFailAndLeakNothing)
{
  SndRig r;
  r.ogg("warm.ogg", stream_dc(4800, 48000));
  FMOD::Sound *snd = (FMOD::Sound *)1;
  ASSERT_EQ(r.sys->createStream(r.path("warm.ogg").c_str(), 0x29, nullptr, &snd), FMOD_OK); // grows the lists
  snd->release();
  // The baseline is taken only after one stream has been created and released, so one-time growth
  // is not counted as a leak.
  int live = fmod_test_live_allocations();
  EXPECT_EQ(r.sys->createStream(r.path("absent.ogg").c_str(), 0x29, nullptr, &snd), FMOD_ERR_FILE_NOTFOUND);
  // snd still held the released pointer from above, so this checks that a failed create clears the
  // out-parameter.
  EXPECT_EQ(snd, nullptr);
  EXPECT_EQ(fmod_test_live_allocations(), live);
  // In the non-blocking mode a missing file is not reported by the call; the failure shows up as
  // the open state after a pump.
  ASSERT_EQ(r.sys->createStream(r.path("absent.ogg").c_str(), 0x100A9, nullptr, &snd), FMOD_OK);
  fmod_test_pump_streams(r.sys);
  FMOD_OPENSTATE st;
  snd->getOpenState(&st, nullptr, nullptr);
  EXPECT_EQ(st, FMOD_OPENSTATE_ERROR);
  // A sound in the error state must still be released to bring allocations back.
  snd->release();
  r.wav("notogg.ogg", snd_dc(0.5f)); // a WAV is no stream
  EXPECT_EQ(r.sys->createStream(r.path("notogg.ogg").c_str(), 0x29, nullptr, &snd), FMOD_ERR_FORMAT);
  // After the blocking failure, the released error-state sound and the format failure, the count
  // must equal the baseline.
  EXPECT_EQ(fmod_test_live_allocations(), live);
}

TEST(SoundStreams, EventStreamPlaysThroughItsCategory)
{
  SndRig r;
  r.ogg("amb.ogg", stream_dc(9600, 48000));
  // The event's sound loops the 9600-frame stream through the Music category, whose volume is 0.5.
  ASSERT_EQ(r.project("s.fev", R"(name:t="s"
category{ name:t="Music"; volume:r=0.5; }
group{ name:t="g"; event{ name:t="amb"; category:t="Music"; sound{ stream:t="amb.ogg"; loop:b=yes; } } })"),
    FMOD_OK);
  FMOD::Event *e = r.instance("s/g/amb");
  ASSERT_EQ(e->start(), FMOD_OK);
  float lo = 1.f;
  // 20 blocks of 1024 frames cover 20480 frames, more than two passes of the 9600-frame stream.
  for (int i = 0; i < 20; i++)
  {
    fmod_test_pump_streams(r.sys);
    std::vector<float> b = r.pull(1024);
    for (int k = i ? 0 : 64; k < 1024; k++)
      lo = std::min(lo, r.at(b, k, 0));
  }
  // The bound only checks from below: a dropout at a loop crossing would fall under 0.2.
  EXPECT_GT(lo, 0.2f);
  e->stop(true);
}

// The real device (SDL's dummy driver) runs the mixer and the stream thread while the main
// thread starts and stops events.
TEST(SoundStreams, DummyDeviceRunsTheMixerBesideTheMainThread)
{
  SndRig r(FMOD_SPEAKERMODE_STEREO, false);
  r.wav("dc.wav", snd_dc(0.5f));
  r.ogg("amb.ogg", stream_dc(4800, 44100));
  ASSERT_EQ(r.project("d.fev", R"(name:t="d"
group{ name:t="g"
  event{ name:t="dc"; maxInstances:i=8; sound{ wave:t="dc.wav"; loop:b=yes; } }
  event{ name:t="amb"; maxInstances:i=4; sound{ stream:t="amb.ogg"; loop:b=yes; } } })"),
    FMOD_OK);
  // This looping event plays through the whole churn, so the mixer always has a voice while others
  // start and stop.
  FMOD::Event *keep = r.instance("d/g/dc");
  keep->setVolume(0.5f);
  ASSERT_EQ(keep->start(), FMOD_OK);
  for (int round = 0; round < 200; round++)
  {
    FMOD::Event *e = nullptr;
    // Odd rounds ask for the stream event and even ones for the wave; getEvent can fail once the 8
    // or 4 instances are taken, so only a returned event is started.
    if (r.es->getEvent(round & 1 ? "d/g/amb" : "d/g/dc", FMOD_EVENT_DEFAULT, &e) == FMOD_OK)
    {
      e->start();
      // Every third round stops the new event straight away, so starts and stops race the mixer
      // thread.
      if (round % 3 == 0)
        e->stop(true);
    }
    r.es->update();
    // The 1 ms sleep lets the device and stream threads run between main-thread calls.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Unloading ends every event, including the one kept since the start, so no channel may remain
  // playing.
  r.es->unload();
  int voices = -1;
  r.sys->getChannelsPlaying(&voices);
  EXPECT_EQ(voices, 0);
  ASSERT_EQ(r.project("d2.fev", R"(name:t="d2"
group{ name:t="g"; event{ name:t="dc"; sound{ wave:t="dc.wav"; loop:b=yes; } } })"),
    FMOD_OK);
  r.instance("d2/g/dc")->start();
  // The tap holds the last second: wait until the newest 1024 frames are all the new mix.
  std::vector<float> tap(1024 * 2);
  bool steady = false;
  // Up to 400 tries of 5 ms give the device about two seconds to mix enough of the new event.
  for (int i = 0; i < 400 && !steady; i++)
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Until the tap holds 1024 frames there is nothing to judge, so the try is skipped.
    if (fmod_test_read_tap(r.sys, tap.data(), 1024) != 1024)
      continue;
    steady = true;
    // Every sample must be the new event's 0.5; anything left over from the first project would
    // change some of them.
    for (float v : tap)
      steady = steady && fabsf(v - 0.5f) < 1e-6f;
  }
  EXPECT_TRUE(steady);
}

TEST(SoundStreams, OggLoadedWholeAsASample)
{
  SndRig r;
  // 22050 frames at 22050 Hz make one second, here in two channels.
  WaveSpec s = stream_dc(22050, 22050);
  s.channels = 2;
  r.ogg("whole.ogg", s);
  FMOD::Sound *snd = r.sound("whole.ogg", 0x28);
  ASSERT_TRUE(snd);
  unsigned len = 0;
  ASSERT_EQ(snd->getLength(&len), FMOD_OK);
  // The length comes back in frames, so it equals the frame count that was encoded.
  EXPECT_EQ(len, 22050u);
  float freq;
  int channels;
  snd->getDefaults(&freq, &channels);
  EXPECT_EQ(freq, 22050.f);
  EXPECT_EQ(channels, 2);
  FMOD::Channel *c;
  r.sys->playSound(FMOD_CHANNEL_FREE, snd, false, &c);
  std::vector<float> b = r.pull(1024);
  EXPECT_NEAR(r.at(b, 500, 0), 0.5f, 0.02f);
  EXPECT_NEAR(r.at(b, 500, 1), 0.5f, 0.02f);
  // A cut file fails as a sample.
  std::vector<uint8_t> bytes = build_ogg(s);
  bytes.resize(bytes.size() / 3);
  ASSERT_TRUE(write_file_bytes(r.path("cut.ogg").c_str(), bytes));
  FMOD::Sound *cut = nullptr;
  FMOD_RESULT res = r.sys->createSound(r.path("cut.ogg").c_str(), 0x28, nullptr, &cut);
  if (res == FMOD_OK) // the pages before the cut decode
  {
    // A third of the bytes cannot hold every frame, so a successful load must come out shorter
    // than 22050.
    cut->getLength(&len);
    EXPECT_LT(len, 22050u);
    cut->release();
  }
}

// Long silence packs more frames into a byte than the sample's first buffer allows for: the buffer
// grows past it and keeps what it held, and the level at the end still comes out.
TEST(SoundStreams, OggSampleOutgrowingItsFirstBufferKeepsEveryFrame)
{
  SndRig r;
  // 48000 × 20 = 960000 frames, nearly all of them silent.
  WaveSpec s = snd_dc(0.5f, 48000 * 20);
  s.channels = 2;
  std::vector<float> frames(s.frames, 0.f);
  // Only the last 4800 frames carry the 0.5 level.
  for (uint32_t i = s.frames - 4800; i < s.frames; i++)
    frames[i] = 0.5f;
  std::vector<uint8_t> bytes = build_ogg_samples(s, frames);
  // The assertion keeps the file under one byte per 64 frames, here under 960000 / 64 = 15000
  // bytes.
  ASSERT_LT(bytes.size() * 64, size_t(s.frames)); // more frames than the first buffer holds
  ASSERT_TRUE(write_file_bytes(r.path("quiet.ogg").c_str(), bytes));
  FMOD::Sound *snd = r.sound("quiet.ogg", 0x28);
  ASSERT_TRUE(snd);
  unsigned len = 0;
  ASSERT_EQ(snd->getLength(&len), FMOD_OK);
  // Every frame must survive the buffer growing, so the length equals the encoded 960000.
  EXPECT_EQ(len, s.frames);
  FMOD::Channel *c;
  r.sys->playSound(FMOD_CHANNEL_FREE, snd, false, &c);
  float early = 0.f, late = 0.f;
  // The pulls cover 937 full blocks of 1024 frames; the last partial block is not mixed.
  for (uint32_t done = 0; done + 1024 <= s.frames; done += 1024)
  {
    std::vector<float> b = r.pull(1024);
    // Blocks starting before frame 950400 count as early; the last of them ends at 951296, 3904
    // frames before the level begins at 955200, so early must stay near silence.
    float &peak = done < s.frames - 9600 ? early : late;
    for (float v : b)
      peak = std::max(peak, fabsf(v));
  }
  EXPECT_LT(early, 0.02f);
  EXPECT_NEAR(late, 0.5f, 0.05f);
}

// The stream thread opens and decodes while the main thread creates, plays and releases streams,
// some of them still opening.
TEST(SoundStreams, StreamThreadBesideCreationAndRelease)
{
  // The mixer and stream threads run on their own here while the main thread works.
  SndRig r(FMOD_SPEAKERMODE_STEREO, false);
  r.ogg("s.ogg", stream_dc(9600, 48000));
  // Creating and releasing one stream first keeps one-time growth out of the baseline.
  FMOD::Sound *warm = r.sound("s.ogg", 0x29, true);
  ASSERT_TRUE(warm);
  warm->release();
  int live = fmod_test_live_allocations();
  std::vector<FMOD::Sound *> open;
  for (int round = 0; round < 120; round++)
  {
    FMOD::Sound *snd = nullptr;
    // Two of every three rounds open in the non-blocking mode, the rest in mode 0x2A.
    ASSERT_EQ(r.sys->createStream(r.path("s.ogg").c_str(), round % 3 ? 0x100A9 : 0x2A, nullptr, &snd), FMOD_OK);
    open.push_back(snd);
    if (round % 4 == 1) // released while it may still be opening
    {
      open.back()->release();
      open.pop_back();
    }
    for (FMOD::Sound *s : open)
    {
      FMOD_OPENSTATE st;
      s->getOpenState(&st, nullptr, nullptr);
      FMOD::Channel *c;
      // Only every fifth round plays, and only sounds that have finished opening.
      if (st == FMOD_OPENSTATE_READY && round % 5 == 0)
        r.sys->playSound(FMOD_CHANNEL_FREE, s, false, &c);
    }
    // At most eight streams stay open; the oldest is released whether it is open or still opening.
    if (open.size() > 8)
    {
      open.front()->release();
      open.erase(open.begin());
    }
    // The short sleep lets the stream thread open and decode between main-thread calls.
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  for (FMOD::Sound *s : open)
    s->release();
  // With every stream released, allocations must fall back to the baseline taken before the loop.
  EXPECT_EQ(fmod_test_live_allocations(), live);
}
