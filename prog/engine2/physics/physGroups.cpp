// Body groups: member lists, the group box and the per-static-shape face caches refreshed
// every step.
#include <physics/ost_physGroups.h>
#include <memory/ost_mem.h>
#include <float.h>

// Sets an inverted box, min at FLT_MAX and max at -FLT_MAX, so the first widen_box takes the other
// box's bounds outright, and box_volume reports 0 for it.
void phys_empty_box(Point3 &bmin, Point3 &bmax)
{
  bmin = Point3(FLT_MAX, FLT_MAX, FLT_MAX);
  bmax = Point3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
}

static float box_volume(const Point3 &lo, const Point3 &hi)
{
  // An inverted axis means an empty box. Without this check, two negative extents would multiply
  // into a positive volume.
  if (lo.x > hi.x || lo.y > hi.y || lo.z > hi.z)
    return 0;
  return (hi.x - lo.x) * (hi.y - lo.y) * (hi.z - lo.z);
}

// Takes the min against a and the max against b, so lo..hi grows to cover a..b and never shrinks.
static void widen_box(Point3 &lo, Point3 &hi, const Point3 &a, const Point3 &b)
{
  lo = Point3(fminf(lo.x, a.x), fminf(lo.y, a.y), fminf(lo.z, a.z));
  hi = Point3(fmaxf(hi.x, b.x), fmaxf(hi.y, b.y), fmaxf(hi.z, b.z));
}

PhysMeshFaceCache::PhysMeshFaceCache(PhysShape *o) : owner(o) { phys_empty_box(boxMin, boxMax); }

void PhysMeshFaceCache::reset()
{
  phys_empty_box(boxMin, boxMax);
  // -1 means not filled yet. isOvergrown stays false until fillFaceCache records the count of the
  // first fill.
  firstFillCount = -1;
}

// Example: a first fill of 40 faces with factor 2 is overgrown once the cache holds more than 80
// faces.
bool PhysMeshFaceCache::isOvergrown(float factor) { return firstFillCount >= 0 && faceCount() > firstFillCount * factor; }

float PhysMeshFaceCache::boxVolume() const { return box_volume(boxMin, boxMax); }

PhysBodyGroup::PhysBodyGroup() : bodies(container_allocator), caches(container_allocator) { phys_empty_box(boxMin, boxMax); }

// Any body whose group pointer still names this group is detached so it does not point at a
// deleted group. The caches belong to the group and are deleted with it.
PhysBodyGroup::~PhysBodyGroup()
{
  for (int i = bodies.size() - 1; i >= 0; i--)
    if (bodies[i]->group == this)
      bodies[i]->group = nullptr;
  for (int i = caches.size() - 1; i >= 0; i--)
    del_obj(caches[i]);
}

bool PhysBodyGroup::boxLeaves(const Point3 &lo, const Point3 &hi) const
{
  return lo.x < boxMin.x || lo.y < boxMin.y || lo.z < boxMin.z || hi.x > boxMax.x || hi.y > boxMax.y || hi.z > boxMax.z;
}

void PhysBodyGroup::addBody(PhysBody *body)
{
  // Duplicate adds are ignored. The box widens at once, and dirty makes the next updateFaceCaches
  // rebuild it from all members.
  for (int i = bodies.size() - 1; i >= 0; i--)
    if (bodies[i] == body)
      return;
  bodies.push_back(body, 4);
  if (body->shape && body->shape->boundsValid())
    widen_box(boxMin, boxMax, body->shape->boundsMin, body->shape->boundsMax);
  dirty = true;
}

void PhysBodyGroup::removeBody(PhysBody *body)
{
  for (int i = bodies.size() - 1; i >= 0; i--)
    if (bodies[i] == body)
    {
      bodies.erase(i);
      // The back pointer is cleared only when it names this group.
      if (body->group == this)
        body->group = nullptr;
      return;
    }
}

void PhysBodyGroup::updateFaceCaches()
{
  PhysModule &m = physModule;
  // When the module's static version differs from the one these caches were built for, every cache
  // is rebuilt. There is one cache per static body whose shape returns one, since createFaceCache
  // may return null.
  if (cacheVersion != m.staticVersion)
  {
    for (int i = caches.size() - 1; i >= 0; i--)
      del_obj(caches[i]);
    caches.clear();
    for (PhysBody *b : m.staticBodies)
      if (b->shape)
        if (PhysMeshFaceCache *c = b->shape->createFaceCache())
          caches.push_back(c, 4);
    cacheVersion = m.staticVersion;
    dirty = true;
  }
  if (!dirty)
    return;

  phys_empty_box(boxMin, boxMax);
  for (int i = bodies.size() - 1; i >= 0; i--)
  {
    PhysShape *s = bodies[i]->shape;
    if (s && s->boundsValid())
      widen_box(boxMin, boxMax, s->boundsMin, s->boundsMax);
  }
  float v = box_volume(boxMin, boxMax);
  // The volume is floored at 0.4 so a tiny or empty group box does not make every cache look
  // oversized. Example: v = 0.1 is raised to 0.4, so the volume threshold becomes 1.7 × 0.4 =
  // 0.68.
  if (v < 0.4f)
    v = 0.4f;
  for (int i = caches.size() - 1; i >= 0; i--)
  {
    PhysMeshFaceCache *c = caches[i];
    int faces = c->faceCount();
    // A cache with more than 10 faces starts over when its box exceeds 1.7 times the group volume,
    // or when it holds more than twice its first fill. fillFaceCache then refills it from the
    // group box.
    if (faces > 10 && (c->boxVolume() > 1.7f * v || c->isOvergrown(2.0f)))
      c->reset();
    c->owner->fillFaceCache(c, boxMin, boxMax);
  }
}

// s meets other with the group's cache owned by cache_owner installed in that shape, if there is one.
static int collide_with_cache(const PhysBodyGroup *g, PhysShape *cache_owner, PhysShape *s, PhysBody *other, PhysShape *other_shape)
{
  // The cache is installed only for this one collideShape call and is removed right after. When no
  // cache belongs to cache_owner, the pair collides without one.
  for (PhysMeshFaceCache *c : g->caches)
    if (c->owner == cache_owner)
    {
      cache_owner->setCurrentFaceCache(c);
      int r = s->collideShape(other, other_shape);
      cache_owner->setCurrentFaceCache(nullptr);
      return r;
    }
  return s->collideShape(other, other_shape);
}

int PhysBodyGroup::collideThroughGroupCache(PhysShape *s, PhysBody *other, PhysShape *other_shape)
{
  // Here the other side's shape is the one whose cache is used.
  return collide_with_cache(this, other_shape, s, other, other_shape);
}

int PhysBodyGroup::collideStaticThroughGroupCache(PhysShape *s, PhysBody *other, PhysShape *other_shape)
{
  // Here s itself owns the cache.
  return collide_with_cache(this, s, s, other, other_shape);
}

PhysBodyGroup *createPhysBodyGroup()
{
  PhysBodyGroup *g = new_obj<PhysBodyGroup>();
  // The module list keeps every group. destroyPhysBodyGroup and destroyAllPhysBodyGroups delete
  // only through it.
  physModule.groups.push_back(g, 128);
  return g;
}

void destroyPhysBodyGroup(PhysBodyGroup *group)
{
  Tab<PhysBodyGroup *> &groups = physModule.groups;
  // A pointer that is not in the list is ignored and not deleted.
  for (int i = 0; i < groups.size(); i++)
    if (groups[i] == group)
    {
      groups.erase(i);
      del_obj(group);
      return;
    }
}

void destroyAllPhysBodyGroups()
{
  Tab<PhysBodyGroup *> &groups = physModule.groups;
  for (PhysBodyGroup *g : groups)
    del_obj(g);
  groups.clear();
}
