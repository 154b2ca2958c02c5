// CompoundPs: four child effects forwarded as one.
#include <fx/ost_compoundPs.h>
#include "fxClassCommon.h"

using namespace fxvec;

namespace
{
const float EMPTY_MIN = 3.4028235e38f;
} // namespace

// Returns one function-local static factory named "CompoundPs", so every call yields the same
// pointer.
EffectFactory *get_compound_ps_factory()
{
  static FxClassFactory<CompoundPsEffect> factory("CompoundPs");
  return &factory;
}

// Deletes every child slot and nulls it, then drops this effect's emitter through
// fx_emitter_assign.
CompoundPsEffect::~CompoundPsEffect()
{
  for (EffectObject *&c : children)
  {
    delete c;
    c = nullptr;
  }
  fx_emitter_assign(emitter, nullptr);
}

// The copy gets its own clone of the emitter. When sharedEmitter is set, each cloned child is
// pointed at the copy's emitter rather than the source's, so the two instances never move each
// other's children.
EffectObject *CompoundPsEffect::clone()
{
  CompoundPsEffect *c = new CompoundPsEffect;
  if (emitter)
    fx_emitter_assign(c->emitter, emitter->clone());
  c->sharedEmitter = sharedEmitter;
  for (int i = 0; i < CHILDREN; i++)
  {
    c->children[i] = children[i] ? children[i]->clone() : nullptr;
    if (c->children[i] && sharedEmitter)
      c->children[i]->setParam(HUID_EMITTER, c->emitter);
  }
  return c;
}

// Reads two version tags, then one int reference per child slot, the shared flag and finally the
// emitter record. Any short read before the references are taken returns false with the old
// children untouched.
bool CompoundPsEffect::loadParamsData(const char *data, int size, EffectLoadCB *cb)
{
  using namespace fxblob;
  const char *p = data;
  int left = size;
  if (!FX_BLOB_VERSION(p, left, 1, "CompoundPsEffect::loadParamsData") ||
      !FX_BLOB_VERSION(p, left, 2, "CompoundPsParams::load"))
    return false;
  int refs[CHILDREN];
  bool shared = false;
  for (int &r : refs)
    if (!read_int(p, left, r))
      return false;
  if (!read_bool(p, left, shared))
    return false;
  // references are taken only once the record has been read whole, so a short blob holds none
  EffectObject *protos[CHILDREN] = {};
  for (int i = 0; i < CHILDREN; i++)
    protos[i] = cb ? cb->getEffectReference(refs[i]) : nullptr;
  for (int i = 0; i < CHILDREN; i++)
  {
    delete children[i];
    children[i] = protos[i] ? protos[i]->clone() : nullptr;
  }
  // Children are already replaced at this point, so a failing emitter load still leaves the new
  // children in place; its result becomes the return value.
  fx_emitter_assign(emitter, new StdEmitter);
  bool ok = emitter->loadParamsData(p, left, cb);
  sharedEmitter = shared;
  if (sharedEmitter)
    for (EffectObject *c : children)
      if (c)
        c->setParam(HUID_EMITTER, emitter);
  // Prototypes are only cloned, so each taken reference is released here; a prototype is non-null
  // only when cb was, so cb is valid in this loop.
  for (EffectObject *proto : protos)
    if (proto)
      cb->releaseEffectReference(proto);
  return ok;
}

void CompoundPsEffect::setParam(uint32_t id, void *value)
{
  // With a null emitter this branch is skipped and HUID_EMITTER_TM falls through to the final
  // loop, reaching every child unchanged. Unshared children get the matrix too, because only
  // shared ones already follow this emitter.
  if (id == HUID_EMITTER_TM && emitter)
  {
    emitter->setParam(HUID_TM, value);
    if (!sharedEmitter)
      for (EffectObject *c : children)
        if (c)
          c->setParam(HUID_EMITTER_TM, value);
    return;
  }
  if (id == HUID_EMITTER)
  {
    fx_emitter_assign(emitter, (EmitterObject *)value);
    if (sharedEmitter)
      for (EffectObject *c : children)
        if (c)
          c->setParam(HUID_EMITTER, value);
    return;
  }
  for (EffectObject *c : children)
    if (c)
      c->setParam(id, value);
}

void *CompoundPsEffect::getParam(uint32_t id, void *value)
{
  switch (id)
  {
    case HUID_EMITTER_TM: return emitter ? emitter->getParam(HUID_TM, value) : nullptr;
    case HUID_EMITTER: return emitter;
    // value must point to six floats, three minimums then three maximums. Each child fills a
    // buffer preset to the empty box, so a child that writes nothing changes nothing; e.g.
    // children spanning x [-1,2] and [0,5] merge to [-1,5]. With no children the box stays
    // inverted. The result is in value and nullptr is returned.
    case HUID_BBOX:
    {
      if (!value)
        return nullptr;
      float *box = (float *)value;
      for (int k = 0; k < 3; k++)
      {
        box[k] = EMPTY_MIN;
        box[k + 3] = -EMPTY_MIN;
      }
      for (EffectObject *c : children)
      {
        if (!c)
          continue;
        float cb[6] = {EMPTY_MIN, EMPTY_MIN, EMPTY_MIN, -EMPTY_MIN, -EMPTY_MIN, -EMPTY_MIN};
        c->getParam(HUID_BBOX, cb);
        for (int k = 0; k < 3; k++)
        {
          box[k] = cb[k] < box[k] ? cb[k] : box[k];
          box[k + 3] = cb[k + 3] > box[k + 3] ? cb[k + 3] : box[k + 3];
        }
      }
      return nullptr;
    }
    // Only the first non-null child answers; later children are never asked.
    default:
      for (EffectObject *c : children)
        if (c)
          return c->getParam(id, value);
      return nullptr;
  }
}

void CompoundPsEffect::spawnParticles(EmitterObject *e, float amount)
{
  // The test is written as !(amount > 0) so a NaN amount is rejected too.
  if (!e || !(amount > 0))
    return;
  // A child receives the spawn only if it reports the particle class id and also passes the
  // dynamic_cast; each one gets the full amount.
  for (EffectObject *c : children)
    if (c && c->isSubOf(PARTICLE_EFFECT_CLASS_ID))
      if (ParticleEffectBase *pc = dynamic_cast<ParticleEffectBase *>(c))
        pc->spawnParticles(e, amount);
}

void CompoundPsEffect::update(float dt)
{
  for (EffectObject *c : children)
    if (c)
      c->update(dt);
}

void CompoundPsEffect::render(int pass)
{
  for (EffectObject *c : children)
    if (c)
      c->render(pass);
}
