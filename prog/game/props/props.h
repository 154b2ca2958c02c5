#pragma once
// Level props: static blocker boxes, magnetic bonuses, bonus items and seagulls, and the cache of
// retextured resource copies. Main thread only.
#include <gameWorld/ost_gameEntity.h>
#include <math/ost_tmatrix.h>

class PhysObject;

// An invisible static collision box; the body lives as long as the entity.
class StaticPhysBox : public GameEntity
{
public:
  PhysObject *physObject = nullptr;

  explicit StaticPhysBox(PhysObject *obj) : physObject(obj) {}
  ~StaticPhysBox() OST_ZOBJECT_DTOR_THROWS override;
};

// The static box of tm: rows x, y, z carry the half sizes, row 3 the centre. The body (in the
// current physics world, collision mask 3, no mass) gets the normalised axes and the position.
// Null, with no body made, when an axis has zero length or a value is not finite.
StaticPhysBox *create_static_phys_box(const TMatrix &tm);

// Root functions and classes of the props: "create_static_phys_box" (a box made with no current
// scene is owned by the script value it is returned as), "MagneticBonuses", the destructibles'
// functions with "SceneSensor" (a new shared emitter each time), "BonusItem", "SeagullEntity".
void register_props_script_api();
