// Team file "gameData/ai/teams.blk" (settings text or binary form): the table built, every
// relation, name and lookup read back, then freed.
#include "fuzzCommon.h"
#include <AI/team.h>
#include <ioSys/ost_dataBlock.h>
#include <string>

static std::string file_name;
static volatile int sink;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  file_name = std::string(fuzz_temp_folder()) + "/teams.blk";
  blk_missing_file_is_fatal = blk_bad_file_is_fatal = blk_type_conflict_is_fatal = false;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 14 || !fuzz_write_file(file_name.c_str(), data, size))
    return 0;
  fuzz_guard([&] { load_teams(file_name.c_str()); });
  int n = team_count(), acc = 0;
  for (int a = -1; a <= n && a < 64; a++)
    for (int b = -1; b <= n && b < 64; b++)
      acc += get_team_relation(a, b) + is_team_enemy(a, b);
  for (int t = 0; t < n && t < 64; t++)
    acc += get_team_index(get_team_name(t)) == t;
  sink = acc;
  release_teams();
  return 0;
}
