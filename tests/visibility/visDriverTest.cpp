/*
 * Implements the visibility driver fixture. SetUp and TearDown wrap the base driver fixture: both
 * clear the global checker pointer, and teardown also closes the checker and releases the occluder
 * set, vertex-declaration cache and shader dump before the driver goes down. bringUpWithDump
 * compiles the test dump source, or given text, for ps20, writes it to bytes and parses them back.
 * makeChecker fills the fixture's checker from game parameters. placeCamera feeds one orthonormal
 * basis to both the current view and the driver.
 */
#include "visDriverTest.h"
#include "../../prog/engine2/shaders/shadersInternal.h"
#include <math/ost_tmatrixOps.h>
#include <shDumpAsm.h>
#include <shDumpWrite.h>
#include <shaders/ost_shaderDump.h>
#include <testMain/testData.h>

using namespace tmops;

void VisibilityDriverTest::SetUp()
{
  DriverTest::SetUp();
  visibility_checker = nullptr;
}

void VisibilityDriverTest::TearDown()
{
  checker.close();
  // The global holds the address of this fixture's checker member, so it is cleared before the
  // fixture is destroyed.
  visibility_checker = nullptr;
  destroy_occluder_set();
  release_vdecl_cache();
  release_dump_shaders();
  release_shader_dump();
  DriverTest::TearDown();
}

std::string VisibilityDriverTest::dumpSourceWith(const std::string &from, const std::string &to, bool every)
{
  std::string text;
  // If the file cannot be opened, text stays empty, no replacement happens and an empty string is
  // returned.
  if (FILE *f = fopen((test_data_dir() + "/occlusion.shd").c_str(), "rb"))
  {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
      text.append(buf, n);
    fclose(f);
  }
  // The next search starts after the inserted text, so a replacement that contains from is not
  // matched again: replacing "a" with "aa" in "ab" gives "aab" and searching resumes at index 2.
  for (size_t at = text.find(from); at != std::string::npos; at = every ? text.find(from, at + to.size()) : std::string::npos)
    text.replace(at, from.size(), to);
  return text;
}

void VisibilityDriverTest::bringUpWithDump(const std::string &source)
{
  ASSERT_TRUE(bringUp());
  ShaderDumpSource src;
  std::string err;
  if (source.empty())
  {
    ASSERT_TRUE(src.addFile(test_data_dir() + "/occlusion.shd", err)) << err;
  }
  else
  {
    ASSERT_TRUE(src.addText("occlusion.shd", source, err)) << err;
  }
  ShdDesc d;
  ASSERT_TRUE(src.build("ps20", d, err)) << err;
  std::vector<uint8_t> bytes = write_shader_dump(d);
  ASSERT_TRUE(parse_shader_dump(bytes.data(), int(bytes.size()), false));
}

void VisibilityDriverTest::makeChecker(const char *game_params)
{
  useGameParams(game_params);
  init_scene_visibility(&checker, &gameParams);
  visibility_checker = &checker;
}

void VisibilityDriverTest::placeCamera(const Point3 &pos, const Point3 &forward, float zn)
{
  Point3 f = mul(forward, 1.f / length(forward));
  // +y is the up hint unless forward lies within about 25 degrees of it (|f.y| >= 0.9), where the
  // cross product would nearly vanish, so +z is used instead.
  Point3 up0 = fabsf(f.y) < 0.9f ? Point3(0, 1, 0) : Point3(0, 0, 1);
  Point3 right = cross(up0, f);
  right = mul(right, 1.f / length(right));
  Point3 up = cross(f, right);
  set_current_view(pos, right, up, f);
  ASSERT_TRUE(settm(TM_VIEW, current_view.viewTm));
  ASSERT_TRUE(set_perspective(1, 1, zn, 1000));
}
