#pragma once
#include <fx/ost_effectParams.h>

// CompoundPs: up to four child effects (clones of effect resources) driven as one, optionally all
// from the compound's own emitter.
class CompoundPsEffect final : public ParticleEffectBase
{
public:
  static constexpr int CHILDREN = 4;
  EffectObject *children[CHILDREN] = {};
  EmitterObject *emitter = nullptr; // counted reference
  bool sharedEmitter = true;

  CompoundPsEffect() = default;
  CompoundPsEffect(const CompoundPsEffect &) = delete;
  CompoundPsEffect &operator=(const CompoundPsEffect &) = delete;
  ~CompoundPsEffect() override;

  EffectObject *clone() override;
  bool loadParamsData(const char *data, int size, EffectLoadCB *cb) override;
  void setParam(uint32_t id, void *value) override;
  void *getParam(uint32_t id, void *value) override;
  void update(float dt) override;
  void render(int pass) override;
  void spawnParticles(EmitterObject *e, float amount) override;
};

EffectFactory *get_compound_ps_factory();
