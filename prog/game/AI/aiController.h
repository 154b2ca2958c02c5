#pragma once
// The AI controller: drives a computer-controlled walker. Every act it wobbles the aim error,
// hands the fire request to the walker and keeps the playing voice phrase at the walker; every
// bhvStepPeriod seconds of summed acts it runs one behaviour step: the stuck checker, the path
// walker, the perception, then the script behaviour tree, which decides through the movement,
// view and fire commands below. It also receives AI stimuli. Main thread only.
#include "aiPerception.h"
#include "aiStimulus.h"
#include "pathWalker.h"
#include <gameWorld/ost_gameCharController.h>
#include <gameWorld/ost_gameEntity.h>
#include <generic/ost_tab.h>
#include <math/ost_point3.h>
#include <util/ost_string.h>

class AIBhv;
class ObstacleSensor;
class VoiceBank;
class Walker;

enum
{
  FIRE_NONE = 0,
  FIRE_PRIMARY = 1,
  FIRE_SECONDARY = 2,
};

// The controller's tuning record: 11 floats, copied whole. A record made by a script starts all
// zero (a zero step period steps the behaviour on every act); a controller starts with defaults().
struct AIControllerParams
{
  float bhvStepPeriod = 0.f; // no script member
  float maxStandDeviation = 0.f, maxMoveDeviation = 0.f;
  float shootConeAngCos = 0.f;
  float timeToShootAfterEnemyInShootCone = 0.f, timeToShootAfterEnemySighted = 0.f;
  float retreatHealthRatio = 0.f, healedHealthRatio = 0.f;
  float aimErrorMin = 0.f, aimErrorMax = 0.f;
  float aimSpeed = 0.f;

  static AIControllerParams defaults();
};
static_assert(sizeof(AIControllerParams) == 11 * sizeof(float), "an 11-float record");

class AIController;

// How long the walker has been nearly still: the average of the last 10 step velocities under
// 0.6 m/s adds the step to stuckTime, anything faster zeroes it.
class StuckChecker
{
public:
  static constexpr int SAMPLES = 10;
  static constexpr float STILL_SPEED_SQ = 0.36f;

  AIController *owner;
  float stuckTime = 0.f;
  bool initialised = false;
  Point3 lastPos = Point3(0, 0, 0);
  Point3 samples[SAMPLES] = {};
  int next = 0;
  Point3 sum = Point3(0, 0, 0);

  explicit StuckChecker(AIController *o) : owner(o) {}
  void update(float step);
  // Every sample becomes the walker's velocity, lastPos its position, stuckTime 0 (nothing
  // without a walker).
  void reset();
};

class AIController : public GameWalkerController,
                     public IStimulusReceiver,
                     public PathWalkerOwner,
                     public PerceptionOwner
{
public:
  float bhvTime = 0.f;
  Point3 holdPos = Point3(0, 0, 0);
  float holdRadius = -1.f, holdRadiusSq = -1.f; // -1: no hold area
  Point3 aimErrorDir = Point3(0, 0, 0);
  float aimError = 0.f;
  WeakRef followedWalker;
  int curWeaponFire = FIRE_NONE;
  Tab<StimulusSubscription> *subscriptions = nullptr; // owned
  AIPerception *perception = nullptr;                 // owned
  AIBhv *bhv = nullptr;                               // the root behaviour, one reference held
  PathWalker *pathWalker = nullptr;                   // owned
  ObstacleSensor *obstacleSensor = nullptr;           // owned
  StuckChecker *stuck = nullptr;                      // owned
  VoiceBank *voice = nullptr;                         // owned, null without a voice
  int holdPositionId = -1, enemyStatusId = -1, hearSoundId = -1; // name ids, one reference each
  AIControllerParams params;
  String voiceName;
  int jumpLeftWallState = -1, jumpRightWallState = -1;

  AIController();
  ~AIController() OST_ZOBJECT_DTOR_THROWS override;
  AIController(const AIController &) = delete;
  AIController &operator=(const AIController &) = delete;

  const RuntimeClassDesc *getRuntimeClass() override;
  // Also empties the path and looks the wall-jump states up in the walker's state director.
  void setControlledEntity(GameEntity *e) override;
  // One act; the second argument is ignored.
  void update(float dt, int clock_ms) override;
  float getMaxDeviation() override;
  float getStuckTime() override { return stuck->stuckTime; }

  // The root behaviour of bhvClass ("Script", case ignored; any other class is fatal "Unknown AI
  // bhv class '%s'") made by the script function create_script_bhv (script_class); a second call
  // replaces the first after a warning line. False when the script function failed (its error
  // is left on the machine) and no behaviour was made.
  bool initBehaviors(const char *bhv_class, const char *script_class);
  // Takes b (null: none) as the root behaviour in place of the current one.
  void initScriptBehaviors(AIBhv *b);
  // Loads the voice bank of that name (none: the controller stays silent, voiceName "").
  void initVoice(const char *name);

  // move_state with dir normalised, or the walker's forward direction when dir is within one
  // degree of vertical.
  void setWalkerMove(int move_state, const Point3 &dir);
  // Turns the view toward dir by at most max_turn * pi radians and sets the view pitch; nothing
  // for |dir|^2 < 0.01; fatal "walker view dir length (%g) out of range!..." for a squared length
  // in [0.01, 0.9] or from 1.1 up.
  void setWalkerViewDir(const Point3 &dir, float max_turn);
  // Body, move and view direction at once toward point.
  void turnTo(const Point3 &point);
  // The controlled object when it is a Walker, else null.
  Walker *getGameWalker();
  void resetStuckChecker() { stuck->reset(); }
  AIPerception *getPerception() { return perception; }
  PathWalker *getPathWalker() { return pathWalker; }
  ObstacleSensor *getObstacleSensor() { return obstacleSensor; }
  // Whole-record assignment, the step period included.
  void setParams(const AIControllerParams &p) { params = p; }

  void handleStimulus(BaseStimulus *s) override;
  // The list broadcasts dispatch through (test controllers answer their own).
  virtual Tab<StimulusSubscription> *getStimulusSubscriptions() { return subscriptions; }

  // PathWalkerOwner
  Point3 getPathWalkerPos() override;
  Point3 getPathWalkerForward() override;
  ObstacleSensor *getPathWalkerSensor() override { return obstacleSensor; }
  // PerceptionOwner
  GameEntity *getPerceptionWalker() override { return controlledObject; }
  void sayPerceptionPhrase(int kind) override;

  // The walker's position (the team member's, else the position interface's), or zero.
  Point3 walkerPos();

private:
  void updateAimError(float dt);
  void applyFireRequests(Walker *w);
  void behaviourStep(float step);
  void handOutParams();
  void releaseBhv();
  void standStill(Walker *w);
};

extern const RuntimeClassDesc ai_controller_class_desc;

// The controller as an AI controller (its class record or a derived one), or null.
AIController *ai_controller_of(GameCharacterController *c);

// Live controllers.
extern int ai_controller_count;
// The console's switches: "ai_enable" (walkers act; on at start) and "debug_ai" (the debug view).
// The camouflage switch is ai_camouflage_enabled, the path walkers' debug path_walker_debug_enabled.
extern bool ai_enabled;
extern bool ai_debug_enabled;

// The debug view of one controller: its walker's marker and aim error, the perception, the path
// walker and the obstacle sensor, the hold area, and the text above the walker (the walker's
// state and the names of the active behaviour chain). Nothing for a dead walker.
void draw_ai_debug(AIController *c);
// The draw hook's service: draw_ai_debug while the AI debug switch is on.
void draw_ai_debug_if_enabled(AIController *c);
