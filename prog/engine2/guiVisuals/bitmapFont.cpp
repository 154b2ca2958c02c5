// Bitmap fonts: a picture per byte value, the registry of fonts made by scripts, their methods.
#include <guiLua/ost_guiVisuals.h>
#include <strings.h>

namespace
{
// Holds every font made by create_bitmap_font; each font removes itself when deleted.
Tab<GuiBitmapFont *> registry{container_allocator};
} // namespace

GuiBitmapFont::~GuiBitmapFont()
{
  retireScriptHandle();
  // A font removes its own entry, which lets clear_bitmap_fonts delete from the back until the
  // registry is empty.
  for (int i = 0; i < registry.size(); i++)
    if (registry[i] == this)
    {
      registry.erase(i);
      break;
    }
  // Only characters whose pictures were loaded by acquireChar hold a picture to release.
  for (CharEntry &c : chars)
    if (c.pictureId >= 0)
      release_picture(c.pictureId);
}

void GuiBitmapFont::pushToLua(lua_State *L) { push_lua_object(L, this); }

void GuiBitmapFont::setCharTex(int c, const char *picture_name)
{
  // The character code is masked to one byte, so every int maps to one of the 256 entries.
  CharEntry &e = chars[c & 0xFF];
  if (e.pictureId >= 0)
    release_picture(e.pictureId);
  e.pictureId = -1;
  e.textureId = BAD_TEXTUREID;
  e.uv0[0] = e.uv0[1] = e.uv1[0] = e.uv1[1] = 0.f;
  // Only the name is stored; the picture is loaded later, on first use in acquireChar.
  e.textureName = picture_name ? picture_name : "";
}

GuiBitmapFont::CharEntry &GuiBitmapFont::acquireChar(int c)
{
  CharEntry &e = chars[c & 0xFF];
  // A picture is looked up only once per name, and an empty name leaves the entry blank.
  if (e.pictureId == -1 && !e.textureName.empty())
    e.pictureId = get_picture_or_missing(e.textureName.str(), e.textureId, e.uv0, e.uv1);
  return e;
}

GuiBitmapFont *create_bitmap_font(const char *name)
{
  GuiBitmapFont *f = new GuiBitmapFont(name);
  registry.push_back(f, 8);
  return f;
}

GuiBitmapFont *get_bitmap_font(const char *name)
{
  if (!name || !*name)
    return nullptr;
  for (GuiBitmapFont *f : registry)
    if (strcasecmp(f->name.str(), name) == 0)
      return f;
  return nullptr;
}

int bitmap_font_count() { return registry.size(); }

void clear_bitmap_fonts()
{
  // Each delete removes the last entry through the destructor, so the loop shrinks the registry
  // until it is empty.
  while (registry.size())
    delete registry.back();
  registry.clearAndShrink();
}

int GuiBitmapFont::luaSetCharTex(lua_State *L)
{
  int c = 0;
  if (lua_type(L, 1) == LUA_TNUMBER)
  {
    double v = lua_tonumber(L, 1);
    // Numbers keep the low byte of their integer part, for example 321 gives 65; magnitudes of
    // 1e15 and above give 0.
    c = v > -1e15 && v < 1e15 ? int(int64_t(v) & 0xFF) : 0;
  }
  else if (lua_type(L, 1) == LUA_TSTRING && lua_objlen(L, 1) > 0)
  {
    if (lua_objlen(L, 1) > 1)
      lua_raise_error(L, "illegal character '%s' for BitmapFont(%s)", lua_tostring(L, 1), name.str());
    c = (uint8_t)lua_tostring(L, 1)[0];
  }
  else
    lua_raise_error(L, "no character for BitmapFont(%s)", name.str());
  // Any argument that is neither a string nor a number clears the character's picture.
  const char *pic = lua_type(L, 2) == LUA_TSTRING || lua_type(L, 2) == LUA_TNUMBER ? lua_tostring(L, 2) : "";
  setCharTex(c, pic);
  return 0;
}

int GuiBitmapFont::luaGetName(lua_State *L)
{
  lua_pushstring(L, name.str());
  return 1;
}

int GuiBitmapFont::luaSetDefSize(lua_State *L)
{
  // nil leaves a size as it is
  if (GuiDistance *w = lua_get_object<GuiDistance>(L, 1))
    defWidth = *w;
  if (GuiDistance *h = lua_get_object<GuiDistance>(L, 2))
    defHeight = *h;
  return 0;
}

int GuiBitmapFont::luaGetDefWidth(lua_State *L)
{
  lua_push_float(L, defWidth.pixels);
  return 1;
}

int GuiBitmapFont::luaGetDefHeight(lua_State *L)
{
  lua_push_float(L, defHeight.pixels);
  return 1;
}

int GuiBitmapFont::luaSetSpacing(lua_State *L)
{
  if (GuiDistance *d = lua_get_object<GuiDistance>(L, 1))
    spacing = *d;
  return 0;
}

int GuiBitmapFont::luaGetSpacing(lua_State *L)
{
  // The caller gets a new copy, so changing it does not change the font's spacing.
  push_lua_object(L, new GuiDistance(spacing));
  return 1;
}

const LuaMethod<GuiBitmapFont> *LuaBinding<GuiBitmapFont>::methods()
{
  static const LuaMethod<GuiBitmapFont> m[] = {
    {"setCharTex", &GuiBitmapFont::luaSetCharTex},
    {"getName", &GuiBitmapFont::luaGetName},
    {"setDefSize", &GuiBitmapFont::luaSetDefSize},
    {"getDefWidth", &GuiBitmapFont::luaGetDefWidth},
    {"getDefHeight", &GuiBitmapFont::luaGetDefHeight},
    {"setSpacing", &GuiBitmapFont::luaSetSpacing},
    {"getSpacing", &GuiBitmapFont::luaGetSpacing},
    {nullptr, nullptr},
  };
  return m;
}
