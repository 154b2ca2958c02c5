// The game program's entry and start-up order.
#include "gameMain.h"
#include "termWatchdog.h"
#include <thread>
#include <gameHooks.h>
#include <gameSettings.h>
#include <gameStartup.h>
#include <gameLevelLoad.h>
#include <levelRestarter.h>
#include <3d/ost_drv3d.h>
#include <3d/ost_drvBuffers.h>
#include <3d/ost_drvCaps.h>
#include <3d/ost_drvShaders.h>
#include <3d/ost_drvStates.h>
#include <3d/ost_drvTextures.h>
#include <3d/ost_renderTarget.h>
#include <3d/ost_texCreators.h>
#include <3d/ost_texMgr.h>
#include <console/ost_console.h>
#include <dbghelp/ost_dbghelp.h>
#include <debug/ost_debug3d.h>
#include <debug/ost_fatal.h>
#include <gui/ost_shortcuts.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <math/ost_noise.h>
#include <memory/ost_mem.h>
#include <perfMon/ost_perfTimer.h>
#include <sdlwin/ost_sdlwin.h>
#include <shaders/ost_shaderDump.h>
#include <startup/ost_startup.h>
#include <util/ost_screenLog.h>
#include <win32/ost_win32.h>
#include <workCycle/ost_mainWindow.h>
#include <workCycle/ost_workCycle.h>
#include <limits.h>
#include <unistd.h>

void (*game_started_hook)() = nullptr;

static void empty_shutdown_hook() {}

static std::thread::id game_main_thread;

bool on_game_main_thread() { return std::this_thread::get_id() == game_main_thread; }

// The fatal report's box. Off the main thread (the level load's worker) the main loop still runs
// on the modules: they stay up, and the process ends once the box is gone.
static void game_fatal_message_box(const char *caption, const char *text1, const char *text2)
{
  if (on_game_main_thread())
  {
    show_error_message_box(caption, text1, text2);
    return;
  }
  static char text[8192];
  snprintf(text, sizeof(text), "%s\n%s", text1 ? text1 : "", text2 ? text2 : "");
  show_fatal_text(caption, text);
}

// The symbols of the program's own module for the fatal report's call stack; failures only
// leave fewer names.
static void init_debug_symbols()
{
  if (!SymInitialize(GetCurrentProcess(), ".;", FALSE))
    return;
  SymSetOptions(SYMOPT_DEFERRED_LOADS);
  // Programs here carry no ".exe"; the module is found by the program's own path.
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n <= 0)
    return;
  exe[n] = 0;
  void *base = nullptr;
  size_t size = 0;
  if (find_loaded_module(exe, &base, &size))
    SymLoadModule64(GetCurrentProcess(), nullptr, exe, nullptr, (DWORD64)(uintptr_t)base, (DWORD)size);
}

int WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show_cmd)
{
  main_hinstance = instance;
  game_main_thread = std::this_thread::get_id();
  fatal_message_hook = game_fatal_message_box;
  init_process_paths();
  init_debug_symbols();
  create_main_critical_section();
  init_case_tables();
  add_entry_base_paths();
  init_perlin_noise();
  set_flush_to_zero();
  int argc = 0;
  const char *const *argv = win32_get_argv(&argc);
  fatal_quiet = has_startup_switch(argc, argv, "quiet");
  // Debug text (the screen log, the frame rate) only when asked for; the console's "drawfps"
  // still switches the frame rate.
  screen_log_shown = show_fps = has_startup_switch(argc, argv, "debugtext");
  return game_main(show_cmd);
}

// The texture manager's factories and loaders; id 0 never names a real texture.
static void init_game_textures()
{
  add_managed_texture_basetex("fake texture with id == 0", nullptr);
  init_texture_system();
}

int game_main(int show_cmd)
{
  if (!fatal_shutdown_hook)
    fatal_shutdown_hook = empty_shutdown_hook;
  if (!dev_mode && !take_single_instance_lock())
    return 0;
  if (!check_game_explorer_access())
    return 0;
  init_timers();
  pause_when_inactive = true;
  enter_multithreaded_memory_use(); // never left: the level loader allocates on a worker

  install_settings_getters();
  load_settings_blk();
  load_game_params_blk();
  init_float_exceptions();

  init_game_textures();
  switch_current_scene(&resolution_watchdog);

  // The window and the device.
  install_d3d_driver_hooks();
  install_debug3d_driver_hooks();
  register_video_module(show_cmd, LoadIconA(main_hinstance, "GameIcon"));
  init_startup_modules(STARTUP_ALL_GROUPS);
  install_term_watchdog(); // after the window stand-in's own handler, which it keeps

  reserve_textures(512);
  reserve_vertex_shaders(128, 64);
  reserve_pixel_shaders(512);
  reserve_buffers(512, 512);
  reserve_state_blocks(64);
  prealloc_game_render_targets();

  register_keyboard_module();
  register_mouse_module();
  set_shader_use_stateblocks(!windowed);
  register_shaders_module();
  SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
  startup_in_progress = true;
  init_startup_modules(STARTUP_ALL_GROUPS);
  startup_in_progress = false;

  frame_period_usec = 16666;
  sleep_when_early = true;

  // GUI start-up (prog/game/gui): fonts, 2D renderer, input dispatch, main window, shortcuts.
  start_game_gui();
  init_game_services();
  init_startup_modules(STARTUP_ALL_GROUPS);

  // The console window ("GUI/console.gui") came with the GUI start-up; its history and the key
  // bindings follow.
  console_load_history();
  DataBlock hotkeys;
  load_hotkey_block(hotkeys);
  load_shortcuts(hotkeys);

  apply_video_test_mode(); // before any level exists
  start_game();
  init_startup_modules(STARTUP_ALL_GROUPS);
  // The first level loads on its worker behind the loading screen.
  while (current_scene == &level_restarter)
    run_work_cycle();
  // What the level's start posted (its GUI module joining the list) runs before the report, so
  // that the same run reports the same whichever cycle the load ended in.
  run_main_thread_actions();
  if (game_started_hook)
    game_started_hook();

  reset_work_time();
  for (;;)
    run_work_cycle();
}
