#pragma once
// Least form of the game application's scripted triggers (until the application lands): a box of
// the level that fires the script's onActivate when a body capsule touches it.
#include <gameWorld/ost_gameEntity.h>
#include <bindSquirrel/ost_sqFunction.h>
#include <math/ost_bbox.h>

class ScriptedTrigger : public GameEntity
{
public:
  BBox3 box;          // world space
  bool active = true;
  int rearm = 0;      // > 0: locked
  SquirrelFunction<> onActivate;

  static const RuntimeClassDesc *classDesc();
  const RuntimeClassDesc *getRuntimeClass() override;
  // Whether the capsule reaches into the box.
  bool touches(const GameCapsule &c) const;
};

extern const RuntimeClassDesc scripted_trigger_class_desc;

inline ScriptedTrigger *scripted_trigger_or_null(GameEntity *e)
{
  return e && is_object_of_class(e, ScriptedTrigger::classDesc()) ? static_cast<ScriptedTrigger *>(e) : nullptr;
}
