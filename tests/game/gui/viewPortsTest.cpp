// The game GUI's 3D view ports on the headless driver: the six Lua functions on a script state,
// a view port's tree drawn into its texture, the screen-to-plane mapping and a view port shown on
// the generated level's floor in place of the floor texture.
#include "../levelFrameFixture.h"
#include <testMain/fatalReport.h>
#include <gameGuiLua.h>
#include <viewPorts.h>
#include <bindLua/ost_luaClasses.h>
#include <bindLua/ost_scriptSys.h>
#include <gui/ost_stdGuiRender.h>
#include <guiLua/ost_gui.h>
#include <guiLua/ost_guiLib.h>
#include <guiLua/ost_guiStd.h>
#include <guiLua/ost_scriptObject.h>
#include <3d/ost_drvTextures.h>
#include <math/ost_tmatrixOps.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <math.h>
#include <memory>

namespace
{
constexpr uint32_t RED = 0xFFE02010, GREEN = 0xFF20C040, BLUE = 0xFF3050E0, YELLOW = 0xFFF0D020;

// Pixels of two frames that differ by more than 2 in a channel.
int changed_pixels(const std::vector<DWORD> &a, const std::vector<DWORD> &b)
{
  int n = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); i++)
    for (int sh = 0; sh < 24; sh += 8)
      if (abs(int((a[i] >> sh) & 255) - int((b[i] >> sh) & 255)) > 2)
      {
        n++;
        break;
      }
  return n + int(a.size() > b.size() ? a.size() - b.size() : b.size() - a.size());
}

// The generated level's game folder and driver, with a GUI script state as the game GUI makes
// it: lua_script_init, the gui library and the view ports' functions.
class ViewPortTest : public LevelFrameFixture
{
protected:
  lua_State *L = nullptr;
  std::unique_ptr<GuiOsWindow> window;

  void startGui()
  {
    bringUpGame();
    StdGuiRender::init();
    window.reset(new GuiOsWindow(nullptr));
    window->setScreenSize(W, H);
    main_gui_window = window.get();
    FILE *f = nullptr;
    if (mkdir("scripts", 0755) == 0 && mkdir("scripts/LuaSys", 0755) == 0)
      f = fopen("scripts/LuaSys/common.lua", "wb");
    ASSERT_NE(f, nullptr);
    fputs("gui = {} scale = {setDest = function() end}\n", f);
    fclose(f);
    L = lua_script_init();
    ASSERT_NE(L, nullptr);
    lua_pushcfunction(L, lua_register_gui_functions);
    lua_call(L, 0, 0);
    register_lua_vector3_class(L);
    register_view_port_lua(L);
  }
  void TearDown() override
  {
    free_all_view_ports();
    if (L)
    {
      release_script_state_objects(L);
      lua_close(L);
    }
    main_gui_window = nullptr;
    window.reset();
    StdGuiRender::close();
    LevelFrameFixture::TearDown();
  }
  void run(const std::string &code)
  {
    ASSERT_EQ(luaL_loadbuffer(L, code.data(), code.size(), "=test"), 0) << lua_tostring(L, -1);
    lua_protected_call(L, 0, 0);
  }
  double num(const std::string &expr)
  {
    run("result = " + expr);
    lua_getglobal(L, "result");
    double v = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return v;
  }
  Point3 vec(const std::string &expr)
  {
    run("result = " + expr);
    lua_getglobal(L, "result");
    Point3 p = lua_get_vector3(L, -1);
    lua_pop(L, 1);
    return p;
  }
  // A script node of one colour over the rectangle (x, y, w, h) of the view port's texture, as the
  // Lua global `name`.
  void colourNode(const char *name, int index, float x, float y, float w, float h, uint32_t colour)
  {
    GuiNode *n = new GuiNode(L);
    StdGuiBoxVisual *box = new StdGuiBoxVisual(Z3DCOLOR(colour), Z3DCOLOR(colour), 0.f);
    box->rect.xSize.parentWidth = 100;
    box->rect.ySize.parentHeight = 100;
    n->setBackVisual(box, nullptr);
    // The view port's node lies where the main root lays it out; the texture's origin is its corner.
    const GuiRect &origin = get_view_port(index)->node->rect;
    n->rect.align = GuiRect::ALIGN_LEFT | GuiRect::ALIGN_TOP;
    n->rect.xOffset.pixels = x - origin.x;
    n->rect.yOffset.pixels = y - origin.y;
    n->rect.xSize.pixels = w;
    n->rect.ySize.pixels = h;
    n->pushToLua(L);
    lua_setglobal(L, name);
  }
  // Four quadrants of the texture in red, green (top), blue, yellow (bottom).
  void quadrants(int index, int size)
  {
    float s = float(size) / 2;
    colourNode("q0", index, 0, 0, s, s, RED);
    colourNode("q1", index, s, 0, s, s, GREEN);
    colourNode("q2", index, 0, s, s, s, BLUE);
    colourNode("q3", index, s, s, s, s, YELLOW);
    char b[160];
    snprintf(b, sizeof(b), "for _, q in ipairs({q0, q1, q2, q3}) do add_node_to_view_port(%d, q) end", index);
    run(b);
  }
  std::vector<DWORD> readTexture(int index)
  {
    ViewPort *vp = get_view_port(index);
    std::vector<DWORD> px(size_t(vp->width) * vp->height);
    EXPECT_TRUE(static_cast<Texture *>(vp->texture)->readRenderTargetImage((uint8_t *)px.data(), vp->width * 4, 0, 0,
      vp->width, vp->height, 0));
    return px;
  }
};

TEST_F(ViewPortTest, CreationAnswersIndicesInOrderAndStartsAgainAfterFreeing)
{
  startGui();
  EXPECT_EQ(num("create_3D_view_port(256, 128)"), 0);
  EXPECT_EQ(num("create_3D_view_port('64', 32.9)"), 1);
  ASSERT_EQ(view_port_count(), 2);
  EXPECT_EQ(get_view_port(0)->width, 256);
  EXPECT_EQ(get_view_port(0)->height, 128);
  EXPECT_EQ(get_view_port(1)->width, 64);
  EXPECT_EQ(get_view_port(1)->height, 32);
  // Each view port's node hangs under the main window's root.
  GuiNode *root = window->getRoot();
  ASSERT_EQ(root->childCount(), 2);
  EXPECT_EQ(root->getChild(0), get_view_port(0)->node.get());
  EXPECT_EQ(get_view_port(0)->ownTexId, BAD_TEXTUREID);
  EXPECT_EQ(get_view_port(0)->replacedTexId, BAD_TEXTUREID);

  // Nine more grow the list past its first eight entries.
  for (int i = 2; i < 11; i++)
    EXPECT_EQ(num("create_3D_view_port(16, 16)"), i);

  free_all_view_ports();
  EXPECT_EQ(view_port_count(), 0);
  EXPECT_EQ(root->childCount(), 0);
  EXPECT_EQ(num("create_3D_view_port(32, 32)"), 0);
}

TEST_F(ViewPortTest, ARenderTargetTheDriverCannotMakeIsFatal)
{
  startGui();
  EXPECT_DEATH(run("create_3D_view_port(0, 0)"), fatal_report_starts("Driver3d error:\ncreate_tex: no size specified"));
}

TEST_F(ViewPortTest, ScriptNodesAreDrawnIntoTheTextureAndAnOpenGuiPassResumes)
{
  startGui();
  ASSERT_EQ(num("create_3D_view_port(64, 64)"), 0);
  quadrants(0, 64);
  StdGuiRender::start_render(640, 360);
  StdGuiRender::set_viewport({10, 20, 300, 200});
  run("render_view_port(0)");
  EXPECT_TRUE(StdGuiRender::render_started);
  float w = 0, h = 0;
  StdGuiRender::get_logical_size(w, h);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 360);
  ASSERT_EQ(StdGuiRender::get_viewport_depth(), 2);
  const StdGuiRender::Rect &clip = StdGuiRender::get_viewport();
  EXPECT_EQ(clip.x0, 10);
  EXPECT_EQ(clip.y0, 20);
  EXPECT_EQ(clip.x1, 300);
  EXPECT_EQ(clip.y1, 200);
  StdGuiRender::restore_viewport();
  StdGuiRender::end_render();
  RenderTargetDesc rt;
  get_render_target_desc(rt);
  EXPECT_EQ(rt.tex, nullptr) << "the back buffer is the target again";

  std::vector<DWORD> px = readTexture(0);
  struct
  {
    int x, y;
    uint32_t colour;
  } const cases[] = {{5, 5, RED}, {58, 5, GREEN}, {5, 58, BLUE}, {58, 58, YELLOW}, {31, 31, RED}, {32, 32, YELLOW}};
  for (const auto &c : cases)
    EXPECT_EQ(px[size_t(c.y) * 64 + c.x], c.colour) << c.x << ", " << c.y;

  // A node that the script deletes leaves the view port's tree; the rest still draws.
  run("q0:delete() render_view_port(0)");
  EXPECT_EQ(get_view_port(0)->node->childCount(), 3);
  EXPECT_EQ(readTexture(0)[58 * 64 + 58], YELLOW);
}

TEST_F(ViewPortTest, ABadIndexChangesNothingAndMapsToZero)
{
  startGui();
  ASSERT_EQ(num("create_3D_view_port(32, 32)"), 0);
  colourNode("loose", 0, 0, 0, 8, 8, RED);
  run("add_node_to_view_port(1, loose) add_node_to_view_port(-1, loose)"
      " set_render_target_to_view_port(5, 'testlevel_floor')"
      " set_view_port_info_tm(2, Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 5))"
      " render_view_port(7) render_view_port(-3)");
  EXPECT_EQ(get_view_port(0)->node->childCount(), 0);
  EXPECT_EQ(find_managed_texture_id("3dviewport_from_testlevel_floor"), BAD_TEXTUREID);
  EXPECT_EQ(view_port_count(), 1);
  set_perspective(1, 1, 0.5f, 100);
  Point3 p = vec("screen_to_view_port(3, 10, 10)");
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 0);
  EXPECT_EQ(p.z, 0);
}

// A camera turned off the axes, its view's perspective and the driver's full viewport.
class ViewPortMapping : public ViewPortTest
{
protected:
  static constexpr float WK = 0.9f, HK = 1.6f;
  TMatrix cam{};
  int vw = 0, vh = 0;

  void setCamera()
  {
    Point3 pos(1, 3, -2), fwd = tmops::mul(Point3(0.3f, -0.4f, 1), 1.f / tmops::length(Point3(0.3f, -0.4f, 1)));
    Point3 right = tmops::cross(Point3(0, 1, 0), fwd);
    right = tmops::mul(right, 1.f / tmops::length(right));
    Point3 up = tmops::cross(fwd, right);
    tmops::set_axis(cam, 0, right);
    tmops::set_axis(cam, 1, up);
    tmops::set_axis(cam, 2, fwd);
    tmops::set_axis(cam, 3, pos);
    main_camera_tm = cam;
    ASSERT_TRUE(set_perspective(WK, HK, 0.5f, 100));
    float zn, zf;
    int x, y;
    ASSERT_TRUE(getview(x, y, vw, vh, zn, zf));
  }
  void TearDown() override
  {
    main_camera_tm = TMatrix{};
    ViewPortTest::TearDown();
  }
  // The screen point of a world point through the camera and the perspective.
  std::pair<float, float> project(const Point3 &p) const
  {
    TMatrix view{};
    EXPECT_TRUE(tmops::inverse_tm(cam, view));
    Point3 v = tmops::transform(view, p);
    float nx = v.x * WK / v.z, ny = v.y * HK / v.z;
    return {float(vw / 2) + nx * float(vw / 2), float(vh / 2) - ny * float(vh / 2)};
  }
  std::string vec3(const Point3 &p) const
  {
    char b[96];
    snprintf(b, sizeof(b), "Vector3(%.9g, %.9g, %.9g)", p.x, p.y, p.z);
    return b;
  }
};

TEST_F(ViewPortMapping, TheViewportCentreMapsAlongTheCameraForwardAxis)
{
  startGui();
  setCamera();
  ASSERT_EQ(num("create_3D_view_port(32, 32)"), 0);
  // A slanted plane ahead of the camera: the normal is -(a x up) normalised.
  Point3 a(1, 0.2f, 0.3f), up(0, 1, 0.5f), origin(2, 1, 6);
  run("set_view_port_info_tm(0, " + vec3(a) + ", " + vec3(up) + ", " + vec3(origin) + ")");
  Point3 n = tmops::cross(a, up);
  n = tmops::mul(n, -1.f / tmops::length(n));
  const TMatrix &plane = get_view_port(0)->plane;
  EXPECT_NEAR(plane.m[2][0], n.x, 1e-6f);
  EXPECT_NEAR(plane.m[2][1], n.y, 1e-6f);
  EXPECT_NEAR(plane.m[2][2], n.z, 1e-6f);

  char call[96];
  snprintf(call, sizeof(call), "screen_to_view_port(0, %d, %d)", vw / 2, vh / 2);
  Point3 hit = tmops::add(vec(call), origin);
  Point3 along = tmops::sub(hit, tmops::axis(cam, 3));
  Point3 fwd = tmops::axis(cam, 2);
  EXPECT_GT(tmops::dot(along, fwd), 1.f);
  EXPECT_NEAR(tmops::length(tmops::cross(along, fwd)), 0, 1e-4f) << "on the forward axis";
  EXPECT_NEAR(tmops::dot(tmops::sub(hit, origin), n), 0, 1e-4f) << "on the plane";

  // Points of the plane off the centre come back from their screen positions.
  for (Point3 local : {Point3(0, 0, 0), Point3(1.5f, -0.5f, 0), Point3(-2, 1, 0)})
  {
    Point3 in_plane = tmops::add(tmops::mul(tmops::axis(plane, 0), local.x), tmops::mul(tmops::axis(plane, 1), local.y));
    Point3 p = tmops::add(origin, in_plane);
    p = tmops::sub(p, tmops::mul(n, tmops::dot(tmops::sub(p, origin), n))); // up is not square to a
    auto [sx, sy] = project(p);
    snprintf(call, sizeof(call), "screen_to_view_port(0, %.9g, %.9g)", sx, sy);
    Point3 got = vec(call), want = tmops::sub(p, origin);
    EXPECT_NEAR(got.x, want.x, 1e-3f) << sx << ", " << sy;
    EXPECT_NEAR(got.y, want.y, 1e-3f) << sx << ", " << sy;
    EXPECT_NEAR(got.z, want.z, 1e-3f) << sx << ", " << sy;
  }
}

TEST_F(ViewPortMapping, NoHitAndNoPerspectiveMapToZero)
{
  startGui();
  setCamera();
  ASSERT_EQ(num("create_3D_view_port(32, 32)"), 0);
  char call[96];
  snprintf(call, sizeof(call), "screen_to_view_port(0, %d, %d)", vw / 2, vh / 2);
  auto is_zero = [](const Point3 &p) { return p.x == 0 && p.y == 0 && p.z == 0; };

  EXPECT_TRUE(is_zero(vec(call))) << "no plane set yet";
  // The plane's normal square to the camera's forward axis: the centre ray runs along the plane.
  Point3 fwd = tmops::axis(cam, 2), right = tmops::axis(cam, 0);
  run("set_view_port_info_tm(0, " + vec3(fwd) + ", " + vec3(right) + ", Vector3(0, 0, 9))");
  EXPECT_NEAR(tmops::dot(tmops::axis(get_view_port(0)->plane, 2), fwd), 0, 1e-6f);
  EXPECT_TRUE(is_zero(vec(call)));

  // A plane the ray meets, then a projection that is no perspective.
  run("set_view_port_info_tm(0, Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 9))");
  EXPECT_FALSE(is_zero(vec(call)));
  TMatrix4 ortho;
  ortho.identity();
  ASSERT_TRUE(settm(TM_PROJ, ortho));
  float wk, hk, zn, zf;
  ASSERT_FALSE(drv_get_perspective(wk, hk, zn, zf));
  EXPECT_TRUE(is_zero(vec(call)));
}

// The level's floor in view from above, away from the boxes, the blended quad and the particle.
class ViewPortLevel : public ViewPortTest
{
protected:
  TestLevelSpec spec;

  void startLevel()
  {
    startGui();
    spec.withFlowPs = false;
    loadLevel(spec);
    game_main_scene.lookAt(Point3(0, 12, -2), Point3(0, 0, 8));
  }
  DWORD at(const std::vector<DWORD> &px, const Point3 &p)
  {
    auto [x, y] = level_frame_project(p, W, H);
    EXPECT_TRUE(x >= 0 && x < W && y >= 0 && y < H);
    return px[size_t(y) * W + size_t(x)];
  }
  bool lit(DWORD got, uint32_t diffuse, uint32_t lightmap)
  {
    float want[3];
    test_level_lit_colour(diffuse, lightmap, spec.tint, want);
    float have[3] = {float((got >> 16) & 255), float((got >> 8) & 255), float(got & 255)};
    for (int i = 0; i < 3; i++)
      if (fabsf(have[i] - want[i]) > 2.5f)
        return false;
    return true;
  }
  // Floor points under the texture's quadrants (u = (x + 8) / 16, v = z / 16), and a box face.
  const Point3 nearLeft{-5, 0, 3}, nearRight{5, 0, 3}, farLeft{-6.5f, 0, 13.5f}, farRight{6.5f, 0, 13.5f};
  const Point3 boxTop{-3, 2, 8};
};

TEST_F(ViewPortLevel, AGuiNodeInAViewPortBoundToTheFloorShowsOnTheFloor)
{
  startLevel();
  std::vector<DWORD> before = frame();
  for (const Point3 &p : {nearLeft, nearRight, farLeft, farRight})
    EXPECT_TRUE(lit(at(before, p), spec.floorDiffuse, spec.floorLightmap)) << std::hex << at(before, p);

  ASSERT_EQ(num("create_3D_view_port(64, 64)"), 0);
  quadrants(0, 64);
  run("set_render_target_to_view_port(0, 'testlevel_floor') render_view_port(0)");
  EXPECT_NE(find_managed_texture_id("3dviewport_from_testlevel_floor"), BAD_TEXTUREID);
  std::vector<DWORD> px = frame();
  EXPECT_TRUE(lit(at(px, nearLeft), RED, spec.floorLightmap)) << std::hex << at(px, nearLeft);
  EXPECT_TRUE(lit(at(px, nearRight), GREEN, spec.floorLightmap)) << std::hex << at(px, nearRight);
  EXPECT_TRUE(lit(at(px, farLeft), BLUE, spec.floorLightmap)) << std::hex << at(px, farLeft);
  EXPECT_TRUE(lit(at(px, farRight), YELLOW, spec.floorLightmap)) << std::hex << at(px, farRight);
  EXPECT_EQ(at(px, boxTop), at(before, boxTop)) << "the boxes keep their textures";

  // What the script draws next shows in the next frame.
  colourNode("cover", 0, 0, 0, 64, 64, BLUE);
  run("add_node_to_view_port(0, cover) render_view_port(0)");
  EXPECT_TRUE(lit(at(frame(), nearRight), BLUE, spec.floorLightmap));

  // Freeing gives the floor its own texture back and drops the view port's name.
  free_all_view_ports();
  px = frame();
  for (const Point3 &p : {nearLeft, nearRight, farLeft, farRight})
    EXPECT_TRUE(lit(at(px, p), spec.floorDiffuse, spec.floorLightmap)) << std::hex << at(px, p);
  EXPECT_EQ(find_managed_texture_id("3dviewport_from_testlevel_floor"), BAD_TEXTUREID);
}

TEST_F(ViewPortLevel, BindingToANameNoLevelTextureHasChangesNothing)
{
  startLevel();
  std::vector<DWORD> before = frame();
  add_managed_texture("tex_no_level_material_uses");
  ASSERT_EQ(num("create_3D_view_port(64, 64)"), 0);
  quadrants(0, 64);
  run("set_render_target_to_view_port(0, 'no_such_texture') set_render_target_to_view_port(0, 17)"
      " render_view_port(0)");
  EXPECT_EQ(find_managed_texture_id("3dviewport_from_no_such_texture"), BAD_TEXTUREID);
  EXPECT_EQ(get_view_port(0)->replacedTexId, BAD_TEXTUREID);
  EXPECT_EQ(changed_pixels(frame(), before), 0);
  run("set_render_target_to_view_port(0, 'tex_no_level_material_uses') render_view_port(0)");
  EXPECT_EQ(changed_pixels(frame(), before), 0);
}

TEST_F(ViewPortLevel, BindingAgainReusesTheRegistrationAndFreeingRestoresEveryTexture)
{
  startLevel();
  std::vector<DWORD> before = frame();
  ASSERT_EQ(num("create_3D_view_port(64, 64)"), 0);
  ASSERT_EQ(num("create_3D_view_port(32, 32)"), 1);
  quadrants(0, 64);
  colourNode("other", 1, 0, 0, 32, 32, YELLOW);
  run("add_node_to_view_port(1, other) render_view_port(0) render_view_port(1)");

  // The same view port bound twice keeps its registration, and a second one bound to the same
  // texture is not fatal: the floor keeps the first view port.
  run("set_render_target_to_view_port(0, 'testlevel_floor')");
  TextureId own = get_view_port(0)->ownTexId;
  EXPECT_EQ(find_managed_texture_id("3dviewport_from_testlevel_floor"), own);
  run("set_render_target_to_view_port(0, 'testlevel_floor') set_render_target_to_view_port(1, 'testlevel_floor')");
  EXPECT_EQ(get_view_port(0)->ownTexId, own);
  EXPECT_EQ(find_managed_texture_id("3dviewport_from_testlevel_floor"), own);
  EXPECT_EQ(get_view_port(1)->ownTexId, BAD_TEXTUREID);
  std::vector<DWORD> px = frame();
  EXPECT_TRUE(lit(at(px, nearLeft), RED, spec.floorLightmap)) << std::hex << at(px, nearLeft);

  // Bound to a box next, the view port gives the floor its texture back.
  run("set_render_target_to_view_port(0, 'testlevel_box0')");
  EXPECT_EQ(get_view_port(0)->replacedTexId, find_managed_texture_id("testlevel_box0"));
  EXPECT_EQ(find_managed_texture_id("3dviewport_from_testlevel_box0"), get_view_port(0)->ownTexId);
  EXPECT_EQ(find_managed_texture_id("3dviewport_from_testlevel_floor"), BAD_TEXTUREID);
  px = frame();
  EXPECT_TRUE(lit(at(px, nearLeft), spec.floorDiffuse, spec.floorLightmap)) << std::hex << at(px, nearLeft);
  EXPECT_NE(at(px, boxTop), at(before, boxTop));
  // The floor is free again for the second view port; the first one's own texture is no level
  // texture to stand in for.
  run("set_render_target_to_view_port(1, 'testlevel_floor')");
  EXPECT_TRUE(lit(at(frame(), nearLeft), YELLOW, spec.floorLightmap));
  TextureId own1 = get_view_port(1)->ownTexId;
  run("set_render_target_to_view_port(0, '3dviewport_from_testlevel_floor')");
  EXPECT_EQ(get_view_port(0)->replacedTexId, find_managed_texture_id("testlevel_box0"));
  EXPECT_EQ(find_managed_texture_id("3dviewport_from_3dviewport_from_testlevel_floor"), BAD_TEXTUREID);
  EXPECT_EQ(get_view_port(1)->ownTexId, own1);

  // Freeing swaps every material back before the names go, so the level draws as before and the
  // names can be registered again.
  free_all_view_ports();
  EXPECT_EQ(changed_pixels(frame(), before), 0);
  EXPECT_EQ(find_managed_texture_id("3dviewport_from_testlevel_floor"), BAD_TEXTUREID);
  EXPECT_EQ(find_managed_texture_id("3dviewport_from_testlevel_box0"), BAD_TEXTUREID);
  ASSERT_EQ(num("create_3D_view_port(64, 64)"), 0);
  run("set_render_target_to_view_port(0, 'testlevel_floor')");
  EXPECT_NE(find_managed_texture_id("3dviewport_from_testlevel_floor"), BAD_TEXTUREID);
}
} // namespace
