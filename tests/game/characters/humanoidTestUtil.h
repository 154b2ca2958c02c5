#pragma once
// Humanoid fixtures: the script host with the walker, AI and humanoid classes (the game's shader
// globals loaded), humanoids made by script, recording effects, voices and trail effects.
#include "../AI/aiTestUtil.h"
#include "../gameShaderDump.h"
#include <characters/lineEmitter.h>
#include <characters/paragraphWalker.h>
#include <characters/paragraphWalkerScript.h>
#include <characters/scriptedTrigger.h>
#include <gameSound/voiceBank.h>
#include <gameWorld/ost_walker.h>
#include <gameWorld/ost_scriptedFx.h>
#include <fx/ost_effectObject.h>
#include <string>
#include <vector>

inline std::vector<std::string> &hm_log()
{
  static std::vector<std::string> log;
  return log;
}

inline void hm_record_voice(GameEntity *, int kind) { hm_log().push_back("voice" + std::to_string(kind)); }

// A particle effect that notes what it is asked to spawn.
struct HmRecordingFx final : ParticleEffectBase
{
  std::vector<float> spawned;
  EmitterObject *lastEmitter = nullptr;
  Point3 placedAt = Point3(0, 0, 0);
  int updates = 0;
  EffectObject *clone() override { return new HmRecordingFx; }
  bool loadParamsData(const char *, int, EffectLoadCB *) override { return true; }
  Color3 colorMult = Color3(-1, -1, -1);
  std::vector<int> renders;
  void setParam(uint32_t id, void *v) override
  {
    if (id == HUID_TM)
      placedAt = ((const TMatrix *)v)->getcol(3);
    if (id == HUID_COLOR_MULT)
      colorMult = *(const Color3 *)v;
  }
  void *getParam(uint32_t, void *) override { return nullptr; }
  void update(float) override { updates++; }
  void render(int pass) override { renders.push_back(pass); }
  void spawnParticles(EmitterObject *e, float amount) override
  {
    lastEmitter = e;
    spawned.push_back(amount);
  }
};

// A trail effect that notes its trails and points.
struct HmRecordingTrails final : IGhostTrailFx
{
  int nextId = 7;
  std::vector<int> opened;
  std::vector<std::pair<int, Point3>> points;
  std::vector<Point3> offsets, bends;
  int getNewTrailId(const Color4 &c, int frame) override
  {
    EXPECT_EQ(c.r, 1.f);
    EXPECT_EQ(c.a, 1.f);
    EXPECT_EQ(frame, 0);
    opened.push_back(nextId);
    return nextId++;
  }
  void addTrailPoint(int id, const Point3 &pos, const Point3 &offset, const Point3 &bend) override
  {
    points.push_back({id, pos});
    offsets.push_back(offset);
    bends.push_back(bend);
  }
};

// An animation controller whose class answers are set by the test.
struct HmAnimCtrl final : AnimCharController
{
  bool dead = false;
  std::vector<std::pair<int, float>> states;
  bool checkClass(int id) override { return id == ANIM_CLASS_DEAD && dead; }
  void setState(int id, float v) override { states.push_back({id, v}); }
};

class HumanoidTest : public AiScriptTest
{
protected:
  std::vector<uint8_t> dump;

  void SetUp() override
  {
    AiScriptTest::SetUp();
    hm_log().clear();
    character_cheats = CharacterCheats();
    ai_walker_voice_observer = hm_record_voice;
    std::string err;
    ASSERT_TRUE(load_game_shader_dump(dump, err, {"isl_simple.shd"})) << err;
    bind_anim_constants();
    bind_scripted_fx();
    bind_paragraph_walker();
    run("::t_log <- []");
  }
  void TearDown() override
  {
    ai_walker_voice_observer = nullptr;
    character_cheats = CharacterCheats();
    AiScriptTest::TearDown();
  }
  // A humanoid made by the script under the root slot (callbacks from the table text, or none).
  ParagraphWalker *make(const char *slot, const char *callbacks = nullptr)
  {
    run(std::string("::") + slot + " <- ::ParagraphWalker(" + (callbacks ? callbacks : "") + ")");
    ParagraphWalker *w = native<ParagraphWalker>(std::string("::") + slot);
    EXPECT_NE(w, nullptr);
    return w;
  }
  std::vector<std::string> scriptLog()
  {
    std::vector<std::string> out;
    SquirrelRef a = eval("::t_log");
    for (int i = 0; i < a.len(); i++)
      out.push_back(a.getValue(i).toString() ? a.getValue(i).toString() : "");
    return out;
  }
};
