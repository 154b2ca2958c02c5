// Mix values from generated waves: gains, categories, 3D, occlusion, effects and reverb.
#include "fmodRig.h"

// Every event plays the same looped 0.5 DC wave, so each expected level is 0.5 times its gains: FX
// halves, Music keeps 1, dc3d is scaled by distance between 1 and 4, fade takes 0.1 s to fade out,
// and curve maps load 0..10 linearly to volume 1..0.
static const char *mix_project = R"(
name:t="p"
category{ name:t="FX"; volume:r=0.5; }
category{ name:t="Music"; volume:r=1; }
group{
  name:t="g"
  event{ name:t="dc"; category:t="FX"; maxInstances:i=4; sound{ wave:t="dc.wav"; loop:b=yes; } }
  event{ name:t="dc3d"; mode3d:b=yes; minDistance:r=1; maxDistance:r=4; sound{ wave:t="dc.wav"; loop:b=yes; } }
  event{ name:t="music"; category:t="Music"; sound{ wave:t="dc.wav"; loop:b=yes; } }
  event{ name:t="fade"; fadeOut:r=0.1; sound{ wave:t="dc.wav"; loop:b=yes; } }
  event{ name:t="curve"; sound{ wave:t="dc.wav"; loop:b=yes; }
    parameter{ name:t="load"; min:r=0; max:r=10; volumeAtMin:r=1; volumeAtMax:r=0; } }
}
)";

struct MixRig : SndRig
{
  MixRig()
  {
    // The default length of 4800 frames means pulls of several thousand frames run through the
    // loop.
    wav("dc.wav", snd_dc(0.5f));
    EXPECT_EQ(project("mix.fev", mix_project), FMOD_OK);
  }
  // Checks both channels of every frame from from to the end, so ch must be at least 2. A failed
  // ASSERT returns only from this helper, so the calling test keeps going.
  void expectAll(const std::vector<float> &b, float l, float r, int from = 0)
  {
    for (int i = from; i < int(b.size()) / ch; i++)
    {
      ASSERT_NEAR(at(b, i, 0), l, 1e-6) << "frame " << i;
      ASSERT_NEAR(at(b, i, 1), r, 1e-6) << "frame " << i;
    }
  }
};

TEST(SoundMix, DcInHalfVolumeCategoryGivesQuarterOnBothChannels)
{
  MixRig r;
  FMOD::Event *e = r.instance("p/g/dc");
  ASSERT_EQ(e->start(), FMOD_OK);
  // 0.5 DC times 0.5 from FX gives 0.25; a mono event that is not 3D lands at full level on both
  // channels.
  r.expectAll(r.pull(4096), 0.25f, 0.25f); // crosses the wave's loop point too
  FMOD::Event *e2 = r.instance("p/g/dc");
  ASSERT_NE(e, e2);
  // The two instances sum: 0.25 plus 0.25 is 0.5.
  ASSERT_EQ(e2->start(), FMOD_OK);
  r.expectAll(r.pull(1024), 0.5f, 0.5f);
}

TEST(SoundMix, PausedCategoryIsSilentFromTheNextBlockAndResumes)
{
  MixRig r;
  r.instance("p/g/dc")->start();
  r.expectAll(r.pull(1024), 0.25f, 0.25f);
  FMOD::EventCategory *fx;
  ASSERT_EQ(r.es->getCategory("FX", &fx), FMOD_OK);
  fx->setPaused(true);
  r.expectAll(r.pull(1024), 0.f, 0.f);
  FMOD::EventCategory *master;
  // master is found even though the project never declares it.
  ASSERT_EQ(r.es->getCategory("master", &master), FMOD_OK);
  fx->setPaused(false);
  master->setPaused(true); // pausing an ancestor silences it as well
  r.expectAll(r.pull(1024), 0.f, 0.f);
  master->setPaused(false);
  master->setVolume(0.5f);
  // 0.5 master times 0.5 FX times 0.5 DC gives 0.125.
  r.expectAll(r.pull(1024), 0.125f, 0.125f);
  master->setMute(true);
  r.expectAll(r.pull(512), 0.f, 0.f);
}

TEST(SoundMix, ThreeDimensionalGainAndPan)
{
  MixRig r;
  FMOD_VECTOR origin{0, 0, 0}, fwd{0, 0, 1}, up{0, 1, 0};
  r.es->set3DListenerAttributes(0, &origin, nullptr, &fwd, &up);
  FMOD::Event *e = r.instance("p/g/dc3d");
  // Gain is min distance over distance, clamped to the range 1..4 and to 1 inside it, applied to
  // the 0.5 wave. A centred source gets √½ per channel, and a source fully to one side gets 1 on
  // that side and 0 on the other. For example, at distance 2 the gain is 1/2, so each channel gets
  // 0.5 × 0.5 × √½.
  struct Case
  {
    FMOD_VECTOR pos;
    float l, r;
  } cases[] = {
    {{0, 0, 2}, 0.25f * float(M_SQRT1_2), 0.25f * float(M_SQRT1_2)}, // twice min distance ahead
    {{2, 0, 0}, 0.f, 0.25f},                                         // at the listener's right
    {{-2, 0, 0}, 0.25f, 0.f},                                        // at its left
    {{0, 0, 0.5f}, 0.5f * float(M_SQRT1_2), 0.5f * float(M_SQRT1_2)}, // within min distance: gain 1
    {{0, 0, 100}, 0.125f * float(M_SQRT1_2), 0.125f * float(M_SQRT1_2)}, // held at max distance 4;
  };
  // The first position is set before start so the event never plays from a default position.
  ASSERT_EQ(e->set3DAttributes(&cases[0].pos, nullptr), FMOD_OK);
  ASSERT_EQ(e->start(), FMOD_OK);
  for (const Case &c : cases)
  {
    e->set3DAttributes(&c.pos, nullptr);
    std::vector<float> b = r.pull(256);
    EXPECT_NEAR(r.at(b, 100, 0), c.l, 1e-6) << c.pos.x << " " << c.pos.z;
    EXPECT_NEAR(r.at(b, 100, 1), c.r, 1e-6) << c.pos.x << " " << c.pos.z;
  }
  // Turning the listener to face +x puts the source at (2,0,0) straight ahead.
  FMOD_VECTOR east{1, 0, 0};
  // Facing +x with up +y, the point (2,0,0) lies dead ahead, so it gets the centred √½ gain on
  // each channel.
  r.es->set3DListenerAttributes(0, &origin, nullptr, &east, &up);
  e->set3DAttributes(&cases[1].pos, nullptr);
  std::vector<float> b = r.pull(256);
  EXPECT_NEAR(r.at(b, 10, 0), 0.25f * float(M_SQRT1_2), 1e-6);
  EXPECT_NEAR(r.at(b, 10, 1), 0.25f * float(M_SQRT1_2), 1e-6);
}

TEST(SoundMix, OcclusionScalesTheDryPath)
{
  MixRig r;
  r.instance("p/g/music")->start();
  FMOD::Channel *c = nullptr;
  int found = 0;
  // The event system was initialised with 32 channels, and the music event should own exactly one
  // of them.
  for (int i = 0; i < 32; i++)
  {
    FMOD::Channel *ch;
    bool playing = false;
    r.sys->getChannel(i, &ch);
    if (ch->isPlaying(&playing) == FMOD_OK && playing)
      c = ch, found++;
  }
  ASSERT_EQ(found, 1);
  // Direct occlusion of 0.75 leaves a quarter of the dry path: 0.5 × 0.25 = 0.125, already at
  // frame 0 of the next block.
  ASSERT_EQ(c->set3DOcclusion(0.75f, 0.f), FMOD_OK);
  std::vector<float> b = r.pull(256);
  EXPECT_NEAR(r.at(b, 0, 0), 0.125f, 1e-6);
  EXPECT_NEAR(r.at(b, 255, 1), 0.125f, 1e-6);
}

TEST(SoundMix, ParameterCurveAndEventVolume)
{
  MixRig r;
  FMOD::Event *e = r.instance("p/g/curve");
  FMOD::EventParameter *p;
  ASSERT_EQ(e->getParameter("load", &p), FMOD_OK);
  float mn, mx;
  p->getRange(&mn, &mx);
  EXPECT_EQ(mn, 0.f);
  EXPECT_EQ(mx, 10.f);
  e->start();
  // Expected level is 0.5 × (1 − clamped value / 10). For example, 2.5 gives 0.5 × 0.75 = 0.375,
  // while −3 and 30 are clamped to 0 and 10.
  struct
  {
    float value, expect;
  } cases[] = {{0, 0.5f}, {5, 0.25f}, {10, 0.f}, {-3, 0.5f}, {30, 0.f}, {2.5f, 0.375f}};
  for (auto &c : cases)
  {
    p->setValue(c.value);
    std::vector<float> b = r.pull(64);
    EXPECT_NEAR(r.at(b, 10, 0), c.expect, 1e-6) << c.value;
  }
  // The last parameter value, 2.5, still holds, so event volume 0.5 gives 0.375 × 0.5 = 0.1875.
  e->setVolume(0.5f);
  std::vector<float> b = r.pull(64);
  EXPECT_NEAR(r.at(b, 10, 0), 0.1875f, 1e-6);
}

TEST(SoundMix, FadeOutStopEndsTheEvent)
{
  MixRig r;
  FMOD::Event *e = r.instance("p/g/fade");
  e->start();
  e->stop(false);
  // fadeOut 0.1 s is 4800 frames at 48 kHz. The level is 0.5 at the start, 0.25 halfway at frame
  // 2400 for a linear fade, and silent after frame 4800.
  std::vector<float> b = r.pull(4800 + 1024);
  EXPECT_NEAR(r.at(b, 0, 0), 0.5f, 1e-6);
  EXPECT_NEAR(r.at(b, 2400, 0), 0.25f, 1e-3);
  EXPECT_EQ(r.at(b, 4800 + 10, 0), 0.f);
  FMOD_EVENT_STATE st;
  e->getState(&st);
  EXPECT_FALSE(st & FMOD_EVENT_STATE_PLAYING);
}

TEST(SoundMix, ResamplesLinearlyFromLowerRates)
{
  SndRig r;
  WaveSpec s;
  s.kind = WaveSpec::SINE;
  s.rate = 22050;
  s.frames = 22050;
  // 441 Hz at 22050 Hz is exactly 50 frames per period, so the 1 s file holds 441 whole periods.
  s.frequency = 441.f; // whole periods in the file
  s.amplitude = 0.5f;
  r.wav("sine.wav", s);
  FMOD::Sound *snd = r.sound("sine.wav", 0x28);
  ASSERT_TRUE(snd);
  FMOD::Channel *c;
  ASSERT_EQ(r.sys->playSound(FMOD_CHANNEL_FREE, snd, false, &c), FMOD_OK);
  std::vector<float> b = r.pull(4800);
  for (int i = 0; i < 4800; i += 37)
  {
    // Output frame i maps to source position i × 22050 / 48000. For example, i = 37 gives
    // 16.996875, so frames 16 and 17 are blended with t ≈ 0.997.
    double src = i * 22050.0 / 48000.0;
    int a = int(src);
    double t = src - a;
    double expect = (1 - t) * wave_sample(s, a) + t * wave_sample(s, a + 1);
    ASSERT_NEAR(r.at(b, i, 0), expect, 1e-5) << i;
  }
}

// Plays a 48000-frame sine of amplitude 0.5, optionally through a 1 kHz lowpass on the master
// group. It returns the RMS of the left channel over 4800 frames taken after 2048 frames of
// settling. The sound, the channel and the lowpass are all released, so successive calls do not
// stack. Calls for the same frequency rewrite the same file.
static double sine_rms(SndRig &r, float freq, bool lowpass)
{
  WaveSpec s;
  s.kind = WaveSpec::SINE;
  s.frames = 48000;
  s.frequency = freq;
  s.amplitude = 0.5f;
  std::string name = "sine" + std::to_string(int(freq)) + ".wav";
  r.wav(name.c_str(), s);
  FMOD::Sound *snd;
  EXPECT_EQ(r.sys->createSound(r.path(name.c_str()).c_str(), 0x28, nullptr, &snd), FMOD_OK);
  FMOD::ChannelGroup *master;
  r.sys->getMasterChannelGroup(&master);
  FMOD::DSP *d = nullptr;
  if (lowpass)
  {
    EXPECT_EQ(r.sys->createDSPByType(FMOD_DSP_TYPE_LOWPASS, &d), FMOD_OK);
    EXPECT_EQ(d->setParameter(FMOD_DSP_LOWPASS_CUTOFF, 1000.f), FMOD_OK);
    EXPECT_EQ(master->addDSP(d, nullptr), FMOD_OK);
  }
  FMOD::Channel *c;
  r.sys->playSound(FMOD_CHANNEL_FREE, snd, false, &c);
  r.pull(2048); // settle
  std::vector<float> b = r.pull(4800);
  double sum = 0;
  for (int i = 0; i < 4800; i++)
    sum += double(r.at(b, i, 0)) * r.at(b, i, 0);
  c->stop();
  snd->release();
  if (d)
    d->release();
  return sqrt(sum / 4800);
}

TEST(SoundMix, LowpassAt1kHzCutsAn8kHzSineBy20dB)
{
  SndRig r;
  double dry8 = sine_rms(r, 8000.f, false), wet8 = sine_rms(r, 8000.f, true);
  double dry200 = sine_rms(r, 200.f, false), wet200 = sine_rms(r, 200.f, true);
  // The RMS of a sine with amplitude 0.5 is 0.5/√2 ≈ 0.354.
  EXPECT_NEAR(dry8, 0.5 / M_SQRT2, 1e-3);
  // −20 dB means the wet RMS is at most a tenth of the dry RMS at 8 kHz, while at 200 Hz the loss
  // stays within 1 dB.
  EXPECT_LE(20 * log10(wet8 / dry8), -20.0);
  EXPECT_GE(20 * log10(wet200 / dry200), -1.0);
}

TEST(SoundMix, HighpassEchoAndDistortionProcessOthersPassThrough)
{
  SndRig r;
  r.wav("dc.wav", snd_dc(0.5f, 48000));
  FMOD::Sound *snd = r.sound("dc.wav", 0x28);
  ASSERT_TRUE(snd);
  FMOD::ChannelGroup *master;
  r.sys->getMasterChannelGroup(&master);
  // After 9600 frames of 0.5 DC, only the highpass removes the level and only distortion reshapes
  // it. With k = 2, 1.5 / 2 = 0.75; the other effects hand the DC back unchanged.
  struct
  {
    FMOD_DSP_TYPE type;
    float expect; // a late sample of the DC input;
  } cases[] = {
    {FMOD_DSP_TYPE_HIGHPASS, 0.f},
    {FMOD_DSP_TYPE_DISTORTION, 3.f * 0.5f / (1 + 2 * 0.5f)}, // level 0.5: (1+k)x/(1+k|x|), k = 2
    {FMOD_DSP_TYPE_CHORUS, 0.5f},
    {FMOD_DSP_TYPE_COMPRESSOR, 0.5f},
    {FMOD_DSP_TYPE_SFXREVERB, 0.5f},
  };
  for (auto &c : cases)
  {
    FMOD::DSP *d;
    ASSERT_EQ(r.sys->createDSPByType(c.type, &d), FMOD_OK);
    ASSERT_EQ(master->addDSP(d, nullptr), FMOD_OK);
    EXPECT_EQ(master->addDSP(d, nullptr), FMOD_ERR_INVALID_PARAM); // already in a chain
    FMOD::Channel *ch;
    r.sys->playSound(FMOD_CHANNEL_FREE, snd, false, &ch);
    std::vector<float> b = r.pull(9600);
    EXPECT_NEAR(r.at(b, 9599, 0), c.expect, 1e-3) << c.type;
    ch->stop();
    // The effect is removed before it is released so each case runs with only its own effect on
    // the master group.
    d->remove();
    d->release();
  }
  // Echo: 10 ms delay, the delayed copy adds on top of the dry signal.
  FMOD::DSP *echo;
  // At 48 kHz a 10 ms delay is 480 frames: frame 100 holds only the dry 0.5, and frame 900 holds
  // the dry signal plus one delayed copy.
  ASSERT_EQ(r.sys->createDSPByType(FMOD_DSP_TYPE_ECHO, &echo), FMOD_OK);
  echo->setParameter(FMOD_DSP_ECHO_DELAY, 10.f);
  echo->setParameter(FMOD_DSP_ECHO_DECAYRATIO, 0.f);
  master->addDSP(echo, nullptr);
  FMOD::Channel *ch;
  r.sys->playSound(FMOD_CHANNEL_FREE, snd, false, &ch);
  std::vector<float> b = r.pull(960);
  EXPECT_NEAR(r.at(b, 100, 0), 0.5f, 1e-6);
  EXPECT_NEAR(r.at(b, 900, 0), 1.0f, 1e-6);
  echo->release(); // also leaves the chain
  b = r.pull(64);
  EXPECT_NEAR(r.at(b, 10, 0), 0.5f, 1e-6);
  // A mixer unit is not among the types this call creates.
  EXPECT_EQ(r.sys->createDSPByType(FMOD_DSP_TYPE_MIXER, &echo), FMOD_ERR_INVALID_PARAM);
}

// hall sets reflections to −10000, the bottom of the millibel scale, so its output is a reverb
// tail starting 10 ms late. silent drops the room level to −10000.
static const char *reverb_project = R"(
name:t="rv"
group{ name:t="g"
  event{ name:t="imp"; sound{ wave:t="imp.wav"; } }
}
reverb{ name:t="hall"; Room:i=0; RoomHF:i=0; Reflections:i=-10000; ReflectionsDelay:r=0; Reverb:i=0;
  ReverbDelay:r=0.01; DecayTime:r=1; HFReference:r=5000; Diffusion:r=100; }
reverb{ name:t="silent"; Room:i=-10000; Reverb:i=0; DecayTime:r=1; }
)";

static std::vector<float> impulse_run(SndRig &r, int frames)
{
  // A new instance is started on each call, and the frames pulled begin at its first sample.
  FMOD::Event *e = r.instance("rv/g/imp");
  EXPECT_EQ(e->start(), FMOD_OK);
  return r.pull(frames);
}

struct ReverbRig : SndRig
{
  ReverbRig()
  {
    WaveSpec s;
    s.kind = WaveSpec::IMPULSE;
    s.amplitude = 1.f;
    // A 64-frame impulse of amplitude 1, so the dry output starts with 1 at frame 0.
    s.frames = 64;
    wav("imp.wav", s);
    EXPECT_EQ(project("rv.fev", reverb_project), FMOD_OK);
  }
};

TEST(SoundReverb, InactiveOrSilentRoomLeavesTheDryMixExactly)
{
  std::vector<float> dry;
  {
    // A separate rig with no reverb object gives the reference dry output.
    ReverbRig r;
    dry = impulse_run(r, 4096);
  }
  EXPECT_EQ(dry[0], 1.f);
  for (const char *preset : {"hall", "silent"})
  {
    ReverbRig r;
    FMOD_REVERB_PROPERTIES props;
    ASSERT_EQ(r.es->getReverbPreset(preset, &props, nullptr), FMOD_OK);
    FMOD::EventReverb *rv;
    ASSERT_EQ(r.es->createEventReverb(&rv), FMOD_OK);
    rv->setProperties(&props);
    // hall is created but left inactive, and silent is active; both must reproduce the dry output
    // sample for sample.
    rv->setActive(strcmp(preset, "silent") == 0);
    std::vector<float> b = impulse_run(r, 4096);
    EXPECT_EQ(b, dry) << preset;
    rv->release();
  }
}

TEST(SoundReverb, ImpulseTailFalls60dBWithinTheDecayTime)
{
  for (float decay : {0.5f, 1.0f})
  {
    ReverbRig r;
    FMOD_REVERB_PROPERTIES props;
    ASSERT_EQ(r.es->getReverbPreset("hall", &props, nullptr), FMOD_OK);
    props.DecayTime = decay;
    FMOD::EventReverb *rv;
    ASSERT_EQ(r.es->createEventReverb(&rv), FMOD_OK);
    rv->setProperties(&props);
    rv->setActive(true);
    // Two and a half decay times of frames leave room for the tail to fall more than 35 dB.
    int n = int(48000 * decay * 2.5f);
    std::vector<float> b = impulse_run(r, n);
    // Schroeder backward integration of the tail (the dry impulse at frame 0 left out).
    std::vector<double> edc(n + 1, 0.0);
    // edc[i] is the energy of both channels from frame i to the end, so it never increases as i
    // grows. Frame 0 holds the dry impulse and is left out.
    for (int i = n - 1; i >= 1; i--)
      edc[i] = edc[i + 1] + double(r.at(b, i, 0)) * r.at(b, i, 0) + double(r.at(b, i, 1)) * r.at(b, i, 1);
    ASSERT_GT(edc[1], 0.0);
    auto cross = [&](double db) {
      for (int i = 1; i < n; i++)
        if (10 * log10(edc[i] / edc[1]) <= db)
          return i;
      return n;
    };
    // The time between the −5 dB and −35 dB points covers a 30 dB fall, which is doubled to
    // estimate 60 dB. For example, crossings at 2400 and 26400 are 24000 frames apart, which gives
    // 2 × 0.5 s = 1.0 s.
    double t60 = 2.0 * (cross(-35) - cross(-5)) / 48000.0;
    EXPECT_NEAR(t60, decay, decay * 0.25) << "decay " << decay;
    rv->release();
  }
}
