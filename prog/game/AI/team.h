#pragma once
// Teams: which teams are enemies or friends of each other, from "gameData/ai/teams.blk". The table
// is built on the level-loading thread after the level dump and freed at level unload; the main
// thread only reads it while the level runs. Team index -1 means no team.

enum
{
  REL_FRIEND = 0,
  REL_NEUTRAL = 1,
  REL_ENEMY = 2,
};

// Builds the table from the file (an unreadable file gives no teams). A pair naming a team
// missing from the list is fatal "Invalid team name '%s'".
void load_teams(const char *file_name = "gameData/ai/teams.blk");
// Frees the relations, then the names.
void release_teams();

int team_count();
// The index of a team name (case ignored), -1 when absent.
int get_team_index(const char *name);
// The team's name, null outside the table.
const char *get_team_name(int team);
// Neutral when either team is none or outside the table.
int get_team_relation(int a, int b);
inline bool is_team_enemy(int a, int b) { return get_team_relation(a, b) == REL_ENEMY; }
