#pragma once
#include <generic/ost_tab.h>
#include <math/ost_point3.h>
#include <util/ost_zObject.h>
#include <stdint.h>

struct GameResource;

// Effects as their owners see them: the effect object interface, the factories that make blank
// objects by class name, the list of those factories that the "Effect" resource factory searches,
// and the parameter ids (HUID) through which owners steer effects.

enum : uint32_t
{
  EFFECT_CLASS_ID = 0x1867A06B,
  PARTICLE_EFFECT_CLASS_ID = 0x2869083A,
  ARC_LINE_EFFECT_CLASS_ID = 0x078CE44A,
  TRAIL_EFFECT_CLASS_ID = 0xFBDF6642,
};

// Parameter and query ids. The value type is that of the pointer given to setParam / getParam.
enum : uint32_t
{
  HUID_POS = 0xEAFE0942,         // Point3; no class takes it
  HUID_TM = 0xF2642399,          // TMatrix: placement
  HUID_EMITTER = 0x7276B506,     // emitter object: set takes a counted reference; get answers it
  HUID_EMITTER_TM = 0x767A7D3D,  // TMatrix: forwarded to the emitter as HUID_TM
  HUID_RAYTRACER = 0xBAB277C9,   // pointer to a ray-tracing object
  HUID_COLOR_MULT = 0x955247C9,  // Color3
  HUID_COLOR4_MULT = 0x32946177, // Color4
  HUID_VELOCITY = 0xD9034E15,    // Point3: emitter velocity
  HUID_SPAWN_POS = 0x2B73EB08,   // Point3
  HUID_SPAWN_DIR = 0xD29C2755,   // Point3
  HUID_SPAWN = 0x9DC28DEF,       // spawn trigger (blood: float amount)
  HUID_UPDATE_VEL = 0x6AFD92CF,  // no class takes it
  HUID_SEED = 0xB89D673C,        // int: new random state
  HUID_BURST = 0x242EE7B9,       // bool (one byte)
  HUID_STARTPHASE = 0x469AE005,  // float
  HUID_RANDOMPHASE = 0x706F5334, // float
  HUID_SPAWN_RATE = 0xE400581E,  // float: multiplier of the maximum spawn rate
  HUID_BBOX = 0x584F4242,        // get: 6 floats, box of the live particles ("BBOX")
  HUID_IS_EMPTY = 0x68918D2E,    // get: bool, no live particle
  HUID_FLARE_QUERY = 0x3904D1FC, // get: int, the flare's texture id
  HUID_GUI_PARAM = 0xAD509D80,   // float: particle life of the flow effects
  HUID_WIND = 0x444E4957,        // "WIND"
  HUID_CLOU = 0x554F4C43,        // "CLOU"
  HUID_POOL_SIZE = 0x61F8DE0A,   // int: new pool size of a FlowPs2
  HUID_SHELL_LANDED = 0x9B7EB41F, // IShellLandingHandler *: told where shells come to rest
  HUID_SH_LIGHTING = 0x6D95CA7A,  // 27 floats: spherical-harmonics lighting (SH9)
};

// Turns a reference index of an effect resource into a resource handle with a reference added
// (null when the index is outside the list; for textures the handle is the texture id).
class EffectObject;
// Adds (delta > 0) or drops (delta < 0) one reference of the "Effect" resource whose prototype
// is proto; null does nothing. Tests may route it through fx_effect_resource_ref_hook.
void fx_effect_resource_ref(EffectObject *proto, int delta);
extern void (*fx_effect_resource_ref_hook)(EffectObject *proto, int delta);

class EffectLoadCB
{
public:
  virtual GameResource *getReference(int index) = 0;
  // The effect prototype that an "Effect" resource reference names, with a resource reference
  // added; null for an index outside the list or a resource of another class.
  virtual EffectObject *getEffectReference(int index)
  {
    (void)index;
    return nullptr;
  }
  // Drops the reference that getEffectReference added.
  virtual void releaseEffectReference(EffectObject *fx) { fx_effect_resource_ref(fx, -1); }

protected:
  ~EffectLoadCB() = default;
};

// What HUID_RAYTRACER hands to effects that collide with the scene. Distances are in lengths of
// dir; on a hit t is cut to the hit and the normal written (when asked for).
class IEffectRayTracer
{
public:
  // As traceRay, with the material of the hit (-1 when unknown).
  virtual bool traceRayMat(const Point3 &p, const Point3 &dir, float &t, Point3 *norm, int *pmid) = 0;
  virtual bool traceRay(const Point3 &p, const Point3 &dir, float &t, Point3 *norm) = 0;

protected:
  ~IEffectRayTracer() = default;
};

// Render passes: 0 right after the level-effect visibility test, 1 and 2 from the owners' two
// render callbacks (2 inside the transparent pass), 4 and 5 for environment lens flares.
class EffectObject
{
public:
  virtual ~EffectObject() = default;
  // A new object of the same class with the same parameters and state.
  virtual EffectObject *clone() = 0;
  // Reads the parameter blob; false when it is short or malformed (the object is then unusable
  // and the resource gets no effect). A wrong record version is fatal.
  virtual bool loadParamsData(const char *data, int size, EffectLoadCB *cb) = 0;
  // Ids the class does not accept are ignored.
  virtual void setParam(uint32_t id, void *value) = 0;
  // Ids the class does not accept answer null and write nothing.
  virtual void *getParam(uint32_t id, void *value) = 0;
  virtual bool isSubOf(uint32_t class_id) { return class_id == EFFECT_CLASS_ID; }
  virtual void update(float dt) = 0;
  virtual void render(int pass) = 0;
  // Device objects given back before a device reset; only some effects hold any.
  virtual void releaseDeviceResources() {}

  OST_OBJECT_MEMORY
};

// One static object per effect class: makes blank objects (owned by the caller; null when none
// can be made).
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

// Appends a factory (granularity 20). False for a null factory or name, and for a name that a
// listed factory already has (letter case ignored); the same factory again is true, unchanged.
bool add_effect_factory(Tab<EffectFactory *> &list, EffectFactory *factory);
// The first listed factory whose name equals class_name (letter case ignored), or null.
EffectFactory *find_effect_factory(const Tab<EffectFactory *> &list, const char *class_name);
// Calls release on every non-null slot and clears it.
void release_effect_factories(int count, EffectFactory **slots);
// Releases every factory, frees the storage and zeroes count and capacity.
void clear_effect_factories(Tab<EffectFactory *> &list);

// The factories of the effect classes built so far, appended to the "Effect" resource factory's
// list (the resource factory is created and registered on first use).
void register_common_fx_factories();

// A running copy of the "Effect" game resource of that name, or null (no name, another class, not
// found). The resource's reference is given back at once: the copy needs nothing of it, and a held
// reference would keep the resource from ever being freed.
EffectObject *clone_effect_resource(const char *name);
