#include <dynLights.h>
#include <shadows.h>
#include <debug/ost_fatal.h>
#include <startup/ost_startup.h>
#include <memory/ost_mem.h>
#include <ioSys/ost_dataBlock.h>
#include <workCycle/ost_workCycle.h>
#include <workCycle/ost_mainWindow.h>
#include <workCycle/ost_driverHooks.h>
#include <3d/ost_drv3d.h>
#include <debug/ost_debug3d.h>
#include <input/ost_input.h>
#include <sdlwin/ost_sdlwin.h>
#include <win32/ost_win32.h>
#include <win32/ost_win32_text.h>
#include <dbghelp/ost_dbghelp.h>
#include <gameRes/ost_gameResSystem.h>
#include <ioSys/ost_files.h>
#include <shaders/ost_shaderDump.h>
#include <3d/ost_texCreators.h>
#include <gameLevelLoad.h>
#include <fx/ost_effectObject.h>
#include <gameRes/ost_gameResFactories.h>
#include <gameWorld/ost_resInstanceCache.h>
#include <shaders/ost_fxInterface.h>
#include <coreModule.h>
#include <sound/ost_sound.h>
#include <util/ost_screenLog.h>
#include <gameHooks.h>
#include <gameGuiLua.h>
#include <gameSettingsLua.h>
#include <AI/aiController.h>
#include <gameSound/voiceBank.h>
#include "gameMain.h"
#include "gameWiring.h"
#include "replayRun.h"
#include "termWatchdog.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>
#include <levelFlow.h>
#include <mainScene.h>
#include <playerInputCtrl.h>

// "-frames:N": close the window after the main loop has drawn N frames (for automated runs).
static int frames_switch(int argc, char **argv)
{
  for (int i = 1; i < argc; i++)
    if ((argv[i][0] == '-' || argv[i][0] == '/') && strncasecmp(argv[i] + 1, "frames:", 7) == 0)
      return atoi(argv[i] + 8);
  return 0;
}

// "-scene:NAME": the first level instead of the settings' game_start scene (a file, or the name
// of "levels/NAME.bin").
static const char *scene_switch(int argc, char **argv)
{
  for (int i = 1; i < argc; i++)
    if ((argv[i][0] == '-' || argv[i][0] == '/') && strncasecmp(argv[i] + 1, "scene:", 6) == 0)
      return argv[i] + 7;
  return nullptr;
}

static void slow_shutdown_probe();

static void game_shutdown()
{
  if (on_game_main_thread())
    term_shutdown_begun(); // a signal's watchdog no longer counts the main loop's time
  slow_shutdown_probe();
  replay_shutdown(); // the report reads the hero before the modules go
  // A fatal error on another thread (the level load's worker): the main loop still runs its
  // frames on the modules, and the load being torn down is the caller's own; the process ends
  // with the report.
  if (!on_game_main_thread())
    return;
  release_res_instance_cache(); // the copies hold their sources' references
  if (tps_core_module)
    tps_core_module->term(STARTUP_ALL_GROUPS);
  if (*game_gui_error_text())
    printf("varnok: GUI error screen: %s\n", game_gui_error_text());
  release_gui_at_exit();
  if (close_requested || game_window_closed)
  {
    printf("varnok: window closed after %d frame(s)\n", game_main_scene.framesDrawn);
    fflush(stdout);
  }
  disarm_term_watchdog(); // the main thread came back: the exit is on its way
}

static void report_game_started()
{
  printf("varnok: fatal hooks installed%s, %d start-up module(s) run; window open (%s)\n",
    fatal_quiet ? " (quiet)" : "", get_startup_module_count(), sdlwin_video_driver());
  printf("varnok: sound %s\n", soundSystemHandles.eventSystem ? (game_reverb ? "on, reverb on" : "on") : fmod_silent_mode ? "silent" : "off");
  printf("varnok: level %s loaded (%d scene(s))\n", current_scene_path.str(), level_chunk_handler.scenes.size());
  WCHAR title[256] = {};
  char utf8[1024] = {};
  if (main_hwnd && GetWindowTextW(main_hwnd, title, 256) > 0)
    WideCharToMultiByte(CP_UTF8, 0, title, -1, utf8, sizeof(utf8), nullptr, nullptr);
  printf("varnok: window title \"%s\"\n", utf8);
  fflush(stdout);
  screen_log_add("Ostrel: varnok", Z3DCOLOR(255, 255, 255));
  screen_log_add(current_scene_path.str(), Z3DCOLOR(255, 220, 120));
  replay_level_started();
}

#if defined(__SANITIZE_ADDRESS__)
// The engine heap is the C library's in sanitizer runs (unless OSTREL_SYSTEM_HEAP=0), so that the
// exit's leak check sees a block lost there as it sees any other.
extern "C" const int ostrel_system_heap_by_default = 1;

// OSTREL_LEAK_PROBE=1 drops one 24-byte block of the engine heap on purpose, so that a test sees
// the leak check of the exit run and report it whichever way the game ends. Only its address,
// masked, is kept.
static uintptr_t leak_probe_masked;
__attribute__((noinline)) static void drop_leak_probe()
{
  const char *probe = getenv("OSTREL_LEAK_PROBE");
  if (!probe || strcmp(probe, "1") != 0)
    return;
  char *p = (char *)default_allocator->alloc(24);
  memset(p, 0x5A, 24);
  leak_probe_masked = ~(uintptr_t)p;
}

// OSTREL_SLOW_SHUTDOWN_MS=N holds the shutdown for N ms, so that a test sees a close that takes
// longer than the main loop's time to take a signal run to its end.
static void slow_shutdown_probe()
{
  const char *ms = getenv("OSTREL_SLOW_SHUTDOWN_MS");
  const int n = ms ? atoi(ms) : 0;
  if (n <= 0 || n > 60000 || !on_game_main_thread())
    return;
  timespec t = {n / 1000, long(n % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0)
    ;
}
#else
static void drop_leak_probe() {}
static void slow_shutdown_probe() {}
#endif

int main(int argc, char **argv)
{
  drop_leak_probe();
  win32_set_command_line(argc, argv);
  game_main_scene.framesToClose = frames_switch(argc, argv);
  if (const char *scene = scene_switch(argc, argv))
    start_scene_switch = scene;
  if (!replay_prepare(argc, argv))
    return 1;
  sdlwin_install_message_box();
  fatal_shutdown_hook = game_shutdown;
  game_started_hook = report_game_started;
  install_game_seams();
  return WinMain((HINSTANCE)(uintptr_t)0x400000, nullptr, GetCommandLineA(), SW_SHOWNORMAL);
}
