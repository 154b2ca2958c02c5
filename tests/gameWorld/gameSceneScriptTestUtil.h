// Fixtures of the game scene's script interface: services that record walker set-ups, and
// walkers that can be placed, offer themselves as targets and note their damage.
#pragma once
#include "walkerTestUtil.h"
#include <gameWorld/ost_gameSceneScript.h>
#include <map>

// These services record every walker set-up and blood effect. They hand out game settings only
// while haveSettings is true, and they report scriptName as the level script's name.
struct GsServices : RecordingServices
{
  struct Made
  {
    Walker *w;
    int kind;
    Point3 pos;
    std::string blk, res;
  };
  std::vector<Made> made;
  DataBlock settings;
  bool haveSettings = false;
  const char *scriptName = "";
  void createObjs(Walker *w, int kind, const TMatrix &tm, const char *blk, const char *r1, const char *r2,
    const char *r3) override
  {
    // Null resource names become "-" and the three are joined with commas, so ("r1", null, null)
    // gives "r1,-,-".
    std::string res = std::string(r1 ? r1 : "-") + "," + (r2 ? r2 : "-") + "," + (r3 ? r3 : "-");
    // Only the transform's translation column is kept, and a null description is stored as an
    // empty string.
    made.push_back({w, kind, tm.getcol(3), blk ? blk : "", res});
  }
  struct Blood
  {
    Point3 pos, dir;
    float amount;
  };
  std::vector<Blood> blood;
  void spawnBloodFx(const Point3 &pos, const Point3 &dir, float amount) override { blood.push_back({pos, dir, amount}); }
  const DataBlock *gameSettings() override { return haveSettings ? &settings : nullptr; }
  const char *levelScriptName() override { return scriptName; }
};

// This runtime class names walker_class_desc as its parent, so a walker reporting it still counts
// as a Walker in class-filtered lists.
inline const RuntimeClassDesc gs_derived_walker_desc = {"GsDerivedWalker", (int)sizeof(Walker), 1, nullptr, &walker_class_desc};

struct GsWalker : Walker
{
  // offer decides whether the walker accepts auto-targeting. Any asker missing from weights gets
  // weight 1, and each damage amount is recorded in order.
  bool offer = true, derived = false;
  std::map<Walker *, float> weights;
  std::vector<float> damages;
  bool acceptsAutoTargetFrom(WalkerInfo &) override { return offer; }
  float autoTargetWeight(Walker *c) override { return weights.count(c) ? weights[c] : 1.f; }
  void damage(float amount, int) override { damages.push_back(amount); }
  // A player controller is what the scene's hero lookup finds.
  void makeHero() { controller = new RecController<PlayerController>; }
  const RuntimeClassDesc *getRuntimeClass() override { return derived ? &gs_derived_walker_desc : Walker::getRuntimeClass(); }
};

class GameSceneScriptTest : public WalkerScriptTest
{
protected:
  GsServices gs;

  void SetUp() override
  {
    WalkerScriptTest::SetUp();
    set_game_world_services(&gs);
    gameFinished = false;
    cur_view_itm.identity();
    run("t_s <- get_game_scene()");
  }
  void TearDown() override
  {
    gameFinished = false;
    WalkerScriptTest::TearDown();
  }
  // A walker in the scene with its eyes (and origin) at eye.
  GsWalker *addWalker(const Point3 &eye, const char *name = nullptr)
  {
    GsWalker *w = new GsWalker;
    w->charState.origin = eye;
    if (name)
      w->setName(name);
    scene->addAndRemoveQueuedObjects();
    return w;
  }
  // The native walker a script expression answers (null for null).
  static GameEntity *walkerOf(const std::string &expr)
  {
    // The value is pushed to read the walker from the stack and popped again, so the stack is left
    // as it was.
    SquirrelRef r = eval(expr);
    r.push();
    GameEntity *e = sq_get_walker(vm(), -1);
    sq_pop(vm(), 1);
    return e;
  }
};
