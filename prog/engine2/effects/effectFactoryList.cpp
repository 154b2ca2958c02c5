// The list of effect factories the "Effect" resource factory searches by class name.
#include <fx/ost_effectObject.h>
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
