#include "gameApp.h"
#include <AI/aiBhv.h>
#include <AI/aiStimulus.h>
#include <AI/team.h>
#include <mirokPostFx.h>

void register_game_script_api()
{
  bind_ai_stimuli();
  bind_ai_script_bhv();
  bind_postfx();
}

void game_level_loaded() { load_teams(); }
void game_level_unloaded() { release_teams(); }
