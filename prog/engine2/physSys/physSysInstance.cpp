// Physics-system instances: bodies, named frames and joints of a description, and the ragdoll's
// pose exchange with an animated node tree.
#include <physics/ost_physSysInstance.h>
#include <physics/ost_physJoints.h>
#include <phys/ost_physResource.h>
#include <phys/ost_physMat.h>
#include <3d/ost_geomNodeTree.h>
#include <math/ost_tmatrixOps.h>
#include <memory/ost_mem.h>

// Copies the three columns of each of the four rows and sets the fourth column to (0, 0, 0, 1).
// The result is an affine 4x4 matrix whose translation stays in row 3.
static void widen_tm(const TMatrix &m, TMatrix4 &out)
{
  for (int r = 0; r < 4; r++)
  {
    for (int c = 0; c < 3; c++)
      out.m[r][c] = m.m[r][c];
    out.m[r][3] = r == 3 ? 1.f : 0.f;
  }
}

// Drops the fourth column. This is exact only when that column is (0, 0, 0, 1), as it is for
// matrices built by widen_tm.
static void narrow_tm(const TMatrix4 &m, TMatrix &out)
{
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 3; c++)
      out.m[r][c] = m.m[r][c];
}

// Inverts a 4x3 transform in three steps: it widens it, inverts it as a 4x4 matrix, and narrows
// the inverse back.
static TMatrix invert_tm(const TMatrix &m)
{
  TMatrix4 w, inv;
  widen_tm(m, w);
  matrix44_inverse(w, inv);
  TMatrix out;
  narrow_tm(inv, out);
  return out;
}

// PhysBody::setTm stores the transform and the inverse exactly as given. Both are therefore
// computed here from the same widened matrix.
static void place_body(PhysBody *b, const TMatrix &m)
{
  TMatrix4 w, inv;
  widen_tm(m, w);
  matrix44_inverse(w, inv);
  b->setTm(w, inv);
}

// Callers pass the local transform first and the parent second, as in mul(marker, body), to get
// the local frame placed in the parent's space.
static TMatrix mul(const TMatrix &a, const TMatrix &b)
{
  TMatrix r;
  tmops::mul_tm(a, b, r);
  return r;
}

static Point3 normalized_or_zero(const Point3 &v)
{
  float len = tmops::length(v);
  // A zero vector comes back as zero instead of being divided by a zero length.
  return len > 0 ? tmops::mul(v, 1.f / len) : Point3(0, 0, 0);
}

// Builds one body from its resource entry. It creates the object, sets its material, places it at
// the resource transform, sets its mass, computes world frames for the markers and builds the
// collision shape from spheres, boxes and capsules.
static void make_body(PhysBodySet::Entry &e, const PhysResBody &r, PhysWorld *world)
{
  e.object = new_obj<PhysObject>(world);
  PhysObject *obj = e.object;
  // A null material name is looked up as an empty string. An id outside [0, count) leaves the
  // object's material as created.
  PhysMatId id = get_phys_mat_id(r.material ? r.material : "");
  if (id >= 0 && id < get_phys_mat_count())
    obj->setMaterial(get_phys_mat(id).physMaterialIndex);
  place_body(obj->body, r.tm);
  // The mass is set only when the body has dynamics.
  if (obj->body->dynamics)
    obj->body->dynamics->setMass(r.inertia, r.mass);

  // Each frame starts as the marker transform composed with the body's resource transform. With no
  // markers, frameTms is not allocated and keeps the value Entry gave it.
  e.frameCount = r.markers.size();
  if (e.frameCount)
  {
    e.frameTms = (TMatrix *)container_allocator->alloc(mem_array_size(size_t(e.frameCount), sizeof(TMatrix)));
    for (int k = 0; k < e.frameCount; k++)
      e.frameTms[k] = mul(r.markers[k].tm, r.tm);
  }

  // The descriptors live only until buildCollisionShape has consumed them, and are deleted just
  // after it.
  Tab<PhysShapeDesc *> descs(container_allocator);
  for (const PhysResSphere &s : r.spheres)
  {
    TMatrix local;
    local.identity();
    tmops::set_axis(local, 3, s.center);
    PhysShapeDesc *d = new_obj<PhysShapeDesc>();
    d->initSphere(s.radius, local);
    descs.push_back(d);
  }
  for (const PhysResBox &b : r.boxes)
    descs.push_back(newBoxDesc(b.size.x, b.size.y, b.size.z, b.tm));
  for (const PhysResCapsule &c : r.capsules)
  {
    // a: the centre, b: the half axis from the centre to one tip
    Point3 ax = normalized_or_zero(c.b);
    // The capsule's local x axis runs along c.b. The side axis comes from a cross product with
    // world X, or with world Y when the axis is nearly parallel to X. For example, an axis of (1,
    // 0, 0) gives a zero cross product with X, so the side becomes (1,0,0)×(0,1,0) = (0,0,1).
    Point3 side = tmops::cross(ax, Point3(1, 0, 0));
    if (tmops::length(side) < 0.1f)
      side = tmops::cross(ax, Point3(0, 1, 0));
    side = normalized_or_zero(side);
    TMatrix local;
    tmops::set_axis(local, 0, ax);
    tmops::set_axis(local, 1, side);
    tmops::set_axis(local, 2, tmops::cross(ax, side));
    tmops::set_axis(local, 3, c.a);
    // The full length is twice the half axis: a half axis c.b of (0, 0.5, 0) gives a length of 1.
    descs.push_back(newCapsuleDesc(c.radius, 2.f * tmops::length(c.b), local));
  }
  buildCollisionShape(descs.data, obj, descs.size());
  for (PhysShapeDesc *d : descs)
    del_obj(d);
  descs.clearAndShrink();
}

// Holds a reference on the resource until the destructor. Every Entry is constructed before any
// body is made. Joints whose body indices fall outside [0, entryCount) are skipped, and a null
// handle is not stored.
PhysBodySet::PhysBodySet(PhysicsResource *d, PhysWorld *world) : desc(d), joints(container_allocator)
{
  desc->addRef();
  entryCount = desc->bodies.size();
  if (entryCount)
  {
    entries = (Entry *)container_allocator->alloc(mem_array_size(size_t(entryCount), sizeof(Entry)));
    for (int i = 0; i < entryCount; i++)
      new (&entries[i]) Entry;
    for (int i = 0; i < entryCount; i++)
      make_body(entries[i], *desc->bodies[i], world);
  }
  joints.reserve(desc->ballJoints.size() + desc->hingeJoints.size() + desc->revJoints.size() + desc->sphJoints.size());
  auto valid = [&](int a) { return a >= 0 && a < entryCount; };
  for (const PhysResBallJoint &j : desc->ballJoints)
  {
    if (!valid(j.body1) || !valid(j.body2))
      continue;
    if (PhysJointHandle *h =
          createPhysBallJoint(entries[j.body1].object, entries[j.body2].object, j.tm, j.vec1, j.vec2, j.val1, j.val2))
      joints.push_back(h);
  }
  for (const PhysResHingeJoint &j : desc->hingeJoints)
  {
    if (!valid(j.body1) || !valid(j.body2))
      continue;
    if (PhysJointHandle *h = createPhysHingeJoint(entries[j.body1].object, entries[j.body2].object, j.vec1, j.vec2, j.vec3,
          j.vec4, j.val1, j.val2))
      joints.push_back(h);
  }
}

// Joints are deleted before the objects they connect. The resource reference is released last.
PhysBodySet::~PhysBodySet()
{
  for (PhysJointHandle *h : joints)
    del_obj(h);
  joints.clearAndShrink();
  for (int i = 0; i < entryCount; i++)
  {
    phys_destroy_object(entries[i].object);
    mem_free(entries[i].frameTms);
  }
  mem_free(entries);
  desc->delRef();
}

// Places each body at its resource transform composed with tm, then recomputes the frames from the
// new body transforms.
void PhysBodySet::setTm(const TMatrix &tm)
{
  for (int i = 0; i < entryCount; i++)
    place_body(body(i), mul(desc->bodies[i]->tm, tm));
  updateFrameTms();
}

// The first body that has a marker with this name wins. The pointer goes into that entry's frame
// array and stays valid while the set exists.
TMatrix *PhysBodySet::findFrameTm(const char *name)
{
  for (int i = 0; i < entryCount; i++)
  {
    int k = desc->bodies[i]->findMarker(name);
    if (k >= 0 && k < entries[i].frameCount)
      return &entries[i].frameTms[k];
  }
  return nullptr;
}

static TMatrix body_world_tm(const PhysBody *b)
{
  TMatrix m;
  narrow_tm(b->tm, m);
  return m;
}

// Recomputes every frame from the live body transform, so the frames follow the bodies as they
// move.
void PhysBodySet::updateFrameTms()
{
  for (int i = 0; i < entryCount; i++)
  {
    const PhysResBody &r = *desc->bodies[i];
    TMatrix w = body_world_tm(body(i));
    for (int k = 0; k < entries[i].frameCount; k++)
      entries[i].frameTms[k] = mul(r.markers[k].tm, w);
  }
}

// Places the first body owning the named marker so that the marker lands on the pose: body =
// inverse(marker) × pose. The body is set to earlier_tm first and then to node_tm, so it ends at
// node_tm. Returns false when no body has the marker.
bool PhysBodySet::placeBodyAtFramePose(const TMatrix &node_tm, const TMatrix &earlier_tm, const char *name)
{
  for (int i = 0; i < entryCount; i++)
  {
    int k = desc->bodies[i]->findMarker(name);
    if (k < 0)
      continue;
    TMatrix inv = invert_tm(desc->bodies[i]->markers[k].tm);
    place_body(body(i), mul(inv, earlier_tm));
    place_body(body(i), mul(inv, node_tm));
    return true;
  }
  return false;
}

void PhysBodySet::setCollisionMask(int mask)
{
  for (int i = 0; i < entryCount; i++)
    body(i)->collisionMask = mask;
}

// The world is taken from currentPhysWorld when the instance is built. A null desc is allowed, and
// createBodies then does nothing.
PhysSysInstance::PhysSysInstance(PhysicsResource *d) : desc(d), world(currentPhysWorld)
{
  if (desc)
    desc->addRef();
}

PhysSysInstance::~PhysSysInstance()
{
  del_obj(bodySet);
  bodySet = nullptr;
  clearNodeMatches();
  freeRecordedPose();
  if (desc)
    desc->delRef();
}

PhysSysInstance *createPhysSysInstance(PhysicsResource *desc) { return new_obj<PhysSysInstance>(desc); }

void PhysSysInstance::clearNodeMatches()
{
  mem_free(nodeMatches);
  nodeMatches = nullptr;
  nodeMatchCount = 0;
}

void PhysSysInstance::freeRecordedPose()
{
  mem_free(recordedPose);
  recordedPose = nullptr;
  recordedCount = 0;
}

// Does nothing if bodies already exist or if desc or world is missing. Any recorded pose is
// discarded, so it can't be replayed onto the new bodies.
void PhysSysInstance::createBodies()
{
  if (bodySet || !desc || !world)
    return;
  bodySet = new_obj<PhysBodySet>(desc, world);
  bodySet->setCollisionMask(0xC2);
  freeRecordedPose();
}

// The node matches point into the frame arrays of the body set, so they are dropped together with
// it.
void PhysSysInstance::release()
{
  del_obj(bodySet);
  bodySet = nullptr;
  clearNodeMatches();
}

// Moves every body out of its current group and into the given one. A null group leaves the bodies
// in no group.
void PhysSysInstance::setBodyGroup(PhysBodyGroup *group)
{
  if (!bodySet)
    return;
  for (int i = 0; i < bodySet->entryCount; i++)
  {
    PhysBody *b = bodySet->body(i);
    if (b->group)
      b->group->removeBody(b);
    b->group = group;
    if (group)
      group->addBody(b);
  }
}

// Works in phases. A call with no matches records the tree's pose and builds the name matches, and
// returns without writing the tree. A later call with dt > 0 places the matched bodies from that
// recorded pose and frees it. From then on each call copies the body frames into the matched
// nodes.
void PhysSysInstance::syncWithNodeTree(float dt, GeomNodeTree *tree)
{
  if (!bodySet || !tree)
    return;
  // a tree replaced since the matches were made: only the nodes both know
  int shared = nodeMatchCount < tree->nodeCount ? nodeMatchCount : tree->nodeCount;
  if (recordedPose)
  {
    // With dt <= 0 the recorded pose is kept and nothing is written, so the placement waits for a
    // step with positive dt.
    if (dt <= 0)
      return;
    int n = shared < recordedCount ? shared : recordedCount;
    for (int j = 0; j < n; j++)
    {
      TMatrix &rec = recordedPose[j];
      // Moves the recorded position back by startVelocity·dt. A velocity of (0, 0, 2) with dt 0.5
      // shifts it by (0, 0, -1).
      tmops::set_axis(rec, 3, tmops::sub(tmops::axis(rec, 3), tmops::mul(startVelocity, dt)));
      if (nodeMatches[j])
        bodySet->placeBodyAtFramePose(tree->nodes[j].wtm, rec, tree->nodes[j].name);
    }
    freeRecordedPose();
  }
  // Matched nodes take the world frames of the bodies. Unmatched nodes keep their animated wtm.
  if (nodeMatchCount > 0)
  {
    bodySet->updateFrameTms();
    for (int j = 0; j < shared; j++)
      if (nodeMatches[j])
        tree->nodes[j].wtm = *nodeMatches[j];
    return;
  }
  int count = tree->nodeCount;
  if (count <= 0)
    return;
  clearNodeMatches();
  freeRecordedPose();
  // Both arrays are sized to the whole tree. A node whose name matches no marker gets a null
  // entry.
  nodeMatches = (TMatrix **)container_allocator->alloc(mem_array_size(size_t(count), sizeof(TMatrix *)));
  recordedPose = (TMatrix *)container_allocator->alloc(mem_array_size(size_t(count), sizeof(TMatrix)));
  nodeMatchCount = recordedCount = count;
  for (int j = 0; j < count; j++)
  {
    nodeMatches[j] = bodySet->findFrameTm(tree->nodes[j].name);
    recordedPose[j] = tree->nodes[j].wtm;
  }
}
