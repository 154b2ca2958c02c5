#pragma once
#include "../meshes/shaderMeshDrawFixture.h"
#include <3d/ost_drvTextures.h>
#include <binSceneWriter.h>
#include <ioSys/ost_memIo.h>
#include <scene/ost_binaryDumpScene.h>
#include <scene/ost_currentView.h>
#include <texWriters.h>
#include <memory>

// 4 x 4 A8R8G8B8 textures of one colour: a DDSx file, a DDS file and a DDSx cube.
inline std::vector<uint8_t> solid_texels(uint32_t argb, size_t count)
{
  std::vector<uint8_t> b(count * 4);
  for (size_t i = 0; i < count; i++)
    memcpy(&b[i * 4], &argb, 4);
  return b;
}
inline std::vector<uint8_t> solid_ddsx(uint32_t argb, bool cube = false)
{
  DdsxDesc d;
  d.format = D3DFMT_A8R8G8B8;
  d.width = d.height = 4;
  d.cube = cube;
  return write_ddsx(d, solid_texels(argb, ddsx_body_size(d) / 4));
}
inline std::vector<uint8_t> solid_dds(uint32_t argb)
{
  DdsDesc d;
  dds_masks_for_format(D3DFMT_A8R8G8B8, d);
  d.width = d.height = 4;
  return write_dds(d, solid_texels(argb, 16));
}

// The first texel of a 2D texture as A8R8G8B8; 0 when it cannot be read.
inline uint32_t first_texel(BaseTexture *t)
{
  if (!t || t->getResourceType() != RES3D_TEX)
    return 0;
  void *p = nullptr;
  int stride = 0;
  uint32_t v = 0;
  if (((Texture *)t)->lockimg(&p, stride, 0) && p)
  {
    memcpy(&v, p, 4);
    ((Texture *)t)->unlockLevel();
  }
  return v;
}

// Element draws (not made) with the values of the scene variables they saw.
struct SceneDraw
{
  ShaderElement *e;
  int lightmapType;
  float transp;
  int layerTex[4];
};
inline std::vector<SceneDraw> &scene_draws()
{
  static std::vector<SceneDraw> v;
  return v;
}
inline void record_scene_draw(ShaderElement *e, int, int, int, int)
{
  SceneDraw d{e, -100, -100, {-100, -100, -100, -100}};
  get_global_shader_int(find_shader_var_id("lightmap_type"), d.lightmapType);
  get_global_shader_real(find_shader_var_id("global_transp_r"), d.transp);
  const char *layers[4] = {"ambient_color_tex", "directional_color_tex", "direction_and_size_tex", "direction_z_tex"};
  for (int i = 0; i < 4; i++)
  {
    uint32_t drv = 0;
    get_global_shader_texture(find_shader_var_id(layers[i]), d.layerTex[i], drv);
  }
  scene_draws().push_back(d);
}

// The headless driver with data/scene.shd, direct drawing recorded, static bump on, the view at the origin.
class BinSceneFixture : public ShaderMeshDrawFixture
{
protected:
  void SetUp() override
  {
    DriverTest::SetUp();
    loadDump("scene.shd");
    set_instancing_enabled(false);
    use_static_bump = true;
    lightmap_quality = 0;
    scene_draws().clear();
    shader_mesh_calls.renderElem = record_scene_draw;
    set_current_view(Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1));
  }
  void TearDown() override
  {
    use_static_bump = true;
    scene_reuse_last_visibility = false;
    release_global_shader_textures();
    ShaderMeshDrawFixture::TearDown();
  }

  std::unique_ptr<BinaryDumpScene> loadScene(const std::vector<uint8_t> &bytes, bool level_scene = true,
    const Tab<TextureId> &textures = Tab<TextureId>())
  {
    std::unique_ptr<BinaryDumpScene> s(new BinaryDumpScene);
    InPlaceMemLoadCB cb(bytes.data(), int(bytes.size()));
    s->load(cb, textures, level_scene);
    return s;
  }

  static int intVar(const char *name)
  {
    int v = -100;
    get_global_shader_int(find_shader_var_id(name), v);
    return v;
  }
  static int texVar(const char *name)
  {
    int id = -100;
    uint32_t drv = 0;
    get_global_shader_texture(find_shader_var_id(name), id, drv);
    return id;
  }
};

// The quads of the mesh tests: material 0 red on the left half, material 1 green on the right.
inline Scn2Spec quads_scene(const char *cls = "tint")
{
  Scn2Spec s;
  s.mv = make_quads_mat_vdata(cls);
  return s;
}
inline ShaderMeshSpec left_quad()
{
  ShaderMeshSpec m;
  m.elems = {{0, 0, 0, 0, 4, 0, 2}};
  return m;
}
inline ShaderMeshSpec right_quad()
{
  ShaderMeshSpec m;
  m.elems = {{1, 1, 1, 0, 6, -1, 2}};
  return m;
}
