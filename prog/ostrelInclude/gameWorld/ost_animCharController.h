#pragma once
// The script-driven animation controller of walking characters, the records it shares with
// scripts and the constant families of animation classes, states, hit kinds and move types.
#include <gameWorld/ost_runtimeClass.h>
#include <anim/ost_animCharacter2.h>
#include <bindSquirrel/ost_sqFunction.h>
#include <gameWorld/ost_scriptRecordRef.h>
#include <math/ost_point3.h>
#include <math/ost_tmatrix.h>

class Walker;
class AnimCharHelper;
struct AutoTargetParams;
using AnimV20::IAnimCharacter2;

enum
{
  ANIM_CLASS_NEEDAUTOTARGET = 0,
  ANIM_CLASS_FLY = 1,
  ANIM_CLASS_FALLING = 2,
  ANIM_CLASS_HIT = 3,
  ANIM_CLASS_MELEEATTACK = 4,
  ANIM_CLASS_DEAD = 5,
  ANIM_CLASS_SIT = 6,
  ANIM_CLASS_BLOCK = 7,
  ANIM_CLASS_ROLL = 9,
  ANIM_CLASS_RELOAD = 10,
  ANIM_CLASS_COUNT = 11,

  ANIM_STATE_HIT = 0,
  ANIM_STATE_DIE = 1,
  ANIM_STATE_MELEE = 2,
  ANIM_STATE_FPS = 3,
  ANIM_STATE_HEIGHT = 4,
  ANIM_STATE_SHOOT = 5,
  ANIM_STATE_BLOCK = 6,

  HIT_None = -1,
  HIT_Small = 0,
  HIT_Average = 1,
  HIT_Huge = 2,
  HIT_Explosion = 3,
  HIT_Arrow = 4,

  CMT_IDLE = 0,
  CMT_STAND = 1,
  CMT_SIT = 2,
  CMT_WALK = 3,
  CMT_RUN = 4,
  CMT_CROUCH = 5,
  CMT_ROLL = 6,
  CMT_LEVITATE = 7,
};

// The player's input for the third-person hero.
struct TpsHeroInput
{
  int j1x = 0, j1y = 0, but = 0;
  float turnX = 0.f, turnY = 0.f;
  int lastBut = 0;
  int timeStamp = 0; // game ms of the player input's last fill (not seen by scripts)
  float j2x = 0.f, j2y = 0.f;
};

// A walking character's movement state, shared with its controller script every act.
struct AnimCharState
{
  Point3 origin = Point3(0, 0, 0), vel = Point3(0, 0, 0), dir = Point3(0, 0, 0), up = Point3(0, 0, 0);
  Point3 linVel = Point3(0, 0, 0), angVel = Point3(0, 0, 0), lookDir = Point3(0, 0, 0), moveDir = Point3(0, 0, 0);
  bool wantJump = false, disableGravity = false;
  float inAirTime = 0.f;
  int charMoveType = 0;
  bool ragdollStarted = false;
  float bank = 0.f, pitch = 0.f;
  TpsHeroInput input;
  bool turbo = false;
};

class AnimCharController : public ZRuntimeObject, public AnimV20::IAnimCharIrqHandler
{
public:
  bool ladder_in = false;
  Point3 ladder_dir = Point3(0, 0, 1);
  SquirrelFunction<> postinitFn, updateFn;
  SquirrelFunction<bool> checkClassFn;
  SquirrelFunction<> setStateFn;
  SquirrelFunction<SquirrelRef> getVelocityFn;
  SquirrelFunction<int> irqFn;
  SquirrelFunction<SquirrelRef> getShootDirFn;
  SquirrelRef scriptObject;
  Walker *owner = nullptr; // cleared by the owner's destructor
  TMatrix ladderTm;        // identity until a ladder search succeeds
  bool ladderFound = false;
  AnimCharHelper *charHelper = nullptr; // owned
  bool deleted = false;
  bool classKnown[ANIM_CLASS_COUNT] = {};
  bool classCache[ANIM_CLASS_COUNT] = {};
  // What "AnimCharIrqHelper" instances of the event handler hold; stale once the controller is gone.
  ScriptRecordSlot irqSlot{static_cast<AnimV20::IAnimCharIrqHandler *>(this)};
  // What script instances of the controller hold (checked: stale once the controller is gone).
  ScriptRecordSlot ctrlSlot{this};

  static const RuntimeClassDesc *classDesc();
  AnimCharController();
  // Fatal "AnimCharController::dtor(), already deleted" on a second destruction.
  ~AnimCharController() OST_ZOBJECT_DTOR_THROWS override;
  const RuntimeClassDesc *getRuntimeClass() override;

  virtual void init(Walker *walker, IAnimCharacter2 *anim_char, const char *name);
  // Binds to the object at the stack base of v (the instance under construction).
  virtual void bindScript(HSQUIRRELVM v);
  virtual void releaseScript();
  virtual void pushToScript(HSQUIRRELVM v);
  virtual void postinit(AnimCharHelper *helper);
  virtual void update(float dt, int now, AnimCharState &state, TpsHeroInput &input);
  virtual bool checkClass(int class_id);
  virtual void setState(int state_id, float value);
  virtual Point3 getVelocity(AnimCharState &state);
  // Fatal "shootDir is NULL !!!" for a zero result.
  virtual Point3 getShootDir(Point3 &dir, AnimCharState &state, int n, const Point3 &point);

  // Event handler: the script's "irq" (id, a, b, 0.0), or 0 without one.
  int irq(int id, AnimV20::IAnimBlendNode *src, int a, int b) override;
  virtual int irqValue(int id, int a, int b, float value);

  // Ladder ends among the scene's script objects near the owner; a hit copies their transform.
  bool isLadderBottom();
  bool isLadderTop();
  // Does nothing before a ladder search succeeded.
  void autoTargetLadder();
  // Turns the owner towards the walker the scene's auto-target choice finds for walker (the
  // asker) and answers it, or null with no effect. With fullBlend the owner moves to
  // distToFullBlend before the target and faces it (mode 1), else it only turns (mode 3).
  Walker *autoTargetToWalkerEx(Walker *walker, const AutoTargetParams &p);
  // The same with a record of these values and no class filter, no full blend and 0.25 s.
  Walker *autoTargetToWalker(Walker *walker, const Point3 &dir, float rad0, float rad1, float weight_front,
    float weight_back, float threshold);
  AnimV20::IAnimCharIrqHandler *getIrqHandler() { return this; }
};

extern const RuntimeClassDesc anim_char_controller_class_desc;

// Reference instances of the records through their slots (checked: they fail once the slot is
// gone); an instance that cannot be made is fatal.
void push_anim_char_state(HSQUIRRELVM v, const ScriptRecordSlot &slot);
void push_tps_hero_input(HSQUIRRELVM v, const ScriptRecordSlot &slot);

// The 31 constants, the script classes "AnimCharState", "AnimCharController" and
// "TpsHeroInput", then the derived controllers' classes.
void bind_anim_constants();

// Script constructor of a controller class: binds the instance under construction to c (which
// takes one reference for it) and attaches c's checked handle with the release hook.
SQInteger construct_anim_controller(HSQUIRRELVM v, SQUserPointer tag, AnimCharController *c);
// Pushes a new instance of the class registered for tag that refers to c by its checked handle,
// without owning it; null pushes null; fatal "Push(): could not create INSTANCE of <class_name>".
void push_anim_controller_ref(HSQUIRRELVM v, SQUserPointer tag, AnimCharController *c, const char *class_name);

// Registrations of derived controllers' script classes, called by bind_anim_constants in order.
typedef void (*AnimCtrlClassBinder)();
void add_anim_ctrl_class_binder(AnimCtrlClassBinder b);
