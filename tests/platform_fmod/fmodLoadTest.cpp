// Project and WAV readers: every count, size and reference is checked.
#include "fmodRig.h"
#include <string.h>
#include <atomic>
#include <thread>

// Text form of a small project that is read back piece by piece in the first test: the Speech
// category's volume, the base reverb preset, the range start of parameter p, and the event's link
// to Speech.
static const char *good_project = R"(
name:t="lp"
category{ name:t="Speech"; volume:r=0.8; }
group{ name:t="g"
  event{ name:t="e"; category:t="Speech"; sound{ wave:t="a.wav"; sync{ name:t="s"; sample:i=1; } }
    parameter{ name:t="p"; min:r=1; max:r=2; } }
}
reverb{ name:t="base"; Room:i=-500; DecayTime:r=2; }
)";

TEST(SoundLoad, WriterFixtureLoadsAndReadsBack)
{
  SndRig r;
  FMOD::EventProject *p;
  ASSERT_EQ(r.project("lp.fev", good_project, &p), FMOD_OK);
  FMOD::EventCategory *speech;
  ASSERT_EQ(r.es->getCategory("Speech", &speech), FMOD_OK);
  float v;
  speech->getVolume(&v);
  EXPECT_FLOAT_EQ(v, 0.8f);
  FMOD_REVERB_PROPERTIES props;
  int index = -1;
  ASSERT_EQ(r.es->getReverbPreset("base", &props, &index), FMOD_OK);
  // base is the only reverb block in the project, so its preset index is 0.
  EXPECT_EQ(index, 0);
  EXPECT_EQ(props.Room, -500);
  EXPECT_FLOAT_EQ(props.DecayTime, 2.f);
  EXPECT_EQ(props.RoomHF, -100); // the schema's default
  EXPECT_EQ(r.es->getReverbPreset("none", &props, &index), FMOD_ERR_EVENT_NOTFOUND);
  // Event paths read project name, then group, then event, so lp/g/e is event e in group g of
  // project lp.
  FMOD::Event *e = r.instance("lp/g/e");
  FMOD::EventParameter *par;
  ASSERT_EQ(e->getParameter("p", &par), FMOD_OK);
  float val;
  par->getValue(&val);
  EXPECT_EQ(val, 1.f); // a fresh instance starts at the range minimum
  FMOD::EventCategory *cat;
  e->getCategory(&cat);
  // Pointer equality shows the event resolved its category text to the same object the system
  // lookup returns, not to a copy.
  EXPECT_EQ(cat, speech);
}

TEST(SoundLoad, BrokenProjectsFailWithAnErrorResult)
{
  // Each case is a project that must be rejected, paired with the result the loader must return.
  // From the passing fixtures elsewhere, volume 1 and 0.8 load, so volume 2 and -1 fall outside
  // the accepted range, and so do min above max and minDistance above maxDistance.
  struct Case
  {
    const char *what, *text;
    FMOD_RESULT expect;
  } cases[] = {
    {"unknown category", "group{ name:t=\"g\"; event{ name:t=\"e\"; category:t=\"Nope\"; } }", FMOD_ERR_EVENT_NOTFOUND},
    {"bad playback mode", "group{ name:t=\"g\"; event{ name:t=\"e\"; maxPlayback:t=\"queue\"; } }", FMOD_ERR_FILE_BAD},
    {"zero instances", "group{ name:t=\"g\"; event{ name:t=\"e\"; maxInstances:i=0; } }", FMOD_ERR_FILE_BAD},
    {"too many instances", "group{ name:t=\"g\"; event{ name:t=\"e\"; maxInstances:i=100000; } }", FMOD_ERR_FILE_BAD},
    {"duplicate event", "group{ name:t=\"g\"; event{ name:t=\"e\"; } event{ name:t=\"e\"; } }", FMOD_ERR_FILE_BAD},
    {"duplicate group", "group{ name:t=\"g\"; } group{ name:t=\"g\"; }", FMOD_ERR_FILE_BAD},
    {"event outside a group", "event{ name:t=\"e\"; }", FMOD_ERR_FILE_BAD},
    {"distances", "group{ name:t=\"g\"; event{ name:t=\"e\"; minDistance:r=5; maxDistance:r=1; } }", FMOD_ERR_FILE_BAD},
    {"volume", "group{ name:t=\"g\"; event{ name:t=\"e\"; volume:r=2; } }", FMOD_ERR_FILE_BAD},
    {"parameter range", "group{ name:t=\"g\"; event{ name:t=\"e\"; parameter{ name:t=\"p\"; min:r=2; max:r=1; } } }",
      FMOD_ERR_FILE_BAD},
    {"negative sync", "group{ name:t=\"g\"; event{ name:t=\"e\"; sound{ wave:t=\"a\"; sync{ name:t=\"s\"; sample:i=-1; } } } }",
      FMOD_ERR_FILE_BAD},
    {"reverb range", "reverb{ name:t=\"r\"; DecayTime:r=50; }", FMOD_ERR_FILE_BAD},
    {"category volume", "category{ name:t=\"C\"; volume:r=-1; }", FMOD_ERR_FILE_BAD},
  };
  for (const Case &c : cases)
  {
    SndRig r;
    // Every case is prefixed with a valid category Made, so a rejection found late must also undo
    // something the loader has already added.
    std::string text = std::string("name:t=\"bad\"\ncategory{ name:t=\"Made\"; }\n") + c.text;
    // Setting p to a non-null value first means the check below proves that a failed load writes
    // null to the output.
    FMOD::EventProject *p = (FMOD::EventProject *)1;
    EXPECT_EQ(r.project("bad.fev", text.c_str(), &p), c.expect) << c.what;
    EXPECT_EQ(p, nullptr) << c.what;
    FMOD::EventCategory *cat;
    EXPECT_EQ(r.es->getCategory("Made", &cat), FMOD_ERR_EVENT_NOTFOUND) << c.what; // undone
    int n = -1;
    // A failed load must not leave a project counted, so n stays 0.
    r.es->getNumProjects(&n);
    EXPECT_EQ(n, 0) << c.what;
  }
}

TEST(SoundLoad, TruncatedOrForeignImagesFail)
{
  SndRig r;
  std::vector<uint8_t> image;
  // The image is built once; the rest of the test loads cut or corrupted copies from memory.
  ASSERT_TRUE(build_sound_project(good_project, image));
  FMOD::EventProject *p;
  ASSERT_EQ(fmod_test_load_project_memory(r.es, image.data(), int(image.size()), "lp.fev", &p), FMOD_OK);
  p->release(); // the system's lists have grown
  // The baseline is taken after one full load and release, so lists that grew during that load do
  // not count as leaks of the failing loads below.
  int live = fmod_test_live_allocations();
  // Cuts at 0, 3, 6 and so on up to the full size minus one: every one of these prefixes must
  // fail, including the empty one.
  for (size_t cut = 0; cut < image.size(); cut += 3)
  {
    FMOD::EventProject *p;
    FMOD_RESULT res = fmod_test_load_project_memory(r.es, image.data(), int(cut), "cut.fev", &p);
    EXPECT_NE(res, FMOD_OK) << cut;
  }
  // A stored size that disagrees, counts that run past the end, and the text form.
  std::vector<uint8_t> grown = image;
  // One extra byte makes the buffer length disagree with the size stored in the image.
  grown.push_back(0);
  EXPECT_EQ(fmod_test_load_project_memory(r.es, grown.data(), int(grown.size()), "g.fev", &p), FMOD_ERR_FILE_BAD);
  const char *text = "name:t=\"t\"";
  // The text form handed in as bytes is refused as FMOD_ERR_FORMAT, not FMOD_ERR_FILE_BAD.
  EXPECT_EQ(fmod_test_load_project_memory(r.es, text, int(strlen(text)), "t.fev", &p), FMOD_ERR_FORMAT);
  // The cut, grown and text loads above must all free what they allocated.
  EXPECT_EQ(fmod_test_live_allocations(), live);
  // Each 4-byte word from offset 12 onward is replaced in turn by 0x7FFFFFF0; the result is not
  // checked, only that every load returns.
  for (size_t at = 12; at + 4 <= image.size(); at += 4)
  {
    std::vector<uint8_t> bad = image;
    uint32_t big = 0x7FFFFFF0;
    memcpy(bad.data() + at, &big, 4);
    fmod_test_load_project_memory(r.es, bad.data(), int(bad.size()), "b.fev", &p); // no crash, no hang
    if (p)
      p->release();
  }
  EXPECT_EQ(r.es->load("absent.fev", nullptr, &p), FMOD_ERR_FILE_NOTFOUND);
  // After all the failures, the unchanged image still loads under its first name.
  ASSERT_EQ(fmod_test_load_project_memory(r.es, image.data(), int(image.size()), "lp.fev", &p), FMOD_OK);
}

// Writes v at byte offset at in host byte order; nothing checks that at plus the width fits inside
// b.
static void sndw_put32(std::vector<uint8_t> &b, size_t at, uint32_t v) { memcpy(b.data() + at, &v, 4); }
static void sndw_put16(std::vector<uint8_t> &b, size_t at, uint16_t v) { memcpy(b.data() + at, &v, 2); }

TEST(SoundLoad, WavReaderChecksEveryChunk)
{
  // 100 mono frames at the default rate of 48000; the marker at frame 100 equals the frame count
  // and is accepted, while the case below at 101 is rejected.
  WaveSpec s = snd_dc(0.5f, 100);
  s.markers.push_back({10, "ten"});
  s.markers.push_back({100, "end"});
  const std::vector<uint8_t> good = build_wav(s);
  unsigned frames;
  int ch, rate, syncs;
  ASSERT_EQ(fmod_test_parse_wav(good.data(), good.size(), &frames, &ch, &rate, &syncs), FMOD_OK);
  EXPECT_EQ(frames, 100u);
  EXPECT_EQ(ch, 1);
  EXPECT_EQ(rate, 48000);
  EXPECT_EQ(syncs, 2);
  // Layout of the generated file: RIFF header 12, fmt chunk at 12 (24 bytes), data at 36.
  const size_t fmt = 12 + 8, data = 36;
  // With 100 frames taking 400 data bytes after the 8-byte data header, the cue chunk starts at
  // 444. fmt is the start of the fmt chunk body, and its standard field offsets are used below:
  // channels at 2, rate at 4, block align at 12, bits at 14.
  const size_t cue = data + 8 + 400;
  struct Case
  {
    const char *what;
    void (*edit)(std::vector<uint8_t> &);
    FMOD_RESULT expect;
  } cases[] = {
    {"data chunk past the end", [](std::vector<uint8_t> &b) { sndw_put32(b, data + 4, 100000); }, FMOD_ERR_FILE_BAD},
    {"riff size past the end", [](std::vector<uint8_t> &b) { sndw_put32(b, 4, uint32_t(b.size())); }, FMOD_ERR_FILE_BAD},
    {"three channels", [](std::vector<uint8_t> &b) { sndw_put16(b, fmt + 2, 3); }, FMOD_ERR_FORMAT},
    {"12-bit samples", [](std::vector<uint8_t> &b) { sndw_put16(b, fmt + 14, 12); }, FMOD_ERR_FORMAT},
    {"block align", [](std::vector<uint8_t> &b) { sndw_put16(b, fmt + 12, 8); }, FMOD_ERR_FORMAT},
    {"rate", [](std::vector<uint8_t> &b) { sndw_put32(b, fmt + 4, 5); }, FMOD_ERR_FORMAT},
    {"adpcm", [](std::vector<uint8_t> &b) { sndw_put16(b, fmt, 2); }, FMOD_ERR_FORMAT},
    {"no fmt", [](std::vector<uint8_t> &b) { memcpy(b.data() + 12, "junk", 4); }, FMOD_ERR_FORMAT},
    {"cue count", [](std::vector<uint8_t> &b) { sndw_put32(b, cue + 8, 1000); }, FMOD_ERR_FILE_BAD},
    {"cue past the samples", [](std::vector<uint8_t> &b) { sndw_put32(b, cue + 12 + 20, 101); }, FMOD_ERR_FILE_BAD},
    {"not a wave", [](std::vector<uint8_t> &b) { memcpy(b.data() + 8, "AVI ", 4); }, FMOD_ERR_FORMAT},
  };
  // Confirms the layout arithmetic above before any case writes through cue.
  ASSERT_EQ(memcmp(good.data() + cue, "cue ", 4), 0);
  for (const Case &c : cases)
  {
    std::vector<uint8_t> b = good;
    c.edit(b);
    // All four outputs may be null when only the result is wanted.
    EXPECT_EQ(fmod_test_parse_wav(b.data(), b.size(), nullptr, nullptr, nullptr, nullptr), c.expect) << c.what;
  }
  // Every strict prefix fails, including cuts that drop only part of the trailing cue chunk.
  for (size_t cut = 0; cut < good.size(); cut++)
    EXPECT_NE(fmod_test_parse_wav(good.data(), cut, nullptr, nullptr, nullptr, nullptr), FMOD_OK) << cut;
}

TEST(SoundLoad, WavSampleFormatsDecodeToTheSameLevel)
{
  SndRig r;
  // 480 frames written as 16-bit stereo, which must decode to the same 0.5 level as the float
  // fixtures.
  WaveSpec s = snd_dc(0.5f, 480);
  s.format = WaveSpec::PCM16;
  s.channels = 2;
  r.wav("pcm16.wav", s);
  FMOD::Sound *snd = r.sound("pcm16.wav", 0x28);
  ASSERT_TRUE(snd);
  float freq;
  int channels;
  snd->getDefaults(&freq, &channels);
  EXPECT_EQ(freq, 48000.f);
  EXPECT_EQ(channels, 2);
  FMOD::Channel *c;
  r.sys->playSound(FMOD_CHANNEL_FREE, snd, false, &c);
  std::vector<float> b = r.pull(64);
  EXPECT_NEAR(r.at(b, 10, 0), 16384.f / 32768.f, 1e-6); // 0.5 * 32767 rounded
  EXPECT_NEAR(r.at(b, 10, 1), 16384.f / 32768.f, 1e-6);
  // A failed createSound also writes null to its output pointer.
  EXPECT_EQ(r.sys->createSound(r.path("none.wav").c_str(), 0x28, nullptr, &snd), FMOD_ERR_FILE_NOTFOUND);
  EXPECT_EQ(snd, nullptr);
}

// A level's loading job loads projects while the audio thread mixes: a new category's volume is
// set under the device's lock (ThreadSanitizer sees the race) and is the one the file gives.
TEST(SoundLoad, ProjectsLoadBesideTheMixer)
{
  // 40 projects, each adding its own category Ci at volume 0.25, are loaded on a second thread
  // while this thread keeps mixing.
  SndRig r;
  constexpr int PROJECTS = 40;
  std::vector<std::vector<uint8_t>> images(PROJECTS);
  for (int i = 0; i < PROJECTS; i++)
  {
    std::string text = "name:t=\"p" + std::to_string(i) + "\"\ncategory{ name:t=\"C" + std::to_string(i) +
                       "\"; volume:r=0.25; }\n";
    ASSERT_TRUE(build_sound_project(text.c_str(), images[i]));
  }
  std::atomic<bool> done{false};
  // loaded is incremented on the job thread; done is polled by the mixing loop while the job is
  // still running.
  std::atomic<int> loaded{0};
  std::thread job([&] {
    for (int i = 0; i < PROJECTS; i++)
    {
      FMOD::EventProject *p = nullptr;
      std::string name = "p" + std::to_string(i) + ".fev";
      if (fmod_test_load_project_memory(r.es, images[i].data(), int(images[i].size()), name.c_str(), &p) == FMOD_OK)
        loaded++;
    }
    done = true;
  });
  // Mixing in 256-frame blocks until the job finishes makes every load overlap with mixing.
  while (!done)
    r.pull(256);
  job.join();
  EXPECT_EQ(loaded, PROJECTS);
  FMOD::EventCategory *cat = nullptr;
  // Any of the categories would do; the check is that the value set while mixing is the file's
  // 0.25.
  ASSERT_EQ(r.es->getCategory("C7", &cat), FMOD_OK);
  float vol = 0.f;
  cat->getVolume(&vol);
  EXPECT_EQ(vol, 0.25f);
}
