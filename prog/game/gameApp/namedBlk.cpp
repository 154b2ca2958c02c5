/*
 * A process-wide cache of settings blocks keyed by name; each entry owns a strdup'd name and a
 * heap DataBlock. named_blk_get appends an entry before loading, so a failed read is remembered
 * and not retried. find_entry scans the list linearly, ignoring case, for both lookups. Indices
 * stay valid until named_blk_clear frees every entry.
 */
#include "namedBlk.h"
#include <generic/ost_tab.h>
#include <ioSys/ost_dataBlock.h>
#include <util/ost_string.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

namespace
{
struct NamedBlk
{
  char *name; // malloc'd
  DataBlock *blk;
  bool failed; // its load failed
};
struct NamedBlkCache
{
  Tab<NamedBlk> list{container_allocator};
  ~NamedBlkCache() { clear(); }
  void clear()
  {
    for (NamedBlk &e : list)
    {
      free(e.name);
      delete e.blk;
    }
    list.clearAndShrink();
  }
};
NamedBlkCache &cache()
{
  static NamedBlkCache c;
  return c;
}

bool file_part_has_dot(const char *name)
{
  const char *f = name;
  if (const char *s = strrchr(f, '\\'))
    f = s + 1;
  if (const char *s = strrchr(f, '/'))
    f = s + 1;
  // Example: "data\v1.2/walker" has the file part "walker", which has no dot, so
  // "data\v1.2/walker.blk" is read.
  return strchr(f, '.') != nullptr;
}

// Any entry of that name, failed ones included.
int find_entry(const char *name)
{
  if (!name)
    return -1;
  Tab<NamedBlk> &list = cache().list;
  for (int i = 0; i < list.num; i++)
    if (strcasecmp(list[i].name, name) == 0)
      return i;
  return -1;
}
} // namespace

int named_blk_find(const char *name)
{
  int i = find_entry(name);
  return i >= 0 && !cache().list[i].failed ? i : -1;
}

bool named_blk_get(const char *name)
{
  if (!name)
    return false;
  if (int i = find_entry(name); i >= 0)
    return !cache().list[i].failed;
  DataBlock *blk = new DataBlock;
  // The entry is appended first and its index kept, so only its failed flag is set once the load
  // finishes.
  cache().list.push_back(NamedBlk{strdup(name), blk, false}, 50);
  const int index = cache().list.num - 1;
  bool ok;
  if (file_part_has_dot(name))
    ok = blk->load(name);
  else
  {
    String fn(0, "%s.blk", name);
    ok = blk->load(fn.str());
  }
  cache().list[index].failed = !ok;
  return ok;
}

const DataBlock *named_blk_block(int index)
{
  Tab<NamedBlk> &list = cache().list;
  return index >= 0 && index < list.num ? list[index].blk : nullptr;
}

void named_blk_clear() { cache().clear(); }
int named_blk_count() { return cache().list.num; }
