// The game scene factory.
#include "gameSceneFactory.h"
#include "gameHooks.h"
#include <gameWorld/ost_gameScene.h>
#include <gameWorld/ost_levelChunks.h>
#include <scene/ost_levelDump.h>

// Keeps at most one scene in held, with one reference added by createScene and released by
// destroyScene. createScene destroys any held scene before making the new one current in both
// current-scene pointers. destroyScene clears those pointers only if they still point at the held
// scene. releaseLevelDump works on its own, handing back the loaded dump and leaving
// level_dump_data null.
GameScene *GameSceneFactory::createScene()
{
  if (held)
    destroyScene();
  held = create_game_scene();
  held->addRef();
  currentGameScene = held;
  BaseGameScene::currentScene = held;
  return held;
}

void GameSceneFactory::destroyScene()
{
  GameScene *scene = held;
  if (!scene)
    return;
  scene->clear();
  // A current scene that was replaced elsewhere is left as it is; only pointers still at this
  // scene are cleared.
  if (currentGameScene == scene)
    currentGameScene = nullptr;
  if (BaseGameScene::currentScene == scene)
    BaseGameScene::currentScene = nullptr;
  held = nullptr;
  // The reference is dropped last, after nothing here points at the scene any longer.
  scene->delRef();
}

void GameSceneFactory::releaseLevelDump()
{
  if (level_dump_data)
  {
    release_level_dump_data(level_dump_data);
    // Deferred dumps are flushed only when a dump was actually released.
    flush_deferred_level_dumps();
  }
  level_dump_data = nullptr;
}

GameSceneFactory &game_scene_factory()
{
  static GameSceneFactory factory;
  return factory;
}
