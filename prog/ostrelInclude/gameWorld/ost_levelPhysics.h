#pragma once
#include <physics/ost_physQuery.h>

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
