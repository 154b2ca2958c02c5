#include "gameApp.h"
#include "gameScriptApi.h"
#include <AI/aiBhv.h>
#include <AI/aiDebugDraw.h>
#include <AI/aiStimulus.h>
#include <AI/pathPlannerGraph.h>
#include <AI/team.h>
#include <characters/paragraphWalkerScript.h>
#include <console/ost_console.h>
#include <memory/ost_mem.h>
#include <mirokPostFx.h>
#include <physDebugView.h>
#include <props.h>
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
  bind_path_planner_graph();
  bind_ai_stimuli();
  bind_ai_script_bhv();
  // TODO(music): the music player's registration once it lands
  // TODO(saveload): the table saveload once it lands
  register_props_script_api();
  // TODO(postfx): the table postfx moves to the common interface once it lands
  bind_postfx();
  // the root functions, game_pause_phase and the Lua calls
  bind_game_root_functions();
  // TODO(platform): register_platform_service_stubs() once it lands
}


namespace
{
class GameConsole final : public ConsoleProcessor
{
public:
  void fillCommandList(Tab<char *> &list) override
  {
    list.push_back(dup_string(string_allocator, "debug_nav"));
    list.push_back(dup_string(string_allocator, "ph"));
  }
  bool printHelp(const char *argv[], int) override
  {
    if (strcasecmp(argv[0], "ph") == 0)
    {
      console_print("ph d: switches the physics debug view");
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
  if (nav_debug_enabled)
    nav_debug_draw(ai_debug_draw(), view_pos);
  if (phys_debug_enabled)
    draw_physics_debug();
}
