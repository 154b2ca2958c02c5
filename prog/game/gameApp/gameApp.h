#pragma once
// The game application's script interface and the draw hook's developer views.
#include <math/ost_point3.h>

// The game's script interface, registered on every level load while the level's script
// interface is registered: the class GameWalkerController; the humanoid, AI and props classes and
// functions; the game-wide root functions (gameScriptApi.h) with game_pause_phase.
void register_game_script_api();
