/*
 * Checks global shader variables after a sample dump is loaded: how names map to variable ids and
 * global indices, that each typed setter writes only globals of its own type, and how texture
 * globals acquire and release driver textures. It also checks that reloads keep ids, and that
 * setting values from another thread beside a locked frame never shows a half-written value.
 * Accepted int, real and colour writes raise shader_globals_changed, which the tests clear and
 * inspect around each group of calls.
 */
#include "shTestUtil.h"
#include <shaders/ost_shaderVars.h>
#include <3d/ost_drv3d.h>
#include <atomic>
#include <thread>

// Declared here for the threaded test, which turns it on before enabling multithreaded access and
// off after disabling it.
void drv_set_main_thread(bool on);

class GlobalShaderVars : public ShaderDumpTest
{
protected:
  void SetUp() override
  {
    ShaderDumpTest::SetUp();
    ASSERT_TRUE(load(sample_desc()));
  }
};

TEST_F(GlobalShaderVars, IdsFollowTheSortedNames)
{
  std::vector<std::string> names = shader_dump_var_names(sample_desc());
  // Ids are the positions in shader_dump_var_names' list, and lookup is case sensitive, as
  // 'Light_dir' shows.
  for (size_t i = 0; i < names.size(); i++)
    EXPECT_EQ(find_shader_var_id(names[i].c_str()), int(i)) << names[i];
  EXPECT_EQ(find_shader_var_id("Light_dir"), -1);
  EXPECT_EQ(find_shader_var_id("nothing"), -1);
  // find_global_shader_var maps a variable id to its position among sample_desc's globals
  // (light_dir 0, world_fog 4); a plain variable, a class variable or -1 has none.
  EXPECT_EQ(find_global_shader_var(find_shader_var_id("diffuse_tex")), -1);
  EXPECT_EQ(find_global_shader_var(find_shader_var_id("specular")), -1);
  EXPECT_EQ(find_global_shader_var(-1), -1);
  EXPECT_EQ(find_global_shader_var(find_shader_var_id("light_dir")), 0);
  EXPECT_EQ(find_global_shader_var(find_shader_var_id("world_fog")), 4);
}

TEST_F(GlobalShaderVars, SettersWriteOnlyTheirOwnType)
{
  int ld = find_shader_var_id("light_dir"), fd = find_shader_var_id("fog_density");
  int pn = find_shader_var_id("material_pass_no"), tex = find_shader_var_id("scene_tex");
  int wf = find_shader_var_id("world_fog");
  shader_globals_changed = false;
  EXPECT_TRUE(set_global_shader_int(pn, 5));
  EXPECT_TRUE(shader_globals_changed);
  EXPECT_TRUE(set_global_shader_real(fd, 0.125f));
  EXPECT_TRUE(set_global_shader_color4(ld, 1, 2, 3, 4));

  // Type mismatches and non-globals answer false and write nothing.
  shader_globals_changed = false;
  // The calls run while the array is initialised, in the listed order and after the flag was
  // cleared, so the flag check below covers all of them.
  const struct
  {
    const char *what;
    bool result;
  } refused[] = {
    {"color4 into int", set_global_shader_color4(pn, 9, 9, 9, 9)},
    {"color4 into real", set_global_shader_color4(fd, 9, 9, 9, 9)},
    {"int into real", set_global_shader_int(fd, 9)},
    {"real into color4", set_global_shader_real(ld, 9)},
    {"int into texture", set_global_shader_int(tex, 9)},
    {"texture into int", set_global_shader_texture(pn, 9)},
    {"not global", set_global_shader_real(find_shader_var_id("diffuse_tex"), 9)},
    {"class variable", set_global_shader_color4(find_shader_var_id("specular"), 9, 9, 9, 9)},
    {"negative id", set_global_shader_int(-1, 9)},
    {"id past the names", set_global_shader_int(1000, 9)},
  };
  for (auto &r : refused)
    EXPECT_FALSE(r.result) << r.what;
  // The _by_index setter takes a global index, not a variable id: index 1 is fog_density, a real.
  set_global_shader_color4_by_index(1, 9, 9, 9, 9); // real global: refused
  set_global_shader_color4_by_index(-1, 9, 9, 9, 9);
  EXPECT_FALSE(shader_globals_changed);

  int i = 0;
  float f = 0, c[4] = {};
  EXPECT_TRUE(get_global_shader_int(pn, i));
  EXPECT_EQ(i, 5);
  EXPECT_TRUE(get_global_shader_real(fd, f));
  EXPECT_EQ(f, 0.125f);
  EXPECT_TRUE(get_global_shader_color4(ld, c));
  EXPECT_EQ(c[0], 1);
  EXPECT_EQ(c[3], 4);
  // Index 4 is world_fog, a colour4 global, so this write goes through and raises the flag again.
  set_global_shader_color4_by_index(4, 5, 6, 7, 8);
  EXPECT_TRUE(get_global_shader_color4(wf, c));
  EXPECT_EQ(c[0], 5);
  EXPECT_TRUE(shader_globals_changed);
}

namespace
{
std::vector<std::string> tex_calls;
}

TEST_F(GlobalShaderVars, TextureSetterReleasesThenAcquires)
{
  tex_calls.clear();
  shader_links.acquireTexture = [](int id) {
    tex_calls.push_back("acquire " + std::to_string(id));
    // Driver handles are the id plus 1000, so id 7 reads back as 1007.
    return uint32_t(id + 1000);
  };
  shader_links.releaseTexture = [](int id) { tex_calls.push_back("release " + std::to_string(id)); };
  int tex = find_shader_var_id("scene_tex");
  shader_globals_changed = false;
  EXPECT_TRUE(set_global_shader_texture(tex, 7));
  EXPECT_TRUE(set_global_shader_texture(tex, 7));
  // Texture writes, even a repeated one, leave the change flag alone; the repeat still releases
  // and re-acquires, as the expected call list shows.
  EXPECT_FALSE(shader_globals_changed);
  int id = 0;
  uint32_t drv = 0;
  EXPECT_TRUE(get_global_shader_texture(tex, id, drv));
  EXPECT_EQ(id, 7);
  EXPECT_EQ(drv, 1007u);
  release_global_shader_textures();
  EXPECT_TRUE(get_global_shader_texture(tex, id, drv));
  EXPECT_EQ(id, -1);
  EXPECT_EQ(drv, 0u);
  // The first release is of scene_tex's starting id -1. The final release comes from
  // release_global_shader_textures, which also resets the id to -1 and the handle to 0.
  EXPECT_EQ(tex_calls, (std::vector<std::string>{"release -1", "acquire 7", "release 7", "acquire 7", "release 7"}));
}

TEST_F(GlobalShaderVars, ReloadKeepsTheIds)
{
  int id = find_shader_var_id("world_fog");
  ASSERT_TRUE(load(sample_desc()));
  EXPECT_EQ(find_shader_var_id("world_fog"), id);
}

// A level's loading job sets globals while the frame, holding the driver lock, reads them and
// takes the change flag: the frame sees each value whole (ThreadSanitizer sees the race).
TEST_F(GlobalShaderVars, SetOnAnotherThreadBesideTheFrame)
{
  int pn = find_shader_var_id("material_pass_no"), ld = find_shader_var_id("light_dir");
  ASSERT_TRUE(set_global_shader_color4(ld, 0, 0, 0, 0));
  drv_set_main_thread(true);
  enable_multithreaded_access();
  std::atomic<bool> done{false};
  std::thread job([&] {
    for (int i = 0; i < 2000; i++)
    {
      set_global_shader_int(pn, i);
      set_global_shader_color4(ld, float(i), float(i), float(i), float(i));
    }
    done = true;
  });
  int torn = 0;
  while (!done)
  {
    driver_lock();
    float c[4] = {};
    get_global_shader_color4(ld, c);
    // The job writes all four components equal, so a frame whose first and last components differ
    // would have read a half-finished write.
    torn += c[0] != c[3];
    shader_globals_changed = false;
    driver_unlock();
  }
  job.join();
  disable_multithreaded_access();
  drv_set_main_thread(false);
  EXPECT_EQ(torn, 0);
  int v = -1;
  EXPECT_TRUE(get_global_shader_int(pn, v));
  EXPECT_EQ(v, 1999);
}
