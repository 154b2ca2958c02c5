#pragma once
// Textures of known sizes from a fake factory, a temporary folder as the base path for
// description files, and a Lua state with the GUI classes.
#include <guiLua/ost_guiLib.h>
#include <guiLua/ost_guiVisuals.h>
#include <bindLua/ost_luaClasses.h>
#include <3d/ost_drvTextures.h>
#include <3d/ost_texMgr.h>
#include <ioSys/ost_files.h>
#include "ioSys/ioTestUtil.h"
#include "lib3d/fakeTex.h"
#include <debug/ost_fatal.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <filesystem>
#include <map>
#include <string>

// Makes a texture for every name of `sizes`, none for other names; counts what it makes.
class GvSizedFactory final : public TextureFactory
{
public:
  std::map<std::string, std::pair<int, int>> sizes;
  std::map<std::string, int> created;
  int destroyed = 0;
  BaseTexture *createTexture(TextureId id) override
  {
    std::string name = get_managed_texture_name(id);
    created[name]++;
    auto it = sizes.find(name);
    return it == sizes.end() ? nullptr : new FakeSizedTex(it->second.first, it->second.second, &destroyed);
  }
  void releaseTexture(BaseTexture *tex, TextureId) override
  {
    if (tex)
      tex->destroy();
  }
};

class GvPictures : public ::testing::Test
{
protected:
  iotest::TempDir dir;
  std::string base = dir.base(); // the file layer keeps the pointer
  // The texture manager keeps its records (and their factory) for the whole run.
  static inline GvSizedFactory factory;
  TextureFactory *oldFactory = nullptr;

  void SetUp() override
  {
    oldFactory = default_texture_factory;
    default_texture_factory = &factory;
    factory.sizes.clear();
    factory.created.clear();
    factory.destroyed = 0;
    clear_base_paths();
    add_base_path(base.c_str());
  }
  void TearDown() override
  {
    PictureManager::clearAll();
    clear_base_paths();
    default_texture_factory = oldFactory;
  }
  // A description (or any file) in the temporary folder.
  void writeText(const std::string &name, const std::string &text)
  {
    std::filesystem::create_directories(std::filesystem::path(dir / name).parent_path());
    iotest::write_file(dir / name, text);
  }
};

// A plain Lua state with the `gui` library (its classes and functions).
class GvLua : public GvPictures
{
protected:
  lua_State *L = nullptr;
  void SetUp() override
  {
    GvPictures::SetUp();
    L = luaL_newstate();
    luaL_openlibs(L);
    // The `gui` library as the scripts get it, with a scale table of their own.
    const char *prelude = "gui = {} scale = {setDest = function() end}";
    ASSERT_EQ(luaL_loadbuffer(L, prelude, strlen(prelude), "=prelude"), 0);
    lua_call(L, 0, 0);
    lua_pushcfunction(L, lua_register_gui_functions);
    lua_call(L, 0, 0);
    register_lua_color_class(L);
  }
  void TearDown() override
  {
    release_script_state_objects(L);
    lua_close(L);
    clear_bitmap_fonts();
    GvPictures::TearDown();
  }
  // Runs the code; answers the error text, "" when it ran.
  std::string run(const std::string &code)
  {
    if (luaL_loadbuffer(L, code.data(), code.size(), "=test") || lua_pcall(L, 0, 0, 0))
    {
      std::string err = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
      lua_pop(L, 1);
      return err;
    }
    return "";
  }
  // The code ends the program with the Lua exception report; the logged error holds the text,
  // after the script position.
  void expectLuaError(const std::string &code, const std::string &text)
  {
    EXPECT_EXIT(
      {
        fatal_message_hook = [](const char *, const char *report, const char *) {
          fprintf(stderr, "<report>%s</report>\n", report);
        };
        lua_debug_log_hook = [](const char *t) { fprintf(stderr, "<log>%s</log>\n", t); };
        run(code);
        fprintf(stderr, "survived\n");
        _exit(0);
      },
      ::testing::ExitedWithCode(1),
      ::testing::AllOf(::testing::HasSubstr("<log>test:1: "), ::testing::HasSubstr(text),
        ::testing::HasSubstr("exception: LuaException(L, errcode)")))
      << code;
  }
  double num(const std::string &expr)
  {
    EXPECT_EQ(run("__r = " + expr), "");
    lua_getglobal(L, "__r");
    double v = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return v;
  }
  std::string str(const std::string &expr)
  {
    EXPECT_EQ(run("__r = tostring(" + expr + ")"), "");
    lua_getglobal(L, "__r");
    std::string v = lua_tostring(L, -1);
    lua_pop(L, 1);
    return v;
  }
  template <class T>
  T *global(const char *name)
  {
    lua_getglobal(L, name);
    T *o = lua_get_object<T>(L, -1);
    lua_pop(L, 1);
    return o;
  }
};
