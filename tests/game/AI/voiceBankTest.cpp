// Voice banks: the weighted variant pick, the play rules (distance, priority, shared cool-down),
// the AI controller keeping a phrase at its walker, and the named settings cache.
#include "aiTestUtil.h"
#include "../../sound/gameSoundRig.h"
#include <AI/aiController.h>
#include <gameApp/namedBlk.h>
#include <gameSound/voiceBank.h>
#include <gameWorld/ost_walker.h>
#include <math/ost_mathBase.h>
#include <scene/ost_currentView.h>
#include <perfMon/ost_perfTimer.h>

namespace
{
// The fake clock in milliseconds: SetUp makes voice_clock_msec read it, so cool-downs follow
// vb_now, and TearDown puts get_time_msec back.
int vb_now = 0;
int vb_clock() { return vb_now; }

// A walker whose side in fights is set by the test: it is the hero's enemy or not.
class VbWalker : public Walker
{
public:
  // Position, box centre and view come from charState, death from life at or below 0, and isEnemy
  // gives heroEnemy for any entity.
  struct Side final : ITeamMember
  {
    VbWalker *w;
    explicit Side(VbWalker *o) : w(o) {}
    Point3 getPos() override { return w->charState.origin; }
    Point3 getBoxCenter() override { return w->charState.origin; }
    Point3 getViewDir() override { return w->charState.lookDir; }
    bool isDead() override { return w->life <= 0.f; }
    int getTeamId() override { return w->team; }
    bool isEnemy(GameEntity *) override { return w->heroEnemy; }
  } side{this};
  bool heroEnemy = true;
  ITeamMember *getTeamMemberFacet() override { return &side; }
};

// The sound project has five events in the group voice. idle, attack, hit and died loop on w.wav,
// so they keep playing until something stops them; short plays s.wav once.
const char VB_PROJECT[] = "name:t=\"v\"\ngroup{ name:t=\"voice\"\n"
                          "  event{ name:t=\"idle\"; maxInstances:i=8; sound{ wave:t=\"w.wav\"; loop:b=yes; } }\n"
                          "  event{ name:t=\"attack\"; maxInstances:i=8; sound{ wave:t=\"w.wav\"; loop:b=yes; } }\n"
                          "  event{ name:t=\"hit\"; maxInstances:i=8; sound{ wave:t=\"w.wav\"; loop:b=yes; } }\n"
                          "  event{ name:t=\"died\"; maxInstances:i=8; sound{ wave:t=\"w.wav\"; loop:b=yes; } }\n"
                          "  event{ name:t=\"short\"; maxInstances:i=8; sound{ wave:t=\"s.wav\"; } }\n}\n";

class VoiceTest : public AiScriptTest
{
protected:
  uint32_t savedRnd = 0;

  void SetUp() override
  {
    AiScriptTest::SetUp();
    savedRnd = global_rnd_state;
    // A fixed seed makes the variant picks repeat from run to run; TearDown restores the saved
    // state.
    global_rnd_state = 4242;
    vb_now = 0;
    voice_clock_msec = vb_clock;
    voice_reset_cooldown();
    // The camera sits at the origin, so the play distance rule is measured from there.
    set_current_view(Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1));
    // The named settings cache is emptied at both ends, so no test sees entries loaded by another.
    named_blk_clear();
  }
  void TearDown() override
  {
    named_blk_clear();
    voice_clock_msec = get_time_msec;
    voice_reset_cooldown();
    global_rnd_state = savedRnd;
    AiScriptTest::TearDown();
  }
  void voices(const std::string &text) { writeFile("gameData/voices.blk", text); }
  // The rig with the voice project loaded.
  static void loadProject(GameSoundRig &rig)
  {
    rig.wav("w.wav", game_sound_dc(0.25f, 48000));
    rig.wav("s.wav", game_sound_dc(0.25f, 480));
    rig.project("v.fev", VB_PROJECT);
  }
  // Makes a walker at pos, binds a new AIController to it in both directions, gives it the bank if
  // one is named, and adds the queued objects so the walker is in the scene. The controller is
  // passed back through ctl when asked for.
  VbWalker *vbWalker(const Point3 &pos, const char *bank, AIController **ctl)
  {
    VbWalker *w = new VbWalker;
    w->charState.origin = pos;
    AIController *c = new AIController;
    w->controller = c;
    c->setControlledEntity(w);
    if (bank)
      c->initVoice(bank);
    scene->addAndRemoveQueuedObjects();
    if (ctl)
      *ctl = c;
    return w;
  }
};
} // namespace

TEST_F(VoiceTest, KindsInTheirOrder)
{
  const char *names[] = {"idle", "enemy_sighted", "attack", "hit", "died", "grenade", "retreat"};
  const int prio[] = {0, 1, 1, 1, 2, 1, 1};
  // died has the highest priority (2) and no cool-down, and hit has the shortest cool-down (800
  // ms). Kind 7 and kind -1 lie outside the table.
  const int cool[] = {4000, 5000, 3000, 800, 0, 4000, 3000};
  for (int k = 0; k < VOICE_KINDS; k++)
  {
    EXPECT_STREQ(voice_kind_name(k), names[k]);
    EXPECT_EQ(voice_kind_priority(k), prio[k]) << k;
    EXPECT_EQ(voice_kind_cooldown_ms(k), cool[k]) << k;
  }
  EXPECT_EQ(voice_kind_name(7), nullptr);
  EXPECT_EQ(voice_kind_name(-1), nullptr);
}

TEST_F(VoiceTest, VariantsArePickedByWeight)
{
  // The variant picked shows in which kinds its bank has.
  auto second_share = [&](int loads) {
    int second = 0;
    for (int n = 0; n < loads; n++)
    {
      VoiceBank *b = VoiceBank::load("grunt");
      if (!b)
        return -1.0;
      second += b->slots[VOICE_ATTACK] != nullptr;
      EXPECT_EQ(b->lastKind, -1);
      delete b;
    }
    return double(second) / loads;
  };
  struct Case
  {
    const char *what;
    const char *w1, *w2;
    double share, tolerance;
    int loads;
  } cases[] = {
    {"1 and 3: the second three times as often", "weight:i=1;", "weight:i=3;", 0.75, 0.0375, 4000},
    {"both by default 1", "", "", 0.5, 0.05, 1000},
    {"0 and 2: only the second", "weight:i=0;", "weight:i=2;", 1.0, 0.0, 200},
    {"below 1 counts as none", "weight:i=-5;", "weight:i=1;", 1.0, 0.0, 200},
    {"all none: the first", "weight:i=0;", "weight:i=-1;", 0.0, 0.0, 200},
  };
  for (const Case &k : cases)
  {
    voices(std::string("grunt{\n  a{ ") + k.w1 + " idle:t=\"v/voice/idle\" }\n  b{ " + k.w2 +
      " attack:t=\"v/voice/attack\" }\n}\n");
    EXPECT_NEAR(second_share(k.loads), k.share, k.tolerance) << k.what;
  }
}

TEST_F(VoiceTest, MissingFileBankOrVariantsLeaveTheWalkerSilent)
{
  EXPECT_EQ(VoiceBank::load("grunt"), nullptr); // no file
  // A bank with no variants, or with entries at the top level instead of inside a variant, loads
  // as null. In grunt, died is not a string and gets no slot, and grenade names an event the
  // project lacks, so it gets a slot with eventIndex -1 and cannot play.
  voices("grunt{ a{ hit:t=\"v/voice/hit\"; died:i=4; grenade:t=\"v/voice/nothing\" } }\nempty{}\nflat{ hit:t=\"x\" }\n");
  EXPECT_EQ(VoiceBank::load("nobody"), nullptr);
  EXPECT_EQ(VoiceBank::load("empty"), nullptr);
  EXPECT_EQ(VoiceBank::load("flat"), nullptr);
  EXPECT_EQ(VoiceBank::load(nullptr), nullptr);
  VoiceBank *b = VoiceBank::load("grunt");
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b->slots[VOICE_HIT], nullptr);
  EXPECT_EQ(b->slots[VOICE_DIED], nullptr); // not a string
  EXPECT_NE(b->slots[VOICE_GRENADE], nullptr);
  EXPECT_EQ(b->slots[VOICE_GRENADE]->eventIndex, -1); // no such event
  EXPECT_EQ(b->slots[VOICE_IDLE], nullptr);
  EXPECT_FALSE(VoiceBank::play(VOICE_GRENADE, b, Point3(0, 0, 0)));
  EXPECT_FALSE(VoiceBank::play(VOICE_IDLE, b, Point3(0, 0, 0)));
  // A kind outside the table, or a null bank, never plays.
  EXPECT_FALSE(VoiceBank::play(9, b, Point3(0, 0, 0)));
  EXPECT_FALSE(VoiceBank::play(VOICE_HIT, nullptr, Point3(0, 0, 0)));
  delete b;

  AIController *c = nullptr;
  // An unknown bank leaves voice null and the name empty. Loading grunt sets both, and a later
  // failed load clears both again.
  vbWalker(Point3(0, 0, 0), "nobody", &c);
  EXPECT_EQ(c->voice, nullptr);
  EXPECT_STREQ(c->voiceName.str(), "");
  c->initVoice("grunt");
  EXPECT_NE(c->voice, nullptr);
  EXPECT_STREQ(c->voiceName.str(), "grunt");
  c->initVoice("nobody");
  EXPECT_EQ(c->voice, nullptr);
  EXPECT_STREQ(c->voiceName.str(), "");
}

TEST_F(VoiceTest, PlayRulesDistancePriorityAndTheSharedCooldown)
{
  GameSoundRig rig;
  loadProject(rig);
  voices("grunt{ a{ idle:t=\"v/voice/idle\"; attack:t=\"v/voice/attack\"; hit:t=\"v/voice/hit\"; "
         "died:t=\"v/voice/died\" } }\n");
  VoiceBank *a = VoiceBank::load("grunt"), *b = VoiceBank::load("grunt"), *far = VoiceBank::load("grunt");
  ASSERT_TRUE(a && b && far);
  ASSERT_GE(a->slots[VOICE_HIT]->eventIndex, 0);

  // 31 m from the camera is silent, 29 m plays.
  EXPECT_FALSE(VoiceBank::play(VOICE_DIED, far, Point3(0, 0, 31)));
  EXPECT_EQ(far->lastKind, -1);
  EXPECT_TRUE(VoiceBank::play(VOICE_DIED, far, Point3(0, 0, 29)));

  vb_now = 1000;
  ASSERT_TRUE(VoiceBank::play(VOICE_HIT, a, Point3(1, 2, 3)));
  EXPECT_EQ(a->lastKind, VOICE_HIT);
  ASSERT_NE(a->slots[VOICE_HIT]->event, nullptr);
  FMOD_VECTOR pos{};
  a->slots[VOICE_HIT]->event->get3DAttributes(&pos, nullptr, nullptr);
  EXPECT_EQ(pos.y, 2.f);
  // The hit at 1000 with its 800 ms cool-down sets the shared deadline to 1000+800 = 1800.
  EXPECT_EQ(voice_cooldown_deadline, 1800);
  // The same priority is refused, a higher one stops the phrase and plays.
  vb_now = 5000;
  // At 5000 the looping hit is still playing, so attack, which has the same priority 1, is
  // refused. died has priority 2: it stops the hit, which clears the event pointer, and plays.
  EXPECT_FALSE(VoiceBank::play(VOICE_ATTACK, a, Point3(0, 0, 0)));
  EXPECT_TRUE(VoiceBank::play(VOICE_DIED, a, Point3(0, 0, 0)));
  EXPECT_EQ(a->slots[VOICE_HIT]->event, nullptr);
  EXPECT_EQ(a->lastKind, VOICE_DIED);
  EXPECT_EQ(voice_cooldown_deadline, 1800); // "died" has no cool-down
  EXPECT_FALSE(VoiceBank::play(VOICE_HIT, a, Point3(0, 0, 0))); // after "died" nothing

  // Two walkers: the second "hit" within 800 ms is refused; "died" never is.
  vb_now = 10000;
  VoiceBank *c = VoiceBank::load("grunt");
  ASSERT_TRUE(VoiceBank::play(VOICE_HIT, b, Point3(0, 0, 0)));
  vb_now = 10799;
  // b's hit at 10000 set the deadline to 10800, so at 10799 c is refused for hit and for idle, but
  // died plays.
  EXPECT_FALSE(VoiceBank::play(VOICE_HIT, c, Point3(0, 0, 0)));
  EXPECT_EQ(c->lastKind, -1);
  EXPECT_FALSE(VoiceBank::play(VOICE_IDLE, c, Point3(0, 0, 0)));
  EXPECT_TRUE(VoiceBank::play(VOICE_DIED, c, Point3(0, 0, 0)));
  delete c;
  // A fresh bank is needed because the old c last said died, after which it would refuse
  // everything.
  c = VoiceBank::load("grunt");
  vb_now = 10800;
  EXPECT_TRUE(VoiceBank::play(VOICE_HIT, c, Point3(0, 0, 0)));
  // The hit at exactly the deadline 10800 plays and moves the deadline to 10800+800.
  EXPECT_EQ(voice_cooldown_deadline, 11600);
  // A level start lifts the cool-down.
  delete c;
  c = VoiceBank::load("grunt");
  voice_reset_cooldown();
  EXPECT_EQ(voice_cooldown_deadline, -10000);
  EXPECT_TRUE(VoiceBank::play(VOICE_IDLE, c, Point3(0, 0, 0)));
  // After the reset, idle plays at once and sets the deadline to 10800+4000 = 14800.
  EXPECT_EQ(voice_cooldown_deadline, 10800 + 4000);
  delete a;
  delete b;
  delete c;
  delete far;
}

TEST_F(VoiceTest, TheControllerKeepsThePhraseAtItsWalkerUntilItEnds)
{
  GameSoundRig rig;
  loadProject(rig);
  voices("grunt{ a{ hit:t=\"v/voice/short\"; died:t=\"v/voice/died\" } }\n");
  AIController *c = nullptr;
  VbWalker *w = vbWalker(Point3(1, 0, 1), "grunt", &c);
  ASSERT_NE(c->voice, nullptr);
  play_ai_walker_voice(w, VOICE_HIT);
  ASSERT_EQ(c->voice->lastKind, VOICE_HIT);
  SoundEvent *ev = c->voice->slots[VOICE_HIT];
  ASSERT_NE(ev->event, nullptr);
  // The velocity is set to 9 so the loop can show that each update writes only the position.
  const FMOD_VECTOR vel{9, 9, 9};
  ev->event->set3DAttributes(nullptr, &vel, nullptr);
  for (int act = 1; act <= 3; act++)
  {
    // Each update moves the playing event to the walker's new origin.
    w->charState.origin = Point3(float(act), 0.5f, 2.f);
    c->update(0.02f, 0);
    FMOD_VECTOR pos{}, v{};
    ASSERT_NE(ev->event, nullptr);
    ev->event->get3DAttributes(&pos, &v, nullptr);
    EXPECT_EQ(pos.x, float(act));
    EXPECT_EQ(pos.z, 2.f);
    EXPECT_EQ(v.x, 9.f); // velocity untouched
  }
  EXPECT_EQ(c->voice->lastKind, VOICE_HIT);
  // The 10 ms phrase ends in the mix; the library tells its owner at the next update.
  rig.pullLeft(4800);
  {
    SoundEventLock lock;
    soundSystemHandles.eventSystem->update();
  }
  EXPECT_EQ(ev->event, nullptr);
  c->update(0.02f, 0);
  EXPECT_EQ(c->voice->lastKind, -1);
  // Without a phrase the walker may say the same kind again.
  vb_now = 100000;
  play_ai_walker_voice(w, VOICE_HIT);
  EXPECT_EQ(c->voice->lastKind, VOICE_HIT);
}

TEST_F(VoiceTest, OnlyAIWalkersAtOddsWithTheHeroSpeak)
{
  GameSoundRig rig;
  loadProject(rig);
  voices("grunt{ a{ died:t=\"v/voice/died\" } }\n");
  AIController *c = nullptr;
  VbWalker *w = vbWalker(Point3(0, 0, 0), "grunt", &c);
  static std::vector<int> heard;
  heard.clear();
  // The observer records every call, including refused ones: the four calls below give four
  // entries although only one plays.
  ai_walker_voice_observer = [](GameEntity *, int kind) { heard.push_back(kind); };
  AiTestWalker *hero = new AiTestWalker;
  hero->controller = new AiTestPlayerController;
  scene->addAndRemoveQueuedObjects();
  // One act of the scene lets getHero find the hero walker.
  scene->act(0.f, 0);
  ASSERT_EQ(scene->getHero(), hero);
  // A walker that is not the hero's enemy stays silent, and lastKind remains -1.
  w->heroEnemy = false;
  play_ai_walker_voice(w, VOICE_DIED);
  EXPECT_EQ(c->voice->lastKind, -1);
  w->heroEnemy = true;
  play_ai_walker_voice(w, VOICE_DIED);
  EXPECT_EQ(c->voice->lastKind, VOICE_DIED);
  // No controller, or one that is not the AI's: nothing.
  play_ai_walker_voice(nullptr, VOICE_DIED);
  play_ai_walker_voice(hero, VOICE_DIED);
  EXPECT_EQ(heard, (std::vector<int>{VOICE_DIED, VOICE_DIED, VOICE_DIED, VOICE_DIED}));
  ai_walker_voice_observer = nullptr;
}

TEST_F(VoiceTest, NamedSettingsAreReadOnceAndFailuresStayFailed)
{
  writeFile("gameData/Characters/hero.blk", "v:i=1\n");
  writeFile("gameData/Characters/hero", "v:i=2\n");
  writeFile("gameData/notes.txt", "v:i=3\n");
  writeFile("gameData/x.v2/y.blk", "v:i=4\n");
  struct Case
  {
    const char *name;
    bool loaded;
    int v;
  } cases[] = {
    {"gameData/Characters/hero", true, 1},
    {"gameData/notes.txt", true, 3},
    {"gameData/x.v2/y", true, 4},
    {"gameData/x.v2\\y", true, 4},
  };
  for (const Case &k : cases)
  {
    // A name without an extension finds its .blk file, so hero gives 1 rather than the file with
    // no extension, which gives 2. notes.txt loads by its full name. The dot in the folder name
    // x.v2 is not taken as an extension, and a backslash names the same entry.
    EXPECT_EQ(named_blk_get(k.name), k.loaded) << k.name;
    int idx = named_blk_find(k.name);
    ASSERT_GE(idx, 0) << k.name;
    EXPECT_EQ(named_blk_block(idx)->getInt("v", -1), k.v) << k.name;
  }
  const int n = named_blk_count();
  // With a missing file not fatal, the failed load is kept as an entry, so the count grows by one.
  blk_missing_file_is_fatal = false;
  EXPECT_FALSE(named_blk_get("gameData/Characters/nobody"));
  EXPECT_EQ(named_blk_count(), n + 1);
  writeFile("gameData/Characters/nobody.blk", "v:i=5\n"); // too late: the entry stays failed
  // The lookup ignores case and reaches the same failed entry, so the file written since then is
  // not read and the count stays the same. named_blk_find does not return a failed entry.
  EXPECT_FALSE(named_blk_get("gameData/characters/NOBODY"));
  EXPECT_EQ(named_blk_find("gameData/Characters/nobody"), -1);
  EXPECT_EQ(named_blk_count(), n + 1);
  blk_missing_file_is_fatal = true;
  named_blk_clear();
  EXPECT_EQ(named_blk_count(), 0);
  // After the cache is cleared the name is looked up again, and the new file loads.
  EXPECT_TRUE(named_blk_get("gameData/Characters/nobody"));
}
