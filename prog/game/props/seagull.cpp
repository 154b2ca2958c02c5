// Seagulls: ambient birds on an epicycle at a fixed height, lit once where the level says.
#include "bonusItem.h"
#include <anim/ost_animCharacter2.h>
#include <math/ost_mathBase.h>
#include <math/ost_tmatrixOps.h>
#include <math.h>

using namespace tmops;

const RuntimeClassDesc seagull_entity_class_desc = OST_CONCRETE_CLASS_DESC(SeagullEntity, AnimEntity::classDesc());
static RuntimeClassRegistrar reg_seagull_entity(&seagull_entity_class_desc);

const RuntimeClassDesc *SeagullEntity::classDesc() { return &seagull_entity_class_desc; }
const RuntimeClassDesc *SeagullEntity::getRuntimeClass() { return &seagull_entity_class_desc; }

static constexpr float TWO_PI = 6.2831853f;

// One wrap step, enough for any speed below 2 pi per act.
static float wrap_angle(float a) { return a > TWO_PI ? a - TWO_PI : a < -TWO_PI ? a + TWO_PI : a; }

void SeagullEntity::act(float dt, int clock_ms)
{
  AnimEntity::act(dt, clock_ms);
  angle1 = wrap_angle(angle1 + speed1 * dt);
  angle2 = wrap_angle(angle2 + speed2 * dt);
  float yaw = angle2 + 3.14159265f, c = cosf(yaw), s = sinf(yaw);
  TMatrix m;
  set_axis(m, 0, Point3(c * scale, 0, s * scale));
  set_axis(m, 1, Point3(0, scale, 0));
  set_axis(m, 2, Point3(-s * scale, 0, c * scale));
  set_axis(m, 3, Point3(center.x + radius1 * cosf(angle1) + radius2 * cosf(angle2), center.y,
                   center.z + radius1 * sinf(angle1) + radius2 * sinf(angle2)));
  setTm(m);
}
