#pragma once
#include <math/ost_tmatrix.h>
#include <util/ost_string.h>

class DataBlock;

// A named marker of a level: a point, box or sphere with a matrix and a property text.
struct ScriptObject
{
  enum
  {
    POINT,
    BOX,
    SPHERE
  };
  int type = POINT;
  String name;
  TMatrix tm, itm;
  String property;
};

class ScriptObjectList
{
public:
  Tab<ScriptObject *> list{container_allocator};
  ScriptObjectList() = default;
  ScriptObjectList(const ScriptObjectList &) = delete;
  ScriptObjectList &operator=(const ScriptObjectList &) = delete;
  ~ScriptObjectList();
  int count() const { return list.num; }
  const ScriptObject &operator[](int i) const { return *list[i]; }
};

// Replaces the list with one record per sub-block ("point", "box", "sphere"; any other block
// name is fatal "invalid object type '%s'").
void load_script_objects(ScriptObjectList &list, const DataBlock &blk);
// The first record whose name matches without regard to case, or null.
const ScriptObject *find_script_object(const ScriptObjectList &list, const char *name);
void clear_script_objects(ScriptObjectList &list);
