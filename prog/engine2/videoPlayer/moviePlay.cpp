// Full-screen movies: the modal play loop with its sound track and input handling, and the
// subtitle drawing it shares with the loading screen.
#include <videoPlayer/ost_movie.h>
#include <videoPlayer/ost_movieSubtitles.h>
#include <videoPlayer/ost_oggVideo.h>
#include <3d/ost_drv3d.h>
#include <3d/ost_drvTextures.h>
#include <3d/ost_renderTarget.h>
#include <3d/ost_texMgr.h>
#include <gui/ost_stdGuiRender.h>
#include <input/ost_input.h>
#include <shaders/ost_shaderMaterial.h>
#include <shaders/ost_shaderVars.h>
#include <sound/ost_sound.h>
#include <util/ost_wndProc.h>
#include <win32/ost_win32_thread.h>
#include <workCycle/ost_driverHooks.h>
#include <workCycle/ost_mainWindow.h>
#include <workCycle/ost_workCycle.h>
#include <math.h>
#include <memory>
#include <stdio.h>
#include <string.h>

// Optional host hooks, each skipped when null: a replacement for Sleep while waiting for Escape to
// be released, a call made once per movie frame and per wait step, and a poll that ends playback
// when it returns true.
void (*movie_wait_sleep)(int msec) = nullptr;
void (*movie_frame_hook)() = nullptr;
bool (*movie_close_requested)() = nullptr;

namespace
{
constexpr int ESCAPE_KEY = 1;

// Follows the window's activation with the sound track's volume.
class MovieWndHook : public WndProcHandler
{
public:
  // Points at play_movie's stream variable, so the hook sees a stream created after registration
  // and sees null once it is released.
  void **stream = nullptr;
  float volume = 0;
  int handleMessage(HWND, UINT msg, WPARAM wparam, LPARAM, LRESULT *) override
  {
    // Activation restores the movie volume and deactivation mutes it; a volume of 0 leaves the
    // stream alone.
    if (msg == WM_ACTIVATE && stream && *stream && volume > 0)
      sound_player->setStreamVolume(*stream, LOWORD(wparam) != WA_INACTIVE ? volume : 0.f);
    return CONTINUE;
  }
};

KeyboardDevice *movie_keyboard()
{
  return keyboard_class_driver && keyboard_class_driver->getDeviceCount() > 0 ? keyboard_class_driver->getDevice(0)
                                                                              : nullptr;
}

bool escape_down(KeyboardDevice *kbd) { return kbd && kbd->getRawState().isKeyDown(ESCAPE_KEY); }

void pump_and_present()
{
  // The driver lock is taken only when both hooks exist and report multithreaded access and a live
  // device.
  bool locked = driver_hooks.multithreadedAccess && driver_hooks.multithreadedAccess() && driver_hooks.deviceExists &&
                driver_hooks.deviceExists();
  if (locked)
    driver_lock();
  clearview(CLEAR_TARGET | CLEAR_ZBUFFER | CLEAR_STENCIL, Z3DCOLOR(0, 0, 0, 255), 1.0f);
  present_frame(true);
  if (locked)
    driver_unlock();
  pump_window_messages();
}

// Takes the first keyboard and the default pad from their clients for the length of the movie,
// then hands them back.
struct MovieInput
{
  KeyboardClient *kbdClient = nullptr;
  JoystickDevice *pad = nullptr;
  JoystickClient *padClient = nullptr;
  KeyboardRawState keys = {};

  void detach()
  {
    if (KeyboardDevice *kbd = movie_keyboard())
    {
      kbdClient = kbd->getClient();
      kbd->setClient(nullptr);
      // The keys held now become the baseline, so an Escape already down when the movie starts
      // does not stop it.
      keys = kbd->getRawState();
    }
    pad = joystick_class_driver ? joystick_class_driver->getDefaultJoystick() : nullptr;
    if (pad)
    {
      padClient = pad->getClient();
      pad->setClient(nullptr);
      pad->setRumble(0, 0);
    }
  }

  // Escape newly down, or a stop button newly pressed on any pad.
  bool stopRequested()
  {
    bool stop = false;
    if (keyboard_class_driver)
      keyboard_class_driver->updateDevices();
    if (KeyboardDevice *kbd = movie_keyboard())
    {
      const KeyboardRawState &now = kbd->getRawState();
      // Only an Escape press since the baseline counts. While nothing stops, the baseline follows
      // the current state, so a release followed by a press is seen.
      if (now.isKeyDown(ESCAPE_KEY) && !keys.isKeyDown(ESCAPE_KEY))
        stop = true;
      else
        keys = now;
    }
    if (JoystickClassDriver *jd = joystick_class_driver)
    {
      if (jd->isDeviceListChanged())
      {
        pad = nullptr; // the saved pad may be gone: its client is not restored
        jd->refreshDeviceList();
      }
      jd->updateDevices();
      // Every connected pad is checked, not only the saved one; buttons & ~buttonsPrev keeps only
      // buttons pressed since the last update.
      for (int i = 0; i < jd->getDeviceCount(); i++)
        if (JoystickDevice *d = jd->getDevice(i))
        {
          const JoystickRawState &s = d->getRawState();
          if (s.buttons & ~s.buttonsPrev & MOVIE_STOP_PAD_BUTTONS)
            stop = true;
        }
    }
    return stop;
  }

  void restore()
  {
    if (pad)
    {
      pad->setClient(padClient);
      pad->setRumble(0, 0);
    }
    // Waits in 10 ms steps, pumping messages and the frame hook, until Escape is released. Only
    // then does the keyboard client come back, so the press that stopped the movie never reaches
    // it.
    for (;;)
    {
      if (keyboard_class_driver)
        keyboard_class_driver->updateDevices();
      if (!escape_down(movie_keyboard()))
        break;
      if (movie_wait_sleep)
        movie_wait_sleep(10);
      else
        Sleep(10);
      if (movie_frame_hook)
        movie_frame_hook();
      pump_window_messages();
    }
    if (KeyboardDevice *kbd = movie_keyboard())
      kbd->setClient(kbdClient);
  }
};

struct MovieMaterial
{
  RefPtr<ShaderMaterial> mat;
  int texY = -1, texU = -1, texV = -1;

  bool create()
  {
    mat = new_shader_material_by_name("yuv_movie", nullptr);
    texY = find_shader_var_id("texY");
    texU = find_shader_var_id("texU");
    texV = find_shader_var_id("texV");
    return mat.get() != nullptr;
  }
};

// Leaves 0 x 0 when the texture or its info is unavailable; each acquire is paired with a release.
void texture_size(TextureId id, int &w, int &h)
{
  w = h = 0;
  BaseTexture *t = acquire_managed_texture(id);
  TextureInfo info{};
  if (t && static_cast<Texture *>(t)->getinfo(info, 0))
    w = info.w, h = info.h;
  release_managed_texture(id);
}

void draw_movie_frame(MovieMaterial &m, IGenVideoPlayer &player, TextureId y, TextureId u, TextureId v)
{
  m.mat->setTextureVariable(m.texY, y);
  m.mat->setTextureVariable(m.texU, u);
  m.mat->setTextureVariable(m.texV, v);
  StdGuiRender::set_material(m.mat.get());
  StdGuiRender::set_color(Z3DCOLOR(255, 255, 255, 255));
  StdGuiRender::set_texture(y);
  int fw, fh, tw, th;
  player.getFrameSize(fw, fh);
  texture_size(y, tw, th);
  const StdGuiRender::Rect &vp = StdGuiRender::get_viewport();
  // Letterboxes the frame into the GUI viewport and samples only the frame's part of the padded
  // textures.
  MovieRect r = movie_letterbox_rect(vp.x1 - vp.x0, vp.y1 - vp.y0, fw, fh, tw, th);
  StdGuiRender::render_rect_uv(0, 0, r.u1, r.v1, r.x0, r.y0, r.x1, r.y1);
  StdGuiRender::set_shader(nullptr);
}

// Gives the screen size in GUI units: pixels divided by the GUI scale, or raw pixels when a scale
// is not positive.
float gui_screen_width(float *height)
{
  int w = 0, h = 0;
  get_screen_size(w, h);
  float sx = StdGuiRender::get_scale_x(), sy = StdGuiRender::get_scale_y();
  *height = sy > 0 ? h / sy : float(h);
  return sx > 0 ? w / sx : float(w);
}

struct GuiMeasure : SubtitleMeasure
{
  float width(const char *text, int len) override
  {
    StdGuiRender::Rect r = StdGuiRender::get_str_bbox(text, len);
    return r.x1 - r.x0;
  }
};
} // namespace

// Wraps text to two thirds of the GUI width and centres each line. The first line goes at screenH
// * fraction minus four line heights, and each later line one height lower: 1080 units, fraction 1
// and 30-unit lines give 960, 990 and so on.
void draw_subtitle_text(const char *text, float fraction)
{
  if (!text)
    return;
  float screenH;
  float screenW = gui_screen_width(&screenH);
  GuiMeasure measure;
  float above = 0;
  for (auto [ofs, len] : break_subtitle_text(text, screenW * 2 / 3, measure))
  {
    StdGuiRender::Rect r = StdGuiRender::get_str_bbox(text + ofs, len);
    float w = r.x1 - r.x0, h = r.y1 - r.y0;
    StdGuiRender::goto_xy(floorf(screenW / 2 - w / 2), floorf(screenH * fraction - 4 * h + above));
    StdGuiRender::draw_str(text + ofs, len);
    above += h;
  }
}

void draw_movie_subtitles(int time_ms)
{
  const MovieSubtitleLine *line = find_movie_subtitle(time_ms);
  if (!line)
    return;
  const MovieSubtitles &s = movie_subtitles();
  StdGuiRender::set_font_fx(2, 56, 0, 0, Z3DCOLOR(0, 0, 0, 255));
  StdGuiRender::set_color(s.color);
  StdGuiRender::set_font(s.fontId, 0);
  draw_subtitle_text(line->text.c_str(), 1.0f);
}

// Modal: returns when the clip ends, fails to open, or a stop or close is requested. Every path
// undoes the input, pause and window-hook changes made here.
void play_movie(const char *video_file, const char *sound_file, const char *sub_base, bool loop, bool show_subtitles,
  const char *sub_lang, float volume)
{
  run_main_thread_actions();
  MovieInput input;
  input.detach();
  present_pending_frame(true);
  // Pausing on deactivation is switched off so the loop keeps running in the background; the saved
  // value comes back last.
  bool savedPause = pause_when_inactive;
  pause_when_inactive = false;

  void *stream = nullptr;
  MovieWndHook hook;
  hook.stream = &stream;
  hook.volume = volume;
  add_wnd_proc_handler(&hook);

  std::unique_ptr<IGenVideoPlayer> player(video_file ? create_ogg_video_player(video_file) : nullptr);
  MovieMaterial mat;
  int fw = 0, fh = 0;
  if (player)
    player->getFrameSize(fw, fh);
  // A player whose file failed to open reports a zero frame size or is already finished, so
  // playback falls straight through to the cleanup.
  if (player && fw > 0 && fh > 0 && mat.create())
  {
    stream = sound_file ? sound_player->createStream(sound_file, loop) : nullptr;
    player->setLoop(loop);
    if (sub_base && show_subtitles)
    {
      char name[1024];
      snprintf(name, sizeof(name), "%s.sub.blk", sub_base);
      load_movie_subtitles(name, sub_lang);
    }
    player->start(10);

    set_backbuffer_target();
    for (int i = 0; i < 3; i++)
      pump_and_present();

    bool soundStarted = false;
    int lastTime = player->getPlayTime();
    // The track plays muted while the application is inactive; the window hook raises it on
    // activation.
    auto play_stream = [&] {
      if (stream)
        sound_player->playStream(stream, -1, app_active ? volume : 0.f);
    };
    while (!player->isFinished())
    {
      reset_3d_device();
      TextureId y = BAD_TEXTUREID, u = BAD_TEXTUREID, v = BAD_TEXTUREID;
      bool haveFrame = player->getFrameYUV(y, u, v);
      if (haveFrame && !soundStarted)
      {
        play_stream();
        soundStarted = true;
      }
      int t = player->getPlayTime();
      // The play time only falls when a looping clip wraps, so the sound track restarts from its
      // beginning too.
      if (t < lastTime)
      {
        if (stream)
          sound_player->stopStream(stream);
        play_stream();
      }
      lastTime = t;

      beginscene();
      clearview(CLEAR_TARGET, Z3DCOLOR(0, 0, 0, 255), 1.0f);
      // Nothing is drawn before the first frame, leaving the screen cleared to black.
      if (soundStarted)
      {
        // Opens and closes the GUI pass here only when no caller already has one open.
        bool began = !StdGuiRender::render_started;
        if (began)
          StdGuiRender::start_render();
        if (haveFrame)
          draw_movie_frame(mat, *player, y, u, v);
        if (show_subtitles)
          draw_movie_subtitles(t);
        StdGuiRender::flush_cache();
        if (began)
          StdGuiRender::end_render();
      }
      endscene();
      present_frame(true);

      // Gives decoding a 10 ms budget, in microseconds.
      player->advance(10000);
      if (movie_frame_hook)
        movie_frame_hook();
      pump_window_messages();
      if (input.stopRequested() || (movie_close_requested && movie_close_requested()))
        break;
    }
  }

  // Cleanup runs even when playback never started; input is restored last, and restoring may block
  // until Escape is released.
  StdGuiRender::reset_font_fx();
  StdGuiRender::set_shader(nullptr);
  mat.mat.release();
  if (stream)
  {
    sound_player->stopStream(stream);
    sound_player->releaseStream(stream);
    stream = nullptr;
  }
  player.reset();
  del_wnd_proc_handler(&hook);
  free_movie_subtitles();
  input.restore();
  run_main_thread_actions();
  reset_work_time();
  pause_when_inactive = savedPause;
}
