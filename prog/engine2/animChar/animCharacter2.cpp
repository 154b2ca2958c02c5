// Animated character (being built).
#include <anim/ost_animCharacter2.h>
#include <memory/ost_mem.h>
#include <string.h>

namespace AnimV20
{
AnimCharCreateInfo &AnimCharCreateInfo::operator=(const AnimCharCreateInfo &o)
{
  if (this == &o)
    return *this;
  string_allocator->free(blkName);
  string_allocator->free(subBlkName);
  blkName = o.blkName ? dup_string(string_allocator, o.blkName) : nullptr;
  subBlkName = o.subBlkName ? dup_string(string_allocator, o.subBlkName) : nullptr;
  createInstance = o.createInstance;
  name = o.name;
  return *this;
}

AnimCharCreateInfo::~AnimCharCreateInfo()
{
  string_allocator->free(blkName);
  string_allocator->free(subBlkName);
}

void assign_point3_array(Point3Array &holder, int count, const Point3 *data)
{
  if (count != holder.count)
  {
    free_point3_array(holder);
    if (count > 0)
      holder.data = (Point3 *)default_allocator->alloc(mem_array_size(count, sizeof(Point3)));
    holder.count = count;
  }
  if (count > 0)
    memcpy((void *)holder.data, data, sizeof(Point3) * count);
}

void free_point3_array(Point3Array &holder)
{
  if (holder.data)
    default_allocator->free(holder.data);
  holder.data = nullptr;
  holder.count = 0;
}

IAnimCharacter2 *create_anim_char() { return nullptr; }
DynamicSceneWithTreeResource *get_scene_with_tree(const char *) { return nullptr; }
void clear_scene_with_tree_cache() {}
} // namespace AnimV20
