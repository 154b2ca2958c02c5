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
PhysicsResource *load_phys_sys(IGenLoad &cb) { return load_physics_resource(cb); }

// Reads and discards one leading int before the animation data. On success, the single reference
// taken becomes the record's own reference. On failure the object is deleted and null is returned,
// so ObjCounted keeps a record with no object.
AnimData *load_anim2data(IGenLoad &cb)
{
  cb.readInt();
  AnimData *a = new AnimData;
  if (a->load(cb))
  {
    // This is the reference that ObjCounted::release never drops and that unused treats as the
    // floor: a count of 1 means no handle is out.
    a->addRef();
    return a;
  }
  delete a;
  return nullptr;
}

// References counted in the record; the object is made before it loads, so a load that throws
// leaves it to the record.
template <class T>
struct RecCounted
{
  template <class Rec>
  static Rec *load(int real_name_id, IGenLoad &cb, Tab<Rec *> &recs)
  {
    Rec *r = new Rec{real_name_id, new T, 0};
    recs.push_back(r, 32);
    r->obj->load(cb);
    return r;
  }
  template <class Rec>
  static void addRef(Rec &r)
  {
    r.count++;
  }
  template <class Rec>
  static void release(Rec &r)
  {
    // Releasing a record that has no references does nothing, so the count never goes below zero.
    if (r.count > 0)
      r.count--;
  }
  template <class Rec>
  static bool unused(const Rec &r)
  {
    return r.count == 0;
  }
  static void destroy(T *obj) { delete obj; }
};

// References counted in the object; the record holds one of them, and a failed load keeps a
// record without an object.
template <class T, T *(*LOAD)(IGenLoad &)>
struct ObjCounted
{
  template <class Rec>
  static Rec *load(int real_name_id, IGenLoad &cb, Tab<Rec *> &recs)
  {
    // A null result from LOAD still gets a record, so loadResourceData never reads the same real
    // resource twice and getResource answers null for it.
    Rec *r = new Rec{real_name_id, LOAD(cb), 0};
    recs.push_back(r, 32);
    return r;
  }
  template <class Rec>
  static void addRef(Rec &r)
  {
    r.obj->addRef();
  }
  // Never below the record's own reference.
  template <class Rec>
  static void release(Rec &r)
  {
    // Example: with the record's reference plus two handles the count is 3, and a release brings
    // it to 2. At a count of 1 a release does nothing.
    if (r.obj && r.obj->getRefCount() > 1)
      r.obj->delRef();
  }
  template <class Rec>
  static bool unused(const Rec &r)
  {
    // A record without an object never counts as unused, so freeUnusedResources keeps it and only
    // reset drops it.
    return r.obj && r.obj->getRefCount() <= 1;
  }
  static void destroy(T *obj)
  {
    // Drops only the record's own reference; the object lives on while anyone else still holds
    // one.
    if (obj)
      obj->delRef();
  }
};

// Records are keyed by real name id, so every resource id that resolves to the same real resource
// gets the same object pointer as its handle. Counting supplies load, addRef, release, unused and
// destroy, and decides whether references live in Rec::count or in the object.
template <class T, class Counting>
class DirectGameResFactory final : public GameResFactoryBase
{
public:
  using GameResFactoryBase::GameResFactoryBase;

  GameResource *getResource(int res_id) override
  {
    int real = get_game_resource_real_name_id(res_id);
    if (real < 0)
      return nullptr;
    // When there is no record yet, find_rec_loading loads the resource's packs, which calls back
    // into loadResourceData, and then searches again.
    Rec *r = find_rec_loading(recs, &Rec::realNameId, real, res_id);
    if (!r || !r->obj)
      return nullptr;
    Counting::addRef(*r);
    return (GameResource *)r->obj;
  }
  void addRefResource(GameResource *res) override
  {
    // Handles that belong to no record of this factory are ignored.
    if (Rec *r = own(res))
      Counting::addRef(*r);
  }
  void releaseResource(GameResource *res) override
  {
    if (Rec *r = own(res))
      Counting::release(*r);
  }
  void releaseResourceById(int res_id) override
  {
    // Release by id never loads anything: an id without a record does nothing.
    if (Rec *r = find_rec(recs, &Rec::realNameId, get_game_resource_real_name_id(res_id)))
      Counting::release(*r);
  }
  bool freeUnusedResources() override
  {
    bool freed = false;
    // Walks backwards because drop erases index i, which leaves the lower indices still to be
    // visited in place.
    for (int i = recs.size() - 1; i >= 0; i--)
      if (Counting::unused(*recs[i]) && !real_res_pack_locked(recs[i]->realNameId))
      {
        drop(i);
        freed = true;
      }
    return freed;
  }
  void loadResourceData(int real_name_id, IGenLoad &cb) override
  {
    // The first data loaded for a real name wins; later data for the same id is not read at all.
    if (!find_rec(recs, &Rec::realNameId, real_name_id))
      Counting::load(real_name_id, cb, recs);
  }
  // Nothing is built per resource id; objects come only from loadResourceData.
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
    int count; // references, when the record counts them
  };
  Tab<Rec *> recs{container_allocator};

  Rec *own(GameResource *res)
  {
    for (Rec *r : recs)
      if (res && (GameResource *)r->obj == res)
        return r;
    return nullptr;
  }
  void drop(int i)
  {
    Rec *r = recs[i];
    // The record leaves the table before the object is destroyed, so nothing found through recs
    // can reach a destroyed object.
    recs.erase(i);
    Counting::destroy(r->obj);
    delete r;
  }
};

template <class T>
using RecCountGameResFactory = DirectGameResFactory<T, RecCounted<T>>;

using PhysResGameResFactory = DirectGameResFactory<PhysicsResource, ObjCounted<PhysicsResource, load_phys_sys>>;
using Anim2DataGameResFactory = DirectGameResFactory<AnimData, ObjCounted<AnimData, load_anim2data>>;
} // namespace

void register_geomnodetree_gameres_factory()
{
  // The factory is made once, on the first call; every call passes the same pointer to
  // add_game_resource_factory.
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
