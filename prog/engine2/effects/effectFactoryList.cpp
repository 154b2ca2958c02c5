// The list of effect factories the "Effect" resource factory searches by class name, and running
// copies of effect resources.
#include <fx/ost_effectObject.h>
#include <gameRes/ost_gameResFactories.h>
#include <gameRes/ost_gameResSystem.h>
#include <generic/ost_tab.h>
#include <strings.h>

namespace
{
Tab<EffectFactory *> &factory_list()
{
  static Tab<EffectFactory *> list;
  return list;
}
} // namespace

void register_effect_factory(EffectFactory *factory)
{
  factory_list().push_back(factory, 20);
}

// Names compare without regard to letter case.
EffectFactory *find_effect_factory(const char *class_name)
{
  for (EffectFactory *f : factory_list())
    if (f && class_name && f->getName() && strcasecmp(f->getName(), class_name) == 0)
      return f;
  return nullptr;
}

void release_effect_factories()
{
  Tab<EffectFactory *> &list = factory_list();
  for (EffectFactory *f : list)
    if (f)
      f->release();
  list.clear();
}

EffectObject *clone_effect_resource(const char *name)
{
  if (!name || get_game_resource_class_id(get_game_resource_name_id(name)) != EFFECT_GAMERES_CLASSID)
    return nullptr;
  GameResource *res = get_game_resource_by_name(name);
  if (!res)
    return nullptr;
  EffectObject *fx = reinterpret_cast<EffectObject *>(res)->clone();
  release_game_resource(res);
  return fx;
}
