/*
 * Exposes GameEntity to scripts. pushToScript wraps the entity in a new GameEntity-tagged instance
 * and raises a binding failure if it cannot, and register_sq_game_entity defines the class with a
 * constructor that always throws.
 */
#include <bindSquirrel/ost_sqClass.h>
#include <gameWorldStub/ost_gameEntity.h>

void GameEntity::pushToScript(HSQUIRRELVM v)
{
  if (!create_native_class_instance(v, SqClassTag<GameEntity>::tag(), this))
    sq_binding_failure("gameWorld/gameEntity.cpp", 31,
      "exception: SquirrelError(_T(\"Push(): could not create INSTANCE of \" \"GameEntity\"))",
      "Push(): could not create INSTANCE of GameEntity");
}

// Entities are never created by scripts: the class gets a constructor that refuses.
static SQInteger game_entity_ctor(HSQUIRRELVM v) { return sq_throwerror(v, "GameEntity cannot be created by scripts"); }

void register_sq_game_entity()
{
  ScriptClassDefBase def("GameEntity", nullptr, SqClassTag<GameEntity>::tag(), SQ_NATIVE(game_entity_ctor));
}
