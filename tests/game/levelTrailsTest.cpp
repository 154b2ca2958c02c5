/*
 * Checks that a shells particle effect and a trail effect, both built from an in-memory resource
 * pack, draw into a loaded test level as expected. trails_pack builds a white texture, a shells
 * effect whose particles use the cube mesh, and a two-trail effect. loadTrailsLevel writes that
 * pack to res/trails.grp and loads it, loads the level, and hooks TrailsCallbacks into the main
 * scene so any effect in its list renders after the transparent pass. Each test takes a bare
 * frame, adds one effect, takes a second frame and compares the two pixel by pixel. TearDown
 * deletes the effects before it releases the shells factory, the level, FxInterface and the
 * resource system.
 */
#include "levelFrameFixture.h"
#include <fx/ost_shellsPs.h>
#include <fx/ost_trailFx.h>
#include <fxBlobWriter.h>
#include <gameFx.h>
#include <grp1Writer.h>
#include <resRecordWriters.h>
#include <gameRes/ost_gameResFactories.h>
#include <gameRes/ost_gameResSystem.h>
#include <shaders/ost_fxInterface.h>
#include <math.h>
#include <algorithm>
#include <mainScene.h>

namespace
{
// The bytes are A, R, G, B from high to low, read back with shifts 16, 8 and 0.
constexpr uint32_t TRAIL_COLOUR = 0xFF3080C0;
// Only the first three of the 27 lighting floats are set, so the shells get a constant light; for
// red, 0.886227 × 0.6 × 255 + 0.5 truncates to 136.
const float SHELL_L00[3] = {0.6f, 0.4f, 0.2f};

// A cube of side 0.2 around the origin, normals pointing out of its corners.
FxShellMesh trails_cube()
{
  FxShellMesh m;
  for (int i = 0; i < 8; i++)
  {
    // Each bit of i picks the sign on one axis, so i = 5 gives (0.1, -0.1, 0.1).
    float x = i & 1 ? 0.1f : -0.1f, y = i & 2 ? 0.1f : -0.1f, z = i & 4 ? 0.1f : -0.1f;
    m.positions.push_back({x, y, z});
    // 0.1 × 5.773503 ≈ 0.57735 = 1/√3, so each corner normal has unit length.
    m.normals.push_back({x * 5.773503f, y * 5.773503f, z * 5.773503f});
    m.texcoords.push_back({i & 1 ? 1.f : 0.f, i & 2 ? 1.f : 0.f});
  }
  // Each face's four corners are split into the triangles (f0, f1, f2) and (f0, f2, f3), which
  // gives 36 indices in all.
  const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto &f : faces)
    m.indices.insert(m.indices.end(), {f[0], f[1], f[2], f[0], f[2], f[3]});
  return m;
}

// The effects' pack: a white texture, the shells and a trail.
std::vector<uint8_t> trails_pack()
{
  Grp1PackBuilder pack;
  // The effect records below list this texture by name as their dependency.
  pack.add(GRW_TEXTURE_CLASS, "trails_white", write_texture_ddsx_record(test_level_solid_texture(0xFFFFFFFF)));
  FxRec shells;
  shells.rec("params").set("speed", 1).set("spread", 0.2).set("gravity", -9.8).set("life", 100).set("stepTime", 0.02).set(
    "radius", 0.1).set("texture", 0);
  FxShellMesh cube = trails_cube();
  pack.add(GRW_EFFECT_CLASS, "trails_shells", write_effect_record("ShellsPs", write_shells_ps_blob(shells, &cube)),
    {"trails_white"});
  FxRec trail;
  trail.rec("params").set("maxTrails", 2).set("segments", 2).set("trailTime", 10).rec("shader").set("texture", 0).set(
    "shader", 0);
  pack.add(GRW_EFFECT_CLASS, "trails_trail", write_fx_effect_record("TrailFx", trail), {"trails_white"});
  return pack.build();
}

// The main scene's passes, then the effects in the transparent pass.
struct TrailsCallbacks final : public WorldRenderCallbacks
{
  std::vector<EffectObject *> effects;
  void renderOpaque() override { game_main_scene.renderOpaque(); }
  void renderPostOpaque() override { game_main_scene.renderPostOpaque(); }
  void renderTransparent() override
  {
    game_main_scene.renderTransparent();
    for (EffectObject *fx : effects)
      fx->render(2);
  }
};

// Returns one 8-bit channel of an ARGB pixel: shift 16 for red, 8 for green, 0 for blue.
int trails_channel(DWORD px, int sh) { return int((px >> sh) & 255); }

class LevelTrails : public LevelFrameFixture
{
protected:
  TrailsCallbacks callbacks;

  // The factories and FxInterface are set up before the pack loads so its effect records can be
  // created, and the callbacks are attached before the renderer is created.
  void loadTrailsLevel()
  {
    bringUpGame();
    register_texture_gameres_factory();
    register_common_fx_factories();
    FxInterface::init();
    TestLevelSpec spec;
    // The level's own particle system is left out, so frame differences come from the effects the
    // tests add.
    spec.withFlowPs = false;
    ASSERT_TRUE(write_test_level(folder.dir, spec));
    std::vector<uint8_t> pack = trails_pack();
    FILE *f = fopen("res/trails.grp", "wb");
    ASSERT_TRUE(f);
    fwrite(pack.data(), 1, pack.size(), f);
    fclose(f);
    load_game_res_pack("res/trails.grp");
    current_scene_path = ("levels/" + spec.name + ".bin").c_str();
    game_main_scene.callbacks = &callbacks;
    create_level_world_renderer();
    load_level(current_scene_path.str());
    game_main_scene.viewBox(level_chunk_handler.scenesBox());
    game_main_scene.beforeDraw(0, 0);
  }
  void TearDown() override
  {
    // The callbacks' list owns the cloned effects, so they are deleted before the shells factory
    // and the level go away.
    for (EffectObject *fx : callbacks.effects)
      delete fx;
    callbacks.effects.clear();
    get_shells_ps_factory()->release();
    unload_level();
    FxInterface::close();
    term_game_res_system();
    LevelFrameFixture::TearDown();
  }
};
} // namespace

// Shells thrown over the floor settle on it through the game's ray tracer; lit by L00 alone, every
// shell pixel is 0.886227 × L00 (white texture), and nothing else in the frame changes.
TEST_F(LevelTrails, ShellsSettleOnTheFloorLitByTheirLightingRecord)
{
  loadTrailsLevel();
  std::vector<DWORD> bare = frame();

  EffectObject *shells = clone_effect_resource("trails_shells");
  ASSERT_TRUE(shells);
  // The effect is listed right after the clone, so TearDown deletes it even if a later assertion
  // fails.
  callbacks.effects.push_back(shells);
  // The shells collide with the level through the game's ray tracer, which lets them settle on the
  // floor.
  shells->setParam(HUID_RAYTRACER, static_cast<IEffectRayTracer *>(&game_ray_tracer));
  float sh[27] = {SHELL_L00[0], SHELL_L00[1], SHELL_L00[2]};
  shells->setParam(HUID_SH_LIGHTING, sh);
  // Each spawn uses the emitter matrix and velocity set just before it, so three shells are
  // expected.
  const Point3 from[3] = {Point3(-5.5f, 1.5f, 3), Point3(-4, 1.2f, 3.5f), Point3(-2.5f, 1.8f, 2.5f)};
  for (const Point3 &p : from)
  {
    TMatrix tm;
    tm.identity();
    tm.m[3][0] = p.x, tm.m[3][1] = p.y, tm.m[3][2] = p.z;
    shells->setParam(HUID_EMITTER_TM, &tm);
    Point3 dir(0.3f, 0.5f, 0.2f);
    shells->setParam(HUID_VELOCITY, &dir);
    shells->setParam(HUID_SPAWN, nullptr);
  }
  // 200 steps of 0.02 s give 4 s of simulation, matching the pack's stepTime.
  for (int i = 0; i < 200; i++)
    shells->update(0.02f);
  ShellsPsEffect &fx = *static_cast<ShellsPsEffect *>(shells);
  ASSERT_EQ(fx.shells.size(), 3);
  for (const ShellParticle &s : fx.shells)
  {
    EXPECT_TRUE(s.settled);
    EXPECT_GE(s.position.y, -0.01f) << "on the floor, not through it";
    // A cube resting on the floor has its centre about 0.1 above it, so 0.11 allows a little
    // slack.
    EXPECT_LE(s.position.y, 0.11f);
  }

  std::vector<DWORD> lit = frame();
  uint32_t expect[3];
  for (int c = 0; c < 3; c++)
    expect[c] = uint32_t(std::min(255.f, 0.886227f * SHELL_L00[c] * 255.f + 0.5f));
  int changed = 0, wrong = 0;
  for (size_t i = 0; i < lit.size(); i++)
  {
    if (lit[i] == bare[i])
      continue;
    changed++;
    // Only pixels that changed are checked, each channel within 2 of the expected value.
    bool ok = abs(trails_channel(lit[i], 16) - int(expect[0])) <= 2 &&
              abs(trails_channel(lit[i], 8) - int(expect[1])) <= 2 && abs(trails_channel(lit[i], 0) - int(expect[2])) <= 2;
    wrong += !ok;
  }
  EXPECT_GT(changed, 300) << "three cubes in view";
  EXPECT_EQ(wrong, 0) << "every shell pixel is 0.886227 x L00";
  for (const ShellParticle &s : fx.shells)
  {
    // The centre of each shell must project inside the frame and change the pixel under it.
    auto [x, y] = level_frame_project(s.position, W, H);
    ASSERT_TRUE(x > 0 && x < W && y > 0 && y < H);
    EXPECT_NE(lit[size_t(y) * W + x], bare[size_t(y) * W + x]) << "a shell over its own spot";
  }
}

// A TrailFx with two points draws one quad of its colour; the frame elsewhere stays.
TEST_F(LevelTrails, TrailOfTwoPointsDrawsOneQuadOfItsColour)
{
  loadTrailsLevel();
  std::vector<DWORD> bare = frame();
  EffectObject *e = clone_effect_resource("trails_trail");
  ASSERT_TRUE(e);
  callbacks.effects.push_back(e);
  ASSERT_TRUE(e->isSubOf(TRAIL_EFFECT_CLASS_ID));
  TrailEffectBase *trail = static_cast<TrailEffectBase *>(e);
  Color4 c(float((TRAIL_COLOUR >> 16) & 255) / 255.f, float((TRAIL_COLOUR >> 8) & 255) / 255.f,
    float(TRAIL_COLOUR & 255) / 255.f, 1);
  // A new trail's first id is 0.
  int id = trail->getNewTrailId(c, 0);
  ASSERT_EQ(id, 0);
  // The side offset of 0.3 in y gives the quad a height of a.y ± 0.3, which the area check below
  // uses.
  const Point3 a(-5.5f, 1.2f, 3.5f), b(-4, 1.2f, 3.5f), side(0, 0.3f, 0);
  trail->addTrailPoint(id, a, Point3(0, 0, 0), side);
  e->update(0.5f);
  trail->addTrailPoint(id, b, Point3(0, 0, 0), side);
  ASSERT_EQ(static_cast<TrailFxEffect *>(e)->quadCount(), 1);
  std::vector<DWORD> lit = frame();

  auto [cx, cy] = level_frame_project(Point3((a.x + b.x) / 2, a.y, a.z), W, H);
  ASSERT_TRUE(cx > 0 && cx < W && cy > 0 && cy < H);
  DWORD px = lit[size_t(cy) * W + cx];
  for (int sh : {16, 8, 0})
  {
    // the colour bytes as the trail packs them (floor(c·256)), drawn opaque over the floor
    int want = int(floorf(float((TRAIL_COLOUR >> sh) & 255) / 255.f * 256));
    // For byte 128, 128/255 × 256 ≈ 128.5 floors to 128; byte 255 would give 256, hence the clamp.
    EXPECT_NEAR(trails_channel(px, sh), std::min(want, 255), 2) << "channel at bit " << sh;
  }
  // One unit left of a is outside the quad along x.
  auto [ox, oy] = level_frame_project(Point3(a.x - 1, a.y, a.z), W, H);
  EXPECT_EQ(lit[size_t(oy) * W + ox], bare[size_t(oy) * W + ox]) << "outside the quad";
  int changed = 0;
  for (size_t i = 0; i < lit.size(); i++)
    changed += lit[i] != bare[i];
  auto [ax, ay] = level_frame_project(Point3(a.x, a.y + 0.3f, a.z), W, H);
  auto [bx, by] = level_frame_project(Point3(b.x, b.y - 0.3f, b.z), W, H);
  // The projected corners bound the quad on screen; the changed-pixel count must lie within 10% of
  // that area.
  int area = abs(bx - ax) * abs(by - ay);
  EXPECT_NEAR(float(changed), float(area), float(area) * 0.1f) << "one quad between the two points";
}
