#pragma once
#include <physics/ost_physQuery.h>
#include <math/ost_point3.h>

// The physics of the loaded level: the world (currentPhysWorld, physics/ost_physWorld.h), the
// record the game's ray queries cast with, and the frictionless material of level objects.
extern PhysRayCast *gameRayCast;
// Index of the material {0, 0, 0} made for the level collision, -1 when the level has none.
extern int levelCollisionMaterial;

// Creates the level's world with one material per engine physical material, the collision filter
// of their pairs and the level collision body over the first static-scene ray tracer. Answers true.
bool setupLevelPhysics();
// The world, its time step and gravity ("physics" block of "config/GameParams.blk"), the ray-cast
// record, the materials and the filter.
void createPhysWorldForLevel();
// Drops the static-scene ray tracers, the ray-cast record and the world.
void releasePhysWorldForLevel();
// Changes whenever the level's world is made or dropped: deferred work posted for one world
// compares it to know that world is still the current one.
extern unsigned levelPhysWorldSerial;

// The world up vector: minus the normalised physics gravity, (0, 1, 0) until set_phys_gravity.
// Walkers stand along it; the sky pass reads the tilt flag (up.y below 0.99999).
extern Point3 worldUp;
extern bool worldUpTilted;
// Stores g as the physics gravity and makes worldUp its negated unit vector (zero for a zero or
// non-finite vector); the script function "set_phys_gravity".
void set_phys_gravity(const Point3 &g);
