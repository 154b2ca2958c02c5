#pragma once
// Walker controllers: the objects a walker owns by reference and consults every act. The game
// derives the hero, network and AI controllers from this tree. Main thread only.
#include <gameWorld/ost_animCharController.h>
#include <gameWorld/ost_runtimeClass.h>
#include <gameWorld/ost_scriptRecordRef.h>

class GameEntity;
class GameCamera;

class GameCharacterController : public ZRuntimeObject
{
public:
  // What script instances of the controller hold: their handle goes stale when the controller dies.
  ScriptRecordSlot scriptSlot{this};
  GameEntity *controlledObject = nullptr; // not held; null until setControlledEntity

  const RuntimeClassDesc *getRuntimeClass() override;
  const char *getClassName() override { return getRuntimeClass()->name; }
  virtual void setControlledEntity(GameEntity *e) { controlledObject = e; }
  // One act of the controlled entity.
  virtual void update(float /*dt*/, int /*clock_ms*/) {}
  // Seconds the controlled walker has been nearly still (the AI controller's stuck checker).
  virtual float getStuckTime() { return 0.f; }
};

class GameWalkerController : public GameCharacterController
{
public:
  const RuntimeClassDesc *getRuntimeClass() override;
  virtual float getMaxDeviation() { return 0.f; }
};

// The player's controllers: the input of this act and of the last one, and the player's camera.
class PlayerController : public GameWalkerController
{
public:
  TpsHeroInput input;     // filled every frame by the player input
  TpsHeroInput lastInput; // the input of the previous update
  GameCamera *camera = nullptr; // not owned; the player input's current camera, or null

  const RuntimeClassDesc *getRuntimeClass() override;
  void update(float dt, int clock_ms) override = 0;
};

// The entity's controller as a player's controller, or null.
PlayerController *player_controller_of(GameEntity *e);

extern const RuntimeClassDesc game_character_controller_class_desc;
extern const RuntimeClassDesc game_walker_controller_class_desc;
extern const RuntimeClassDesc player_controller_class_desc;
