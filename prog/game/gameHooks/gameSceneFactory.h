#pragma once
// The game scene factory of the level flow: makes the level's game scene through
// create_game_scene, holds it as the current game scene and keeps the handle of the level dump
// that was read into it. The level loading uses it on its thread while the main thread leaves
// the scene alone.

class GameScene;
struct LevelDumpData;

class GameSceneFactory
{
public:
  // The loaded level dump (the level loading stores it); released by releaseLevelDump.
  LevelDumpData *levelDump = nullptr;

  // A new scene made the current game scene (and the scene new entities join), with one
  // reference kept; a scene still held from before is destroyed first.
  GameScene *createScene();
  // The scene's clean-up, the current-scene pointers dropped, the reference released.
  void destroyScene();
  // The dump handed back to the level dump reader.
  void releaseLevelDump();
  GameScene *scene() const { return held; }

private:
  GameScene *held = nullptr;
};

// The one factory (start_game creates it once).
GameSceneFactory &game_scene_factory();
