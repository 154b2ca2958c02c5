#pragma once
// The level script's view of the game scene: the script classes GameScene, GameSceneSearch,
// GameWalkerState, AutoTargetParams and Walker, the root functions, and the level callbacks.
#include <gameWorld/ost_gameScene.h>
#include <util/ost_string.h>

class Walker;

// A search over the current game scene's entities of one class (and classes derived from it).
struct GameSceneSearch
{
  const RuntimeClassDesc *cls = &game_entity_class_desc;
};

// A walker's life as scripts see it.
struct GameWalkerState
{
  float life = 0.f;
};

// Registers the classes and root functions; run on every level load after bind_game_entity.
void bind_game_scene();
// Calls the level's "onStart" when defined, then keeps its "onUpdate" in the current game scene.
void run_level_on_start();
// Calls the level's "onFinish" when defined and answers its result; false without it.
bool run_level_on_finish();

// The hero description: "get_hero_blk" when the level defines it, else "hero" of "game_start"
// of the settings (a file, or gameData/Characters/<hero>.blk; fatal "Invalid hero selected: '%s'"),
// else "gameData/Characters/hero.blk".
void get_hero_description(String &out);
// Sets the walker up as the player's hero at tm and puts the view 1.8 above it.
void create_hero(Walker *w, const TMatrix &tm);
// The walker the network player controls (null when none or gone).
Walker *get_net_player();

// The nearest walker on the ray (dist.x: the maximum distance on entry, in lengths of dir; on a
// hit dist receives the distance, the multiplier and the decay); ignore1 is the attacker.
Walker *trace_ray_walkers(const Point3 &from, const Point3 &dir, Point3 &dist, Walker *ignore1, Walker *ignore2);

// A reference to the scene that becomes unusable (a script error) once the scene is gone.
void push_game_scene_to_script(HSQUIRRELVM v, GameScene *s);
