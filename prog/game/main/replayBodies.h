#pragma once
// The exit report's view of the bodies in the level: the heroine's height and capsules, and where
// the other walkers stand, how high they reach and how much life they have.
#include <stdio.h>

// Once per pass while the level runs (frame: the report's frame count).
void replay_watch_bodies(int frame);
// Writes the fields "hero_height", "hero_capsule", "foe_track" and "foes".
void replay_report_bodies(FILE *f);
