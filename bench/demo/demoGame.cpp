// The game brought up in-process on the demo level, and its frame stepped part by part.
#include "ostrelPaths.h"
#include "demoGame.h"
#include "../../prog/engine2/drv3d/drv3dInternal.h"
#include <AI/aiController.h>
#include <coreModule.h>
#include <gameHooks.h>
#include <gameMain.h>
#include <gameSettingsLua.h>
#include <gameSound/voiceBank.h>
#include <gameLevelLoad.h>
#include <levelFlow.h>
#include <levelRestarter.h>
#include <mainScene.h>
#include <playerInputCtrl.h>
#include <3d/ost_drv3d.h>
#include <debug/ost_fatal.h>
#include <gameWorld/ost_resInstanceCache.h>
#include <ioSys/ost_dataBlock.h>
#include <sdlwin/ost_sdlwin.h>
#include <win32/ost_win32_process.h>
#include <workCycle/ost_mainWindow.h>
#include <workCycle/ost_workCycle.h>
#include <GL/glcorearb.h>
#include <SDL2/SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace demogame
{
// Set by the device wrapper that run installs, when the driver creates its device, so draw,
// replay_draw, present_replayed and read_back_buffer may only be called once the game has a
// device.
RecordingDevice *recorder = nullptr;

namespace
{
// The caller's work, stored by run and called once from on_started.
int (*started_fn)() = nullptr;
// Looked up in on_started, once the GL context exists; until then finish does nothing.
PFNGLFINISHPROC gl_finish = nullptr;

// The temporary data home that make_data_home creates and remove_data_dir deletes at shutdown.
std::string data_dir;

void remove_data_dir()
{
  // FTW_DEPTH visits a directory's entries before the directory itself, so remove() empties each
  // directory before deleting it; FTW_PHYS removes symbolic links themselves instead of following
  // them.
  nftw(data_dir.c_str(), [](const char *p, const struct stat *, int, struct FTW *) { return remove(p); }, 16,
    FTW_DEPTH | FTW_PHYS);
}

// As varnok's: the resource copies and the core module go before the process ends; then the
// data home.
void game_shutdown()
{
  release_res_instance_cache();
  if (tps_core_module)
    tps_core_module->term(STARTUP_ALL_GROUPS);
  remove_data_dir();
}

void program_services() { tps_core_unload_level = stop_level_restarter; }

// The level runs: the caller's work, then the window closes as after varnok's last frame.
void on_started()
{
  // Looked up here because the game's GL context exists by the time the started hook runs.
  gl_finish = (PFNGLFINISHPROC)SDL_GL_GetProcAddress("glFinish");
  // A fixed 10000 µs act period with dt 0.01 makes every act step the same game time; with a frame
  // period of 0 and no sleeping, frames are not paced, so the timings measure only work.
  act_period_usec = 10000;
  act_dt = 0.01f;
  frame_period_usec = 0;
  sleep_when_early = false;
  // The whole benchmark or test runs inside this call. A code of 0 closes the window as a normal
  // end, and any other code quits with that code.
  int code = started_fn();
  // Flushed so the printed results are written before the process ends through the game's
  // shutdown.
  fflush(stdout);
  if (code == 0 && main_hwnd)
    PostMessageW(main_hwnd, WM_CLOSE, 0, 0);
  else
    quit_application(code, false);
}

// The data home with the game folder's settings at the resolution asked for.
bool make_data_home(const char *resolution)
{
  // mkdtemp writes the created directory's name over the XXXXXX, so tmpl then holds the path.
  char tmpl[] = "/tmp/ostrel_demo_run_XXXXXX";
  if (!mkdtemp(tmpl))
    return false;
  std::string dir = data_dir = tmpl;
  mkdir((dir + "/data").c_str(), 0755);
  mkdir((dir + "/data/Varnok").c_str(), 0755);
  mkdir((dir + "/run").c_str(), 0700);
  // Read as text: the search paths do not exist yet.
  std::string text;
  // Relative to the working directory, which run has already changed to the game folder.
  if (FILE *f = fopen("settings.blk", "rb"))
  {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof(buf), f)) > 0;)
      text.append(buf, n);
    fclose(f);
  }
  DataBlock settings;
  // A missing, empty or unparseable file fails run before the game starts.
  if (text.empty() || !settings.loadFromText(text.c_str(), int(text.size())))
    return false;
  settings.addBlock("video")->setStr("resolution", resolution);
  // No vsync, so a present does not wait for the display and frame times are not capped.
  settings.addBlock("directx")->setBool("novsync", true);
  if (!settings.saveToTextFile((dir + "/data/Varnok/settings.blk").c_str()))
    return false;
  // Pointing XDG_DATA_HOME at dir/data makes the game find the settings written under Varnok
  // above.
  setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
  return true;
}
} // namespace

bool run(const char *program, const char *resolution, int (*started)())
{
  // The working directory changes first, so settings.blk and the game's relative paths resolve in
  // the game folder.
  if (chdir(OSTREL_GAME_DIR) != 0 || !make_data_home(resolution))
    return false;
  started_fn = started;
  static const char *argv[] = {program, "-quiet", nullptr};
  win32_set_command_line(2, argv);
  start_scene_switch = "demo";
  // Each device the driver creates is wrapped, and recorder points at the latest one.
  drv_device_wrapper = [](IDirect3DDevice9 *d) -> IDirect3DDevice9 * { return recorder = new RecordingDevice(d, 1); };
  sdlwin_install_message_box();
  fatal_shutdown_hook = game_shutdown;
  game_started_hook = on_started;
  game_hook_services.programServices = program_services;
  game_hook_services.drawAiDebug = draw_ai_debug_if_enabled;
  game_hook_services.resetVoiceCooldown = voice_reset_cooldown;
  install_player_input_hooks();
  install_game_settings_hooks();
  WinMain((HINSTANCE)(uintptr_t)0x400000, nullptr, GetCommandLineA(), SW_SHOWNORMAL);
  return true;
}

void act()
{
  run_main_thread_actions();
  pump_window_messages();
  // Game time accumulates by time_speed × 0.01 before the scene acts; draw resets it to zero.
  frame_game_time += time_speed * act_dt;
  work_cycle_act();
}

void draw(bool record)
{
  // Cleared only when recording, so an unrecorded draw leaves the last recording for replay_draw.
  if (record)
    recorder->ops[0].clear();
  recorder->recording = record;
  work_cycle_draw(act_period_usec);
  recorder->recording = false;
  // Reset as after a work cycle's frame: the next act's game time starts from zero, and the frame
  // is marked not yet presented for present.
  frame_game_time = 0;
  frame_presented = false;
}

void present() { present_pending_frame(false); }

void replay_draw()
{
  // The recorded operations go straight to the real device, so nothing is recorded again; the
  // driver lock and scene bracket them as the driver's own draw does.
  driver_lock();
  beginscene();
  for (const Op &op : recorder->ops[0])
    op(recorder->real);
  endscene();
  driver_unlock();
}

void present_replayed()
{
  driver_lock();
  recorder->real->Present(nullptr, nullptr, nullptr, nullptr);
  driver_unlock();
}

void finish()
{
  if (gl_finish)
    gl_finish();
}

std::vector<uint32_t> read_back_buffer(int &w, int &h)
{
  std::vector<uint32_t> pixels;
  IDirect3DDevice9 *d = recorder->real;
  IDirect3DSurface9 *bb = nullptr, *copy = nullptr;
  D3DSURFACE_DESC desc = {};
  driver_lock();
  if (d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb) == D3D_OK && bb->GetDesc(&desc) == D3D_OK &&
      d->CreateOffscreenPlainSurface(desc.Width, desc.Height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr) == D3D_OK &&
      d->GetRenderTargetData(bb, copy) == D3D_OK)
  {
    D3DLOCKED_RECT lr = {};
    if (copy->LockRect(&lr, nullptr, D3DLOCK_READONLY) == D3D_OK)
    {
      w = int(desc.Width);
      h = int(desc.Height);
      pixels.resize(size_t(w) * h);
      // Copied row by row because the locked Pitch can exceed w × 4 bytes.
      for (int y = 0; y < h; y++)
        memcpy(&pixels[size_t(y) * w], (const uint8_t *)lr.pBits + size_t(y) * lr.Pitch, size_t(w) * 4);
      copy->UnlockRect();
    }
  }
  // Each surface is released only if it was obtained. On any failure, w and h are left unchanged
  // and the result is empty.
  if (copy)
    copy->Release();
  if (bb)
    bb->Release();
  driver_unlock();
  return pixels;
}

// Both the scene and its path must match, so a loading screen or another level does not count as
// running.
bool level_running() { return current_scene == &game_main_scene && strcmp(current_scene_path.str(), "levels/demo.bin") == 0; }

bool wait_for_level(int seconds)
{
  // A deadline in SDL milliseconds. For example, 120 seconds gives now + 120000, and
  // run_work_cycle drives the loading until then.
  const Uint64 end = SDL_GetTicks64() + Uint64(seconds) * 1000;
  while (!level_running() && SDL_GetTicks64() < end)
    run_work_cycle();
  return level_running();
}
} // namespace demogame
