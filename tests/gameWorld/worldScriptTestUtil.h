#pragma once
#include "gameWorldTestUtil.h"
#include <gameWorld/ost_gameSceneScript.h>
#include <bindSquirrel/sqTestUtil.h>

// The script host as the level starts it, with a current game scene.
class WorldScriptTest : public SqTest
{
protected:
  RecordingServices services;
  GameScene *scene = nullptr;

  void SetUp() override
  {
    SqTest::SetUp();
    set_game_world_services(&services);
    scene = new GameScene;
    scene->addRef();
    BaseGameScene::currentScene = scene;
    currentGameScene = scene;
    bind_game_entity();
    bind_game_scene();
  }
  void TearDown() override
  {
    run("foreach (k, v in ::getroottable()) if (k.len() > 2 && k.slice(0, 2) == \"t_\") delete ::getroottable()[k]");
    scene->clear();
    BaseGameScene::currentScene = nullptr;
    currentGameScene = nullptr;
    scene->delRef();
    set_game_world_services(nullptr);
    SqTest::TearDown();
  }
  // The native object behind a script value, as the tag's type (null when gone).
  template <class T>
  static T *native(const std::string &expr)
  {
    SquirrelRef r = eval(expr);
    r.push();
    T *p = (T *)sq_get_instance_typed(vm(), -1, SqClassTag<T>::tag());
    sq_pop(vm(), 1);
    return p;
  }
};
