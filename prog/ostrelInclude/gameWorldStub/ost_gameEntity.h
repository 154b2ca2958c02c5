#pragma once
#include <squirrel.h>

// Stand-in for the game world's entity until the game world exists: what the script host
// uses of it, the push of an entity to scripts.
class GameEntity
{
public:
  virtual ~GameEntity() = default;
  // Pushes the entity as an instance of the script class "GameEntity" that refers to it
  // (not owned); fatal when the instance cannot be created.
  virtual void pushToScript(HSQUIRRELVM v);
};

// Defines the script class "GameEntity" (no members), for scripts that receive entities.
void register_sq_game_entity();
