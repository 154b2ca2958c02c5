// Game physics objects: creation, material, velocity and impulse operations, contact
// report forwarding, shape descriptions and the shapes built from them, joint handles.
#include <physics/ost_physObject.h>
#include <physics/ost_physShape.h>
#include <memory/ost_mem.h>

using namespace physvec;

// Report to the listener from this holder's own body: returns early unless the listener, the own
// body and the other body are all set; the other side is passed as null when its shape is a mesh,
// and each side's stored prevLinearVelocity goes along, taken as zero for a body without dynamics.
void PhysContactReportHolder::report(PhysBody *other, const Point3 &point, const Point3 &normal, int a, int b,
  const Point3 &normal_impulse, const Point3 &friction_impulse)
{
  if (!listener || !body || !other)
    return;
  // the level mesh has no object of its own to report
  PhysObject *other_obj = other->shape && other->shape->type == PHYS_SHAPE_MESH ? nullptr : other->owner;
  Point3 own_prev = body->dynamics ? body->dynamics->prevLinearVelocity : Point3(0, 0, 0);
  Point3 other_prev = other->dynamics ? other->dynamics->prevLinearVelocity : Point3(0, 0, 0);
  listener->onPhysContact(other_obj, point, normal, a, b, normal_impulse, friction_impulse, own_prev, other_prev);
}

// Both bodies are told about one contact with the same point and normal, and the pair indices are
// always -1. The second body's listener gets the impulses negated: a normal impulse of (0, 5, 0)
// for the own body reaches the other as (0, -5, 0).
void reportPhysContact(PhysBody *own, PhysBody *other, const Point3 &point, const Point3 &normal, const Point3 &normal_impulse,
  const Point3 &friction_impulse)
{
  if (!own || !other)
    return;
  if (PhysContactReportHolder *h = physContactHolder(own->dynamics))
    h->report(other, point, normal, -1, -1, normal_impulse, friction_impulse);
  if (PhysContactReportHolder *h = physContactHolder(other->dynamics))
  {
    Point3 jn = -normal_impulse, jf = -friction_impulse;
    h->report(own, point, normal, -1, -1, jn, jf);
  }
}

static void copy_material(PhysBodyDynamics *d, const PhysMaterial &m)
{
  d->restitution = m.restitution;
  d->staticFriction = m.staticFriction;
  d->friction = m.friction;
}

// The body and its dynamics must exist and be registered before setMaterial(0), since setMaterial
// returns early without dynamics; the holder gets the body here so that a later
// enableContactCallback needs only to set the listener.
PhysObject::PhysObject(PhysWorld *w) : world(w)
{
  body = new_obj<PhysBody>();
  body->owner = this;
  body->dynamics = new_obj<PhysBodyDynamics>(body);
  listenerHolder.body = body;
  registerPhysBody(body);
  setMaterial(0);
}

void PhysObject::setMaterial(int index)
{
  if (!body)
    return;
  body->materialIndex = index;
  // The object's own world comes first, then currentPhysWorld; with no world or no materials only
  // the index is stored.
  PhysWorld *w = world ? world : currentPhysWorld;
  if (!body->dynamics || !w || !w->materials.size())
    return;
  // An index out of range uses material 0 while materialIndex keeps the given value: index 7 with
  // three materials copies material 0 but stores 7.
  copy_material(body->dynamics, w->materials[index >= 0 && index < w->materials.size() ? index : 0]);
}

// A vector argument that is not finite is refused with a debug-log line naming the call.
static bool refused(const char *call, const Point3 &v)
{
  if (phys_finite(v))
    return false;
  phys_debug_log("%s: refused (%g, %g, %g), the body keeps its value", call, double(v.x), double(v.y), double(v.z));
  return true;
}

// Non-finite vectors are refused and the body keeps its velocity; the body is woken only when its
// PHYS_WOKEN flag is clear.
void PhysObject::setVelocity(const Point3 &v)
{
  PhysBodyDynamics *d = body ? body->dynamics : nullptr;
  if (!d || refused("PhysObject::setVelocity", v))
    return;
  d->setLinearVelocity(v);
  if (!(d->state & PHYS_WOKEN))
    wakePhysBody(d);
}

void PhysObject::setAngularVelocity(const Point3 &w)
{
  PhysBodyDynamics *d = body ? body->dynamics : nullptr;
  if (!d || refused("PhysObject::setAngularVelocity", w))
    return;
  d->setAngularVelocity(w);
  if (!(d->state & PHYS_WOKEN))
    wakePhysBody(d);
}

void PhysObject::addImpulseAtPoint(const Point3 &point, const Point3 &impulse)
{
  PhysBodyDynamics *d = body ? body->dynamics : nullptr;
  // The impulse is checked before the point, so the log names whichever of them fails first.
  if (!d || refused("PhysObject::addImpulseAtPoint (impulse)", impulse) || refused("PhysObject::addImpulseAtPoint (point)", point))
    return;
  d->applyImpulseAtPoint(impulse, point);
  // Unlike the velocity setters, this wakes the body whatever its state.
  wakePhysBody(d);
}

// A null listener detaches by clearing contactListener; otherwise the dynamics points at this
// object's own holder.
void PhysObject::enableContactCallback(IPhysContactListener *l)
{
  if (!body || !body->dynamics)
    return;
  listenerHolder.body = body;
  listenerHolder.listener = l;
  body->dynamics->contactListener = l ? static_cast<PhysContactReportHolder *>(&listenerHolder) : nullptr;
}

PhysObject *phys_create_object(PhysWorld *world) { return new_obj<PhysObject>(world); }

// Null is ignored; the body is unregistered before it is freed, and its pointer is cleared before
// the object itself is freed.
void phys_destroy_object(PhysObject *obj)
{
  if (!obj)
    return;
  if (obj->body)
  {
    unregisterPhysBody(obj->body);
    del_obj(obj->body);
    obj->body = nullptr;
  }
  del_obj(obj);
}

void PhysShapeDesc::initSphere(float radius, const TMatrix &local_tm)
{
  kind = PHYS_DESC_SPHERE;
  localTm = local_tm;
  dims[0] = radius;
  dims[1] = dims[2] = 0;
}

// Negative sizes are taken by magnitude: -2 becomes 2.
void PhysShapeDesc::initBox(const TMatrix &local_tm, float x, float y, float z)
{
  kind = PHYS_DESC_BOX;
  localTm = local_tm;
  dims[0] = fabsf(x);
  dims[1] = fabsf(y);
  dims[2] = fabsf(z);
}

// The quarter turn about y applied before the given matrix: rows (c, 0, s), (0, 1, 0),
// (-s, 0, c); the position row is kept.
static void quarter_turn_y(TMatrix &out, const TMatrix &m)
{
  const float angle = 1.5707964f;
  float c = cosf(angle), s = sinf(angle);
  const float ry[3][3] = {{c, 0, s}, {0, 1, 0}, {-s, 0, c}};
  TMatrix r;
  // Each result row is the rows of m weighted by a row of ry; with c near 0 and s equal to 1, row
  // 0 becomes about m's row 2 and row 2 becomes about minus m's row 0.
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      r.m[i][j] = ry[i][0] * m.m[0][j] + ry[i][1] * m.m[1][j] + ry[i][2] * m.m[2][j];
  for (int j = 0; j < 3; j++)
    r.m[3][j] = m.m[3][j];
  out = r;
}

void PhysShapeDesc::initCapsule(float radius, float length, const TMatrix &local_tm)
{
  kind = PHYS_DESC_CAPSULE;
  dims[0] = radius;
  // The straight part excludes both end caps: length 3 with radius 0.5 gives 2.
  dims[1] = length - 2.f * radius;
  dims[2] = 0;
  quarter_turn_y(localTm, local_tm);
}

void PhysShapeDesc::initCylinder(float radius, float height, const TMatrix &local_tm)
{
  kind = PHYS_DESC_CYLINDER;
  dims[0] = radius;
  // Unlike the capsule, the cylinder keeps its full height.
  dims[1] = height;
  dims[2] = 0;
  quarter_turn_y(localTm, local_tm);
}

PhysShapeDesc *newBoxDesc(float x, float y, float z, const TMatrix &local_tm)
{
  PhysShapeDesc *d = new_obj<PhysShapeDesc>();
  d->initBox(local_tm, x, y, z);
  return d;
}

PhysShapeDesc *newCapsuleDesc(float radius, float length, const TMatrix &local_tm)
{
  PhysShapeDesc *d = new_obj<PhysShapeDesc>();
  d->initCapsule(radius, length, local_tm);
  return d;
}

PhysShapeDesc *newCylinderDesc(float radius, float height, const TMatrix &local_tm)
{
  PhysShapeDesc *d = new_obj<PhysShapeDesc>();
  d->initCylinder(radius, height, local_tm);
  return d;
}

// The four rows keep their three columns, and a fourth column of (0, 0, 0, 1) is added, so row 3
// stays the position.
static TMatrix4 widened(const TMatrix &m)
{
  TMatrix4 r;
  for (int i = 0; i < 4; i++)
  {
    for (int j = 0; j < 3; j++)
      r.m[i][j] = m.m[i][j];
    r.m[i][3] = i == 3 ? 1.f : 0.f;
  }
  return r;
}

static PhysShape *make_single_shape(PhysBody *b, const PhysShapeDesc &d)
{
  TMatrix4 l = widened(d.localTm);
  const float *v = d.dims;
  switch (d.getKind())
  {
    case PHYS_DESC_SPHERE: return new_obj<PhysLocalSphereShape>(b, v[0], l);
    case PHYS_DESC_BOX: return new_obj<PhysLocalBoxShape>(b, Point3(v[0], v[1], v[2]), l);
    case PHYS_DESC_CAPSULE: return new_obj<PhysLocalCapsuleShape>(b, v[0], v[1], l);
    case PHYS_DESC_CYLINDER: return new_obj<PhysLocalCylinderShape>(b, v[0], v[1], l);
    case PHYS_DESC_CHARACTER_CAPSULE: return new_obj<PhysCharacterCapsuleShape>(b, v[0], v[1], l);
    case PHYS_DESC_WALKER_CAPSULE: return new_obj<PhysWalkerCapsuleShape>(b, v[0], v[1], l);
    // An unknown kind gives null, so buildCollisionShape then sets no shape.
    default: return nullptr;
  }
}

static void add_child(PhysCompoundShape *c, const PhysShapeDesc &d)
{
  TMatrix4 l = widened(d.localTm);
  const float *v = d.dims;
  switch (d.getKind())
  {
    case PHYS_DESC_SPHERE: c->addSphere(v[0], l); break;
    case PHYS_DESC_BOX: c->addBox(Point3(v[0], v[1], v[2]), l); break;
    case PHYS_DESC_CAPSULE: c->addCapsule(v[0], v[1], l); break;
    case PHYS_DESC_CYLINDER: c->addCylinder(v[0], v[1], l); break;
    default: break; // the character capsules have no compound form
  }
}

void buildCollisionShape(PhysShapeDesc *const *descs, PhysObject *object, int count)
{
  if (!object || !object->body)
    return;
  PhysBody *b = object->body;
  PhysShape *shape = nullptr;
  // One non-null description builds a single shape; a count above one always builds a compound,
  // empty when every entry is null; a count of zero, or a single null entry, sets a null shape.
  // descs must hold count entries.
  if (count == 1 && descs[0])
    shape = make_single_shape(b, *descs[0]);
  else if (count > 1)
  {
    PhysCompoundShape *c = new_obj<PhysCompoundShape>(b);
    for (int i = 0; i < count; i++)
      if (descs[i])
        add_child(c, *descs[i]);
    shape = c;
  }
  b->setShape(shape);
}

PhysJointHandle::~PhysJointHandle()
{
  // The joint is unregistered before it is freed, and a null joint is ignored.
  if (!joint)
    return;
  unregisterPhysJoint(joint);
  del_obj(joint);
  joint = nullptr;
}
