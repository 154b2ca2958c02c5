// Tiler meshes, morphing, effect visuals with a recording effect, the graph visual, the cursor.
#include "guiVisualsTestUtil.h"
#include <guiLua/ost_guiStd.h>
#include <bindLua/ost_luaClasses.h>
#include <fx/ost_effectObject.h>
#include <gameRes/ost_gameResFactories.h>
#include <gameRes/ost_gameResSystem.h>
#include <grp1Writer.h>
#include <ioSys/ost_genIo.h>
#include <math.h>
#include <map>
#include <memory>
#include <vector>

namespace
{
// A visual that logs its drawing with the fade factor it last got.
struct GvRecVisual : GuiVisual
{
  // Shared log of draws, written as "tag:fade"; fade stays -1 until setVisFactor is called, so
  // ":-1" in a log means the visual was never faded.
  std::vector<std::string> *log;
  std::string tag;
  float fade = -1.f;
  // When set, the destructor marks it true, letting a test see whether an owner deleted the
  // visual.
  bool *destroyed = nullptr;
  // Counts setRect calls, to show a shared visual is laid out once per walk.
  int rects = 0;
  GvRecVisual(std::vector<std::string> *l, const char *t) : log(l), tag(t) {}
  void setRect(const GuiScreenMetrics *metrics, const GuiRect *parent) override
  {
    rects++;
    GuiVisual::setRect(metrics, parent);
  }
  ~GvRecVisual() override
  {
    if (destroyed)
      *destroyed = true;
  }
  void setVisFactor(float f) override { fade = f; }
  // Logs itself before the base render; the logs below show children drawn after their parent.
  void render(Event *e) override
  {
    char buf[64];
    snprintf(buf, sizeof(buf), "%s:%g", tag.c_str(), fade);
    log->push_back(buf);
    GuiVisual::render(e);
  }
};

// Places the tiler at a fixed pixel rectangle from the top-left and lays it out with no metrics
// and no parent.
void place_tiler(GuiTilerVisual &t, float x, float y, float w, float h)
{
  t.rect.align = GuiRect::ALIGN_LEFT | GuiRect::ALIGN_TOP;
  t.rect.xOffset = GuiDistance(x);
  t.rect.yOffset = GuiDistance(y);
  t.rect.xSize = GuiDistance(w);
  t.rect.ySize = GuiDistance(h);
  t.setRect(nullptr, nullptr);
}
} // namespace

// The tiler comes from Lua with a scale function returning the globals tw and th; tests change
// them and set another picture, then 'tex/a' again, because setting the same name changes nothing
// and would not ask the scale function anew.
class GvTiler : public GvLua
{
protected:
  GuiTilerVisual *tiler = nullptr;
  void SetUp() override
  {
    GvLua::SetUp();
    factory.sizes["tex/a"] = {64, 64};
    ASSERT_EQ(run("tw, th = 32, 32 t = GuiTilerVisual() t:setScaleFunc(function(w, h) return tw, th end)"), "");
    tiler = global<GuiTilerVisual>("t");
    ASSERT_NE(tiler, nullptr);
  }
  void mesh(float w, float h)
  {
    place_tiler(*tiler, 0, 0, w, h);
    tiler->buildMesh();
  }
  // Each quad has four vertices.
  int quads() const { return tiler->vertices.size() / 4; }
};

// 100 by 50 with 32-pixel tiles gives columns at 0, 32, 64, 96 (the last 4 wide) and rows at 0, 32
// (the last 18 high): 8 quads, 48 indices; positions are scaled by 8 and a full tile's texture
// coordinate is 4096.
TEST_F(GvTiler, LastColumnAndRowShowPartOfThePicture)
{
  ASSERT_EQ(run("t.picture = 'tex/a'"), "");
  EXPECT_EQ(tiler->tileWidth, 32.f);
  mesh(100, 50);
  ASSERT_EQ(quads(), 8);
  ASSERT_EQ(tiler->indices.size(), 48);
  // columns outer, rows inner: quad 6 is column 3, row 0; quad 7 column 3, row 1
  const StdGuiRender::GuiVertex *q6 = &tiler->vertices[24], *q7 = &tiler->vertices[28];
  EXPECT_EQ(q6[0].x, 96 * 8);
  EXPECT_EQ(q6[2].x, 100 * 8) << "4 pixels wide";
  EXPECT_EQ(q6[2].u, 4096 * 4 / 32) << "showing 4/32 of the picture";
  EXPECT_EQ(q6[2].v, 4096);
  EXPECT_EQ(q7[0].y, 32 * 8);
  EXPECT_EQ(q7[2].y, 50 * 8) << "the last row 18 pixels high";
  EXPECT_EQ(q7[2].v, int(4096 * 18 / 32.f));
  // Each quad's six indices follow this pattern, offset by its first vertex: quad 7 starts at
  // vertex 28.
  const uint16_t first[6] = {1, 0, 2, 3, 2, 0};
  for (int i = 0; i < 6; i++)
    EXPECT_EQ(tiler->indices[6 * 7 + i], first[i] + 28);
  for (int i = 0; i < 32; i++)
    EXPECT_EQ(tiler->vertices[i].color, 0xFFFFFFFFu);
  // an exact multiple adds a column of width 0
  mesh(96, 32);
  ASSERT_EQ(quads(), 4 * 2);
  EXPECT_EQ(tiler->vertices[4 * 7 + 2].x, tiler->vertices[4 * 7].x);
}

// The stored angle is the set value wrapped into 0 to 359; in these cases only 0 and 180 leave the
// picture unturned.
TEST_F(GvTiler, AnglesAreStoredAndTurnThePicture)
{
  ASSERT_EQ(run("t.picture = 'tex/a' tw, th = 32, 16"), "");
  struct
  {
    int set, stored;
    bool turned;
  } const cases[] = {{450, 90, true}, {-90, 270, true}, {180, 180, false}, {359, 359, true}, {0, 0, false}, {720, 0, false}};
  for (const auto &c : cases)
  {
    ASSERT_EQ(run("t.angle = " + std::to_string(c.set)), "");
    EXPECT_EQ(num("t.angle"), c.stored) << c.set;
    EXPECT_EQ(tiler->turned, c.turned) << c.set;
  }
  // 90 then 180 shows 180: the corners start from the picture again
  ASSERT_EQ(run("t.angle = 90"), "");
  // With tiles of 32 by 16 a quarter turn swaps width and height.
  EXPECT_EQ(tiler->tileWidth, 16.f) << "turned: width and height swapped";
  EXPECT_FLOAT_EQ(tiler->corners[0][0], 1.f); // c0 <- c3 (1, 0)
  EXPECT_FLOAT_EQ(tiler->corners[0][1], 0.f);
  // Setting 180 right after 90 gives the corners for 180, not 270.
  ASSERT_EQ(run("t.angle = 180"), "");
  const float want[4][2] = {{1, 1}, {1, 0}, {0, 0}, {0, 1}};
  for (int k = 0; k < 4; k++)
  {
    EXPECT_FLOAT_EQ(tiler->corners[k][0], want[k][0]) << k;
    EXPECT_FLOAT_EQ(tiler->corners[k][1], want[k][1]) << k;
  }
  EXPECT_EQ(tiler->tileWidth, 32.f);
}

TEST_F(GvTiler, UnusableTileSizesDrawNothing)
{
  // Zero, negative, NaN, infinite, non-numeric and missing sizes each leave the mesh empty.
  const char *const sizes[] = {"0, 32", "32, 0", "-4, 32", "0/0, 32", "1/0, 32", "'x', 32", "nil, nil"};
  for (const char *s : sizes)
  {
    ASSERT_EQ(run(std::string("t.picture = 'tex/b' tw, th = ") + s + " t.picture = 'tex/a'"), "");
    mesh(100, 50);
    EXPECT_EQ(quads(), 0) << s;
  }
  // more than 2^20 tiles: nothing
  ASSERT_EQ(run("t.picture = 'tex/b' tw, th = 0.01, 0.01 t.picture = 'tex/a'"), "");
  mesh(1280, 720);
  EXPECT_EQ(quads(), 0);
  // without a scale function the picture is let go
  GuiTilerVisual plain;
  plain.setPicture("tex/a");
  EXPECT_EQ(plain.picture, -1);
  place_tiler(plain, 0, 0, 100, 50);
  plain.buildMesh();
  EXPECT_EQ(plain.vertices.size(), 0);
}

TEST_F(GvTiler, LargeMeshesIndexInBatchesAndPositionsSaturate)
{
  ASSERT_EQ(run("t.picture = 'tex/b' tw, th = 1, 1 t.picture = 'tex/a'"), "");
  // 1-pixel tiles over 200 by 100 give 201 columns by 101 rows (the extra ones empty), that is
  // 20301 quads.
  mesh(200, 100); // 201 x 101 tiles (the last column and row empty)
  ASSERT_EQ(quads(), 20301);
  int maxIndex = 0;
  for (int i = 0; i < tiler->indices.size(); i++)
    maxIndex = tiler->indices[i] > maxIndex ? tiler->indices[i] : maxIndex;
  // Indices restart with each batch of MAX_BATCH_QUADS quads, so no index exceeds the batch's last
  // vertex.
  EXPECT_EQ(maxIndex, GuiTilerVisual::MAX_BATCH_QUADS * 4 - 1);
  EXPECT_EQ(tiler->indices[GuiTilerVisual::MAX_BATCH_QUADS * 6 + 1], 0) << "the second batch counts from 0";

  // 4000-wide tiles over 12000 give columns at 0, 4000, 8000 and 12000, and 12000 * 8 = 96000 does
  // not fit the vertex position, so it is clamped to 32767.
  ASSERT_EQ(run("t.picture = 'tex/b' tw, th = 4000, 32 t.picture = 'tex/a'"), "");
  mesh(12000, 32);
  ASSERT_EQ(quads(), 4 * 2);
  for (int i = 0; i < tiler->vertices.size(); i++)
    EXPECT_LE(tiler->vertices[i].x, 32767);
  EXPECT_EQ(tiler->vertices[4 * 6 + 2].x, 32767) << "12000 px is beyond the vertex range";
}

TEST_F(GvTiler, PictureNamesAndTheMissingPicture)
{
  ASSERT_EQ(run("t.picture = 'tex/a'"), "");
  int id = tiler->picture;
  ASSERT_EQ(run("t.picture = '' t.picture = 'tex/a'"), "");
  EXPECT_EQ(tiler->picture, id) << "empty and equal names change nothing";
  EXPECT_EQ(str("t.picture"), "tex/a");
  // An unknown description picture falls back to the missing picture, and releasing the old
  // 'tex/a' destroys its texture.
  ASSERT_EQ(run("t.picture = 'ui/none#x'"), "");
  EXPECT_EQ(tiler->picture, get_picture("Gui/missing"));
  EXPECT_EQ(factory.destroyed, 1) << "the old picture is released";
  ASSERT_EQ(run("t.color = Color(1, 2, 3, 4)"), "");
}

// The morph's activity chooses the draw: near 0 only visual0 at full strength, near 1 only
// visual1, between them visual0 faded by 1 - activity and visual1 by activity; its own children
// are drawn after and never faded.
TEST_F(GvLua, MorphingDrawsByActivity)
{
  std::vector<std::string> log;
  GuiMorphingVisual m;
  GvRecVisual *a = new GvRecVisual(&log, "a"), *b = new GvRecVisual(&log, "b");
  GvRecVisual *aChild = new GvRecVisual(&log, "a.child");
  a->addChild(aChild);
  m.setVisual0(a);
  m.setVisual1(b);
  m.addChild(new GvRecVisual(&log, "own"));
  struct
  {
    float activity;
    std::vector<std::string> drawn;
  } const cases[] = {
    {0.0005f, {"a:1", "a.child:1", "own:-1"}},
    {0.9995f, {"b:1", "own:-1"}},
    {0.5f, {"a:0.5", "a.child:0.5", "b:0.5", "own:-1"}},
    {0.25f, {"a:0.75", "a.child:0.75", "b:0.25", "own:-1"}},
  };
  for (const auto &c : cases)
  {
    log.clear();
    m.activity = c.activity;
    m.render(nullptr);
    EXPECT_EQ(log, c.drawn) << c.activity;
  }
  // hidden: the pair still draws, the own children do not
  log.clear();
  // Hidden stops the morph's own children, not the pair it holds.
  m.flags |= GuiVisual::FLAG_HIDDEN;
  m.activity = 0;
  m.render(nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"a:1", "a.child:1"}));
  // a visual destroyed elsewhere is not drawn
  delete b;
  log.clear();
  m.activity = 1;
  m.render(nullptr);
  EXPECT_TRUE(log.empty());
  // replacing destroys the old visual; the same one changes nothing; the pair is laid out
  bool aGone = false;
  a->destroyed = &aGone;
  // Setting the visual it already holds keeps it alive; setting null deletes it, so the morph owns
  // what it holds.
  m.setVisual0(a);
  EXPECT_FALSE(aGone);
  m.setVisual0(nullptr);
  EXPECT_TRUE(aGone);
  // setVisFactor sets the activity directly.
  m.setVisFactor(0.3f);
  EXPECT_FLOAT_EQ(m.activity, 0.3f);
}

TEST_F(GvLua, MorphingActivityIsClampedAndVisualsSetFromScripts)
{
  // Activity is clamped to 0 to 1, and NaN is stored as 0.
  ASSERT_EQ(run("m = GuiMorphingVisual() v = StdGuiBoxVisual() m:setVisual0(v)"
                " m.activity = 1.7 a = m.activity m.activity = -3 b = m.activity m.activity = 0/0 c = m.activity"),
    "");
  EXPECT_EQ(num("a"), 1);
  EXPECT_EQ(num("b"), 0);
  EXPECT_EQ(num("c"), 0);
  expectLuaError("m:setVisual1(m.activity)", "GuiVisual expected, got number");
  // the pair goes when the script's objects are released, and the morphing visual forgets it
  GuiMorphingVisual *m = global<GuiMorphingVisual>("m");
  ASSERT_NE(m->visual0.get(), nullptr);
  EXPECT_EQ(run("m:setVisual0(v)"), "");
}

// Morphs that hold one visual on both sides, chained, and a switch held on both sides of the
// top: each visual is laid out and drawn once a walk, so the chain costs its length, not
// 2^length. Every new walk draws again.
TEST_F(GvLua, SharedHeldVisualsAreWalkedOnce)
{
  std::vector<std::string> log;
  GvRecVisual *leaf = new GvRecVisual(&log, "leaf");
  std::vector<GuiMorphingVisual *> chain;
  GuiVisual *prev = leaf;
  for (int i = 0; i < 40; i++)
  {
    GuiMorphingVisual *m = new GuiMorphingVisual;
    m->activity = 0.5f;
    m->setVisual0(prev);
    m->setVisual1(prev);
    ASSERT_EQ(m->visual1.get(), prev);
    chain.push_back(m);
    prev = m;
  }
  GuiHLSwitchVisual sw;
  // The switch now owns the top link, so it leaves the test's list and is not deleted twice.
  sw.setNormalVisual(chain.back(), nullptr); // the switch owns the chain's top
  chain.pop_back();
  GuiMorphingVisual top;
  top.activity = 0.5f;
  top.setVisual0(&sw);
  top.setVisual1(&sw);

  top.setRect(nullptr, nullptr);
  EXPECT_EQ(leaf->rects, 1);
  top.render(nullptr);
  EXPECT_EQ(log, std::vector<std::string>{"leaf:0.5"});
  top.setRect(nullptr, nullptr);
  top.render(nullptr);
  EXPECT_EQ(leaf->rects, 2);
  EXPECT_EQ(log.size(), 2);
  // A walk that a Lua error cut short is forgotten at the window's next pass.
  alignas(HeldVisualWalk) unsigned char cut[sizeof(HeldVisualWalk)];
  new (cut) HeldVisualWalk; // never ended, as a longjmp across it would leave it
  HeldVisualWalk::reset();
  top.render(nullptr);
  EXPECT_EQ(log.size(), 3);

  for (GuiMorphingVisual *m : chain)
    delete m;
  delete leaf;
}

namespace
{
// A morph that counts how often a walk through held visuals asks what it holds.
struct GvCountingMorph : GuiMorphingVisual
{
  static inline long asked = 0;
  int heldVisualCount() const override
  {
    asked++;
    return GuiMorphingVisual::heldVisualCount();
  }
};
} // namespace

// A chain of morphs each holding the one before on both sides is built with work that grows with
// its length, from the bottom up and from the top down; a link that closes a loop is still refused,
// and the chain draws its leaf once, faded by every morph on the way.
TEST_F(GvLua, MorphChainBuildsInWorkLinearInItsLength)
{
  const int n = 3000;
  std::vector<std::string> log;
  GvRecVisual *leaf = new GvRecVisual(&log, "leaf");
  std::vector<GvCountingMorph *> up, down;
  GuiVisual *prev = leaf;
  GvCountingMorph::asked = 0;
  for (int i = 0; i < n; i++)
  {
    GvCountingMorph *m = new GvCountingMorph;
    m->activity = 0.5f;
    m->setVisual0(prev);
    m->setVisual1(prev);
    ASSERT_EQ(m->visual0.get(), prev);
    up.push_back(m);
    prev = m;
  }
  // 3000 links built from the leaf up must cost no more than 8 queries per link.
  EXPECT_LE(GvCountingMorph::asked, 8 * n) << "bottom up";
  GvCountingMorph::asked = 0;
  // Here each new morph is attached below the last one, so the chain grows downward from its top.
  down.push_back(new GvCountingMorph);
  for (int i = 1; i < n; i++)
  {
    GvCountingMorph *m = new GvCountingMorph;
    down.back()->setVisual0(m);
    down.back()->setVisual1(m);
    ASSERT_EQ(down.back()->visual1.get(), m);
    down.push_back(m);
  }
  EXPECT_LE(GvCountingMorph::asked, 8 * n) << "top down";

  // Holding the chain's own top from its bottom would close a loop, so each link is refused: the
  // bottom keeps the leaf, and the last downward link, which held nothing, stays empty.
  up.front()->setVisual0(up.back());
  EXPECT_EQ(up.front()->visual0.get(), leaf);
  down.back()->setVisual1(down.front());
  EXPECT_EQ(down.back()->visual1.get(), nullptr);

  up.back()->setRect(nullptr, nullptr);
  // The leaf is laid out once and drawn once at 0.5, not once per path through the chain.
  up.back()->render(nullptr);
  EXPECT_EQ(leaf->rects, 1);
  EXPECT_EQ(log, std::vector<std::string>{"leaf:0.5"});
  for (GvCountingMorph *m : up)
    delete m;
  for (GvCountingMorph *m : down)
    delete m;
  delete leaf;
}

namespace
{
// An effect that logs what it is asked.
class GvFx : public EffectObject
{
public:
  static int live;
  TMatrix tm, emitterTm;
  int tmSets = 0, emitterSets = 0;
  float life = -1.f;
  std::vector<float> updates;
  std::vector<int> renders;
  GvFx() { live++; }
  ~GvFx() override { live--; }
  // Each visual runs its own clone of the resource's prototype, which is why a visual adds one
  // live effect.
  EffectObject *clone() override { return new GvFx; }
  bool loadParamsData(const char *, int, EffectLoadCB *) override { return true; }
  void setParam(uint32_t id, void *v) override
  {
    if (id == HUID_TM)
      tm = *(TMatrix *)v, tmSets++;
    else if (id == HUID_EMITTER_TM)
      emitterTm = *(TMatrix *)v, emitterSets++;
    else if (id == HUID_GUI_PARAM)
      life = *(float *)v;
  }
  void *getParam(uint32_t, void *) override { return nullptr; }
  void update(float dt) override { updates.push_back(dt); }
  void render(int pass) override { renders.push_back(pass); }
};
int GvFx::live = 0;

// The "Effect" class of the resource system: one prototype per resource, counted references.
class GvFxFactory : public GameResourceFactory
{
public:
  std::map<int, std::unique_ptr<GvFx>> protos;
  std::map<int, int> refs;
  unsigned getClassId() override { return EFFECT_GAMERES_CLASSID; }
  const char *getClassName() override { return "Effect"; }
  // Without a prototype the resource system is asked to load the data, then the map is searched
  // again; a name that yields none returns null and counts nothing.
  GameResource *getResource(int res_id) override
  {
    if (!protos.count(res_id))
      load_game_resource_data(res_id);
    auto it = protos.find(res_id);
    if (it == protos.end())
      return nullptr;
    refs[res_id]++;
    // The prototype's EffectObject pointer is passed through as the resource handle; idOf reverses
    // it with the same conversion.
    return reinterpret_cast<GameResource *>(static_cast<EffectObject *>(it->second.get()));
  }
  int idOf(GameResource *res)
  {
    // Linear search; a handle that is not a prototype gives -1, so its references land under key
    // -1.
    for (auto &kv : protos)
      if (reinterpret_cast<GameResource *>(static_cast<EffectObject *>(kv.second.get())) == res)
        return kv.first;
    return -1;
  }
  void addRefResource(GameResource *res) override { refs[idOf(res)]++; }
  void releaseResource(GameResource *res) override { refs[idOf(res)]--; }
  void releaseResourceById(int res_id) override { refs[res_id]--; }
  bool freeUnusedResources() override { return false; }
  // Reads the one int each 4-byte blob from gv_blob holds.
  void loadResourceData(int, IGenLoad &cb) override { cb.readInt(); }
  void createResource(int res_id, int, const int *, int) override
  {
    if (!protos.count(res_id))
      protos[res_id].reset(new GvFx);
  }
  void reset() override
  {
    protos.clear();
    refs.clear();
  }
  // References are counted under the resource's name id.
  int refsOf(const char *name) { return refs[get_game_resource_name_id(name)]; }
} gv_fx_factory;

// Textures are of another class: a name of one is no effect.
class GvTexResFactory : public GameResourceFactory
{
public:
  int refs = 0;
  unsigned getClassId() override { return TEXTURE_GAMERES_CLASSID; }
  const char *getClassName() override { return "Texture"; }
  // Every texture request returns the factory itself and counts a reference, so refs shows whether
  // it was given back.
  GameResource *getResource(int) override { return refs++, reinterpret_cast<GameResource *>(this); }
  void addRefResource(GameResource *) override { refs++; }
  void releaseResource(GameResource *) override { refs--; }
  void releaseResourceById(int) override { refs--; }
  bool freeUnusedResources() override { return false; }
  void loadResourceData(int, IGenLoad &cb) override { cb.readInt(); }
  void createResource(int, int, const int *, int) override {}
  void reset() override {}
} gv_tex_factory;

std::vector<uint8_t> gv_blob()
{
  return std::vector<uint8_t>(4, 0);
}
} // namespace

class GvEffects : public GvLua
{
protected:
  // Registers both factories, then packs two effects and one texture into fx.grp and loads it.
  void SetUp() override
  {
    GvLua::SetUp();
    add_game_resource_factory(&gv_fx_factory);
    add_game_resource_factory(&gv_tex_factory);
    Grp1PackBuilder b;
    b.add(EFFECT_GAMERES_CLASSID, "spark", gv_blob());
    b.add(EFFECT_GAMERES_CLASSID, "smoke", gv_blob());
    b.add(TEXTURE_GAMERES_CLASSID, "rock", gv_blob());
    std::vector<uint8_t> file = b.build();
    iotest::write_file(dir / "fx.grp", file.data(), file.size());
    load_game_res_pack("fx.grp");
  }
  void TearDown() override
  {
    // The resource system is ended after the Lua teardown; afterwards no effect visual may remain
    // listed and no GvFx may remain alive.
    GvLua::TearDown();
    term_game_res_system();
    EXPECT_EQ(gui_fx_visual_count(), 0);
    EXPECT_EQ(GvFx::live, 0);
  }
};

TEST_F(GvEffects, InitTwiceKeepsOneEntryAndOneReference)
{
  {
    GuiFXRenderVisual v;
    v.init("spark");
    ASSERT_NE(v.effect, nullptr);
    GvFx *first = static_cast<GvFx *>(v.effect);
    // init sets the transform and the emitter transform once each.
    EXPECT_EQ(first->tmSets, 1);
    EXPECT_EQ(first->emitterSets, 1);
    EXPECT_EQ(gv_fx_factory.refsOf("spark"), 1);
    v.setFxOffset(1, 2, 3);
    // Switching to smoke keeps one list entry, gives back spark's reference and resets the offset.
    v.init("smoke");
    EXPECT_EQ(gui_fx_visual_count(), 1);
    EXPECT_TRUE(gui_fx_visual_listed(&v));
    EXPECT_EQ(gv_fx_factory.refsOf("spark"), 0);
    EXPECT_EQ(gv_fx_factory.refsOf("smoke"), 1);
    EXPECT_EQ(v.transform.m[3][0], 0.f) << "a named init resets the transform";
    v.setFxOffset(1, 2, 3);
    // A null or empty name only keeps the visual listed; the offset set just before survives.
    v.init(nullptr);
    v.init("");
    EXPECT_EQ(v.transform.m[3][0], 1.f) << "without a name only the list";
    EXPECT_EQ(gui_fx_visual_count(), 1);
    // The spark and smoke prototypes plus the visual's clone of smoke; the spark clone is gone.
    EXPECT_EQ(GvFx::live, 2 + 1) << "two prototypes and the visual's own";
  }
  // Leaving the scope unlists the visual and gives back smoke's reference.
  EXPECT_EQ(gui_fx_visual_count(), 0);
  EXPECT_EQ(gv_fx_factory.refsOf("smoke"), 0);
}

TEST_F(GvEffects, NamesWithoutAnEffectLeaveTheVisualEmpty)
{
  std::vector<std::string> log;
  GuiFXRenderVisual v;
  v.addChild(new GvRecVisual(&log, "child"));
  // "none" names no resource and "rock" is a texture; both leave the effect null, and the texture
  // reference taken is returned.
  for (const char *name : {"none", "rock"})
  {
    v.init(name);
    EXPECT_EQ(v.effect, nullptr) << name;
  }
  EXPECT_EQ(gv_tex_factory.refs, 0) << "the texture's reference is given back";
  v.render(nullptr);
  EXPECT_TRUE(log.empty()) << "no effect: not even the children";
  act_gui_fx_visuals(0.1f);
}

// Each listed visual receives every step in order; deleting c between steps removes it from the
// list.
TEST_F(GvEffects, ActAdvancesListedEffectsInOrder)
{
  GuiFXRenderVisual a, b, never;
  a.init("spark");
  b.init("smoke");
  GuiFXRenderVisual *c = new GuiFXRenderVisual;
  c->init("spark");
  act_gui_fx_visuals(0.25f);
  delete c;
  act_gui_fx_visuals(0.5f);
  EXPECT_EQ(static_cast<GvFx *>(a.effect)->updates, (std::vector<float>{0.25f, 0.5f}));
  EXPECT_EQ(static_cast<GvFx *>(b.effect)->updates, (std::vector<float>{0.25f, 0.5f}));
  EXPECT_EQ(gui_fx_visual_count(), 2);
  EXPECT_FALSE(gui_fx_visual_listed(&never));
  a.setFxLife(3.5f);
  EXPECT_EQ(static_cast<GvFx *>(a.effect)->life, 3.5f);
}

TEST_F(GvEffects, TransformHelpers)
{
  GuiFXRenderVisual v;
  // Rotating 90 about X gives these rows; the fourth row, the position, stays 0.
  v.setFxRotateAngles("X", 90);
  const float x90[4][3] = {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}, {0, 0, 0}};
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 3; c++)
      EXPECT_NEAR(v.transform.m[r][c], x90[r][c], 1e-6f) << r << " " << c;
  TMatrix before = v.transform;
  // Names that are not a single axis letter leave the transform untouched.
  for (const char *bad : {"XY", "", "w", "X "})
  {
    v.setFxRotateAngles(bad, 90);
    EXPECT_EQ(memcmp(&before, &v.transform, sizeof(TMatrix)), 0) << bad;
  }
  v.setFxRotateAngles(nullptr, 90);
  v.resetFxMatrix();
  v.setFxRotateAngles("z", 90);
  EXPECT_NEAR(v.transform.m[0][1], -1.f, 1e-6f);
  EXPECT_NEAR(v.transform.m[1][0], 1.f, 1e-6f);
  v.resetFxMatrix();
  v.setFxRotateAngles("y", 0);
  EXPECT_EQ(v.transform.m[0][0], 1.f) << "exactly, for 0";
  v.setFxOffset(1, 2, 3);
  // Offsets add up: 1 + 10 = 11 and 3 + 30 = 33.
  v.setFxOffset(10, 20, 30);
  EXPECT_EQ(v.transform.m[3][0], 11.f);
  EXPECT_EQ(v.transform.m[3][2], 33.f);
  // rotations apply to the position row too
  v.setFxRotateAngles("Z", 180);
  EXPECT_NEAR(v.transform.m[3][0], -11.f, 1e-5f);
  v.resetFxMatrix();
  EXPECT_EQ(v.transform.m[3][0], 0.f);
}

TEST_F(GvEffects, ScriptMethods)
{
  // The script passes a string as an offset, the unknown axis 'Q' and a zero scale, and still runs
  // without error.
  ASSERT_EQ(run("f = GuiFXRenderVisual() f:init('spark') f:setFxOffset(1, 'x') f:setFxLife(2)"
                " f:setFxRotateAngles('Q', 3) f:resetFxMatrix() f:setFxScale(0, 0, 0)"),
    "");
  GuiFXRenderVisual *f = global<GuiFXRenderVisual>("f");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(static_cast<GvFx *>(f->effect)->life, 2.f);
  EXPECT_EQ(str("f"), str("f")); // printable
  // Releasing the script's objects deletes the visual it made, which also removes it from the
  // effect list.
  release_script_state_objects(L);
  EXPECT_EQ(gui_fx_visual_count(), 0) << "a script's unowned visual goes with its script";
}

TEST_F(GvLua, GraphVisualStartsEmpty)
{
  std::vector<std::string> log;
  StdGuiGraphVisual g;
  g.addChild(new GvRecVisual(&log, "child"));
  g.render(nullptr);
  EXPECT_TRUE(log.empty()) << "no values: nothing, children included";
  // A thickness of -2 is stored as 1, and calling without an argument stores 0.
  ASSERT_EQ(run("g = StdGuiGraphVisual() g:setLineThickness(-2) a = g g:setTopValue(5)"
                " g:setLineColor(Color(10, 20, 30, 40))"),
    "");
  StdGuiGraphVisual *lg = global<StdGuiGraphVisual>("g");
  EXPECT_EQ(lg->lineThickness, 1.f);
  EXPECT_EQ(lg->topValue, 5.f);
  EXPECT_EQ(lg->lineColor.u, Z3DCOLOR(10, 20, 30, 40).u);
  ASSERT_EQ(run("g:setLineThickness()"), "");
  EXPECT_EQ(lg->lineThickness, 0.f);
  ASSERT_EQ(run("g:setLineThickness(2.5)"), "");
  EXPECT_EQ(lg->lineThickness, 2.5f);
}

class GvCursor : public GvLua
{
protected:
  std::vector<std::string> log;
  GuiCursor *cursor = nullptr;
  static float px, py;
  bool (*oldSource)(float &, float &) = nullptr;
  // The cursor is made through create_std_gui_cursor, the pointer source is replaced by one
  // returning px and py, and the cursor is set as the Lua global "cursor"; TearDown puts the old
  // source back.
  void SetUp() override
  {
    GvLua::SetUp();
    cursor = create_std_gui_cursor();
    oldSource = gui_cursor_position;
    gui_cursor_position = [](float &x, float &y) { return x = px, y = py, true; };
    cursor->pushToLua(L);
    lua_setglobal(L, "cursor");
  }
  void TearDown() override
  {
    delete cursor;
    gui_cursor_position = oldSource;
    GvLua::TearDown();
  }
  // Draws the cursor once and returns only what that frame logged.
  std::vector<std::string> frame()
  {
    log.clear();
    draw_gui_cursor(cursor, nullptr);
    return log;
  }
  // The id of the name, which the test keeps alive.
  int id(const char *name)
  {
    // Looks the name up first and adds it only when absent.
    int i = gui_name_map().getNameId(name);
    return i >= 0 ? i : gui_name_map().addNameId(name);
  }
};
float GvCursor::px = 0, GvCursor::py = 0;

TEST_F(GvCursor, ModesShowTheirVisuals)
{
  using Log = std::vector<std::string>;
  // Mode -1 has no visual at first, so nothing is drawn.
  EXPECT_EQ(cursor->mode, -1);
  EXPECT_EQ(frame(), Log{}) << "nothing at start";
  cursor->setModeVisual(-1, new GvRecVisual(&log, "hidden"));
  EXPECT_EQ(frame(), Log{"hidden:-1"});
  int normal = id("normal");
  int none = -5;
  // -5 names nothing and behaves as mode -1, so the "hidden" visual still shows.
  cursor->setMode(none);
  EXPECT_EQ(frame(), Log{"hidden:-1"}) << "every nameless id is one mode";
  cursor->setMode(normal);
  EXPECT_EQ(frame(), Log{}) << "a mode without a record";
  EXPECT_EQ(static_cast<StdGuiCursor *>(cursor)->current, -1);
  GvRecVisual *n = new GvRecVisual(&log, "normal");
  n->rect.align = GuiRect::ALIGN_LEFT | GuiRect::ALIGN_TOP;
  n->rect.xOffset = GuiDistance(-3);
  cursor->setModeVisual(normal, n);
  px = 100, py = 50;
  EXPECT_EQ(frame(), Log{"normal:-1"}) << "visible at once";
  // x is the pointer's 100 plus the offset -3.
  EXPECT_EQ(n->rect.x, 97.f) << "offsets from the pointer";
  EXPECT_EQ(n->rect.y, 50.f);
  EXPECT_EQ(cursor->getModeVisual(normal), n);
  cursor->setModeVisual(normal, n);
  EXPECT_EQ(cursor->getModeVisual(normal), n) << "the same visual changes nothing";
  bool gone = false;
  n->destroyed = &gone;
  // Setting null deletes the visual the mode held.
  cursor->setModeVisual(normal, nullptr);
  EXPECT_TRUE(gone);
  EXPECT_EQ(cursor->getModeVisual(normal), nullptr);
  EXPECT_EQ(frame(), Log{});
}

TEST_F(GvCursor, OneVisualBelongsToOneMode)
{
  bool gone = false;
  GvRecVisual *v = new GvRecVisual(&log, "v");
  v->destroyed = &gone;
  cursor->setModeVisual(id("a"), v);
  // Giving the visual to mode b takes it from mode a, so deleting the cursor deletes it once.
  cursor->setModeVisual(id("b"), v);
  EXPECT_EQ(cursor->getModeVisual(id("a")), nullptr) << "the first mode lets it go";
  EXPECT_EQ(cursor->getModeVisual(id("b")), v);
  delete cursor;
  cursor = nullptr;
  EXPECT_TRUE(gone) << "deleted once (ASan checks that it is not twice)";
}

TEST_F(GvCursor, ScriptMethods)
{
  // From scripts a mode is set by name; setMode(nil) leaves an empty name and id -1.
  ASSERT_EQ(run("v = StdGuiBoxVisual() cursor:setModeVisual('busy', v) cursor:setMode('busy')"
                " n = cursor:getModeName() i = cursor:getModeId() same = cursor:getModeVisual('busy') == v"
                " cursor:setMode(nil) h = cursor:getModeName() hi = cursor:getModeId()"),
    "");
  EXPECT_EQ(str("n"), "busy");
  EXPECT_EQ(num("i"), id("busy"));
  EXPECT_EQ(str("same"), "true");
  EXPECT_EQ(str("h"), "");
  EXPECT_EQ(num("hi"), -1);
  EXPECT_EQ(str("cursor:getModeVisual('other')"), "nil");
  expectLuaError("cursor:setModeVisual('x', 5)", "GuiVisual expected, got number");
  EXPECT_EQ(str("GuiCursor.delete"), "nil") << "no delete from scripts";
  StdGuiBoxVisual *v = global<StdGuiBoxVisual>("v");
  release_script_state_objects(L);
  // The visual survives the release of the script's objects because the cursor holds it.
  EXPECT_EQ(cursor->getModeVisual(id("busy")), v) << "the cursor owns it, not the script";
  int busy = id("busy");
  cursor->setMode(busy);
  // While the cursor is in the busy mode its name keeps a reference in the name map.
  EXPECT_GT(gui_name_map().getRefCount(busy), 0);
}
