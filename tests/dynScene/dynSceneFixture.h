#pragma once
#include "../meshes/shaderMeshDrawFixture.h"
#include <scene/ost_objectLighting.h>

// The headless driver with the dump of data/scene.shd (or another), direct drawing, and the
// object variables looked up again for every test.
class DynSceneFixture : public ShaderMeshDrawFixture
{
protected:
  void SetUp() override
  {
    DriverTest::SetUp();
    reset_object_lighting_vars();
    loadDump(dumpFile());
    set_instancing_enabled(false);
  }
  void TearDown() override
  {
    reset_object_lighting_vars();
    ShaderMeshDrawFixture::TearDown();
  }
  virtual const char *dumpFile() { return "scene.shd"; }

  static std::array<float, 4> color4(const char *name)
  {
    std::array<float, 4> v{-100, -100, -100, -100};
    get_global_shader_color4(find_shader_var_id(name), v.data());
    return v;
  }
  static float real(const char *name)
  {
    float v = -100;
    get_global_shader_real(find_shader_var_id(name), v);
    return v;
  }
};
