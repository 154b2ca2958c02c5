// Direct factories: one object per real resource, handed out for every resource that names it.
// "GeomNodeTree" and "FastPhys" count references in the record; "PhysSys", "Ragdoll" and
// "Anim2Data" in the object itself.
#include "gameResFactoryCommon.h"
#include <3d/ost_geomNodeTree.h>
#include <anim/ost_animData.h>
#include <ioSys/ost_genIo.h>
#include <phys/ost_fastPhys.h>
#include <phys/ost_physResource.h>

namespace
{
template <class T>
class RecCountGameResFactory final : public GameResFactoryBase
{
public:
  using GameResFactoryBase::GameResFactoryBase;

  GameResource *getResource(int res_id) override
  {
    int real = get_game_resource_real_name_id(res_id);
    if (real < 0)
      return nullptr;
    Rec *r = find_rec_loading(recs, &Rec::realNameId, real, res_id);
    if (!r)
      return nullptr;
    r->count++;
    return (GameResource *)r->obj;
  }
  void addRefResource(GameResource *res) override
  {
    if (Rec *r = own(res))
      r->count++;
  }
  void releaseResource(GameResource *res) override { release(own(res)); }
  void releaseResourceById(int res_id) override
  {
    release(find_rec(recs, &Rec::realNameId, get_game_resource_real_name_id(res_id)));
  }
  bool freeUnusedResources() override
  {
    bool freed = false;
    for (int i = recs.size() - 1; i >= 0; i--)
      if (recs[i]->count == 0 && !real_res_pack_locked(recs[i]->realNameId))
      {
        drop(i);
        freed = true;
      }
    return freed;
  }
  void loadResourceData(int real_name_id, IGenLoad &cb) override
  {
    if (find_rec(recs, &Rec::realNameId, real_name_id))
      return;
    Rec *r = new Rec{real_name_id, new T, 0};
    recs.push_back(r, 32);
    r->obj->load(cb);
  }
  void createResource(int, int, const int *, int) override {}
  void reset() override
  {
    while (recs.size())
      drop(recs.size() - 1);
  }

private:
  struct Rec
  {
    int realNameId;
    T *obj;
    int count;
  };
  Tab<Rec *> recs{container_allocator};

  Rec *own(GameResource *res)
  {
    for (Rec *r : recs)
      if (res && (GameResource *)r->obj == res)
        return r;
    return nullptr;
  }
  static void release(Rec *r)
  {
    if (r && r->count > 0)
      r->count--;
  }
  void drop(int i)
  {
    Rec *r = recs[i];
    recs.erase(i);
    delete r->obj;
    delete r;
  }
};

PhysicsResource *load_phys_sys(IGenLoad &cb) { return load_physics_resource(cb); }

AnimData *load_anim2data(IGenLoad &cb)
{
  cb.readInt();
  AnimData *a = new AnimData;
  if (a->load(cb))
  {
    a->addRef();
    return a;
  }
  delete a;
  return nullptr;
}

// The record holds one reference of the object; a failed load keeps a record without one.
template <class T, T *(*LOAD)(IGenLoad &)>
class ObjCountGameResFactory final : public GameResFactoryBase
{
public:
  using GameResFactoryBase::GameResFactoryBase;

  GameResource *getResource(int res_id) override
  {
    int real = get_game_resource_real_name_id(res_id);
    if (real < 0)
      return nullptr;
    Rec *r = find_rec_loading(recs, &Rec::realNameId, real, res_id);
    if (!r || !r->obj)
      return nullptr;
    r->obj->addRef();
    return (GameResource *)r->obj;
  }
  void addRefResource(GameResource *res) override
  {
    if (Rec *r = own(res))
      r->obj->addRef();
  }
  void releaseResource(GameResource *res) override { release(own(res)); }
  void releaseResourceById(int res_id) override
  {
    release(find_rec(recs, &Rec::realNameId, get_game_resource_real_name_id(res_id)));
  }
  bool freeUnusedResources() override
  {
    bool freed = false;
    for (int i = recs.size() - 1; i >= 0; i--)
      if (recs[i]->obj && recs[i]->obj->getRefCount() <= 1 && !real_res_pack_locked(recs[i]->realNameId))
      {
        drop(i);
        freed = true;
      }
    return freed;
  }
  void loadResourceData(int real_name_id, IGenLoad &cb) override
  {
    if (find_rec(recs, &Rec::realNameId, real_name_id))
      return;
    recs.push_back(new Rec{real_name_id, LOAD(cb)}, 32);
  }
  void createResource(int, int, const int *, int) override {}
  void reset() override
  {
    while (recs.size())
      drop(recs.size() - 1);
  }

private:
  struct Rec
  {
    int realNameId;
    T *obj;
  };
  Tab<Rec *> recs{container_allocator};

  Rec *own(GameResource *res)
  {
    for (Rec *r : recs)
      if (r->obj && (GameResource *)r->obj == res)
        return r;
    return nullptr;
  }
  // Never below the record's own reference.
  static void release(Rec *r)
  {
    if (r && r->obj && r->obj->getRefCount() > 1)
      r->obj->delRef();
  }
  void drop(int i)
  {
    Rec *r = recs[i];
    recs.erase(i);
    if (r->obj)
      r->obj->delRef();
    delete r;
  }
};

using PhysResGameResFactory = ObjCountGameResFactory<PhysicsResource, load_phys_sys>;
using Anim2DataGameResFactory = ObjCountGameResFactory<AnimData, load_anim2data>;
} // namespace

void register_geomnodetree_gameres_factory()
{
  static auto *f = new RecCountGameResFactory<GeomNodeTree>(GEOMNODETREE_GAMERES_CLASSID, "GeomNodeTree");
  add_game_resource_factory(f);
}

void register_fastphys_gameres_factory()
{
  static auto *f = new RecCountGameResFactory<FastPhysSystem>(FASTPHYS_GAMERES_CLASSID, "FastPhys");
  add_game_resource_factory(f);
}

void register_physsys_gameres_factory()
{
  static auto *f = new PhysResGameResFactory(PHYSSYS_GAMERES_CLASSID, "PhysSys");
  add_game_resource_factory(f);
}

void register_ragdoll_gameres_factory()
{
  static auto *f = new PhysResGameResFactory(RAGDOLL_GAMERES_CLASSID, "Ragdoll");
  add_game_resource_factory(f);
}

void register_anim2data_gameres_factory()
{
  static auto *f = new Anim2DataGameResFactory(ANIM2DATA_GAMERES_CLASSID, "Anim2Data");
  add_game_resource_factory(f);
}
