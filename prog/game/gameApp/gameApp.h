#pragma once
// Least forms of the game application's steps that the characters and AI need, until the
// application and the game world's level loading land.
#include <math/ost_point3.h>

// The game's script interface of a level, run on every level load while the level's script
// interface is registered: the stimulus classes, "AIScriptBhv", "PathPlannerGraph", the post
// effects' table postfx and the music table.
void register_game_script_api();
// The game's console commands: "debug_nav" switches the navigation view, "ph d" the physics view;
// "debug_ai", "ai_enable", "camouflage" and "debug_pathwalker" the AI's switches. Registering
// again does nothing more.
void register_game_console();
// The draw hook's developer views around the view position: the AI debug view of every
// AI-controlled entity, the navigation and the physics views, each while it is on.
void game_draw_debug(const Point3 &view_pos);
