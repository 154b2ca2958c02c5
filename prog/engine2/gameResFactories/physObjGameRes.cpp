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

class PhysObjGameResFactory final : public GameResFactoryBase
{
public:
  PhysObjGameResFactory() : GameResFactoryBase(PHYSOBJ_GAMERES_CLASSID, "PhysObj") {}

  GameResource *getResource(int res_id) override
  {
    Created *r = find_rec(created, &Created::resId, res_id);
    if (!r)
    {
      load_game_resource_data(res_id);
      r = find_rec(created, &Created::resId, res_id);
    }
    if (!r || !r->desc)
      return nullptr;
    r->count++;
    return (GameResource *)r->desc;
  }
  void addRefResource(GameResource *res) override
  {
    if (Created *r = own(res))
      r->count++;
  }
  void releaseResource(GameResource *res) override { release(own(res)); }
  void releaseResourceById(int res_id) override { release(find_rec(created, &Created::resId, res_id)); }
  bool freeUnusedResources() override
  {
    bool freed = false;
    for (int i = created.size() - 1; i >= 0; i--)
      if (created[i]->count == 0 && !res_entry_pack_locked(created[i]->resId))
      {
        dropCreated(i);
        freed = true;
      }
    return freed;
  }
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
    if (find_rec(created, &Created::resId, res_id))
      return;
    Loaded *src = find_rec(loaded, &Loaded::realNameId, real_name_id);
    if (!src)
      return;
    Created *c = new Created{res_id, nullptr, 0};
    created.push_back(c, 32);
    if (src->physRes ? num_refs < 1 : num_refs < 2)
      return;

    // an index at or beyond the reference count is no reference
    auto ref = [&](int j) { return j >= 0 && j < num_refs ? ref_ids[j] : -1; };
    PhysObjDesc *d = new PhysObjDesc;
    c->desc = d;
    for (int j = 0; j < src->n; j++)
      d->objs.push_back(takeObj(ref(j)));
    if (src->physRes)
    {
      d->physRes = src->physRes;
      d->physRes->addRef();
      d->extraRes = num_refs >= src->n + 1 ? get_game_resource_by_id(ref(src->n)) : nullptr;
      return;
    }
    int phys = ref(src->n);
    if (is_phys_res_class(get_game_resource_class_id(phys)))
      if ((d->physRes = (PhysicsResource *)get_game_resource_by_id(phys)) != nullptr)
      {
        d->physRes->addRef();
        release_game_resource_by_id(phys);
      }
    int extra = ref(src->n + 1);
    if ((d->extraRes = get_game_resource_by_id(extra)) != nullptr)
      release_game_resource_by_id(extra);
  }
  void reset() override
  {
    while (created.size())
      dropCreated(created.size() - 1);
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
  struct Created
  {
    int resId;
    PhysObjDesc *desc;
    int count;
  };
  Tab<Loaded *> loaded{container_allocator};
  Tab<Created *> created{container_allocator};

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
  Created *own(GameResource *res)
  {
    for (Created *r : created)
      if (res && (GameResource *)r->desc == res)
        return r;
    return nullptr;
  }
  static void release(Created *r)
  {
    if (r && r->count > 0)
      r->count--;
  }
  void dropCreated(int i)
  {
    Created *r = created[i];
    created.erase(i);
    if (PhysObjDesc *d = r->desc)
    {
      for (ZObject *o : d->objs)
        if (o)
          o->delRef();
      if (d->physRes)
        d->physRes->delRef();
      delete d;
    }
    delete r;
  }
};
} // namespace

void register_physobj_gameres_factory()
{
  static PhysObjGameResFactory *f = new PhysObjGameResFactory;
  add_game_resource_factory(f);
}
