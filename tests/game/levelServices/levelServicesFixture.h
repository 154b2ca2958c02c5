#pragma once
// The level's script host with a current game scene, the sensor and trigger classes bound, and
// entities whose collision body is a plain capsule.
#include "../../gameWorld/worldScriptTestUtil.h"
#include <characters/scriptedTrigger.h>
#include <sceneSensor.h>
#include <gameWorld/ost_walker.h>
#include <math/ost_tmatrixOps.h>

// A collision body of one capsule from a to b (the clip capsule) standing at origin; its ray test
// answers the line parameter of the closest approach.
class LsCapsuleBody final : public WalkerCollision
{
public:
  WalkerCapsule cap;
  Point3 origin = Point3(0, 0, 0);
  LsCapsuleBody() : WalkerCollision(nullptr) {}
  const WalkerCapsule &getClipCapsule() override { return cap; }
  bool traceRay(const Point3 &start, const Point3 &dir, float &t, float *, float *) override
  {
    float lt;
    if (!(tmops::length(dir) > 0.f) || !cap.closestApproach(start, dir, t, lt))
      return false;
    t = lt;
    return true;
  }
  Point3 getOrigin() override { return origin; }
};

class LsCapsuleEntity final : public GameEntity
{
public:
  LsCapsuleBody body;
  // A standing capsule: feet at origin, the axis from origin + r up to origin + h - r.
  LsCapsuleEntity(const Point3 &feet, float h, float r)
  {
    body.origin = feet;
    body.cap.set(Point3(feet.x, feet.y + r, feet.z), Point3(feet.x, feet.y + h - r, feet.z), 1.f, r);
  }
  void *getCollisionFacet() override { return static_cast<WalkerCollision *>(&body); }
};

class LevelServicesTest : public WorldScriptTest
{
protected:
  void SetUp() override
  {
    WorldScriptTest::SetUp();
    bind_scene_sensor();
    bind_scripted_trigger();
  }
  // A scene entity (flushed into the scene at once).
  LsCapsuleEntity *capsuleAt(const Point3 &feet, float h = 2.f, float r = 0.5f)
  {
    auto *e = new LsCapsuleEntity(feet, h, r);
    scene->addAndRemoveQueuedObjects();
    return e;
  }
  // Root slot name = the entity's script instance.
  static void bindEntity(const char *name, GameEntity *e)
  {
    sq_pushroottable(vm());
    sq_pushstring(vm(), name, -1);
    push_entity_to_script(vm(), e);
    sq_createslot(vm(), -3);
    sq_pop(vm(), 1);
  }
  // The native trigger of a script value.
  static ScriptedTrigger *trigger(const std::string &expr) { return native<ScriptedTrigger>(expr); }
};

// A matrix with the axes scaled by sx, sy, sz and the translation p.
inline TMatrix ls_scaled_tm(float sx, float sy, float sz, const Point3 &p)
{
  TMatrix m;
  m.identity();
  m.m[0][0] = sx;
  m.m[1][1] = sy;
  m.m[2][2] = sz;
  tmops::set_axis(m, 3, p);
  return m;
}
