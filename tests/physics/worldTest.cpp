/*
 * Checks world parameters, the material table, the collision filter, and the body, joint and
 * box-query registries. The PhysWorldTest tests read physModule and world as the fixture leaves
 * them. The collision-filter tests use no fixture and work on the global physCollisionFilter,
 * which keeps whatever earlier tests grew, so they pick indices with that in mind. Bodies enter
 * through addBareBody or addBody, and removal keeps the remaining order.
 */
#include "physTestUtil.h"
#include <physics/ost_physObject.h>

using PhysWorldParams = PhysWorldTest;

TEST_F(PhysWorldParams, WorldGravityOverridesTheResetValue)
{
  // The fixture's world sets y-down gravity, which overrides the value reset_phys_params restores;
  // that value points down z.
  EXPECT_POINT_NEAR(physModule.gravity, Point3(0, -9.81f, 0), 0);
  EXPECT_FLOAT_EQ(physModule.physTimeStep, 0.01f);
  EXPECT_FLOAT_EQ(physModule.maxLinearSpeed, 200.f);
  EXPECT_EQ(physModule.positionIterations, 16);
  EXPECT_EQ(physModule.jointIterations, 16);
  ASSERT_NE(physModule.islands, nullptr);
  // Reading island 1023 needs the islands array to hold at least 1024 entries, and each starts
  // with no bodies.
  EXPECT_EQ(physModule.islands[1023].bodyCount, 0);
  reset_phys_params();
  EXPECT_POINT_NEAR(physModule.gravity, Point3(0, 0, -9.81f), 0);
}

TEST_F(PhysWorldParams, MaterialsStartWithTheDefault)
{
  ASSERT_EQ(world->materials.size(), 1);
  EXPECT_FLOAT_EQ(world->materials[0].staticFriction, 0.9f);
  EXPECT_FLOAT_EQ(world->materials[0].friction, 0.7f);
  EXPECT_FLOAT_EQ(world->materials[0].restitution, 0.f);
  // The default material sits at index 0, so each added material returns the next index, 1 then 2.
  EXPECT_EQ(addPhysMaterial(0.5f, 0.4f, 0.3f), 1);
  EXPECT_EQ(addPhysMaterial(0.1f, 0.2f, 0.3f), 2);
  EXPECT_FLOAT_EQ(world->materials[2].reserved, 1.f);
  set_phys_time_step(0.05f);
  EXPECT_FLOAT_EQ(physModule.physTimeStep, 0.05f);
}

TEST_F(PhysWorldParams, WorldOwnedObjectsGoWithTheWorld)
{
  PhysObject *o = new_obj<PhysObject>();
  o->body = new_obj<PhysBody>();
  o->body->dynamics = new_obj<PhysBodyDynamics>(o->body);
  registerPhysBody(o->body);
  // Nothing here frees the object, the body or the dynamics; they are handed to the world's object
  // list.
  physModule.worldObjects.push_back(o, 8);
  // the leak checker sees whether the world deleted the body and the object
}

TEST(PhysCollisionFilter, GrowsKeepsBitsAndStaysSymmetric)
{
  setPhysCollisionFilter(1, 2, false);
  EXPECT_EQ(physCollisionFilter.blocksX, 1);
  EXPECT_FALSE(physPairCollides(1, 2));
  EXPECT_FALSE(physPairCollides(2, 1));

  // Index 20 lands in the third block of 8, so both axes grow to 3 blocks, and the bit already
  // cleared for (1, 2) survives the growth.
  setPhysCollisionFilter(3, 20, false);
  EXPECT_EQ(physCollisionFilter.blocksX, 3);
  EXPECT_EQ(physCollisionFilter.blocksY, 3);
  struct Pair
  {
    int a, b;
    bool collides;
  } pairs[] = {{1, 2, false}, {2, 1, false}, {3, 20, false}, {20, 3, false}, {3, 19, true}, {2, 2, true}, {100, 3, true},
    {3, -1, true}};
  // Pairs never cleared, pairs past the grown table (100), and negative indices all collide.
  for (const Pair &p : pairs)
    EXPECT_EQ(physPairCollides(p.a, p.b), p.collides) << p.a << "," << p.b;

  // Negative indices are ignored: nothing is cleared and the table does not grow.
  setPhysCollisionFilter(-1, 5, false);
  setPhysCollisionFilter(5, -1, false);
  EXPECT_TRUE(physPairCollides(5, 5));
  EXPECT_EQ(physCollisionFilter.blocksX, 3);

  // One call with true restores both orders of the pair and leaves other cleared pairs alone.
  setPhysCollisionFilter(20, 3, true);
  EXPECT_TRUE(physPairCollides(3, 20));
  EXPECT_TRUE(physPairCollides(20, 3));
  EXPECT_FALSE(physPairCollides(1, 2));
}

TEST(PhysCollisionFilter, ClearingNeverAllocatesABlock)
{
  // Indices past what the other filter tests grow to, so these blocks start out null in one process too.
  setPhysCollisionFilter(40, 70, true);
  const PhysCollisionFilter &f = physCollisionFilter;
  ASSERT_GE(f.blocksX, 9);
  int n = f.blocksX;
  // Blocks are stored row by row, n per row; with 8 indices per block, 40 and 70 fall in blocks 5
  // and 8.
  EXPECT_EQ(f.blocks[5 * n + 8], nullptr);
  EXPECT_EQ(f.blocks[8 * n + 5], nullptr);
  // Blocking the pair allocates the block for each order of it and no other; the diagonal block
  // (5, 5) stays null.
  setPhysCollisionFilter(40, 70, false);
  EXPECT_NE(f.blocks[5 * n + 8], nullptr);
  EXPECT_NE(f.blocks[8 * n + 5], nullptr);
  EXPECT_EQ(f.blocks[5 * n + 5], nullptr);
}

using PhysRegistries = PhysWorldTest;

TEST_F(PhysRegistries, RegistrationKeepsOrderAndDynamicBlocks)
{
  // addBareBody's flag decides whether the body gets dynamics: two of the three do, so the
  // dynamics list holds 2.
  PhysBody *a = addBareBody(true), *b = addBareBody(false), *c = addBareBody(true);
  ASSERT_EQ(physModule.bodies.size(), 3);
  EXPECT_EQ(physModule.dynamics.size(), 2);
  // Removing the first body shifts the rest down in order and drops its dynamics entry too.
  unregisterPhysBody(a);
  ASSERT_EQ(physModule.bodies.size(), 2);
  EXPECT_EQ(physModule.bodies[0], b);
  EXPECT_EQ(physModule.bodies[1], c);
  ASSERT_EQ(physModule.dynamics.size(), 1);
  EXPECT_EQ(physModule.dynamics[0], c->dynamics);
}

TEST_F(PhysRegistries, JointsJoinBothBodies)
{
  PhysBody *a = addBareBody(true), *b = addBareBody(true);
  TestJoint j(a, b);
  EXPECT_EQ(j.breakDistance, 1e6f);
  EXPECT_EQ(j.islandMark, -1);
  // Registering adds the joint to the module list and to each body's list, and unregistering
  // removes all three entries.
  registerPhysJoint(&j);
  EXPECT_EQ(physModule.joints.size(), 1);
  EXPECT_EQ(a->joints.size(), 1);
  EXPECT_EQ(b->joints.size(), 1);
  unregisterPhysJoint(&j);
  EXPECT_EQ(physModule.joints.size(), 0);
  EXPECT_EQ(a->joints.size(), 0);
  EXPECT_EQ(b->joints.size(), 0);
}

TEST_F(PhysRegistries, BoxQueryWalksFromTheLastBodyWithMaskAndCapacity)
{
  PhysSphereShape *s0 = addBody<PhysSphereShape>({0, 0, 0}, true, 1.f);
  PhysSphereShape *s1 = addBody<PhysSphereShape>({1, 0, 0}, true, 1.f);
  PhysSphereShape *s2 = addBody<PhysSphereShape>({2, 0, 0}, false, 1.f);
  PhysSphereShape *far = addBody<PhysSphereShape>({10, 0, 0}, true, 1.f);
  addBareBody(true); // no shape: never found
  // The empty compound sits at the origin, inside the query box, but has invalid bounds and is
  // never reported.
  PhysCompoundShape *empty = addBody<PhysCompoundShape>({0, 0, 0}, true);
  EXPECT_FALSE(empty->boundsValid());
  s1->owner->collisionMask = 2;

  PhysBody *out[8];
  // With mask 1, s1 (mask 2) is skipped and far lies outside the box; the rest come out from the
  // most recently registered body backwards, so s2 comes before s0.
  int n = collectPhysBodiesInBox({-1, -1, -1}, {3, 1, 1}, 8, out, 1);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(out[0], s2->owner);
  EXPECT_EQ(out[1], s0->owner);

  // With mask -1 all three overlap, but a capacity of 2 stops the walk after s2 and s1, so s0 is
  // left out and the count equals the capacity.
  n = collectPhysBodiesInBox({-1, -1, -1}, {3, 1, 1}, 2, out, -1);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(out[0], s2->owner);
  EXPECT_EQ(out[1], s1->owner);

  // closed intervals: touching boxes overlap
  n = collectPhysBodiesInBox({11, 0, 0}, {12, 0, 0}, 8, out, -1);
  // The far sphere's bounds end at x 11, exactly where the query box starts.
  ASSERT_EQ(n, 1);
  EXPECT_EQ(out[0], far->owner);
}
