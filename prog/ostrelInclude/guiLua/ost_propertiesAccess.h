#pragma once
#include <guiLua/ost_scriptObject.h>
#include <math/ost_color.h>
#include <math/ost_point3.h>
#include <util/ost_zObject.h>

// Property descriptors: a numbered list of typed properties of one owner object (or, for an
// array descriptor, a numbered list of elements), read and written by number from the engine
// and by name (1-based index for arrays) from Lua. Scripts reach them through member access
// of nodes, visuals and distances, and as PropertiesAccess values of their own.
//
// Derived descriptors extend their base's properties, keeping the base's numbers first.
// Getters and setters get any index: out of range they answer their defaults (false, 0, none).

struct lua_State;
class DataBlock;

enum
{
  PROPTYPE_NONE,
  PROPTYPE_BOOL,
  PROPTYPE_INT,
  PROPTYPE_REAL,
  PROPTYPE_POINT3,
  PROPTYPE_Z3DCOLOR,
  PROPTYPE_TEXT,
  PROPTYPE_SUBPROP,
};

class PropertiesAccess : public ZObject, public ScriptBound
{
public:
  const char *getClassName() override { return "PropertiesAccess"; }

  // The object described (a plain pointer: owners drop their descriptor when they die).
  virtual void *getOwner() = 0;
  virtual bool isArray() { return false; }
  virtual int getPropCount() = 0;
  // PROPTYPE_NONE for an index without property.
  virtual int getPropType(int i) = 0;
  // Null for an index without property (and for array elements).
  virtual const char *getPropName(int i) = 0;
  // The first property of the name (case-sensitive); arrays take a whole decimal number as the
  // 0-based element. -1 when none (null text included).
  virtual int findProp(const char *name);

  virtual bool getBool(int) { return false; }
  virtual int getInt(int) { return 0; }
  virtual float getReal(int) { return 0.f; }
  virtual Point3 &getPoint3(Point3 &out, int) { return out = Point3(0, 0, 0); }
  virtual Z3DCOLOR &getColor(Z3DCOLOR &out, int) { return out = Z3DCOLOR(0u); }
  virtual const char *getText(int) { return ""; }
  virtual PropertiesAccess *getSubprop(int) { return nullptr; }

  // True when stored; the base stores nothing. A text written from Lua may be null (a value
  // that is neither a string nor a number).
  virtual bool setBool(int, bool) { return false; }
  virtual bool setInt(int, int) { return false; }
  virtual bool setReal(int, float) { return false; }
  virtual bool setPoint3(int, const Point3 &) { return false; }
  virtual bool setColor(int, Z3DCOLOR) { return false; }
  virtual bool setText(int, const char *) { return false; }

  // Parameters by their names through the setters of their types, then every sub-block.
  virtual void loadFromBlock(const DataBlock &blk);
  // Loads the sub-descriptor named like the block; false when there is none.
  virtual bool loadSubBlock(const DataBlock &blk);

  // Pushes the descriptor as a PropertiesAccess value.
  virtual void pushToLua(lua_State *L);
  // Member read and write from Lua: the key at index 1, the value at 2. True when handled
  // (luaGet then pushed one value). Bounds and read-only failures raise Lua errors.
  virtual bool luaGet(lua_State *L);
  virtual bool luaSet(lua_State *L);
  // What reading this descriptor as a sub-property gives; the base pushes itself.
  virtual void pushValue(lua_State *L) { pushToLua(L); }

  // The property number of the key at index 1; -1 when not found. Raises the bounds errors
  // of arrays.
  int luaKeyProp(lua_State *L);

protected:
  // The element of an array descriptor that the key at index 1 names.
  int arrayKeyProp(lua_State *L);
  void pushProp(lua_State *L, int i, int type);
};

// Lua functions that member access of a descriptor hands out.
int lua_props_is_array(lua_State *L);
int lua_props_subprop_is_array(lua_State *L);
int lua_props_get_count(lua_State *L);
int lua_props_get_name(lua_State *L);
int lua_props_get_type(lua_State *L);
