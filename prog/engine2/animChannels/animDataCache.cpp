// Cache of animation data by file name, and node-restricted copies of cached data.
#include <anim/ost_animData.h>
#include <ioSys/ost_fileIo.h>
#include <ioSys/ost_files.h>
#include <util/ost_nameMap.h>

namespace
{
// One entry per file that opened successfully; name is a copy made with string_allocator and freed
// in clear_anim_data_cache, and data carries one reference held by the cache itself.
struct CacheEntry
{
  char *name;
  AnimData *data;
};
Tab<CacheEntry> anim_cache(global_allocator);
} // namespace

AnimData *get_anim_data(const char *file_name)
{
  // The search runs newest first and ignores case, so "A.anim" and "a.anim" share one entry.
  for (int i = anim_cache.size() - 1; i >= 0; i--)
    if (stricmp_ci(anim_cache[i].name, file_name) == 0)
    {
      // Every hit gives the caller a reference of its own, which the caller gives back with
      // delRef.
      anim_cache[i].data->addRef();
      return anim_cache[i].data;
    }
  FileLoadCB cb(file_name);
  // A file that fails to open is not cached, so each later call for it tries to open it again.
  if (!cb.fileHandle)
    return nullptr;
  AnimData *data = new AnimData;
  CacheEntry e = {dup_string(string_allocator, file_name), data};
  // The entry is added before load runs; of the two addRef calls, the first is kept by the cache
  // and the second is returned to the caller.
  anim_cache.push_back(e, 512);
  data->addRef();
  data->load(cb);
  data->addRef();
  return data;
}

AnimData *make_anim_data_for_nodes(const char *file_name, const NameMap &nodes)
{
  AnimData *src = get_anim_data(file_name);
  if (!src)
    return nullptr;
  AnimData *copy = new AnimData(src, nodes);
  copy->addRef();
  // Drops only the reference that get_anim_data took for this call; the cache's own reference
  // keeps the source in the cache.
  src->delRef();
  return copy;
}

void clear_anim_data_cache()
{
  for (CacheEntry &e : anim_cache)
  {
    string_allocator->free(e.name);
    e.data->delRef();
  }
  // Later get_anim_data calls load files again and create new entries.
  anim_cache.clearAndShrink();
}
