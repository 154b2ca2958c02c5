// The walker controllers' base classes and their class records.
#include <gameWorld/ost_gameCharController.h>
#include <gameWorld/ost_gameEntity.h>

// GameCharacterController's record is concrete and chains to the runtime object record; the walker
// and player records are abstract and chain below it, so a class test against the player record
// also matches classes whose records chain under PlayerController.
const RuntimeClassDesc game_character_controller_class_desc =
  OST_CONCRETE_CLASS_DESC(GameCharacterController, &zruntime_object_class_desc);
const RuntimeClassDesc game_walker_controller_class_desc =
  OST_ABSTRACT_CLASS_DESC(GameWalkerController, &game_character_controller_class_desc);
const RuntimeClassDesc player_controller_class_desc =
  OST_ABSTRACT_CLASS_DESC(PlayerController, &game_walker_controller_class_desc);

// Of the three records, only the character controller's is registered with a static registrar.
static RuntimeClassRegistrar reg_char_ctrl(&game_character_controller_class_desc);

const RuntimeClassDesc *GameCharacterController::getRuntimeClass() { return &game_character_controller_class_desc; }
const RuntimeClassDesc *GameWalkerController::getRuntimeClass() { return &game_walker_controller_class_desc; }
const RuntimeClassDesc *PlayerController::getRuntimeClass() { return &player_controller_class_desc; }

PlayerController *player_controller_of(GameEntity *e)
{
  GameCharacterController *c = e ? e->controller.get() : nullptr;
  // Null for a null entity, for an entity without a controller, or for a controller outside the
  // PlayerController chain.
  return c && is_object_of_class(c, &player_controller_class_desc) ? static_cast<PlayerController *>(c) : nullptr;
}
