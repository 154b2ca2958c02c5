// The factories of the effect classes, in the order the "Effect" resource factory lists them.
#include <fx/ost_flowPs.h>
#include <gameRes/ost_gameResFactories.h>

void register_common_fx_factories()
{
  Tab<EffectFactory *> &list = effect_factory_list();
  add_effect_factory(list, get_flow_ps_factory());
}
