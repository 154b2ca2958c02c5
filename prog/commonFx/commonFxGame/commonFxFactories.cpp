// The factories of the effect classes, in the order the "Effect" resource factory lists them.
#include <fx/ost_animPlanes.h>
#include <fx/ost_bakedScriptedFx.h>
#include <fx/ost_bloodPs.h>
#include <fx/ost_compoundPs.h>
#include <fx/ost_emitterFlowPs.h>
#include <fx/ost_flowPs.h>
#include <fx/ost_flowPs2.h>
#include <fx/ost_flareFx.h>
#include <fx/ost_insectsPs.h>
#include <fx/ost_leavesPs.h>
#include <fx/ost_lensFlareFx.h>
#include <fx/ost_lightningFx.h>
#include <fx/ost_rainPs.h>
#include <fx/ost_shellsPs.h>
#include <fx/ost_trailFx.h>
#include <gameRes/ost_gameResFactories.h>

// Appends each class's factory to the shared list in a fixed order, so a factory's position in the
// list follows its place here.
void register_common_fx_factories()
{
  // list is a reference to the shared list, so each addition lands in it.
  Tab<EffectFactory *> &list = effect_factory_list();
  add_effect_factory(list, get_anim_planes_fx_factory());
  add_effect_factory(list, get_baked_scripted_fx_factory());
  add_effect_factory(list, get_blood_ps_factory());
  add_effect_factory(list, get_blood2_ps_factory());
  add_effect_factory(list, get_compound_ps_factory());
  add_effect_factory(list, get_flow_ps_factory());
  add_effect_factory(list, get_insects_ps_factory());
  add_effect_factory(list, get_leaves_ps_factory());
  add_effect_factory(list, get_lens_flare_fx_factory());
  add_effect_factory(list, get_rain_ps_factory());
  add_effect_factory(list, get_trail_flow_fx_factory());
  add_effect_factory(list, get_trail_fx_factory());
  add_effect_factory(list, get_shells_ps_factory());
  add_effect_factory(list, get_flare_fx_factory());
  add_effect_factory(list, get_emitter_flow_ps_factory());
  add_effect_factory(list, get_flow_ps2_factory());
  add_effect_factory(list, get_anim_planes2_fx_factory());
  add_effect_factory(list, get_lightning_fx_factory());
}
