// Property descriptors as Lua sees them: keys to property numbers, typed reads and writes, the
// array form, the descriptor functions, and loading from settings blocks.
#include <guiLua/ost_luaBind.h>
#include <guiLua/ost_propertiesAccess.h>
#include <bindLua/ost_luaClasses.h>
#include <ioSys/ost_dataBlock.h>
#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

// For an array descriptor the name must be index text, and its value is returned with no check
// against getPropCount, so callers must treat any negative result as no property; for other
// descriptors the names are searched in order and the first match wins.
int PropertiesAccess::findProp(const char *name)
{
  if (!name)
    return -1;
  if (isArray())
  {
    if (!*name)
      return -1;
    // Blanks, a sign, digits, and nothing after them.
    char *end = nullptr;
    errno = 0;
    long v = strtol(name, &end, 10);
    // Each test rejects one case: no digits at all, text after the digits ("7x"), overflow of
    // long, or a value outside int ("99999999999"). Leading blanks pass, so " 7" gives 7.
    if (end == name || *end || errno == ERANGE || v < INT_MIN || v > INT_MAX)
      return -1;
    return int(v);
  }
  int n = getPropCount();
  for (int i = 0; i < n; i++)
  {
    const char *pn = getPropName(i);
    // Comparing the first characters before strcmp skips most names cheaply; properties with a
    // null name never match.
    if (pn && pn[0] == name[0] && strcmp(pn, name) == 0)
      return i;
  }
  return -1;
}

// The setter is chosen by the block parameter's type, not by the property's type. Parameters that
// name no property, or whose type is not listed below, are skipped without notice.
void PropertiesAccess::loadFromBlock(const DataBlock &blk)
{
  for (int p = 0; p < blk.paramCount(); p++)
  {
    int i = findProp(blk.getParamName(p));
    if (i < 0)
      continue;
    switch (blk.getParamType(p))
    {
      case DataBlock::TYPE_STRING: setText(i, blk.getStr(p)); break;
      case DataBlock::TYPE_INT: setInt(i, blk.getInt(p)); break;
      case DataBlock::TYPE_REAL: setReal(i, blk.getReal(p)); break;
      case DataBlock::TYPE_POINT3: setPoint3(i, blk.getPoint3(p)); break;
      case DataBlock::TYPE_BOOL: setBool(i, blk.getBool(p)); break;
      case DataBlock::TYPE_Z3DCOLOR: setColor(i, blk.getZ3dcolor(p)); break;
      default: break;
    }
  }
  // Each nested block is loaded into the subproperty of the same name, if there is one.
  for (int b = 0; b < blk.blockCount(); b++)
    loadSubBlock(*blk.getBlock(b));
}

// Only a PROPTYPE_SUBPROP property that has a sub-descriptor is loaded; false otherwise, a result
// that loadFromBlock ignores.
bool PropertiesAccess::loadSubBlock(const DataBlock &blk)
{
  int i = findProp(blk.getBlockName());
  if (i < 0 || getPropType(i) != PROPTYPE_SUBPROP)
    return false;
  PropertiesAccess *sub = getSubprop(i);
  if (!sub)
    return false;
  sub->loadFromBlock(blk);
  return true;
}

void PropertiesAccess::pushToLua(lua_State *L) { push_lua_object<PropertiesAccess>(L, this); }

int PropertiesAccess::luaKeyProp(lua_State *L)
{
  if (isArray())
    return arrayKeyProp(L);
  const char *key = lua_arg_text(L, 1);
  return findProp(key ? key : "");
}

// Lua indices are 1-based. With a count of 3, n = 1 gives 0, n = 3 gives 2, and n = 0 or 4 raises
// the bounds error. The subtraction is done in 64 bits so that n = INT_MIN cannot overflow.
int PropertiesAccess::arrayKeyProp(lua_State *L)
{
  int n = float_trunc_to_int(lua_arg_float(L, 1));
  int count = getPropCount();
  if (count <= 0)
    lua_raise_error(L, "array index '%d' out of bounds <empty array>!", n);
  if (int64_t(n) - 1 < 0 || int64_t(n) - 1 >= count)
    lua_raise_error(L, "array index '%d' out of bounds [1..%d]!", n, count);
  return n - 1;
}

// The getter for point and color fills the local and returns it. A null text pushes nil. Types not
// listed here go to the default branch, which pushes the sub-descriptor's value, or nil when there
// is none.
void PropertiesAccess::pushProp(lua_State *L, int i, int type)
{
  switch (type)
  {
    case PROPTYPE_BOOL: lua_pushboolean(L, getBool(i)); break;
    case PROPTYPE_INT: lua_pushnumber(L, getInt(i)); break;
    case PROPTYPE_REAL: lua_push_float(L, getReal(i)); break;
    case PROPTYPE_POINT3:
    {
      Point3 p;
      lua_push_vector3(L, getPoint3(p, i));
      break;
    }
    case PROPTYPE_Z3DCOLOR:
    {
      Z3DCOLOR c;
      lua_push_color(L, getColor(c, i));
      break;
    }
    case PROPTYPE_TEXT:
    {
      const char *t = getText(i);
      if (t)
        lua_pushstring(L, t);
      else
        lua_pushnil(L);
      break;
    }
    default:
    {
      PropertiesAccess *sub = getSubprop(i);
      if (sub)
        sub->pushValue(L);
      else
        lua_pushnil(L);
      break;
    }
  }
}

// luaGet only searches this table for keys that begin with '_', 'i', 's' or 'g', so an entry with
// any other first letter would need that filter widened.
static const luaL_Reg descriptor_functions[] = {
  {"isArray", lua_props_is_array},
  {"subpropIsArray", lua_props_subprop_is_array},
  {"getPropCount", lua_props_get_count},
  {"getPropName", lua_props_get_name},
  {"getPropType", lua_props_get_type},
  {nullptr, nullptr},
};

// Returns true after pushing exactly one value; false pushes nothing and leaves the key to the
// caller. The order of lookup is "count" for arrays, then properties, then "__properties" and the
// descriptor functions.
bool PropertiesAccess::luaGet(lua_State *L)
{
  // The key as text (a number key becomes its text in place), then as a property number.
  const char *key = lua_arg_text(L, 1);
  bool array = isArray();
  if (array && key && strcmp(key, "count") == 0)
  {
    lua_pushnumber(L, getPropCount());
    return true;
  }
  int i = array ? arrayKeyProp(L) : findProp(key ? key : "");
  if (i >= 0)
  {
    int type = getPropType(i);
    // A property whose type lies outside this range is not read; its key falls through to the name
    // checks below.
    if (type >= PROPTYPE_BOOL && type <= PROPTYPE_SUBPROP)
    {
      pushProp(L, i, type);
      return true;
    }
  }
  // Most keys that reach here are method names of the class table.
  if (!key || (key[0] != '_' && key[0] != 'i' && key[0] != 's' && key[0] != 'g'))
    return false;
  if (strcmp(key, "__properties") == 0)
  {
    pushToLua(L);
    return true;
  }
  for (const luaL_Reg *f = descriptor_functions; f->name; f++)
    if (key[0] == f->name[0] && strcmp(key, f->name) == 0)
    {
      lua_pushcfunction(L, f->func);
      return true;
    }
  return false;
}

[[noreturn]] static void raise_read_only(lua_State *L)
{
  const char *key = lua_arg_text(L, 1);
  lua_raise_error(L, "cannot assign read-only property '%s'", key ? key : "");
}

// Returns false only when the key names no property, so the caller can handle it. A setter that
// returns false counts as a refused write, and that refusal raises an error.
bool PropertiesAccess::luaSet(lua_State *L)
{
  const char *key = lua_arg_text(L, 1);
  bool array = isArray();
  if (array && key && strcmp(key, "count") == 0)
    lua_raise_error(L, "cannot assign to this field!");
  int i = array ? arrayKeyProp(L) : findProp(key ? key : "");
  if (i < 0)
    return false;
  bool stored;
  switch (getPropType(i))
  {
    case PROPTYPE_BOOL: stored = setBool(i, lua_toboolean(L, 2)); break;
    case PROPTYPE_INT: stored = setInt(i, float_trunc_to_int(lua_arg_float(L, 2))); break;
    case PROPTYPE_REAL: stored = setReal(i, lua_arg_float(L, 2)); break;
    case PROPTYPE_POINT3: stored = setPoint3(i, lua_get_vector3(L, 2)); break;
    case PROPTYPE_Z3DCOLOR: stored = setColor(i, lua_get_color(L, 2)); break;
    case PROPTYPE_TEXT: stored = setText(i, lua_arg_text(L, 2)); break;
    // raise_read_only does not return, so this case never reaches the default.
    case PROPTYPE_SUBPROP: raise_read_only(L);
    default: return false;
  }
  if (!stored)
  {
    // A number that is no number (0/0) is the value's fault, not the property's.
    int t = getPropType(i);
    // Assigning 0/0 to an int or real property that refuses it gives "invalid value for property"
    // rather than the read-only error.
    if ((t == PROPTYPE_INT || t == PROPTYPE_REAL) && lua_isnumber(L, 2) && isnan(lua_tonumber(L, 2)))
      lua_bound_value_error(L, key);
    raise_read_only(L);
  }
  return true;
}

// The descriptor of argument 1 (its member "__properties"), or null.
static PropertiesAccess *descriptor_arg(lua_State *L)
{
  // The lookup goes through lua_gettable, so an __index metamethod on argument 1 can supply the
  // descriptor. Popping afterwards leaves the stack as it was.
  lua_pushliteral(L, "__properties");
  lua_gettable(L, 1);
  PropertiesAccess *pa = lua_get_object<PropertiesAccess>(L, -1);
  lua_pop(L, 1);
  return pa;
}

// Argument 2 as a 0-based property number: the nearest integer of the number (halves to
// even), less one; -1 when that is no property of the descriptor.
static int property_arg(lua_State *L, PropertiesAccess *pa)
{
  // Examples: 2.5 rounds to 2 and gives 1; 0.4 rounds to 0 and gives -1; NaN fails both
  // comparisons and gives -1; so does 1e10.
  double v = nearbyint(lua_tonumber(L, 2));
  if (!pa || !(v >= 1 && v <= INT_MAX))
    return -1;
  int i = int(v) - 1;
  return i < pa->getPropCount() ? i : -1;
}

// Each descriptor function pushes one value. Without a descriptor or a valid property number, the
// result is false, 0, nil or PROPTYPE_NONE.
int lua_props_is_array(lua_State *L)
{
  PropertiesAccess *pa = descriptor_arg(L);
  lua_pushboolean(L, pa && pa->isArray());
  return 1;
}

int lua_props_subprop_is_array(lua_State *L)
{
  PropertiesAccess *pa = descriptor_arg(L);
  int i = property_arg(L, pa);
  PropertiesAccess *sub = i >= 0 ? pa->getSubprop(i) : nullptr;
  lua_pushboolean(L, sub && sub->isArray());
  return 1;
}

int lua_props_get_count(lua_State *L)
{
  PropertiesAccess *pa = descriptor_arg(L);
  lua_pushnumber(L, pa ? pa->getPropCount() : 0);
  return 1;
}

int lua_props_get_name(lua_State *L)
{
  PropertiesAccess *pa = descriptor_arg(L);
  int i = property_arg(L, pa);
  const char *name = i >= 0 ? pa->getPropName(i) : nullptr;
  if (name)
    lua_pushstring(L, name);
  else
    lua_pushnil(L);
  return 1;
}

int lua_props_get_type(lua_State *L)
{
  PropertiesAccess *pa = descriptor_arg(L);
  int i = property_arg(L, pa);
  lua_pushnumber(L, i >= 0 ? pa->getPropType(i) : PROPTYPE_NONE);
  return 1;
}
