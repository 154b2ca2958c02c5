#include "gameApp.h"
#include <AI/aiBhv.h>
#include <AI/aiDebugDraw.h>
#include <AI/aiScript.h>
#include <AI/aiStimulus.h>
#include <AI/pathPlannerGraph.h>
#include <AI/team.h>
#include <console/ost_console.h>
#include <memory/ost_mem.h>
#include <mirokPostFx.h>
#include <physDebugView.h>
#include <string.h>
#include <strings.h>

void register_game_script_api()
{
  bind_ai_stimuli();
  bind_ai_script_bhv();
  bind_ai_script_classes();
  bind_postfx();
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
