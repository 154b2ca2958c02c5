// Scripted effect objects over recording effects: construction, the act with and without a
// script update, setParam by the parameter table, emitters, trails, arc lines and constants.
#include "walkerTestUtil.h"
#include "testMain/fatalReport.h"
#include <gameWorld/ost_scriptedFx.h>
#include <fx/ost_effectParams.h>
#include <fx/ost_lightningFx.h>
#include <fx/ost_trailFx.h>

namespace
{
typedef std::vector<std::string> SfxLog;

// An emitter that notes the parameters it is given.
struct SfxEmitter final : EmitterObject
{
  // Log shared with the owning particle effect; each setParam appends the id as a signed number.
  SfxLog *log;
  explicit SfxEmitter(SfxLog *l) : log(l) {}
  EmitterObject *clone() override { return new SfxEmitter(log); }
  bool loadParamsData(const char *, int, EffectLoadCB *) override { return true; }
  void setParam(uint32_t id, void *) override { log->push_back("emitter " + std::to_string(int32_t(id))); }
  void *getParam(uint32_t, void *) override { return nullptr; }
  void getEmitPoint(Point3 &p, Point3 &n, Point3 &v, float, float, float) override { p = n = v = Point3(0, 0, 0); }
  void getEmitterCenter(Point3 &p, float &r) override { p = Point3(0, 0, 0), r = 0; }
};

// A particle effect that notes what it is told and hands out its emitter.
struct SfxParticles final : ParticleEffectBase
{
  // Records the spawn and emitter log, update steps, render passes, and for each setParam the id,
  // the raw pointer and a copy of the bytes it points to.
  SfxLog log;
  std::vector<float> updates;
  std::vector<int> passes;
  std::vector<uint32_t> ids;
  std::vector<void *> values;
  std::vector<std::vector<uint8_t>> bytes;
  SfxEmitter *emitter = nullptr;
  // The effect owns one emitter, taking a reference here and releasing it in the destructor;
  // getParam hands it out for HUID_EMITTER.
  SfxParticles()
  {
    emitter = new SfxEmitter(&log);
    emitter->addRef();
  }
  ~SfxParticles() override { emitter->delRef(); }
  EffectObject *clone() override { return new SfxParticles; }
  bool loadParamsData(const char *, int, EffectLoadCB *) override { return true; }
  void setParam(uint32_t id, void *value) override
  {
    ids.push_back(id);
    values.push_back(value);
    // Copies as many bytes as the id's value takes: a TMatrix for HUID_TM and HUID_EMITTER_TM, a
    // Point3 for HUID_POS, else 4; for HUID_EMITTER or a null value nothing is copied and only the
    // pointer is kept.
    size_t n = id == HUID_TM || id == HUID_EMITTER_TM ? sizeof(TMatrix) : id == HUID_POS ? sizeof(Point3) : 4;
    bytes.push_back(value && id != HUID_EMITTER ? std::vector<uint8_t>((uint8_t *)value, (uint8_t *)value + n)
                                                : std::vector<uint8_t>());
  }
  void *getParam(uint32_t id, void *) override { return id == HUID_EMITTER ? emitter : nullptr; }
  void update(float dt) override { updates.push_back(dt); }
  void render(int pass) override { passes.push_back(pass); }
  // Logs whether the emitter is this effect's own and the amount, e.g. "own 3.000000".
  void spawnParticles(EmitterObject *e, float amount) override
  {
    log.push_back(std::string(e == emitter ? "own" : "other") + " " + std::to_string(amount));
  }
};

struct SfxTrails final : TrailEffectBase
{
  SfxLog log;
  EffectObject *clone() override { return new SfxTrails; }
  bool loadParamsData(const char *, int, EffectLoadCB *) override { return true; }
  void setParam(uint32_t, void *) override {}
  void *getParam(uint32_t, void *) override { return nullptr; }
  void update(float) override {}
  void render(int) override {}
  // Example: Color4(0.5, 0, 0, 1) at frame 2 gives 5 + 2 = 7.
  int getNewTrailId(const Color4 &c, int frame) override { return int(c.r * 10) + frame; }
  void addTrailPoint(int id, const Point3 &a, const Point3 &b, const Point3 &c) override
  {
    // Logs the id and the integer x of the three points run together: id 3 with x 1, 2, 3 gives
    // "3:123".
    log.push_back(std::to_string(id) + ":" + std::to_string(int(a.x)) + std::to_string(int(b.x)) + std::to_string(int(c.x)));
  }
};

struct SfxArcs final : ArcLineEffectBase
{
  SfxLog log;
  EffectObject *clone() override { return new SfxArcs; }
  bool loadParamsData(const char *, int, EffectLoadCB *) override { return true; }
  void setParam(uint32_t, void *) override {}
  void *getParam(uint32_t, void *) override { return nullptr; }
  void update(float) override {}
  void render(int) override {}
  void spawnArcLine(const Point3 &a, const Point3 &b, const Point3 &c, float w, const Color4 &col, int frame) override
  {
    // Logs the three x values, the width, the green channel as an integer and the frame, e.g. "123
    // 0.500000 4 6".
    log.push_back(std::to_string(int(a.x)) + std::to_string(int(b.x)) + std::to_string(int(c.x)) + " " +
                  std::to_string(w) + " " + std::to_string(int(col.g)) + " " + std::to_string(frame));
  }
};

// "Effect" resources of the pack: each a recording particle effect.
struct SfxFactory final : WkPackFactory
{
  unsigned getClassId() override { return EFFECT_GAMERES_CLASSID; }
  const char *getClassName() override { return "Effect"; }
  // The resource is an EffectObject pointer cast to GameResource, and drop casts it back the same
  // way before deleting.
  GameResource *make() override { return (GameResource *)static_cast<EffectObject *>(new SfxParticles); }
  void drop(GameResource *r) override { delete (EffectObject *)r; }
};
// Registered with the resource system in every SetUp.
SfxFactory sfx_factory;

class ScriptedFxTest : public WalkerScriptTest
{
protected:
  std::string fxDir, oldCwd;

  // Binds the scripted effect classes, builds a pack holding one effect named "sparks" of four
  // zero bytes, writes it into a fresh temporary directory made current, and loads it with that
  // directory as the only base path.
  void SetUp() override
  {
    WalkerScriptTest::SetUp();
    bind_scripted_fx();
    char tmpl[] = "/tmp/scripted_fx_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    fxDir = tmpl;
    add_game_resource_factory(&sfx_factory);
    Grp1PackBuilder pack;
    pack.add(EFFECT_GAMERES_CLASSID, "sparks", std::vector<uint8_t>(4, 0));
    std::vector<uint8_t> grp = pack.build();
    char cwd[4096];
    // The old working directory is kept so TearDown can return to it, with "." as the fallback
    // when getcwd fails.
    oldCwd = getcwd(cwd, sizeof(cwd)) ? cwd : ".";
    EXPECT_EQ(chdir(fxDir.c_str()), 0);
    clear_base_paths();
    add_base_path("");
    FILE *f = fopen("fx.grp", "wb");
    fwrite(grp.data(), 1, grp.size(), f);
    fclose(f);
    load_game_res_pack("fx.grp");
  }
  void TearDown() override
  {
    // Shuts the resource system down before deleting the pack file and restoring the directory.
    term_game_res_system();
    remove("fx.grp");
    clear_base_paths();
    EXPECT_EQ(chdir(oldCwd.c_str()), 0);
    rmdir(fxDir.c_str());
    WalkerScriptTest::TearDown();
  }
  ScriptedFxObject *fxOf(const char *expr) { return native<ScriptedFxObject>(expr); }
  // Hands a fresh effect of type T to the object and returns it; the tests then read which kind
  // pointer setEffect filled.
  template <class T>
  T *give(ScriptedFxObject *o)
  {
    T *e = new T;
    o->setEffect(e);
    return e;
  }
};
} // namespace

TEST_F(ScriptedFxTest, AnEffectOfThePackIsCopiedAndDrivenByTheScene)
{
  // Since "sparks" is a particle effect, the particles pointer is set while trails and arc lines
  // stay null.
  run("t_fx <- ScriptedFxObject(\"sparks\", null)");
  ScriptedFxObject *o = fxOf("t_fx");
  ASSERT_NE(o, nullptr);
  ASSERT_NE(o->effect, nullptr);
  EXPECT_EQ(o->particles, static_cast<ParticleEffectBase *>(o->effect));
  EXPECT_EQ(o->trails, nullptr);
  EXPECT_EQ(o->arcLines, nullptr);
  EXPECT_STREQ(o->getClassName(), "ScriptedFxObject");
  EXPECT_EQ(o->getRuntimeClass(), &game_entity_class_desc);
  auto *fx = static_cast<SfxParticles *>(o->effect);
  scene->act(0.02f, 0);
  EXPECT_TRUE(o->inScene);
  run("t_fx.localTimeScale = 0.5");
  // With localTimeScale 0.5 the act step 0.02 reaches the effect as 0.01.
  scene->act(0.02f, 20);
  ASSERT_EQ(fx->updates.size(), 2u);
  EXPECT_FLOAT_EQ(fx->updates[1], 0.01f);
  // render draws pass 1 and renderTrans pass 2.
  o->render();
  o->renderTrans();
  EXPECT_EQ(fx->passes, (std::vector<int>{1, 2}));
  EXPECT_EQ(o->getRefCount(), 2); // the scene's and the instance's
}

TEST_F(ScriptedFxTest, AnUnknownEffectGivesAnObjectThatDoesNothing)
{
  // An unknown name and a non-string name both leave the object without an effect.
  run("t_fx <- ScriptedFxObject(\"no_such_fx\", null); t_fx2 <- ScriptedFxObject(5, null)");
  ScriptedFxObject *o = fxOf("t_fx");
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->effect, nullptr);
  EXPECT_EQ(fxOf("t_fx2")->effect, nullptr);
  scene->act(0.02f, 0);
  EXPECT_TRUE(o->inScene);
  o->render();
  // Each call is then a no-op returning -1, null or 0 without a script error.
  EXPECT_EQ(i("t_fx.getNewTrailId(Color4(1, 1, 1, 1), 0)"), -1);
  EXPECT_EQ(s("typeof t_fx.getEmitter()"), "null");
  EXPECT_EQ(i("t_fx.setParam(HUID_TM, TMatrix())"), 0);
  run("t_fx.addTrailPoint(0, Point3(), Point3(), Point3()); t_fx.spawnArcLine(Point3(), Point3(), Point3(), 1, "
      "Color4(1, 1, 1, 1), 0); t_fx.updateEffect(0.1)");
  // A handle without emitter is refused even here.
  EXPECT_EQ(err("t_fx.spawnParticles(ScriptedBaseParticleEmitter(), 1)"), "Incorrect function argument");
}

TEST_F(ScriptedFxTest, AScriptUpdateTakesOverTheEffectsUpdate)
{
  // The controller's update receives the scaled step (0.02 × 0.5 = 0.01) and updates the effect
  // itself with twice that.
  run("class t_Ctl { fx = null; got = null; function update(dt) { got = dt; fx.updateEffect(dt * 2) } }\n"
      "t_ctl <- t_Ctl(); t_fx <- ScriptedFxObject(\"sparks\", t_ctl); t_ctl.fx = t_fx; t_fx.localTimeScale = 0.5");
  ScriptedFxObject *o = fxOf("t_fx");
  auto *fx = static_cast<SfxParticles *>(o->effect);
  scene->act(0.02f, 0);
  EXPECT_FLOAT_EQ(f("t_ctl.got"), 0.01f);
  // When a script update exists, the object does not step the effect on its own.
  ASSERT_EQ(fx->updates.size(), 1u); // only the script's own call
  EXPECT_FLOAT_EQ(fx->updates[0], 0.02f);

  // Removal from the scene drops the script object: the cycle through t_ctl.fx is broken.
  run("t_ctl.got = null; GameScene.removeObject(t_fx)");
  scene->act(0.02f, 20);
  EXPECT_FALSE(o->inScene);
  EXPECT_TRUE(o->scriptObject.isNull());
  EXPECT_FALSE(o->updateFn.isBound());
  // After removal a direct act steps the effect itself and no longer calls the script.
  o->act(0.02f, 40);
  EXPECT_EQ(s("typeof t_ctl.got"), "null");
  EXPECT_EQ(fx->updates.size(), 2u); // the effect updates itself again
}

TEST_F(ScriptedFxTest, SetParamPassesOnlyValuesThatFitTheId)
{
  run("t_fx <- ScriptedFxObject(\"sparks\", null); t_em <- t_fx.getEmitter()");
  ScriptedFxObject *o = fxOf("t_fx");
  auto *fx = static_cast<SfxParticles *>(o->effect);
  struct Case
  {
    const char *call;
    bool set;
  } cases[] = {
    {"t_fx.setParam(HUID_POS, Point3(1, 2, 3))", true},
    {"t_fx.setParam(HUID_TM, 1)", false}, // an integer is no matrix
    {"t_fx.setParam(HUID_TM, \"text\")", false},
    {"t_fx.setParam(HUID_TM, {})", false},
    {"t_fx.setParam(HUID_TM)", false},
    {"t_fx.setParam(HUID_TM, null)", false},
    {"t_fx.setParam(HUID_SPAWN, 5)", true},    // an integer amount becomes a float
    {"t_fx.setParam(HUID_SPAWN, true)", false},
    {"t_fx.setParam(HUID_SEED, 5)", true},
    {"t_fx.setParam(HUID_SEED, 1.5)", false},
    {"t_fx.setParam(HUID_BURST, 2)", true},
    {"t_fx.setParam(HUID_COLOR_MULT, Color3(1, 1, 1))", true},
    {"t_fx.setParam(HUID_COLOR4_MULT, Color3(1, 1, 1))", false},
    {"t_fx.setParam(HUID_EMITTER, t_em)", true},
    {"t_fx.setParam(HUID_EMITTER, null)", true},
    {"t_fx.setParam(HUID_RAYTRACER, t_em)", false}, // an emitter is no ray tracer
    {"t_fx.setParam(HUID_UPDATE_VEL, 1.0)", false}, // no kind: nothing fits
    {"t_fx.setParam(12.7, 1.0)", false},
    {"t_fx.setParam(\"id\", 1.0)", false},
  };
  for (const Case &c : cases)
  {
    size_t n = fx->ids.size();
    // setParam always returns 0; only the recorded id count shows whether the value was passed.
    EXPECT_EQ(i(c.call), 0) << c.call;
    EXPECT_EQ(fx->ids.size(), n + c.set) << c.call;
  }
  // The values as the effect reads them.
  auto find = [&](uint32_t id) -> const std::vector<uint8_t> & {
    // Returns the bytes of the first call with the id, or a shared empty vector when none was
    // passed.
    for (size_t k = 0; k < fx->ids.size(); k++)
      if (fx->ids[k] == id)
        return fx->bytes[k];
    static std::vector<uint8_t> none;
    return none;
  };
  float amount;
  memcpy(&amount, find(HUID_SPAWN).data(), 4);
  EXPECT_EQ(amount, 5.f);
  int32_t seed, burst;
  memcpy(&seed, find(HUID_SEED).data(), 4);
  memcpy(&burst, find(HUID_BURST).data(), 4);
  EXPECT_EQ(seed, 5);
  // A burst of 2 is passed as 1.
  EXPECT_EQ(burst, 1);
  // The two HUID_EMITTER calls are adjacent: the first passes the effect's own emitter, the
  // second, with null, a null pointer.
  size_t k = std::find(fx->ids.begin(), fx->ids.end(), HUID_EMITTER) - fx->ids.begin();
  EXPECT_EQ(fx->values[k], fx->emitter);
  EXPECT_EQ(fx->values[k + 1], nullptr);
}

TEST_F(ScriptedFxTest, OnlyMatrixIdsMoveTheSortPoint)
{
  run("t_fx <- ScriptedFxObject(\"sparks\", null); t_m <- TMatrix(); t_m[3] = Point3(4, 5, 6)");
  ScriptedFxObject *o = fxOf("t_fx");
  run("t_fx.setParam(HUID_POS, Point3(1, 2, 3))");
  // HUID_POS leaves the sort point at the origin.
  EXPECT_EQ(o->transPos.x + o->transPos.y + o->transPos.z, 0.f);
  run("t_fx.setParam(HUID_TM, t_m)");
  // The digits are packed into one number: (4,5,6) gives 4*100 + 5*10 + 6 = 456, the translation
  // row of t_m.
  EXPECT_EQ(o->transPos.x * 100 + o->transPos.y * 10 + o->transPos.z, 456.f);
  run("t_m[3] = Point3(7, 8, 9); t_fx.setParam(HUID_EMITTER_TM, t_m)");
  EXPECT_EQ(o->transPos.x * 100 + o->transPos.y * 10 + o->transPos.z, 789.f);
  auto *fx = static_cast<SfxParticles *>(o->effect);
  TMatrix got;
  // The emitter matrix reaches the effect unchanged.
  memcpy(&got, fx->bytes.back().data(), sizeof(got));
  EXPECT_EQ(got.m[3][2], 9.f);
}

TEST_F(ScriptedFxTest, EmitterHandles)
{
  run("t_fx <- ScriptedFxObject(\"sparks\", null)");
  auto *fx = static_cast<SfxParticles *>(fxOf("t_fx")->effect);
  // Only the effect holds the emitter until script asks for a handle.
  EXPECT_EQ(fx->emitter->getRefCount(), 1);
  run("t_em <- t_fx.getEmitter()");
  EXPECT_EQ(fx->emitter->getRefCount(), 2);
  EXPECT_EQ(i("t_em.setParam(HUID_TM, TMatrix())"), 0);
  // The non-matrix value is dropped: these two calls add a single entry to the emitter log.
  EXPECT_EQ(i("t_em.setParam(HUID_TM, 3)"), 0);
  run("t_fx.spawnParticles(t_em, 3)");
  EXPECT_EQ(fx->log, (SfxLog{"emitter " + std::to_string(int32_t(HUID_TM)), "own 3.000000"}));
  // Null and a handle with no emitter are refused, while t_none's setParam quietly does nothing.
  EXPECT_EQ(err("t_fx.spawnParticles(null, 3)"), "Incorrect function argument");
  run("t_none <- ScriptedBaseParticleEmitter()");
  EXPECT_EQ(err("t_fx.spawnParticles(t_none, 3)"), "Incorrect function argument");
  EXPECT_EQ(i("t_none.setParam(HUID_TM, TMatrix())"), 0);
  EXPECT_EQ(fx->log.size(), 2u);
  run("t_em = null");
  // Releasing the handle brings the count back to the effect's one reference.
  EXPECT_EQ(fx->emitter->getRefCount(), 1);
}

TEST_F(ScriptedFxTest, TrailsAndArcLinesGetTheValuesInOrder)
{
  // An object with no effect, filled in later by give.
  run("t_fx <- ScriptedFxObject(null, null)");
  ScriptedFxObject *o = fxOf("t_fx");
  SfxTrails *tr = give<SfxTrails>(o);
  EXPECT_EQ(o->trails, tr);
  EXPECT_EQ(o->particles, nullptr);
  EXPECT_EQ(i("t_fx.getNewTrailId(Color4(0.5, 0, 0, 1), 2)"), 7);
  run("t_fx.addTrailPoint(3, Point3(1, 0, 0), Point3(2, 0, 0), Point3(3, 0, 0))");
  EXPECT_EQ(tr->log, (SfxLog{"3:123"}));
  // With only trails attached this arc line goes nowhere; the arc log later holds one entry.
  run("t_fx.spawnArcLine(Point3(1, 0, 0), Point3(2, 0, 0), Point3(3, 0, 0), 0.5, Color4(0, 4, 0, 1), 6)");
  SfxArcs *arcs = give<SfxArcs>(o);
  // Attaching arc lines clears the trails pointer, so trail ids fall back to -1.
  EXPECT_EQ(o->trails, nullptr);
  EXPECT_EQ(i("t_fx.getNewTrailId(Color4(0.5, 0, 0, 1), 2)"), -1);
  run("t_fx.spawnArcLine(Point3(1, 0, 0), Point3(2, 0, 0), Point3(3, 0, 0), 0.5, Color4(0, 4, 0, 1), 6)");
  EXPECT_EQ(arcs->log, (SfxLog{"123 0.500000 4 6"}));
  // A number in place of a Point3 is refused and nothing reaches the effect.
  EXPECT_EQ(err("t_fx.spawnArcLine(Point3(), Point3(), 3, 0.5, Color4(0, 4, 0, 1), 6)"), "Incorrect function argument");
  EXPECT_EQ(arcs->log.size(), 1u);
}

TEST_F(ScriptedFxTest, ConstantsAreThe32BitValues)
{
  // Ids reach script as signed 32-bit integers, so an id with the top bit set reads as negative.
  EXPECT_EQ(i("HUID_TM"), -228318311);
  EXPECT_TRUE(b("HUID_TM < 0"));
  const std::pair<const char *, uint32_t> all[] = {{"HUID_POS", 0xEAFE0942}, {"HUID_TM", 0xF2642399},
    {"HUID_EMITTER", 0x7276B506}, {"HUID_EMITTER_TM", 0x767A7D3D}, {"HUID_RAYTRACER", 0xBAB277C9},
    {"HUID_COLOR_MULT", 0x955247C9}, {"HUID_COLOR4_MULT", 0x32946177}, {"HUID_VELOCITY", 0xD9034E15},
    {"HUID_SPAWN_POS", 0x2B73EB08}, {"HUID_SPAWN_DIR", 0xD29C2755}, {"HUID_SPAWN", 0x9DC28DEF},
    {"HUID_UPDATE_VEL", 0x6AFD92CF}, {"HUID_SEED", 0xB89D673C}, {"HUID_BURST", 0x242EE7B9},
    {"HUID_STARTPHASE", 0x469AE005}, {"HUID_RANDOMPHASE", 0x706F5334}, {"HUID_SPAWN_RATE", 0xE400581E}};
  for (const auto &c : all)
    EXPECT_EQ(i(c.first), int32_t(c.second)) << c.first;
}

TEST_F(ScriptedFxTest, ParameterIdsFromScriptValues)
{
  // 12.7 truncates to 12, -1 wraps to 0xFFFFFFFF, and a string, null or a float beyond 32 bits
  // gives 0.
  struct Case
  {
    const char *expr;
    uint32_t id;
  } cases[] = {{"12.7", 12}, {"-1", 0xFFFFFFFFu}, {"HUID_TM", HUID_TM}, {"\"x\"", 0}, {"null", 0}, {"10000000000.0", 0}};
  for (const Case &c : cases)
  {
    SquirrelRef r = eval(c.expr);
    // The value is pushed so its stack index can be passed, and popped afterwards.
    r.push();
    EXPECT_EQ(sq_get_fx_param_id(vm(), sq_gettop(vm())), c.id) << c.expr;
    sq_pop(vm(), 1);
  }
  // An index past the top reads as no argument.
  EXPECT_EQ(sq_get_fx_param_id(vm(), sq_gettop(vm()) + 1), 0u); // no argument
}

TEST_F(ScriptedFxTest, HollowInstancesAreRefused)
{
  // Only GameEntity's constructor runs, so no ScriptedFxObject stands behind the instance and its
  // own methods refuse it.
  run("class t_Fake extends ScriptedFxObject { constructor() { ::GameEntity.constructor.call(this) } }\n"
      "t_f <- t_Fake()");
  EXPECT_EQ(err("t_f.updateEffect(0.1)"), "the object is not a class instance");
  EXPECT_EQ(err("t_f.setParam(HUID_TM, TMatrix())"), "the object is not a class instance");
  EXPECT_EQ(s("t_f.getName()"), ""); // as a GameEntity it is fine
}

using ScriptedFxDeathTest = ScriptedFxTest;
TEST_F(ScriptedFxDeathTest, OtherThanTwoArgumentsIsFatal)
{
  // The count includes the implicit this, so one argument reports 2 and three report 4; each must
  // exit with code 1.
  EXPECT_EXIT(run("ScriptedFxObject(\"sparks\")"), ::testing::ExitedWithCode(1),
    fatal_report_starts("Invalid param count 2"));
  EXPECT_EXIT(run("ScriptedFxObject(\"sparks\", null, 1)"), ::testing::ExitedWithCode(1),
    fatal_report_starts("Invalid param count 4"));
}
