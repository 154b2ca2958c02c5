/*
 * Binds the Color class: a heap LuaColor whose channels scripts read and write by name or
 * position, with arithmetic metamethods and a few helper methods. Each push allocates a new
 * LuaColor owned by the userdata, which lua_class_gc frees unless delete already did. After delete
 * the slot is null and lua_check_color returns null, which the handlers treat like nil by
 * returning nothing. register_lua_color_class fills the metatable and method table through
 * lua_register_class.
 */
#include "luaClass.h"
#include <bindLua/ost_luaClasses.h>
#include <memory/ost_mem.h>
#include <stdio.h>

static void destroy_color(void *obj) { del_obj((LuaColor *)obj); }
static const LuaClassId COLOR_CLASS = {"Color", destroy_color};

void LuaColor::push(lua_State *L) { lua_push_class_object(L, this, COLOR_CLASS, register_lua_color_class); }

LuaColor *lua_check_color(lua_State *L, int idx, bool raise_errors)
{
  return (LuaColor *)lua_check_class(L, idx, COLOR_CLASS, raise_errors);
}

void lua_push_color(lua_State *L, Z3DCOLOR c)
{
  // On allocation failure the result is nil, not an error.
  void *mem = object_allocator->tryAlloc(sizeof(LuaColor));
  if (!mem)
  {
    lua_pushnil(L);
    return;
  }
  (new (mem) LuaColor(c))->push(L);
}

Z3DCOLOR lua_get_color(lua_State *L, int idx)
{
  LuaColor *c = lua_check_color(L, idx, true);
  // Nil and a deleted Color get past lua_check_color without an error, so they are rejected here.
  if (!c)
    lua_raise_type_error(L, idx, COLOR_CLASS.name);
  return c->color;
}

static int color_new(lua_State *L)
{
  Z3DCOLOR c(0, 0, 0, 255);
  // Argument 1 is the method table passed by __call, so the count leaves it out: Color(255, 128,
  // 0) counts 3.
  switch (lua_gettop(L) - 1)
  {
    case 0: break;
    case 1:
      // A nil or deleted source leaves the default opaque black.
      if (LuaColor *from = lua_check_color(L, 2, true))
        c = from->color;
      break;
    case 3:
      // Channels are truncated and masked to 8 bits, so 300 gives 44 and 12.7 gives 12.
      c = Z3DCOLOR(float_to_byte(lua_arg_float(L, 2)), float_to_byte(lua_arg_float(L, 3)), float_to_byte(lua_arg_float(L, 4)),
        255);
      break;
    case 4:
      c = Z3DCOLOR(float_to_byte(lua_arg_float(L, 2)), float_to_byte(lua_arg_float(L, 3)), float_to_byte(lua_arg_float(L, 4)),
        float_to_byte(lua_arg_float(L, 5)));
      break;
    default: lua_raise_error(L, "expected Color(), Color(Color from) or Color(r, g, b [,a])!");
  }
  lua_push_color(L, c);
  return 1;
}

static int color_delete(lua_State *L)
{
  void **slot = lua_class_slot(L, 1, COLOR_CLASS);
  if (!slot)
  {
    // The value is not a live Color slot, so this raises a type error for anything that is not
    // nil.
    lua_check_color(L, 1, true);
    return 0;
  }
  LuaColor *c = (LuaColor *)*slot;
  *slot = nullptr;
  del_obj(c);
  return 0;
}

static int color_tostring(lua_State *L)
{
  LuaColor *c = lua_check_color(L, 1, true);
  if (!c)
  {
    lua_pushstring(L, "NULL value");
    return 1;
  }
  char buf[64];
  snprintf(buf, sizeof(buf), "Color(%d %d %d %d)", c->color.r, c->color.g, c->color.b, c->color.a);
  lua_pushstring(L, buf);
  return 1;
}

static int color_add(lua_State *L)
{
  LuaColor *a = lua_check_color(L, 1, true), *b = lua_check_color(L, 2, true);
  if (!a || !b)
    return 0;
  Z3DCOLOR x = a->color, y = b->color;
  lua_push_color(L, Z3DCOLOR(x.r + y.r, x.g + y.g, x.b + y.b, x.a + y.a));
  return 1;
}

static int color_sub(lua_State *L)
{
  LuaColor *a = lua_check_color(L, 1, true), *b = lua_check_color(L, 2, true);
  if (!a || !b)
    return 0;
  Z3DCOLOR x = a->color, y = b->color;
  lua_push_color(L, Z3DCOLOR(x.r - y.r, x.g - y.g, x.b - y.b, x.a - y.a));
  return 1;
}

static int color_unm(lua_State *L)
{
  LuaColor *a = lua_check_color(L, 1, true);
  if (!a)
    return 0;
  Z3DCOLOR x = a->color;
  lua_push_color(L, Z3DCOLOR(256 - x.r, 256 - x.g, 256 - x.b, 256 - x.a));
  return 1;
}

static Z3DCOLOR scale_color(Z3DCOLOR x, float k)
{
  return Z3DCOLOR(float_to_byte(x.r * k), float_to_byte(x.g * k), float_to_byte(x.b * k), float_to_byte(x.a * k));
}

static int color_mul(lua_State *L)
{
  LuaColor *a = lua_check_color(L, 1, true);
  // A userdata second operand means a per-channel product; anything else must be a number that
  // scales each channel, so 100 * 1.5 gives 150.
  if (lua_type(L, 2) == LUA_TUSERDATA)
  {
    LuaColor *b = lua_check_color(L, 2, true);
    if (!a || !b)
      return 0;
    Z3DCOLOR x = a->color, y = b->color;
    lua_push_color(L, Z3DCOLOR(x.r * y.r, x.g * y.g, x.b * y.b, x.a * y.a));
    return 1;
  }
  // The number check comes before the deleted test, so a bad operand raises an error even on a
  // deleted Color.
  if (!lua_isnumber(L, 2))
    lua_raise_error(L, "arg #2 must be Color or number!");
  if (!a)
    return 0;
  lua_push_color(L, scale_color(a->color, lua_arg_float(L, 2)));
  return 1;
}

static int color_div(lua_State *L)
{
  LuaColor *a = lua_check_color(L, 1, true);
  if (lua_type(L, 2) == LUA_TUSERDATA)
  {
    LuaColor *b = lua_check_color(L, 2, true);
    if (!a || !b)
      return 0;
    Z3DCOLOR x = a->color, y = b->color;
    // Each divisor channel must be nonzero, and the channels are checked in r, g, b, a order.
    if (!y.r)
      lua_raise_error(L, "Color - divide by zero R!");
    if (!y.g)
      lua_raise_error(L, "Color - divide by zero G!");
    if (!y.b)
      lua_raise_error(L, "Color - divide by zero B!");
    if (!y.a)
      lua_raise_error(L, "Color - divide by zero A!");
    lua_push_color(L, Z3DCOLOR(x.r / y.r, x.g / y.g, x.b / y.b, x.a / y.a));
    return 1;
  }
  if (!lua_isnumber(L, 2))
    lua_raise_error(L, "arg #2 must be Color or number!");
  if (!a)
    return 0;
  float d = lua_arg_float(L, 2);
  // Divisors below 2^-64 in magnitude count as zero; the rest scale by the reciprocal, so 200 / 2
  // gives 100.
  if (float_is_zero(d))
    lua_raise_error(L, "Color - divide by zero number!");
  lua_push_color(L, scale_color(a->color, 1.0f / d));
  return 1;
}

static uint8_t *color_channel(Z3DCOLOR &c, int key)
{
  switch (key)
  {
    case 'r': return &c.r;
    case 'g': return &c.g;
    case 'b': return &c.b;
    case 'a': return &c.a;
    default: return nullptr;
  }
}

// Gives the order of the numeric keys: index 1 is r and index 4 is a.
static const char CHANNEL_KEYS[] = "rgba";

// Reads on a deleted Color give nothing.
static int color_index(lua_State *L)
{
  LuaColor *c = lua_check_color(L, 1, true);
  int i, key;
  if (lua_number_key(L, 2, i))
  {
    if (i < 1 || i > 4)
      lua_raise_error(L, "Color - invalid index: %d", i);
    key = CHANNEL_KEYS[i - 1];
  }
  else
  {
    key = lua_char_key(L, 2);
    // key <= 0 is tested first because strchr also finds the terminating zero; one-character keys
    // outside rgba and every longer or non-string key become method lookups.
    if (key <= 0 || !strchr(CHANNEL_KEYS, key))
      return lua_class_method(L, 2, COLOR_CLASS.name);
  }
  if (!c)
    return 0;
  // c[2] reads key 'g'; an upper-case key such as "R" has already been lower-cased.
  lua_push_float(L, *color_channel(c->color, key));
  return 1;
}

// Writes to a deleted Color are ignored.
static int color_newindex(lua_State *L)
{
  LuaColor *c = lua_check_color(L, 1, true);
  int i, key;
  if (lua_number_key(L, 2, i))
  {
    if (i < 1 || i > 4)
      lua_raise_error(L, "Color - invalid index: %d", i);
    key = CHANNEL_KEYS[i - 1];
  }
  else
  {
    key = lua_char_key(L, 2);
    // Only non-string keys and strings that are not one character long raise; a single character
    // outside rgba is accepted and ignored below.
    if (key <= 0)
      lua_raise_error(L, "can't set '%s' to class 'Color'!", lua_value_text(L, 2));
  }
  if (!c)
    return 0;
  if (uint8_t *ch = color_channel(c->color, key))
    *ch = float_to_byte(lua_arg_float(L, 3));
  return 0;
}

static int color_zero(lua_State *L)
{
  if (LuaColor *c = lua_check_color(L, 1, true))
    c->color.u = 0;
  return 0;
}

static int color_rgbsum(lua_State *L)
{
  LuaColor *c = lua_check_color(L, 1, true);
  if (!c)
    return 0;
  lua_push_float(L, (float)(c->color.r + c->color.g + c->color.b));
  return 1;
}

static int color_average(lua_State *L)
{
  LuaColor *c = lua_check_color(L, 1, true);
  if (!c)
    return 0;
  // 0.33333334f is the float nearest one third, so (30, 60, 90) gives about 60.
  lua_push_float(L, (float)(c->color.r + c->color.g + c->color.b) * 0.33333334f);
  return 1;
}

static int color_brightness(lua_State *L)
{
  LuaColor *c = lua_check_color(L, 1, true);
  if (!c)
    return 0;
  // The weights 0.299, 0.587 and 0.114 sum to 1, so white gives 255; alpha plays no part.
  lua_push_float(L, (float)(c->color.g * 0.587 + c->color.r * 0.299 + c->color.b * 0.114));
  return 1;
}

void register_lua_color_class(lua_State *L)
{
  static const luaL_Reg meta[] = {{"__index", color_index}, {"__newindex", color_newindex}, {"__tostring", color_tostring},
    {"__gc", lua_class_gc}, {"__add", color_add}, {"__sub", color_sub}, {"__mul", color_mul}, {"__div", color_div},
    {"__unm", color_unm}, {nullptr, nullptr}};
  static const luaL_Reg methods[] = {{"delete", color_delete}, {"zero", color_zero}, {"rgbsum", color_rgbsum},
    {"average", color_average}, {"brightness", color_brightness}, {nullptr, nullptr}};
  // __gc goes to the shared lua_class_gc, which finds the class from the payload's mark.
  lua_register_class(L, {&COLOR_CLASS, color_new, meta, methods});
}
