/*
 * Keeps a process-wide list of named DataBlocks. named_blk_get loads a file once and stores it
 * under a copy of its name, named_blk_find returns its index by case-insensitive name, and
 * named_blk_block hands out the block by index. The list lives in a function-local static, and its
 * names and blocks are freed on clear or when the static is destroyed.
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

// Only the part after the last backslash or slash is checked, so a dot in a directory name does
// not count; "data.v1/orc" has none.
bool file_part_has_dot(const char *name)
{
  const char *f = name;
  if (const char *s = strrchr(f, '\\'))
    f = s + 1;
  if (const char *s = strrchr(f, '/'))
    f = s + 1;
  return strchr(f, '.') != nullptr;
}
} // namespace

int named_blk_find(const char *name)
{
  if (!name)
    return -1;
  Tab<NamedBlk> &list = cache().list;
  // Linear search; the first match is returned.
  for (int i = 0; i < list.num; i++)
    if (strcasecmp(list[i].name, name) == 0)
      return i;
  return -1;
}

bool named_blk_get(const char *name)
{
  if (!name)
    return false;
  if (named_blk_find(name) >= 0)
    return true;
  DataBlock *blk = new DataBlock;
  // A new entry always gets index count - 1. The load result only decides the return value.
  cache().list.push_back(NamedBlk{strdup(name), blk}, 50);
  if (file_part_has_dot(name))
    return blk->load(name);
  String fn(0, "%s.blk", name);
  return blk->load(fn.str());
}

const DataBlock *named_blk_block(int index)
{
  Tab<NamedBlk> &list = cache().list;
  return index >= 0 && index < list.num ? list[index].blk : nullptr;
}

void named_blk_clear() { cache().clear(); }
int named_blk_count() { return cache().list.num; }
