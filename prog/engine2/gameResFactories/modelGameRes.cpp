// "DynModel" and "RendInst" resources: lods resources shared by every resource made from one real
// resource, with the resource's texture references bound into the placeholders "#0", "#1", ...
#include "gameResFactoryCommon.h"
#include <scene/ost_dynamicScene.h>
#include <scene/ost_rendInstRes.h>
#include <shaders/ost_shaderMatVdata.h>

namespace
{
// Keeps two tables: loaded records keyed by real name id, and created records keyed by resource id
// that share the loaded object. Each record holds one reference of its object, and every handle
// handed out adds one more.
template <class T>
class ModelGameResFactory final : public GameResFactoryBase
{
public:
  // With any_class_refs false, bindTexture skips any reference that is not a texture without
  // looking it up.
  ModelGameResFactory(unsigned class_id, const char *name, bool any_class_refs) :
    GameResFactoryBase(class_id, name), anyClassRefs(any_class_refs)
  {}

  GameResource *getResource(int res_id) override
  {
    Rec *r = find_rec_loading(created, &Rec::key, res_id, res_id);
    if (!r || !r->obj)
      return nullptr;
    // The handle's reference comes on top of the references held by the records.
    r->obj->addRef();
    return (GameResource *)r->obj;
  }
  void addRefResource(GameResource *res) override
  {
    if (T *obj = own(res))
      obj->addRef();
  }
  void releaseResource(GameResource *res) override { release(own(res)); }
  void releaseResourceById(int res_id) override
  {
    if (Rec *r = find_rec(created, &Rec::key, res_id))
      release(r->obj);
  }
  bool freeUnusedResources() override
  {
    bool freed = false;
    // Created records are checked first, so a loaded object can reach its floor in the same call.
    // Example: one loaded and one created record and no handles give a count of 2; the created
    // record is dropped, leaving 1, and the second loop then drops the loaded record.
    for (int i = created.size() - 1; i >= 0; i--)
      if (unused(created[i]) && !res_entry_pack_locked(created[i]->key))
        freed |= drop(created, i);
    for (int i = loaded.size() - 1; i >= 0; i--)
      if (unused(loaded[i]) && !real_res_pack_locked(loaded[i]->key))
        freed |= drop(loaded, i);
    return freed;
  }
  void loadResourceData(int real_name_id, IGenLoad &cb) override
  {
    if (find_rec(loaded, &Rec::key, real_name_id))
      return;
    // A failed load still gets a record with a null object, so the same data is not read again.
    T *obj = T::load(cb, 2);
    if (obj)
      obj->addRef();
    loaded.push_back(new Rec{real_name_id, obj}, 32);
  }
  void createResource(int res_id, int real_name_id, const int *ref_ids, int num_refs) override
  {
    if (find_rec(created, &Rec::key, res_id))
      return;
    Rec *src = find_rec(loaded, &Rec::key, real_name_id);
    // Without loaded data nothing is created, and getResource later answers null for this id.
    if (!src)
      return;
    T *obj = src->obj;
    if (obj)
      obj->addRef();
    // Every resource made from one real resource shares this object, so the texture replacements
    // below change it for all of them.
    created.push_back(new Rec{res_id, obj}, 32);
    for (int j = 0; j < num_refs; j++)
    {
      // The placeholder named "#j" is made with the empty texture factory; the j-th reference is
      // then bound in its place.
      TextureId placeholder = add_managed_texture_from_texfactory(String(0, "#%d", j).str(), get_empty_texture_factory());
      // Called even when obj is null, so the reference's handle is still taken and given back.
      TextureId tex = bindTexture(ref_ids[j]);
      if (obj)
        obj->replaceTexture(placeholder, tex);
    }
  }
  void reset() override
  {
    while (created.size())
      drop(created, created.size() - 1);
    while (loaded.size())
      drop(loaded, loaded.size() - 1);
  }

private:
  struct Rec
  {
    int key; // real name id (loaded) or resource name id (created)
    T *obj;
  };
  Tab<Rec *> loaded{container_allocator}, created{container_allocator};
  bool anyClassRefs;

  TextureId bindTexture(int ref)
  {
    // A negative reference binds no texture.
    if (ref < 0)
      return BAD_TEXTUREID;
    bool is_tex = get_game_resource_class_id(ref) == TEXTURE_GAMERES_CLASSID;
    if (!is_tex && !anyClassRefs)
      return BAD_TEXTUREID;
    GameResource *h = get_game_resource_by_id(ref);
    // a handle of another class is no texture id: it binds none; texture id 0 is a null handle
    TextureId tex = is_tex ? texture_id_of_game_res(h) : BAD_TEXTUREID;
    // Gives back the reference that get_game_resource_by_id took; only the id is kept.
    if (h || is_tex)
      release_game_resource(h);
    return tex;
  }

  T *own(GameResource *res)
  {
    if (!res)
      return nullptr;
    for (Rec *r : loaded)
      if ((GameResource *)r->obj == res)
        return r->obj;
    for (Rec *r : created)
      if ((GameResource *)r->obj == res)
        return r->obj;
    return nullptr;
  }
  // Counts the factory's records, loaded and created, that hold obj.
  int ownRefs(T *obj)
  {
    int n = 0;
    for (Rec *r : loaded)
      n += r->obj == obj;
    for (Rec *r : created)
      n += r->obj == obj;
    return n;
  }
  // Never below the references of the factory's own records.
  void release(T *obj)
  {
    // Example: one loaded and two created records give 3 own references; a count of 4 drops to 3,
    // and a count of 3 stays.
    if (obj && obj->getRefCount() > ownRefs(obj))
      obj->delRef();
  }
  // A record with a null object counts as unused and is dropped once its pack is unlocked.
  static bool unused(const Rec *r) { return !r->obj || r->obj->getRefCount() <= 2; }
  static bool drop(Tab<Rec *> &tab, int i)
  {
    Rec *r = tab[i];
    tab.erase(i);
    if (r->obj)
      r->obj->delRef();
    delete r;
    return true;
  }
};
} // namespace

void register_dynmodel_gameres_factory()
{
  // DynModel looks up references of any class in bindTexture; RendInst binds only texture
  // references.
  static auto *f = new ModelGameResFactory<DynamicRenderableSceneLodsResource>(DYNMODEL_GAMERES_CLASSID, "DynModel", true);
  add_game_resource_factory(f);
}

void register_rendinst_gameres_factory()
{
  static auto *f = new ModelGameResFactory<RenderableInstanceLodsResource>(RENDINST_GAMERES_CLASSID, "RendInst", false);
  add_game_resource_factory(f);
}
