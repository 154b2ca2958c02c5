#include "scriptedTrigger.h"
#include <math/ost_tmatrixOps.h>
#include <math.h>

using namespace tmops;

const RuntimeClassDesc scripted_trigger_class_desc = OST_CONCRETE_CLASS_DESC(ScriptedTrigger, &game_entity_class_desc);
static RuntimeClassRegistrar scripted_trigger_registrar(&scripted_trigger_class_desc);

const RuntimeClassDesc *ScriptedTrigger::classDesc() { return &scripted_trigger_class_desc; }
const RuntimeClassDesc *ScriptedTrigger::getRuntimeClass() { return &scripted_trigger_class_desc; }

static float box_dist_sq(const BBox3 &b, const Point3 &p)
{
  float d = 0.f;
  for (int i = 0; i < 3; i++)
  {
    float v = (&p.x)[i], lo = (&b.lim[0].x)[i], hi = (&b.lim[1].x)[i];
    float e = v < lo ? lo - v : v > hi ? v - hi : 0.f;
    d += e * e;
  }
  return d;
}

bool ScriptedTrigger::touches(const GameCapsule &c) const
{
  // the distance from the box along the axis is convex: a ternary search finds its least value
  float a = 0.f, b = 1.f;
  for (int i = 0; i < 40; i++)
  {
    float m1 = a + (b - a) / 3.f, m2 = b - (b - a) / 3.f;
    if (box_dist_sq(box, add(c.start, mul(c.dir, m1))) <= box_dist_sq(box, add(c.start, mul(c.dir, m2))))
      b = m2;
    else
      a = m1;
  }
  return box_dist_sq(box, add(c.start, mul(c.dir, (a + b) * 0.5f))) <= c.radiusSq;
}
