// The level mesh shape: edge planes per triangle, grid and cache candidates filtered by the
// colliding body's kind, triangle feeding, box edges against the mesh, and the face caches.
#include <physics/ost_physMesh.h>
#include <physics/ost_physObject.h>
#include "physPairUtil.h"
#include <memory/ost_mem.h>
#include <float.h>

using namespace physvec;

bool phys_mesh_face_passes(int kind, uint8_t flags)
{
  // An out-of-range kind falls back to kind 0. A face passes when it has a flag in the include
  // mask, none in the exclude mask, and FLG_SIDES set.
  if (kind < 0 || kind >= STATIC_SCENE_KIND_COUNT)
    kind = 0;
  return (flags & static_scene_kind_include_mask[kind]) && !(flags & static_scene_kind_exclude_mask[kind]) &&
         (flags & StaticSceneRayTracer::FLG_SIDES);
}

static Point3 edge_dir(const Point3 &n, const Point3 &a, const Point3 &b)
{
  // Gives the in-plane direction perpendicular to edge a→b. A degenerate edge keeps its near-zero
  // vector unnormalized rather than dividing by almost nothing.
  Point3 e = cross(n, b - a);
  float len = length(e);
  return len < PHYS_EPS ? e : e * (1.f / len);
}

PhysMeshShape::PhysMeshShape(PhysBody *o, StaticRayTracerSlot *rec) :
  PhysShape(o, PHYS_SHAPE_MESH), record(rec), tracer(rec->tracer), queryFaces(container_allocator),
  cacheFaces(container_allocator)
{
  const StaticSceneRayTracer::Header &h = tracer->header();
  boundsMin = h.bmin;
  boundsMax = h.bmax;
  centre = (boundsMin + boundsMax) * 0.5f;
  boundingRadius = 0.5f * length(boundsMax - boundsMin);
  queryFaces.reserve(512);

  faceCount = tracer->getFaceCount();
  // At least one record is allocated, so a mesh with no faces still gets a valid buffer.
  faceData = (PhysMeshFaceRecord *)container_allocator->alloc(mem_array_size(size_t(faceCount > 0 ? faceCount : 1),
    sizeof(PhysMeshFaceRecord)));
  for (int i = 0; i < faceCount; i++)
  {
    PhysMeshFaceRecord &r = faceData[i];
    const StaticSceneRayTracer::Face &f = tracer->getFace(i);
    const StaticSceneRayTracer::FaceInfo &info = tracer->getFaceInfo(i);
    for (int k = 0; k < 3; k++)
      r.corners[k] = tracer->getVert(int(f.v[k]));
    r.normal = info.n;
    r.sphereCentre = info.c;
    r.sphereRad2 = info.rad2;
    for (int k = 0; k < 3; k++)
    {
      const Point3 &a = r.corners[k], &b = r.corners[(k + 1) % 3];
      Point3 e = edge_dir(r.normal, a, b);
      // Each edge plane stores (e, -e·a), so its value at a point p is e·p - e·a.
      r.edgePlanes[k][0] = e.x, r.edgePlanes[k][1] = e.y, r.edgePlanes[k][2] = e.z, r.edgePlanes[k][3] = -dot(e, a);
    }
    r.planeD = -dot(r.normal, r.corners[0]);
    // Bits 0 and 1 flag edges 0→1 and 1→2. The box test skips every edge whose bit is clear, here
    // edge 2→0.
    r.edgeMask = 3;
    r.pad[0] = r.pad[1] = r.pad[2] = 0xFF;
  }
}

PhysMeshShape::~PhysMeshShape()
{
  mem_free(faceData);
  queryFaces.clearAndShrink();
  cacheFaces.clearAndShrink();
}

bool PhysMeshShape::intersectSegment(const Point3 &p0, const Point3 &p1, Point3 &out_point, Point3 &out_normal)
{
  Point3 v = p1 - p0;
  // t starts at 1, the full segment. On a hit the point is p0 + v·t. A face index outside the mesh
  // counts as no hit.
  float t = 1;
  int face = tracer->traceRayVec(v, p0, t);
  if (face < 0 || face >= faceCount)
    return false;
  out_normal = faceData[face].normal;
  out_point = p0 + v * t;
  return true;
}

int PhysMeshShape::collideCylinder(PhysBody *other, PhysCylinderShape *)
{
  // The sphere, capsule and cylinder cases are all handed to collideReverse and always return 1.
  collideReverse(this, other);
  return 1;
}

int PhysMeshShape::collideCapsule(PhysBody *other, PhysCapsuleShape *)
{
  collideReverse(this, other);
  return 1;
}

int PhysMeshShape::collideSphere(PhysBody *other, PhysSphereShape *)
{
  collideReverse(this, other);
  return 1;
}

bool PhysMeshShape::candidate(int face, const Point3 &bmin, const Point3 &bmax) const
{
  const PhysMeshFaceRecord &r = faceData[face];
  float d2 = 0;
  for (int k = 0; k < 3; k++)
  {
    float c = r.sphereCentre[k];
    // Per axis, takes the distance from the face's bounding-sphere centre to the box, then
    // compares the squared total with the sphere's squared radius. Example: centre x = 5, box x in
    // [0, 3], other axes inside: d2 = 4, which passes only if sphereRad2 ≥ 4.
    float d = c < bmin[k] ? bmin[k] - c : (c > bmax[k] ? c - bmax[k] : 0.f);
    d2 += d * d;
  }
  return d2 <= r.sphereRad2;
}

int PhysMeshShape::gridQuery(const Point3 &bmin, const Point3 &bmax, int kind)
{
  if (kind < 0 || kind >= STATIC_SCENE_KIND_COUNT)
    kind = 0;
  queryFaces.clear();
  // The masks live on the shared tracer. They are set for this query only and then set back to
  // kind 0's.
  tracer->includeMask = static_scene_kind_include_mask[kind];
  tracer->excludeMask = static_scene_kind_exclude_mask[kind];
  tracer->getFacesInBox(bmin, bmax, queryFaces);
  tracer->includeMask = static_scene_kind_include_mask[0];
  tracer->excludeMask = static_scene_kind_exclude_mask[0];
  return queryFaces.size();
}

const int *PhysMeshShape::candidates(const Point3 &bmin, const Point3 &bmax, int kind, int &count)
{
  PhysMeshTriangleCache *cache = static_cast<PhysMeshTriangleCache *>(currentCache);
  if (!cache)
  {
    count = gridQuery(bmin, bmax, kind);
    // The returned pointer is into a reused buffer and stays valid only until the next query.
    return queryFaces.data;
  }
  cacheFaces.clear();
  for (uint32_t e : cache->faces)
  {
    // A cache entry packs the face index in its low 24 bits and the face flags in its high 8 bits,
    // as fill_one writes them.
    int face = int(e & 0xFFFFFFu);
    if (face < faceCount && phys_mesh_face_passes(kind, uint8_t(e >> 24)) && candidate(face, bmin, bmax))
      cacheFaces.push_back(face, 64);
  }
  count = cacheFaces.size();
  return cacheFaces.data;
}

static bool boxes_overlap(const Point3 &a0, const Point3 &a1, const Point3 &b0, const Point3 &b1)
{
  return a0.x <= b1.x && b0.x <= a1.x && a0.y <= b1.y && b0.y <= a1.y && a0.z <= b1.z && b0.z <= a1.z;
}

int PhysMeshShape::collideShapeWithMesh(PhysShape *x, PhysBody *mesh_body)
{
  if (!boxes_overlap(boundsMin, boundsMax, x->boundsMin, x->boundsMax))
    return 1;
  // A mesh body without dynamics takes the collideTriangleFull path.
  bool full = !mesh_body->dynamics;
  int count = 0;
  const int *list = candidates(x->boundsMin, x->boundsMax, x->owner ? x->owner->sceneFilterKind : 0, count);
  // Two passes: first every triangle adds contacts, then each triangle's planes refine the
  // contacts from first to end that the first pass added. A 0 from any call stops at once with 0.
  int first = x->contactCount;
  float plane[4];
  for (int i = 0; i < count; i++)
  {
    const PhysMeshFaceRecord &r = faceData[list[i]];
    plane[0] = r.normal.x, plane[1] = r.normal.y, plane[2] = r.normal.z, plane[3] = r.planeD;
    int res = full ? x->collideTriangleFull(mesh_body, r.corners, plane, r.edgePlanes, r.edgeMask)
                   : x->collideTriangle(mesh_body, r.corners, plane, r.edgePlanes, r.edgeMask);
    if (!res)
      return 0;
  }
  int end = x->contactCount;
  for (int i = 0; i < count; i++)
  {
    const PhysMeshFaceRecord &r = faceData[list[i]];
    plane[0] = r.normal.x, plane[1] = r.normal.y, plane[2] = r.normal.z, plane[3] = r.planeD;
    if (!x->refineTriangleContacts(plane, r.edgePlanes, first, end))
      return 0;
  }
  if (mesh_body->dynamics)
    collideReverse(x, mesh_body);
  return 1;
}

int PhysMeshShape::collideBoxWithMesh(PhysBody *box_body, PhysBoxShape *box)
{
  int count = 0;
  const int *list = candidates(box->boundsMin, box->boundsMax, box_body->sceneFilterKind, count);
  for (int c = 0; c < count; c++)
  {
    const PhysMeshFaceRecord &r = faceData[list[c]];
    const Point3 &n = r.normal;
    int above = 0;
    for (int k = 0; k < 8; k++)
      above += dot(n, box->worldCorners[k]) + r.planeD > 0;
    if (above == 0 || above == 8)
      continue;
    for (int f = 0; f < 6; f++)
    {
      const float *pl = box->facePlanes[f];
      float t[3];
      int pos = 0;
      for (int k = 0; k < 3; k++)
        pos += (t[k] = physpair::planeValue(pl, r.corners[k])) > 0;
      if (pos == 0 || pos == 3)
        continue;
      for (int i = 0; i < 3; i++)
      {
        if (!(r.edgeMask & (1 << i)))
          continue;
        int j = (i + 1) % 3;
        float w = t[i], a = t[j];
        if ((w <= 0) == (a <= 0))
          continue;
        // The point where edge i→j crosses the face plane. Example: w = -1, a = 3 gives corners[i]
        // + 0.25·(corners[j] - corners[i]), where the plane value is 0.
        Point3 cross_pt = r.corners[i] - (r.corners[j] - r.corners[i]) * (w / (a - w));
        float inset = FLT_MAX;
        bool inside = true;
        for (int k = 0; k < 4 && inside; k++)
        {
          float v = physpair::planeValue(box->facePlanes[PhysBoxShape::faceNeighbours[f][k]], cross_pt);
          inside = v < 0;
          // The crossing point must be strictly inside the four side planes of that face. inset
          // ends as its smallest distance to them.
          inset = fminf(inset, -v);
        }
        if (!inside)
          continue;
        const Point3 &end = w < 0 ? r.corners[i] : r.corners[j];
        float value = w < 0 ? w : a;
        float dist = length(end - cross_pt);
        // end is the edge corner behind the face plane, at depth -value. Example: value -0.2, dist
        // 1, inset 0.5 gives g = -0.1, so the crossing contact has depth 0.1. When the corner lies
        // within inset, g is 0.
        float g = dist < inset ? 0.f : (value / dist) * inset;
        bool end_inside = true;
        for (int k = 0; k < 6 && end_inside; k++)
          end_inside = physpair::planeValue(box->facePlanes[k], end) < 0;
        // A corner inside all six box planes gives a contact along the face normal. The crossing
        // point gives one along -n.
        if (end_inside && !addContact(this, box_body, end, physpair::planeNormal(pl), -value, 1))
          return 0;
        if (!addContact(this, box_body, cross_pt, -n, -g, 0))
          return 0;
      }
    }
  }
  collideReverse(this, box_body);
  return 1;
}

// The cache is sized by the face count, which bounds its seen bitmap.
PhysMeshFaceCache *PhysMeshShape::createFaceCache() { return new_obj<PhysMeshTriangleCache>(this, faceCount); }

namespace
{
struct FillCtx
{
  PhysMeshShape *mesh;
  PhysMeshTriangleCache *cache;
  Point3 lo, hi;
};
} // namespace

static void fill_one(void *p, int face, uint8_t flags)
{
  FillCtx &c = *(FillCtx *)p;
  // Faces beyond the mesh, faces already recorded and faces whose sphere misses the fill box are
  // skipped. The seen bitmap keeps a face from being listed twice.
  if (face >= c.mesh->faceCount || c.cache->isSeen(face) || !c.mesh->candidate(face, c.lo, c.hi))
    return;
  c.cache->markSeen(face);
  c.cache->faces.push_back(uint32_t(face) | (uint32_t(flags) << 24), 64);
}

static bool box_valid(const Point3 &lo, const Point3 &hi) { return lo.x <= hi.x && lo.y <= hi.y && lo.z <= hi.z; }

static void widen(PhysMeshFaceCache *c, const Point3 &lo, const Point3 &hi)
{
  // An inverted box leaves the cache box as it is.
  if (!box_valid(lo, hi))
    return;
  c->boxMin = Point3(fminf(c->boxMin.x, lo.x), fminf(c->boxMin.y, lo.y), fminf(c->boxMin.z, lo.z));
  c->boxMax = Point3(fmaxf(c->boxMax.x, hi.x), fmaxf(c->boxMax.y, hi.y), fmaxf(c->boxMax.z, hi.z));
}

// The cache answers for its whole box: "contains G" ends a fill, so a box that grows is filled
// whole. Filling only G would leave what the box grows over between two fills (a teleport, a turn)
// without its triangles, and a walker there would meet nothing but the floor.
void PhysMeshShape::fillFaceCache(PhysMeshFaceCache *base, const Point3 &bmin, const Point3 &bmax)
{
  PhysMeshTriangleCache *cache = static_cast<PhysMeshTriangleCache *>(base);
  // The fill returns early only when the query box is near the mesh and already inside the cache
  // box. Otherwise the box is grown by 0.025 when near and merged with the old cache box. The
  // tracer is queried only if the result overlaps the mesh bounds.
  const bool near_mesh = boxes_overlap(boundsMin, boundsMax, bmin, bmax);
  if (near_mesh && cache->boxValid() && cache->boxMin.x <= bmin.x && cache->boxMin.y <= bmin.y &&
      cache->boxMin.z <= bmin.z && cache->boxMax.x >= bmax.x && cache->boxMax.y >= bmax.y && cache->boxMax.z >= bmax.z)
    return;
  const float grow = near_mesh ? 0.025f : 0.f;
  FillCtx ctx{this, cache, bmin - Point3(grow, grow, grow), bmax + Point3(grow, grow, grow)};
  if (box_valid(ctx.lo, ctx.hi) && cache->boxValid())
  {
    ctx.lo = Point3(fminf(ctx.lo.x, cache->boxMin.x), fminf(ctx.lo.y, cache->boxMin.y), fminf(ctx.lo.z, cache->boxMin.z));
    ctx.hi = Point3(fmaxf(ctx.hi.x, cache->boxMax.x), fmaxf(ctx.hi.y, cache->boxMax.y), fmaxf(ctx.hi.z, cache->boxMax.z));
  }
  if (box_valid(ctx.lo, ctx.hi) && boxes_overlap(boundsMin, boundsMax, ctx.lo, ctx.hi))
    tracer->forEachRefNearBox(ctx.lo, ctx.hi, fill_one, &ctx);
  widen(cache, ctx.lo, ctx.hi);
  if (cache->firstFillCount < 0)
    cache->firstFillCount = cache->faceCount();
}

PhysMeshTriangleCache::PhysMeshTriangleCache(PhysMeshShape *o, int triangle_count) :
  PhysMeshFaceCache(o), faces(container_allocator), seenTop((triangle_count + 65535) >> 16)
{
  faces.reserve(128);
}

PhysMeshTriangleCache::~PhysMeshTriangleCache()
{
  freeSeen();
  faces.clearAndShrink();
}

void PhysMeshTriangleCache::freeSeen()
{
  if (!seen)
    return;
  for (int t = 0; t < seenTop; t++)
    if (uint32_t **mid = seen[t])
    {
      for (int m = 0; m < 16; m++)
        mem_free(mid[m]);
      mem_free(mid);
    }
  mem_free(seen);
  seen = nullptr;
}

void PhysMeshTriangleCache::reset()
{
  PhysMeshFaceCache::reset();
  faces.clear();
  freeSeen();
}

bool PhysMeshTriangleCache::isSeen(int face) const
{
  int t = face >> 16;
  if (!seen || t >= seenTop || !seen[t])
    return false;
  // Face bits sit in three levels: face >> 16 picks the block, bits 12 to 15 pick one of 16
  // leaves, and each leaf is 128 words × 32 bits, covering 4096 faces. Example: face 70000 is
  // block 1, leaf 1, word 11, bit 16.
  const uint32_t *leaf = seen[t][(face >> 12) & 15];
  return leaf && (leaf[(face >> 5) & 127] >> (face & 31) & 1);
}

static void *zeroed(size_t size)
{
  void *p = container_allocator->alloc(size);
  memset(p, 0, size);
  return p;
}

// Levels are allocated zeroed on first use. The return is false when the face is out of range or
// its bit was already set.
bool PhysMeshTriangleCache::markSeen(int face)
{
  int t = face >> 16;
  if (face < 0 || t >= seenTop)
    return false;
  if (!seen)
    seen = (uint32_t ***)zeroed(sizeof(uint32_t **) * size_t(seenTop));
  if (!seen[t])
    seen[t] = (uint32_t **)zeroed(sizeof(uint32_t *) * 16);
  uint32_t *&leaf = seen[t][(face >> 12) & 15];
  // 512 bytes is one leaf: 128 32-bit words.
  if (!leaf)
    leaf = (uint32_t *)zeroed(512);
  uint32_t &w = leaf[(face >> 5) & 127], bit = 1u << (face & 31);
  if (w & bit)
    return false;
  w |= bit;
  return true;
}

bool buildLevelPhysCollision(StaticRayTracerSlot *record)
{
  // The mesh shape is created with no owner and then attached to the new world object through
  // setShape. The object is kept in the module's worldObjects.
  PhysMeshShape *shape = new_obj<PhysMeshShape>(nullptr, record);
  PhysObject *obj = new_obj<PhysObject>(currentPhysWorld);
  physModule.worldObjects.push_back(obj, 8);
  obj->body->setShape(shape);
  obj->body->collisionMask = 0x23;
  // When the body has dynamics, it is given zero mass.
  if (obj->body->dynamics)
    obj->body->dynamics->setMass(Point3(0, 0, 0), 0);
  return true;
}
