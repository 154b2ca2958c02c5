// The common base of the walker animation controllers: flags, cut-scene mode, irq and blend-node
// helpers.
#include "walkerAnimCtrl.h"
#include "paragraphWalker.h"
#include <anim/ost_animPdl.h>
#include <gameWorld/ost_walker.h>
#include <math.h>
#include <stdio.h>

// Only the base postinit runs; the irqs are looked up later through lookupIrq.
void BaseWalkerAnimCtrl::postinit(AnimCharHelper *helper) { AnimCharController::postinit(helper); }

ParagraphWalker *BaseWalkerAnimCtrl::walker() { return paragraph_walker_or_null(owner); }
// Without a ParagraphWalker owner this reads false, and setJumpAttackDone does nothing.
bool BaseWalkerAnimCtrl::frozen()
{
  ParagraphWalker *w = walker();
  return w && w->isFrozen;
}
bool BaseWalkerAnimCtrl::inCutScene()
{
  ParagraphWalker *w = walker();
  return w && w->inCutSceneMode;
}
void BaseWalkerAnimCtrl::setJumpAttackDone(bool on)
{
  if (ParagraphWalker *w = walker())
    w->jumpAttackDone = on;
}
// A negative class id or a missing director reads false.
bool BaseWalkerAnimCtrl::inClass(int class_id) { return class_id >= 0 && director() && director()->checkCurStateClass(class_id); }
// Without a director the flags read as 0 and writeFlags does nothing.
uint32_t BaseWalkerAnimCtrl::readFlags() { return director() ? uint32_t(director()->getFlags()) : 0u; }
void BaseWalkerAnimCtrl::writeFlags()
{
  if (director())
    director()->setFlags(int(controlFlags));
}
void BaseWalkerAnimCtrl::setFlag(int flag_id)
{
  if (flag_id >= 0 && director())
    director()->setFlag(flag_id);
}

// The handler is registered only for an irq that exists; -1 is returned when it is missing or
// there is no helper.
int BaseWalkerAnimCtrl::lookupIrq(const char *name)
{
  int id = charHelper ? charHelper->getIrqId(name) : -1;
  if (id != -1)
    charHelper->registerIrqHandler(id, this);
  return id;
}

void BaseWalkerAnimCtrl::lookupAttackIrqs(int32_t ids[4])
{
  for (int i = 0; i < 4; i++)
  {
    char name[24];
    // The names are attack1 to attack4; each one missing leaves -1 in its slot.
    snprintf(name, sizeof(name), "attack%d", i + 1);
    ids[i] = lookupIrq(name);
  }
}

Point3 BaseWalkerAnimCtrl::horizontalFacing()
{
  Point3 d = owner ? owner->charState.dir : Point3(0, 0, 0);
  // Example: dir (3, 5, 4) drops to (3, 0, 4) with length 5, giving (0.6, 0, 0.8). A vertical or
  // missing direction gives zero.
  float len = sqrtf(d.x * d.x + d.z * d.z);
  return len > 0.f ? Point3(d.x / len, 0, d.z / len) : Point3(0, 0, 0);
}

int BaseWalkerAnimCtrl::registerIrq(const char *name) { return lookupIrq(name); }

float BaseWalkerAnimCtrl::setAnim(const char *name)
{
  return charHelper ? charHelper->setAnimMorph(name, "fifo3", 0.f) : 0.f;
}

void BaseWalkerAnimCtrl::startCutSceneMode()
{
  // Flags are cleared first, then the walker is marked, and the physics body and anim graph are
  // switched off.
  resetControlFlags();
  if (ParagraphWalker *w = walker())
    w->inCutSceneMode = true;
  if (owner)
    owner->enablePhysBody(false);
  if (IAnimCharacter2 *ch = animChar())
    ch->enableGraph(false);
}

void BaseWalkerAnimCtrl::endCutSceneMode()
{
  if (ParagraphWalker *w = walker())
    w->inCutSceneMode = false;
  // The "null" animation is set before the graph comes back. The director then returns to "Root"
  // when that state exists, and the body is enabled last.
  setAnim("null");
  resetControlFlags();
  if (IAnimCharacter2 *ch = animChar())
    ch->enableGraph(true);
  if (AnimV20::StateDirector *d = director())
  {
    int root = d->getStateId("Root");
    if (root >= 0)
      d->gotoState(root);
  }
  if (owner)
    owner->enablePhysBody(true);
}
