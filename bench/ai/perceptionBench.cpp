// Perception of 100 AIs over a scene of 500 characters for 10 s of behaviour steps (0.04 s each),
// against a plain loop that makes the same virtual calls (team-member facet, dead, enemy, box
// centre) and the same backward searches over lists of entity pointers. Everybody is listed
// before the timing, so the rounds do the steady work: purging, target choices and sensing.
#include "../common/alternated.h"
#include <AI/aiPerception.h>
#include <gameWorld/ost_gameScene.h>
#include <memory>
#include <vector>

namespace
{
// The first AIS of the ENTITIES scene characters are the AIs; each AI gets one AIPerception on the
// subject side and one PlainPerception on the reference side.
constexpr int AIS = 100, ENTITIES = 500;
// A round is about 250 steps of STEP seconds (the float sum decides the exact count), with one
// update per AI per step.
constexpr float STEP = 0.04f, SECONDS = 10.f;

// Scene character that is its own team facet. It never dies, so neither side ever purges anything
// during timing, and only target choice and sensing change state.
class BenchCharacter final : public GameEntity, public ITeamMember
{
public:
  Point3 pos{0, 0, 0};
  // Only AIs get a real enemy team from main. The rest keep enemyTeam -2, which matches no team
  // main assigns.
  int team = -1, enemyTeam = -2;
  ITeamMember *getTeamMemberFacet() override { return this; }
  Point3 getPos() override { return pos; }
  Point3 getBoxCenter() override { return Point3(pos.x, pos.y + 1.f, pos.z); }
  Point3 getViewDir() override { return Point3(0, 0, 1); }
  bool isDead() override { return false; }
  int getTeamId() override { return team; }
  // An entity is an enemy only if it has a team facet whose team equals enemyTeam. For example, AI
  // 0 (team 1, enemy team 2) counts every team-2 character, AI 1 included.
  bool isEnemy(GameEntity *o) override
  {
    ITeamMember *m = o->getTeamMemberFacet();
    return m && m->getTeamId() == enemyTeam;
  }
};

// The perception's owner: it hands back the AI's character as walker and counts the phrases it is
// asked to say.
struct BenchOwner final : PerceptionOwner
{
  GameEntity *walker = nullptr;
  int said = 0;
  GameEntity *getPerceptionWalker() override { return walker; }
  void sayPerceptionPhrase(int) override { said++; }
};

std::vector<BenchCharacter *> ais;
std::vector<std::unique_ptr<BenchOwner>> owners;
std::vector<std::unique_ptr<AIPerception>> perceptions;

// The plain side: the same lists as arrays of entity pointers and times.
struct PlainPerception
{
  GameEntity *self = nullptr;
  std::vector<GameEntity *> enemies, friends;
  // These run parallel to enemies and friends, index for index, so every insert or erase must
  // touch both vectors at the same index.
  std::vector<float> enemyTime, friendTime;
  GameEntity *target = nullptr;
  // senseTime limits scene scans to one per 0.2 s. targetTime forces a fresh nearest-enemy choice
  // once it exceeds 0.7 s.
  float senseTime = 0, targetTime = 0;
};
std::vector<PlainPerception> plain;
// Accumulates one bit of the reference's result so the plain loop's work is not optimised away.
float sink = 0;

void subject()
{
  for (float t = 0; t < SECONDS; t += STEP)
    for (auto &p : perceptions)
      p->update(STEP);
}

// Walks backward so that erasing index i does not shift entries still to be visited. It removes
// entries that have no team facet or are dead, erases the matching time, and clears target when
// the removed entity was it.
void plain_purge(std::vector<GameEntity *> &list, std::vector<float> &times, GameEntity *&target)
{
  for (int i = int(list.size()) - 1; i >= 0; i--)
  {
    ITeamMember *m = list[size_t(i)]->getTeamMemberFacet();
    if (m && !m->isDead())
      continue;
    if (list[size_t(i)] == target)
      target = nullptr;
    list.erase(list.begin() + i);
    times.erase(times.begin() + i);
  }
}

void plain_update(PlainPerception &p)
{
  // Both timers advance before the purge, so the checks below see this step's elapsed time.
  p.senseTime += STEP;
  p.targetTime += STEP;
  plain_purge(p.enemies, p.enemyTime, p.target);
  plain_purge(p.friends, p.friendTime, p.target);
  ITeamMember *self = p.self->getTeamMemberFacet();
  // A new target is chosen when the 0.7 s timer runs out, or when there is no target but enemies
  // are listed. Only the first case restarts the timer.
  if (p.targetTime > 0.7f || (!p.target && !p.enemies.empty()))
  {
    if (p.targetTime > 0.7f)
      p.targetTime = 0;
    p.target = nullptr;
    const Point3 at = self->getPos();
    float best = 0;
    for (GameEntity *e : p.enemies)
    {
      // The purge above removed every entry without a facet, so this facet is non-null.
      const Point3 c = e->getTeamMemberFacet()->getBoxCenter();
      // Squared distance is enough to order enemies. For a box centre at (3,1,4) seen from
      // (0,0,0), d2 is 9+1+16 = 26.
      const float d2 = (c.x - at.x) * (c.x - at.x) + (c.y - at.y) * (c.y - at.y) + (c.z - at.z) * (c.z - at.z);
      // best is first read only after the first enemy has set target, so its starting 0 never wins
      // on its own.
      if (!p.target || d2 < best)
        p.target = e, best = d2;
    }
  }
  // With 0.04 s steps the scan runs about every fifth update; in the other steps only purge and
  // target choice run.
  if (p.senseTime < 0.2f)
    return;
  GameScene *scene = get_game_scene();
  for (int i = 0; i < scene->entities.size(); i++)
  {
    GameEntity *c = scene->entities[i];
    if (!c || c == p.self)
      continue;
    ITeamMember *cm = c->getTeamMemberFacet();
    if (!cm)
      continue;
    const bool alive = !cm->isDead();
    // The AI's own isEnemy decides the side, so own-team and team-3 characters all land in
    // friends.
    const bool enemy = self->isEnemy(c);
    std::vector<GameEntity *> &list = enemy ? p.enemies : p.friends;
    std::vector<float> &times = enemy ? p.enemyTime : p.friendTime;
    int k = int(list.size()) - 1;
    // A backward linear search over the pointer list, the same kind of search the subject is
    // compared against.
    while (k >= 0 && list[size_t(k)] != c)
      k--;
    // A listed entity has its time zeroed only while alive. A dead one stays in the list until the
    // next purge, and only alive entities are ever appended.
    if (k >= 0)
    {
      if (alive)
        times[size_t(k)] = 0;
      continue;
    }
    if (alive)
      list.push_back(c), times.push_back(0);
  }
  // The timer restarts only after a full scan; a step that returns early above keeps accumulating.
  p.senseTime = 0;
}

void reference()
{
  for (float t = 0; t < SECONDS; t += STEP)
    for (PlainPerception &p : plain)
      plain_update(p);
  sink += plain[0].target ? 1.f : 0.f;
}
} // namespace

int main(int argc, char **argv)
{
  benchmark::Initialize(&argc, argv);
  GameScene *scene = new GameScene;
  scene->addRef();
  // Both current-scene globals are set before any perception or plain update reads the scene.
  BaseGameScene::currentScene = scene;
  currentGameScene = scene;
  // Characters in a 100 m square: the AIs of teams 1 and 2 are each other's enemies; the others
  // are of teams 1, 2 and 3.
  for (int i = 0; i < ENTITIES; i++)
  {
    BenchCharacter *c = new BenchCharacter;
    // Positions stride through a 100 m square. For example, i = 3 gives (11, 0, 83).
    c->pos = Point3(float((i * 37) % 100), 0, float((i * 61) % 100));
    if (i < AIS)
    {
      // Even AIs are team 1 hunting team 2; odd AIs are team 2 hunting team 1. For example, i = 4
      // gives team 1, enemy team 2.
      c->team = 1 + (i & 1);
      c->enemyTeam = 2 - (i & 1);
      ais.push_back(c);
    }
    else
      c->team = 1 + i % 3;
  }
  scene->addAndRemoveQueuedObjects();
  for (BenchCharacter *c : ais)
  {
    // Each perception keeps a raw pointer to its owner, so owners must outlive perceptions; they
    // are cleared after them at the end.
    owners.push_back(std::make_unique<BenchOwner>());
    owners.back()->walker = c;
    perceptions.push_back(std::make_unique<AIPerception>(owners.back().get()));
    plain.push_back({});
    plain.back().self = c;
  }
  // Everybody listed on both sides before the timing.
  for (auto &p : perceptions)
    p->update(0.25f);
  for (PlainPerception &p : plain)
  {
    // Preset to match, so the single plain update also scans instead of returning early.
    p.senseTime = 0.25f;
    plain_update(p);
  }
  printf("listed: %d enemies, %d friends (plain %d, %d)\n", perceptions[0]->getNumEnemies(),
    perceptions[0]->getNumFriends(), int(plain[0].enemies.size()), int(plain[0].friends.size()));
  // One run of 7 alternated rounds; the subject's median time may be at most 1.3 times the plain
  // loop's.
  bool ok = report_alternated("perception 100 AIs, 500 characters, 10 s of steps / plain loop", 1, 7, 1.3, subject,
    reference);
  printf("(%d)\n", int(sink) & 1);
  // Perceptions go first because they hold pointers to their owners.
  perceptions.clear();
  owners.clear();
  scene->clear();
  BaseGameScene::currentScene = nullptr;
  currentGameScene = nullptr;
  scene->delRef();
  // The exit code is nonzero when the median ratio is over its limit.
  return ok ? 0 : 1;
}
