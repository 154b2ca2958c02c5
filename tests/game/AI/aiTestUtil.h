#pragma once
#include <AI/aiBhv.h>
#include <AI/aiController.h>
#include <AI/aiStimulus.h>
#include <AI/team.h>
#include <gameApp/gameApp.h>
#include <gameWorld/worldScriptTestUtil.h>
#include <string>
#include <vector>

// A walker stand-in: an entity with a team and a place.
class AiTestWalker : public GameEntity, public ITeamMember
{
public:
  Point3 pos = Point3(0, 0, 0);
  int team = -1;

  ITeamMember *getTeamMemberFacet() override { return this; }
  Point3 getPos() override { return pos; }
  Point3 getBoxCenter() override { return pos; }
  Point3 getViewDir() override { return Point3(0, 0, 1); }
  bool isDead() override { return false; }
  int getTeamId() override { return team; }
  bool isEnemy(GameEntity *) override { return false; }
};

// What the recording receivers saw, in order: "<who>:<stimulus name>".
inline std::vector<std::string> &ai_received()
{
  static std::vector<std::string> log;
  return log;
}

inline std::string ai_stimulus_text(const BaseStimulus *s)
{
  const char *n = ai_stimulus_names().getName(s->name);
  return n ? n : "<none>";
}

// An AI controller (by its class record) that owns a subscription list and records what it
// receives; it unsubscribes everything when it dies.
class AiTestController : public AIController
{
public:
  std::string who;
  Tab<StimulusSubscription> subs{container_allocator};

  explicit AiTestController(std::string w = "ai") : who(std::move(w)) {}
  ~AiTestController() override
  {
    while (subs.num)
      ai_unsubscribe_stimulus(subs, subs[0].name, subs[0].receiver);
  }
  Tab<StimulusSubscription> *getStimulusSubscriptions() override { return &subs; }
  void handleStimulus(BaseStimulus *s) override { ai_received().push_back(who + ":" + ai_stimulus_text(s)); }
  void subscribe(const char *name)
  {
    int id = ai_stimulus_name_id(name);
    ai_subscribe_stimulus(subs, id, this);
    ai_stimulus_name_release(id);
  }
};

class AiTestPlayerController : public PlayerController
{
public:
  void update(float, int) override {}
};

// The script host with the game's script interface and a current game scene.
class AiScriptTest : public WorldScriptTest
{
protected:
  void SetUp() override
  {
    WorldScriptTest::SetUp();
    ai_received().clear();
    register_game_script_api();
  }
  // A walker of the scene held by the test as well, pushed into the root slot.
  AiTestWalker *scriptWalker(const char *slot)
  {
    AiTestWalker *w = new AiTestWalker;
    w->addRef();
    sq_push_walker(vm(), w);
    SquirrelVM::getRootTable().setValue(slot, sq_get_stack_object(vm(), -1));
    sq_pop(vm(), 1);
    return w;
  }
  // Takes such a walker out of the scene and drops the test's reference: it dies.
  void killWalker(AiTestWalker *w)
  {
    scene->addAndRemoveQueuedObjects();
    scene->removeNow(w);
    w->delRef();
  }
};
