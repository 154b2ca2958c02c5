#pragma once
// The game's services in every seam, as varnok installs them at start-up, and the one table of seam
// members the game leaves empty on purpose. The production-wiring test builds the same objects and
// fails on any other member left empty.

// Fills every member of game_hook_services and installs the game's level-load, game-world and
// level-restarter services.
void install_game_seams();

// A member of a seam that the game leaves at its empty default, with the reason.
struct SeamGap
{
  const char *seam; // the interface's name: "LevelRestartServices", "GameWorldServices", ...
  const char *member;
  const char *reason;
};
extern const SeamGap game_seam_gaps[];
extern const int game_seam_gap_count;
