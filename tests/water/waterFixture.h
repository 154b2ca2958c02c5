#pragma once
// The generated level with water, rain and mist on the headless driver at 1280 x 720 with the
// game's shader dump; the level script runs as the level start runs it.
#include "../game/levelFrameFixture.h"
#include "waterScriptRun.h"
#include <mistFx.h>
#include <waterBuoyancy.h>
#include <waterFx.h>
#include <fx/ost_effectObject.h>
#include <gameRes/ost_gameResFactories.h>
#include <gameRes/ost_gameResSystem.h>
#include <shaders/ost_fxInterface.h>
#include <shaders/ost_shaderVars.h>
#include <bindSquirrel/ost_sqBind.h>
#include <bindSquirrel/ost_squirrelVM.h>
#include <math/ost_color.h>
#include <squirrel.h>
#include <string.h>
#include <string>
#include <mainScene.h>

class WaterLevel : public LevelFrameFixture
{
protected:
  // The level of spec (with water unless told otherwise) loaded and its script run.
  void loadWaterLevel(TestLevelSpec spec, bool run_script = true)
  {
    register_texture_gameres_factory();
    register_common_fx_factories();
    FxInterface::init();
    fxUp = true;
    ASSERT_TRUE(write_test_level(folder.dir, spec));
    load_game_res_pack("res/level.grp");
    current_scene_path = ("levels/" + spec.name + ".bin").c_str();
    load_level(current_scene_path.str());
    if (run_script)
    {
      run_level_script();
      level_after_script();
    }
    game_main_scene.viewBox(level_chunk_handler.scenesBox());
  }
  static TestLevelSpec waterSpec()
  {
    TestLevelSpec s;
    s.withWater = true;
    return s;
  }
  void TearDown() override
  {
    unload_level();
    if (fxUp)
    {
      FxInterface::close();
      term_game_res_system();
    }
    set_mist_fx_name(nullptr);
    caustic_shift = 0.004f, caustic_depth = 0.00005f, water_wave_tile = 5.0f, water_map_range = 20.0f;
    LevelFrameFixture::TearDown();
  }
  // Runs a script text in the level's script machine (as the level script runs); "" or the error.
  static std::string runScript(const char *text) { return water_run_script(text, {bind_water_fx, bind_mist_fx}); }
  static int globalTex(const char *name)
  {
    int id = -2;
    uint32_t drv = 0;
    EXPECT_TRUE(get_global_shader_texture(find_shader_var_id(name), id, drv)) << name;
    return id;
  }
  static Color4 globalVec(const char *name)
  {
    float v[4] = {-9, -9, -9, -9};
    EXPECT_TRUE(get_global_shader_color4(find_shader_var_id(name), v)) << name;
    return Color4(v[0], v[1], v[2], v[3]);
  }
  bool fxUp = false;
};
