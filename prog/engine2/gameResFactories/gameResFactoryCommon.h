#pragma once
#include <gameRes/ost_gameResFactories.h>
#include <util/ost_string.h>

// Shared machinery of the factories. Records are allocated one by one and the tables hold
// pointers, so that handles pointing into a record stay valid while the table grows.

inline bool real_res_pack_locked(int real_name_id) { return get_game_res_pack_lock_count(real_name_id) > 0; }
inline bool res_entry_pack_locked(int res_id) { return get_game_res_entry_pack_lock_count(res_id) > 0; }

// The record of key (the member `key` of R) or null.
template <class R, class K>
R *find_rec(const Tab<R *> &tab, K R::*key, int value)
{
  for (R *r : tab)
    if (r->*key == value)
      return r;
  return nullptr;
}

// A factory whose class id and name are constants.
class GameResFactoryBase : public GameResourceFactory
{
public:
  GameResFactoryBase(unsigned class_id, const char *class_name) : classId(class_id), className(class_name) {}
  unsigned getClassId() override { return classId; }
  const char *getClassName() override { return className; }

protected:
  unsigned classId;
  const char *className;
};

// The record of key, reading the resource's packs when there is none yet.
template <class R, class K>
R *find_rec_loading(const Tab<R *> &tab, K R::*key, int value, int res_id)
{
  R *r = find_rec(tab, key, value);
  if (!r)
  {
    load_game_resource_data(res_id);
    r = find_rec(tab, key, value);
  }
  return r;
}

// A building factory whose created records count references of their object (the handle).
// Records at count 0 in an unlocked pack are destroyed when freeing.
template <class T>
class CreatedCountGameResFactory : public GameResFactoryBase
{
public:
  using GameResFactoryBase::GameResFactoryBase;

  GameResource *getResource(int res_id) override
  {
    Created *r = find_rec_loading(created, &Created::resId, res_id, res_id);
    if (!r || !r->obj)
      return nullptr;
    r->count++;
    return (GameResource *)r->obj;
  }
  void addRefResource(GameResource *res) override
  {
    if (Created *r = own(res))
      r->count++;
  }
  void releaseResource(GameResource *res) override { release(own(res)); }
  void releaseResourceById(int res_id) override { release(find_rec(created, &Created::resId, res_id)); }

protected:
  struct Created
  {
    int resId;
    T *obj;
    int count;
  };
  Tab<Created *> created{container_allocator};

  virtual void destroyObj(T *obj) = 0;

  // A new record unless res_id has one already (then null).
  Created *addCreated(int res_id)
  {
    if (find_rec(created, &Created::resId, res_id))
      return nullptr;
    Created *c = new Created{res_id, nullptr, 0};
    created.push_back(c, 32);
    return c;
  }
  bool freeUnusedCreated()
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
  void dropAllCreated()
  {
    while (created.size())
      dropCreated(created.size() - 1);
  }

private:
  Created *own(GameResource *res)
  {
    for (Created *r : created)
      if (r->obj && (GameResource *)r->obj == res)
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
    if (r->obj)
      destroyObj(r->obj);
    delete r;
  }
};
