#pragma once
// Least forms of the game application's steps that the characters and AI need, until the
// application and the game world's level loading land.

// The game's script interface of a level, run on every level load while the level's script
// interface is registered: the stimulus classes, "AIScriptBhv" and the post effects' table postfx.
void register_game_script_api();
// Level load, on the loading thread after the level dump: the team table.
void game_level_loaded();
// Level unload: frees the team table.
void game_level_unloaded();
