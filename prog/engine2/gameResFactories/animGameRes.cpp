// The animation resource classes: "AnimBnl" (lists of animation data), "AnimGraph" (a token) and
// "AnimChar" (an animation graph built from a stored block tree, with its state-director choice).
#include "gameResFactoryCommon.h"
#include <anim/ost_animCharacter2.h>
#include <anim/ost_animData.h>
#include <anim/ost_animGraph.h>
#include <anim/ost_animPdl.h>
#include <ioSys/ost_compactDataBlock.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_genIo.h>

using namespace AnimV20;

namespace
{
constexpr uint32_t TAG_AC1 = 0x31636100;      // 00 "ac1"
constexpr uint32_t TAG_AC1_PLUS = 0x2B316361; // "ac1+"

// The handle is the list of animation data; records count its references.
class AnimBnlGameResFactory final : public CreatedCountGameResFactory<Tab<AnimData *>>
{
public:
  AnimBnlGameResFactory() : CreatedCountGameResFactory(ANIMBNL_GAMERES_CLASSID, "AnimBnl") {}

  bool freeUnusedResources() override { return freeUnusedCreated(); }
  void loadResourceData(int, IGenLoad &) override {}
  // A null from addCreated ends the call. Each reference takes one slot, and a reference that is
  // not animation data gets a null slot, so positions follow reference order.
  void createResource(int res_id, int, const int *ref_ids, int num_refs) override
  {
    Created *c = addCreated(res_id);
    if (!c)
      return;
    c->obj = new Tab<AnimData *>(default_allocator);
    for (int j = 0; j < num_refs; j++)
    {
      int ref = ref_ids[j];
      AnimData *a = nullptr;
      // only animation data can stand in the list
      if (ref >= 0 && get_game_resource_class_id(ref) == ANIM2DATA_GAMERES_CLASSID)
        if ((a = (AnimData *)get_game_resource_by_id(ref)) != nullptr)
        {
          // Its own reference is taken before the one from get_game_resource_by_id is released, so
          // the list keeps the data alive; destroyObj drops it.
          a->addRef();
          release_game_resource_by_id(ref);
        }
      c->obj->push_back(a);
    }
  }
  void reset() override { dropAllCreated(); }

protected:
  void destroyObj(Tab<AnimData *> *list) override
  {
    for (AnimData *a : *list)
      if (a)
        a->delRef();
    delete list;
  }
};

class AnimGraphGameResFactory final : public GameResFactoryBase
{
public:
  AnimGraphGameResFactory() : GameResFactoryBase(ANIMGRAPH_GAMERES_CLASSID, "AnimGraph") {}

  // No per-resource state: every id gives the same token, and nothing is counted or freed.
  GameResource *getResource(int) override { return (GameResource *)ANIMGRAPH_GAMERES_TOKEN; }
  void addRefResource(GameResource *) override {}
  void releaseResource(GameResource *) override {}
  void releaseResourceById(int) override {}
  bool freeUnusedResources() override { return false; }
  void loadResourceData(int, IGenLoad &) override {}
  void createResource(int, int, const int *, int) override {}
  void reset() override {}
};

class AnimCharGameResFactory final : public GameResFactoryBase
{
public:
  AnimCharGameResFactory() : GameResFactoryBase(ANIMCHAR_GAMERES_CLASSID, "AnimChar") {}

  // Each successful get raises count; releaseResource and releaseResourceById lower it.
  GameResource *getResource(int res_id) override
  {
    Created *r = find_rec_loading(created, &Created::resId, res_id, res_id);
    if (!r)
      return nullptr;
    r->count++;
    return (GameResource *)&r->data;
  }
  void addRefResource(GameResource *res) override
  {
    if (Created *r = own(res))
      r->count++;
  }
  void releaseResource(GameResource *res) override
  {
    if (Created *r = own(res))
      r->count--;
  }
  void releaseResourceById(int res_id) override
  {
    if (Created *r = find_rec(created, &Created::resId, res_id))
      r->count--;
  }
  // Created records go first, so data used only by characters dropped in this pass is unloaded in
  // the same pass.
  bool freeUnusedResources() override
  {
    bool freed = false;
    // a record whose handle someone still holds stays, as in the other factories
    for (int i = created.size() - 1; i >= 0; i--)
      if (created[i]->count <= 0 && !res_entry_pack_locked(created[i]->resId))
      {
        dropCreated(i);
        freed = true;
      }
    bool unloaded = false;
    for (int i = loaded.size() - 1; i >= 0; i--)
    {
      Loaded *r = loaded[i];
      // Loaded data stays while any created record uses its real name or its data pack is locked.
      if (find_rec(created, &Created::realNameId, r->realNameId) || real_res_pack_locked(r->realNameId))
        continue;
      GraphPdlMgrHooks::unloadPdl(r->graphIdx);
      loaded.erase(i);
      delete r;
      unloaded = true;
    }
    if (unloaded)
      GraphPdlMgrHooks::freeUnusedPdls();
    return freed || unloaded;
  }
  void loadResourceData(int real_name_id, IGenLoad &cb) override
  {
    // A real resource already loaded is kept, and the stream is not read.
    if (find_rec(loaded, &Loaded::realNameId, real_name_id))
      return;
    Loaded *r = new Loaded;
    r->realNameId = real_name_id;
    loaded.push_back(r, 32);
    uint32_t tag = uint32_t(cb.readInt());
    if (tag != TAG_AC1 && tag != TAG_AC1_PLUS)
    {
      String name;
      format_game_resource_name(real_name_id, name);
      OST_FATAL("Obsolete format for AnimChar resource %s\nReexport resources, please\n", name.str());
    }
    if (CompactDataBlock *dump = load_block_tree_dump(cb))
    {
      r->blk.setFromBinaryDump(dump);
      default_allocator->free(dump);
    }
    r->graphName.clear();
    r->hasName = false;
    // -2 means no director: createResource stores graphIdx + 1, so -2 gives directorIndex -1 and
    // director 0 gives 1.
    r->graphIdx = -2;
    // This tag carries a length-prefixed graph name instead of a director stream.
    if (tag == TAG_AC1_PLUS)
    {
      int len = cb.readInt();
      if (len < 0)
        OST_STREAM_RAISE(IGenLoad::LoadException("bad string length", cb.tell()));
      read_growing(cb, len, [&](int64_t size) {
        r->graphName.resize(int(size) + 1);
        return r->graphName.data;
      });
      r->graphName[len] = 0;
      r->hasName = true;
      return;
    }
    String pdl_name;
    read_padded_string(cb, pdl_name);
    // A size of 0 means no director stream follows, and graphIdx stays -2.
    int size = cb.readInt();
    if (size != 0)
      r->graphIdx = GraphPdlMgrHooks::loadPdlFromStream(pdl_name.str(), cb, size);
  }
  void createResource(int res_id, int real_name_id, const int *ref_ids, int num_refs) override
  {
    // An existing record for res_id is kept.
    if (find_rec(created, &Created::resId, res_id))
      return;
    Loaded *src = find_rec(loaded, &Loaded::realNameId, real_name_id);
    // without references there is no animation list to build the graph over
    if (!src || num_refs < 1)
      return;
    Created *c = new Created;
    c->resId = res_id;
    c->realNameId = src->realNameId;
    created.push_back(c, 32);
    // The first reference is used as the animation list only when it is an AnimBnl resource;
    // otherwise the graph is built with a null list.
    int ref = ref_ids[0];
    const Tab<AnimData *> *list = nullptr;
    if (get_game_resource_class_id(ref) == ANIMBNL_GAMERES_CLASSID)
      list = (const Tab<AnimData *> *)get_game_resource_by_id(ref);
    c->data.directorIndex = src->graphIdx + 1;
    // The name is copied into the record, so data.graphName stays valid after the Loaded record is
    // unloaded.
    c->graphName = src->hasName ? src->graphName.str() : "";
    c->data.graphName = c->graphName.str();
    c->data.graph = create_anim_graph(src->blk, list);
    // The extra reference is dropped in dropCreated.
    if (c->data.graph)
      c->data.graph->addRef();
    if (list)
      release_game_resource_by_id(ref);
  }
  void reset() override
  {
    for (Loaded *r : loaded)
      delete r;
    loaded.clearAndShrink();
    // reset drops every record whatever its count.
    while (created.size())
      dropCreated(created.size() - 1);
  }

private:
  struct Loaded
  {
    int realNameId = -1;
    DataBlock blk;
    String graphName;
    bool hasName = false;
    int graphIdx = -2;
  };
  struct Created
  {
    int resId = -1;
    int realNameId = -1;
    int count = 0;
    AnimCharData data; // the handle points here
    String graphName;
  };
  Tab<Loaded *> loaded{container_allocator};
  Tab<Created *> created{container_allocator};

  Created *own(GameResource *res)
  {
    for (Created *r : created)
      if ((GameResource *)&r->data == res)
        return r;
    return nullptr;
  }
  // Removes the record from created before releasing its graph and deleting it.
  void dropCreated(int i)
  {
    Created *r = created[i];
    created.erase(i);
    if (r->data.graph)
      r->data.graph->delRef();
    delete r;
  }
};
} // namespace

void register_anim_game_res_factories()
{
  // Each factory is created once and never deleted; calling this again hits
  // add_game_resource_factory's duplicate check and changes nothing.
  static AnimBnlGameResFactory *bnl = new AnimBnlGameResFactory;
  static AnimGraphGameResFactory *graph = new AnimGraphGameResFactory;
  static AnimCharGameResFactory *chr = new AnimCharGameResFactory;
  add_game_resource_factory(bnl);
  add_game_resource_factory(graph);
  add_game_resource_factory(chr);
}
