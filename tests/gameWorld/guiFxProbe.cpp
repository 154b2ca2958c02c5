/*
 * Builds a GUI effect visual whose effect only counts its update calls, so a test can see how many
 * time steps the visual passed on. The counter lives in the probe and the effect holds a pointer
 * to it.
 */
#include "guiFxProbe.h"
#include <fx/ost_effectObject.h>
#include <guiLua/ost_guiVisuals.h>

namespace
{
struct StepFx : EffectObject
{
  int *steps;
  explicit StepFx(int *s) : steps(s) {}
  // Answers null: the probe never needs a copy of its effect.
  EffectObject *clone() override { return nullptr; }
  bool loadParamsData(const char *, int, EffectLoadCB *) override { return true; }
  void setParam(uint32_t, void *) override {}
  void *getParam(uint32_t, void *) override { return nullptr; }
  void update(float) override { ++*steps; }
  void render(int) override {}
};
} // namespace

struct GuiFxProbe
{
  GuiFXRenderVisual visual;
  int steps = 0;
};

GuiFxProbe *make_gui_fx_probe()
{
  GuiFxProbe *p = new GuiFxProbe;
  // The visual is initialised without resource data first; the counting effect is put in after.
  p->visual.init(nullptr);
  p->visual.effect = new StepFx(&p->steps);
  return p;
}

int gui_fx_probe_steps(GuiFxProbe *p) { return p->steps; }
void destroy_gui_fx_probe(GuiFxProbe *p) { delete p; }
