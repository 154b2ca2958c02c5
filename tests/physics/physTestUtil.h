/*
 * Shared helpers for physics tests: translation matrices and body placement, a point comparison
 * macro, a joint that does nothing, and a fixture that owns a world. PhysWorldTest makes its world
 * current in SetUp. In TearDown it unregisters and deletes each recorded body before clearing the
 * current world and deleting it, so no body outlives its world.
 */
#pragma once
#include <physics/ost_physGeom.h>
#include <memory/ost_mem.h>
#include <gtest/gtest.h>
#include <vector>

inline TMatrix4 translation_tm(const Point3 &p)
{
  TMatrix4 m;
  m.identity();
  // The translation goes in the fourth row, the layout used for row-vector transforms.
  m.m[3][0] = p.x, m.m[3][1] = p.y, m.m[3][2] = p.z;
  return m;
}

inline void place_body(PhysBody *b, const Point3 &p)
{
  TMatrix4 m = translation_tm(p), inv;
  // setTm needs the matrix and its inverse together.
  matrix44_inverse(m, inv);
  b->setTm(m, inv);
}

// Each argument is evaluated once into a local copy, then compared component by component.
#define EXPECT_POINT_NEAR(a, b, eps)                                                                                   \
  do                                                                                                                   \
  {                                                                                                                    \
    Point3 a_ = (a), b_ = (b);                                                                                         \
    EXPECT_NEAR(a_.x, b_.x, eps);                                                                                      \
    EXPECT_NEAR(a_.y, b_.y, eps);                                                                                      \
    EXPECT_NEAR(a_.z, b_.z, eps);                                                                                      \
  } while (0)

// A joint that does nothing, for the registries' bookkeeping.
struct TestJoint : PhysJoint
{
  using PhysJoint::PhysJoint;
  void preStep(float) override {}
  void solve(float) override {}
};

// A world made current for the test; bodies made through it are unregistered and deleted
// before the world goes.
class PhysWorldTest : public ::testing::Test
{
protected:
  PhysWorld *world = nullptr;
  // Holds every body made through the helpers for deletion in TearDown; bodies made any other way
  // are not freed here.
  std::vector<PhysBody *> made;

  void SetUp() override
  {
    world = new_obj<PhysWorld>();
    currentPhysWorld = world;
  }
  void TearDown() override
  {
    for (PhysBody *b : made)
    {
      unregisterPhysBody(b);
      del_obj(b);
    }
    currentPhysWorld = nullptr;
    del_obj(world);
  }

  // A registered body at p, dynamic unless is_static, with the given shape (may be null).
  template <class S, class... Args>
  S *addBody(const Point3 &p, bool dynamic, Args &&...args)
  {
    PhysBody *b = new_obj<PhysBody>();
    if (dynamic)
      b->dynamics = new_obj<PhysBodyDynamics>(b);
    // The shape is built with the body as its first argument and then attached. The caller gets
    // the shape back and reaches the body through its owner.
    S *s = new_obj<S>(b, std::forward<Args>(args)...);
    b->setShape(s);
    place_body(b, p);
    registerPhysBody(b);
    made.push_back(b);
    return s;
  }
  // No shape and no setTm call, unlike addBody.
  PhysBody *addBareBody(bool dynamic)
  {
    PhysBody *b = new_obj<PhysBody>();
    if (dynamic)
      b->dynamics = new_obj<PhysBodyDynamics>(b);
    registerPhysBody(b);
    made.push_back(b);
    return b;
  }
};
