#pragma once
// The exit report's view of the bodies in the level: the heroine's height and capsules, and where
// the other walkers stand, how high they reach and how much life they have.
#include <stdio.h>
#include <string>

// Appends "<frame>:<now>" to a log field when now differs from the last value logged.
void replay_log_change(std::string &log, std::string &last, int frame, const std::string &now);

// Once per pass while the level runs and the heroine is in it (frame: the report's frame count;
// track: this is a frame of the 50-frame tracks, its first pass).
void replay_watch_bodies(int frame, bool track);
// Writes the fields "hero_height", "hero_capsule", "foe_track" and "foes".
void replay_report_bodies(FILE *f);
