#include "gameApp.h"
#include "gameScriptApi.h"
#include <AI/aiBhv.h>
#include <AI/aiController.h>
#include <AI/aiDebugDraw.h>
#include <AI/aiScript.h>
#include <AI/aiStimulus.h>
#include <AI/pathPlannerGraph.h>
#include <AI/team.h>
#include <characters/paragraphWalkerScript.h>
#include <console/ost_console.h>
#include <memory/ost_mem.h>
#include <mirokPostFx.h>
#include <musicPlayer.h>
#include <physDebugView.h>
#include <platformStubs.h>
#include <props.h>
#include <saveLoad.h>
#include <shaders/ost_shaderVars.h>
#include <string.h>
#include <strings.h>

void register_game_script_api()
{
  // the controller class scripts construct
  bind_game_walker_controller();
  // the humanoid (whose shading switches the game's shaders declare), the AI classes, stimuli and
  // behaviour, the music player, the save/load table, the props' classes and functions
  if (find_shader_var_id("is_frozen") >= 0 && find_shader_var_id("bonus_color") >= 0)
    bind_paragraph_walker();
  bind_ai_script_classes(); // with PathPlannerGraph in its place
  bind_ai_stimuli();
  bind_ai_script_bhv();
  bind_music();
  bind_saveload();
  register_props_script_api();
  // the root functions, game_pause_phase and the Lua calls
  bind_game_root_functions();
  // the platform-service functions and constants
  register_platform_service_stubs();
}


namespace
{
// The AI's console switches: each command toggles its switch and says the new state.
struct AiSwitch
{
  const char *command;
  bool *value;
  const char *text; // with one %s for "on" or "off"
  const char *help;
};
const AiSwitch ai_switches[] = {
  {"debug_ai", &ai_debug_enabled, "AI debug is %s", "debug_ai: switches the AI debug view"},
  {"ai_enable", &ai_enabled, "AI is %s", "ai_enable: switches the AI of the computer's walkers"},
  {"camouflage", &ai_camouflage_enabled, "Invisibility is %s", "camouflage: hides the hero from the AI's new sightings"},
  {"debug_pathwalker", &path_walker_debug_enabled, "Pathwalker debug is %s", "debug_pathwalker: switches the path walkers' debug marks"},
};

bool ai_console_command(const char *cmd)
{
  for (const AiSwitch &sw : ai_switches)
    if (strcasecmp(cmd, sw.command) == 0)
    {
      *sw.value = !*sw.value;
      console_print(sw.text, *sw.value ? "on" : "off");
      return true;
    }
  return false;
}

class GameConsole final : public ConsoleProcessor
{
public:
  void fillCommandList(Tab<char *> &list) override
  {
    list.push_back(dup_string(string_allocator, "debug_nav"));
    list.push_back(dup_string(string_allocator, "ph"));
    for (const AiSwitch &sw : ai_switches)
      list.push_back(dup_string(string_allocator, sw.command));
  }
  bool printHelp(const char *argv[], int) override
  {
    if (strcasecmp(argv[0], "ph") == 0)
    {
      console_print("ph d: switches the physics debug view");
      return true;
    }
    for (const AiSwitch &sw : ai_switches)
      if (strcasecmp(argv[0], sw.command) == 0)
      {
        console_print(sw.help);
        return true;
      }
    if (strcasecmp(argv[0], "debug_nav") != 0)
      return false;
    console_print("debug_nav: switches the navigation view");
    return true;
  }
  bool processCommand(const char *argv[], int argc) override
  {
    if (phys_debug_console_command(argv, argc))
      return true;
    if (ai_console_command(argv[0]))
      return true;
    if (strcasecmp(argv[0], "debug_nav") != 0)
      return false;
    nav_debug_enabled = !nav_debug_enabled;
    return true;
  }
};
GameConsole game_console;
} // namespace

void register_game_console()
{
  del_con_proc(&game_console);
  add_con_proc(&game_console);
}

void game_draw_debug(const Point3 &view_pos)
{
  draw_ai_debug_all();
  if (nav_debug_enabled)
    nav_debug_draw(ai_debug_draw(), view_pos);
  if (phys_debug_enabled)
    draw_physics_debug();
}
