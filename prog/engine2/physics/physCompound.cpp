// Compound shape: children placed in the body frame, each collecting on its own.
#include <physics/ost_physShape.h>
#include <memory/ost_mem.h>
#include <algorithm>

using namespace physvec;

// Children are stored in a block from the container allocator, which the destructor frees.
PhysCompoundShape::PhysCompoundShape(PhysBody *o) : PhysShape(o, PHYS_SHAPE_COMPOUND), allocator(container_allocator) {}

// The compound owns its child shapes and deletes them with itself.
PhysCompoundShape::~PhysCompoundShape()
{
  for (int i = 0; i < childCount; i++)
    del_obj(children[i].shape);
  allocator->free(children);
}

void PhysCompoundShape::append(PhysShape *child, const TMatrix4 &local_tm)
{
  if (childCount >= capacity)
  {
    // Rounds up to the next multiple of 16 above childCount: 0 gives 16 and 16 gives 32. The
    // capacity is then read back from the block's real size.
    int room = (childCount + 16) / 16 * 16;
    children = (Child *)allocator->realloc(children, sizeof(Child) * room);
    capacity = int(allocator->getSize(children) / sizeof(Child));
  }
  children[childCount++] = Child{child, local_tm};
}

void PhysCompoundShape::addSphere(float radius, const TMatrix4 &local_tm)
{
  // Every child is created with the compound's owner as its body.
  append(new_obj<PhysSphereShape>(owner, radius), local_tm);
}

void PhysCompoundShape::addCapsule(float radius, float length, const TMatrix4 &local_tm)
{
  append(new_obj<PhysCapsuleShape>(owner, radius, length), local_tm);
}

void PhysCompoundShape::addCylinder(float radius, float height, const TMatrix4 &local_tm)
{
  append(new_obj<PhysCylinderShape>(owner, radius, height), local_tm);
}

void PhysCompoundShape::addBox(const Point3 &size, const TMatrix4 &local_tm)
{
  append(new_obj<PhysBoxShape>(owner, size), local_tm);
}

// Places each child at its local transform times m and takes the union of the child bounds. An
// empty compound gets inverted bounds (min 0, max -1) and radius 0.02. Otherwise the radius is
// half the diagonal of the box.
void PhysCompoundShape::setTm(const TMatrix4 &m)
{
  setWorldTm(m);
  if (!childCount)
  {
    boundsMin = Point3(0, 0, 0);
    boundsMax = Point3(-1, -1, -1);
    boundingRadius = 0.02f;
    return;
  }
  boundsMin = Point3(1e6f, 1e6f, 1e6f);
  boundsMax = Point3(-1e6f, -1e6f, -1e6f);
  for (int i = 0; i < childCount; i++)
  {
    TMatrix4 w;
    phys_tm_mul(w, children[i].localTm, m);
    PhysShape *c = children[i].shape;
    c->setTm(w);
    for (int k = 0; k < 3; k++)
    {
      boundsMin[k] = std::min(boundsMin[k], c->boundsMin[k]);
      boundsMax[k] = std::max(boundsMax[k], c->boundsMax[k]);
    }
  }
  boundingRadius = length(boundsMax - boundsMin) * 0.5f;
}

// The nearest child hit wins, whatever the children's order.
bool PhysCompoundShape::intersectSegment(const Point3 &p0, const Point3 &p1, Point3 &out_point, Point3 &out_normal)
{
  float best = 1e6f;
  bool hit = false;
  for (int i = 0; i < childCount; i++)
  {
    Point3 pt, nrm;
    if (!children[i].shape->intersectSegment(p0, p1, pt, nrm))
      continue;
    // Distance is measured from p0, and a hit at 1e6 or farther is never taken.
    float dist = length(pt - p0);
    if (dist >= best)
      continue;
    best = dist;
    out_point = pt;
    out_normal = nrm;
    hit = true;
  }
  return hit;
}

// Collides each child in turn through the calling shape. It stops and reports 0 at the first child
// that returns 0.
int PhysCompoundShape::dispatchByKind(PhysBody *other, PhysShape *calling)
{
  for (int i = 0; i < childCount; i++)
    if (!calling->collideShape(other, children[i].shape))
      return 0;
  return 1;
}

// Each typed handler sends the pair back through collideReverse and always reports 1.
int PhysCompoundShape::collideBox(PhysBody *other, PhysBoxShape *)
{
  collideReverse(this, other);
  return 1;
}

int PhysCompoundShape::collideCylinder(PhysBody *other, PhysCylinderShape *)
{
  collideReverse(this, other);
  return 1;
}

int PhysCompoundShape::collideCapsule(PhysBody *other, PhysCapsuleShape *)
{
  collideReverse(this, other);
  return 1;
}

int PhysCompoundShape::collideSphere(PhysBody *other, PhysSphereShape *)
{
  collideReverse(this, other);
  return 1;
}

// Each child collects on its own, and its contacts are added to the compound with the last
// argument 0. Collection stops as soon as addContact refuses one.
void PhysCompoundShape::collectContacts()
{
  contactCount = 0;
  touchedCount = 0;
  for (int i = 0; i < childCount; i++)
  {
    PhysShape *c = children[i].shape;
    c->collectContacts();
    for (int k = 0; k < c->contactCount; k++)
    {
      const PhysContact &r = c->contacts[k];
      if (!addContact(this, r.body, r.point, r.normal, r.depth, 0))
        return;
    }
  }
}
