#pragma once
// Pick-ups placed by level scripts and ambient seagulls, both animated entities. A bonus item may
// lie inside a crate (hidden and out of reach until the crate breaks); once free it is collected
// when the heroine's body box touches it. A seagull flies a small circle riding on a large one.
// Main thread only.
#include <gameWorld/ost_animEntity.h>
#include <util/ost_string.h>

// What the items ask of the destructible objects: the break counter (-1 until their static bodies
// exist, then one more per break) and the container of a point (the intact object holding it, or
// -2; with a last id of 0 or more: that id while its object is intact, else -2). The destructibles'
// own by default; tests put theirs.
struct BonusContainers
{
  int (*breakCounter)();
  int (*findAtPoint)(int last_id, const Point3 &p);
};
extern BonusContainers bonus_containers;

class BonusItem : public AnimEntity
{
public:
  String name;
  SquirrelFunction<> onPickup; // called as onPickup(position, name), then released
  bool collected = false;
  int containerIndex = -1;  // -1 not determined yet, 0 or more inside that object, -2 free
  int lastDestrChange = -1; // the break counter at the last determination

  static const RuntimeClassDesc *classDesc();
  const RuntimeClassDesc *getRuntimeClass() override;
  void act(float dt, int clock_ms) override;
  // Drawn only while not inside a container.
  void render() override;
  void renderTrans() override;
};

class SeagullEntity : public AnimEntity
{
public:
  Point3 center = Point3(0, 0, 0);
  float scale = 1.f;
  float radius1 = 100.f, angle1 = 0.f, speed1 = 0.1f; // radians, radians per second
  float radius2 = 10.f, angle2 = 0.f, speed2 = 1.f;

  static const RuntimeClassDesc *classDesc();
  const RuntimeClassDesc *getRuntimeClass() override;
  void act(float dt, int clock_ms) override;
};

// The script classes "BonusItem" and "SeagullEntity" (both of "AnimEntity", bound first when the
// machine lacks it).
void bind_bonus_items();
