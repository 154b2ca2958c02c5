#pragma once
// The mist: a particle effect living in a shell of radius 50 to 100 round the camera, drawn on
// its own every frame into "mist@tex" (512 x 256), which the scene's shaders read as "mist_tex".
// The level script names the effect; the level load makes the mist after the script, the frame
// updates it, the unload releases it. Main thread (the load: the loading thread).
#include <3d/ost_texMgr.h>
#include <fx/ost_effectParams.h>
#include <math/ost_point3.h>
#include <util/ost_simpleString.h>

class BaseTexture;
class EffectObject;

// Emits on a shell round its centre; the centre follows HUID_TM's position.
class MistEmitter final : public EmitterObject
{
public:
  static constexpr uint32_t CLASS_ID = 0x4D495354; // "MIST"
  float outerRadius = 100, innerRadius = 50;
  Point3 centre = Point3(0, 0, 0);

  EmitterObject *clone() override;
  bool loadParamsData(const char *, int, EffectLoadCB *) override { return true; }
  void setParam(uint32_t id, void *value) override;
  void *getParam(uint32_t, void *) override { return nullptr; }
  void getEmitPoint(Point3 &pos, Point3 &normal, Point3 &vel, float u, float v, float w) override;
  void getEmitterCenter(Point3 &pos, float &radius) override;
};

struct MistFxState
{
  SimpleString name; // the script's effect name (empty: none)
  EffectObject *fx = nullptr;
  BaseTexture *tex = nullptr;
  TextureId texId = BAD_TEXTUREID;
  Point3 prevPos = Point3(0, 0, 0);
  int mistEnableVar = -1, mistTexVar = -1;
  int updates = 0; // effect updates since the init (tests)
};
extern MistFxState mist_fx;

// The script function: the same pointer changes nothing; an empty or null name stores none.
void set_mist_fx_name(const char *name);
// A running copy of the named effect with a MistEmitter, the texture, and 51 pre-warm steps of
// 0.1 s at start_pos.
void mist_fx_init(const Point3 &start_pos);
// The shell's centre follows the camera 3 seconds ahead; the effect is updated by dt and drawn
// into the texture (cleared white without an effect).
void mist_update_effect(const Point3 &camera_pos, float dt);
void mist_fx_update(const Point3 &camera_pos, float dt);
// Told when mist_fx_update's drawing begins (0) and ends (1); benchmarks time it. Null by default.
extern void (*mist_fx_stage_hook)(int stage);
void mist_fx_release();
// "set_mist_fx_name" in the root table of the script machine (SquirrelVM).
void bind_mist_fx();
