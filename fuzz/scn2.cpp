// Binary scene ("scn2") over the fixed scene dump and real driver textures (offscreen window,
// llvmpipe); the input's size picks static bump and the level flag. An accepted scene is sorted,
// drawn in both passes from two views, asked for its lightmaps and has a texture replaced.
#include "fuzzDriver.h"
#include "fuzzSceneDump.h"
#include <3d/ost_drvTextures.h>
#include <ioSys/ost_memIo.h>
#include <scene/ost_binaryDumpScene.h>
#include <scene/ost_currentView.h>
#include <shaders/ost_shaderVars.h>

static volatile uintptr_t sink;

static bool scn2_dump_ready()
{
  static std::vector<uint8_t> dump = [] {
    ShdDesc d = fuzz_scene_dump_desc();
    d.globals.push_back({"lightmap_type", 0, {}, 0});
    d.globals.push_back({"lightmap_scale", 1, {1.f}});
    for (const char *t : {"ambient_color_tex", "directional_color_tex", "direction_and_size_tex", "direction_z_tex"})
      d.globals.push_back({t, 3, {}, -1});
    return write_shader_dump(d);
  }();
  static bool ready = false;
  if (!ready && parse_shader_dump(dump.data(), int(dump.size()), false))
  {
    shader_links.acquireTexture = [](int id) { return uint32_t(id + 1); };
    shader_links.releaseTexture = [](int) {};
    ready = true;
  }
  return ready;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 18 || !scn2_dump_ready())
    return 0;
  use_static_bump = size & 1;
  fuzz_guard([&] {
    Tab<TextureId> level;
    level.push_back(BAD_TEXTUREID);
    level.push_back(7);
    BinaryDumpScene scene;
    InPlaceMemLoadCB cb(data, int(size));
    scene.load(cb, level, size & 2);
    if (beginscene())
    {
      for (float x : {0.f, 60.f})
      {
        set_current_view(Point3(x, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1));
        scene.sortObjects();
        scene.render();
        scene.renderTrans();
      }
      endscene();
    }
    for (int i = -1; i <= scene.lightmaps.size(); i++)
      sink = sink + uintptr_t(scene.getLightmapTexture(i)) + scene.setLightmap(i);
    sink = sink + scene.replaceTexture(7, 8);
    release_global_shader_textures();
  });
  return 0;
}
