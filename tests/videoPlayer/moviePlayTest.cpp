// The full-screen movie loop on the headless driver at 1024 x 768: pixels read at each present,
// fake keyboard, pad and sound player, the movie clock moved by the presents.
#include "ostrelPaths.h"
#include "videoTestUtil.h"
#include "../../prog/engine2/shaders/shadersInternal.h"
#include <gui/ost_stdGuiRender.h>
#include <input/ost_input.h>
#include "../input/inertJoystick.h"
#include <qfbWrite.h>
#include <shDumpAsm.h>
#include <shDumpWrite.h>
#include <shaders/ost_shaderDump.h>
#include <shaders/ost_shaderVars.h>
#include <sound/ost_sound.h>
#include <videoPlayer/ost_movie.h>
#include <videoPlayer/ost_movieSubtitles.h>
#include <util/ost_wndProc.h>
#include <workCycle/ost_workCycle.h>
#include <algorithm>
#include <array>
#include <functional>
#include <stdlib.h>

namespace
{
// Keyboard and pad whose states the test sets between presents.
struct MovieFakeKeyboard : KeyboardDevice
{
  KeyboardRawState state = {}, next = {};
  KeyboardClient *client = nullptr;
  int updates = 0;
  void setKey(int k, bool down)
  {
    if (down)
      next.bitKeys[k >> 5] |= 1u << (k & 31);
    else
      next.bitKeys[k >> 5] &= ~(1u << (k & 31));
  }
  const char *getName() override { return "kbd"; }
  const KeyboardRawState &getRawState() override { return state; }
  void setClient(KeyboardClient *c) override { client = c; }
  KeyboardClient *getClient() override { return client; }
  int getKeyCount() override { return 256; }
  const char *getKeyName(int) override { return nullptr; }
};

struct MovieFakeKeyboardDriver : KeyboardClassDriver
{
  MovieFakeKeyboard dev;
  void enable(bool) override {}
  void acquireDevices() override {}
  void unacquireDevices() override {}
  void destroy() override {}
  void refreshDeviceList() override {}
  int getDeviceCount() override { return 1; }
  void updateDevices() override
  {
    dev.updates++;
    dev.state = dev.next;
  }
  KeyboardDevice *getDevice(int) override { return &dev; }
  void setClient(KeyboardClient *c) override { dev.client = c; }
};

struct MovieFakePad : InertJoystickDevice
{
  JoystickRawState &state = raw;
  uint32_t nextButtons = 0;
  int rumbleCalls = 0;
  float lastRumble = -1;
  const char *getName() override { return "pad"; }
  int getButtonCount() override { return 16; }
  bool getButtonState(int i) override { return state.buttons & (1u << i); }
  void setRumble(float l, float r) override
  {
    rumbleCalls++;
    lastRumble = l + r;
  }
};

struct MovieFakePadDriver : JoystickClassDriver
{
  MovieFakePad pad;
  void enable(bool) override {}
  void acquireDevices() override {}
  void unacquireDevices() override {}
  void destroy() override {}
  void refreshDeviceList() override {}
  int getDeviceCount() override { return 1; }
  void updateDevices() override
  {
    pad.state.buttonsPrev = pad.state.buttons;
    pad.state.buttons = pad.nextButtons;
  }
  JoystickDevice *getDevice(int) override { return &pad; }
  JoystickDevice *getDeviceByUserId(unsigned short) override { return &pad; }
  bool isDeviceListChanged() override { return false; }
  void setClient(JoystickClient *c) override { pad.client = c; }
  JoystickDevice *getDefaultJoystick() override { return &pad; }
  void setDefaultJoystick(JoystickDevice *) override {}
  void enableAutoDefault(bool) override {}
  JoystickClassDriver *setSecondaryDriver(JoystickClassDriver *) override { return nullptr; }
};

// Records the sound track calls.
struct MovieFakeSound : SoundPlayer
{
  std::vector<std::string> calls;
  int stream = 7;
  void *loadSound(const char *) override { return nullptr; }
  void startSound(void *, int, float) override {}
  void releaseSound(void *) override {}
  void *createStream(const char *name, bool looped) override
  {
    calls.push_back(std::string("create ") + name + (looped ? " loop" : ""));
    return &stream;
  }
  void setStreamVolume(void *, float v) override { calls.push_back("volume " + std::to_string(int(v * 100))); }
  void playStream(void *, int loops, float v) override
  {
    calls.push_back("play " + std::to_string(loops) + " " + std::to_string(int(v * 100)));
  }
  void stopStream(void *) override { calls.push_back("stop"); }
  void releaseStream(void *) override { calls.push_back("release"); }
  int count(const std::string &prefix) const
  {
    int n = 0;
    for (const std::string &c : calls)
      n += c.compare(0, prefix.size(), prefix) == 0;
    return n;
  }
};

struct MovieFakeClient : KeyboardClient, JoystickClient
{
  void attached(KeyboardDevice *) override {}
  void detached(KeyboardDevice *) override {}
  void keyDown(KeyboardDevice *, int, bool, int) override {}
  void keyUp(KeyboardDevice *, int) override {}
  void attached(JoystickDevice *) override {}
  void detached(JoystickDevice *) override {}
  void stateChanged(JoystickDevice *, int) override {}
};

constexpr int MW = 1024, MH = 768;

class MovieTest : public VideoTest
{
protected:
  void beforeBringUp() override
  {
    ost_d3d9_set_profile(profile_with([](OstD3D9Adapter &a) { a.desktopMode = {1920, 1080, 60, D3DFMT_X8R8G8B8}; }));
    useSettings("video{ resolution:t=\"1024x768\"; }");
  }
  void SetUp() override
  {
    VideoTest::SetUp();
    ShaderDumpSource src;
    std::string err;
    ASSERT_TRUE(src.addFile(MOVIE_SHADER_DIR "/gui_default.shd", err)) << err;
    ASSERT_TRUE(src.addFile(MOVIE_SHADER_DIR "/yuv_movie.shd", err)) << err;
    ShdDesc d;
    ASSERT_TRUE(src.build("ps20", d, err)) << err;
    dump = write_shader_dump(d);
    ASSERT_TRUE(parse_shader_dump(dump.data(), int(dump.size()), false));
    StdGuiRender::font_screen_height = MH;
    StdGuiRender::init();
    savedKbd = keyboard_class_driver, savedJoy = joystick_class_driver, savedSound = sound_player;
    keyboard_class_driver = &kbd;
    joystick_class_driver = &joy;
    sound_player = &sound;
    kbd.dev.client = &client;
    joy.pad.client = &client;
    self = this;
    set_present_callback(on_present);
    movie_wait_sleep = [](int) { self->sleeps++, self->onSleep(self->sleeps); };
    static const WorkCycleTimeSource ts = {[]() -> int64_t { return 777000; }, nullptr, nullptr, nullptr, nullptr};
    set_work_cycle_time_source(&ts);
  }
  void TearDown() override
  {
    set_present_callback(nullptr);
    movie_wait_sleep = nullptr;
    set_work_cycle_time_source(nullptr);
    keyboard_class_driver = savedKbd, joystick_class_driver = savedJoy, sound_player = savedSound;
    StdGuiRender::close();
    StdGuiRender::close_fonts();
    font_alias_clear();
    StdGuiRender::font_screen_height = 0;
    release_global_shader_textures();
    release_vdecl_cache();
    release_dump_shaders();
    release_shader_dump();
    self = nullptr;
    VideoTest::TearDown();
  }

  // Each present moves the movie clock 10 ms on, reads the centre column (and the rows asked
  // for) and runs the test's step.
  static void on_present()
  {
    MovieTest &t = *self;
    t.presents++;
    VideoFakeClock::now += 10000;
    std::vector<DWORD> col(MH);
    EXPECT_TRUE(ost_d3d9_read_window_pixels(t.realDevice(), MW / 2, 0, 1, MH, col.data()));
    t.columns.push_back(col);
    if (t.rowsFrom >= 0)
    {
      std::vector<DWORD> rows(size_t(MW) * t.rowsCount);
      EXPECT_TRUE(ost_d3d9_read_window_pixels(t.realDevice(), 0, t.rowsFrom, MW, t.rowsCount, rows.data()));
      t.rows.push_back(rows);
    }
    if (t.onPresent)
      t.onPresent(t.presents);
  }

  // The centre texel (Y, U, V) of every frame the clip shows, converted on the CPU (B, G, R).
  std::vector<std::array<int, 3>> cpuCentreColours(const std::string &path)
  {
    std::vector<std::array<int, 3>> out;
    std::unique_ptr<IGenVideoPlayer> p(create_ogg_video_player(path.c_str()));
    int fw, fh;
    p->getFrameSize(fw, fh);
    p->start(0);
    for (VideoFakeClock::now = 0; !p->isFinished() && VideoFakeClock::now < 10000000; VideoFakeClock::now += 10000)
    {
      p->advance(10000);
      TextureId y, u, v;
      if (!p->getFrameYUV(y, u, v))
        continue;
      BaseTexture *ty = video_managed_tex(y), *tu = video_managed_tex(u), *tv = video_managed_tex(v);
      TextureInfo iy{}, iu{};
      static_cast<Texture *>(ty)->getinfo(iy, 0);
      static_cast<Texture *>(tu)->getinfo(iu, 0);
      std::vector<uint8_t> py = video_tex_bytes(ty, iy.w);
      std::vector<uint8_t> pu = video_tex_bytes(tu, iu.w), pv = video_tex_bytes(tv, iu.w);
      int cx = fw / 2, cy = fh / 2;
      uint8_t bgr[4];
      convert_yuv420_to_rgb32_ref(bgr, 4, &py[size_t(cy) * iy.w + cx], &pu[size_t(cy / 2) * iu.w + cx / 2],
        &pv[size_t(cy / 2) * iu.w + cx / 2], 1, 1, 1, 1);
      std::array<int, 3> c = {bgr[0], bgr[1], bgr[2]};
      if (out.empty() || out.back() != c)
        out.push_back(c);
    }
    VideoFakeClock::now = 0;
    return out;
  }

  // The box font of height 12 as "<dir>/box.bin", loaded as font 0.
  void loadBoxFont()
  {
    std::vector<uint8_t> bytes = write_qfb(qfb_box_font("Box", 12));
    FILE *fp = fopen((dir + "/box.bin").c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), fp);
    fclose(fp);
    load_font_file(MH, (dir + "/box").c_str());
  }

  static inline MovieTest *self = nullptr;
  std::vector<uint8_t> dump;
  MovieFakeKeyboardDriver kbd;
  MovieFakePadDriver joy;
  MovieFakeSound sound;
  MovieFakeClient client;
  KeyboardClassDriver *savedKbd = nullptr;
  JoystickClassDriver *savedJoy = nullptr;
  SoundPlayer *savedSound = nullptr;
  int presents = 0, sleeps = 0;
  int rowsFrom = -1, rowsCount = 0;
  std::vector<std::vector<DWORD>> columns, rows;
  std::function<void(int)> onPresent;
  std::function<void(int)> onSleep = [](int) {};
};

int channel_diff(DWORD px, const std::array<int, 3> &bgr)
{
  return std::max({abs(int(px & 0xFF) - bgr[0]), abs(int((px >> 8) & 0xFF) - bgr[1]),
    abs(int((px >> 16) & 0xFF) - bgr[2])});
}

bool is_black(DWORD px) { return (px & 0xFFFFFF) == 0; }

ClipSpec flat_clip(int frames, int w = 256, int h = 144)
{
  ClipSpec s;
  s.picW = w, s.picH = h;
  s.frames = frames;
  return s;
}

TEST_F(MovieTest, WideClipIsLetterboxedAndConvertedOnTheCard)
{
  ClipSpec s = flat_clip(4);
  std::string path = clip("wide.ogv", s);
  std::vector<std::array<int, 3>> cpu = cpuCentreColours(path);
  // The first frame is due before half a frame of play time and is dropped at once.
  ASSERT_EQ(cpu.size(), 3u);
  bool savedPause = pause_when_inactive;
  pause_when_inactive = true;
  play_movie(path.c_str(), "track.audio.ogg", nullptr, false, false, "English", 0.5f);
  EXPECT_TRUE(pause_when_inactive);
  pause_when_inactive = savedPause;

  // Three black presents first, then frames: bars above 96 and from 672, the picture between,
  // its centre the CPU conversion of the frames in order.
  ASSERT_GT(columns.size(), 3u);
  size_t next = 0;
  int framesSeen = 0;
  for (size_t i = 0; i < columns.size(); i++)
  {
    const std::vector<DWORD> &c = columns[i];
    if (i < 3 || is_black(c[MH / 2]))
    {
      for (int y = 0; y < MH; y += 7)
        EXPECT_TRUE(is_black(c[y])) << i << " " << y;
      continue;
    }
    framesSeen++;
    for (int y : {0, 50, 95, 672, 700, 767})
      EXPECT_TRUE(is_black(c[y])) << i << " " << y;
    for (int y : {96, 200, 671})
      EXPECT_FALSE(is_black(c[y])) << i << " " << y;
    while (next < cpu.size() && channel_diff(c[MH / 2], cpu[next]) > 2)
      next++;
    ASSERT_LT(next, cpu.size()) << "present " << i << " shows no frame in order: " << std::hex << c[MH / 2];
  }
  EXPECT_GE(framesSeen, 6);
  EXPECT_EQ(next, cpu.size() - 1); // the last frame was reached
  // The sound track: created, started once at the volume with the first frame, stopped, released.
  EXPECT_EQ(sound.calls, (std::vector<std::string>{"create track.audio.ogg", "play -1 50", "stop", "release"}));
}

TEST_F(MovieTest, PaddingOfTheTexturesNeverShows)
{
  // 200 x 120 is held in textures 208 wide: the quad reaches only the picture, so the right
  // edge of the screen shows the picture's colour, not the white the padding starts with.
  ClipSpec s = flat_clip(4, 200, 120);
  std::string path = clip("pad.ogv", s);
  std::vector<std::pair<DWORD, DWORD>> edges; // (centre, right edge)
  onPresent = [&](int) {
    DWORD px[1024];
    EXPECT_TRUE(ost_d3d9_read_window_pixels(realDevice(), 0, MH / 2, MW, 1, px));
    edges.push_back({px[MW / 2], px[MW - 1]});
  };
  play_movie(path.c_str(), nullptr, nullptr, false, false, "", 1.f);
  int shown = 0;
  for (auto [centre, edge] : edges)
    if (!is_black(centre))
    {
      shown++;
      std::array<int, 3> c = {int(centre & 0xFF), int((centre >> 8) & 0xFF), int((centre >> 16) & 0xFF)};
      EXPECT_LE(channel_diff(edge, c), 2) << std::hex << centre << " " << edge;
    }
  EXPECT_GE(shown, 6);
}

TEST_F(MovieTest, EscapeAndPadButtonsStop)
{
  ClipSpec s = flat_clip(10, 64, 48);
  std::string path = clip("stop.ogv", s);
  struct Case
  {
    const char *what;
    int key;           // pressed at present 8 (-1 none)
    uint32_t buttons;  // pressed at present 8
    uint32_t heldPad;  // down from the start
    bool stops;
  } cases[] = {
    {"escape", 1, 0, 0, true},
    {"other key", 30, 0, 0, false},
    {"pad A", -1, 0x1000, 0, true},
    {"pad start", -1, 0x10, 0, true},
    {"pad Y", -1, 0x8000, 0, true},
    {"pad shoulder", -1, 0x100, 0, false},
    {"pad A held before", -1, 0x1000, 0x1000, false},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    presents = 0;
    kbd.dev.next = kbd.dev.state = {};
    joy.pad.state = {};
    joy.pad.nextButtons = joy.pad.state.buttons = joy.pad.state.buttonsPrev = c.heldPad;
    onPresent = [&](int n) {
      if (n == 8 && c.key >= 0)
        kbd.dev.setKey(c.key, true);
      if (n == 8)
        joy.pad.nextButtons |= c.buttons;
      if (c.key >= 0 && n == 12)
        kbd.dev.setKey(c.key, false);
    };
    onSleep = [&](int) { kbd.dev.setKey(c.key, false); }; // the return waits for Escape's release
    play_movie(path.c_str(), nullptr, nullptr, false, false, "", 1.f);
    // 9 frames shown for 40 ms each need about 36 presents; a stop ends right after present 8.
    if (c.stops)
      EXPECT_LE(presents, 10);
    else
      EXPECT_GE(presents, 32);
    EXPECT_EQ(kbd.dev.client, &client);
    EXPECT_EQ(joy.pad.client, &client);
  }
}

TEST_F(MovieTest, InputIsDetachedDuringTheMovieAndRestoredAfter)
{
  ClipSpec s = flat_clip(3, 64, 48);
  std::string path = clip("restore.ogv", s);
  act_clock = frame_clock = 5, last_frame_usec = 1234;
  bool savedPause = pause_when_inactive;
  pause_when_inactive = true;
  bool pauseDuring = true;
  KeyboardClient *kbdDuring = &client;
  JoystickClient *padDuring = &client;
  LRESULT res = 0;
  onPresent = [&](int n) {
    pauseDuring = pause_when_inactive;
    kbdDuring = kbd.dev.client;
    padDuring = joy.pad.client;
    // The window hook follows activation with the track's volume.
    if (n == 6)
      run_wnd_proc_handlers(hwnd, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), 0, &res);
    if (n == 7)
      run_wnd_proc_handlers(hwnd, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 0), 0, &res);
  };
  play_movie(path.c_str(), "t.audio.ogg", nullptr, false, false, "", 0.75f);
  EXPECT_EQ(sound.calls, (std::vector<std::string>{"create t.audio.ogg", "play -1 75", "volume 0", "volume 75", "stop",
                           "release"}));
  run_wnd_proc_handlers(hwnd, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), 0, &res); // the hook is gone
  EXPECT_EQ(sound.calls.size(), 6u);
  sound.calls.clear();
  EXPECT_FALSE(pauseDuring);
  EXPECT_EQ(kbdDuring, nullptr);
  EXPECT_EQ(padDuring, nullptr);
  EXPECT_TRUE(pause_when_inactive);
  EXPECT_EQ(kbd.dev.client, &client);
  EXPECT_EQ(joy.pad.client, &client);
  EXPECT_EQ(joy.pad.lastRumble, 0.f); // rumble stopped at the start and again at the end
  EXPECT_EQ(joy.pad.rumbleCalls, 2);
  EXPECT_EQ(act_clock, 777000); // the act timer restarted at the current counter value
  EXPECT_EQ(frame_clock, 777000);
  EXPECT_EQ(last_frame_usec, -1);
  pause_when_inactive = savedPause;

  // A missing movie shows nothing and restores all the same.
  presents = 0;
  pause_when_inactive = true;
  play_movie((dir + "/missing.ogv").c_str(), "x.audio.ogg", nullptr, false, false, "", 1.f);
  EXPECT_EQ(presents, 0);
  EXPECT_TRUE(pause_when_inactive);
  EXPECT_EQ(kbd.dev.client, &client);
  EXPECT_EQ(sound.count("play"), 0);
  pause_when_inactive = savedPause;
}

TEST_F(MovieTest, EscapeHeldAtTheEndWaitsUntilReleased)
{
  ClipSpec s = flat_clip(4, 64, 48);
  std::string path = clip("held.ogv", s);
  // Held from before the movie: it does not stop it, but the return waits for the release.
  kbd.dev.setKey(1, true);
  kbd.dev.state = kbd.dev.next;
  onSleep = [&](int n) {
    if (n == 5)
      kbd.dev.setKey(1, false);
  };
  play_movie(path.c_str(), nullptr, nullptr, false, false, "", 1.f);
  EXPECT_GE(presents, 10); // a stop would come right after the 4th
  EXPECT_EQ(sleeps, 5);
  EXPECT_EQ(kbd.dev.client, &client);

  // Another key held at the end does not delay the return.
  sleeps = 0;
  kbd.dev.next = {};
  kbd.dev.setKey(30, true);
  play_movie(path.c_str(), nullptr, nullptr, false, false, "", 1.f);
  EXPECT_EQ(sleeps, 0);
}

TEST_F(MovieTest, LoopingMovieRestartsItsTrackAtEachWrap)
{
  ClipSpec s = flat_clip(3, 64, 48);
  std::string path = clip("loop.ogv", s);
  onPresent = [&](int n) {
    if (n == 60)
      kbd.dev.setKey(1, true);
  };
  onSleep = [&](int) { kbd.dev.setKey(1, false); };
  play_movie(path.c_str(), "loop.audio.ogg", nullptr, true, false, "", 0.25f);
  // 3 frames of 40 ms wrap about every 12 presents: 4 or more passes in 60 presents, each
  // after the first with a stop and a new endless play.
  ASSERT_GE(sound.calls.size(), 2u);
  EXPECT_EQ(sound.calls[0], "create loop.audio.ogg loop");
  int plays = sound.count("play -1 25");
  EXPECT_GE(plays, 4);
  EXPECT_EQ(sound.count("play"), plays);
  EXPECT_EQ(sound.count("stop"), plays); // one before each restart and one at the end
  EXPECT_EQ(sound.calls.back(), "release");
}

TEST_F(MovieTest, SubtitlesDrawInTheirColourAboveTheBottom)
{
  loadBoxFont();
  movie_subtitle_font_id = StdGuiRender::get_font_id;
  FILE *fp = fopen((dir + "/sub.sub.blk").c_str(), "w");
  ASSERT_NE(fp, nullptr);
  fputs("font:t=\"Box\"; color:c=255,0,0,255;\nline{ text:t=\"MMMM\"; from:i=0; }\n", fp);
  fclose(fp);
  ClipSpec s = flat_clip(4);
  std::string path = clip("sub.ogv", s);
  // The line sits 4 line heights above the bottom: rows 720 to 732 for the 12-unit box font.
  rowsFrom = MH - 4 * 12 - 4, rowsCount = 24;
  play_movie(path.c_str(), nullptr, (dir + "/sub").c_str(), false, true, "English", 1.f);
  movie_subtitle_font_id = nullptr;
  int framesWithText = 0;
  for (const std::vector<DWORD> &r : rows)
  {
    bool any = false;
    for (int y = 0; y < rowsCount; y++)
      for (int x = MW / 2 - 40; x < MW / 2 + 40; x++)
      {
        DWORD px = r[size_t(y) * MW + x];
        if ((px & 0xFF0000) > 0xC00000 && (px & 0xFF00) < 0x4000)
          any = true;
      }
    framesWithText += any;
  }
  EXPECT_GE(framesWithText, 8);
  // Nothing red outside the band: the bottom bar's last rows stay black.
  for (const std::vector<DWORD> &c : columns)
    EXPECT_TRUE(is_black(c[MH - 1]));
  EXPECT_TRUE(movie_subtitles().lines.empty()); // freed at the end
}

TEST_F(MovieTest, SubtitleTextOf1024CharactersDrawsNothing)
{
  loadBoxFont();
  ASSERT_TRUE(beginscene());
  StdGuiRender::start_render();
  StdGuiRender::set_font(0, 0);
  for (int len : {1023, 1024, 1500})
  {
    SCOPED_TRACE(len);
    std::string text(len, 'M');
    for (int i = 40; i < len; i += 41)
      text[i] = ' ';
    StdGuiRender::flush_cache();
    draw_subtitle_text(text.c_str(), 1.0f);
    EXPECT_EQ(StdGuiRender::get_pending_batch_count() > 0, len < 1024);
  }
  draw_subtitle_text(nullptr, 1.0f);
  StdGuiRender::flush_cache();
  StdGuiRender::end_render();
  endscene();
}
} // namespace
