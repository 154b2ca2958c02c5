/*
 * Base for the mesh tests. loadDump builds a shader file from the test data for the ps20 target,
 * parses the written dump, looks up the instancing variables, and starts instancing with 16.
 * material makes a referenced ShaderMaterial, and frame and drawFrame render a frame and read its
 * pixels back. TearDown undoes what tests change (queued items, cache switch, hooked call tables,
 * variable ids, lightmap scene and pass) before releasing shaders, the dump and the driver.
 */
#pragma once
#include "../drv3d/drvTestUtil.h"
#include "../../prog/engine2/shaders/shadersInternal.h"
#include <shDumpAsm.h>
#include <shaders/ost_renderElemCache.h>
#include <shaders/ost_shaderElement.h>
#include <shaders/ost_shaderMesh.h>
#include <shaders/ost_shaderVars.h>
#include <testMain/testData.h>
#include <string>
#include <vector>

// The real driver headless (64 x 64) with a dump assembled from a file of the test data, and
// frames of element lists read back.
class ShaderMeshDrawFixture : public DriverTest
{
protected:
  static constexpr DWORD CLEAR_BLUE = 0xFF0000FF, RED = 0xFFFF0000, GREEN = 0xFF00FF00;

  void loadDump(const char *file)
  {
    ASSERT_TRUE(bringUp());
    ShaderDumpSource src;
    std::string err;
    ASSERT_TRUE(src.addFile(test_data_dir() + "/" + file, err)) << err;
    ShdDesc d;
    ASSERT_TRUE(src.build("ps20", d, err)) << err;
    bytes = write_shader_dump(d);
    ASSERT_TRUE(parse_shader_dump(bytes.data(), int(bytes.size()), false));
    shvar_instancing_const_begin = find_shader_var_id("instancing_const_begin");
    shvar_instancing_const_end = find_shader_var_id("instancing_const_end");
    init_instancing(16);
  }
  void TearDown() override
  {
    reset_instancing_state();
    set_instancing_enabled(true);
    term_instancing();
    render_elem_cache_calls = render_elem_cache_calls_default;
    shader_mesh_calls = shader_mesh_calls_default;
    shvar_instancing_const_begin = shvar_instancing_const_end = -1;
    current_lightmap_scene = nullptr;
    current_material_pass = 0;
    release_vdecl_cache();
    release_dump_shaders();
    release_shader_dump();
    DriverTest::TearDown();
  }
  // A material that was made gets one addRef, which the caller releases with delRef; a failed
  // new_shader_material gives null.
  ShaderMaterial *material(const char *cls, const char *script, Color4 diffuse = Color4(1, 0, 0, 1), TextureId tex = -1)
  {
    ShaderMaterialDesc desc;
    desc.textures[0] = tex;
    ShaderMaterialDesc::setString(desc.className, cls);
    ShaderMaterialDesc::setString(desc.script, script);
    desc.diffuse = diffuse;
    ShaderMaterial *m = new_shader_material(&desc);
    if (m)
      m->addRef();
    return m;
  }
  // One frame over the blue clear colour (draw does the drawing, the cache is flushed after it);
  // pixels with alpha 255.
  template <class Draw>
  std::vector<DWORD> frame(Draw draw)
  {
    return DriverTest::drawFrame(CLEAR_BLUE, [&] {
      draw();
      restore_fixed_pipeline_states();
    });
  }
  std::vector<DWORD> drawFrame(ShaderMesh::RElem *list, int count)
  {
    return frame([&] { ShaderMesh::renderElems(list, count); });
  }
  std::vector<DWORD> drawFrame(ShaderMesh &m) { return drawFrame(m.elems, m.numElems); }
  // The written dump, kept as a member after parse_shader_dump reads it.
  std::vector<uint8_t> bytes;
};
