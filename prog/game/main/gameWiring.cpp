// The game's services in every seam: the application hooks, the level load's, the game world's and
// the level restarter's services.
#include "gameWiring.h"
#include <AI/aiController.h>
#include <coreModule.h>
#include <dynLights.h>
#include <gameConsole.h>
#include <gameGuiLua.h>
#include <gameHooks.h>
#include <gameLevelLoad.h>
#include <gameSettingsLua.h>
#include <gameSound/voiceBank.h>
#include <mainScene.h>
#include <musicPlayer.h>
#include <physDebugView.h>
#include <playerInputCtrl.h>

// The table has four entries, all of LevelRestartServices, each naming a member left at its empty
// default and why. The header says the wiring test fails on any other empty member, so a member
// newly left empty needs a row here.
const SeamGap game_seam_gaps[] = {
  {"LevelRestartServices", "clearPortalCaches",
    "the portal visibility keeps no cache flags: its sectors are found from the camera every frame"},
  {"LevelRestartServices", "deletePendingLevelObject",
    "nothing in the game leaves a level object pending: the unload takes the whole level down"},
  {"LevelRestartServices", "clearReverbRooms",
    "the reverb is one controller that follows the camera and re-measures its rays every frame: no rooms"},
  {"LevelRestartServices", "freeEntityNames",
    "the game keeps no list of entity names: every entity owns its name and goes with the game scene"},
};
// Counted from the array's size, so adding a row needs no other change.
const int game_seam_gap_count = int(sizeof(game_seam_gaps) / sizeof(game_seam_gaps[0]));

// What varnok adds before the start-up modules run: the level unload that the core module's
// termination runs.
static void program_services() { tps_core_unload_level = stop_level_restarter; }

// Fills game_hook_services partly by direct assignment and partly through the install_* helpers.
// It then installs the three service objects and the level restarter's light-clearing hook.
void install_game_seams()
{
  GameHookServices &s = game_hook_services;
  s.muteMasterSound = mute_master_sound;
  install_music_hooks();
  install_game_settings_hooks();
  s.flushGameInput = flush_game_input;
  s.resetVoiceCooldown = voice_reset_cooldown;
  install_debug_console_hooks();
  install_player_input_hooks();
  s.closeGuiScripts = close_gui_script;
  s.drawDestructiblesDebug = [] { draw_physics_debug(); };
  s.drawAiDebug = draw_ai_debug_if_enabled;
  s.drawSplinesDebug = draw_camera_path_debug;
  // Only the function is stored here; tps_core_unload_level is set when programServices is called.
  s.programServices = program_services;

  set_level_load_services(&game_level_services);
  set_game_world_services(&game_scene_services);
  set_level_restart_services(&game_level_restart_services);
  level_restart_clear_lights = dyn_lights_clear;
}
