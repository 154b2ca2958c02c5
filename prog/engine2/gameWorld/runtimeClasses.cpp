/*
 * Defines the descriptors of the game world's entity and scene classes, and gives each class a
 * getRuntimeClass override that returns its own descriptor. The parent links form the chain that
 * is_object_of_class walks. Static registrar objects add every descriptor to the registry during
 * static initialization.
 */
#include <gameWorld/ost_animCharLinked.h>
#include <gameWorld/ost_gameScene.h>

// Descriptors of the game world's classes; the concrete ones are registered at start-up.
const RuntimeClassDesc game_entity_class_desc = OST_CONCRETE_CLASS_DESC(GameEntity, &zruntime_object_class_desc);
const RuntimeClassDesc base_game_scene_class_desc = OST_CONCRETE_CLASS_DESC(BaseGameScene, &zruntime_object_class_desc);
// GameScene's parent is BaseGameScene, so a GameScene object also passes checks against
// base_game_scene_class_desc and zruntime_object_class_desc.
const RuntimeClassDesc game_scene_class_desc = OST_CONCRETE_CLASS_DESC(GameScene, &base_game_scene_class_desc);
const RuntimeClassDesc anim_char_linked_class_desc = OST_CONCRETE_CLASS_DESC(AnimCharLinked, &game_entity_class_desc);
// LinkedRes, LinkedFx and LinkedInstRes all have AnimCharLinked as their parent. A LinkedFx, for
// example, passes checks for AnimCharLinked, GameEntity and zruntime_object_class_desc.
const RuntimeClassDesc linked_res_class_desc = OST_CONCRETE_CLASS_DESC(LinkedRes, &anim_char_linked_class_desc);
const RuntimeClassDesc linked_fx_class_desc = OST_CONCRETE_CLASS_DESC(LinkedFx, &anim_char_linked_class_desc);
const RuntimeClassDesc linked_inst_res_class_desc = OST_CONCRETE_CLASS_DESC(LinkedInstRes, &anim_char_linked_class_desc);

const RuntimeClassDesc *GameEntity::getRuntimeClass() { return &game_entity_class_desc; }
const RuntimeClassDesc *BaseGameScene::getRuntimeClass() { return &base_game_scene_class_desc; }
const RuntimeClassDesc *GameScene::getRuntimeClass() { return &game_scene_class_desc; }
const RuntimeClassDesc *AnimCharLinked::getRuntimeClass() { return &anim_char_linked_class_desc; }
const RuntimeClassDesc *LinkedRes::getRuntimeClass() { return &linked_res_class_desc; }
const RuntimeClassDesc *LinkedFx::getRuntimeClass() { return &linked_fx_class_desc; }
const RuntimeClassDesc *LinkedInstRes::getRuntimeClass() { return &linked_inst_res_class_desc; }

// These registrars run in the order written within this file, which fixes the relative indices of
// these seven descriptors. Across files, C++ does not fix the order of static initialization.
static RuntimeClassRegistrar reg_game_entity(&game_entity_class_desc), reg_base_scene(&base_game_scene_class_desc),
  reg_game_scene(&game_scene_class_desc), reg_anim_char_linked(&anim_char_linked_class_desc),
  reg_linked_res(&linked_res_class_desc), reg_linked_fx(&linked_fx_class_desc),
  reg_linked_inst_res(&linked_inst_res_class_desc);
