/*
 * Tests loading of binary scenes written by write_scn2. The cases cover lightmap kinds and their
 * layer textures, sun globals, rejection of textures that are not 2D, round-tripping of object
 * fields and trailing records, decal marking, environment scenes, level texture tables, load
 * checkpoints and fatal load reports for damaged streams. kind_scene builds one scene for each
 * lightmap kind with colours that encode lightmap and part, so first_texel can tell which stored
 * texture ended up where. live_textures counts occupied driver table slots to catch textures that
 * are kept or leaked.
 */
#include "binSceneFixture.h"
#include "../../prog/engine2/drv3d/drvTexturesInternal.h"
#include <3d/ost_texMgr.h>
#include <scene/ost_levelLoadCallback.h>

// Driver texture table accessors. live_textures reads them to count occupied slots.
int drv_texture_table_size();
const void *drv_texture_table_block();

namespace
{
using BinScene = BinSceneFixture;

// Driver textures alive now.
int live_textures()
{
  // Each non-null slot holds a live driver texture.
  const void *const *t = (const void *const *)drv_texture_table_block();
  int n = 0;
  for (int i = 0; i < drv_texture_table_size(); i++)
    n += t[i] != nullptr;
  return n;
}

// Opaque, with lightmap + 1 in bits 16 to 23 and part + 1 in the low byte. For example, lightmap 1
// part 2 gives 0xFF020003.
uint32_t colour_of(int lightmap, int part) { return 0xFF000000u | uint32_t(lightmap + 1) << 16 | uint32_t(part + 1); }

struct KindCase
{
  const char *name;
  uint32_t kind;
  int parts;    // stored per lightmap
  bool packed;  // DDS files packed with zlib, else DDSx blocks
  int layers;   // layer textures with static bump on
  int typeOn, typeOff; // "lightmap_type" while drawing
};
// Each row gives how many parts a lightmap stores and the lightmap_type expected with static bump
// on. typeOff is 0 for every kind.
const KindCase KINDS[] = {
  {"DDS", SCN2_LM_DDS, 1, false, 0, 0, 0},
  {"TGA", SCN2_LM_TGA, 1, false, 0, 0, 0},
  {"HDR", SCN2_LM_HDR, 1, false, 0, 0, 0},
  {"DUAL", SCN2_LM_DUAL, 2, false, 0, 0, 0},
  {"SB1", SCN2_LM_SB1, 2, false, 1, 2, 0},
  {"SBMP", SCN2_LM_SBMP, 2, true, 1, 2, 0},
  {"SB2", SCN2_LM_SB2, 3, false, 2, 2, 0},
  {"BUMP", SCN2_LM_BUMP, 5, true, 4, 1, 0},
};

// One object of the quads whose materials use lightmap 1; two lightmaps of the kind, part p of
// lightmap i in colour_of(i, p). DUAL's first entry holds a block that is not a texture.
Scn2Spec kind_scene(const KindCase &k)
{
  Scn2Spec s = quads_scene();
  s.kind = k.kind;
  s.sunColor = {0.25f, 0.5f, 0.75f};
  s.sunDir = {0, 0, 1};
  s.factor = 3;
  for (MatPropsSpec &m : s.mv.mats)
    m.lm = 1;
  s.objects = {scn2_single_object(make_quads_mesh())};
  for (int i = 0; i < 2; i++)
  {
    std::vector<std::vector<uint8_t>> parts;
    for (int p = 0; p < k.parts; p++)
      parts.push_back(k.packed ? solid_dds(colour_of(i, p)) : solid_ddsx(colour_of(i, p)));
    if (k.kind == SCN2_LM_DUAL)
      parts[0] = {1, 2, 3, 4, 5, 6, 7, 8};
    s.lightmaps.push_back(parts);
  }
  return s;
}

TEST_F(BinScene, EveryLightmapKindGivesItsTexturesLayersAndType)
{
  for (const KindCase &k : KINDS)
    for (bool bump : {true, false})
    {
      SCOPED_TRACE(std::string(k.name) + (bump ? " static bump on" : " static bump off"));
      use_static_bump = bump;
      scene_draws().clear();
      std::unique_ptr<BinaryDumpScene> s = loadScene(write_scn2(kind_scene(k)));
      EXPECT_EQ(s->lightmapKind, k.kind);
      ASSERT_EQ(s->lightmaps.size(), 2);
      for (int i = 0; i < 2; i++)
      {
        // Only DUAL takes its lightmap texture from part 1. Every other kind uses part 0.
        EXPECT_EQ(first_texel(s->getLightmapTexture(i)), colour_of(i, k.kind == SCN2_LM_DUAL ? 1 : 0));
        for (int l = 0; l < 4; l++)
        {
          // Layers exist only with static bump on, and layer l holds part l + 1. For example, SB2
          // with bump has layers 0 and 1, coloured as parts 1 and 2.
          bool used = bump && l < k.layers;
          ASSERT_EQ(s->layerTex[l].size(), used ? 2 : 0) << "layer " << l;
          if (!used)
            continue;
          EXPECT_EQ(first_texel(s->layerTex[l][i]), colour_of(i, l + 1));
          EXPECT_NE(get_managed_texture_name(s->layerId[l][i]), nullptr);
        }
      }
      // Indices outside the two stored lightmaps give null.
      EXPECT_EQ(s->getLightmapTexture(2), nullptr);
      EXPECT_EQ(s->getLightmapTexture(-1), nullptr);
      if (k.kind == SCN2_LM_HDR)
      {
        EXPECT_EQ(drv_tex_fields(s->getLightmapTexture(0))->filterMode, 2) << "linear";
      }

      s->render();
      ASSERT_EQ(scene_draws().size(), 2u);
      const SceneDraw &d = scene_draws()[0];
      EXPECT_EQ(d.lightmapType, bump ? k.typeOn : k.typeOff);
      for (int l = 0; l < 4; l++)
        EXPECT_EQ(d.layerTex[l], bump && l < k.layers ? s->layerId[l][1] : -1) << "layer " << l;
      // After the pass, lightmap_type goes back to 0 and the four layer variables go back to -1.
      EXPECT_EQ(intVar("lightmap_type"), 0) << "after the pass";
      for (const char *v : {"ambient_color_tex", "directional_color_tex", "direction_and_size_tex", "direction_z_tex"})
        EXPECT_EQ(texVar(v), -1) << v;
      // setLightmap reports true only when it has layer textures to bind, that is, with bump on
      // and a kind that has layers.
      EXPECT_EQ(s->setLightmap(0), bump && k.layers > 0);
      EXPECT_FALSE(s->setLightmap(2));
      // Clears the layer variables that setLightmap(0) may have bound, so the next case starts
      // from -1.
      for (const char *v : {"ambient_color_tex", "directional_color_tex", "direction_and_size_tex", "direction_z_tex"})
        set_global_shader_texture(find_shader_var_id(v), -1);
      s.reset();
    }
}

TEST_F(BinScene, SunKindsSetTheSunGlobalsAndBumpTheDirectionalScale)
{
  // KINDS[6] is SB2, which stores a sun. KINDS[7] is BUMP, which does not.
  Scn2Spec sun = kind_scene(KINDS[6]);
  std::vector<uint8_t> bytes = write_scn2(sun);
  std::unique_ptr<BinaryDumpScene> s = loadScene(bytes);
  EXPECT_EQ(s->sunColor.y, 0.5f);
  EXPECT_EQ(s->sunDir.z, 1.f);
  EXPECT_EQ(s->lightmapFactor, 3.f);
  s->render();
  float c[4], d[4];
  get_global_shader_color4(find_shader_var_id("sun_color_lightmap"), c);
  get_global_shader_color4(find_shader_var_id("sun_direction_lightmap"), d);
  EXPECT_THAT(std::vector<float>(c, c + 4), ::testing::ElementsAre(0.25f, 0.5f, 0.75f, 3.f));
  EXPECT_THAT(std::vector<float>(d, d + 4), ::testing::ElementsAre(0, 0, 1, 0));
  float scale = 0;
  get_global_shader_real(find_shader_var_id("lightmap_scale"), scale);
  EXPECT_EQ(scale, 4.f);
  s.reset();

  std::unique_ptr<BinaryDumpScene> b = loadScene(write_scn2(kind_scene(KINDS[7])));
  // With no sun in the stream, the sun direction keeps its default, whose y is 1.
  EXPECT_EQ(b->sunDir.y, 1.f) << "no sun in the stream: the default";
  b->render();
  get_global_shader_real(find_shader_var_id("directional_lightmap_scale"), scale);
  EXPECT_EQ(scale, 3.f);
  b.reset();
  release_global_shader_textures();
}

TEST_F(BinScene, UnknownKindLoadsNoTexture)
{
  Scn2Spec s = kind_scene(KINDS[0]);
  // The loader does not know this kind value, so it must load no lightmap texture and the draws
  // use lightmap_type 0.
  s.kind = 0x21212121;
  int before = live_textures();
  std::unique_ptr<BinaryDumpScene> scene = loadScene(write_scn2(s));
  EXPECT_EQ(live_textures(), before);
  EXPECT_EQ(scene->getLightmapTexture(0), nullptr);
  EXPECT_FALSE(scene->setLightmap(0));
  scene->render();
  ASSERT_FALSE(scene_draws().empty());
  EXPECT_EQ(scene_draws()[0].lightmapType, 0);
}

TEST_F(BinScene, LightmapThatIsNotTwoDimensionalIsDestroyed)
{
  Scn2Spec s = kind_scene(KINDS[0]);
  // A cube texture as the lightmap is loaded and then destroyed, so the live count does not
  // change.
  s.lightmaps = {{solid_ddsx(0xFFFFFFFF, true)}};
  Scn2Spec layered = kind_scene(KINDS[6]);
  // Part 1 is a cube, so layer 0 is dropped with BAD_TEXTUREID. Part 2 survives as layer 1, so two
  // textures stay alive: the lightmap and layer 1.
  layered.lightmaps = {{solid_ddsx(0xFF00FF00), solid_ddsx(1, true), solid_ddsx(2)}};
  int before = live_textures();
  {
    std::unique_ptr<BinaryDumpScene> scene = loadScene(write_scn2(s));
    EXPECT_EQ(scene->getLightmapTexture(0), nullptr);
    EXPECT_EQ(live_textures(), before);
    std::unique_ptr<BinaryDumpScene> l = loadScene(write_scn2(layered));
    EXPECT_EQ(l->layerTex[0][0], nullptr);
    EXPECT_EQ(l->layerId[0][0], BAD_TEXTUREID);
    EXPECT_NE(l->layerTex[1][0], nullptr);
    EXPECT_EQ(live_textures(), before + 2);
  }
  EXPECT_EQ(live_textures(), before) << "the scene destroys what it kept";
}

TEST_F(BinScene, StreamRoundTripsObjectsLevelsAndTrailingRecords)
{
  Scn2Spec s = quads_scene();
  Scn2ObjectSpec a = scn2_single_object(left_quad());
  a.center = {1, 2, 3};
  a.radius = 2;
  a.visRange = 50;
  a.box = {-1, -2, -3, 4, 5, 6};
  // After loading, 0x10 and 0x3000 are kept, the written 0x2 and 0x80 are dropped, and 0x4 and 0x1
  // come from the object's own content.
  a.flags = 0x10 | 0x3000 | 0x2 | 0x80; // 0x2 and 0x80 are computed
  a.transOrder = 7;
  a.lodFlags = 0x10;
  a.minDist2 = 4;
  a.maxDist2 = 900;
  a.extra = {9, 8, 7, 6};
  Scn2ObjectSpec b;
  // The third level is written without a mesh, so it loads with a null mesh.
  b.lods = {{right_quad(), 0}, {left_quad(), 100}, {{}, 400, true}};
  Scn2ObjectSpec glass = scn2_single_object(ShaderMeshSpec{{}, {{1, 1, 1, 0, 6, -1, 2}}, 1});
  Scn2ObjectSpec empty;
  s.objects = {a, b, glass, empty};
  s.trailingInts = {5, 6};
  s.extras = {{}, {}};
  // The two extra records take 80 bytes, so byte 39 of record 1 is extraRecords[79].
  s.extras[1][39] = 0x55;
  s.scale = 2;
  s.lightmaps = {};
  std::vector<uint8_t> bytes = write_scn2(s);
  bytes.push_back(0xAB);
  InPlaceMemLoadCB tail(bytes.data(), int(bytes.size()));

  std::unique_ptr<BinaryDumpScene> scene = loadScene(bytes);
  EXPECT_EQ(scene->lightmapScale, 2.f);
  EXPECT_EQ(scene->lightmaps.size(), 0);
  ASSERT_EQ(scene->objectCount, 4);
  const BinaryDumpScene::Object &o = scene->objects[0];
  EXPECT_EQ(o.sphere.c.z, 3.f);
  // A radius of 2 is stored squared, as 4.
  EXPECT_EQ(o.sphere.r2, 4.f);
  EXPECT_EQ(o.visRange, 50.f);
  EXPECT_EQ(o.box.lim[1].y, 5.f);
  EXPECT_EQ(o.flags, 0x10 | 0x3000 | 0x4 | 0x1);
  EXPECT_EQ(o.transOrder, 7);
  EXPECT_EQ(o.minDist2, 4.f);
  EXPECT_EQ(o.maxDist2, 900.f);
  ASSERT_NE(o.extra, nullptr);
  EXPECT_EQ(((const uint8_t *)o.extra)[2], 7);
  EXPECT_EQ(o.occlusion, nullptr) << "no visibility checker";
  EXPECT_EQ(o.portalRef, nullptr);
  EXPECT_EQ(o.drawHook, nullptr);
  ASSERT_EQ(o.lodCount, 1);
  EXPECT_EQ(o.lods[0].mesh->numElems, 1);
  const BinaryDumpScene::Object &ob = scene->objects[1];
  ASSERT_EQ(ob.lodCount, 3);
  EXPECT_EQ(ob.lods[1].dist2, 100.f);
  EXPECT_EQ(ob.lods[2].mesh, nullptr);
  EXPECT_EQ(ob.extra, nullptr);
  EXPECT_EQ(scene->objects[2].flags, 0x8 | 0x1) << "transparent elements only";
  EXPECT_EQ(scene->objects[3].flags, 0) << "no levels: not drawable";
  ASSERT_EQ(scene->extraRecords.size(), 80u);
  EXPECT_EQ(scene->extraRecords[79], 0x55);
}

TEST_F(BinScene, DecalMaterialsMarkTheirObjectAndNeitherPassDrawsIt)
{
  Scn2Spec s = quads_scene();
  s.mv.mats[1].className = "decal";
  s.mv.mats[1].values = {mat_value_int(1)};
  Scn2ObjectSpec decal = scn2_single_object(right_quad());
  Scn2ObjectSpec plain = scn2_single_object(left_quad());
  Scn2ObjectSpec glassDecal = scn2_single_object(ShaderMeshSpec{{{1, 1, 1, 0, 6, -1, 2}}, {{0, 0, 0, 0, 4, 0, 2}}, 1});
  s.objects = {decal, plain, glassDecal};
  std::unique_ptr<BinaryDumpScene> scene = loadScene(write_scn2(s));
  // The decal mark is set whenever the object's mesh uses the decal material, in either its opaque
  // or its transparent elements.
  EXPECT_TRUE(scene->objects[0].flags & 0x80);
  EXPECT_FALSE(scene->objects[1].flags & 0x80);
  EXPECT_TRUE(scene->objects[2].flags & 0x80);
  scene->render();
  scene->renderTrans();
  ASSERT_EQ(scene_draws().size(), 1u) << "only the plain object";
}

TEST_F(BinScene, EnvironmentObjectsAreNeverRangeCulled)
{
  Scn2Spec s = quads_scene();
  s.objects = {scn2_single_object(left_quad())};
  s.objects[0].visRange = 30;
  std::vector<uint8_t> bytes = write_scn2(s);
  // The same bytes loaded as a non-level scene have their range set to -1, so they are never
  // culled by range.
  EXPECT_EQ(loadScene(bytes, true)->objects[0].visRange, 30.f);
  EXPECT_EQ(loadScene(bytes, false)->objects[0].visRange, -1.f);
}

TEST_F(BinScene, TextureIndicesComeFromTheLevelTableAndCanBeReplaced)
{
  TextureId a = add_managed_texture("binscene_a"), b = add_managed_texture("binscene_b");
  Scn2Spec s = quads_scene();
  // Material texture slot 0 refers to scene index 0, which maps to level table entry 1, and that
  // entry holds a.
  s.texIndices = {1, -1};
  s.mv.mats[0].textureIndex[0] = 0;
  s.objects = {scn2_single_object(make_quads_mesh())};
  Tab<TextureId> level;
  level.push_back(b);
  level.push_back(a);
  {
    std::unique_ptr<BinaryDumpScene> scene = loadScene(write_scn2(s), true, level);
    ShaderMaterial *m = scene->objects[0].lods[0].mesh->elems[0].mat;
    EXPECT_EQ(m->getTexture(0), a);
    // Swaps every use of a for b and reports whether anything changed.
    EXPECT_TRUE(scene->replaceTexture(a, b));
    EXPECT_EQ(m->getTexture(0), b);
    EXPECT_FALSE(scene->replaceTexture(a, b)) << "nothing left to change";
  }
  remove_managed_texture(a);
  remove_managed_texture(b);
}

struct CountingCallback final : LevelLoadCallback
{
  int checkpoints = 0;
  // Counts each checkpoint and returns true so that loading goes on.
  bool checkpoint(const char *, int) override { return ++checkpoints, true; }
  void sleep(int) override {}
};

TEST_F(BinScene, LoadingCallsTheCallbackAtItsCheckpoints)
{
  Scn2Spec s = quads_scene();
  s.objects = {scn2_single_object(left_quad()), scn2_single_object(right_quad())};
  std::vector<uint8_t> bytes = write_scn2(s);
  CountingCallback cb;
  BinaryDumpScene scene;
  // A new scene starts with the default callback, and that callback lets loading continue.
  EXPECT_EQ(scene.loadCb, &default_level_load_callback());
  EXPECT_TRUE(default_level_load_callback().checkpoint("x", 1));
  scene.loadCb = &cb;
  InPlaceMemLoadCB in(bytes.data(), int(bytes.size()));
  scene.load(in, Tab<TextureId>(), true);
  EXPECT_GE(cb.checkpoints, 7) << "start, header, vertex data, each object, object data, end";
}

TEST(SceneLoadCBTest, BigReadsAreBracketedByCheckpoints)
{
  std::vector<uint8_t> bytes(10000, 7);
  InPlaceMemLoadCB in(bytes.data(), int(bytes.size()));
  CountingCallback cb;
  SceneLoadCB w(in, &cb);
  uint8_t buf[5000];
  // A read of 4096 bytes passes with no checkpoint. A read of 4097 gets one checkpoint before and
  // one after, and tell reaches 4096 + 4097 = 8193.
  w.read(buf, 4096);
  EXPECT_EQ(cb.checkpoints, 0);
  w.read(buf, 4097);
  EXPECT_EQ(cb.checkpoints, 2);
  EXPECT_EQ(w.tell(), 8193);
  w.seekto(2);
  // After seeking to 2, a 5000-byte tryRead is bracketed the same way, bringing the count to 4.
  EXPECT_EQ(w.tryRead(buf, 5000), 5000);
  EXPECT_EQ(cb.checkpoints, 4);
}

// Bad input: each case stops with a fatal load report.
struct BadCase
{
  const char *name;
  std::function<void(Scn2Spec &)> change;
  const char *report;
};

TEST_F(BinScene, BadStreamsStopWithALoadReport)
{
  // Overwrites a 32-bit value at a byte offset within the buffer.
  auto word = [](std::vector<uint8_t> &b, size_t at, int32_t v) { memcpy(&b[at], &v, 4); };
  // The patch offsets are into the object block: 0 and 4 are the object offset and count, and
  // object 0's fields start at 8. The label and revision values are used only as they stand.
  const BadCase cases[] = {
    {"label", [](Scn2Spec &s) { s.label = 0x336E6373; }, "exception: IGenLoad::LoadException(\"label scn2 not found\", crd.tell())"},
    {"revision", [](Scn2Spec &s) { s.revision = 0x20071905; },
      "exception: IGenLoad::LoadException(\"old scene revision, must be >=2007/19/06\", crd.tell())"},
    {"object offset", [&](Scn2Spec &s) { s.patchObjectBlock = [&](std::vector<uint8_t> &b) { word(b, 0, 200); }; },
      "bad binary scene: object offsets"},
    {"object count", [&](Scn2Spec &s) { s.patchObjectBlock = [&](std::vector<uint8_t> &b) { word(b, 4, 1000); }; },
      "bad binary scene: object offsets"},
    {"level offset", [&](Scn2Spec &s) { s.patchObjectBlock = [&](std::vector<uint8_t> &b) { word(b, 8 + 16, -8); }; },
      "bad binary scene: level-of-detail offsets"},
    {"level count", [&](Scn2Spec &s) { s.patchObjectBlock = [&](std::vector<uint8_t> &b) { word(b, 8 + 20, 50); }; },
      "bad binary scene: level-of-detail offsets"},
    {"negative level count",
      [&](Scn2Spec &s) { s.patchObjectBlock = [&](std::vector<uint8_t> &b) { word(b, 8 + 20, -1); }; },
      "bad binary scene: level-of-detail offsets"},
    {"extra offset", [&](Scn2Spec &s) { s.patchObjectBlock = [&](std::vector<uint8_t> &b) { word(b, 8 + 92, 5000); }; },
      "bad binary scene: extra offset"},
    {"mesh size", [&](Scn2Spec &s) { s.patchObjectBlock = [&](std::vector<uint8_t> &b) { word(b, 8 + 96, 12); }; },
      "bad binary scene: mesh sizes"},
    {"material index", [](Scn2Spec &s) { s.objects[0].lods[0].mesh.elems[0].mat = 2; }, "bad binary scene: mesh elements"},
    {"vertex range", [](Scn2Spec &s) { s.objects[0].lods[0].mesh.elems[0].numV = 5; }, "bad binary scene: mesh elements"},
    {"element list", [](Scn2Spec &s) { s.objects[0].lods[0].mesh.elems[0].startI = 5; }, "bad binary scene: mesh elements"},
    {"owned mark", [](Scn2Spec &s) { s.objects[0].lods[0].mesh.elems[0].mergeId = -7; }, "bad binary scene: mesh elements"},
    {"block size", [&](Scn2Spec &s) { s.patchObjectBlock = [&](std::vector<uint8_t> &b) { b.resize(4); }; },
      "bad binary scene: object block size"},
  };
  for (const BadCase &c : cases)
  {
    SCOPED_TRACE(c.name);
    Scn2Spec s = quads_scene();
    s.objects = {scn2_single_object(left_quad())};
    c.change(s);
    std::vector<uint8_t> bytes = write_scn2(s);
    // Each load runs in a child process, which must exit with code 1 and print a report containing
    // the case's text.
    EXPECT_EXIT(loadScene(bytes), ::testing::ExitedWithCode(1), ::testing::HasSubstr(c.report));
  }
}

TEST_F(BinScene, BadLightmapDataStopsWithALoadReport)
{
  Scn2Layout layout;
  std::vector<uint8_t> bytes = write_scn2(kind_scene(KINDS[0]), &layout);
  std::vector<uint8_t> bad = bytes;
  int32_t neg = -4;
  // The first lightmap's offset is made negative.
  memcpy(&bad[size_t(layout.offsetTable)], &neg, 4);
  EXPECT_EXIT(loadScene(bad), ::testing::ExitedWithCode(1), ::testing::HasSubstr("bad binary scene: lightmap offset"));
  bad = bytes;
  // An offset far past the end makes the read itself throw, so only "exception" is matched.
  int32_t far = 1 << 28;
  memcpy(&bad[size_t(layout.offsetTable) + 4], &far, 4);
  EXPECT_EXIT(loadScene(bad), ::testing::ExitedWithCode(1), ::testing::HasSubstr("exception"));

  Scn2Spec s = kind_scene(KINDS[0]);
  DdsxDesc unknown;
  // A format the driver cannot create stops the load with a driver error.
  unknown.format = 0xDEAD;
  unknown.width = unknown.height = 4;
  s.lightmaps[1][0] = write_ddsx(unknown, solid_texels(0, 16));
  EXPECT_EXIT(loadScene(write_scn2(s)), ::testing::ExitedWithCode(1), ::testing::HasSubstr("Driver3d error:\n"));

  Scn2Spec packed = kind_scene(KINDS[5]);
  std::vector<uint8_t> pb = write_scn2(packed, &layout);
  int32_t first;
  memcpy(&first, &pb[size_t(layout.offsetTable)], 4);
  int32_t huge = -1;
  // Offsets in the table are relative to its start. The first word at the first packed lightmap is
  // set to -1 to break its sizes.
  memcpy(&pb[size_t(layout.offsetTable + first)], &huge, 4);
  EXPECT_EXIT(loadScene(pb), ::testing::ExitedWithCode(1), ::testing::HasSubstr("bad binary scene: packed lightmap sizes"));
}

TEST_F(BinScene, ConstructionNeedsTheTranspAndLightmapTypeVariables)
{
  // Without the shader dump, constructing a scene must stop when it looks up its global_transp_r
  // variable.
  EXPECT_EXIT(
    {
      release_shader_dump();
      BinaryDumpScene s;
    },
    ::testing::ExitedWithCode(1), ::testing::HasSubstr("Shader variable 'global_transp_r' not found."));
}
} // namespace
