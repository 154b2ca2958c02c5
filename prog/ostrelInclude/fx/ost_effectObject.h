#pragma once
#include <stdint.h>

// What the engine uses of the effects library: the effect object interface, the effect
// factory interface and the list of effect factories kept by the "Effect" game resource
// factory. An effect resource names its effect class; the listed factory of that name makes a
// blank object, which then loads the parameter bytes stored in the resource. Owners take the
// resource's object as a prototype, clone it and drive the copy.

struct GameResource;

enum : uint32_t
{
  EFFECT_CLASS_ID = 0x1867A06Bu,

  HUID_POS = 0xEAFE0942u,
  HUID_TM = 0xF2642399u,         // TMatrix: placement of the effect
  HUID_EMITTER = 0x7276B506u,
  HUID_EMITTER_TM = 0x767A7D3Du, // TMatrix: placement of the emitter
  HUID_RAYTRACER = 0xBAB277C9u,  // pointer to a ray-tracing object
  HUID_COLOR_MULT = 0x955247C9u,
  HUID_COLOR4_MULT = 0x32946177u,
  HUID_VELOCITY = 0xD9034E15u,
  HUID_SPAWN_POS = 0x2B73EB08u,
  HUID_SPAWN_DIR = 0xD29C2755u,
  HUID_SPAWN = 0x9DC28DEFu,
  HUID_SEED = 0xB89D673Cu,
};

// Turns the reference indices of an effect's parameter bytes into resource handles.
class EffectLoadCB
{
public:
  // The handle of reference index (one reference taken), or null for an index outside the
  // resource's references or a missing resource.
  virtual GameResource *getReference(int index) = 0;

protected:
  ~EffectLoadCB() = default;
};

class EffectObject
{
public:
  virtual ~EffectObject() {}
  // A new instance of the same class with the same parameters and state.
  virtual EffectObject *clone() = 0;
  virtual void loadParamsData(const char *data, int size, EffectLoadCB *load_cb) = 0;
  // Ids the class does not accept are ignored.
  virtual void setParam(uint32_t id, void *value) = 0;
  // Null for ids the class does not accept.
  virtual void *getParam(uint32_t id, void *value) = 0;
  virtual bool isSubOf(uint32_t class_id) { return class_id == EFFECT_CLASS_ID; }
  virtual void update(float dt) = 0;
  virtual void render(int pass) = 0;
  // Releases render-device objects before a device reset.
  virtual void releaseDeviceResources() {}
};

class EffectFactory
{
public:
  // A new object with default parameters, owned by the caller; null when it cannot be made.
  virtual EffectObject *create() = 0;
  // Frees data shared by all instances of the class.
  virtual void release() = 0;
  virtual const char *getName() = 0;
  virtual bool isSubOf(uint32_t class_id) = 0;

protected:
  ~EffectFactory() = default;
};

// The list of the "Effect" resource factory (made and registered on first use).
// False for a null factory, a factory without a name or another factory of the same name
// (ignoring case); adding a listed factory again answers true and changes nothing.
bool add_effect_factory(EffectFactory *factory);
// The first listed factory whose name equals class_name (ignoring case), or null.
EffectFactory *find_effect_factory(const char *class_name);
// Calls release on every listed factory and empties the list.
void release_effect_factories();
