/*
 * Tests how BinaryDumpScene objects choose visibility and level of detail and how the scene draws
 * them. LodObject builds a bare Object over its own level array, and view_at moves the current
 * view. updateVisibility is then checked for level choice, cross-fade, distance limits and frustum
 * answers. The later tests load written scenes through BinSceneFixture, whose recorder fills
 * scene_draws for each element draw. They check draw-hook brackets, cross-fade opacity, reused
 * visibility, portal handles, sort order, lightmaps and sector assignment from a portal chunk.
 */
#include "binSceneFixture.h"
#include "../portalVis/portalVisTestUtil.h"
#include <scnpWriter.h>
#include <scene/ost_objectDrawHook.h>
#include <scene/ost_portalVisObject.h>
#include <scene/ost_visibility.h>
#include <math.h>

namespace
{
using BinSceneDraw = BinSceneFixture;
using Object = BinaryDumpScene::Object;

// A drawable object at the origin with levels at the squared distances (no meshes).
struct LodObject
{
  // o.lods points into this vector's storage, so a LodObject must stay where it was built and lods
  // must not grow after construction.
  std::vector<BinaryDumpScene::Lod> lods;
  Object o{};

  explicit LodObject(std::vector<float> dist2)
  {
    for (float d : dist2)
      lods.push_back({nullptr, d});
    o.lods = lods.data();
    o.lodCount = int(lods.size());
    o.sphere = BSphere3(Point3(0, 0, 0), 1);
    // The drawable and opaque flags are needed for updateVisibility to consider the object at all.
    o.flags = BinaryDumpScene::OBJ_DRAWABLE | BinaryDumpScene::OBJ_HAS_OPAQUE;
  }
};

void view_at(float x, float y, float z)
{
  // Only the position varies. The view axes stay the identity.
  set_current_view(Point3(x, y, z), Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1));
}

struct LodCase
{
  Point3 view; // squared distances are sums of exact squares
  uint8_t lodFlags;
  bool visible;
  int curLod;
  float lodFade;
};

TEST_F(BinSceneDraw, LevelChoiceAndCrossFadeFollowTheSquaredDistance)
{
  // The cases fit t = (next level's d2 - d2) / next level's d2, with lodFade = 1 - t / 0.18 while
  // t < 0.18. For example, d2 91 gives t = 9/100 = 0.09 and a fade of 0.5, while d2 82 gives t =
  // 0.18 and no fade.
  const LodCase cases[] = {
    {Point3(0, 0, 0), 0, true, 0, 0},          // d2 0: t = 1
    {Point3(9, 3, 1), 0, true, 0, 0.5f},       // d2 91: t = 0.09
    {Point3(9, 1, 0), 0, true, 0, 0},          // d2 82: t = 0.18 exactly, no fade
    {Point3(10, 0, 0), 0, true, 0, 1},         // d2 100 = level 1's distance: level 0, t = 0
    {Point3(10, 1, 0), 0, true, 1, 0},         // d2 101
    {Point3(9, 3, 1), 0x10, true, 0, 0},       // no cross-fade
    {Point3(20, 10, 0), 0, true, 2, 0},        // d2 500: the last level never fades
    {Point3(30, 10, 0), 0, false, 2, 0},       // d2 1000 = maxDist2: hidden
    {Point3(7, 1, 0), 0, true, 0, 0},          // d2 50 = minDist2: shown
    {Point3(7, 0, 0), 0, false, 0, 0},         // d2 49: hidden
  };
  for (const LodCase &c : cases)
  {
    SCOPED_TRACE(testing::Message() << "view " << c.view.x << "," << c.view.y << "," << c.view.z << " flags "
                                    << int(c.lodFlags));
    // A fresh object for each case, because updateVisibility writes curLod, lodFade and the
    // visible flag.
    LodObject lo({0, 100, 400});
    lo.o.minDist2 = 50;
    lo.o.maxDist2 = 1000;
    lo.o.lodFlags = c.lodFlags;
    lo.o.curLod = 2;
    lo.o.lodFade = 0.25f;
    view_at(c.view.x, c.view.y, c.view.z);
    // At the origin d2 is 0, which minDist2 50 would hide, so that case lifts the limit.
    if (c.view.x == 0)
      lo.o.minDist2 = 0;
    EXPECT_EQ(lo.o.updateVisibility(), c.visible);
    EXPECT_EQ(bool(lo.o.flags & BinaryDumpScene::OBJ_VISIBLE), c.visible);
    // Level and fade are not checked for hidden objects.
    if (!c.visible)
      continue;
    EXPECT_EQ(lo.o.curLod, c.curLod);
    EXPECT_FLOAT_EQ(lo.o.lodFade, c.lodFade);
  }
}

TEST_F(BinSceneDraw, OneLevelWithoutLimitsKeepsItsStoredLevelAndFade)
{
  // With one level and no distance limits, even a far view leaves the stored level and fade
  // untouched.
  LodObject lo({0});
  lo.o.lodFade = 0.25f;
  view_at(1000, 0, 0);
  EXPECT_TRUE(lo.o.updateVisibility());
  EXPECT_EQ(lo.o.curLod, 0);
  EXPECT_EQ(lo.o.lodFade, 0.25f);

  // Flags of 0 mean not drawable. The call returns false and sets no flag.
  LodObject none({});
  none.o.flags = 0;
  EXPECT_FALSE(none.o.updateVisibility()) << "not drawable";
  EXPECT_EQ(none.o.flags, 0);
}

// Records every callback as text. classify reports the sphere radius as an int and returns the
// chosen answer.
struct Hook final : ObjectDrawHook
{
  int answer = 0;
  std::vector<std::string> calls;
  int classify(const BSphere3 &s, const BBox3 &) override
  {
    calls.push_back("classify " + std::to_string(int(s.r)));
    return answer;
  }
  void beginDraw(int level, bool trans) override { calls.push_back("begin " + std::to_string(level) + (trans ? " t" : "")); }
  void endDraw(int level, bool trans) override { calls.push_back("end " + std::to_string(level) + (trans ? " t" : "")); }
  void release() override { calls.push_back("release"); }
};

// The checker's answer with the level step: objects without a hook take a shorter path than
// those with one, and both must agree. View at the origin along +z, 90 degrees, near 0.1.
TEST_F(BinSceneDraw, CheckedObjectsGetTheSameAnswerWithAndWithoutAHook)
{
  // The checker is installed globally for this test and cleared at its end, so other tests see no
  // checker.
  VisibilityChecker vc;
  TMatrix4 vp = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1.0001f, 1}, {0, 0, -0.10001f, 0}}};
  vc.frustum.construct(vp);
  visibility_checker = &vc;
  view_at(0, 0, 0);
  // visState carries a remembered plane index between frames. An input of 8 is taken mod 6 and
  // comes back as 2.
  struct
  {
    Point3 centre;
    float half, range, minDist2;
    uint8_t visStateIn;
    bool visible;
    uint8_t visStateOut, curLod;
    float lodFade;
  } cases[] = {
    {{0, 0, 9.5f}, 0.5f, 50, 0, 3, true, 3, 0, 1 - 0.0975f / 0.18f}, // d2 90.25: level 0 fading
    {{0, 0, 30}, 0.5f, 50, 0, 3, true, 3, 2, 0},
    {{0, 0, 5}, 0.5f, 50, 50, 3, false, 3, 7, 0.25f},  // seen, but nearer than minDist2
    {{0, 0, 60}, 0.5f, 50, 0, 3, false, 4, 7, 0.25f},  // beyond the range
    {{0, 0, -5}, 0.5f, 50, 0, 5, false, 5, 7, 0.25f},  // behind: the remembered near plane
    {{0, 0, -5}, 0.5f, 50, 0, 1, false, 1, 7, 0.25f},  // the remembered left plane
    {{0, 0, -5}, 0.5f, 50, 0, 8, false, 2, 7, 0.25f},  // 8 mod 6: the top plane
    {{12.2f, 0, 10}, 1, 50, 0, 3, false, 0, 7, 0.25f}, // the sphere crosses the right plane, the box is beyond
    {{7.8f, 0, 10}, 1, 50, 0, 3, true, 3, 1, 0},       // the sphere crosses it, the box is inside
  };
  // A hook that answers 0, so the hooked path must reach the same result as the unhooked one.
  struct ZeroHook final : ObjectDrawHook
  {
    int classify(const BSphere3 &, const BBox3 &) override { return 0; }
    void beginDraw(int, bool) override {}
    void endDraw(int, bool) override {}
    void release() override {}
  } hook;
  // Every case runs with and without a hook against the same expected values.
  for (const auto &c : cases)
    for (bool hooked : {false, true})
    {
      SCOPED_TRACE(testing::Message() << c.centre.x << "," << c.centre.z << " state " << int(c.visStateIn)
                                      << (hooked ? " hooked" : ""));
      LodObject lo({0, 100, 400});
      // The sphere encloses the cube and the box is the cube, so a sphere can cross a plane while
      // the box lies wholly on one side. At centre x 12.2 the box spans x 11.2 to 13.2 at z 9 to
      // 11, beyond the plane x = z. At 7.8 the box stays inside even though the sphere (radius ≈
      // 1.73) reaches the plane 1.56 from its centre.
      lo.o.sphere = BSphere3(c.centre, c.half * sqrtf(3.f));
      lo.o.box.lim[0] = Point3(c.centre.x - c.half, c.centre.y - c.half, c.centre.z - c.half);
      lo.o.box.lim[1] = Point3(c.centre.x + c.half, c.centre.y + c.half, c.centre.z + c.half);
      lo.o.visRange = c.range;
      lo.o.minDist2 = c.minDist2;
      lo.o.visState = c.visStateIn;
      // Level 7 does not exist and 0.25 is an arbitrary value, so hidden cases show that both are
      // left unchanged.
      lo.o.curLod = 7;
      lo.o.lodFade = 0.25f;
      lo.o.drawHook = hooked ? &hook : nullptr;
      EXPECT_EQ(lo.o.updateVisibility(), c.visible);
      EXPECT_EQ(bool(lo.o.flags & BinaryDumpScene::OBJ_VISIBLE), c.visible);
      EXPECT_EQ(lo.o.visState, c.visStateOut);
      EXPECT_EQ(lo.o.curLod, c.curLod);
      EXPECT_NEAR(lo.o.lodFade, c.lodFade, 1e-5f);
    }
  visibility_checker = nullptr;
}

TEST_F(BinSceneDraw, DrawHookClassifiesAndBracketsBothPasses)
{
  Scn2Spec s = quads_scene();
  // One opaque element and one transparent element with radius 5, so classify reports 5 and each
  // pass draws once.
  s.objects = {scn2_single_object(ShaderMeshSpec{{{0, 0, 0, 0, 4, 0, 2}}, {{1, 1, 1, 0, 6, -1, 2}}, 1})};
  s.objects[0].radius = 5;
  Hook hook;
  {
    std::unique_ptr<BinaryDumpScene> scene = loadScene(write_scn2(s));
    scene->objects[0].drawHook = &hook;
    hook.answer = 19;
    scene->render();
    scene->renderTrans();
    // The answer 19 appears as 3 in bits 8 to 11 of flags and as level 3 in the brackets (19 & 15
    // = 3).
    EXPECT_EQ((scene->objects[0].flags >> 8) & 15, 3);
    EXPECT_THAT(hook.calls, testing::ElementsAre("classify 5", "begin 3", "end 3", "begin 3 t", "end 3 t"));
    EXPECT_EQ(scene_draws().size(), 2u);

    hook.calls.clear();
    hook.answer = 0;
    scene->render();
    // An answer of 0 still classifies but opens no begin/end brackets.
    EXPECT_THAT(hook.calls, testing::ElementsAre("classify 5")) << "level 0: no brackets";

    hook.calls.clear();
    hook.answer = -1;
    scene_draws().clear();
    scene->render();
    scene->renderTrans();
    EXPECT_TRUE(scene_draws().empty()) << "a negative answer hides the object in both passes";
    hook.calls.clear();
  }
  // Destroying the scene calls the hook's release exactly once.
  EXPECT_THAT(hook.calls, testing::ElementsAre("release"));
}

TEST_F(BinSceneDraw, CrossFadeDrawsBothLevelsWithComplementaryOpacity)
{
  Scn2Spec s = quads_scene();
  Scn2ObjectSpec o;
  // Two levels: the left quad from d2 0 and the right quad from d2 100.
  o.lods = {{left_quad(), 0}, {right_quad(), 100}};
  s.objects = {o};
  std::unique_ptr<BinaryDumpScene> scene = loadScene(write_scn2(s));
  view_at(9, 3, 1); // lodFade 0.5
  scene->render();
  ASSERT_EQ(scene_draws().size(), 2u);
  // At lodFade 0.5 both levels draw at √0.5. In both cases shown, the squares of the two opacities
  // sum to 1.
  EXPECT_FLOAT_EQ(scene_draws()[0].transp, sqrtf(0.5f));
  EXPECT_FLOAT_EQ(scene_draws()[1].transp, sqrtf(0.5f));
  float t = 0;
  get_global_shader_real(find_shader_var_id("global_transp_r"), t);
  // global_transp_r is set back to 1 once the pass ends.
  EXPECT_EQ(t, 1.f);

  scene_draws().clear();
  view_at(10, 0, 0); // t = 0: the next level fully, the current one at opacity 0
  scene->render();
  ASSERT_EQ(scene_draws().size(), 2u);
  EXPECT_EQ(scene_draws()[0].transp, 0.f);
  EXPECT_EQ(scene_draws()[1].transp, 1.f);
}

TEST_F(BinSceneDraw, ReusedVisibilityAndPortalsDecideWithoutNewTests)
{
  Scn2Spec s = quads_scene();
  s.objects = {scn2_single_object(left_quad())};
  s.objects[0].maxDist2 = 50;
  std::unique_ptr<BinaryDumpScene> scene = loadScene(write_scn2(s));
  view_at(10, 0, 0);
  scene->render();
  EXPECT_TRUE(scene_draws().empty()) << "beyond maxDist2";
  // With reuse on, render keeps the previous pass's answer even though the view moved within
  // maxDist2. TearDown clears the flag.
  scene_reuse_last_visibility = true;
  view_at(0, 0, 0);
  scene->render();
  EXPECT_TRUE(scene_draws().empty()) << "still hidden from the last pass";
  scene_reuse_last_visibility = false;
  scene->render();
  EXPECT_EQ(scene_draws().size(), 1u);

  scene_draws().clear();
  PortalVisObject *handle = new PortalVisObject;
  // visCounter 0 leaves the object hidden and 1 lets it draw, with no other change to the scene.
  handle->visCounter = 0;
  scene->objects[0].portalRef = handle; // the scene deletes it
  scene->render();
  EXPECT_TRUE(scene_draws().empty()) << "no visible sector holds it";
  EXPECT_FALSE(scene->objects[0].flags & BinaryDumpScene::OBJ_VISIBLE);
  handle->visCounter = 1;
  scene->render();
  EXPECT_EQ(scene_draws().size(), 1u);
}

TEST_F(BinSceneDraw, SortPutsOpaqueNearFirstThenTransparentByOrderAndFarFirst)
{
  Scn2Spec s = quads_scene();
  ShaderMeshSpec glass{{}, {{1, 1, 1, 0, 6, -1, 2}}, 1};
  // Copies the spec, places it on the x axis and sets its transparency order.
  auto at = [](Scn2ObjectSpec o, float x, uint8_t order = 0) {
    o.center = {x, 0, 0};
    o.transOrder = order;
    return o;
  };
  // Index order is glass at 5, opaque at 30, glass at 50, opaque at 10, glass at 1 with order 2.
  // From the origin that sorts to opaque 3 then 1 by distance, then glass 4 (order 2) then 2 and 0
  // far first. From x 60 it becomes opaque 1 (30 away) then 3 (50 away), then 4, then 0 (55) and 2
  // (10).
  s.objects = {at(scn2_single_object(glass), 5), at(scn2_single_object(left_quad()), 30),
    at(scn2_single_object(glass), 50), at(scn2_single_object(left_quad()), 10),
    at(scn2_single_object(glass), 1, 2)};
  std::unique_ptr<BinaryDumpScene> scene = loadScene(write_scn2(s));
  // order stays empty until sortObjects runs.
  EXPECT_EQ(scene->order.size(), 0);
  scene->sortObjects();
  ASSERT_EQ(scene->order.size(), 5);
  std::vector<int> order(scene->order.begin(), scene->order.end());
  EXPECT_THAT(order, testing::ElementsAre(3, 1, 4, 2, 0));
  view_at(60, 0, 0);
  scene->sortObjects();
  order.assign(scene->order.begin(), scene->order.end());
  EXPECT_THAT(order, testing::ElementsAre(1, 3, 4, 0, 2));
}

// Lightmapped quads: element uv (0.5, 0.5) samples the lightmap of the material's index.
MatVdataSpec lit_quads()
{
  // Material 0 samples lightmap 0 and material 1 samples lightmap 1.
  MatVdataSpec s = make_quads_mat_vdata("lit");
  s.mats[0].lm = 0;
  s.mats[1].lm = 1;
  const int32_t uvFloat2 = 0x10000;
  for (VdataSpec &v : s.vdata)
  {
    v.channels.push_back({uvFloat2, SCUSAGE_TC, 0});
    v.stride = 24;
    std::vector<uint8_t> out;
    for (int i = 0; i < v.numVerts; i++)
    {
      // Each vertex keeps its 16 bytes and gains an 8-byte uv of (0.5, 0.5), which matches the new
      // stride of 24.
      out.insert(out.end(), v.vertices.begin() + 16 * i, v.vertices.begin() + 16 * (i + 1));
      float uv[2] = {0.5f, 0.5f};
      out.insert(out.end(), (uint8_t *)uv, (uint8_t *)uv + 8);
    }
    v.vertices = out;
  }
  return s;
}

TEST_F(BinSceneDraw, LightmappedTwoObjectSceneDrawsEachObjectsLightmap)
{
  Scn2Spec s;
  s.mv = lit_quads();
  s.objects = {scn2_single_object(left_quad()), scn2_single_object(right_quad())};
  s.lightmaps = {{solid_ddsx(0xFFFF0000)}, {solid_ddsx(0xFF00FF00)}};
  std::unique_ptr<BinaryDumpScene> scene = loadScene(write_scn2(s));
  scene->sortObjects();
  // Restores the real element renderer, so this test gets pixels instead of recorded draws.
  shader_mesh_calls.renderElem = shader_mesh_calls_default.renderElem;
  std::vector<DWORD> px = frame([&] {
    scene->render();
    scene->renderTrans();
  });
  // The left quad's material uses the red lightmap 0 and the right quad's uses the green lightmap
  // 1, so each sampled pixel shows its own object's lightmap.
  EXPECT_EQ(px[32 * 64 + 16], RED);
  EXPECT_EQ(px[32 * 64 + 48], GREEN);
  // Rendering makes this scene the current lightmap scene.
  EXPECT_EQ(current_lightmap_scene, scene.get());
  scene.reset();
  EXPECT_EQ(current_lightmap_scene, nullptr) << "destruction clears the current scene";
}
} // namespace

namespace
{
TEST_F(BinSceneDraw, PortalAssignmentHidesObjectsOfUnseenSectors)
{
  load_portal_rooms({}); // rooms 0 and 1 along +x, 4 units each
  Scn2Spec s = quads_scene();
  s.objects = {scn2_single_object(left_quad()), scn2_single_object(right_quad()), scn2_single_object(left_quad())};
  std::unique_ptr<BinaryDumpScene> scene = loadScene(write_scn2(s));
  // Object 0 is assigned to sector 0 and object 1 to sector 1. Object 2 gets no sector, so it gets
  // no handle.
  std::vector<uint8_t> chunk = write_scnp_chunk({{{0}, 0}, {{1}, 0}, {{}, 0}});
  InPlaceMemLoadCB cb(chunk.data(), int(chunk.size()));
  cb.beginTaggedBlock(); // the level reader hands the chunk over begun
  scene->loadPortalAssignment(cb);
  ASSERT_NE(scene->objects[0].portalRef, nullptr);
  ASSERT_NE(scene->objects[1].portalRef, nullptr);
  EXPECT_EQ(scene->objects[2].portalRef, nullptr) << "no sector and no flag: always drawn";

  look(Point3(2, 1.5f, 2), Point3(-1, 0, 0)); // in room 0 looking at its back wall
  scene->render();
  ASSERT_EQ(scene_draws().size(), 2u) << "objects 0 and 2";
  scene_draws().clear();
  look(Point3(2, 1.5f, 2), Point3(1, 0, 0)); // through the door into room 1
  scene->render();
  EXPECT_EQ(scene_draws().size(), 3u);
  scene.reset(); // the handles go with their objects
  // Releases the portal visibility that load_portal_rooms set up.
  release_portal_visibility();
}
} // namespace
