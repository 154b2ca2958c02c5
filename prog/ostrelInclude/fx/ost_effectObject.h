#pragma once
#include <util/ost_zObject.h>
#include <stdint.h>

struct GameResource;

// Effects as the resource system and the level effects see them: the effect object interface,
// the factories that make blank objects by class name, and the list of those factories that the
// "Effect" resource factory searches. The effect classes register their factories at start.

enum : uint32_t
{
  EFFECT_CLASS_ID = 0x1867A06B,

  HUID_TM = 0xF2642399,         // TMatrix: placement
  HUID_EMITTER_TM = 0x767A7D3D, // TMatrix: forwarded to the emitter as HUID_TM
  HUID_RAYTRACER = 0xBAB277C9,  // pointer to a ray-tracing object
};

// Turns a reference index of an effect resource into a resource handle (null when none).
class EffectLoadCB
{
public:
  virtual GameResource *getReference(int index) = 0;

protected:
  ~EffectLoadCB() = default;
};

class EffectObject
{
public:
  virtual ~EffectObject() = default;
  // A new object of the same class with the same parameters and state.
  virtual EffectObject *clone() = 0;
  virtual void loadParamsData(const char *data, int size, EffectLoadCB *cb) = 0;
  // Ids the class does not accept are ignored.
  virtual void setParam(uint32_t id, void *value) = 0;
  virtual void *getParam(uint32_t id, void *value) = 0;
  virtual bool isSubOf(uint32_t class_id) { return class_id == EFFECT_CLASS_ID; }
  virtual void update(float dt) = 0;
  virtual void render(int pass) = 0;
  // Device objects given back before a device reset; only some effects hold any.
  virtual void releaseDeviceResources() {}

  OST_OBJECT_MEMORY
};

// One per effect class: makes blank objects (owned by the caller; null when none can be made).
class EffectFactory
{
public:
  virtual EffectObject *create() = 0;
  // Frees what the class's objects share.
  virtual void release() = 0;
  virtual const char *getName() = 0;
  virtual bool isSubOf(uint32_t class_id) = 0;

protected:
  ~EffectFactory() = default;
};

// Appends a factory to the list (granularity 20).
void register_effect_factory(EffectFactory *factory);
// The listed factory whose name equals class_name, or null.
EffectFactory *find_effect_factory(const char *class_name);
// Calls release on every listed factory and empties the list.
void release_effect_factories();
// A running copy of the "Effect" game resource of that name, or null (no name, another class, not
// found). The resource's reference is given back at once: the copy needs nothing of it, and a held
// reference would keep the resource from ever being freed.
EffectObject *clone_effect_resource(const char *name);
