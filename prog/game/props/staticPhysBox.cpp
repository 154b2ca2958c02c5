// Static blocker boxes made by level scripts.
#include "props.h"
#include "magneticBonuses.h"
#include "bonusItem.h"
#include "destructibles.h"
#include <bindSquirrel/ost_sqBind.h>
#include <bindSquirrel/ost_sqFunc.h>
#include <bindSquirrel/ost_squirrelVM.h>
#include <gameWorld/ost_gameScene.h>
#include <math/ost_tmatrixOps.h>
#include <physics/ost_physObject.h>
#include <math.h>

using namespace tmops;

StaticPhysBox::~StaticPhysBox()
{
  if (physObject)
  {
    phys_destroy_object(physObject);
    physObject = nullptr;
  }
}

StaticPhysBox *create_static_phys_box(const TMatrix &tm)
{
  Point3 ax[3];
  float half[3];
  for (int i = 0; i < 3; i++)
  {
    ax[i] = axis(tm, i);
    half[i] = length(ax[i]);
    // a zero axis would put NaN into the body's matrix
    if (!(half[i] > 0.f) || !isfinite(half[i]))
      return nullptr;
    ax[i] = mul(ax[i], 1.f / half[i]);
  }
  if (!phys_finite(axis(tm, 3)))
    return nullptr;

  PhysObject *obj = phys_create_object(currentPhysWorld);
  TMatrix ident;
  ident.identity();
  PhysShapeDesc desc;
  // the description takes edge lengths: the box reaches each half size either way
  desc.initBox(ident, half[0] * 2.f, half[1] * 2.f, half[2] * 2.f);
  PhysShapeDesc *descs[1] = {&desc};
  buildCollisionShape(descs, obj, 1);

  obj->body->collisionMask = 3;
  if (obj->body->dynamics)
    obj->body->dynamics->setMass(Point3(0, 0, 0), 0.f);

  TMatrix4 m, inv;
  for (int r = 0; r < 3; r++)
  {
    m.m[r][0] = ax[r].x, m.m[r][1] = ax[r].y, m.m[r][2] = ax[r].z, m.m[r][3] = 0.f;
  }
  m.m[3][0] = tm.m[3][0], m.m[3][1] = tm.m[3][1], m.m[3][2] = tm.m[3][2], m.m[3][3] = 1.f;
  matrix44_inverse(m, inv);
  obj->body->setTm(m, inv);

  return new StaticPhysBox(obj);
}

static SqPushed script_create_static_phys_box(const TMatrix &tm)
{
  StaticPhysBox *box = create_static_phys_box(tm);
  if (!box)
  {
    sq_arg_error();
    return SqPushed{0};
  }
  // the scene keeps a queued box; without a scene the script's value is all that holds it
  if (BaseGameScene::isQueuedForAdd(box))
    box->pushToScript(SquirrelVM::getVMPtr());
  else
    push_owned_entity_to_script(SquirrelVM::getVMPtr(), box);
  return SqPushed{1};
}

void register_props_script_api()
{
  bind_root_native(&script_create_static_phys_box, "create_static_phys_box");
  bind_magnetic_bonuses();
  bind_bonus_items();
  register_destructibles_script_api();
}
