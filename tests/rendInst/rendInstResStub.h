/*
 * Serves "RendInst" resources to the game resource system in tests from two maps. loadResourceData
 * reads the pack's data into loaded by real name id, taking one reference. createResource shares
 * that object into created by resource id, taking a second. getResource requests the data when
 * needed and then adds a reference for each handle. Release calls act only on objects found in
 * created, and reset gives back every map reference.
 */
#pragma once
#include <gameRes/ost_gameResSystem.h>
#include <scene/ost_rendInstMgr.h>
#include <scene/ost_rendInstRes.h>
#include <map>

// A "RendInst" factory standing in for the game's: a real resource's data is a render-instance
// stream (load flags 0), loaded with its pack; the handle is the lods resource, and every handle
// handed out holds one reference on it.
class StubRendInstFactory : public GameResourceFactory
{
public:
  unsigned getClassId() override { return RENDINST_GAMERES_CLSID; }
  const char *getClassName() override { return "RendInst"; }
  GameResource *getResource(int res_id) override
  {
    // An id still missing from created after the load request gives null.
    if (!created.count(res_id))
      load_game_resource_data(res_id);
    auto it = created.find(res_id);
    if (it == created.end())
      return nullptr;
    it->second->addRef();
    return (GameResource *)it->second;
  }
  void addRefResource(GameResource *res) override
  {
    if (RenderableInstanceLodsResource *r = own(res))
      r->addRef();
  }
  void releaseResource(GameResource *res) override
  {
    if (RenderableInstanceLodsResource *r = own(res))
      r->delRef();
  }
  void releaseResourceById(int res_id) override
  {
    auto it = created.find(res_id);
    if (it != created.end())
      it->second->delRef();
  }
  bool freeUnusedResources() override { return false; }
  void loadResourceData(int real_name_id, IGenLoad &cb) override
  {
    RenderableInstanceLodsResource *r = RenderableInstanceLodsResource::load(cb, 0);
    r->addRef();
    // Takes the new reference before dropping any old one for the same id; operator[] yields null
    // for an id not seen before.
    if (RenderableInstanceLodsResource *old = loaded[real_name_id])
      old->delRef();
    loaded[real_name_id] = r;
  }
  void createResource(int res_id, int real_name_id, const int *, int) override
  {
    auto it = loaded.find(real_name_id);
    // Skips ids with no loaded data and ids already created, so a repeat call adds no reference.
    if (it == loaded.end() || created.count(res_id))
      return;
    it->second->addRef();
    created[res_id] = it->second;
  }
  void reset() override
  {
    for (auto &kv : created)
      kv.second->delRef();
    for (auto &kv : loaded)
      kv.second->delRef();
    created.clear();
    loaded.clear();
  }

  // A linear search of created; any other pointer gives null, which the release calls then ignore.
  RenderableInstanceLodsResource *own(GameResource *res)
  {
    for (auto &kv : created)
      if ((GameResource *)kv.second == res)
        return kv.second;
    return nullptr;
  }

  std::map<int, RenderableInstanceLodsResource *> loaded, created;
};
