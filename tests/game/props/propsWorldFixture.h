#pragma once
// The script host of a level with a current game scene and a physics world of its own, and the
// props' script interface registered.
#include "../../gameWorld/worldScriptTestUtil.h"
#include <props.h>
#include <sceneSensor.h>
#include <memory/ost_mem.h>
#include <physics/ost_physWorld.h>

class PropsWorldTest : public WorldScriptTest
{
protected:
  PhysWorld *world = nullptr;

  void SetUp() override
  {
    WorldScriptTest::SetUp();
    world = new_obj<PhysWorld>();
    currentPhysWorld = world;
    register_props_script_api();
    bind_scene_sensor();
  }
  void TearDown() override
  {
    WorldScriptTest::TearDown(); // the scene's entities release their bodies
    currentPhysWorld = nullptr;
    del_obj(world);
  }
};
