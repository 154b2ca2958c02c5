// "Effect" resources: effect objects made by the listed effect factory that the resource names,
// loaded from the parameter bytes the resource stores.
#include "gameResFactoryCommon.h"
#include <3d/ost_drvTextures.h>
#include <fx/ost_effectObject.h>
#include <ioSys/ost_genIo.h>
#include <util/ost_string.h>

namespace
{
// Answers the effect loader's requests for references by indexing the resource's reference ids. An
// index outside 0..numRefs-1 answers null.
struct EffectRefGetter final : public EffectLoadCB
{
  const int *refIds;
  int numRefs;

  EffectRefGetter(const int *ids, int n) : refIds(ids), numRefs(n) {}
  GameResource *getReference(int index) override
  {
    if (index < 0 || index >= numRefs)
      return nullptr;
    int ref = refIds[index];
    GameResource *res = get_game_resource_by_id(ref);
    // Texture references get anisotropy level 1. The acquire and release pair leaves the texture's
    // reference count as it was.
    if (get_game_resource_class_id(ref) == TEXTURE_GAMERES_CLASSID)
    {
      TextureId id = texture_id_of_game_res(res);
      if (BaseTexture *tex = acquire_managed_texture(id))
      {
        tex->setAnisotropyLevel(1);
        release_managed_texture(id);
      }
    }
    return res;
  }
  EffectObject *getEffectReference(int index) override
  {
    // Only references of the effect class answer here; any other class answers null.
    if (index < 0 || index >= numRefs || get_game_resource_class_id(refIds[index]) != EFFECT_GAMERES_CLASSID)
      return nullptr;
    return reinterpret_cast<EffectObject *>(get_game_resource_by_id(refIds[index]));
  }
};

class EffectGameResFactory final : public CreatedCountGameResFactory<EffectObject>
{
public:
  EffectGameResFactory() : CreatedCountGameResFactory(EFFECT_GAMERES_CLASSID, "Effect") {}

  bool freeUnusedResources() override
  {
    bool freed = freeUnusedCreated();
    // the parameter bytes go whatever became of the objects
    freed |= loaded.size() > 0;
    clearLoaded();
    return freed;
  }
  void loadResourceData(int real_name_id, IGenLoad &cb) override
  {
    if (find_rec(loaded, &Loaded::realNameId, real_name_id))
      return;
    // The record is stored before the name is read, so an unknown factory still leaves a record
    // with a null factory, and the data is not loaded again.
    Loaded *r = new Loaded{real_name_id, nullptr, Tab<char>(container_allocator)};
    loaded.push_back(r, 32);
    uint16_t len = 0;
    // A two-byte length comes first, then that many bytes of factory name.
    cb.read(&len, 2);
    String name(nullptr, len);
    cb.read(name.data_ptr(), len);
    EffectFactory *f = find_effect_factory(factories, name.str());
    if (!f || !f->isSubOf(EFFECT_CLASS_ID))
      return;
    r->factory = f;
    cb.beginBlock();
    // The callback grows params to the size asked for and hands back its buffer, so params ends up
    // holding the rest of the block.
    read_growing(cb, cb.getBlockRest(), [&](int64_t size) {
      r->params.resize(int(size));
      return r->params.data;
    });
    cb.endBlock();
  }
  void createResource(int res_id, int real_name_id, const int *ref_ids, int num_refs) override
  {
    Loaded *src = find_rec(loaded, &Loaded::realNameId, real_name_id);
    // addCreated answers null for a resource id that already has a record, so a second create for
    // the same id does nothing.
    Created *c = src ? addCreated(res_id) : nullptr;
    // Without a factory the record stays with a null object, and getResource answers null for it.
    if (!c || !src->factory)
      return;
    c->obj = src->factory->create();
    if (!c->obj)
      return;
    // The getter lives only for this call, and loadParamsData must not keep it.
    EffectRefGetter getter(ref_ids, num_refs);
    if (!c->obj->loadParamsData(src->params.data, src->params.size(), &getter))
    {
      // a short or malformed blob: the resource has no effect, as for an unknown class
      delete c->obj;
      c->obj = nullptr;
    }
  }
  void reset() override
  {
    dropAllCreated();
    clearLoaded();
    clear_effect_factories(factories);
  }

  // Filled through effect_factory_list; loadResourceData looks up names in it, and reset clears
  // it.
  Tab<EffectFactory *> factories{container_allocator};

private:
  struct Loaded
  {
    int realNameId;
    EffectFactory *factory;
    Tab<char> params;
  };
  Tab<Loaded *> loaded{container_allocator};

  void destroyObj(EffectObject *obj) override { delete obj; }
  void clearLoaded()
  {
    for (Loaded *r : loaded)
      delete r;
    loaded.clearAndShrink();
  }
};
} // namespace

void (*fx_effect_resource_ref_hook)(EffectObject *proto, int delta) = nullptr;

void fx_effect_resource_ref(EffectObject *proto, int delta)
{
  // A null prototype or a delta of zero changes nothing.
  if (!proto || !delta)
    return;
  // An installed hook takes every call. Without one, only the sign counts: a delta of 3 adds a
  // single reference, and -2 releases a single one.
  if (fx_effect_resource_ref_hook)
    fx_effect_resource_ref_hook(proto, delta);
  else if (delta > 0)
    add_ref_game_resource(reinterpret_cast<GameResource *>(proto));
  else
    release_game_resource(reinterpret_cast<GameResource *>(proto));
}

static EffectGameResFactory *effect_gameres_factory()
{
  static EffectGameResFactory *f = new EffectGameResFactory;
  return f;
}

void register_effect_gameres_factory() { add_game_resource_factory(effect_gameres_factory()); }

Tab<EffectFactory *> &effect_factory_list()
{
  // Registers first, so the list returned always belongs to the factory the resource system knows;
  // add_game_resource_factory is called again on each call.
  register_effect_gameres_factory();
  return effect_gameres_factory()->factories;
}
