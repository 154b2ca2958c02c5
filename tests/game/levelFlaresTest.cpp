#include "levelFrameFixture.h"
#include <enviLensFlares.h>
#include <fx/ost_animPlanes.h>
#include <fx/ost_flareFx.h>
#include <fx/ost_lensFlareFx.h>
#include <fx/ost_lightningFx.h>
#include <fxBlobWriter.h>
#include <grp1Writer.h>
#include <resRecordWriters.h>
#include <3d/ost_drv3d.h>
#include <console/ost_console.h>
#include <d3d9/ost_d3d9.h>
#include <gameRes/ost_gameResFactories.h>
#include <gameRes/ost_gameResSystem.h>
#include <math/ost_tmatrixOps.h>
#include <scene/ost_currentView.h>
#include <scene/ost_legacyFlares.h>
#include <shaders/ost_fxInterface.h>
#include <math.h>
#include <algorithm>
#include <mainScene.h>

namespace
{
// An occlusion query whose result is ready at a given read after each issue.
struct ScriptedFlareQuery final : public IDirect3DQuery9
{
  int refs = 1;
  int readyAt = 4, reads = 0;
  DWORD pixels = 25;
  std::vector<DWORD> getFlags, issues;

  HRESULT QueryInterface(REFIID, void **) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return ULONG(++refs); }
  ULONG Release() override
  {
    int r = --refs;
    if (r == 0)
      delete this;
    return ULONG(r);
  }
  HRESULT GetDevice(IDirect3DDevice9 **) override { return D3DERR_INVALIDCALL; }
  D3DQUERYTYPE GetType() override { return D3DQUERYTYPE_OCCLUSION; }
  DWORD GetDataSize() override { return 4; }
  HRESULT Issue(DWORD flags) override
  {
    issues.push_back(flags);
    reads = 0;
    return D3D_OK;
  }
  HRESULT GetData(void *data, DWORD size, DWORD flags) override
  {
    getFlags.push_back(flags);
    if (++reads < readyAt)
      return S_FALSE;
    if (data && size >= 4)
      memcpy(data, &pixels, 4);
    return S_OK;
  }
};

// Scripted queries in place of the device's (when asked to), and a count of draw calls.
class FlareQueryDevice final : public ForwardingDevice
{
public:
  using ForwardingDevice::ForwardingDevice;
  static FlareQueryDevice *current;
  bool script = false, failCreate = false;
  ScriptedFlareQuery *last = nullptr;
  int created = 0, draws = 0;

  HRESULT CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9 **out) override
  {
    if (failCreate)
      return D3DERR_NOTAVAILABLE;
    if (!script || type != D3DQUERYTYPE_OCCLUSION)
      return real->CreateQuery(type, out);
    created++;
    *out = last = new ScriptedFlareQuery;
    last->AddRef(); // the test keeps one reference
    return D3D_OK;
  }
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) override
  {
    draws++;
    return real->DrawPrimitive(type, start, count);
  }
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base, UINT minV, UINT numV, UINT startI, UINT count) override
  {
    draws++;
    return real->DrawIndexedPrimitive(type, base, minV, numV, startI, count);
  }
};
FlareQueryDevice *FlareQueryDevice::current = nullptr;

constexpr uint32_t LENS_COLOUR = 0xFF604020, LENS_MIRROR_COLOUR = 0xFF206040, PLANE_COLOUR = 0xFF3070A0;
const Point3 PLANE_POS(-5.5f, 1.2f, 3.5f);

// The effects' pack: a white texture, a lens flare of two elements (on the light and mirrored),
// an alpha-blended plane and a point flare.
std::vector<uint8_t> flares_pack()
{
  Grp1PackBuilder pack;
  pack.add(GRW_TEXTURE_CLASS, "flares_white", write_texture_ddsx_record(test_level_solid_texture(0xFFFFFFFF)));
  FxRec lens;
  FxRec &lp = lens.rec("params");
  lp.rec("life").set("life", 1e6);
  lp.set("occlusionSize", 0.3).set("fadeAngle", 90);
  lp.rec("shader").set("texture", 0).set("shader", 1);
  FxRec e1, e2;
  e1.rec("color").set("baseColor", LENS_COLOUR);
  e1.rec("size").set("scale", 0.2);
  e2.rec("color").set("baseColor", LENS_MIRROR_COLOUR);
  e2.rec("size").set("scale", 0.1);
  e2.rec("position").set("scale", -1);
  lp.arrays["elements"] = {e1, e2};
  lens.rec("emitter").set("geometry", 2).set("width", 0).set("height", 0).set("depth", 0);
  pack.add(GRW_EFFECT_CLASS, "flares_lens", write_fx_effect_record("LensFlareFx", lens), {"flares_white"});
  FxRec planes;
  planes.rec("params").rec("shader").set("texture", 0).set("shader", 0);
  FxRec plane;
  plane.rec("life").set("life", 1e6);
  plane.rec("color").set("baseColor", PLANE_COLOUR);
  plane.rec("size").set("scale", 0.8);
  planes.rec("params").arrays["planes"] = {plane};
  planes.rec("emitter").set("geometry", 2).set("width", 0).set("height", 0).set("depth", 0);
  pack.add(GRW_EFFECT_CLASS, "flares_planes", write_fx_effect_record("AnimPlanesFx", planes), {"flares_white"});
  FxRec flare;
  flare.rec("params").set("innerAngle", 20).set("outerAngle", 40).set("size", 0.3);
  flare.rec("params").rec("shader").set("texture", 0).set("shader", 1);
  pack.add(GRW_EFFECT_CLASS, "flares_point", write_fx_effect_record("FlareFx", flare), {"flares_white"});
  return pack.build();
}

// The main scene's passes, then the planes in the transparent pass.
struct FlaresCallbacks final : public WorldRenderCallbacks
{
  EffectObject *planes = nullptr;
  void renderOpaque() override { game_main_scene.renderOpaque(); }
  void renderPostOpaque() override { game_main_scene.renderPostOpaque(); }
  void renderTransparent() override
  {
    game_main_scene.renderTransparent();
    if (planes)
      planes->render(2);
  }
};

class LevelFlares : public LevelFrameFixture
{
protected:
  void bringUpFlares()
  {
    bringUpGame(false, [](IDirect3DDevice9 *d) -> IDirect3DDevice9 * {
      delete FlareQueryDevice::current;
      FlareQueryDevice::current = new FlareQueryDevice(d);
      return FlareQueryDevice::current;
    });
  }
  IDirect3DDevice9 *realDevice() const override
  {
    return FlareQueryDevice::current ? FlareQueryDevice::current->real : drv.device;
  }
  void loadFlaresLevel(bool world_renderer, bool demo_flare = false)
  {
    register_texture_gameres_factory();
    register_common_fx_factories();
    FxInterface::init();
    TestLevelSpec spec;
    spec.withFlowPs = false;
    spec.withLensFlare = demo_flare;
    ASSERT_TRUE(write_test_level(folder.dir, spec));
    if (demo_flare)
      load_game_res_pack("res/level.grp");
    std::vector<uint8_t> pack = flares_pack();
    FILE *f = fopen("res/flares.grp", "wb");
    ASSERT_TRUE(f);
    fwrite(pack.data(), 1, pack.size(), f);
    fclose(f);
    load_game_res_pack("res/flares.grp");
    current_scene_path = ("levels/" + spec.name + ".bin").c_str();
    if (world_renderer)
    {
      game_main_scene.callbacks = &callbacks;
      create_level_world_renderer();
    }
    load_level(current_scene_path.str());
    game_main_scene.viewBox(level_chunk_handler.scenesBox());
    game_main_scene.beforeDraw(0, 0); // the camera of the frames
  }
  void TearDown() override
  {
    delete callbacks.planes;
    callbacks.planes = nullptr;
    release_envi_lens_flares();
    update_envi_lens_flares_hook = nullptr;
    render_envi_lens_flares_hook = nullptr;
    get_lens_flare_fx_factory()->release();
    unload_level();
    FxInterface::close();
    term_game_res_system();
    occlusion_queries_held = 0;
    LevelFrameFixture::TearDown();
    delete FlareQueryDevice::current;
    FlareQueryDevice::current = nullptr;
  }
  // A running copy of the lens flare at a world point.
  std::unique_ptr<LensFlareFxEffect> lensAt(const Point3 &p)
  {
    std::unique_ptr<LensFlareFxEffect> fx(static_cast<LensFlareFxEffect *>(clone_effect_resource("flares_lens")));
    EXPECT_TRUE(fx);
    if (!fx)
      return fx;
    TMatrix tm;
    tm.identity();
    tm.m[3][0] = p.x, tm.m[3][1] = p.y, tm.m[3][2] = p.z;
    fx->setParam(HUID_TM, &tm);
    fx->update(0.01f);
    return fx;
  }
  // The environment flare placed at a world point seen from the current camera.
  void addEnviFlareAt(const Point3 &p)
  {
    Point3 c = current_view.pos;
    Point3 o(p.x - c.x, p.y - c.y, p.z - c.z);
    float d = sqrtf(o.x * o.x + o.y * o.y + o.z * o.z);
    float b = asinf(o.y / d) / 0.017453292f, a = atan2f(o.z, o.x) / 0.017453292f;
    int before = envi_lens_flare_count();
    add_envi_lens_flare("flares_lens", a, b, d);
    ASSERT_EQ(envi_lens_flare_count(), before + 1);
    Point3 back = envi_lens_flare_offset(before);
    EXPECT_NEAR(back.x, o.x, 1e-3f);
    EXPECT_NEAR(back.y, o.y, 1e-3f);
    EXPECT_NEAR(back.z, o.z, 1e-3f);
    envi_lens_flare(before)->update(0.01f);
  }
  // Draws inside a scene of its own and answers the draw calls it made.
  template <class F>
  int drawsOf(F body)
  {
    EXPECT_TRUE(beginscene());
    int before = FlareQueryDevice::current->draws;
    body();
    int n = FlareQueryDevice::current->draws - before;
    EXPECT_TRUE(endscene());
    return n;
  }
  // A point behind the first box, seen from the camera.
  Point3 behindBox() const
  {
    Point3 box(-3, 1, 8), cam = game_main_scene.cameraTm.getcol(3);
    Point3 d(box.x - cam.x, box.y - cam.y, box.z - cam.z);
    float l = sqrtf(d.x * d.x + d.y * d.y + d.z * d.z);
    return Point3(box.x + d.x / l * 2.5f, box.y + d.y / l * 2.5f, box.z + d.z / l * 2.5f);
  }

  FlaresCallbacks callbacks;
};

int channel(DWORD px, int sh) { return int((px >> sh) & 255); }
} // namespace

TEST_F(LevelFlares, QueryRingReadsWithFlushFromTheFourthPendingFrame)
{
  bringUpFlares();
  loadFlaresLevel(false);
  FlareQueryDevice::current->script = true;
  std::unique_ptr<LensFlareFxEffect> fx = lensAt(Point3(-5, 1.5f, 4));
  ASSERT_TRUE(lens_flare_shared_vb()) << "made with the first flare while the device exists";
  fx->visibility = 0.3f;
  for (int frame = 0; frame < 8; frame++)
    drawsOf([&] { fx->render(4); });
  ScriptedFlareQuery *q = FlareQueryDevice::current->last;
  ASSERT_TRUE(q);
  EXPECT_EQ(FlareQueryDevice::current->created, 1) << "one query, issued again and again";
  const std::vector<DWORD> want = {0, 0, 0, D3DGETDATA_FLUSH, 0, 0, 0, D3DGETDATA_FLUSH};
  EXPECT_EQ(q->getFlags, want);
  // a begin and an end only when no query was pending: frames 1 and 5
  EXPECT_EQ(q->issues, (std::vector<DWORD>{D3DISSUE_BEGIN, D3DISSUE_END, D3DISSUE_BEGIN, D3DISSUE_END}));
  EXPECT_FLOAT_EQ(fx->visibility, 25 * 0.02f);
  EXPECT_EQ(fx->pendingFrames, 0);
  // the previous visibility holds while the answer is pending
  q->pixels = 50;
  drawsOf([&] { fx->render(4); });
  EXPECT_FLOAT_EQ(fx->visibility, 0.5f);
  EXPECT_EQ(fx->pendingFrames, 1);
  // held queries: the pending one is read, no new one issued
  for (int i = 0; i < 3; i++)
    drawsOf([&] { fx->render(4); });
  EXPECT_FLOAT_EQ(fx->visibility, 1.f);
  occlusion_queries_held = 1;
  size_t issued = q->issues.size();
  drawsOf([&] { fx->render(4); });
  EXPECT_EQ(q->issues.size(), issued);
  occlusion_queries_held = 0;
  // releasing the device objects drops the query; a failed creation leaves the visibility alone
  fx->releaseDeviceResources();
  EXPECT_EQ(fx->query, nullptr);
  EXPECT_EQ(q->refs, 1) << "only the test's reference is left";
  q->Release();
  FlareQueryDevice::current->failCreate = true;
  fx->visibility = 0.7f;
  drawsOf([&] { fx->render(4); });
  EXPECT_EQ(fx->query, nullptr);
  EXPECT_FLOAT_EQ(fx->visibility, 0.7f);
  // a flare that is not seen (behind the camera) drops its visibility to 0
  Point3 cam = current_view.pos, fwd = current_view.forward;
  std::unique_ptr<LensFlareFxEffect> back = lensAt(Point3(cam.x - fwd.x * 5, cam.y - fwd.y * 5, cam.z - fwd.z * 5));
  back->visibility = 0.9f;
  drawsOf([&] { back->render(4); });
  EXPECT_EQ(back->visibility, 0.f);
}

TEST_F(LevelFlares, PassesThatDrawAndTheEnvironmentThreshold)
{
  bringUpFlares();
  loadFlaresLevel(false);
  // a point flare in front of the camera shining along its view: passes 2 and 3 only
  std::unique_ptr<FlareFxEffect> flare(static_cast<FlareFxEffect *>(clone_effect_resource("flares_point")));
  ASSERT_TRUE(flare);
  TMatrix tm;
  const Point3 r = current_view.right, u = current_view.up, f = current_view.forward, c = current_view.pos;
  const Point3 rows[4] = {r, u, Point3(-f.x, -f.y, -f.z), Point3(c.x + f.x * 6, c.y + f.y * 6, c.z + f.z * 6)};
  for (int i = 0; i < 4; i++)
    for (int k = 0; k < 3; k++)
      tm.m[i][k] = rows[i][k];
  flare->setParam(HUID_TM, &tm);
  for (int pass : {0, 1, 4, 5})
    EXPECT_EQ(drawsOf([&] { flare->render(pass); }), 0) << pass;
  EXPECT_GT(drawsOf([&] { flare->render(2); }), 0);
  EXPECT_GT(drawsOf([&] {
    FxInterface::beginRender();
    flare->render(3);
    FxInterface::endRender();
  }),
    0);
  // behind the camera nothing, even in pass 3
  const Point3 behind(c.x - f.x * 6, c.y - f.y * 6, c.z - f.z * 6);
  for (int k = 0; k < 3; k++)
    tm.m[3][k] = behind[k];
  flare->setParam(HUID_TM, &tm);
  EXPECT_EQ(drawsOf([&] {
    FxInterface::beginRender();
    flare->render(3);
    FxInterface::endRender();
  }),
    0);

  // the environment draw pass: 0.05 of visibility at hdr mode 0, 0.5 at mode 1
  std::unique_ptr<LensFlareFxEffect> lens = lensAt(Point3(-5, 1.5f, 4));
  int hdr = find_shader_var_id("hdr_mode");
  ASSERT_GE(hdr, 0);
  struct Case
  {
    int mode;
    float vis;
    bool drawn;
  } cases[] = {{0, 0.04f, false}, {0, 0.06f, true}, {1, 0.06f, false}, {1, 0.49f, false}, {1, 0.51f, true}};
  for (const Case &k : cases)
  {
    set_global_shader_int(hdr, k.mode);
    lens->visibility = k.vis;
    EXPECT_EQ(drawsOf([&] { lens->render(5); }) > 0, k.drawn) << k.mode << " " << k.vis;
  }
  set_global_shader_int(hdr, 0);
  lens->visibility = 0.5f;
  EXPECT_EQ(drawsOf([&] { lens->render(0); }), 0);
  EXPECT_EQ(drawsOf([&] { lens->render(1); }), 0);

  // planes and arcs draw in pass 2 only; an arc longer than one draw's worth goes in pieces
  std::unique_ptr<EffectObject> planes(clone_effect_resource("flares_planes"));
  ASSERT_TRUE(planes);
  tm.identity();
  for (int k = 0; k < 3; k++)
    tm.m[3][k] = c[k] + f[k] * 6;
  planes->setParam(HUID_TM, &tm);
  planes->update(0.01f);
  FxRec arcsRec;
  arcsRec.rec("params").set("maxArcs", 2).set("maxSegments", 600).set("segmentLength", 0.01).set("life", 10);
  std::vector<uint8_t> blob = write_fx_record(*find_fx_effect_schema("LightningFx"), arcsRec);
  struct : EffectLoadCB
  {
    GameResource *getReference(int) override { return nullptr; }
  } noRefs;
  LightningFxEffect arcs;
  ASSERT_TRUE(arcs.loadParamsData((const char *)blob.data(), int(blob.size()), &noRefs));
  const Point3 from(c.x + f.x * 6, c.y + f.y * 6, c.z + f.z * 6);
  arcs.spawnArcLine(from, Point3(0, 1, 0), Point3(from.x + r.x * 8, from.y + r.y * 8, from.z + r.z * 8), 1,
    Color4(1, 1, 1, 1), 0);
  ASSERT_EQ(arcs.slots[0].live, 601);
  for (int pass : {0, 1, 3, 4, 5})
  {
    EXPECT_EQ(drawsOf([&] { planes->render(pass); }), 0) << pass;
    EXPECT_EQ(drawsOf([&] { arcs.render(pass); }), 0) << pass;
  }
  EXPECT_GT(drawsOf([&] { planes->render(2); }), 0);
  EXPECT_GE(drawsOf([&] { arcs.render(2); }), 2) << "600 segments: 1200 faces, more than one batch";

  // the factory's release takes the shared disc; flares made without it count as fully visible
  get_lens_flare_fx_factory()->release();
  EXPECT_FALSE(lens_flare_shared_vb());
  lens->releaseDeviceResources();
  lens->visibility = 0;
  drawsOf([&] { lens->render(4); });
  EXPECT_EQ(lens->visibility, 1.f);
}

// A whole frame of the level: the lens flare's elements show in the open once the query answers
// and vanish with the point behind a box; the plane has its colour.
TEST_F(LevelFlares, FrameShowsElementsInTheOpenAndHidesThemBehindABox)
{
  bringUpFlares();
  loadFlaresLevel(true);
  ASSERT_TRUE(world_renderer);
  callbacks.planes = clone_effect_resource("flares_planes");
  ASSERT_TRUE(callbacks.planes);
  std::vector<DWORD> bare = frame();

  TMatrix tm;
  tm.identity();
  tm.m[3][0] = PLANE_POS.x, tm.m[3][1] = PLANE_POS.y, tm.m[3][2] = PLANE_POS.z;
  callbacks.planes->setParam(HUID_TM, &tm);
  callbacks.planes->update(0.01f);
  const Point3 lamp(-5, 1.8f, 5.5f);
  addEnviFlareAt(lamp);
  auto *lens = static_cast<LensFlareFxEffect *>(envi_lens_flare(0));
  std::vector<DWORD> lit;
  for (int i = 0; i < 5; i++) // the query answers by its fourth read
    lit = frame();
  EXPECT_GT(lens->visibility, 0.9f) << "the whole disc in the open";
  float vis = std::min(lens->visibility, 1.f);

  // the plane: its colour over the floor (alpha 1)
  auto [px, py] = level_frame_project(PLANE_POS, W, H);
  ASSERT_TRUE(px > 0 && px < W && py > 0 && py < H);
  DWORD planePx = lit[size_t(py) * W + px];
  for (int sh : {16, 8, 0})
    EXPECT_NEAR(channel(planePx, sh), channel(PLANE_COLOUR, sh), 2) << "plane channel at bit " << sh;

  // the elements: added to the frame on the light and mirrored through the centre
  auto [lx, ly] = level_frame_project(lamp, W, H);
  ASSERT_TRUE(lx > 0 && lx < W && ly > 0 && ly < H);
  const std::pair<int, int> spots[2] = {{lx, ly}, {W - lx, H - ly}};
  const uint32_t colours[2] = {LENS_COLOUR, LENS_MIRROR_COLOUR};
  for (int e = 0; e < 2; e++)
  {
    auto [x, y] = spots[e];
    ASSERT_TRUE(x > 0 && x < W && y > 0 && y < H);
    size_t i = size_t(y) * W + x;
    for (int sh : {16, 8, 0})
    {
      int expect = std::min(255, channel(bare[i], sh) + int(floorf(float(channel(colours[e], sh)) / 255.f * vis * 256)));
      if (expect > 255)
        expect = 255;
      EXPECT_NEAR(channel(lit[i], sh), expect, 2) << "element " << e << " channel at bit " << sh;
    }
  }
  // far from the plane and the elements nothing changed
  EXPECT_EQ(lit[size_t(20) * W + 20], bare[size_t(20) * W + 20]);

  // the same flare moved behind the first box: drawn while the answer is pending, then gone
  release_envi_lens_flares();
  addEnviFlareAt(behindBox());
  lens = static_cast<LensFlareFxEffect *>(envi_lens_flare(0));
  lens->visibility = 1;
  std::vector<DWORD> hidden;
  for (int i = 0; i < 5; i++) // the query answers by its fourth read
    hidden = frame();
  EXPECT_LT(lens->visibility, 0.05f);
  auto [hx, hy] = level_frame_project(behindBox(), W, H);
  ASSERT_TRUE(hx > 0 && hx < W && hy > 0 && hy < H);
  EXPECT_EQ(hidden[size_t(hy) * W + hx], lit[size_t(hy) * W + hx]) << "no element over the box";
  EXPECT_EQ(hidden[size_t(H - hy) * W + (W - hx)], lit[size_t(H - hy) * W + (W - hx)]) << "nor mirrored";
  delete callbacks.planes;
  callbacks.planes = nullptr;
  std::vector<DWORD> none = frame();
  EXPECT_EQ(none, bare) << "nothing of the flares is left";
}

// The game folder's level: its script adds the environment flare, which shows in the first view.
TEST_F(LevelFlares, DemoLevelScriptAddsAFlareInView)
{
  bringUpFlares();
  loadFlaresLevel(true, true);
  std::vector<DWORD> bare = frame();
  run_level_script();
  ASSERT_EQ(envi_lens_flare_count(), 1);
  std::vector<DWORD> lit;
  for (int i = 0; i < 5; i++) // the query answers by its fourth read
  {
    act_envi_lens_flares(0.01f);
    lit = frame();
  }
  EXPECT_GT(static_cast<LensFlareFxEffect *>(envi_lens_flare(0))->visibility, 0.9f);
  int changed = 0;
  for (size_t k = 0; k < lit.size(); k++)
    changed += lit[k] != bare[k];
  EXPECT_GT(changed, 2000) << "both elements on screen";
}

// Two flares of one resource are two running copies, each standing at its own offset; a name that
// is no effect resource adds nothing; the unload takes every flare away.
TEST_F(LevelFlares, EachFlareIsItsOwnCopyOfItsResource)
{
  bringUpFlares();
  loadFlaresLevel(true);
  add_envi_lens_flare("flares_lens", 0, 0, 100);
  add_envi_lens_flare("flares_lens", 90, 0, 50);
  add_envi_lens_flare("flares_white", 0, 0, 10); // a texture
  add_envi_lens_flare("no_such_resource", 0, 0, 10);
  add_envi_lens_flare(nullptr, 0, 0, 10);
  ASSERT_EQ(envi_lens_flare_count(), 2);
  EXPECT_NE(envi_lens_flare(0), envi_lens_flare(1));
  EXPECT_STREQ(envi_lens_flare_name(0), "flares_lens");
  EXPECT_STREQ(envi_lens_flare_name(1), "flares_lens");
  EXPECT_NEAR(envi_lens_flare_offset(0).x, 100.f, 1e-3f);
  EXPECT_NEAR(envi_lens_flare_offset(1).z, 50.f, 1e-3f);
  EXPECT_STREQ(envi_lens_flare_name(2), "");
  EXPECT_EQ(envi_lens_flare(2), nullptr);
  release_envi_lens_flares();
  EXPECT_EQ(envi_lens_flare_count(), 0);
  add_envi_lens_flare("flares_lens", 0, 0, 100);
  EXPECT_EQ(envi_lens_flare_count(), 1) << "the resource is still there for the next level";
}

// The level's legacy flares ("FLAR": a point flare and a light lens flare either side of the view)
// draw in the main scene's transparent pass: each adds its glow on its side of the frame, the lens
// flare once its occlusion readings have come in; the console's "d3d flares 0" takes both away.
TEST_F(LevelFlares, TheLevelsLegacyFlaresDrawInTheTransparentPassUntilTheConsoleSwitchesThemOff)
{
  bringUpGame();
  TestLevelSpec spec;
  spec.withFlowPs = false;
  spec.withGameObjects = false;
  FlarPointFlare point;
  point.pos[0] = -2.5f, point.pos[1] = 2.5f, point.pos[2] = 5;
  point.sizeNear = point.sizeFar = 0.6f;
  spec.flares.pointFlares[0] = {point};
  FlarLensFlare lens;
  lens.sun = false;
  lens.position[0] = 2.5f, lens.position[1] = 2.5f, lens.position[2] = 5;
  lens.visibleRange = 100, lens.maxBrightRange = 50, lens.minBrightRange = 100;
  lens.nearRad = lens.farRad = lens.lightRadius = 0.5f;
  lens.brightness = 1;
  spec.flares.lensFlares = {lens};
  ASSERT_TRUE(write_test_level(folder.dir, spec));
  current_scene_path = "levels/testlevel.bin";
  load_level(current_scene_path.str());
  ASSERT_NE(point_flares[0], nullptr);
  ASSERT_EQ(point_flares[0]->flares.size(), 1);
  ASSERT_EQ(level_lens_flares.size(), 1);
  game_main_scene.lookAt(Point3(0, 2.5f, -4), Point3(0, 2.5f, 6));
  ASSERT_TRUE(d3d_switches.flares);
  std::vector<DWORD> on;
  for (int i = 0; i < 8; i++) // the lens flare's readings fill its history
    on = frame();
  ASSERT_TRUE(console_exec("d3d flares 0"));
  EXPECT_FALSE(d3d_switches.flares);
  const std::vector<DWORD> off = frame();
  // where the two differ, the flares only add light: a count of brighter pixels per half
  int brighter[2] = {0, 0}, darker = 0;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++)
    {
      const DWORD a = on[size_t(y) * W + x], b = off[size_t(y) * W + x];
      if (a == b)
        continue;
      int sum = 0;
      for (int shift = 0; shift < 24; shift += 8)
        sum += int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
      (sum > 0 ? brighter[x < W / 2] : darker)++;
    }
  EXPECT_GT(brighter[0], 200) << "one flare on each side of the view";
  EXPECT_GT(brighter[1], 200) << "one flare on each side of the view";
  EXPECT_EQ(darker, 0);
  ASSERT_TRUE(console_exec("d3d flares 1"));
  EXPECT_NE(frame(), off) << "back on";
}
