/*
 * Converts between DataBlock and Lua tables in both directions. push_block_table builds a nested
 * table from a block's named parameters and then its sub-blocks, recursing once per sub-block.
 * create_datablock_from_lua_table walks a table with lua_next into a block and recurses into
 * nested tables, while a TablePath records the tables on the current branch to stop cycles and
 * excess depth. Both keep converting past bad entries and report them only through a false result.
 */
#include "luaClass.h"
#include <bindLua/ost_luaClasses.h>
#include <ioSys/ost_dataBlock.h>

static bool push_block_table(lua_State *L, const DataBlock &blk)
{
  // room for the table, a value and what pushing a class object takes
  if (!lua_checkstack(L, 8))
    lua_raise_error(L, "stack overflow (%s)", "lua_push_datablock_table");
  // Parameters go in first, so a sub-block with the same name as a parameter replaces it in the
  // table.
  lua_newtable(L);
  bool ok = true;
  for (int i = 0; i < blk.paramCount(); i++)
  {
    const char *name = blk.getParamName(i);
    if (!name)
    {
      ok = false;
      continue;
    }
    switch (blk.getParamType(i))
    {
      case DataBlock::TYPE_STRING: lua_pushstring(L, blk.getStr(i)); break;
      // Int parameters reach Lua as floats; on the way back every number is stored with setReal,
      // so the int type is not kept.
      case DataBlock::TYPE_INT: lua_push_float(L, (float)blk.getInt(i)); break;
      case DataBlock::TYPE_REAL: lua_push_float(L, blk.getReal(i)); break;
      case DataBlock::TYPE_POINT3: lua_push_vector3(L, blk.getPoint3(i)); break;
      case DataBlock::TYPE_BOOL: lua_pushboolean(L, blk.getBool(i)); break;
      case DataBlock::TYPE_Z3DCOLOR: lua_push_color(L, blk.getZ3dcolor(i)); break;
      // An unknown type pushes nothing, so continue skips the setfield that would otherwise
      // consume the table itself.
      default: ok = false; continue;
    }
    lua_setfield(L, -2, name);
  }
  for (int i = 0; i < blk.blockCount(); i++)
  {
    const DataBlock *sub = blk.getBlock(i);
    const char *name = sub->getBlockName();
    // The sub-table is kept even when some of its contents failed, so partial data still arrives.
    if (!push_block_table(L, *sub))
      ok = false;
    if (!name)
    {
      // An unnamed sub-block's table is dropped so the outer table stays at -2 and the stack stays
      // balanced.
      lua_pop(L, 1);
      ok = false;
      continue;
    }
    lua_setfield(L, -2, name);
  }
  return ok;
}

bool lua_push_datablock_table(lua_State *L, const DataBlock &blk) { return push_block_table(L, blk); }

// Accepts only ASCII letters, digits and underscore over exactly len bytes, so a string key with
// an embedded zero byte fails.
static bool is_block_name(const char *s, size_t len)
{
  for (size_t i = 0; i < len; i++)
  {
    char c = s[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  }
  return true;
}

// Tables being converted, outermost first: a table inside itself is not converted.
struct TablePath
{
  const void *tables[DataBlock::MAX_LOAD_DEPTH];
  int depth = 0;

  bool holds(const void *t) const
  {
    for (int i = 0; i < depth; i++)
      if (tables[i] == t)
        return true;
    return false;
  }
};

static bool fill_block(DataBlock &blk, lua_State *L, int idx, TablePath &path)
{
  // room for the key, the value and the instance test
  if (!lua_checkstack(L, 4))
    lua_raise_error(L, "stack overflow (%s)", "create_datablock_from_lua_table");
  // The table is recorded before iterating so its own values can refer back to it; the matching
  // depth-- at the end lets sibling tables be converted independently.
  path.tables[path.depth++] = lua_topointer(L, idx);

  bool ok = true;
  lua_pushnil(L);
  // idx must be absolute, because the key and value pushed here would shift a relative index.
  while (lua_next(L, idx))
  {
    char number_name[LUA_NUMBER_TEXT_SIZE];
    const char *name;
    size_t len;
    switch (lua_type(L, -2))
    {
      case LUA_TSTRING: name = lua_tolstring(L, -2, &len); break;
      case LUA_TNUMBER:
        // Number keys become names through "%.5g": key 1 gives "1", while 0.5 gives "0.5", which
        // then fails the name test for its dot.
        name = lua_number_text(number_name, lua_arg_float(L, -2));
        len = strlen(name);
        break;
      // Keys of other types are skipped without marking failure; popping only the value leaves the
      // key for lua_next.
      default: lua_pop(L, 1); continue;
    }
    if (!is_block_name(name, len))
    {
      ok = false;
      lua_pop(L, 1);
      continue;
    }

    bool converted = true;
    switch (lua_type(L, -1))
    {
      case LUA_TBOOLEAN: converted = blk.setBool(name, lua_toboolean(L, -1)) >= 0; break;
      case LUA_TNUMBER: converted = blk.setReal(name, lua_arg_float(L, -1)) >= 0; break;
      case LUA_TSTRING: converted = blk.setStr(name, lua_tostring(L, -1)) >= 0; break;
      case LUA_TUSERDATA:
        if (LuaColor *c = lua_check_color(L, -1, false))
          converted = blk.setZ3dcolor(name, c->color) >= 0;
        else if (LuaVector3 *v = lua_check_vector3(L, -1, false))
          converted = blk.setPoint3(name, v->p) >= 0;
        else
          converted = false;
        break;
      case LUA_TTABLE:
        // A table already on the path, or one past the depth limit, is refused rather than
        // recursed into.
        if (path.depth >= DataBlock::MAX_LOAD_DEPTH || path.holds(lua_topointer(L, -1)))
          converted = false;
        else if (DataBlock *sub = blk.addBlock(name))
          converted = fill_block(*sub, L, lua_gettop(L), path);
        else
          converted = false;
        break;
      default: converted = false; break;
    }
    if (!converted)
      ok = false;
    lua_pop(L, 1);
  }
  path.depth--;
  return ok;
}

bool create_datablock_from_lua_table(DataBlock &blk, lua_State *L, int idx)
{
  // Negative relative indices are made absolute, while pseudo-indices at or below
  // LUA_REGISTRYINDEX are left alone; for example, -1 with 5 values on the stack becomes 5.
  if (idx < 0 && idx > LUA_REGISTRYINDEX)
    idx = lua_gettop(L) + idx + 1;
  if (!lua_istable(L, idx))
    return false;
  TablePath path;
  return fill_block(blk, L, idx, path);
}
