// The list operations of effect factories (the "Effect" resource factory owns the list) and
// running copies of effect resources.
#include <fx/ost_effectObject.h>
#include <gameRes/ost_gameResFactories.h>
#include <gameRes/ost_gameResSystem.h>
#include <strings.h>

// Returns false for a null factory, a factory with a null name, or a name that another listed
// factory already has (case-insensitive); returns true, adding nothing, when this very pointer is
// already listed.
bool add_effect_factory(Tab<EffectFactory *> &list, EffectFactory *factory)
{
  const char *name = factory ? factory->getName() : nullptr;
  if (!name)
    return false;
  for (EffectFactory *f : list)
  {
    if (f == factory)
      return true;
    const char *other = f ? f->getName() : nullptr;
    if (other && strcasecmp(other, name) == 0)
      return false;
  }
  list.push_back(factory, 20);
  return true;
}

EffectFactory *find_effect_factory(const Tab<EffectFactory *> &list, const char *class_name)
{
  if (!class_name)
    return nullptr;
  for (EffectFactory *f : list)
    if (f && f->getName() && strcasecmp(f->getName(), class_name) == 0)
      return f;
  return nullptr;
}

// Releases each non-null slot and nulls it, so a second call over the same slots releases nothing
// twice.
void release_effect_factories(int count, EffectFactory **slots)
{
  for (int i = 0; i < count; i++)
    if (slots[i])
    {
      slots[i]->release();
      slots[i] = nullptr;
    }
}

void clear_effect_factories(Tab<EffectFactory *> &list)
{
  // Factories are released before the storage is dropped, so the list never holds pointers to
  // released factories.
  release_effect_factories(list.size(), list.data);
  list.clearAndShrink();
}

EffectObject *clone_effect_resource(const char *name)
{
  // The class id is looked up by name first, so a name belonging to another resource class returns
  // null without the resource being fetched.
  if (!name || get_game_resource_class_id(get_game_resource_name_id(name)) != EFFECT_GAMERES_CLASSID)
    return nullptr;
  GameResource *res = get_game_resource_by_name(name);
  if (!res)
    return nullptr;
  // Only the clone goes back to the caller; the fetched resource is released straight after
  // copying.
  EffectObject *fx = reinterpret_cast<EffectObject *>(res)->clone();
  release_game_resource(res);
  return fx;
}
