#pragma once
#include <physics/ost_physShape.h>

// Stepping the world: a fixed-step loop (at most three steps a frame), islands of bodies joined
// by contacts and joints rebuilt every step, and a body-by-body sequential-impulse contact
// solver without warm starting. Islands are filled in a fixed visiting order from the
// registries, so a world stepped twice from the same start ends bit-identical.

// One frame of game time.
void updatePhysWorld(float dt);

// Contact collection and row preparation of every dynamic block with a shape, highest against
// gravity first (a sleeping block takes the wake form instead); the first part of a step.
void collectPhysContacts(float h);
// Partitions the dynamic blocks into islands of the work table (islands in use afterwards),
// joined by the touched-body lists of the collection and by joints.
void buildPhysIslands();
// One step of one island with step h, in the solver's pass order, on the contacts collected.
void solvePhysIsland(PhysIsland &island, float h);

// A grid over the registered bodies' current boxes answering collectPhysBodiesInBox until
// dropped (at the end of the stepping, or by a registry change).
void physBuildBoxGrid();
