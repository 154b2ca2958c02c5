// The sound library's mixer and streams against plain loops doing the same work:
//  - 32 voices (16 3D, 16 2D) of a 44.1 kHz wave mixed to 48 kHz stereo in 1024-frame blocks,
//    against a float loop with the same linear resampling, per-voice gains and sums (limit 1.5);
//  - a 60 s Ogg Vorbis stream played out through one voice, against an ov_read_float loop over
//    the same file: at the output rate (limit 1.1) and at 44.1 kHz (resampled; shown without one);
//  - a 60 s Ogg Vorbis file loaded whole into a sound (createSound), against an ov_read_float loop
//    interleaving the same file into a buffer sized from its length (limit 1.2).
#include "common/alternated.h"
#include <fmod/fmod_event.h>
#include <fmod/fmod_test.h>
#include <math.h>
#include <memory>
#include <projectWrite.h>
#include <stdlib.h>
#include <string>
#include <vector>
#include <vorbis/vorbisfile.h>
#include <waveWrite.h>

namespace
{
struct BenchSound
{
  std::string dir;
  FMOD::EventSystem *es = nullptr;
  FMOD::System *sys = nullptr;
  BenchSound()
  {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    char tmpl[] = "/tmp/ostrel_sndbench_XXXXXX";
    dir = mkdtemp(tmpl) ? tmpl : "/tmp";
    fmod_test_hold_device(true);
    FMOD::EventSystem_Create(&es);
    es->getSystemObject(&sys);
    es->init(32, 0, nullptr);
    es->setMediaPath((dir + "/").c_str());
  }
  ~BenchSound()
  {
    es->release();
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0)
      fprintf(stderr, "cannot remove %s\n", dir.c_str());
  }
};

WaveSpec bench_sine(uint32_t frames)
{
  WaveSpec s;
  s.kind = WaveSpec::SINE;
  s.rate = 44100;
  s.frames = frames;
  s.frequency = 441.f;
  s.amplitude = 0.25f;
  return s;
}

// The reference mixer: per voice a 32.32 position, linear interpolation, two gains, stereo sums.
struct PlainVoice
{
  uint64_t pos, step;
  float gl, gr;
};

void plain_mix(const std::vector<float> &src, std::vector<PlainVoice> &voices, float *out, int frames)
{
  const uint64_t n = src.size();
  for (int i = 0; i < frames * 2; i++)
    out[i] = 0.f;
  for (PlainVoice &v : voices)
  {
    uint64_t pos = v.pos;
    for (int i = 0; i < frames; i++)
    {
      uint64_t a = pos >> 32;
      if (a >= n)
      {
        pos -= n << 32;
        a = pos >> 32;
      }
      uint64_t b = a + 1 < n ? a + 1 : 0;
      float t = float(uint32_t(pos)) * (1.f / 4294967296.f);
      float s = src[a] + (src[b] - src[a]) * t;
      out[i * 2] += s * v.gl;
      out[i * 2 + 1] += s * v.gr;
      pos += v.step;
    }
    v.pos = pos;
  }
}

void BM_Mix32Voices(benchmark::State &state)
{
  BenchSound b;
  WaveSpec spec = bench_sine(44100);
  write_file_bytes((b.dir + "/sine.wav").c_str(), build_wav(spec));
  std::vector<uint8_t> image;
  build_sound_project(R"(name:t="b"
category{ name:t="FX"; volume:r=0.8; }
group{ name:t="g"
  event{ name:t="flat"; category:t="FX"; maxInstances:i=16; sound{ wave:t="sine.wav"; loop:b=yes; } }
  event{ name:t="spatial"; category:t="FX"; mode3d:b=yes; minDistance:r=2; maxInstances:i=16;
    sound{ wave:t="sine.wav"; loop:b=yes; } }
})",
    image);
  write_file_bytes((b.dir + "/b.fev").c_str(), image);
  FMOD::EventProject *p;
  if (b.es->load("b.fev", nullptr, &p) != FMOD_OK)
  {
    state.SkipWithError("project");
    return;
  }
  for (int i = 0; i < 32; i++)
  {
    FMOD::Event *e;
    b.es->getEvent(i < 16 ? "b/g/flat" : "b/g/spatial", FMOD_EVENT_DEFAULT, &e);
    FMOD_VECTOR pos{float(i - 24), 0.f, float(i)};
    e->set3DAttributes(&pos, nullptr);
    e->start();
  }
  std::vector<float> src(spec.frames);
  for (uint32_t i = 0; i < spec.frames; i++)
    src[i] = wave_sample(spec, i);
  std::vector<PlainVoice> plain(32);
  for (int i = 0; i < 32; i++)
    plain[i] = {uint64_t(i) << 32, (uint64_t(44100) << 32) / 48000, 0.4f + i * 0.01f, 0.5f - i * 0.01f};
  std::vector<float> outS(1024 * 2), outR(1024 * 2);
  const int blocks = 47; // about one second of sound per round
  auto subject = [&] {
    for (int k = 0; k < blocks; k++)
      fmod_test_mix(b.sys, outS.data(), 1024);
    benchmark::DoNotOptimize(outS.data());
  };
  auto reference = [&] {
    for (int k = 0; k < blocks; k++)
      plain_mix(src, plain, outR.data(), 1024);
    benchmark::DoNotOptimize(outR.data());
  };
  for (auto _ : state)
  {
    AlternatedRatio a = time_alternated(15, subject, reference);
    state.counters["ratio"] = a.median;
    state.counters["ours_us"] = a.subjectUs;
    state.counters["plain_us"] = a.referenceUs;
  }
  report_alternated("mix: 32 voices (16 3D), 44.1 to 48 kHz, 1024-frame blocks vs plain loop", 5, 15, 1.5, subject,
    reference);
}
BENCHMARK(BM_Mix32Voices)->Iterations(1)->Unit(benchmark::kMillisecond);

// Five alternated rounds of a file's decoding, their ratio and median times as counters.
template <class Subject, class Reference>
void count_alternated(benchmark::State &state, Subject &subject, Reference &reference)
{
  AlternatedRatio a = time_alternated(5, subject, reference);
  state.counters["ratio"] = a.median;
  state.counters["ours_ms"] = a.subjectUs / 1e3;
  state.counters["plain_ms"] = a.referenceUs / 1e3;
}

// Argument: the file's rate (48000 plays without resampling; 44100 is resampled to 48 kHz).
void BM_OggStream60s(benchmark::State &state)
{
  BenchSound b;
  WaveSpec spec = bench_sine(uint32_t(state.range(0)) * 60);
  spec.rate = int(state.range(0));
  spec.channels = 2;
  std::string file = b.dir + "/long.ogg";
  write_file_bytes(file.c_str(), build_ogg(spec, 0.4f));
  std::vector<float> out(1024 * 2);
  auto subject = [&] {
    FMOD::Sound *snd;
    FMOD::Channel *c;
    if (b.sys->createStream(file.c_str(), 0x29, nullptr, &snd) != FMOD_OK ||
        b.sys->playSound(FMOD_CHANNEL_FREE, snd, false, &c) != FMOD_OK)
      abort();
    bool playing = true;
    while (c->isPlaying(&playing) == FMOD_OK && playing)
    {
      fmod_test_pump_streams(b.sys);
      fmod_test_mix(b.sys, out.data(), 1024);
    }
    snd->release();
  };
  auto reference = [&] {
    OggVorbis_File vf;
    if (ov_fopen(file.c_str(), &vf) != 0)
      abort();
    float **pcm;
    int bs;
    double sum = 0;
    long n;
    while ((n = ov_read_float(&vf, &pcm, 1024, &bs)) != 0)
      if (n > 0)
        sum += pcm[0][0];
    benchmark::DoNotOptimize(sum);
    ov_clear(&vf);
  };
  for (auto _ : state)
    count_alternated(state, subject, reference);
  char what[128];
  snprintf(what, sizeof(what), "stream: 60 s Ogg (%d Hz stereo) through a voice vs ov_read_float loop", int(state.range(0)));
  // The limit holds for a stream at the output rate; resampling adds its own cost on top.
  report_alternated(what, 5, 5, state.range(0) == 48000 ? 1.1 : 0.0, subject, reference);
}
BENCHMARK(BM_OggStream60s)->Arg(48000)->Arg(44100)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_OggWholeFile60s(benchmark::State &state)
{
  BenchSound b;
  WaveSpec spec = bench_sine(48000 * 60);
  spec.rate = 48000;
  spec.channels = 2;
  std::string file = b.dir + "/whole.ogg";
  write_file_bytes(file.c_str(), build_ogg(spec, 0.4f));
  auto subject = [&] {
    FMOD::Sound *snd;
    if (b.sys->createSound(file.c_str(), 0, nullptr, &snd) != FMOD_OK)
      abort();
    snd->release();
  };
  auto reference = [&] {
    OggVorbis_File vf;
    if (ov_fopen(file.c_str(), &vf) != 0)
      abort();
    const int ch = ov_info(&vf, -1)->channels;
    const size_t total = size_t(ov_pcm_total(&vf, -1));
    std::unique_ptr<float[]> s(new float[total * ch]); // left uninitialised, as the sound's is
    float **pcm;
    int bs;
    size_t frames = 0;
    long n;
    while ((n = ov_read_float(&vf, &pcm, 4096, &bs)) != 0)
      if (n > 0)
      {
        for (long i = 0; i < n && frames < total; i++, frames++)
          for (int c = 0; c < ch; c++)
            s[frames * ch + c] = pcm[c][i];
      }
    benchmark::DoNotOptimize(s.get());
    ov_clear(&vf);
  };
  for (auto _ : state)
    count_alternated(state, subject, reference);
  report_alternated("whole file: 60 s Ogg (48 kHz stereo) into a sound vs ov_read_float loop", 5, 5, 1.2, subject,
    reference);
}
BENCHMARK(BM_OggWholeFile60s)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
