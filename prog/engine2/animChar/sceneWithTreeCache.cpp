// Models with their own node tree, loaded once per file name for character settings ("dat").
#include <anim/ost_animCharacter2.h>
#include <ioSys/ost_fileIo.h>
#include <scene/ost_dynamicScene.h>

namespace AnimV20
{
namespace
{
struct SceneWithTreeEntry
{
  char *fileName;
  DynamicSceneWithTreeResource *res; // one reference
};

Tab<SceneWithTreeEntry> &cache()
{
  static Tab<SceneWithTreeEntry> entries;
  return entries;
}

// Made before the cache so that it runs while the cache still exists.
struct CacheCleaner
{
  CacheCleaner() { cache(); }
  ~CacheCleaner() { clear_scene_with_tree_cache(); }
} cache_cleaner;
} // namespace

DynamicSceneWithTreeResource *get_scene_with_tree(const char *file_name)
{
  Tab<SceneWithTreeEntry> &entries = cache();
  for (int i = entries.num - 1; i >= 0; i--)
    if (stricmp_ci(entries[i].fileName, file_name) == 0)
      return entries[i].res;

  DynamicSceneWithTreeResource *res = nullptr;
  {
    FileLoadCB cb(file_name);
    if (!cb.fileHandle)
      return nullptr;
    uint32_t tag = 0;
    if (cb.tryRead(&tag, sizeof(tag)) != sizeof(tag) || tag != ANIMCHAR_SCENE_WITH_TREE_CLASS_ID)
      return nullptr;
    try
    {
      res = DynamicSceneWithTreeResource::load(cb);
    }
    catch (const IGenLoad::LoadException &)
    {
      res = nullptr;
    }
  }
  if (!res)
    return nullptr;
  res->addRef();
  entries.push_back(SceneWithTreeEntry{dup_string(default_allocator, file_name), res}, 512);
  return res;
}

void clear_scene_with_tree_cache()
{
  Tab<SceneWithTreeEntry> &entries = cache();
  for (SceneWithTreeEntry &e : entries)
  {
    default_allocator->free(e.fileName);
    e.res->delRef();
  }
  entries.clearAndShrink();
}
} // namespace AnimV20
