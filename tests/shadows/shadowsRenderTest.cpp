#include "shadowsFixture.h"
#include <3d/ost_drvTextures.h>
#include <string.h>
#include <tuple>

namespace
{
using Shadows = ShadowsFixture;

// What the caster sees while it draws: the split (viewport x over its width), the mirrored-culling
// flag, the device's cull mode and renderModelForShadow.
class RecordingCaster final : public ShadowRenderObject
{
public:
  struct Call
  {
    int split;
    bool mirrored;
    DWORD cull;
    int renderModel;
  };
  std::vector<Call> calls;
  void renderShadow() override
  {
    int x, y, w, h;
    float zn, zf;
    getview(x, y, w, h, zn, zf);
    DWORD cull = 0;
    get_d3d_device()->GetRenderState(D3DRS_CULLMODE, &cull);
    int model = -1;
    get_global_shader_int(find_shader_var_id("renderModelForShadow"), model);
    calls.push_back({w > 0 ? x / w : -1, drv_mirrored_culling, cull, model});
  }
};

BBox3 box_around(const Point3 &c, float e)
{
  BBox3 b;
  b.lim[0] = Point3(c.x - e, c.y - e, c.z - e);
  b.lim[1] = Point3(c.x + e, c.y + e, c.z + e);
  return b;
}

void add_caster(RecordingCaster &c, const Point3 &at) { shadows_add_caster(at, 0.9f, box_around(at, 0.5f), 0, &c); }

const Point3 DOWN(0, -1, 0);

// The depth map's format and sampler by what the device offers.
TEST_F(Shadows, DepthFormatTable)
{
  struct Case
  {
    const char *what;
    bool sampleDepth;              // D24S8 and DF16 sampled as depth
    std::vector<D3DFORMAT> refused; // besides
    uint32_t caps2;
    uint32_t format;
    int vendor, size;
  } cases[] = {
    {"shader model 3.0 card", false, {}, 0, TEXFMT_R16F | TEXCF_RTARGET | TEXCF_SCREENDEPTH, 0, 512},
    {"depth textures", true, {}, 0, TEXFMT_D24S8 | TEXCF_RTARGET, 2, 1024},
    // 1024 asked; the screen-bound target is held to the 1280 x 720 screen's depth buffer.
    {"four-sample fetch", false, {}, 1u << 14, TEXFMT_R16F | TEXCF_RTARGET | TEXCF_SCREENDEPTH, 1, 512},
    {"only R32F", false, {D3DFMT_R16F}, 0, TEXFMT_R32F | TEXCF_RTARGET | TEXCF_SCREENDEPTH, 0, 512},
    {"only a colour target", false, {D3DFMT_R16F, D3DFMT_R32F}, 0, TEXCF_RTARGET, 0, 512},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    startShadows(
      [&](OstD3D9Adapter &a) {
        if (c.sampleDepth)
          a.unsampledDepthFormats.clear();
        a.refusedFormats = c.refused;
      },
      nullptr, c.caps2);
    EXPECT_EQ(shadows.depthFormat, c.format);
    EXPECT_EQ(shadows.hardwareVendor, c.vendor);
    EXPECT_EQ(shaderInt("hardware_vendor"), c.vendor);
    EXPECT_EQ(shadows.depthSize, c.size);
    ASSERT_NE(shadows.depthMap, nullptr);
    TextureInfo info;
    ASSERT_TRUE(static_cast<Texture *>(shadows.depthMap)->getinfo(info, 0));
    EXPECT_EQ(info.w, 2 * c.size);
    EXPECT_EQ(info.h, c.size);
    EXPECT_EQ(shadows.depthColourTarget != nullptr, c.vendor == 2);
    TexFields &f = fieldsOf(shadows.depthMap);
    EXPECT_EQ(f.addrU, c.vendor == 2 ? 3 : 4);
    EXPECT_EQ(f.filterMode, c.vendor == 2 ? 2 : 1);
    EXPECT_EQ(f.mipFilterMode, 1);
    uint32_t bias;
    memcpy(&bias, &f.lodBias, 4);
    EXPECT_EQ(bias, c.vendor == 1 ? 0x34544547u : 0u);
    if (c.vendor != 2)
    {
      EXPECT_EQ(f.borderColor.u, 0xFFFFFFFFu);
    }
    // The blob map: 512 x 512 with a white border.
    TexFields &b = fieldsOf(shadows.colourMap);
    EXPECT_EQ(b.addrU, 4);
    EXPECT_EQ(b.addrV, 4);
    EXPECT_EQ(b.borderColor.u, 0xFFFFFFFFu);
    TearDown();
    started = false;
    SetUp();
  }
}

TEST_F(Shadows, ThePs20ClassOrAPs20CardHasNoDepthMap)
{
  bringUpGame(false, nullptr, "ps30");
  shader_model_index = 4; // a "ps20" dump
  shadows_init();
  started = true;
  EXPECT_EQ(shadows.depthMap, nullptr);
  EXPECT_NE(shadows.colourMap, nullptr);
  camera(Point3(0, 2, 0));
  shadows_begin_frame();
  RecordingCaster c;
  add_caster(c, Point3(0, 0.5f, 4));
  const Point3 down = DOWN;
  shadows_render(&down, 1, 25);
  EXPECT_TRUE(c.calls.empty());
}

// A caster in the first split is drawn there only, with renderModelForShadow 1; the second split
// draws nothing and keeps its variables; a caster object draws in every drawn split.
TEST_F(Shadows, CastersDrawInTheirSplitAndAnEmptySplitKeepsItsVariables)
{
  startShadows();
  camera(Point3(0, 2, 0));
  set_global_shader_color4(find_shader_var_id("depth_shadow_map_tm_x1"), 7, 7, 7, 7);
  set_global_shader_real(find_shader_var_id("depth_shadow_map_zbias1"), 7);
  shadows_begin_frame();
  RecordingCaster near, object;
  add_caster(near, Point3(0, 0.5f, 4));
  shadows_add_caster_object(&object);
  shadows_render(&DOWN, 1, 25);
  ASSERT_EQ(near.calls.size(), 1);
  EXPECT_EQ(near.calls[0].split, 0);
  EXPECT_EQ(near.calls[0].renderModel, 1);
  EXPECT_EQ(object.calls.size(), 1) << "objects draw inside each drawn split";
  EXPECT_EQ(shaderInt("renderModelForShadow"), 0);
  EXPECT_EQ(shaderVec("depth_shadow_map_tm_x1").r, 7);
  float zb = 0;
  ASSERT_TRUE(get_global_shader_real(find_shader_var_id("depth_shadow_map_zbias1"), zb));
  EXPECT_EQ(zb, 7);
  ASSERT_TRUE(get_global_shader_real(find_shader_var_id("depth_shadow_map_zbias0"), zb));
  EXPECT_GT(zb, 0);
  Color4 planes = shaderVec("depth_shadow_planes");
  EXPECT_FLOAT_EQ(planes.r, 6);
  EXPECT_FLOAT_EQ(planes.g, 25) << "a level camera under a vertical light";
  // Split 0's texture matrix maps the caster's centre into [0, 1]^2.
  Color4 cx = shaderVec("depth_shadow_map_tm_x0"), cy = shaderVec("depth_shadow_map_tm_y0"),
         cw = shaderVec("depth_shadow_map_tm_w0");
  const Point3 p(0, 0.5f, 4);
  float w = p.x * cw.r + p.y * cw.g + p.z * cw.b + cw.a;
  float u = (p.x * cx.r + p.y * cx.g + p.z * cx.b + cx.a) / w, v = (p.x * cy.r + p.y * cy.g + p.z * cy.b + cy.a) / w;
  EXPECT_GT(u, 0);
  EXPECT_LT(u, 1);
  EXPECT_GT(v, 0);
  EXPECT_LT(v, 1);

  // Far away in the second split; nothing visible at all keeps both splits.
  shadows_begin_frame();
  RecordingCaster far;
  add_caster(far, Point3(0, 0.5f, 15));
  shadows_render(&DOWN, 1, 25);
  ASSERT_EQ(far.calls.size(), 1);
  EXPECT_EQ(far.calls[0].split, 1);
  EXPECT_NE(shaderVec("depth_shadow_map_tm_x1").r, 7);
  Color4 before = shaderVec("depth_shadow_map_tm_x0");
  shadows_begin_frame();
  RecordingCaster behind;
  add_caster(behind, Point3(0, 0.5f, -10));
  shadows_render(&DOWN, 1, 25);
  EXPECT_TRUE(behind.calls.empty());
  Color4 after = shaderVec("depth_shadow_map_tm_x0");
  EXPECT_EQ(std::make_tuple(before.r, before.g, before.b, before.a), std::make_tuple(after.r, after.g, after.b, after.a));
}

// A mirrored view gives a split projection of negative determinant: the cull mode flips only
// while its casters draw.
TEST_F(Shadows, MirroredSplitFlipsTheCullModeOnlyWhileItsCastersDraw)
{
  startShadows();
  ASSERT_TRUE(set_cull_mode(D3DCULL_CCW));
  for (bool mirrored : {false, true})
  {
    SCOPED_TRACE(mirrored ? "mirrored" : "plain");
    camera(Point3(0, 2, 0), mirrored);
    shadows_begin_frame();
    RecordingCaster c;
    add_caster(c, Point3(0, 0.5f, 4));
    shadows_render(&DOWN, 1, 25);
    ASSERT_EQ(c.calls.size(), 1);
    EXPECT_EQ(c.calls[0].mirrored, mirrored);
    EXPECT_EQ(c.calls[0].cull, DWORD(mirrored ? D3DCULL_CW : D3DCULL_CCW));
    EXPECT_FALSE(drv_mirrored_culling);
    DWORD cull = 0;
    get_d3d_device()->GetRenderState(D3DRS_CULLMODE, &cull);
    EXPECT_EQ(cull, DWORD(D3DCULL_CCW));
    EXPECT_EQ(drv_state_cache.cullMode, D3DCULL_CCW);
  }
}

// Without blobs the map is still cleared white and its matrix set; a blob darkens its centre.
TEST_F(Shadows, BlobMapIsClearedWhiteAndItsMatrixSetWithoutBlobs)
{
  startShadows();
  camera(Point3(3, 2, -1));
  for (const char *n : {"shadow_map_tm_x", "shadow_map_tm_y", "shadow_map_tm_w"})
    set_global_shader_color4(find_shader_var_id(n), 0, 0, 0, 0);
  shadows_begin_frame();
  shadows_render(&DOWN, 1, 25);
  std::vector<uint8_t> px(512 * 512 * 4);
  ASSERT_TRUE(static_cast<Texture *>(shadows.colourMap)->readRenderTargetImage(px.data(), 512 * 4, 0, 0, 512, 512, 0));
  int notWhite = 0;
  for (size_t i = 0; i < px.size(); i += 4)
    notWhite += px[i] != 255 || px[i + 1] != 255 || px[i + 2] != 255;
  EXPECT_EQ(notWhite, 0);
  // x and y from the camera box seen from above: a floor point in view lies inside the map.
  Color4 tx = shaderVec("shadow_map_tm_x"), ty = shaderVec("shadow_map_tm_y"), tw = shaderVec("shadow_map_tm_w");
  auto uv = [&](const Point3 &p) {
    float w = p.x * tw.r + p.y * tw.g + p.z * tw.b + tw.a;
    return std::make_pair((p.x * tx.r + p.y * tx.g + p.z * tx.b + tx.a) / w,
      (p.x * ty.r + p.y * ty.g + p.z * ty.b + ty.a) / w);
  };
  auto c = uv(Point3(3, 0, 5));
  EXPECT_GT(c.first, 0);
  EXPECT_LT(c.first, 1);
  EXPECT_GT(c.second, 0);
  EXPECT_LT(c.second, 1);

  // One blob of full strength on the floor: black at its centre, white off it.
  shadows_begin_frame();
  shadows_add_sphere(Point3(3, 0, 5), 0.5f, 0, 1);
  shadows_render(&DOWN, 1, 25);
  ASSERT_TRUE(static_cast<Texture *>(shadows.colourMap)->readRenderTargetImage(px.data(), 512 * 4, 0, 0, 512, 512, 0));
  tx = shaderVec("shadow_map_tm_x"), ty = shaderVec("shadow_map_tm_y"), tw = shaderVec("shadow_map_tm_w");
  c = uv(Point3(3, 0, 5));
  int x = int(c.first * 512), y = int(c.second * 512);
  ASSERT_TRUE(x >= 0 && x < 512 && y >= 0 && y < 512);
  EXPECT_LT(px[(size_t(y) * 512 + x) * 4], 12);
  auto off = uv(Point3(3, 0, 11));
  int ox = int(off.first * 512), oy = int(off.second * 512);
  if (ox >= 0 && ox < 512 && oy >= 0 && oy < 512)
  {
    EXPECT_EQ(px[(size_t(oy) * 512 + ox) * 4], 255);
  }
}

// The clears of the depth map: the whole map, then the five seam strips.
class ClearRecorder final : public ForwardingDevice
{
public:
  using ForwardingDevice::ForwardingDevice;
  std::vector<std::tuple<DWORD, DWORD, DWORD, DWORD, DWORD>> clears; // x, y, w, h, flags
  HRESULT Clear(DWORD count, const D3DRECT *rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override
  {
    D3DVIEWPORT9 vp;
    real->GetViewport(&vp);
    clears.emplace_back(vp.X, vp.Y, vp.Width, vp.Height, flags & ~DWORD(D3DCLEAR_STENCIL)); // a depth buffer without stencil
    return real->Clear(count, rects, flags, color, z, stencil);
  }
};
ClearRecorder *clear_recorder = nullptr;

TEST_F(Shadows, TheFiveSeamStripsAreCleared)
{
  startShadows(nullptr, [](IDirect3DDevice9 *d) -> IDirect3DDevice9 * {
    delete clear_recorder;
    clear_recorder = new ClearRecorder(d);
    return clear_recorder;
  });
  camera(Point3(0, 2, 0));
  shadows_begin_frame();
  clear_recorder->clears.clear();
  shadows_render(&DOWN, 1, 25);
  const DWORD ds = DWORD(shadows.depthSize), f = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER;
  const std::vector<std::tuple<DWORD, DWORD, DWORD, DWORD, DWORD>> want = {{0, 0, 512, 512, D3DCLEAR_TARGET},
    {0, 0, 2 * ds, ds, f}, {ds - 2, 0, 4, ds, f}, {2 * ds - 1, 0, 1, ds, f}, {0, 0, 1, ds, f},
    {1, 0, 2 * ds - 2, 1, f}, {1, ds - 1, 2 * ds - 2, 1, f}};
  EXPECT_EQ(clear_recorder->clears, want);
  TearDown();
  started = false;
  delete clear_recorder;
  clear_recorder = nullptr;
  SetUp();
}

TEST_F(Shadows, ReleaseRemovesTheMapsAndUnbindsTheVariables)
{
  startShadows();
  TextureId colour = shadows.colourMapId, depth = shadows.depthMapId;
  shadows_release();
  started = false;
  EXPECT_EQ(shadows.colourMap, nullptr);
  EXPECT_EQ(shadows.depthMap, nullptr);
  for (const char *n : {"shadow_map", "depth_shadow_map"})
  {
    int id = 0;
    uint32_t handle = 0;
    ASSERT_TRUE(get_global_shader_texture(find_shader_var_id(n), id, handle));
    EXPECT_EQ(id, BAD_TEXTUREID) << n;
  }
  EXPECT_EQ(find_managed_texture_id("shadows@shadowTex"), BAD_TEXTUREID);
  EXPECT_EQ(find_managed_texture_id("depthshadows@shadowTex"), BAD_TEXTUREID);
  (void)colour;
  (void)depth;
}
} // namespace
