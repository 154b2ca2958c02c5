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

template <class R, class K>
int find_rec_idx(const Tab<R *> &tab, K R::*key, int value)
{
  for (int i = 0; i < tab.size(); i++)
    if (tab[i]->*key == value)
      return i;
  return -1;
}

// A factory whose class id and name are constants; the operations the class has no use for do
// nothing.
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
