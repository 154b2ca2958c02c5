/*
 * Tests the launcher's WAV player against a recording wave output. The recorder logs each device
 * call as text, and a queued buffer only plays out when the test calls finish(). The fixture
 * installs the recorder, builds a pack of generated WAV files and cut-down variants, and points
 * wav_data_pack at it. Each test drives playSound, stopSound or the WavPlayer's pauseAll,
 * resumeAll and closeAll, then compares the drained log. finish() reports a buffer through
 * wave_buffer_done, so waitFor is needed to catch the player's answer. Two further fixtures run
 * sounds on SDL's dummy driver in real time and through a minimised or restored app window.
 */
#include "ostrelPaths.h"
#include <launcherScript/scriptTestUtil.h>
#include <launcherApp/appTestUtil.h>
#include <waveWrite.h>
#include <wavPlayer.h>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <random>

namespace
{
// Devices numbered from 1 that record every call as "call n"; a buffer is played out when the
// test says so.
class RecordingWaveOutput : public WaveOutput
{
public:
  // The count deviceCount reports; with 0 a play makes no device call at all.
  unsigned devices = 1;
  // When set, open still logs its format but returns null.
  bool openFails = false;

  unsigned deviceCount() override { return devices; }
  // Handles are consecutive integers from 1, cast to pointers. Because opened only grows, a handle
  // is never reused: after the first device is closed, the next open returns 2. The log line is
  // rate/channels/bits.
  void *open(const WaveFormat &f) override
  {
    std::lock_guard<std::mutex> g(lock);
    log.push_back("open " + std::to_string(f.samplesPerSec) + "/" + std::to_string(f.channels) + "/" +
                  std::to_string(f.bitsPerSample));
    if (openFails)
      return nullptr;
    intptr_t n = ++opened;
    current[n] = nullptr;
    return (void *)n;
  }
  // The comma expression logs first and then returns the result of the assignment, which is true.
  bool prepare(void *d, WaveHeader *h) override { return note("prepare", d), h->prepared = true; }
  bool write(void *d, WaveHeader *h) override
  {
    std::lock_guard<std::mutex> g(lock);
    // A second write of a buffer still queued is logged as "refused". This is how a looping sound
    // turns away a second play on its busy device.
    bool ok = h->prepared && !h->queued;
    log.push_back(std::string(ok ? "write " : "refused ") + std::to_string((intptr_t)d));
    if (ok)
      h->queued = true, current[(intptr_t)d] = h, lengths.push_back(h->length);
    return ok;
  }
  bool pause(void *d) override { return note("pause", d), true; }
  bool restart(void *d) override { return note("restart", d), true; }
  // Only clears the queued flag. No wave_buffer_done follows, so a reset buffer gets no played-out
  // report.
  void reset(void *d) override
  {
    std::lock_guard<std::mutex> g(lock);
    log.push_back("reset " + std::to_string((intptr_t)d));
    if (WaveHeader *h = current[(intptr_t)d])
      h->queued = false;
    current[(intptr_t)d] = nullptr;
  }
  void unprepare(void *d, WaveHeader *h) override
  {
    note("unprepare", d);
    h->prepared = false;
  }
  void close(void *d) override
  {
    note("close", d);
    std::lock_guard<std::mutex> g(lock);
    // Erasing on close is what the race test's final check on current depends on.
    current.erase((intptr_t)d);
  }

  // The device's queued buffer plays out (as the device's own thread would report it).
  bool finish(intptr_t d)
  {
    // Returns false for an unknown handle or an idle device, so random handles are harmless. The
    // lock is dropped before wave_buffer_done: if the player called write or unprepare back on
    // this thread, the non-recursive mutex would deadlock.
    WaveHeader *h = nullptr;
    {
      std::lock_guard<std::mutex> g(lock);
      auto it = current.find(d);
      if (it == current.end() || !it->second)
        return false;
      h = it->second;
      h->queued = false;
      it->second = nullptr;
    }
    wave_buffer_done((void *)d, h);
    return true;
  }
  std::string take()
  {
    std::lock_guard<std::mutex> g(lock);
    // Joins the entries with ", " and clears the log, so each expectation sees only the calls made
    // since the previous take.
    std::string out;
    for (auto &s : log)
      out += (out.empty() ? "" : ", ") + s;
    log.clear();
    return out;
  }
  // Waits for the player thread's answer to a played-out buffer.
  std::string waitFor(const std::string &entry)
  {
    // About two seconds of 1 ms polls. On timeout it returns whatever was logged, so the
    // comparison fails instead of hanging.
    for (int i = 0; i < 2000; i++)
    {
      {
        std::lock_guard<std::mutex> g(lock);
        for (auto &s : log)
          if (s == entry)
            goto found;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  found:
    return take();
  }

  std::mutex lock;
  std::vector<std::string> log;
  // Maps each open handle to its queued header, or null while the device is idle.
  std::map<intptr_t, WaveHeader *> current;
  // Filled under the lock but read by the tests directly, once the calls have been made.
  std::vector<uint32_t> lengths;
  intptr_t opened = 0;

private:
  void note(const char *what, void *d)
  {
    std::lock_guard<std::mutex> g(lock);
    log.push_back(std::string(what) + " " + std::to_string((intptr_t)d));
  }
};

// A sine wave through build_wav, with its bytes in a string. 100 mono PCM16 frames give 200 bytes
// of samples.
std::string wav_bytes(WaveSpec::Format format, uint32_t frames, int channels = 1, int rate = 22050)
{
  WaveSpec s;
  s.kind = WaveSpec::SINE;
  s.format = format;
  s.frames = frames;
  s.channels = channels;
  s.rate = rate;
  std::vector<uint8_t> b = build_wav(s);
  return std::string(b.begin(), b.end());
}

// Little-endian, as WAV header fields are.
void put16(std::string &s, size_t at, uint16_t v)
{
  s[at] = char(v & 255);
  s[at + 1] = char(v >> 8);
}
} // namespace

class LauncherWavPlayer : public LauncherScriptTest
{
protected:
  void SetUp() override
  {
    LauncherScriptTest::SetUp();
    // Installed before the script starts, so every device call made afterwards reaches the
    // recorder.
    set_wave_output(&out);
    // A valid 10-frame file from which the malformed variants are cut.
    std::string bad = wav_bytes(WaveSpec::PCM16, 10);
    // short.wav keeps 43 bytes, one short of the 44-byte header. odd.wav has 20 sample bytes plus
    // one stray byte.
    std::map<std::string, std::string> files = {
      {"sounds/click.wav", wav_bytes(WaveSpec::PCM16, 100)},
      {"music.wav", wav_bytes(WaveSpec::PCM16, 200, 2)},
      {"third.wav", wav_bytes(WaveSpec::PCM8, 50)},
      {"short.wav", bad.substr(0, 43)},
      {"odd.wav", wav_bytes(WaveSpec::PCM16, 10) + "x"},
    };
    std::string f = bad;
    // Byte 20 holds the format tag; 3 makes it "not PCM".
    f[20] = 3;
    files["float.wav"] = f;
    f = bad;
    // Zero channels at offset 22.
    put16(f, 22, 0);
    files["mute.wav"] = f;
    f = bad;
    // A block alignment of 3 at offset 32 cannot fit 16-bit mono.
    put16(f, 32, 3);
    files["align.wav"] = f;
    ASSERT_TRUE(startScript("", files));
    // The pack exists only once startScript has run.
    wav_data_pack = pack.get();
    // Drops the script's start-up log so each test sees only its own lines.
    ScriptTestLog::take();
  }
  void TearDown() override
  {
    // Closing before detaching lets the closing calls still reach the recorder, which lives as
    // long as the fixture.
    sounds.closeAll();
    set_wave_output(nullptr);
    wav_data_pack = nullptr;
    LauncherScriptTest::TearDown();
  }

  RecordingWaveOutput out;
  WavPlayer sounds;
};

TEST_F(LauncherWavPlayer, OnePathInAnyCaseOrSlashesIsOneSound)
{
  ASSERT_EQ(run("playSound(\"sounds/click.wav\", false);"), "");
  EXPECT_EQ(out.take(), "open 22050/1/16, prepare 1, write 1");
  ASSERT_TRUE(out.finish(1));
  // The unprepare comes from the player's own answer to the played-out buffer, not from this
  // thread.
  EXPECT_EQ(out.waitFor("unprepare 1"), "unprepare 1");
  playSound("SOUNDS\\Click.WAV", false);
  // The device stays open after the sound ends, so no open appears here.
  EXPECT_EQ(out.take(), "prepare 1, write 1") << "a finished one-shot plays again on its device";
  stopSound("Sounds/CLICK.wav/");
  EXPECT_EQ(out.take(), "reset 1, unprepare 1, close 1");
  // Stopping a stopped sound or an unknown path makes no device call.
  stopSound("sounds/click.wav");
  stopSound("never.wav");
  EXPECT_EQ(out.take(), "");
  playSound("sounds/click.wav", false);
  EXPECT_EQ(out.take(), "open 22050/1/16, prepare 2, write 2") << "a stopped sound opens a new device";
  // 100 frames of 2 bytes each.
  EXPECT_EQ(out.lengths.back(), 200u);
}

TEST_F(LauncherWavPlayer, ALoopingSoundKeepsLooping)
{
  playSound("music.wav", true);
  playSound("music.wav", false);
  // The looping sound's buffer is still queued, so the one-shot play is refused on the same device
  // instead of opening another.
  EXPECT_EQ(out.take(), "open 22050/2/16, prepare 1, write 1, prepare 1, refused 1");
  for (int i = 0; i < 3; i++)
  {
    ASSERT_TRUE(out.finish(1));
    // Each played-out buffer of a looping sound is written again on the same device.
    EXPECT_EQ(out.waitFor("write 1"), "write 1") << i;
  }
  stopSound("music.wav");
  EXPECT_EQ(out.take(), "reset 1, unprepare 1, close 1");
}

TEST_F(LauncherWavPlayer, MinimisingPausesEverySoundAndNewOnesStillPlay)
{
  playSound("sounds/click.wav", false);
  playSound("music.wav", true);
  out.take();
  sounds.pauseAll();
  EXPECT_EQ(out.take(), "pause 1, pause 2");
  playSound("third.wav", false);
  // A sound started while everything is paused still opens and writes. resumeAll then restarts it
  // along with the others.
  EXPECT_EQ(out.take(), "open 22050/1/8, prepare 3, write 3");
  sounds.resumeAll();
  EXPECT_EQ(out.take(), "restart 1, restart 2, restart 3");
  sounds.closeAll();
  EXPECT_EQ(out.take(), "reset 1, unprepare 1, close 1, reset 2, unprepare 2, close 2, reset 3, unprepare 3, close 3");
  // A second closeAll has nothing left to close.
  sounds.closeAll();
  EXPECT_EQ(out.take(), "");
}

TEST_F(LauncherWavPlayer, BrokenHeadersGiveALogLineAndNoSound)
{
  struct Case
  {
    const char *path, *log;
  } cases[] = {
    {"short.wav", "Sound file \"short.wav\" can't be played: too short\n"},
    {"float.wav", "Sound file \"float.wav\" can't be played: not PCM\n"},
    {"mute.wav", "Sound file \"mute.wav\" can't be played: bad channel count\n"},
    {"align.wav", "Sound file \"align.wav\" can't be played: bad block alignment\n"},
    {"missing.wav", "Couldn't find sound file \"missing.wav\"\n"},
  };
  for (const Case &c : cases)
  {
    playSound(c.path, false);
    EXPECT_EQ(ScriptTestLog::take(), c.log);
    EXPECT_EQ(out.take(), "") << c.path;
  }
  playSound("odd.wav", false);
  EXPECT_EQ(out.take(), "open 22050/1/16, prepare 1, write 1");
  // 21 bytes follow the header, and only whole 2-byte blocks count, giving 20.
  EXPECT_EQ(out.lengths.back(), 20u) << "the samples past byte 44 in whole blocks";
}

TEST_F(LauncherWavPlayer, WithoutADeviceTheRecordStaysSilentUntilStopped)
{
  out.devices = 0;
  playSound("music.wav", true);
  playSound("music.wav", true);
  EXPECT_EQ(out.take(), "");
  out.devices = 3;
  out.openFails = true;
  playSound("third.wav", true);
  // With three devices reported and every open failing, one play logs three opens.
  EXPECT_EQ(out.take(), "open 22050/1/8, open 22050/1/8, open 22050/1/8");
  sounds.pauseAll();
  stopSound("music.wav");
  stopSound("third.wav");
  // Sounds that never got a device make no calls when paused or stopped.
  EXPECT_EQ(out.take(), "");
  out.openFails = false;
  playSound("music.wav", true);
  // No open has succeeded yet, so the first real device is handle 1.
  EXPECT_EQ(out.take(), "open 22050/2/16, prepare 1, write 1");
}

TEST_F(LauncherWavPlayer, HeaderChecksReadOnlyTheBytesGiven)
{
  struct Case
  {
    uint16_t tag, channels, align, bits;
    uint32_t rate;
    const char *reason;
  } cases[] = {
    {1, 2, 4, 16, 44100, nullptr}, {1, 1, 3, 24, 48000, nullptr}, {1, 8, 32, 32, 8000, nullptr},
    {0xFFFE, 2, 4, 16, 44100, "not PCM"}, {1, 9, 18, 16, 44100, "bad channel count"},
    {1, 1, 2, 12, 44100, "bad sample size"}, {1, 1, 2, 16, 0, "bad sample rate"},
    {1, 2, 2, 16, 44100, "bad block alignment"},
  };
  for (const Case &c : cases)
  {
    // A 50-byte buffer leaves 6 bytes after the 44-byte header. The expected length is those 6
    // bytes in whole blocks: align 4 gives 4, align 3 gives 6, align 32 gives 0.
    uint8_t h[50] = {};
    h[20] = uint8_t(c.tag), h[21] = uint8_t(c.tag >> 8), h[22] = uint8_t(c.channels);
    memcpy(h + 24, &c.rate, 4);
    h[32] = uint8_t(c.align), h[34] = uint8_t(c.bits);
    WaveFormat f;
    uint32_t length = 99;
    // On success the reason must be set to null, which EXPECT_STREQ compares against c.reason.
    const char *reason = "unset";
    bool ok = read_wave_header(h, sizeof(h), f, length, &reason);
    EXPECT_EQ(ok, c.reason == nullptr);
    EXPECT_STREQ(reason, c.reason);
    if (ok)
    {
      EXPECT_EQ(length, 6u / c.align * c.align);
    }
  }
  WaveFormat f;
  uint32_t length;
  // Null data fails even with a nonzero size, and the reason pointer may itself be null.
  EXPECT_FALSE(read_wave_header(nullptr, 100, f, length, nullptr));
}

TEST_F(LauncherWavPlayer, PlayingAndStoppingRaceTheDevicesReports)
{
  std::atomic<bool> stop{false};
  std::thread device([&] {
    // Fixed seeds make the interleaving of calls repeatable from run to run, though the timing
    // between the threads still varies.
    std::mt19937 rng(7);
    while (!stop)
    {
      // Handles above those opened make finish return false.
      out.finish(1 + intptr_t(rng() % 16));
      std::this_thread::yield();
    }
  });
  const char *paths[] = {"sounds/click.wav", "music.wav", "third.wav"};
  std::mt19937 rng(11);
  for (int i = 0; i < 3000; i++)
  {
    const char *p = paths[rng() % 3];
    switch (rng() % 4)
    {
      case 0: stopSound(p); break;
      case 1: sounds.pauseAll(); break;
      default: playSound(p, rng() % 2 == 0); break;
    }
    // Draining now and then keeps the log from growing through the 3000 steps.
    if (i % 500 == 0)
      out.take();
  }
  stop = true;
  device.join();
  sounds.closeAll();
  out.take();
  EXPECT_TRUE(out.current.empty()) << "every device closed";
}

// Sounds on SDL's dummy audio driver: played in real time by its thread.
class LauncherWavOnSdl : public LauncherWavPlayer
{
protected:
  void SetUp() override
  {
    LauncherWavPlayer::SetUp();
    // With the recorder cleared, the player falls back to the SDL output this fixture runs on.
    set_wave_output(nullptr);
    std::map<std::string, std::string> files;
    for (auto &[name, format] : std::map<std::string, WaveSpec::Format>{
           {"s16.wav", WaveSpec::PCM16}, {"s8.wav", WaveSpec::PCM8}, {"s24.wav", WaveSpec::PCM24}})
      files[name] = wav_bytes(format, 2205, 2);
    ASSERT_TRUE(openPack(files));
    wav_data_pack = pack.get();
  }
  // Whether the sound's buffer is queued, waited for up to two seconds to become want.
  bool waitQueued(const char *path, bool want)
  {
    // 400 polls of 5 ms, two seconds in all.
    for (int i = 0; i < 400; i++)
    {
      if (sound_is_queued(path) == want)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

TEST_F(LauncherWavOnSdl, OneShotsEndAndPlayAgainLoopsGoOn)
{
  for (const char *p : {"s16.wav", "s8.wav", "s24.wav"})
  {
    playSound(p, false);
    EXPECT_TRUE(sound_is_queued(p)) << p;
    EXPECT_TRUE(waitQueued(p, false)) << p << ": a tenth of a second plays out";
    playSound(p, false);
    EXPECT_TRUE(sound_is_queued(p)) << p;
  }
  stopSound("s16.wav");
  EXPECT_FALSE(sound_is_queued("s16.wav"));
  playSound("s16.wav", true);
  // 400 ms spans several tenth-second ends of the loop.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_TRUE(waitQueued("s16.wav", true)) << "queued again after each end";
  sounds.pauseAll();
  sounds.resumeAll();
  sounds.closeAll();
  EXPECT_FALSE(sound_is_queued("s16.wav"));
}

class LauncherWavWindow : public LauncherAppTest
{
protected:
  void TearDown() override
  {
    // Same order as the other fixture: close the sounds while the output is still installed.
    sounds.closeAll();
    set_wave_output(nullptr);
    wav_data_pack = nullptr;
    LauncherAppTest::TearDown();
  }
  RecordingWaveOutput out;
};

TEST_F(LauncherWavWindow, MinimisingTheWindowPausesAndRestoringResumes)
{
  set_wave_output(&out);
  ASSERT_TRUE(open("function click() { playSound(\"click.wav\", false); }",
    {{"main.html", "<body></body>"}, {"click.wav", wav_bytes(WaveSpec::PCM16, 100)}}));
  wav_data_pack = pack.get();
  ASSERT_TRUE(invoke_script_function("click", nullptr, true));
  EXPECT_EQ(out.take(), "open 22050/1/16, prepare 1, write 1");
  // The pause only reaches the device once pump dispatches the window's messages.
  sdlwin_fake_minimize(app_window_handle);
  pump();
  EXPECT_EQ(out.take(), "pause 1");
  sdlwin_fake_restore(app_window_handle);
  pump();
  EXPECT_EQ(out.take(), "restart 1");
}

// The demo's pack as the build writes it, with its add-on descriptions beside it: the start fills
// the resolution drop-down and the lists and starts the music; a tab click clicks.
TEST_F(LauncherWavWindow, TheDemoStartsItsMusicAndFillsItsLists)
{
  set_wave_output(&out);
  // Set back to true at the end of the test.
  blk_missing_file_is_fatal = blk_bad_file_is_fatal = false;
  std::ifstream in(LAUNCHER_DEMO_PACK, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  ASSERT_GT(bytes.str().size(), 100u);
  launcher_write_file(dir / "launcher.dat", bytes.str());
  // The add-on descriptions beside the pack feed the add-on lists checked below.
  std::filesystem::copy(LAUNCHER_DEMO_ADDONS, dir.path, std::filesystem::copy_options::recursive);
  pack = std::make_unique<FileManager>();
  // The settings and the WAV player read the same pack.
  launcher_settings.dataPack = wav_data_pack = pack.get();
  ASSERT_TRUE(load_launcher_settings(pack.get(), launcher_settings));
  window = std::make_unique<AppWindow>(pack.get(), &sounds, launcher_settings.localized);
  ASSERT_TRUE(window->create(nullptr, "", launcher_settings.caption, launcher_settings.width, launcher_settings.height,
    pack->getFile("bitmask.bmp")));
  window->show(SW_SHOWNORMAL);
  pump();
  ASSERT_TRUE(invoke_script_function("onInitComplete", nullptr, true));
  pump();
  // The music is stereo on device 1. The tab's click sound below gets device 2.
  EXPECT_EQ(out.take(), "open 22050/2/16, prepare 1, write 1");
  EXPECT_NE(getHtml("RESOLUTION"), std::string("")) << "the drop-down has its options";
  EXPECT_EQ(std::string(getText("DOWNLOADED_ADDONS")).find("German voices"), 0u) << getText("DOWNLOADED_ADDONS");
  EXPECT_NE(std::string(getText("DOWNLOADED_ADDONS")).find("Marsh maps"), std::string::npos);
  EXPECT_NE(std::string(getHtml("MOD_SELECT")).find("Night hunt"), std::string::npos);
  ASSERT_TRUE(invoke_script_function("showAddons", nullptr, true));
  pump();
  EXPECT_EQ(out.take(), "open 22050/1/16, prepare 2, write 2");
  LPCWSTR shown = nullptr;
  HTMLayoutGetStyleAttribute(find_element_by_id("PAGE_ADDONS"), "display", &shown);
  EXPECT_TRUE(shown && std::u16string((const char16_t *)shown) == u"block");
  blk_missing_file_is_fatal = blk_bad_file_is_fatal = true;
}
