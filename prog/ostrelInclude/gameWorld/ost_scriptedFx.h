#pragma once
// Effects under a level script's control: a game entity holding a private copy of an effect,
// updated and drawn every frame, whose parameters, emitter, trails and arc lines the script
// reaches directly; an optional script object's "update" takes over the effect's update.
#include <gameWorld/ost_gameEntity.h>
#include <bindSquirrel/ost_sqFunction.h>

class EffectObject;
class ParticleEffectBase;
class TrailEffectBase;
class ArcLineEffectBase;
class EmitterObject;

class ScriptedFxObject : public GameEntity
{
public:
  float localTimeScale = 1.f;
  EffectObject *effect = nullptr; // owned
  ParticleEffectBase *particles = nullptr;
  TrailEffectBase *trails = nullptr;
  ArcLineEffectBase *arcLines = nullptr;
  SquirrelRef scriptObject;
  SquirrelFunction<> updateFn;

  // A copy of the "Effect" resource of that name; none for null or an unknown name.
  explicit ScriptedFxObject(const char *fx_name);
  ~ScriptedFxObject() OST_ZOBJECT_DTOR_THROWS override;
  const char *getClassName() override { return "ScriptedFxObject"; }
  void onRemovedFromScene() override;
  void act(float dt, int clock_ms) override;
  void render() override;
  void renderTrans() override;

  // Takes the effect (owned) and sets the three views of it.
  void setEffect(EffectObject *fx);
  // Keeps obj and binds its "update" (nothing for null).
  void setScriptObject(const SquirrelRef &obj);
};

// A script's handle on an effect's emitter: one counted reference, or null.
struct ScriptedEmitterHandle
{
  EmitterObject *emitter = nullptr;

  ScriptedEmitterHandle() = default;
  explicit ScriptedEmitterHandle(EmitterObject *e);
  ~ScriptedEmitterHandle();
  ScriptedEmitterHandle(const ScriptedEmitterHandle &) = delete;
  ScriptedEmitterHandle &operator=(const ScriptedEmitterHandle &) = delete;
  OST_OBJECT_MEMORY
};

// Pushes a "ScriptedBaseParticleEmitter" instance holding one reference to e (null pushes null);
// fatal "Push(): could not create INSTANCE of ScriptedBaseParticleEmitter" when none can be made.
void sq_push_particle_emitter(HSQUIRRELVM v, EmitterObject *e);

// The script classes "ScriptedFxObject" (base "GameEntity") and "ScriptedBaseParticleEmitter",
// then the seventeen HUID_ constants of the root table.
void bind_scripted_fx();
