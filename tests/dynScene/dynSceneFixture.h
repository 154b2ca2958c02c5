#pragma once
#include "../meshes/shaderMeshDrawFixture.h"
#include <ioSys/ost_memIo.h>
#include <scene/ost_currentView.h>
#include <scene/ost_objectLighting.h>

// Every element draw since the test began, with the "global_transp_r" it saw.
inline std::vector<float> &drawn_transp()
{
  static std::vector<float> v;
  return v;
}
inline void record_transp_draw(ShaderElement *e, int sv, int nv, int si, int nf)
{
  float t = -1;
  get_global_shader_real(find_shader_var_id("global_transp_r"), t);
  drawn_transp().push_back(t);
  shader_mesh_calls_default.renderElem(e, sv, nv, si, nf);
}

// A resource read by R::load(stream, 0), with one reference.
template <class R>
R *load_referenced(const std::vector<uint8_t> &bytes)
{
  InPlaceMemLoadCB cb(bytes.data(), int(bytes.size()));
  R *r = R::load(cb, 0);
  r->addRef();
  return r;
}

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
    drawn_transp().clear();
    shader_mesh_calls.renderElem = record_transp_draw;
    set_current_view(Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1));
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
