#pragma once
#include <btBulletDynamicsCommon.h>
#include <vector>

// Takes the constraints and bodies out of a Bullet world and deletes them with their shapes.
template <class Joint, class Shape>
void release_bullet_scene(btDiscreteDynamicsWorld &world, const std::vector<Joint *> &joints,
  const std::vector<btRigidBody *> &bodies, const std::vector<Shape *> &shapes)
{
  for (Joint *c : joints)
  {
    world.removeConstraint(c);
    delete c;
  }
  for (btRigidBody *b : bodies)
  {
    world.removeRigidBody(b);
    delete b;
  }
  for (Shape *s : shapes)
    delete s;
}
