/*
 * Keeps one process-wide team table. load_teams frees any previous table and creates a fresh
 * case-insensitive name map. It reads the team names from the file's "teams" block and builds an n
 * by n relation matrix that starts as friend on the diagonal and neutral elsewhere. The "enemies"
 * pairs are applied first and the "friends" pairs second, each writing both directions, so a pair
 * listed in both ends up friends. The getters read the table without locking, and they treat a
 * missing name map or an out-of-range index as no team.
 */
#include "team.h"
#include <debug/ost_fatal.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <util/ost_nameMap.h>

namespace
{
struct TeamTable
{
  NameMapCI *names = nullptr;
  // Null whenever count is 0, including after a missing or unreadable file, so every read of it
  // must pass the range check in get_team_relation first.
  int *relations = nullptr; // count x count, [a * count + b]
  int count = 0;
};
TeamTable teams;

// The first two parameters of a pair block, when strings.
const char *pair_name(const DataBlock &pair, int i)
{
  return (i < pair.paramCount() && pair.getParamType(i) == DataBlock::TYPE_STRING) ? pair.getStr(i) : nullptr;
}

void read_pairs(const DataBlock *list, int value)
{
  if (!list)
    return;
  for (int i = 0; i < list->blockCount(); i++)
  {
    const DataBlock &pair = *list->getBlock(i);
    const char *na = pair_name(pair, 0), *nb = pair_name(pair, 1);
    int a = teams.names->getNameId(na), b = teams.names->getNameId(nb);
    if (a < 0)
      (set_fatal_location("AI/Team.cpp", __LINE__), fatal("Invalid team name '%s'", na ? na : ""));
    if (b < 0)
      (set_fatal_location("AI/Team.cpp", __LINE__), fatal("Invalid team name '%s'", nb ? nb : ""));
    // Writing both cells keeps the matrix symmetric; with three teams, pair (2, 0) sets cells 6
    // and 2.
    teams.relations[a * teams.count + b] = value;
    teams.relations[b * teams.count + a] = value;
  }
}
} // namespace

void load_teams(const char *file_name)
{
  // Freeing first lets the table be loaded again without keeping the old one; the name map is
  // created before any early return, so name lookups always have a map after a load.
  release_teams();
  teams.names = new NameMapCI(string_allocator);
  teams.names->addRef();
  if (!file_exists(file_name))
    return;
  DataBlock blk;
  if (!blk.load(file_name))
    return;
  if (const DataBlock *list = blk.getBlockByName("teams"))
    for (int i = 0; i < list->paramCount(); i++)
      if (list->getParamType(i) == DataBlock::TYPE_STRING)
        teams.names->addNameId(list->getStr(i));
  int n = teams.names->nameCount();
  teams.count = n;
  if (n > 0)
  {
    teams.relations = (int *)container_allocator->alloc(mem_array_size((size_t)n * n, sizeof(int)));
    for (int a = 0; a < n; a++)
      for (int b = 0; b < n; b++)
        teams.relations[a * n + b] = a == b ? REL_FRIEND : REL_NEUTRAL;
  }
  read_pairs(blk.getBlockByName("enemies"), REL_ENEMY);
  read_pairs(blk.getBlockByName("friends"), REL_FRIEND);
}

void release_teams()
{
  if (teams.relations)
    container_allocator->free(teams.relations);
  // Every pointer and the count are reset, so a second release, or a release with nothing loaded,
  // does nothing.
  teams.relations = nullptr;
  teams.count = 0;
  if (teams.names)
    teams.names->delRef();
  teams.names = nullptr;
}

int team_count() { return teams.count; }
int get_team_index(const char *name) { return teams.names ? teams.names->getNameId(name) : -1; }
const char *get_team_name(int team) { return teams.names ? teams.names->getName(team) : nullptr; }

int get_team_relation(int a, int b)
{
  // Indices a script set beyond the table count as no team.
  if (a < 0 || b < 0 || a >= teams.count || b >= teams.count)
    return REL_NEUTRAL;
  return teams.relations[a * teams.count + b];
}
