#pragma once
// Animation controllers of walking, enemy and flying characters: they turn a character's movement,
// buttons and move type into its state director's flags and parameters, and the director's irqs
// back into attacks, jumps and casts. Their script classes derive from "AnimCharController".
#include <gameWorld/ost_animCharController.h>
#include <gameWorld/ost_animEntity.h>
#include <stdint.h>

class ParagraphWalker;

// The common base: the cached flag word, the answered velocity and cut-scene mode.
class BaseWalkerAnimCtrl : public AnimCharController
{
public:
  uint32_t controlFlags = 0; // the last graphControlFlags word read from or written to the director
  Point3 velocity = Point3(0, 0, 0);

  static const RuntimeClassDesc *classDesc();
  const RuntimeClassDesc *getRuntimeClass() override;
  const char *getClassName() override { return "AnimCharController"; }
  void pushToScript(HSQUIRRELVM v) override;
  void postinit(AnimCharHelper *helper) override;
  Point3 getVelocity(AnimCharState &) override { return velocity; }
  // Clears the flags this controller owns in the director.
  virtual void resetControlFlags() {}

  // The irq id of the name (-1 without one or without a director); a found one is registered for
  // this controller.
  int registerIrq(const char *name);
  // Plays the blend node at once through "fifo3"; its duration, 0 when node or controller is missing.
  float setAnim(const char *name);
  // Stops the director and the physics body; the walker keeps only its in-air time decay.
  void startCutSceneMode();
  // Restarts the director at "Root" (when the graph has it) with an empty "fifo3" queue.
  void endCutSceneMode();

protected:
  // The controlled humanoid (null for another walker class: its members are then left alone).
  ParagraphWalker *walker();
  AnimV20::StateDirector *director() { return charHelper ? charHelper->director : nullptr; }
  IAnimCharacter2 *animChar() { return charHelper ? charHelper->animChar : nullptr; }
  bool frozen();
  bool inCutScene();
  void setJumpAttackDone(bool on);
  bool inClass(int class_id);
  uint32_t readFlags();
  void writeFlags();
  void setFlag(int flag_id);
  // Looks an irq up and registers it for this controller; the id or -1.
  int lookupIrq(const char *name);
  // The irqs "attack1" to "attack4", each registered when found.
  void lookupAttackIrqs(int32_t ids[4]);
  // The walker's facing direction over the ground, normalised ((0, 0) when vertical).
  Point3 horizontalFacing();
};

// The walking, jumping and attacking enemy.
class BaseEnemyAnimCtrl : public BaseWalkerAnimCtrl
{
public:
  float turnSpeed = 640.f;
  float attackTurnSpeed = 640.f;
  float jumpAttackVelH = 6.f;
  float jumpAttackVelV = 2.f;
  int32_t attackIndex = 0;
  bool useHitFallOnly = false;
  int32_t hitClass = -1, fallDownClass = -1, mayTurnClass = -1, jumpAttackClass = -1;
  int32_t attackFlag = -1, runFlag = -1, jumpFlag = -1, hitFlag = -1, dieFlag = -1, flyingFlag = -1, fallingFlag = -1;
  int32_t attackIdParam = -1, hitIdParam = -1;
  int32_t jumpAttackIrq = -1, castAttackIrq = -1, jumpUpIrq = -1;
  int32_t attackIrqs[4] = {-1, -1, -1, -1};

  static const RuntimeClassDesc *classDesc();
  const RuntimeClassDesc *getRuntimeClass() override;
  void pushToScript(HSQUIRRELVM v) override;
  void postinit(AnimCharHelper *helper) override;
  void update(float dt, int now, AnimCharState &state, TpsHeroInput &input) override;
  bool checkClass(int anim_class) override;
  void setState(int anim_state, float value) override;
  void resetControlFlags() override;
  int irqValue(int id, int a, int b, float value) override;
  // Plays "hit_fall" at once.
  void setAirHitAnim();
};

// The shooting depressor: four more irqs call the character's script.
class DepressorAnimCtrl : public BaseEnemyAnimCtrl
{
public:
  int32_t stepIrq = -1, shootStartIrq = -1, shootOffIrq = -1, shootEndIrq = -1;
  SquirrelFunction<> onStep, onShootStart, onShootOff, onShootEnd;

  static const RuntimeClassDesc *classDesc();
  ~DepressorAnimCtrl() OST_ZOBJECT_DTOR_THROWS override;
  const RuntimeClassDesc *getRuntimeClass() override;
  void pushToScript(HSQUIRRELVM v) override;
  void postinit(AnimCharHelper *helper) override;
  int irqValue(int id, int a, int b, float value) override;
};

// A flier without flags of its own: turns, speeds up while moving, rushes forward on request and
// shakes when hit.
class FlyingDummyAnimCtrl : public BaseWalkerAnimCtrl
{
public:
  float turnSpeed = 640.f;
  float attackTurnSpeed = 640.f;
  float flySpeed = 3.f;
  float rushAttackSpeed = 10.f;
  float curSpeed = 0.f;
  bool isDead = false;
  bool isMoving = false;
  float jumpAttackTime = 0.f;
  float rushAttackLength = 1.f;
  int32_t attackIndex = 0;
  float hitTremorAmp = 0.5f;

  static const RuntimeClassDesc *classDesc();
  const RuntimeClassDesc *getRuntimeClass() override;
  void pushToScript(HSQUIRRELVM v) override;
  void postinit(AnimCharHelper *helper) override;
  void update(float dt, int now, AnimCharState &state, TpsHeroInput &input) override;
  bool checkClass(int anim_class) override;
  void setState(int anim_state, float value) override;
  // The walker shakes by hitTremorAmp.
  void setAirHitAnim();
};

// A flying fighter driving its director like the walking enemy, without gravity or jumps.
class FlyingEnemyAnimCtrl : public BaseWalkerAnimCtrl
{
public:
  float turnSpeed = 640.f;
  float attackTurnSpeed = 0.f;
  float flyVelK = 1.f;
  float jumpAttackVelH = 6.f;
  float jumpAttackVelV = 2.f;
  int32_t attackIndex = 0;
  int32_t hitClass = -1, fallDownClass = -1, jumpAttackClass = -1;
  int32_t attackFlag = -1, runFlag = -1, hitFlag = -1, dieFlag = -1;
  int32_t attackIdParam = -1, hitIdParam = -1;
  int32_t jumpAttackIrq = -1, castAttackIrq = -1;
  int32_t attackIrqs[4] = {-1, -1, -1, -1};
  Point3 lastMoveDir = Point3(0, 0, 1);

  static const RuntimeClassDesc *classDesc();
  const RuntimeClassDesc *getRuntimeClass() override;
  void pushToScript(HSQUIRRELVM v) override;
  void postinit(AnimCharHelper *helper) override;
  void update(float dt, int now, AnimCharState &state, TpsHeroInput &input) override;
  bool checkClass(int anim_class) override;
  void setState(int anim_state, float value) override;
  void resetControlFlags() override;
  int irqValue(int id, int a, int b, float value) override;
  // Plays "hit" at once.
  void setAirHitAnim();
};

extern const RuntimeClassDesc base_walker_anim_ctrl_class_desc, base_enemy_anim_ctrl_class_desc,
  depressor_anim_ctrl_class_desc, flying_dummy_anim_ctrl_class_desc, flying_enemy_anim_ctrl_class_desc;

// Adds the five script classes to the registrations that bind_anim_constants runs last (once).
void install_anim_ctrl_classes();
