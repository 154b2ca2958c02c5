// Name registry: names kept sorted case-insensitively for bisection, ids in order of first sight.
#include <gameRes/ost_gameResSystem.h>
#include <ioSys/ost_files.h>
#include <util/ost_string.h>
#include "gameResInternal.h"
#include <string.h>

namespace
{
struct NameRec
{
  char *name;
  int id;
};

Tab<NameRec> sorted_names(global_allocator);
Tab<char *> names_by_id(global_allocator);
} // namespace

// Null or empty names give -1 and are never stored. Otherwise a case-insensitive bisection looks
// the name up; on a miss, lo is the slot that keeps sorted_names ordered, so a later "Tree" finds
// the entry added for "tree" and returns its id.
int get_game_resource_name_id(const char *name)
{
  if (!name || !*name)
    return -1;
  int lo = 0, hi = sorted_names.size();
  while (lo < hi)
  {
    int mid = (lo + hi) / 2;
    int c = stricmp_ci(sorted_names[mid].name, name);
    if (c == 0)
      return sorted_names[mid].id;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  // Both tables hold the same copied string, so clear_game_res_names frees each name once through
  // names_by_id; the new id is the number of names seen so far, 0 for the first.
  NameRec rec = {dup_string(global_allocator, name), names_by_id.size()};
  sorted_names.insert(lo, 1, &rec, 32);
  names_by_id.push_back(rec.name, 32);
  return rec.id;
}

const char *get_game_resource_name(int id) { return (id >= 0 && id < names_by_id.size()) ? names_by_id[id] : nullptr; }

void format_game_resource_name(int id, String &out)
{
  if (id == -1)
    out = "<null>";
  else if (const char *name = get_game_resource_name(id))
    out = name;
  else
    out = String(32, "<id=%d>", id);
}

void clear_game_res_names()
{
  for (char *name : names_by_id)
    global_allocator->free(name);
  sorted_names.clearAndShrink();
  names_by_id.clearAndShrink();
}
