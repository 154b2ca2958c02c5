#include "shadowsFixture.h"
#include <scene/ost_binaryDumpScene.h>
#include <shaders/ost_shaderMesh.h>
#include <math.h>
#include <gameSettings.h>
#include <mainScene.h>

namespace
{
// The level shader's CPU form (level_lightmap, "ps30"): lit = diffuse x lightmap x tint, times the
// blob texel, times 0.5 in the depth shadow, plus diffuse x the lights' colour x sat(1 - d / reach).
struct LitRgb
{
  float c[3];
};

LitRgb floor_colour(const TestLevelSpec &spec, float blob, bool shadowed, const Point3 &p, const Point3 &light_pos,
  const Color3 &light_col)
{
  float lit[3];
  test_level_lit_colour(spec.floorDiffuse, spec.floorLightmap, spec.tint, lit);
  float dx = p.x - light_pos.x, dy = p.y - light_pos.y, dz = p.z - light_pos.z;
  float reach = dyn_light_reach(light_col);
  float att = fminf(fmaxf(1.f - sqrtf(dx * dx + dy * dy + dz * dz) / reach, 0.f), 1.f);
  const float col[3] = {light_col.r, light_col.g, light_col.b};
  LitRgb out;
  for (int i = 0; i < 3; i++)
  {
    float diffuse = float((spec.floorDiffuse >> (16 - 8 * i)) & 255);
    out.c[i] = lit[i] * blob * (shadowed ? 0.5f : 1.f) + diffuse * col[i] * att;
  }
  return out;
}

// Draws one of the level's objects (a box) as a shadow caster.
class MeshCaster final : public ShadowRenderObject
{
public:
  ShaderMesh *mesh = nullptr;
  int draws = 0;
  void renderShadow() override
  {
    draws++;
    mesh->render();
  }
};
MeshCaster *box_caster = nullptr;
BBox3 caster_box;

void add_level_casters()
{
  const BBox3 &b = caster_box;
  Point3 c((b.lim[0].x + b.lim[1].x) / 2, (b.lim[0].y + b.lim[1].y) / 2, (b.lim[0].z + b.lim[1].z) / 2);
  shadows_add_caster(c, 1.8f, b, 0, box_caster);
  shadows_add_sphere(Point3(4, 0, 3), 0.5f, 0, 0.6f);
}

bool ray_hits_box(const Point3 &o, const Point3 &d, const BBox3 &b, float tmax)
{
  float t0 = 0, t1 = tmax;
  for (int i = 0; i < 3; i++)
  {
    if (fabsf(d[i]) < 1e-9f)
    {
      if (o[i] < b.lim[0][i] || o[i] > b.lim[1][i])
        return false;
      continue;
    }
    float a = (b.lim[0][i] - o[i]) / d[i], c = (b.lim[1][i] - o[i]) / d[i];
    t0 = fmaxf(t0, fminf(a, c));
    t1 = fminf(t1, fmaxf(a, c));
  }
  return t0 <= t1;
}

BBox3 grown(const BBox3 &b, float e)
{
  BBox3 g = b;
  for (int i = 0; i < 3; i++)
  {
    g.lim[0][i] -= e;
    g.lim[1][i] += e;
  }
  return g;
}

// The generated level (its particle left out, its quad behind the camera) under a slanted light
// travelling along -sun, with box A as the caster of the main scene's shadow frames and a blob on
// the floor.
class LevelShadows : public ShadowsFixture
{
protected:
  const Point3 sun = Point3(0.6f, 0.8f, 0);
  TestLevelSpec spec;
  MeshCaster caster;

  void loadWithBoxCaster()
  {
    spec.withFlowPs = false;
    spec.quadZ = -50;
    loadLevel(spec);
    ASSERT_EQ(level_chunk_handler.scenes.size(), 1);
    BinaryDumpScene &scene = *level_chunk_handler.scenes[0];
    scene.sunDir = sun;
    for (int i = 0; i < scene.objectCount; i++)
    {
      const BBox3 &b = scene.objects[i].box;
      if (fabsf(b.lim[0].x + 4) < 0.01f && fabsf(b.lim[1].z - 9) < 0.01f && scene.objects[i].lodCount > 0)
      {
        caster.mesh = scene.objects[i].lods[0].mesh;
        caster_box = b;
      }
    }
    ASSERT_NE(caster.mesh, nullptr) << "box A";
    box_caster = &caster;
    shadow_caster_hooks.push_back(add_level_casters);
  }
  // The floor point under the pixel (x, y) seen from the main scene's camera; false off the floor
  // or where a box stands in the way.
  bool floorPoint(int x, int y, Point3 &p, float &dist)
  {
    const TMatrix &cam = game_main_scene.cameraTm;
    const Point3 eye = cam.getcol(3);
    float hk = game_main_scene.projectionFactor * 1.3333334f, wk = hk * float(H) / float(W);
    float nx = (x + 0.5f) / W * 2 - 1, ny = 1 - (y + 0.5f) / H * 2;
    Point3 v(nx / wk, ny / hk, 1);
    Point3 d;
    for (int c = 0; c < 3; c++)
      d[c] = v.x * cam.m[0][c] + v.y * cam.m[1][c] + v.z * cam.m[2][c];
    if (d.y >= -1e-4f)
      return false;
    float t = -eye.y / d.y;
    p = Point3(eye.x + d.x * t, 0, eye.z + d.z * t);
    dist = t * sqrtf(d.x * d.x + d.y * d.y + d.z * d.z);
    if (p.x < spec.floorMin[0] + 0.2f || p.x > spec.floorMax[0] - 0.2f || p.z < spec.floorMin[1] + 0.2f ||
        p.z > spec.floorMax[1] - 0.2f)
      return false;
    for (int i = 0; i < 2; i++)
    {
      BBox3 box;
      for (int k = 0; k < 3; k++)
      {
        box.lim[0][k] = spec.boxes[i].center[k] - spec.boxes[i].size[k] / 2 - 0.1f;
        box.lim[1][k] = spec.boxes[i].center[k] + spec.boxes[i].size[k] / 2 + 0.1f;
      }
      if (ray_hits_box(eye, d, box, t))
        return false;
    }
    return true;
  }
  void TearDown() override
  {
    box_caster = nullptr;
    game_graphics.shadows = false;
    ShadowsFixture::TearDown();
  }
};

// A whole frame of the generated level with box A as a caster under a slanted light, a blob on
// the floor and one omni light: every floor pixel matches the shader's CPU form.
TEST_F(LevelShadows, FloorPixelsMatchTheShadowBlobAndLightOfTheCpuForm)
{
  startShadows();
  game_graphics.shadows = true;
  loadWithBoxCaster();
  const Point3 lightPos(-5, 1, 3);
  const Color3 lightCol(0.5f, 0.4f, 0.3f);
  ASSERT_GT(dyn_lights_add(lightCol, lightPos, 1), 0);

  game_main_scene.lookAt(Point3(0, 6, -8), Point3(0, 0.5f, 8));
  frame(); // the first frame's maps
  std::vector<DWORD> px = frame();
  EXPECT_GT(caster.draws, 0);
  EXPECT_EQ(shaderInt("omni_lights_count"), 1);

  int shadowedPx = 0, blobPx = 0, lightPx = 0, plainPx = 0, bad = 0;
  for (int y = 0; y < H; y += 2)
    for (int x = 0; x < W; x += 2)
    {
      Point3 p;
      float dist = 0;
      if (!floorPoint(x, y, p, dist))
        continue;
      // In the shadow: the ray towards the light meets the box; near its edges neither.
      bool inShadow = ray_hits_box(p, sun, caster_box, 100.f);
      bool nearEdge = ray_hits_box(p, sun, grown(caster_box, 0.3f), 100.f) != ray_hits_box(p, sun, grown(caster_box, -0.3f), 100.f);
      if (nearEdge)
        continue;
      // The blob's texel has a kink at its rim (and the quad ends at the map's border): the
      // filtered mip levels round it off over the far floor, which the CPU form leaves out.
      float bx = (p.x - 4) * 2, bz = (p.z - 3) * 2;
      if (fabsf(sqrtf(bx * bx + bz * bz) - 8) < 1.6f)
        continue;
      // Past 15 units the blob map is read from its coarse levels, each rounded to 8 bits.
      if (bx * bx + bz * bz < 64 && dist > 15.f)
        continue;
      float blob = 1 - 0.6f * fminf(fmaxf(1 - (bx * bx + bz * bz) / 64, 0.f), 1.f);
      LitRgb want = floor_colour(spec, blob, inShadow, p, lightPos, lightCol);
      DWORD got = px[size_t(y) * W + x];
      float g[3] = {float((got >> 16) & 255), float((got >> 8) & 255), float(got & 255)};
      bool ok = true;
      for (int c = 0; c < 3; c++)
        ok = ok && fabsf(g[c] - want.c[c]) <= 2.f;
      if (!ok && bad++ < 10)
        ADD_FAILURE() << "pixel " << x << "," << y << " floor (" << p.x << ", " << p.z << ") got (" << g[0] << ", "
                      << g[1] << ", " << g[2] << ") want (" << want.c[0] << ", " << want.c[1] << ", " << want.c[2]
                      << ")" << (inShadow ? " shadowed" : "");
      float dl = sqrtf((p.x - lightPos.x) * (p.x - lightPos.x) + 1 + (p.z - lightPos.z) * (p.z - lightPos.z));
      if (inShadow)
        shadowedPx++;
      else if (blob < 0.99f)
        blobPx++;
      else if (dl < dyn_light_reach(lightCol) - 0.3f)
        lightPx++;
      else
        plainPx++;
    }
  EXPECT_EQ(bad, 0);
  EXPECT_GT(shadowedPx, 50);
  EXPECT_GT(blobPx, 1000);
  EXPECT_GT(lightPx, 500);
  EXPECT_GT(plainPx, 1000);
}
} // namespace

namespace
{
// graphics/shadows as the level load applies it, then switched while the level runs: off, the
// floor shows the blob and no depth shadow (whatever the depth map kept); on, it darkens exactly
// where box A stands between the floor and the light.
TEST_F(LevelShadows, TheShadowsSettingSwitchesTheDepthShadows)
{
  startShadows();
  loadWithBoxCaster();
  game_main_scene.lookAt(Point3(0, 6, -8), Point3(0, 0.5f, 8));
  auto frames_with = [&](const char *shadows) {
    useSettings((std::string("video{ resolution:t=\"1280x720\"; } graphics{ shadows:b=") + shadows + "; }").c_str());
    apply_level_graphics_settings("");
    frame();
    return frame();
  };
  const std::vector<DWORD> off = frames_with("no");
  EXPECT_FALSE(game_graphics.shadows);
  EXPECT_EQ(shadows.drawnSplits, 0) << "no depth map drawn";
  const std::vector<DWORD> on = frames_with("yes");
  EXPECT_TRUE(game_graphics.shadows);
  EXPECT_NE(shadows.drawnSplits, 0);
  const std::vector<DWORD> offAgain = frames_with("no");

  int darker = 0, elsewhere = 0, brighter = 0, changedOff = 0;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++)
    {
      const size_t i = size_t(y) * W + x;
      changedOff += off[i] != offAgain[i];
      if (off[i] == on[i])
        continue;
      brighter += (on[i] & 0xFF) > (off[i] & 0xFF);
      Point3 p;
      float dist = 0;
      if (!floorPoint(x, y, p, dist))
        continue; // the boxes' own faces may lie in the shadow
      if (ray_hits_box(p, sun, grown(caster_box, 0.3f), 100.f))
        darker += (on[i] & 0xFF) < (off[i] & 0xFF);
      else
        elsewhere++;
    }
  EXPECT_GT(darker, 500) << "the depth shadow on the floor";
  EXPECT_EQ(elsewhere, 0) << "floor pixels changed outside the shadow";
  EXPECT_EQ(brighter, 0);
  EXPECT_EQ(changedOff, 0) << "switched off again, the frame is the frame without shadows";
}
} // namespace
