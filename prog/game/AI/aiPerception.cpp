// AI perception: sensing the scene's characters, the enemy and friend lists and the target.
#include "aiPerception.h"
#include "aiDebugDraw.h"
#include <gameWorld/ost_gameScene.h>
#include <gameWorld/ost_runtimeClass.h>
#include <gameWorld/ost_walker.h>
#include <ioSys/ost_dataBlock.h>
#include <math.h>

bool ai_camouflage_enabled = false;

Walker *PerceptionPerson::getWalker() const
{
  GameEntity *e = walker.get();
  // Null both when the entity is gone and when it is not of the Walker class.
  return e && is_object_of_class(e, &walker_class_desc) ? static_cast<Walker *>(e) : nullptr;
}

AIPerception::~AIPerception() { clear(); }

void AIPerception::clear()
{
  for (PerceptionPerson *p : enemies)
    delete p;
  for (PerceptionPerson *p : friends)
    delete p;
  enemies.clear();
  friends.clear();
  enemyKeys.clear();
  friendKeys.clear();
  // The target points into the lists just emptied, so it must go too.
  target = nullptr;
}

void AIPerception::purge(Tab<PerceptionPerson *> &list, Tab<GameEntity *> &keys)
{
  // Walks backward so that each erase shifts only entries already visited; a person and its key
  // sit at the same index in both lists, and both are erased together.
  for (int i = list.size() - 1; i >= 0; i--)
  {
    GameEntity *e = keysTrusted() ? keys[i] : list[i]->walker.get();
    ITeamMember *m = e ? e->getTeamMemberFacet() : nullptr;
    // A person is kept while its entity exists and is not dead; an entity with no team-member
    // interface is also kept.
    if (e && !(m && m->isDead()))
      continue;
    PerceptionPerson *p = list[i];
    // The target is cleared before the delete, so it never points at a freed person.
    if (p == target)
      target = nullptr;
    list.erase(i, 1);
    keys.erase(i, 1);
    delete p;
  }
}

void AIPerception::chooseTarget(ITeamMember *self)
{
  // The nearest enemy by squared distance to its box centre wins, and ties keep the earlier one.
  // For squared distances 9 then 4, the second wins. With no enemy that has a team-member
  // interface, the target stays null.
  target = nullptr;
  const Point3 p = self->getPos();
  float best = 0.f;
  for (PerceptionPerson *person : enemies)
  {
    GameEntity *e = person->walker.get();
    ITeamMember *m = e ? e->getTeamMemberFacet() : nullptr;
    if (!m)
      continue;
    const Point3 c = m->getBoxCenter();
    const float d2 = (c.x - p.x) * (c.x - p.x) + (c.y - p.y) * (c.y - p.y) + (c.z - p.z) * (c.z - p.z);
    if (!target || d2 < best)
      target = person, best = d2;
  }
}

void AIPerception::sense(ITeamMember *self, GameEntity *c, ITeamMember *cm)
{
  // The return comes before the list search, so a hero already listed also gets no timer reset.
  if (ai_camouflage_enabled)
    if (GameScene *scene = get_game_scene(); scene && scene->getHero() == c)
      return;
  const bool alive = !cm->isDead();
  const bool enemy = self->isEnemy(c);
  Tab<PerceptionPerson *> &list = enemy ? enemies : friends;
  Tab<GameEntity *> &keys = enemy ? enemyKeys : friendKeys;
  // With untrusted keys, the weak reference has to agree too, because a key may be the address of
  // a deleted entity that now equals c.
  for (int i = keys.size() - 1; i >= 0; i--)
    if (keys[i] == c && (keysTrusted() || list[i]->walker.get() == c))
    {
      // A listed but dead person is not refreshed; the next purge removes it.
      if (alive)
        list[i]->timeNotBeingVisible = 0.f;
      return;
    }
  // Dead characters are never added.
  if (!alive)
    return;
  // The person gets lostCount so that its entity's deletion moves the counter.
  list.push_back(new PerceptionPerson(c, &lostCount));
  keys.push_back(c);
  if (!enemy)
    return;
  EnemyStatusStimulus s;
  s.status = 0;
  s.walker = c;
  ai_broadcast_stimulus(&s, self->getTeamId(), self->getPos());
  owner->sayPerceptionPhrase(ENEMY_SIGHTED_PHRASE);
}

void AIPerception::update(float step)
{
  senseTime += step;
  targetTime += step;
  // the keys are trusted again once both lists were purged with no deletion meanwhile
  const unsigned lost_before = lostCount;
  purge(enemies, enemyKeys);
  purge(friends, friendKeys);
  // If an entity was deleted meanwhile, the counters stay apart and the next update reads the weak
  // references again.
  if (lostCount == lost_before)
    purgedCount = lostCount;

  GameEntity *self_e = owner->getPerceptionWalker();
  ITeamMember *self = self_e ? self_e->getTeamMemberFacet() : nullptr;
  // Without a walker or a team-member interface the timers keep growing, so the first update that
  // gets past this line senses at once.
  if (!self)
    return;
  // The target is re-chosen once targetTime exceeds 0.7, and in between only when there is none.
  // With 0.2 steps it counts 0.2, 0.4, 0.6, 0.8, so the fourth step re-chooses.
  if (targetTime > TARGET_INTERVAL)
  {
    targetTime = 0.f;
    chooseTarget(self);
  }
  else if (!target && enemies.size())
    chooseTarget(self);

  // With the rate at 0.2 and steps of 0.1, sensing runs every second step.
  if (senseTime < updateRate)
    return;
  if (GameScene *scene = get_game_scene())
  {
    // Receivers of the alert may add entities: the count is read again each time.
    for (int i = 0; i < scene->entities.size(); i++)
    {
      GameEntity *c = scene->entities[i];
      if (!c || c == self_e)
        continue;
      if (ITeamMember *cm = c->getTeamMemberFacet())
        sense(self, c, cm);
    }
  }
  // The time is zeroed rather than reduced, so any overshoot is dropped; this happens even when
  // there is no scene.
  senseTime = 0.f;
}

void AIPerception::loadParams(const DataBlock *blk)
{
  static const DataBlock empty;
  // A null block reads from an empty one, so every key takes its default.
  const DataBlock &b = blk ? *blk : empty;
  updateRate = b.getReal("updateRate", 0.2f);
  const float seeAllFov = b.getReal("seeAllFov", 360.f);
  const float seeMovingFov = b.getReal("seeMovingFov", 360.f);
  // Each field of view is a full angle in degrees, stored as the cosine of its half: 360 gives
  // cos(pi) = -1, all round; 90 gives about 0.707.
  seeAllFovCos = cosf(seeAllFov * float(M_PI) / 360.f);
  seeMovingFovCos = cosf(seeMovingFov * float(M_PI) / 360.f);
  seeWalkerDist = b.getReal("seeWalkerDist", 10.f);
  seeWalkerDistAlerted = b.getReal("seeWalkerDistAlerted", 100.f);
  losePersonTime = b.getReal("losePersonTime", 10.f);
  personHideTime = b.getReal("personHideTime", 1.f);
  senseDistance = b.getReal("senseDistance", 2.5f);
  hearStepsDist = b.getReal("hearStepsDist", 6.f);
  seeInDarkRange = b.getPoint2("seeInDarkRange", Point2(5.f, 20.f));
}

void AIPerception::debugDraw(AIDebugDraw &dd) const
{
  GameEntity *e = owner->getPerceptionWalker();
  ITeamMember *m = e ? e->getTeamMemberFacet() : nullptr;
  if (!m)
    return;
  const Point3 p = m->getPos(), v = m->getViewDir();
  constexpr float LEN = 5.f;
  auto ray = [&](float a, Z3DCOLOR c) {
    const float s = sinf(a), co = cosf(a);
    // The view direction is turned about the vertical axis by a, keeping its y.
    const Point3 d(v.x * co - v.z * s, v.y, v.x * s + v.z * co);
    dd.line(p, Point3(p.x + d.x * LEN, p.y + d.y * LEN, p.z + d.z * LEN), c);
  };
  ray(0.f, Z3DCOLOR(100, 100, 200));
  // The clamp keeps acos inside its domain; the result is the half-angle, so 360 degrees puts both
  // rays straight behind.
  const float all = acosf(fmaxf(-1.f, fminf(1.f, seeAllFovCos)));
  const float moving = acosf(fmaxf(-1.f, fminf(1.f, seeMovingFovCos)));
  ray(all, Z3DCOLOR(80, 80, 160));
  ray(-all, Z3DCOLOR(80, 80, 160));
  ray(moving, Z3DCOLOR(50, 50, 100));
  ray(-moving, Z3DCOLOR(50, 50, 100));
}
