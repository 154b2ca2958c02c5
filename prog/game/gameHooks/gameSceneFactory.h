#pragma once
// The game scene factory of the level flow: makes the level's game scene through
// create_game_scene, holds it as the current game scene and gives back the level dump read into
// it (the game world's level_dump_data, which the dump reader stores). The level loading uses it
// on its thread while the main thread leaves the scene alone.

class GameScene;

class GameSceneFactory
{
public:
  // A new scene made the current game scene (and the scene new entities join), with one
  // reference kept; a scene still held from before is destroyed first.
  GameScene *createScene();
  // The scene's clean-up, the current-scene pointers dropped, the reference released.
  void destroyScene();
  // The loaded dump handed back to the level dump reader (a level parked for its texture packs
  // is let go too); no dump afterwards.
  void releaseLevelDump();
  GameScene *scene() const { return held; }

private:
  GameScene *held = nullptr;
};

// The one factory (start_game creates it once).
GameSceneFactory &game_scene_factory();
