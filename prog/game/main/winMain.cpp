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
#include <dbghelp/ost_dbghelp.h>
#include <gameRes/ost_gameResSystem.h>
#include <ioSys/ost_files.h>
#include <shaders/ost_shaderDump.h>
#include <3d/ost_texCreators.h>
#include <levelStub.h>
#include <fx/ost_effectObject.h>
#include <gameRes/ost_gameResFactories.h>
#include <gameWorld/ost_resInstanceCache.h>
#include <shaders/ost_fxInterface.h>
#include <gameSound.h>
#include <sound/ost_sound.h>
#include <util/ost_screenLog.h>
#include <stateDirector.h>
#include "gameMain.h"
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>

// "-frames:N": close the window after the main loop has drawn N frames (for automated runs).
static int frames_switch(int argc, char **argv)
{
  for (int i = 1; i < argc; i++)
    if ((argv[i][0] == '-' || argv[i][0] == '/') && strncasecmp(argv[i] + 1, "frames:", 7) == 0)
      return atoi(argv[i] + 8);
  return 0;
}

static int close_after_frames = 0;

static void game_shutdown()
{
  game_sound_term();
  release_res_instance_cache();
  if (close_requested)
  {
    printf("varnok: window closed after %d frame(s)\n", game_main_scene.framesDrawn);
    fflush(stdout);
  }
}

// Joystick drivers: XInput pads first, DirectInput controllers chained behind them.
class GameJoystickModule final : public StartupModule
{
public:
  GameJoystickModule() : StartupModule(100, 5) {}
  const char *getName() override { return "GameJoystick"; }
  void doInit() override
  {
    joystick_class_driver = create_xinput_joystick_class_driver();
    if (JoystickClassDriver *di = create_dinput_joystick_class_driver())
      joystick_class_driver->setSecondaryDriver(di);
    joystick_class_driver->setDefaultJoystick(nullptr);
    joystick_class_driver->enableAutoDefault(true);
    joystick_class_driver->setClient(nullptr);
  }
  void doTerm() override
  {
    if (joystick_class_driver)
      joystick_class_driver->destroy();
    joystick_class_driver = nullptr;
  }
};

// The application services until the game application lands: the animation runtime and the
// director hook, the joystick drivers, the effects (their resources, the factories of the effect
// classes and the effect renderer), the level's resource pack, sound, shadows and omni lights.
void init_game_services()
{
  init_state_directors();
  register_dinput8_module();
  static GameJoystickModule joystick_module;
  register_startup_module(&joystick_module);
  register_texture_gameres_factory();
  // the destructible props' render instances, debris models and debris bodies, the props' characters
  register_dynmodel_gameres_factory();
  register_rendinst_gameres_factory();
  register_geomnodetree_gameres_factory();
  register_character_gameres_factory();
  register_physsys_gameres_factory();
  register_physobj_gameres_factory();
  register_common_fx_factories();
  FxInterface::init();
  if (file_exists("res/level.grp"))
    load_game_res_pack("res/level.grp");
  game_main_scene.framesToClose = close_after_frames;
  game_sound_init(); // until the game core module lands
  shadows_init(); // the game core's shadows and omni lights
  dyn_lights_init();
}

static void report_game_started()
{
  printf("varnok: fatal hooks installed%s, %d start-up module(s) run; window open (%s)\n",
    fatal_quiet ? " (quiet)" : "", get_startup_module_count(), sdlwin_video_driver());
  printf("varnok: sound %s\n", soundSystemHandles.eventSystem ? (game_reverb ? "on, reverb on" : "on") : fmod_silent_mode ? "silent" : "off");
  printf("varnok: level %s loaded (%d scene(s))\n", current_scene_path.str(), level_chunk_handler.scenes.size());
  fflush(stdout);
  screen_log_add("Ostrel: varnok", Z3DCOLOR(255, 255, 255));
  screen_log_add(current_scene_path.str(), Z3DCOLOR(255, 220, 120));
}

int main(int argc, char **argv)
{
  win32_set_command_line(argc, argv);
  close_after_frames = frames_switch(argc, argv);
  sdlwin_install_message_box();
  fatal_shutdown_hook = game_shutdown;
  game_started_hook = report_game_started;
  return WinMain((HINSTANCE)(uintptr_t)0x400000, nullptr, GetCommandLineA(), SW_SHOWNORMAL);
}
