#pragma once
// AI stimuli: small named messages for AI controllers. Names are ids of the process-wide
// reference-counted name table "AIStimulus"; every holder of an id owns one reference. A dispatch
// calls the receivers subscribed to the stimulus's name directly, in subscription order, with
// no queue. Main thread only.
#include <gameWorld/ost_gameEntity.h>
#include <bindSquirrel/ost_sqFunction.h>
#include <generic/ost_tab.h>
#include <math/ost_point3.h>
#include <math/ost_tmatrix.h>
#include <util/ost_nameMap.h>
#include <util/ost_string.h>

// The table, made at start-up (or at first use).
GlobalNameMap &ai_stimulus_names();
void init_ai_stimulus_names();
// The id of a name with one reference taken (the entry is made when missing); -1 for null or "".
int ai_stimulus_name_id(const char *name);
// One more reference to a held id; dropping one (-1 ignored).
void ai_stimulus_name_addref(int id);
void ai_stimulus_name_release(int id);

class BaseStimulus
{
public:
  int name = -1; // holds one reference

  explicit BaseStimulus(const char *name_text = "none") : name(ai_stimulus_name_id(name_text)) {}
  BaseStimulus(const BaseStimulus &) = delete;
  BaseStimulus &operator=(const BaseStimulus &) = delete;
  virtual ~BaseStimulus() { ai_stimulus_name_release(name); }

  OST_OBJECT_MEMORY
};

class IStimulusReceiver
{
public:
  virtual void handleStimulus(BaseStimulus *s) = 0;

protected:
  ~IStimulusReceiver() = default;
};

struct StimulusSubscription
{
  int name; // holds one reference
  IStimulusReceiver *receiver;
};

// Appends {name, receiver}; the record takes its own reference to the name.
void ai_subscribe_stimulus(Tab<StimulusSubscription> &list, int name, IStimulusReceiver *receiver);
// Removes the first record of that name and receiver and drops its reference; fatal
// "Not subscribed for '%s'" when there is none.
void ai_unsubscribe_stimulus(Tab<StimulusSubscription> &list, int name, IStimulusReceiver *receiver);
// Calls every receiver subscribed to the stimulus's name, in list order; receivers may change
// the list meanwhile.
void ai_dispatch_stimulus(Tab<StimulusSubscription> &list, BaseStimulus *s);
// Hands the stimulus to the AI-controlled walkers of the current game scene that are closer
// than 10 units to the point (team -1: of any team); never to the player's walker.
void ai_broadcast_stimulus(BaseStimulus *s, int team, const Point3 &point);

class PatrolStimulus : public BaseStimulus
{
public:
  Tab<Point3> points{container_allocator};
  bool run = false;
  bool fly = false;

  PatrolStimulus() : BaseStimulus("Patrol") {}
  void addPoint(const Point3 &p) { points.push_back(p); }
};

enum
{
  AI_BHV_ATTACKER = 0,
  AI_BHV_SNIPER = 1,
  AI_BHV_DEFENDER = 2,
};

class BhvClassSwitchStimulus : public BaseStimulus
{
public:
  int bhvClass = AI_BHV_ATTACKER;

  BhvClassSwitchStimulus() : BaseStimulus("BhvSwitch") {}
  // "attacker", "sniper" or "defender", case ignored; any other is fatal "Invalid class '%s'".
  void setClass(const char *class_name);
};

class FollowWalkerStimulus : public BaseStimulus
{
public:
  WeakRef walker; // cleared when the walker dies before the dispatch

  explicit FollowWalkerStimulus(GameEntity *w = nullptr) : BaseStimulus("FollowWalker"), walker(w) {}
};

class ReachPointStimulus : public BaseStimulus
{
public:
  Point3 point = Point3(0, 0, 0);
  bool hasSecondPoint = false;
  Point3 secondPoint = Point3(0, 0, 0);
  SquirrelFunction<> callback;

  ReachPointStimulus() : BaseStimulus("ReachPoint") {}
};

class HoldPositionStimulus : public BaseStimulus
{
public:
  Point3 point = Point3(0, 0, 0);
  float radius = 0.f;

  HoldPositionStimulus() : BaseStimulus("HoldPosition") {}
};

class PlayAnimStimulus : public BaseStimulus
{
public:
  String animName;
  float value1 = 0.f, value2 = 0.f;
  SquirrelFunction<> callback;

  PlayAnimStimulus() : BaseStimulus("PlayAnim") {}
};

class SetMoveTypeStimulus : public BaseStimulus
{
public:
  int moveType = 0;

  SetMoveTypeStimulus() : BaseStimulus("SetMoveType") {}
};

class SetAreaStimulus : public BaseStimulus
{
public:
  TMatrix area;

  SetAreaStimulus() : BaseStimulus("SetArea") { area.identity(); }
};

// The script classes of the stimuli, registered on every level load.
void bind_ai_stimuli();
// The native stimulus of an instance of any stimulus class, or null.
BaseStimulus *sq_get_stimulus(HSQUIRRELVM v, int idx);

// What a character tells its own AI when a walker of another team hit it: the attacker's place.
class HitStimulus : public BaseStimulus
{
public:
  Point3 attackerPos = Point3(0, 0, 0);

  explicit HitStimulus(const Point3 &p) : BaseStimulus("Hit"), attackerPos(p) {}
};

// The warning a hit character broadcasts to the AI of its team: the character itself.
class SimpleMessageStimulus : public BaseStimulus
{
public:
  WeakRef sender;

  explicit SimpleMessageStimulus(GameEntity *e) : BaseStimulus("SimpleMessageStimulus"), sender(e) {}
};
