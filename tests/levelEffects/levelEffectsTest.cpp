/*
 * Tests create_level_effects and the per-frame functions over the global level_effects list. It
 * uses fake game-resource factories registered in SetUp and a GRP pack written to a temp base
 * path. FakeEffect records every setParam, update and render call and counts live instances, so
 * TearDown can check that clearing the effects and ending the resource system destroy all of them.
 * Placement blocks are built from text or DataBlocks and turned into a relocated compact image
 * held in the fixture.
 */
#include <scene/ost_levelEffects.h>
#include <fx/ost_effectObject.h>
#include <gameRes/ost_gameResFactories.h>
#include <gameRes/ost_gameResSystem.h>
#include <ioSys/ost_compactDataBlock.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <ioSys/ost_genIo.h>
#include "ioSys/ioTestUtil.h"
#include <blkCompactWrite.h>
#include <grp1Writer.h>
#include <math.h>
#include <map>
#include <memory>

namespace
{
// An effect that logs what it is asked; its value comes from the resource data.
class FakeEffect : public EffectObject
{
public:
  // Raised by each constructor and lowered by each destructor, so prototypes and clones both
  // count.
  static int live;
  int value;
  TMatrix tm, emitterTm;
  int tmSets = 0, emitterSets = 0, resets = 0;
  void *rayTracer = nullptr;
  std::vector<float> updates;
  std::vector<int> renders;

  explicit FakeEffect(int v) : value(v) { live++; }
  ~FakeEffect() override { live--; }
  // A clone carries only value, and its recorded calls start fresh.
  EffectObject *clone() override { return new FakeEffect(value); }
  bool loadParamsData(const char *, int, EffectLoadCB *) override { return true; }
  void setParam(uint32_t id, void *v) override
  {
    // The matrix params are copied out and counted, while the ray tracer is kept as the raw
    // pointer passed.
    if (id == HUID_TM)
      tm = *(TMatrix *)v, tmSets++;
    else if (id == HUID_EMITTER_TM)
      emitterTm = *(TMatrix *)v, emitterSets++;
    else if (id == HUID_RAYTRACER)
      rayTracer = v;
  }
  void *getParam(uint32_t, void *) override { return nullptr; }
  void update(float dt) override { updates.push_back(dt); }
  void render(int pass) override { renders.push_back(pass); }
  void releaseDeviceResources() override { resets++; }
};
int FakeEffect::live = 0;

// The "Effect" class: one prototype per resource, made from an int32 of the real resource's data,
// with a count of the references handed out.
class FakeEffectFactory : public GameResourceFactory
{
public:
  // One record per resource id, holding the prototype object and the references handed out for it.
  struct Rec
  {
    std::unique_ptr<FakeEffect> proto;
    int refs = 0;
  };
  // data maps a real-resource name id to the int read from its data, and created maps a resource
  // id to its record.
  std::map<int, int> data;
  std::map<int, Rec> created;

  unsigned getClassId() override { return EFFECT_GAMERES_CLASSID; }
  const char *getClassName() override { return "Effect"; }
  GameResource *getResource(int res_id) override
  {
    // When nothing is made yet for this id, the resource system is asked to load it. If that still
    // makes nothing, as for ghost, null is returned.
    if (!created.count(res_id))
      load_game_resource_data(res_id);
    auto it = created.find(res_id);
    if (it == created.end())
      return nullptr;
    // Each handout counts one reference, balanced by releaseResource or releaseResourceById.
    it->second.refs++;
    return handle(it->second);
  }
  void addRefResource(GameResource *res) override
  {
    if (Rec *r = own(res))
      r->refs++;
  }
  void releaseResource(GameResource *res) override
  {
    if (Rec *r = own(res))
      r->refs--;
  }
  void releaseResourceById(int res_id) override
  {
    if (created.count(res_id))
      created[res_id].refs--;
  }
  bool freeUnusedResources() override { return false; }
  void loadResourceData(int real_name_id, IGenLoad &cb) override { data[real_name_id] = cb.readInt(); }
  void createResource(int res_id, int real_name_id, const int *, int) override
  {
    // A prototype is made once per resource id, and only when data for its real resource was read.
    if (data.count(real_name_id) && !created.count(res_id))
      created[res_id].proto.reset(new FakeEffect(data[real_name_id]));
  }
  void reset() override
  {
    // Destroys the prototypes, which lowers FakeEffect::live.
    created.clear();
    data.clear();
  }

  // The handle given to the resource system is the prototype's EffectObject pointer, and own()
  // finds a record by comparing against each handle in turn.
  static GameResource *handle(Rec &r) { return reinterpret_cast<GameResource *>(static_cast<EffectObject *>(r.proto.get())); }
  Rec *own(GameResource *res)
  {
    for (auto &kv : created)
      if (handle(kv.second) == res)
        return &kv.second;
    return nullptr;
  }
  int refsOf(const char *name)
  {
    auto it = created.find(get_game_resource_name_id(name));
    // -100 marks a resource never created, apart from any reference count a test expects.
    return it == created.end() ? -100 : it->second.refs;
  }
} fake_effects;

// The "Texture" class: reads its data, makes nothing.
class IgnoringTextureFactory : public GameResourceFactory
{
public:
  unsigned getClassId() override { return TEXTURE_GAMERES_CLASSID; }
  const char *getClassName() override { return "Texture"; }
  GameResource *getResource(int) override { return nullptr; }
  void addRefResource(GameResource *) override {}
  void releaseResource(GameResource *) override {}
  void releaseResourceById(int) override {}
  bool freeUnusedResources() override { return false; }
  // Reads the one int so the texture's data is consumed, yet never makes a resource.
  void loadResourceData(int, IGenLoad &cb) override { cb.readInt(); }
  void createResource(int, int, const int *, int) override {}
  void reset() override {}
} ignored_textures;

std::vector<uint8_t> blob(int v)
{
  std::vector<uint8_t> d(4);
  // Copies the int in host byte order as a 4-byte resource payload.
  memcpy(d.data(), &v, 4);
  return d;
}

TMatrix make_tm(const float (&rows)[4][3])
{
  TMatrix tm;
  // Copies four rows of three floats straight into the matrix.
  memcpy(tm.m, rows, sizeof(tm.m));
  return tm;
}

// Valid only because every effect here is a clone made by the fake factory.
FakeEffect &fx(int i) { return *static_cast<FakeEffect *>(level_effects[i].effect); }

class LevelEffects : public ::testing::Test
{
protected:
  iotest::TempDir dir;
  // Declared after dir, so it is initialised from the temp folder already made.
  std::string base = dir.base();
  std::vector<uint8_t> image;

  void SetUp() override
  {
    add_game_resource_factory(&fake_effects);
    add_game_resource_factory(&ignored_textures);
    clear_base_paths();
    add_base_path(base.c_str());
    Grp1PackBuilder b;
    b.add(EFFECT_GAMERES_CLASSID, "fire", blob(1));
    b.add(EFFECT_GAMERES_CLASSID, "smoke", blob(2));
    b.add(TEXTURE_GAMERES_CLASSID, "rock", blob(3));
    // an effect entry whose real resource holds no data: the factory makes nothing
    b.addRealRes(EFFECT_GAMERES_CLASSID, "ghost", {}, false);
    b.addRes("ghost", EFFECT_GAMERES_CLASSID, "ghost");
    std::vector<uint8_t> file = b.build();
    iotest::write_file(dir / "fx.grp", file.data(), file.size());
    // Loaded by name through the base path added above.
    load_game_res_pack("fx.grp");
  }
  void TearDown() override
  {
    // Effects are cleared before the resource system ends, after which every fake effect must be
    // gone.
    clear_level_effects();
    term_game_res_system();
    clear_base_paths();
    EXPECT_EQ(FakeEffect::live, 0);
  }
  // The placement image of the block's text, relocated.
  const CompactDataBlock *placement(const DataBlock &blk)
  {
    EXPECT_TRUE(build_compact_block_image(blk, image));
    // The returned root points into image, which the next placement call rebuilds.
    return relocate_block_tree_dump(image.data(), int(image.size()));
  }
  const CompactDataBlock *placement(const char *text)
  {
    DataBlock blk;
    EXPECT_TRUE(blk.loadFromText(text, int(strlen(text))));
    return placement(blk);
  }
};
} // namespace

TEST_F(LevelEffects, OnlyBlocksNamingAnEffectResourceMakeEffects)
{
  const CompactDataBlock *root = placement("top:t=\"fire\"\n"
                                           "a{ name:t=\"fire\" }\n"
                                           "b{ name:t=\"rock\" }\n"   // a texture
                                           "c{ name:t=\"\" }\n"
                                           "d{ name:i=5; }\n"          // not a string
                                           "e{ other:t=\"fire\" }\n"
                                           "f{ name:t=\"missing\" }\n"
                                           "g{ name:t=\"ghost\" }\n"  // the factory cannot make it
                                           "h{ name:t=\"smoke\"; name:t=\"fire\"; inner{ name:t=\"fire\" } }\n");
  ASSERT_NE(root, nullptr);
  // Only a and h name effect resources the factory can make. The top-level key, texture, empty,
  // non-string, missing and ghost entries, and the block nested inside h, make none.
  create_level_effects(root);
  ASSERT_EQ(level_effects.size(), 2);
  EXPECT_EQ(fx(0).value, 1);
  EXPECT_EQ(fx(1).value, 2); // the first "name" counts
  // each is a copy: the resource's own object is not handed out
  EXPECT_EQ(FakeEffect::live, 4);
  // Each call appends to the list rather than replacing it. The four live objects above are the
  // fire and smoke prototypes plus their two clones.
  create_level_effects(placement("x{ name:t=\"fire\" }\n"));
  EXPECT_EQ(level_effects.size(), 3);

  // An image whose root has no sub-blocks adds nothing.
  create_level_effects(placement("name:t=\"fire\"\n"));
  EXPECT_EQ(level_effects.size(), 3);
  create_level_effects(nullptr);
  EXPECT_EQ(level_effects.size(), 3);
}

TEST_F(LevelEffects, TheResourceReferenceIsGivenBackAfterCloning)
{
  create_level_effects(placement("a{ name:t=\"fire\" }\nb{ name:t=\"fire\" }\nc{ name:t=\"smoke\" }\n"));
  ASSERT_EQ(level_effects.size(), 3);
  // Two fire effects were made, yet no reference is left, because each one taken for cloning is
  // given back.
  EXPECT_EQ(fake_effects.refsOf("fire"), 0);
  EXPECT_EQ(fake_effects.refsOf("smoke"), 0);
}

TEST_F(LevelEffects, PlacementFromTheMatrix)
{
  const float c = cosf(0.5f), s = sinf(0.5f);
  DataBlock blk;
  struct Case
  {
    const char *mode; // "emmiterEditing": "" absent, "yes", "no", "int"
    float rows[4][3];
    float wantTm[4][3];
    float wantEmitter[4][3]; // unused without emitter editing
  } cases[] = {
    {"yes", {{2 * c, 2 * s, 0}, {-3 * s, 3 * c, 0}, {0, 0, 4}, {1, 2, 3}}, {{2, 0, 0}, {0, 3, 0}, {0, 0, 4}, {1, 2, 3}},
      {{c, s, 0}, {-s, c, 0}, {0, 0, 1}, {0, 0, 0}}},
    // a flat axis becomes a zero axis in both
    {"yes", {{0, 0, 0}, {0, 5, 0}, {0, 0, -2}, {4, 5, 6}}, {{0, 0, 0}, {0, 5, 0}, {0, 0, 2}, {4, 5, 6}},
      {{0, 0, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 0}}},
    {"", {{2 * c, 2 * s, 0}, {-3 * s, 3 * c, 0}, {0, 0, 4}, {1, 2, 3}},
      {{2 * c, 2 * s, 0}, {-3 * s, 3 * c, 0}, {0, 0, 4}, {1, 2, 3}}, {}},
    {"no", {{2, 0, 0}, {0, 3, 0}, {0, 0, 4}, {7, 8, 9}}, {{2, 0, 0}, {0, 3, 0}, {0, 0, 4}, {7, 8, 9}}, {}},
    {"int", {{2, 0, 0}, {0, 3, 0}, {0, 0, 4}, {7, 8, 9}}, {{2, 0, 0}, {0, 3, 0}, {0, 0, 4}, {7, 8, 9}}, {}},
  };
  // Each case gets its own fx block, so effect i matches case i. Only a bool emmiterEditing of yes
  // enables editing; the int-typed key does not.
  for (const Case &k : cases)
  {
    DataBlock *b = blk.addNewBlock("fx");
    b->setStr("name", "fire");
    b->setTm("matrix", make_tm(k.rows));
    if (!strcmp(k.mode, "yes") || !strcmp(k.mode, "no"))
      b->setBool("emmiterEditing", !strcmp(k.mode, "yes"));
    else if (!strcmp(k.mode, "int"))
      b->setInt("emmiterEditing", 1);
  }
  // without a matrix: identity
  blk.addNewBlock("fx")->setStr("name", "fire");
  create_level_effects(placement(blk));
  ASSERT_EQ(level_effects.size(), 6);
  // With editing, the first case's rows have lengths 2, 3 and 4. tm keeps those lengths along
  // plain axes plus the position, and the emitter matrix keeps the unit directions, such as (c, s,
  // 0) from (2c, 2s, 0), with no position. Without editing, the rows pass through unchanged.
  for (int i = 0; i < 5; i++)
  {
    const Case &k = cases[i];
    bool editing = !strcmp(k.mode, "yes");
    EXPECT_EQ(fx(i).tmSets, 1) << i;
    EXPECT_EQ(fx(i).emitterSets, editing ? 1 : 0) << i;
    for (int r = 0; r < 4; r++)
      for (int col = 0; col < 3; col++)
      {
        EXPECT_NEAR(fx(i).tm.m[r][col], k.wantTm[r][col], 1e-5f) << i << " tm " << r << col;
        if (editing)
        {
          EXPECT_NEAR(fx(i).emitterTm.m[r][col], k.wantEmitter[r][col], 1e-5f) << i << " emitter " << r << col;
        }
      }
    // The effect's position is the matrix's fourth row.
    EXPECT_EQ(level_effects[i].pos.x, k.rows[3][0]);
    EXPECT_EQ(level_effects[i].pos.z, k.rows[3][2]);
  }
  TMatrix ident;
  ident.identity();
  // The block without a matrix gets the identity, so its position is the origin.
  EXPECT_EQ(memcmp(fx(5).tm.m, ident.m, sizeof(ident.m)), 0);
  EXPECT_EQ(level_effects[5].pos.y, 0);
}

TEST_F(LevelEffects, RadiusAndUpdateFlagFromTheirKeys)
{
  create_level_effects(placement("a{ name:t=\"fire\" }\n"
                                 "b{ name:t=\"fire\"; maxRadius:r=2.5; updateWhenInvisible:b=yes; }\n"
                                 "c{ name:t=\"fire\"; maxRadius:i=3; updateWhenInvisible:i=1; }\n"
                                 "d{ name:t=\"fire\"; maxRadius:r=4; maxRadius:r=7; updateWhenInvisible:b=no; }\n"));
  ASSERT_EQ(level_effects.size(), 4);
  struct Want
  {
    float radius;
    bool always;
  } want[] = {{10, false}, {2.5f, true}, {10, false}, {4, false}};
  for (int i = 0; i < 4; i++)
  {
    // Radius defaults to 10 unless maxRadius is a real, so the int 3 is ignored. The flag is set
    // only by a bool. Of repeated keys the first counts, so d's radius is 4, not 7.
    EXPECT_EQ(level_effects[i].radius, want[i].radius) << i;
    EXPECT_EQ(level_effects[i].updateWhenInvisible, want[i].always) << i;
    // Every new effect starts visible.
    EXPECT_TRUE(level_effects[i].visible) << i;
  }
}

// Without a device the combined matrix is the identity: the view volume is the box |x|, |y| <= 1,
// 0 < z <= 1.
TEST_F(LevelEffects, PassZeroDecidesWhatIsDrawnAndUpdated)
{
  // in sits at z 0.5 inside the box. behind and kept sit at z -5, where their radius-1 spheres
  // reach only -4. edge at x 1.5 reaches x 0.5, so it overlaps the box.
  create_level_effects(placement("in{ name:t=\"fire\"; matrix:m=[[1,0,0] [0,1,0] [0,0,1] [0,0,0.5]]; }\n"
                                 "behind{ name:t=\"fire\"; matrix:m=[[1,0,0] [0,1,0] [0,0,1] [0,0,-5]]; maxRadius:r=1; }\n"
                                 "kept{ name:t=\"fire\"; matrix:m=[[1,0,0] [0,1,0] [0,0,1] [0,0,-5]]; maxRadius:r=1\n"
                                 "  updateWhenInvisible:b=yes; }\n"
                                 "edge{ name:t=\"fire\"; matrix:m=[[1,0,0] [0,1,0] [0,0,1] [1.5,0,0.5]]; maxRadius:r=1; }\n"));
  ASSERT_EQ(level_effects.size(), 4);
  // a new effect is advanced before its first view test
  update_level_effects(0.25f);
  for (int i = 0; i < 4; i++)
    EXPECT_EQ(fx(i).updates, std::vector<float>{0.25f}) << i;

  render_level_effects(1); // passes other than 0 keep the flags
  for (int i = 0; i < 4; i++)
    EXPECT_EQ(fx(i).renders, std::vector<int>{1}) << i;
  for (int pass : {0, 1, 2})
    render_level_effects(pass);
  // Pass 0 updated the flags: behind and kept are no longer drawn, while in and edge still are.
  EXPECT_EQ(fx(0).renders, (std::vector<int>{1, 0, 1, 2}));
  EXPECT_EQ(fx(1).renders, std::vector<int>{1});
  EXPECT_EQ(fx(2).renders, std::vector<int>{1});
  EXPECT_EQ(fx(3).renders, (std::vector<int>{1, 0, 1, 2}));
  EXPECT_FALSE(level_effects[1].visible);

  // An invisible effect is updated only when it asks to be, so kept gets a second update and
  // behind does not.
  update_level_effects(0.5f);
  EXPECT_EQ(fx(0).updates.size(), 2u);
  EXPECT_EQ(fx(1).updates.size(), 1u);
  EXPECT_EQ(fx(2).updates.size(), 2u);

  // moved into view: the next pass 0 finds it visible again
  level_effects[1].pos = Point3(0, 0, 0.5f);
  render_level_effects(0);
  update_level_effects(0.5f);
  EXPECT_EQ(fx(1).renders, (std::vector<int>{1, 0}));
  EXPECT_EQ(fx(1).updates.size(), 2u);
}

TEST_F(LevelEffects, RayTracerDeviceResetAndClear)
{
  create_level_effects(placement("a{ name:t=\"fire\" }\nb{ name:t=\"smoke\" }\n"));
  ASSERT_EQ(level_effects.size(), 2);
  int tracer = 0;
  // The tracer pointer is handed to every existing effect.
  set_level_effects_ray_tracer(&tracer);
  level_effects_before_device_reset();
  for (int i = 0; i < 2; i++)
  {
    EXPECT_EQ(fx(i).rayTracer, &tracer);
    EXPECT_EQ(fx(i).resets, 1);
  }
  int liveBefore = FakeEffect::live;
  int capacity = level_effects.capacity();
  // The list holds room for 8 even with only two effects in it.
  EXPECT_EQ(capacity, 8);
  // Clearing destroys the two clones but keeps the list's storage, and the prototypes live on in
  // the factory.
  clear_level_effects();
  EXPECT_EQ(level_effects.size(), 0);
  EXPECT_EQ(level_effects.capacity(), capacity);
  EXPECT_EQ(FakeEffect::live, liveBefore - 2);
  // nothing left to call
  update_level_effects(1);
  render_level_effects(0);
}
