#pragma once
#include <physics/ost_physShape.h>

// Stepping the world: a fixed-step loop (at most three steps a frame), islands of bodies joined
// by contacts and joints rebuilt every step, and a body-by-body sequential-impulse contact
// solver without warm starting. Islands are filled in a fixed visiting order from the
// registries, so a world stepped twice from the same start ends bit-identical.

// One frame of game time.
void updatePhysWorld(float dt);

// Partitions the dynamic blocks into islands of the work table (islands in use afterwards).
void buildPhysIslands();
// One step of one island with step h, in the solver's pass order.
void solvePhysIsland(PhysIsland &island, float h);

// Contact report of the solver for block d (which has a listener): the other body, the point,
// the normal and the normal and friction impulses as applied to d's body.
void physReportContact(PhysBodyDynamics *d, PhysBody *other, const Point3 &point, const Point3 &normal,
  const Point3 &impulse, const Point3 &friction);
// Receiver of the reports until the object layer installs its own; null drops them.
extern void (*physContactReportHook)(PhysBodyDynamics *d, PhysBody *other, const Point3 &point, const Point3 &normal,
  const Point3 &impulse, const Point3 &friction);

// Sweep of a moving body's reference point from 'from' to 'to' against the other bodies
// (the query layer's); null: no sweep, the body moves freely.
extern bool (*physSweepSegmentHook)(const Point3 &to, const Point3 &from, PhysBody *body, Point3 &hit_point);
