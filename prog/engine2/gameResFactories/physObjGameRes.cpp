// "PhysObj" resources: physical-object descriptions, built from counted object references and a
// physics resource that the real resource holds or that a reference names.
#include "gameResFactoryCommon.h"
#include <ioSys/ost_genIo.h>
#include <phys/ost_physResource.h>

namespace
{
constexpr uint32_t TAG_PHO0 = 0x306F6870; // "pho0"
constexpr uint32_t TAG_PO1S = 0x73316F70; // "po1s"

// Handles of these classes are ZObjects counted by the object itself.
bool is_obj_counted_class(unsigned class_id)
{
  return class_id == DYNMODEL_GAMERES_CLASSID || class_id == RENDINST_GAMERES_CLASSID ||
         class_id == PHYSSYS_GAMERES_CLASSID || class_id == RAGDOLL_GAMERES_CLASSID ||
         class_id == ANIM2DATA_GAMERES_CLASSID;
}
bool is_phys_res_class(unsigned class_id)
{
  return class_id == PHYSSYS_GAMERES_CLASSID || class_id == RAGDOLL_GAMERES_CLASSID;
}

class PhysObjGameResFactory final : public CreatedCountGameResFactory<PhysObjDesc>
{
public:
  PhysObjGameResFactory() : CreatedCountGameResFactory(PHYSOBJ_GAMERES_CLASSID, "PhysObj") {}

  bool freeUnusedResources() override { return freeUnusedCreated(); }
  void loadResourceData(int real_name_id, IGenLoad &cb) override
  {
    if (find_rec(loaded, &Loaded::realNameId, real_name_id))
      return;
    Loaded *r = new Loaded{real_name_id, nullptr, 0};
    loaded.push_back(r, 32);
    uint32_t tag = uint32_t(cb.readInt());
    if (tag == TAG_PHO0)
    {
      if (cb.readInt() == 1)
        r->n = cb.readInt();
    }
    else if (tag == TAG_PO1S)
    {
      r->n = 1;
      r->physRes = load_physics_resource(cb);
    }
  }
  void createResource(int res_id, int real_name_id, const int *ref_ids, int num_refs) override
  {
    Loaded *src = find_rec(loaded, &Loaded::realNameId, real_name_id);
    Created *c = src ? addCreated(res_id) : nullptr;
    if (!c || (src->physRes ? num_refs < 1 : num_refs < 2))
      return;

    // an index at or beyond the reference count is no reference
    auto ref = [&](int64_t j) { return j >= 0 && j < num_refs ? ref_ids[j] : -1; };
    PhysObjDesc *d = new PhysObjDesc;
    c->obj = d;
    // entries past the references would all be none: the list stops at the last reference
    for (int j = 0; j < src->n && j < num_refs; j++)
      d->objs.push_back(takeObj(ref_ids[j]));
    if (src->physRes)
    {
      d->physRes = src->physRes;
      d->physRes->addRef();
      d->extraRes = src->n < num_refs ? get_game_resource_by_id(ref(src->n)) : nullptr;
      return;
    }
    int phys = ref(src->n);
    if (is_phys_res_class(get_game_resource_class_id(phys)))
      if ((d->physRes = (PhysicsResource *)get_game_resource_by_id(phys)) != nullptr)
      {
        d->physRes->addRef();
        release_game_resource_by_id(phys);
      }
    int extra = ref(int64_t(src->n) + 1);
    if ((d->extraRes = get_game_resource_by_id(extra)) != nullptr)
      release_game_resource_by_id(extra);
  }
  void reset() override
  {
    dropAllCreated();
    for (Loaded *r : loaded)
    {
      if (r->physRes)
        r->physRes->delRef();
      delete r;
    }
    loaded.clearAndShrink();
  }

private:
  struct Loaded
  {
    int realNameId;
    PhysicsResource *physRes;
    int n; // references before the physics resource
  };
  Tab<Loaded *> loaded{container_allocator};

  // A reference of its own to the counted object of ref; the get's reference is given back.
  static ZObject *takeObj(int ref)
  {
    if (ref < 0 || !is_obj_counted_class(get_game_resource_class_id(ref)))
      return nullptr;
    ZObject *obj = (ZObject *)get_game_resource_by_id(ref);
    if (obj)
    {
      obj->addRef();
      release_game_resource_by_id(ref);
    }
    return obj;
  }
  void destroyObj(PhysObjDesc *d) override
  {
    for (ZObject *o : d->objs)
      if (o)
        o->delRef();
    if (d->physRes)
      d->physRes->delRef();
    delete d;
  }
};
} // namespace

void register_physobj_gameres_factory()
{
  static PhysObjGameResFactory *f = new PhysObjGameResFactory;
  add_game_resource_factory(f);
}
