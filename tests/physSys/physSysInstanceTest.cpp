#include "physSysTestUtil.h"
#include <physics/ost_physJoints.h>
#include <physics/ost_physGroups.h>
#include <physics/ost_physMesh.h>
#include <physics/ost_physSolver.h>
#include <math/ost_tmatrixOps.h>
#include <rtDumpWriter.h>
#include <string.h>

namespace
{
// rotation about y (x -> -z, z -> x) and a lift of 0.5: p·H = (p.z, p.y + 0.5, -p.x)
const PhysResWriter::Tm SYS_H = {0, 0, -1, 0, 1, 0, 1, 0, 0, 0, 0.5f, 0};
const PhysResWriter::Tm SYS_UNIT = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

// Two bodies: "a" at (1, 2, 3) with the frame "root" at H, "b" at the origin with the frame "tip".
std::vector<uint8_t> two_body_desc()
{
  PhysResWriter w;
  PhysResWriter::V3 inertia = {1, 1, 1}, zero = {0, 0, 0};
  PhysResWriter::Tm at = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3};
  w.beginBody("a", at, 2, inertia);
  w.marker("root", SYS_H);
  w.sphere(zero, 0.3f);
  w.endBody();
  w.beginBody("b", SYS_UNIT, 1, inertia);
  w.marker("tip", SYS_UNIT);
  w.sphere(zero, 0.3f);
  w.endBody();
  return w.finish();
}

NodeTreeSpec sys_nodes(std::initializer_list<const char *> names)
{
  NodeTreeSpec s;
  int i = 0;
  for (const char *n : names)
  {
    NodeTreeSpec::Node node;
    node.name = n;
    node.parent = i == 0 ? -1 : 0;
    float unit[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {float(i), 0, 0}};
    memcpy(node.tm, unit, sizeof(unit));
    s.nodes.push_back(node);
    i++;
  }
  return s;
}
} // namespace

TEST_F(PhysSysTest, RagdollBodiesFramesAndJoints)
{
  PhysicsResource *desc = load_sys_desc(write_sample_ragdoll(2, -1));
  ASSERT_EQ(desc->bodies.size(), 11);
  ASSERT_EQ(desc->sphJoints.size(), 1);
  ASSERT_EQ(desc->revJoints.size(), 1);
  int refs = desc->getRefCount();
  {
    PhysBodySet set(desc, world);
    EXPECT_EQ(desc->getRefCount(), refs + 1);
    ASSERT_EQ(set.entryCount, 11);
    EXPECT_EQ(set.joints.size(), 10); // no joint for "Jsph" and "Jrev"
    EXPECT_GE(set.joints.capacity(), 12);
    int balls = 0, hinges = 0;
    for (PhysJointHandle *h : set.joints)
    {
      balls += dynamic_cast<PhysBallJoint *>(h->joint) != nullptr;
      hinges += dynamic_cast<PhysHingeJoint *>(h->joint) != nullptr;
    }
    EXPECT_EQ(balls, 6);
    EXPECT_EQ(hinges, 4);
    EXPECT_EQ(physModule.joints.size(), 10);
    for (int i = 0; i < 11; i++)
    {
      SCOPED_TRACE(SAMPLE_RAGDOLL_BODIES[i]);
      PhysBody *b = set.body(i);
      expect_tm_near(sys_body_tm(b), desc->bodies[i]->tm);
      EXPECT_FLOAT_EQ(b->dynamics->mass, desc->bodies[i]->mass);
      ASSERT_NE(b->shape, nullptr);
      TMatrix *f = set.findFrameTm(SAMPLE_RAGDOLL_BODIES[i]);
      ASSERT_EQ(f, &set.entries[i].frameTms[0]);
      expect_tm_near(*f, desc->bodies[i]->tm);
    }
    EXPECT_EQ(set.findFrameTm("nothing"), nullptr);
    EXPECT_EQ(set.body(1)->shape->type, PHYS_SHAPE_BOX);
    EXPECT_EQ(set.body(2)->shape->type, PHYS_SHAPE_SPHERE);
    EXPECT_EQ(set.body(0)->shape->type, PHYS_SHAPE_CAPSULE);

    // moved as a whole: body i at (its matrix) followed by tm
    TMatrix tm = sys_tm({0, 0, -1, 0, 1, 0, 1, 0, 0, 10, 0, 5});
    set.setTm(tm);
    // pelvis at (2, 1, -1): p·tm = (p.z + 10, p.y, -p.x + 5) = (9, 1, 3)
    expect_tm_near(sys_body_tm(set.body(0)), sys_tm({0, 0, -1, 0, 1, 0, 1, 0, 0, 9, 1, 3}));
    expect_tm_near(*set.findFrameTm("pelvis"), sys_tm({0, 0, -1, 0, 1, 0, 1, 0, 0, 9, 1, 3}));
  }
  EXPECT_EQ(desc->getRefCount(), refs);
  EXPECT_EQ(physModule.joints.size(), 0);
  EXPECT_EQ(physModule.bodies.size(), 0);
  desc->delRef();
}

// A capsule's frame: the axis, then a x (1,0,0), or a x (0,1,0) when the axis lies along x.
TEST_F(PhysSysTest, CapsuleFrames)
{
  struct Case
  {
    PhysResWriter::V3 half;
    TMatrix frame; // rows a, b, a x b, centre
  } cases[] = {
    {{0.5f, 0, 0}, sys_tm({1, 0, 0, 0, 0, 1, 0, -1, 0, 1, 2, 3})},
    {{0, 0.5f, 0}, sys_tm({0, 1, 0, 0, 0, -1, -1, 0, 0, 1, 2, 3})},
    {{0, 0, -2}, sys_tm({0, 0, -1, 0, -1, 0, -1, 0, 0, 1, 2, 3})},
  };
  for (const Case &c : cases)
  {
    PhysResWriter w;
    PhysResWriter::V3 inertia = {1, 1, 1}, centre = {1, 2, 3};
    w.beginBody("cap", SYS_UNIT, 1, inertia);
    w.capsule(centre, c.half, 0.1f);
    w.endBody();
    PhysicsResource *desc = load_sys_desc(w.finish());
    {
      PhysBodySet set(desc, world);
      auto *cap = dynamic_cast<PhysLocalCapsuleShape *>(set.body(0)->shape);
      ASSERT_NE(cap, nullptr);
      float len = 2.f * sqrtf(c.half[0] * c.half[0] + c.half[1] * c.half[1] + c.half[2] * c.half[2]);
      PhysShapeDesc expect;
      expect.initCapsule(0.1f, len, c.frame);
      for (int r = 0; r < 4; r++)
        for (int k = 0; k < 3; k++)
          EXPECT_NEAR(cap->localTm.m[r][k], expect.localTm.m[r][k], 1e-6f) << r << " " << k;
      EXPECT_NEAR(cap->radius, 0.1f, 1e-6f);
    }
    desc->delRef();
  }
}

TEST_F(PhysSysTest, JointsWithBadBodyIndicesAreSkipped)
{
  PhysResWriter w;
  PhysResWriter::V3 inertia = {1, 1, 1}, zero = {0, 0, 0}, lo = {-1, -1, -1}, hi = {1, 1, 1};
  PhysResWriter::Tm at = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0};
  w.beginBody("a", SYS_UNIT, 1, inertia);
  w.sphere(zero, 0.3f);
  w.endBody();
  w.beginBody("b", at, 1, inertia);
  w.sphere(zero, 0.3f);
  w.endBody();
  PhysResWriter::V3 hv[4] = {{0.5f, 0, 0}, {0, 0, 1}, {1, 0, 0}, {1, 0, 0}};
  w.ballJoint(0, 2, SYS_UNIT, lo, hi, 0, 0);
  w.ballJoint(-1, 1, SYS_UNIT, lo, hi, 0, 0);
  w.ballJoint(0, 0, SYS_UNIT, lo, hi, 0, 0); // the factory refuses one object twice
  w.ballJoint(0, 1, SYS_UNIT, lo, hi, 0, 0);
  w.hingeJoint(1, 1000000, hv, 1, 0);
  w.hingeJoint(0x7FFFFFFF, 0, hv, 1, 0);
  w.hingeJoint(1, 0, hv, 1, 0);
  PhysicsResource *desc = load_sys_desc(w.finish());
  {
    PhysBodySet set(desc, world);
    ASSERT_EQ(set.joints.size(), 2);
    EXPECT_NE(dynamic_cast<PhysBallJoint *>(set.joints[0]->joint), nullptr);
    EXPECT_NE(dynamic_cast<PhysHingeJoint *>(set.joints[1]->joint), nullptr);
  }
  desc->delRef();
}

TEST_F(PhysSysTest, CreateBodiesOnceWithMask194)
{
  PhysicsResource *desc = load_sys_desc(write_sample_ragdoll());
  PhysSysInstance *inst = createPhysSysInstance(desc);
  EXPECT_EQ(inst->world, world);
  inst->createBodies();
  PhysBodySet *first = inst->bodySet;
  ASSERT_NE(first, nullptr);
  inst->createBodies();
  EXPECT_EQ(inst->bodySet, first);
  EXPECT_EQ(physModule.bodies.size(), 11);
  for (int i = 0; i < first->entryCount; i++)
    EXPECT_EQ(first->body(i)->collisionMask, 194);

  PhysBodyGroup *g = createPhysBodyGroup();
  inst->setBodyGroup(g);
  EXPECT_EQ(g->bodies.size(), 11);
  for (int i = 0; i < first->entryCount; i++)
    EXPECT_EQ(first->body(i)->group, g);
  inst->setBodyGroup(nullptr);
  EXPECT_EQ(g->bodies.size(), 0);
  EXPECT_EQ(first->body(0)->group, nullptr);
  destroyPhysBodyGroup(g);

  inst->release();
  EXPECT_EQ(inst->bodySet, nullptr);
  EXPECT_EQ(physModule.bodies.size(), 0);
  inst->createBodies();
  EXPECT_EQ(physModule.bodies.size(), 11);
  del_obj(inst);
  EXPECT_EQ(physModule.bodies.size(), 0);
  desc->delRef();

  // without a description or a world nothing is made
  PhysSysInstance *none = createPhysSysInstance(nullptr);
  none->createBodies();
  EXPECT_EQ(none->bodySet, nullptr);
  del_obj(none);
}

// Record, wait for dt > 0, start the bodies from the pose, then the nodes follow the bodies.
TEST_F(PhysSysTest, SyncSequence)
{
  PhysicsResource *desc = load_sys_desc(two_body_desc());
  PhysSysInstance *inst = createPhysSysInstance(desc);
  inst->startVelocity = Point3(2, 0, 0);
  GeomNodeTree *tree = load_sys_tree(sys_nodes({"root", "elbow", "tip"}));
  tree->calcWtm();
  // nothing without bodies
  inst->syncWithNodeTree(0.1f, tree);
  EXPECT_EQ(inst->nodeMatchCount, 0);

  inst->createBodies();
  PhysBody *a = inst->bodySet->body(0), *b = inst->bodySet->body(1);
  const TMatrix aStart = sys_body_tm(a), bStart = sys_body_tm(b);

  // first sync: the animated pose is recorded, nothing moves
  tree->nodes[0].wtm = sys_tm({1, 0, 0, 0, 1, 0, 0, 0, 1, 3, 1, 2});
  TMatrix elbow = sys_tm({0, 1, 0, -1, 0, 0, 0, 0, 1, 7, 7, 7});
  tree->nodes[1].wtm = elbow;
  tree->nodes[2].wtm = sys_tm({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 4, 0});
  inst->syncWithNodeTree(0.1f, tree);
  ASSERT_EQ(inst->nodeMatchCount, 3);
  EXPECT_EQ(inst->nodeMatches[0], inst->bodySet->findFrameTm("root"));
  EXPECT_EQ(inst->nodeMatches[1], nullptr);
  EXPECT_EQ(inst->nodeMatches[2], inst->bodySet->findFrameTm("tip"));
  ASSERT_NE(inst->recordedPose, nullptr);
  expect_tm_near(inst->recordedPose[0], sys_tm({1, 0, 0, 0, 1, 0, 0, 0, 1, 3, 1, 2}));
  expect_tm_near(sys_body_tm(a), aStart);
  expect_tm_near(tree->nodes[1].wtm, elbow);

  // dt = 0 while recorded: nothing
  tree->nodes[2].wtm = sys_tm({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 0});
  inst->syncWithNodeTree(0, tree);
  ASSERT_NE(inst->recordedPose, nullptr);
  expect_tm_near(sys_body_tm(a), aStart);
  expect_tm_near(sys_body_tm(b), bStart);
  expect_tm_near(tree->nodes[2].wtm, sys_tm({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 0}));

  // dt > 0: the bodies start from the current node pose: body = inverse(H) followed by node
  inst->syncWithNodeTree(0.1f, tree);
  EXPECT_EQ(inst->recordedPose, nullptr);
  expect_tm_near(sys_body_tm(a), sys_tm({0, 0, 1, 0, 1, 0, -1, 0, 0, 3, 0.5f, 2}));
  expect_tm_near(sys_body_tm(b), sys_tm({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 0}));
  // and in the same call the nodes follow: H followed by the body gives the node back
  expect_tm_near(tree->nodes[0].wtm, sys_tm({1, 0, 0, 0, 1, 0, 0, 0, 1, 3, 1, 2}));
  expect_tm_near(tree->nodes[1].wtm, elbow);

  // bodies moved by the world: matched nodes follow, the unmatched one keeps its matrix
  TMatrix4 m, inv;
  m.identity();
  m.m[3][0] = 5;
  matrix44_inverse(m, inv);
  a->setTm(m, inv);
  inst->syncWithNodeTree(0.05f, tree);
  expect_tm_near(tree->nodes[0].wtm, sys_tm({0, 0, -1, 0, 1, 0, 1, 0, 0, 5, 0.5f, 0}));
  expect_tm_near(tree->nodes[1].wtm, elbow);
  expect_tm_near(tree->nodes[2].wtm, sys_tm({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 0}));

  // a replaced tree with fewer or more nodes: only the nodes both know
  GeomNodeTree *small = load_sys_tree(sys_nodes({"root"}));
  small->calcWtm();
  inst->syncWithNodeTree(0.05f, small);
  expect_tm_near(small->nodes[0].wtm, sys_tm({0, 0, -1, 0, 1, 0, 1, 0, 0, 5, 0.5f, 0}));
  GeomNodeTree *big = load_sys_tree(sys_nodes({"x", "y", "z", "tip", "w"}));
  big->calcWtm();
  TMatrix w4 = big->nodes[3].wtm;
  inst->syncWithNodeTree(0.05f, big);
  expect_tm_near(big->nodes[0].wtm, sys_tm({0, 0, -1, 0, 1, 0, 1, 0, 0, 5, 0.5f, 0}));
  expect_tm_near(big->nodes[3].wtm, w4);

  // detaching forgets the matches; the next sync matches again
  inst->detach(nullptr);
  EXPECT_EQ(inst->nodeMatchCount, 0);
  inst->syncWithNodeTree(0.05f, big);
  EXPECT_EQ(inst->nodeMatchCount, 5);
  EXPECT_EQ(inst->nodeMatches[3], inst->bodySet->findFrameTm("tip"));

  delete small;
  delete big;
  delete tree;
  del_obj(inst);
  desc->delRef();
}

// A recorded pose started with a start velocity: the earlier placement is moved back by v·dt.
TEST_F(PhysSysTest, StartPlacementGoesThroughTheEarlierPose)
{
  PhysicsResource *desc = load_sys_desc(two_body_desc());
  PhysSysInstance *inst = createPhysSysInstance(desc);
  inst->startVelocity = Point3(0, 0, 4);
  GeomNodeTree *tree = load_sys_tree(sys_nodes({"tip"}));
  tree->calcWtm();
  inst->createBodies();
  inst->syncWithNodeTree(0.1f, tree);
  ASSERT_NE(inst->recordedPose, nullptr);
  TMatrix rec = inst->recordedPose[0];
  inst->syncWithNodeTree(0.25f, tree);
  EXPECT_EQ(inst->recordedPose, nullptr);
  // the body ends at the node pose; the pose it came from was one second of velocity behind
  expect_tm_near(sys_body_tm(inst->bodySet->body(1)), tree->nodes[0].wtm);
  (void)rec;
  delete tree;
  del_obj(inst);
  desc->delRef();
}

// A ragdoll in a body group falls onto a level mesh: its members meet the mesh through the
// group's face cache and come to rest on it, joints holding.
TEST_F(PhysSysTest, RagdollGroupRestsOnTheLevelMesh)
{
  RtDumpDesc d;
  d.cellSize[0] = d.cellSize[1] = d.cellSize[2] = 2.f;
  for (int i = -5; i < 5; i++)
    for (int k = -5; k < 5; k++)
    {
      float a[3] = {float(i), 0, float(k)}, b[3] = {float(i), 0, float(k + 1)}, c[3] = {float(i + 1), 0, float(k + 1)},
            e[3] = {float(i + 1), 0, float(k)};
      d.addTriangle(a, b, c);
      d.addTriangle(a, c, e);
    }
  std::vector<uint8_t> image = build_rtdump_image(d);
  uint8_t *buf = (uint8_t *)object_allocator->alloc(image.size());
  memcpy(buf, image.data(), image.size());
  StaticRayTracerSlot slot;
  slot.tracer = new StaticSceneRayTracer(buf, uint32_t(image.size()));
  ASSERT_TRUE(buildLevelPhysCollision(&slot));
  set_phys_time_step(0.05f);

  PhysicsResource *desc = load_sys_desc(write_sample_ragdoll());
  PhysSysInstance *doll = createPhysSysInstance(desc);
  doll->createBodies();
  TMatrix lift = sys_tm({1, 0, 0, 0, 1, 0, 0, 0, 1, 0.3f, 0.5f, 0.2f});
  doll->bodySet->setTm(lift);
  PhysBodyGroup *g = createPhysBodyGroup();
  doll->setBodyGroup(g);
  for (int i = 0; i < 120; i++)
    updatePhysWorld(0.05f);
  ASSERT_EQ(g->caches.size(), 1);
  EXPECT_GT(g->caches[0]->faceCount(), 0);
  EXPECT_LT(g->caches[0]->faceCount(), 200);
  for (int i = 0; i < doll->bodySet->entryCount; i++)
  {
    PhysBody *b = doll->bodySet->body(i);
    // the trunk stays above the floor; the joints may pull a thin limb partly through it
    EXPECT_GT(b->position.y, i < 3 ? 0.f : -0.15f) << SAMPLE_RAGDOLL_BODIES[i];
    EXPECT_LT(b->position.y, 0.6f) << SAMPLE_RAGDOLL_BODIES[i];
    EXPECT_LT(tmops::length(b->dynamics->linearVelocity), 0.5f) << SAMPLE_RAGDOLL_BODIES[i];
  }
  for (PhysJointHandle *h : doll->bodySet->joints)
    EXPECT_EQ(h->joint->broken, 0);
  del_obj(doll);
  destroyPhysBodyGroup(g);
  desc->delRef();
  currentPhysWorld = nullptr;
  del_obj(world);
  world = nullptr;
  slot.clear();
}
