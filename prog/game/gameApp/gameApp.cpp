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
#include <mirokPostFx.h>
#include <musicPlayer.h>
#include <physDebugView.h>
#include <platformStubs.h>
#include <props.h>
#include <saveLoad.h>
#include <shaders/ost_shaderVars.h>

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
