// The exit report's view of the bodies in the level: the heroine's height and capsules at their
// changes, the other walkers' place, reach and life every 50 frames and at exit, and how deep two
// living walkers' bodies went into each other.
#include "replayBodies.h"
#include <gameWorld/ost_gameScene.h>
#include <gameWorld/ost_walker.h>
#include <gameWorld/ost_walkerPhysBody.h>
#include <vector>
#include <math.h>
#include <string>

namespace
{
std::string hero_height, last_height, hero_capsule, last_capsule, foe_track;
// The deepest that two living walkers' bodies went into each other: their radii less the distance
// between their upright axes (negative: apart), at which frame and which walkers.
float deepest_overlap = -1e9f;
std::string deepest_pair;

// In steps of 5 cm, so that the ground spring's wobble does not show.
float step5(float v) { return roundf(v * 20.f) / 20.f + 0.f; }

// The top of the walker's clip capsule (pelvis to neck, with its radius) above its feet.
float capsule_top(Walker *w)
{
  if (!w->nodes || !w->nodes->clipcap0 || !w->nodes->clipcap1)
    return 0.f;
  const WalkerCapsule &c = w->getClipCapsule();
  return fmaxf(c.a.y, c.b.y) + c.radius - w->charState.origin.y;
}

// "<capsule top>,<body height>": the physical capsule's height, "none" without one.
std::string capsules(Walker *w)
{
  char b[64];
  WalkerPhysBody *pb = w->physBody.get();
  if (pb && pb->physObject)
    snprintf(b, sizeof(b), "%.2f,%.2f", step5(capsule_top(w)),
      pb->sitShape ? w->params->capsuleHeightSit : w->params->capsuleHeight);
  else
    snprintf(b, sizeof(b), "%.2f,none", step5(capsule_top(w)));
  return b;
}

// The walker's kind: its character resource.
const char *kind_of(Walker *w)
{
  const char *kind = w->animChar ? w->animChar->getCreateInfo().name.str() : nullptr;
  return kind && *kind ? kind : "walker";
}

// "<kind>,<x>,<z>,<top>,<life>" of each walker but the heroine, ';' between them; the kind is the
// walker's character resource.
std::string foes_now()
{
  std::string out;
  Walker *hero = current_hero();
  for (GameEntity *e : currentGameScene->entities)
  {
    Walker *w = walker_or_null(e);
    if (!w || w == hero || !w->animChar)
      continue;
    const Point3 &p = w->charState.origin;
    char b[160];
    snprintf(b, sizeof(b), "%s%s,%.2f,%.2f,%.2f,%.0f", out.empty() ? "" : ";", kind_of(w), p.x, p.z,
      capsule_top(w) + p.y, w->life);
    out += b;
  }
  return out.empty() ? "none" : out;
}

// Every pair of living walkers with a body, this frame.
void watch_overlaps(int frame)
{
  std::vector<Walker *> alive;
  for (GameEntity *e : currentGameScene->entities)
    if (Walker *w = walker_or_null(e))
      if (w->life > 0 && w->params && w->physBody.get() && w->physBody->physObject)
        alive.push_back(w);
  for (size_t i = 0; i < alive.size(); i++)
    for (size_t j = i + 1; j < alive.size(); j++)
    {
      const Point3 &a = alive[i]->charState.origin, &b = alive[j]->charState.origin;
      const float d = sqrtf((a.x - b.x) * (a.x - b.x) + (a.z - b.z) * (a.z - b.z));
      const float depth = alive[i]->params->rad + alive[j]->params->rad - d;
      if (depth <= deepest_overlap)
        continue;
      deepest_overlap = depth;
      deepest_pair = std::to_string(frame) + "," + kind_of(alive[i]) + "," + kind_of(alive[j]);
    }
}
} // namespace

void replay_log_change(std::string &log, std::string &last, int frame, const std::string &now)
{
  if (now == last)
    return;
  last = now;
  if (!log.empty())
    log += ' ';
  log += std::to_string(frame) + ":" + now;
}

void replay_watch_bodies(int frame, bool track)
{
  Walker *hero = current_hero();
  char b[32];
  snprintf(b, sizeof(b), "%.2f", step5(hero->charState.origin.y));
  replay_log_change(hero_height, last_height, frame, b);
  replay_log_change(hero_capsule, last_capsule, frame, capsules(hero));
  watch_overlaps(frame);
  if (!track)
    return;
  if (!foe_track.empty())
    foe_track += ' ';
  foe_track += std::to_string(frame) + ":" + foes_now();
}

void replay_report_bodies(FILE *f)
{
  fprintf(f, "hero_height=%s\n", hero_height.c_str());
  fprintf(f, "hero_capsule=%s\n", hero_capsule.c_str());
  fprintf(f, "foe_track=%s\n", foe_track.c_str());
  fprintf(f, "foes=%s\n", currentGameScene ? foes_now().c_str() : "none");
  if (deepest_pair.empty())
    fprintf(f, "body_overlap=none\n");
  else
    fprintf(f, "body_overlap=%.3f,%s\n", deepest_overlap, deepest_pair.c_str());
}
