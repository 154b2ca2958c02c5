/*
 * Tests PostFxRenderer against the one-colour shader of the meshes tests, which SetUp compiles
 * from source, writes as a dump and parses as the current shaders. The tests cover the quad that
 * init builds, the fill modes that render sets, clearing, rendering with no mesh, and the fatal
 * report for an unknown shader class. TearDown resets the global wireframe flag and releases the
 * vertex declarations, the dump's shaders and the dump before the driver fixture tears down.
 */
#include "../drv3d/drawRecorder.h"
#include "../../prog/engine2/shaders/shadersInternal.h"
#include <shDumpAsm.h>
#include <shaders/ost_postFx.h>
#include <shaders/ost_shaderDump.h>
#include <shaders/ost_shaderMaterial.h>
#include <shaders/ost_shaderMesh.h>
#include <testMain/testData.h>
#include <workCycle/ost_workCycle.h>
#include <string.h>

namespace
{
class PostFxTest : public RecordedDriverTest
{
protected:
  void SetUp() override
  {
    RecordedDriverTest::SetUp();
    ShaderDumpSource src;
    std::string err;
    // The meshes tests' one-colour shader.
    std::string dir = test_data_dir();
    // test_data_dir ends in postFx/data; cutting that off leaves the common parent that holds
    // meshes/data.
    dir = dir.substr(0, dir.size() - strlen("postFx/data"));
    ASSERT_TRUE(src.addFile(dir + "meshes/data/tint.shd", err)) << err;
    ShdDesc d;
    ASSERT_TRUE(src.build("ps20", d, err)) << err;
    // Kept as a fixture field, so the buffer given to parse_shader_dump lives for the whole test.
    bytes = write_shader_dump(d);
    ASSERT_TRUE(parse_shader_dump(bytes.data(), int(bytes.size()), false));
  }
  void TearDown() override
  {
    wireframe = false;
    release_vdecl_cache();
    release_dump_shaders();
    release_shader_dump();
    RecordedDriverTest::TearDown();
  }
  std::vector<uint8_t> bytes;
};

TEST_F(PostFxTest, QuadCoversTheScreenAndTheFillModeFollowsTheWireframeSetting)
{
  PostFxRenderer r;
  r.init("tint");
  ASSERT_NE(r.getMesh(), nullptr);
  ASSERT_NE(r.getMat(), nullptr);
  ASSERT_EQ(r.getMesh()->numElems, 1);
  EXPECT_EQ(r.getMesh()->elems[0].numV, 4);
  EXPECT_EQ(r.getMesh()->elems[0].numFaces, 2);
  for (bool wf : {true, false})
  {
    wireframe = wf;
    ASSERT_TRUE(beginscene());
    rec().clearLog();
    r.render();
    EXPECT_TRUE(endscene());
    std::vector<DWORD> fills;
    for (auto &s : rec().states)
      if (s.first == D3DRS_FILLMODE)
        fills.push_back(s.second);
    // Two fill-mode writes per render: solid first, then the mode matching wireframe.
    ASSERT_EQ(fills.size(), 2u) << wf;
    EXPECT_EQ(fills[0], DWORD(D3DFILL_SOLID));
    EXPECT_EQ(fills[1], DWORD(wf ? D3DFILL_WIREFRAME : D3DFILL_SOLID));
    EXPECT_EQ(renderStateValue(D3DRS_ZWRITEENABLE), 1);
  }
  // A second init replaces the mesh and the material.
  r.init("tint");
  EXPECT_NE(r.getMesh(), nullptr);
  r.clear();
  EXPECT_EQ(r.getMesh(), nullptr);
  EXPECT_EQ(r.getMat(), nullptr);
}

TEST_F(PostFxTest, RendererWithoutAMeshDoesNothing)
{
  PostFxRenderer r;
  rec().clearLog();
  r.render();
  EXPECT_TRUE(rec().states.empty());
}

TEST_F(PostFxTest, MissingShaderClassIsFatal)
{
  EXPECT_DEATH(
    {
      PostFxRenderer r;
      r.init("no_such_shader");
    },
    fatal_report_starts("can't create ShaderMaterial for 'no_such_shader'"));
}
} // namespace
