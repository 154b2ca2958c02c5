#pragma once
// What an AI walker knows of the other characters: every living character with a team is sensed
// every updateRate seconds, wherever it is; enemies and the others (friends, neutrals) are kept in
// two lists, and the nearest enemy is the target. A newly sensed enemy alerts the walker's
// team-mates nearby ("EnemyStatus") and makes the walker say phrase kind 1. Main thread only.
#include "aiStimulus.h"
#include <gameWorld/ost_gameEntity.h>
#include <generic/ost_tab.h>
#include <gameWorld/ost_scriptRecordRef.h>
#include <math/ost_point2.h>

class AIDebugDraw;
class DataBlock;
class Walker;

// What a perception asks of the controller that owns it.
class PerceptionOwner
{
public:
  // The controlled walker (null: none); it needs a team-member interface to perceive.
  virtual GameEntity *getPerceptionWalker() = 0;
  // The walker says a voice phrase of that kind.
  virtual void sayPerceptionPhrase(int kind) = 0;

protected:
  ~PerceptionOwner() = default;
};

// The perception switch that hides the hero from new sensing (the console's "camouflage").
extern bool ai_camouflage_enabled;

// A person's weak reference that also counts on its perception's "lost" counter when the entity
// is deleted: until then the perception reads the entities from its own contiguous key lists.
class PerceptionRef final : public WeakRef
{
public:
  unsigned *lost;
  PerceptionRef(GameEntity *e, unsigned *lost_count) : WeakRef(e), lost(lost_count) {}
  void invalidate() override
  {
    WeakRef::invalidate();
    ++*lost;
  }
};

class PerceptionPerson
{
public:
  PerceptionRef walker; // cleared when that entity is deleted
  float timeNotBeingVisible = 0.f;
  ScriptRecordSlot *scriptSlot = nullptr; // made when a script first sees the person

  // lost_count: counts when e is deleted; it outlives the person.
  PerceptionPerson(GameEntity *e, unsigned *lost_count) : walker(e, lost_count) {}
  ~PerceptionPerson() { delete scriptSlot; }
  PerceptionPerson(const PerceptionPerson &) = delete;
  PerceptionPerson &operator=(const PerceptionPerson &) = delete;
  // The person's entity when it is a Walker, else null.
  Walker *getWalker() const;

  OST_OBJECT_MEMORY
};

// A newly sensed enemy (status 0).
class EnemyStatusStimulus : public BaseStimulus
{
public:
  int status = 0;
  WeakRef walker;
  EnemyStatusStimulus() : BaseStimulus("EnemyStatus") {}
};

class AIPerception
{
public:
  static constexpr float TARGET_INTERVAL = 0.7f; // a target is kept at least this long
  static constexpr int ENEMY_SIGHTED_PHRASE = 1;

  Tab<PerceptionPerson *> friends, enemies; // owned
  float updateRate = 0.2f;
  float seeAllFovCos = -1.f, seeMovingFovCos = -1.f;
  float seeWalkerDist = 10.f, seeWalkerDistAlerted = 100.f, losePersonTime = 10.f, personHideTime = 1.f;
  float senseDistance = 2.5f, hearStepsDist = 6.f;
  Point2 seeInDarkRange{5.f, 20.f};
  float senseTime = 0.f, targetTime = 0.f;
  PerceptionOwner *owner;
  PerceptionPerson *target = nullptr;
  ScriptRecordSlot scriptSlot{this}; // what script instances hold

  explicit AIPerception(PerceptionOwner *o) : owner(o) {}
  ~AIPerception();
  AIPerception(const AIPerception &) = delete;
  AIPerception &operator=(const AIPerception &) = delete;

  int getNumEnemies() const { return enemies.size(); }
  int getNumFriends() const { return friends.size(); }
  // Null outside the list.
  PerceptionPerson *getEnemy(int i) const { return i >= 0 && i < enemies.size() ? enemies[i] : nullptr; }
  PerceptionPerson *getFriend(int i) const { return i >= 0 && i < friends.size() ? friends[i] : nullptr; }

  // One behaviour step: purge the dead and deleted, choose the target, sense when due.
  void update(float step);
  // The keys of blk with their defaults (null: all defaults).
  void loadParams(const DataBlock *blk);
  // The view direction and the two field-of-view edges.
  void debugDraw(AIDebugDraw &dd) const;
  // Empties both lists and the target.
  void clear();

private:
  // The entity each person was listed for, in list order: what purging and sensing read
  // (contiguous). Every key is its person's live entity while lostCount == purgedCount: a
  // listed entity deleted since the last whole purge makes them differ, and the weak
  // references then tell.
  Tab<GameEntity *> enemyKeys, friendKeys;
  unsigned lostCount = 0, purgedCount = 0;
  bool keysTrusted() const { return lostCount == purgedCount; }

  void purge(Tab<PerceptionPerson *> &list, Tab<GameEntity *> &keys);
  void chooseTarget(ITeamMember *self);
  void sense(ITeamMember *self, GameEntity *c, ITeamMember *cm);
};
