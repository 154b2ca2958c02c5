#pragma once
// The humanoid: the walker class of the heroine and the humanoid enemies. Scripts take part in its
// hits, damage, death, irqs and auto-targeting through fifteen callbacks; it has team relations,
// fall damage, the burn effect, a named effect that follows it, ghost trails and the frozen and
// bonus-colour shading switches. Main thread only.
#include <gameWorld/ost_walker.h>
#include <bindSquirrel/ost_sqFunction.h>
#include <math/ost_colorF.h>
#include <util/ost_string.h>

class LineEmitter;
class GhostTrails;
class EffectObject;
class ParticleEffectBase;
class BaseStimulus;
class ParagraphWalker;

class ParagraphWalkerHits final : public WalkerHitReceiver
{
public:
  ParagraphWalker *pw;
  explicit ParagraphWalkerHits(ParagraphWalker *o);
  bool canBeHitBy(GameEntity *attacker) override;
  int applyHit(float damage, int kind, GameEntity *attacker, int arg, const Point3 &dir, int flag) override;
};

// The walker's team member, with the enemy test answered by the team table.
class ParagraphWalkerTeam final : public ITeamMember
{
public:
  ParagraphWalker *pw;
  explicit ParagraphWalkerTeam(ParagraphWalker *o) : pw(o) {}
  Point3 getPos() override;
  Point3 getBoxCenter() override;
  Point3 getViewDir() override;
  bool isDead() override;
  int getTeamId() override;
  bool isEnemy(GameEntity *other) override;
};

class ParagraphWalker : public Walker
{
public:
  ParagraphWalkerHits pwHits{this};
  ParagraphWalkerTeam pwTeam{this};

  Point3 addPitch = Point3(0, 0, 0);
  bool isFrozen = false;
  bool useFrozenShading = false;
  bool inCutSceneMode = false;
  bool jumpAttackDone = false;
  Color4 bonusColor = Color4(1, 1, 1, 0);
  LineEmitter *burnEmitter = nullptr;  // counted reference
  ParticleEffectBase *burnFx = nullptr; // owned
  float burnRate = 0.f, burnRateDecay = 0.f;
  EffectObject *flaggedFx = nullptr; // owned
  String requestedFlagged, currentFlagged;
  bool isCollidable = true;

  SquirrelFunction<> onDieFn, updateFn;
  SquirrelFunction<int> onHitFn;
  SquirrelFunction<> onApplyHitFn, weHitWalkerFn;
  SquirrelFunction<int> canHitFn, irqFn;
  SquirrelFunction<> onLaunchFn;
  SquirrelFunction<float> getAutoTargetWeightFn;
  SquirrelFunction<> receiveDamageFn, onDeathFn, onAttackFn, onCastAttackFn, onJumpAttackFn, applyJumpAttackFn;

  float minFallHeight = 5.f, maxFallHeight = 20.f, maxFallDamage = 100.f;
  float fallStartHeight = 1000000.f;
  bool falling = false;
  GhostTrails *ghostTrails = nullptr; // owned
  // The aim pitch in degrees that setAimPitch stores.
  float aimPitch = 0.f;

  static const RuntimeClassDesc *classDesc();
  ParagraphWalker();
  ~ParagraphWalker() OST_ZOBJECT_DTOR_THROWS override;

  const RuntimeClassDesc *getRuntimeClass() override;
  void act(float dt, int clock_ms) override;
  void render() override;
  void renderTrans() override;
  void renderDebug() override;
  void pushToScript(HSQUIRRELVM v) override;
  void *getHitFacet() override { return &pwHits; }
  ITeamMember *getTeamMemberFacet() override { return &pwTeam; }
  void onHitWalker(Walker *victim, float damage, int kind, bool died) override;
  void damage(float amount, int arg) override;
  void releaseScriptObject() override;
  float autoTargetWeight(Walker *candidate) override;
  void startRagdoll(const Point3 &dir, GameEntity *attacker) override;

  // Looks the fifteen callbacks up in obj (null unbinds them all) and keeps obj as the script object.
  void bindCallbacks(const SquirrelRef &obj);
  void unbindCallbacks();
  // True when the controller is the player's.
  virtual bool isHeroControlled();
  // Physics body off and on again and the character back to its start; nothing without a body.
  virtual void resetPhysAndAnim();
  virtual bool isEnemyWalker(Walker *other);
  virtual void setAimPitch(float pitch, float aim, bool first_person);
  virtual void applyJumpAttack(AnimCharState &state, float step);
  virtual void onDeath();
  virtual void onAttack();
  virtual void onCastAttack();
  virtual void onJumpAttack();
  // The animation irq: the script's irq callback (id, arg, node, *data or 0), else 0.
  int irq(int id, int arg, int node, const float *data);
  // The walker's irq handler (what getIrqHandler hands out) reaches the script's irq callback.
  int onIrq(int id, int a, int b) override { return irq(id, a, b, nullptr); }

  // Relation from this character's team to the other's: neutral when either has none.
  int getRelation(GameEntity *other);
  // Steps of the act: burning (burn time, rate and the spawned particles), the kill check, the
  // fall check.
  void updateBurn(float step);
  // The named effect that follows the character: made when the requested name changes (a missing
  // resource is not retried), placed 0.5 above it and updated.
  void updateFlagged(float step);
  void killCheck();
  void fallCheck();
  // The "Hit" stimulus and the broadcast warning of an incoming hit.
  void handleStimulus(BaseStimulus *s);

  // Burning (burn effect on "burn_people_fx" over the nine skeleton segments).
  void initBurnEffect();
  void spawnBurn(float time, float start_rate, float end_rate);
  void releaseBurn();
  // New ghost trails over fx (null: only removes them).
  void setGhostTrails(GhostTrails *t);

private:
  void applyHitToSelf(float damage, int kind, int arg);
};

extern const RuntimeClassDesc paragraph_walker_class_desc;

inline ParagraphWalker *paragraph_walker_or_null(GameEntity *e)
{
  return e && is_object_of_class(e, ParagraphWalker::classDesc()) ? static_cast<ParagraphWalker *>(e) : nullptr;
}

// The level console's cheats that the humanoid reads: "adrenalin" (the player's characters take no
// damage) and "hyperpower" (the player's hits deal 1000000).
struct CharacterCheats
{
  bool adrenalin = false;
  bool hyperpower = false;
};
extern CharacterCheats character_cheats;
