/*
 * Exercises the flare loaders and renderers against a running test driver. The fixture brings the
 * device up, registers eight managed white 4 x 4 textures and passes a two-entry table of their
 * ids to the chunk loader, so flare texture indices 0 and 1 resolve and any other index gets no
 * texture. Tests build a FlarDesc, turn it into a chunk, and load it through `load`. They then
 * check the loaded point-flare lists and lens flares, texture reference counts, sampler fields and
 * fatal reports for malformed chunks. The remaining tests draw one 64 x 64 frame over a grey clear
 * and read its pixels back.
 */
#include "../../prog/engine2/drv3d/drvTexturesInternal.h"
#include "../drv3d/drvTestUtil.h"
#include "flaresTestUtil.h"
#include <3d/ost_drvShaders.h>
#include <3d/ost_drvTextures.h>
#include <3d/ost_texMgr.h>
#include <scene/ost_portalVisObject.h>
#include <functional>
#include <math.h>

namespace
{
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

const DWORD GREY = 0xFF202020;

// The driver up with eight managed 4 x 4 white textures; the level table holds the second and
// the third, so raw index 5 would name an unrelated managed texture.
class FlareDriverTest : public DriverTest
{
protected:
  void SetUp() override
  {
    DriverTest::SetUp();
    // adjustProfile runs before bringUp so that a subclass can change the reported caps before the
    // device exists; FlareNoBorderTest uses this to clear border addressing.
    adjustProfile();
    ASSERT_TRUE(bringUp());
    const DWORD white[16] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
      0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    for (int i = 0; i < 8; i++)
    {
      textures[i] = create_tex(nullptr, 4, 4, TEXFMT_A8R8G8B8, 1, "flare");
      ASSERT_NE(textures[i], nullptr) << get_last_error_text();
      // The pitch of 16 bytes is one row of four 32-bit pixels, so the whole texture becomes
      // opaque white.
      ASSERT_TRUE(static_cast<Texture *>(textures[i])->updateFromImage32((const uint8_t *)white, 16, 0, 0));
      // Each texture is registered under its own name, "flare0" to "flare7", so all eight get
      // distinct managed ids.
      ids[i] = add_managed_texture_basetex(("flare" + std::to_string(i)).c_str(), textures[i]);
    }
    // Flare index 0 maps to ids[1] and index 1 to ids[2]; with a count of 2, any other index (such
    // as 5 or -1) is left without a texture instead of reading past the table.
    table[0] = ids[1];
    table[1] = ids[2];
    look_along_z();
  }
  void TearDown() override
  {
    // Flares are released first so that their texture references are dropped before the textures
    // are unregistered and destroyed.
    release_point_flares();
    release_level_flares();
    // Stage 0 is unbound before the textures are destroyed.
    settex(nullptr, 0);
    for (int i = 0; i < 8; i++)
      if (textures[i])
      {
        remove_managed_texture(ids[i]);
        textures[i]->destroy();
      }
    DriverTest::TearDown();
  }

  virtual void adjustProfile() {}
  // The chunk is built by write_flar_chunk from the description and read with the fixture's
  // two-entry table.
  void load(const FlarDesc &d) { load_flar_chunk(write_flar_chunk(d), table, 2); }

  // One frame from a camera at the origin looking along +z (90 degrees, 64 x 64).
  void drawFrame(const std::function<void()> &scene)
  {
    ASSERT_TRUE(beginscene());
    ASSERT_TRUE(clearview(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, Z3DCOLOR(GREY), 1.0f));
    TMatrix tm;
    tm.identity();
    ASSERT_TRUE(settm(TM_VIEW, tm));
    ASSERT_TRUE(settm(TM_WORLD, tm));
    ASSERT_TRUE(set_perspective(1, 1, 1, 100));
    scene();
    ASSERT_TRUE(endscene());
    // The frame is presented before any read, so pixel sees what this frame drew.
    ASSERT_TRUE(present_frame(true));
  }
  void drawFlares()
  {
    drawFrame([] {
      // Point flares are drawn only when list 0 exists, with their render states set and restored
      // around them; level flares are rendered either way, after them.
      if (point_flares[0])
      {
        set_point_flare_render_states();
        render_point_flares();
        restore_point_flare_render_states();
      }
      render_level_flares();
    });
  }
  DWORD pixel(int x, int y)
  {
    DWORD px[64 * 64];
    EXPECT_TRUE(ost_d3d9_read_window_pixels(realDevice(), 0, 0, 64, 64, px));
    // Pixels are stored row by row (y * 64 + x), and alpha is masked off so that tests compare RGB
    // only. Each call reads the whole window again.
    return px[y * 64 + x] & 0xFFFFFF;
  }

  BaseTexture *textures[8] = {};
  TextureId ids[8] = {};
  TextureId table[2] = {};
};

// Builds a file-side point flare with equal near and far sizes, refDist 10 and maxDist 20; tex is
// an index into the fixture's table, not a texture id.
FlarPointFlare point_flare(float x, float y, float z, float size, uint32_t color, int tex)
{
  FlarPointFlare f;
  f.pos[0] = x;
  f.pos[1] = y;
  f.pos[2] = z;
  f.sizeNear = f.sizeFar = size;
  f.refDist = 10;
  f.maxDist = 20;
  f.color = color;
  f.texIndex = tex;
  return f;
}

TEST_F(FlareDriverTest, ChunkLoadsBothListsAndTheLensFlares)
{
  FlarDesc d;
  d.names = {"glow", "a_longer_flare_name"};
  // The third flare's index 5 lies outside the two-entry table.
  d.pointFlares[0] = {point_flare(1, 2, 3, 0.5f, 0x112233, 1), point_flare(4, 5, 6, 1, 0x445566, 0),
    point_flare(7, 8, 9, 2, 0x778899, 5)};
  // These settings go to the second flare (index 0 → ids[1]), which sorting moves to first[1].
  d.pointFlares[0][1].flicker = 1;
  d.pointFlares[0][1].pulseAmp = 0.25f;
  d.pointFlares[0][1].angleFadeEnd = 0.5f;
  // The second list holds one flare with index 0, which adds a third reference to ids[1].
  d.pointFlares[1] = {point_flare(0, 0, 1, 1, 0xFFFFFF, 0)};
  FlarLensFlare sun;
  sun.direction[0] = 3;
  sun.direction[2] = 4;
  sun.own = {7, 0, 0xFF00FF00, 1};
  // The second element's index 9 is outside the table, so it gets BAD_TEXTUREID.
  sun.elements = {{0.5f, 2, 0xFFFFFFFF, 0}, {1, 1, 0xFF0000FF, 9}};
  FlarLensFlare light;
  light.sun = false;
  light.position[1] = 12;
  light.numLayers = 3;
  light.numPoints = 5;
  // The light's own sprite keeps its rad of 0.5, and its index -1 takes no texture.
  light.own = {0, 0.5f, 0xFFFFFFFF, -1};
  d.lensFlares = {sun, light};
  load(d);

  ASSERT_NE(point_flares[0], nullptr);
  ASSERT_NE(point_flares[1], nullptr);
  ASSERT_EQ(point_flares[0]->names.size(), 2);
  EXPECT_STREQ(point_flares[0]->names[0].str(), "glow");
  EXPECT_STREQ(point_flares[0]->names[1].str(), "a_longer_flare_name");

  // Sorted by texture: the index outside the table (no texture) first.
  const Tab<PointFlare> &first = point_flares[0]->flares;
  ASSERT_EQ(first.size(), 3);
  EXPECT_EQ(first[0].texId, BAD_TEXTUREID);
  EXPECT_EQ(first[0].tex, nullptr);
  EXPECT_EQ(first[0].color, 0x778899u);
  EXPECT_EQ(first[1].texId, ids[1]);
  EXPECT_EQ(first[1].tex, textures[1]);
  EXPECT_EQ(first[1].flicker, 1);
  EXPECT_EQ(first[1].pulseAmp, 0.25f);
  EXPECT_EQ(first[1].angleFadeEnd, 0.5f);
  EXPECT_EQ(first[2].texId, ids[2]);
  EXPECT_EQ(first[2].pos.y, 2);
  // The visibility box is the position plus or minus the size: flare (1, 2, 3) with size 0.5 gives
  // x from 0.5 and z up to 3.5.
  ASSERT_NE(first[2].visObj, nullptr);
  EXPECT_EQ(first[2].visObj->box.lim[0].x, 0.5f);
  EXPECT_EQ(first[2].visObj->box.lim[1].z, 3.5f);
  ASSERT_EQ(point_flares[1]->flares.size(), 1);
  EXPECT_EQ(point_flares[1]->flares[0].texId, ids[1]);

  ASSERT_EQ(level_lens_flares.size(), 2);
  SunLensFlare *s = dynamic_cast<SunLensFlare *>(level_lens_flares[0]->flare);
  ASSERT_NE(s, nullptr);
  // Direction (3, 0, 4) has length 5, so it is stored normalised as (0.6, 0, 0.8).
  EXPECT_FLOAT_EQ(s->direction.x, 0.6f);
  EXPECT_FLOAT_EQ(s->direction.z, 0.8f);
  EXPECT_EQ(s->own.pos, 0);
  EXPECT_EQ(s->own.rad, 1); // 0 in the data
  EXPECT_EQ(s->own.texId, ids[2]);
  EXPECT_EQ(s->own.v[2].color, 0xFF00FF00u);
  ASSERT_EQ(level_lens_flares[0]->elements.size(), 2);
  EXPECT_EQ(level_lens_flares[0]->elements[0].texId, ids[1]);
  EXPECT_EQ(level_lens_flares[0]->elements[0].rad, 2);
  EXPECT_EQ(level_lens_flares[0]->elements[1].texId, BAD_TEXTUREID);
  LightLensFlare *l = dynamic_cast<LightLensFlare *>(level_lens_flares[1]->flare);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->position.y, 12);
  EXPECT_EQ(l->own.rad, 0.5f);
  // 15 test points = numLayers 3 x numPoints 5.
  EXPECT_EQ(l->testPoints.size(), 15);
  ASSERT_NE(level_flare_quads, nullptr);
  // 3 + 1 matches the sun's own sprite and its two elements plus the light's own sprite.
  EXPECT_EQ(level_flare_quads->capacity(), 3 + 1);

  // Acquired once per use; the unrelated texture behind raw index 5 is never touched.
  EXPECT_EQ(get_managed_texture_refcount(ids[1]), 3);
  EXPECT_EQ(get_managed_texture_refcount(ids[2]), 2);
  EXPECT_EQ(get_managed_texture_refcount(ids[5]), 0);

  // Loading again leaves the counts unchanged, so the earlier references are released as the new
  // ones are taken.
  load(d); // replaces
  EXPECT_EQ(get_managed_texture_refcount(ids[1]), 3);
  EXPECT_EQ(level_lens_flares.size(), 2);

  release_point_flares();
  release_level_flares();
  EXPECT_EQ(point_flares[0], nullptr);
  EXPECT_EQ(level_flare_quads, nullptr);
  // After both releases, every registered texture is back to zero references.
  for (TextureId id : ids)
    EXPECT_EQ(get_managed_texture_refcount(id), 0);
}

class FlareNoBorderTest : public FlareDriverTest
{
protected:
  // Border addressing is removed from the caps before bringUp, so the loader must take its
  // fallback.
  void adjustProfile() override { use_caps([](D3DCAPS9 &c) { c.TextureAddressCaps &= ~D3DPTADDRESSCAPS_BORDER; }); }
};

TEST_F(FlareDriverTest, PointFlareTexturesTakeBorderAddressingWithABlackBorder)
{
  textures[1]->setBorderColor(Z3DCOLOR(0xFF00FF00u));
  FlarDesc d;
  d.pointFlares[0] = {point_flare(0, 0, 10, 1, 0xFFFFFF, 0)};
  load(d);
  // textures[1] is the one behind flare index 0.
  TexFields *f = drv_tex_fields(textures[1]);
  EXPECT_EQ(f->addrU, D3DTADDRESS_BORDER);
  EXPECT_EQ(f->addrV, D3DTADDRESS_BORDER);
  EXPECT_EQ(f->borderColor.u, 0u);
  EXPECT_EQ(f->mipFilterMode, 0);
}

TEST_F(FlareNoBorderTest, PointFlareTexturesClampWithoutMipsWhereBordersAreMissing)
{
  FlarDesc d;
  d.pointFlares[0] = {point_flare(0, 0, 10, 1, 0xFFFFFF, 0)};
  load(d);
  TexFields *f = drv_tex_fields(textures[1]);
  EXPECT_EQ(f->addrU, D3DTADDRESS_CLAMP);
  EXPECT_EQ(f->addrV, D3DTADDRESS_CLAMP);
  EXPECT_EQ(f->mipFilterMode, 1);
}

TEST_F(FlareDriverTest, BadChunksStopWithAReportNamingFlar)
{
  // Offsets in the contents of a chunk without names and point flares and with one sun:
  // 12 lens-flare count, 16 the sun, 57 brightness, 65 numLayers, 69 numPoints, 73 element count.
  FlarDesc one;
  // One default lens flare, which the offsets in the comment above treat as a sun.
  one.lensFlares.resize(1);
  const std::vector<uint8_t> base = write_flar_payload(one);
  // patched copies the base payload and overwrites four bytes at the given offset in host byte
  // order; cut keeps only its first n bytes.
  auto patched = [&](int at, uint32_t v) {
    std::vector<uint8_t> p = base;
    memcpy(&p[at], &v, 4);
    return p;
  };
  auto cut = [&](size_t n) { return std::vector<uint8_t>(base.begin(), base.begin() + n); };
  FlarDesc named;
  named.names = {"abc"};
  // In this payload the name count sits at offset 0 and the first name's length at offset 4, which
  // the two name cases overwrite.
  std::vector<uint8_t> badName = write_flar_payload(named);
  FlarDesc listed;
  listed.pointFlares[1].resize(2);
  std::vector<uint8_t> shortList = write_flar_payload(listed);
  // The list of two point flares is truncated, so its declared count runs past the data.
  shortList.resize(8 + 81 + 40);

  const struct
  {
    const char *what;
    std::vector<uint8_t> payload;
  } cases[] = {
    {"huge name count", patched(0, 0x10000000)},
    {"name count of all bits", patched(0, 0xFFFFFFFF)},
    {"negative name length", [&] { auto p = badName; p[4] = 0xFC, p[5] = p[6] = p[7] = 0xFF; return p; }()},
    {"name length past the end", [&] { auto p = badName; p[4] = 0xE8, p[5] = 3; return p; }()},
    {"first list count past the end", patched(4, 1000)},
    {"negative second list count", patched(8, 0x80000000)},
    {"second list cut short", shortList},
    {"lens-flare count past the end", patched(12, 2)},
    {"negative layer count", patched(65, 0xFFFFFFFF)},
    {"negative point count", patched(69, 0xFFFFFFFE)},
    {"test points beyond the limit", [&] { auto p = patched(65, 1000); memcpy(&p[69], "\xE8\x03\0\0", 4); return p; }()},
    {"element count past the end", patched(73, 1)},
    {"element count of all bits", patched(73, 0xFFFFFFFF)},
    {"sun cut short", cut(40)},
    {"base data cut short", cut(70)},
    {"no lens-flare part", cut(12)},
  };
  // Each case runs in a child process; the hook is installed inside the child so that the report
  // reaches stderr, where HasSubstr looks for it, and the process must exit with code 1.
  for (const auto &c : cases)
    EXPECT_EXIT(
      {
        fatal_report_to_stderr();
        load_flar_chunk(wrap_flar_chunk(c.payload), table, 2);
      },
      ExitedWithCode(1), HasSubstr("bad FLAR chunk"))
      << c.what;

  FlarDesc zeroSun;
  zeroSun.lensFlares.resize(1);
  // With z cleared, the sun's direction is the zero vector, which the loader reports as fatal.
  zeroSun.lensFlares[0].direction[2] = 0;
  EXPECT_EXIT(
    {
      fatal_report_to_stderr();
      load(zeroSun);
    },
    ExitedWithCode(1), HasSubstr("SunLight dir must be not 0, 0, 0!"));
}

TEST_F(FlareDriverTest, EmptyChunkLoadsNothingToDraw)
{
  // An empty description still allocates list 0, but with no flares, no lens flares and no quad
  // buffer.
  load(FlarDesc());
  ASSERT_NE(point_flares[0], nullptr);
  EXPECT_EQ(point_flares[0]->flares.size(), 0);
  EXPECT_EQ(level_lens_flares.size(), 0);
  EXPECT_EQ(level_flare_quads, nullptr);
  drawFlares();
  // Nothing is drawn, so the centre keeps the clear colour, compared without its alpha.
  EXPECT_EQ(pixel(32, 32), GREY & 0xFFFFFF);
}

TEST_F(FlareDriverTest, PointFlaresLightTheirPixelsAdditively)
{
  FlarDesc d;
  // Distance is sqrt(9² + 12²) = 15, half-way from refDist 10 to maxDist 20; x/z = 0.75 puts it at
  // pixel 32 + 0.75 x 32 = 56.
  FlarPointFlare half = point_flare(9, 0, 12, 1.2f, 0x0000FF, 0); // 15 away: half brightness
  // At depth 10, the red flare's half size of 2 covers 6.4 pixels each side of the centre and the
  // green one 3.2, so pixel 27 (5 out) is red only.
  d.pointFlares[0] = {point_flare(0, 0, 10, 2, 0xFF0000, 1), point_flare(0, 0, 10, 1, 0x00FF00, 0), half,
    point_flare(-9, 0, 12, 1.2f, 0xFFFFFF, 0)};
  // Its distance of 15 equals maxDist, so the flare at pixel 8 is culled and that pixel stays
  // grey.
  d.pointFlares[0][3].maxDist = 15; // at maxDist: not drawn
  d.pointFlares[1] = {point_flare(0, 9, 12, 1.2f, 0xFFFFFF, 0)}; // the second list is never drawn
  load(d);
  drawFlares();
  // Blending is additive and saturates: 0x20 + 0xFF clips to 0xFF in red and green, and blue keeps
  // the grey 0x20.
  EXPECT_EQ(pixel(32, 32), 0xFFFF20u); // red and green over grey
  EXPECT_EQ(pixel(27, 32), 0xFF2020u); // red only
  DWORD c = pixel(56, 32);             // blue at half brightness
  EXPECT_EQ(c & 0xFFFF00, 0x202000u);
  // Blue adds about 128 to the grey 0x20; the tolerance allows for rounding in the half
  // brightness.
  EXPECT_NEAR(int(c & 0xFF), 0x20 + 128, 2);
  EXPECT_EQ(pixel(8, 32), 0x202020u);
  EXPECT_EQ(pixel(32, 8), 0x202020u);
  EXPECT_EQ(pixel(5, 5), 0x202020u);
}

TEST_F(FlareDriverTest, LensFlareChainLightsItsPixelsAdditively)
{
  // The sun at (30, 0, 40) seen from the origin; the chain runs to the view centre (0, 0, 40).
  FlarDesc d;
  FlarLensFlare sun;
  sun.dist = 50;
  // Light size is sin(angle) x view depth = 0.1 x 40 = 4; half size 4 at depth 40 is 3.2 pixels
  // each side.
  sun.angle = asinf(0.1f); // light size 4: sprites of half size 4 at depth 40 are 6.4 pixels wide
  sun.direction[0] = 3;
  sun.direction[2] = 4;
  sun.brightness = 1;
  sun.own = {0, 1, 0xFF0000FF, 0};
  // Element positions run along the chain from the source (0) to the view centre (1): pos 0.5
  // lands at x 15, pixel 32 + 15/40 x 32 = 44.
  sun.elements = {{0.5f, 1, 0xFFFFFFFF, 0}, {1, 1, 0xFFFF0000, 1}, {1, 1, 0xFF00FF00, 0}};
  d.lensFlares = {sun};
  load(d);
  drawFlares();
  EXPECT_EQ(pixel(56, 32), 0x2020FFu); // the sun's own sprite
  EXPECT_EQ(pixel(44, 32), 0xFFFFFFu); // half way
  EXPECT_EQ(pixel(32, 32), 0xFFFF20u); // red and green at the centre
  // Pixel 20 is the chain's mirror of pixel 44 past the centre and pixel 50 lies between two
  // sprites, so both stay grey.
  EXPECT_EQ(pixel(20, 32), 0x202020u);
  EXPECT_EQ(pixel(50, 32), 0x202020u);
  // One frame yields no query reading, so brightness keeps its loaded value of 1.
  EXPECT_EQ(level_lens_flares[0]->flare->brightness, 1);
}

TEST_F(FlareDriverTest, SunHalfHiddenReachesHalfBrightnessAfterFourQueryResults)
{
  // Test points: four at the centre, four on a ring 6 pixels out; a quad in front hides the centre.
  FlarDesc d;
  FlarLensFlare sun;
  sun.dist = 50;
  sun.angle = asinf(0.375f);
  sun.brightness = 1;
  sun.lightPower = 1;
  sun.numLayers = 2;
  sun.numPoints = 4;
  // Two layers of four give eight test points; with four hidden, each reading is 0.5.
  d.lensFlares = {sun};
  load(d);
  LevelLensFlare &lf = *level_lens_flares[0];

  struct V
  {
    float x, y, z;
    DWORD c;
  };
  const V quad[4] = {{-1, 1, 20, 0xFF404040}, {1, 1, 20, 0xFF404040}, {-1, -1, 20, 0xFF404040}, {1, -1, 20, 0xFF404040}};
  int readings = 0;
  std::vector<float> seen;
  // Query results arrive some frames after they are issued, so frames are drawn until four
  // readings are seen, with 100 frames as the bound.
  for (int frame = 0; frame < 100 && readings < 4; frame++)
  {
    drawFrame([&] {
      // Fixed-function state with depth writes on, so that the occluder fills the depth buffer
      // before the flare's query points are tested against it.
      ASSERT_TRUE(set_vertex_shader(-1));
      ASSERT_TRUE(set_fvf_vdecl(D3DFVF_XYZ | D3DFVF_DIFFUSE));
      ASSERT_TRUE(disable_alpha_blend());
      ASSERT_TRUE(set_depth_write(true));
      ASSERT_TRUE(set_cull_mode(D3DCULL_NONE));
      ASSERT_TRUE(draw_up(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)));
      render_level_flares();
    });
    ASSERT_NE(lf.query, nullptr);
    // frameCounter is 0 on a frame where a reading was just taken, which is when brightness
    // changes.
    if (lf.frameCounter == 0)
    {
      readings++;
      seen.push_back(lf.flare->brightness);
    }
  }
  ASSERT_EQ(readings, 4);
  // Starting from a history of four 1s, each 0.5 reading lowers the mean by 0.125; seen[1] (0.75)
  // is not checked.
  EXPECT_FLOAT_EQ(seen[0], 0.875f);
  EXPECT_FLOAT_EQ(seen[2], 0.625f);
  EXPECT_FLOAT_EQ(seen[3], 0.5f);
}
} // namespace
