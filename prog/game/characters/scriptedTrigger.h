#pragma once
// Scripted triggers: entities that watch a box or sphere of the level and call back into the
// level script. Every act the script object's onUpdate (dt) runs; then every entity whose
// collision capsule reaches into the region gets onActivate (entity). A callback may lock the
// trigger for a time, which ends the visit and silences it meanwhile. The hero's use action
// reaches the trigger through its use facet (a ray test against the region). Main thread.
#include <bindSquirrel/ost_sqFunction.h>
#include <gameWorld/ost_gameEntity.h>
#include <math/ost_tmatrix.h>

struct WalkerCapsule;

// A trigger's region: kind 1 a box, 2 a sphere.
class TriggerRegion
{
public:
  virtual ~TriggerRegion() = default;
  virtual int kind() const = 0;
  virtual bool testPoint(const Point3 &p) const = 0;
  // The capsule from a to b with radius r.
  virtual bool testCapsule(const Point3 &a, const Point3 &b, float r) const = 0;
  // The segment from start along the unit dir, len long.
  virtual bool testSegment(const Point3 &start, const Point3 &dir, float len) const = 0;
  virtual void drawDebug() const = 0;
  virtual TMatrix getTm() const = 0;
};

// The unit cube from -0.5 to 0.5 under tm (tm maps the cube onto the box). The capsule test
// takes the ends, then the midpoint; the capsule radius plays no part.
class TriggerBoxRegion final : public TriggerRegion
{
public:
  TMatrix tm, itm;
  explicit TriggerBoxRegion(const TMatrix &m);
  int kind() const override { return 1; }
  bool testPoint(const Point3 &p) const override;
  bool testCapsule(const Point3 &a, const Point3 &b, float r) const override;
  bool testSegment(const Point3 &start, const Point3 &dir, float len) const override;
  void drawDebug() const override;
  TMatrix getTm() const override;
};

class TriggerSphereRegion final : public TriggerRegion
{
public:
  Point3 centre;
  float radius, radiusSq;
  TriggerSphereRegion(const Point3 &c, float r) : centre(c), radius(r), radiusSq(r * r) {}
  int kind() const override { return 2; }
  bool testPoint(const Point3 &p) const override;
  bool testCapsule(const Point3 &a, const Point3 &b, float r) const override;
  bool testSegment(const Point3 &start, const Point3 &dir, float len) const override;
  void drawDebug() const override;
  TMatrix getTm() const override;
};

constexpr uint32_t TRIGGER_BOX_DEBUG_COLOR = 0xFF40FF40u;
constexpr uint32_t TRIGGER_SPHERE_DEBUG_COLOR = 0xFFFF40FFu;

// What the hero's use action calls on an entity that can be used.
class IUseTarget
{
public:
  virtual bool traceRay(const Point3 &start, const Point3 &dir, float len) = 0;
  virtual void activate(GameEntity *user) = 0;
  virtual const char *getDisplayText() = 0;
  virtual bool useSpare1() = 0;
  virtual bool useSpare2() = 0;

protected:
  ~IUseTarget() = default;
};
// The use facet of an entity (its spare facet slot), or null.
IUseTarget *entity_use_target(GameEntity *e);

class ScriptedTrigger : public GameEntity
{
public:
  class UseFacet final : public IUseTarget
  {
  public:
    ScriptedTrigger *t;
    explicit UseFacet(ScriptedTrigger *o) : t(o) {}
    // usable, not locked, and the region's segment test.
    bool traceRay(const Point3 &start, const Point3 &dir, float len) override;
    void activate(GameEntity *user) override;
    const char *getDisplayText() override { return ""; }
    bool useSpare1() override { return false; }
    bool useSpare2() override { return false; }
  };

  UseFacet useFacet{this};
  SquirrelRef scriptObject;
  SquirrelFunction<> onActivate, onUpdate;
  bool usable = false, internalCheck = true;
  TriggerRegion *region = nullptr;
  float lockTime = 0.f;
  TMatrix tmBuf;

  // obj: the script object whose onActivate and onUpdate are bound (null: none).
  explicit ScriptedTrigger(const SquirrelRef &obj = SquirrelRef());
  ~ScriptedTrigger() OST_ZOBJECT_DTOR_THROWS override;

  static const RuntimeClassDesc *classDesc();
  const RuntimeClassDesc *getRuntimeClass() override;
  // Releases the script object and both functions for good.
  void onRemovedFromScene() override;
  void act(float dt, int clock_ms) override;
  void renderDebug() override;
  void *getSpareFacet1() override { return static_cast<IUseTarget *>(&useFacet); }
  virtual const TMatrix &getTm();

  void setSphereRegion(const Point3 &c, float r);
  void setBoxRegion(const TMatrix &tm);
  // From the current scene's level script object of that name; fatal "No object '%s' in scene".
  void setRegionByObjName(const char *name);
  void lock(float seconds) { lockTime = seconds; }
  // The bound onActivate with e (nothing when unbound).
  void callActivate(GameEntity *e);
  // What a moving character's sweep asks before calling onActivate: not locked, the presence
  // check on, a region that the capsule reaches and a bound onActivate.
  bool acceptsSweep(const WalkerCapsule &c) const;
};

extern const RuntimeClassDesc scripted_trigger_class_desc;

inline ScriptedTrigger *scripted_trigger_or_null(GameEntity *e)
{
  return e && is_object_of_class(e, ScriptedTrigger::classDesc()) ? static_cast<ScriptedTrigger *>(e) : nullptr;
}

// The script class "ScriptedTrigger" (of "GameEntity", which must be bound).
void bind_scripted_trigger();
