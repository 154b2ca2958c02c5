/*
 * Exercises the heroine's three-thread director (body, arms, face) through HeroineFixture, which
 * builds main_character_char_animgraph on the main_character machine. The thread records are read
 * straight from the holder as 32-bit words, 11 per thread. Word 7 holds the state, and words 4 to
 * 6 are wait slots holding a node index plus one. Tests drive the director with gotoState, flags,
 * holder parameters and notify. They then check per-thread states, records, queued runtime
 * requests, owner irqs and the saved block.
 */
#include "sdTestUtil.h"
#include <algorithm>
#include <memory/ost_mem.h>
#include <string.h>

// The heroine's director: three threads, their records in the holder, the save block, the wait
// slots, the class masks and the boundary tables of its parameter tests.
namespace
{
using namespace sdtest;

const char *const HEROINE = "main_character_char_animgraph";

// records() views the graph_thread_context parameter as words. id and set go through name lookups,
// so a misspelt name becomes -1, which setFlag ignores.
struct HeroineFixture : SdFixture
{
  HeroineFixture() : SdFixture(HEROINE, "main_character") {}
  uint32_t *records() { return static_cast<uint32_t *>(holder->getParamPtr(param("graph_thread_context"))); }
  int id(const char *state) { return d->getStateId(state); }
  void set(const char *flag) { d->setFlag(d->getFlagId(flag)); }
};

// reset enters Root, ArmsRoot and FaceRoot, which counts three changes. It queues one request,
// shoot_f_arms with a 0.15 blend, for the arms' wait.
TEST(HeroineDirector, ResetEntersTheThreeRootsWithTheArmsWaitingOnShootFArms)
{
  HeroineFixture f;
  ASSERT_TRUE(f.initOk);
  EXPECT_EQ(f.d->getCurState(0), 0);
  EXPECT_EQ(f.d->getCurState(1), f.id("ArmsRoot"));
  EXPECT_EQ(f.d->getCurState(2), f.id("FaceRoot"));
  EXPECT_EQ(f.d->getCurState(3), -1);
  EXPECT_EQ(f.d->getCurState(-1), -1);
  EXPECT_EQ(f.d->getStateChangeCount(), 3);
  ASSERT_EQ(f.runtime.requests.size(), 1u);
  EXPECT_EQ(f.runtime.requests[0].node, f.node("shoot_f_arms"));
  EXPECT_FLOAT_EQ(f.runtime.requests[0].blend, 0.15f);

  // three records of 11 words: 132 bytes, the block's own slot and 16 continuation slots
  int ctx = f.param("graph_thread_context");
  AnimationGraph *g = f.graph->graph.get();
  for (int i = 1; i <= 16; i++)
    EXPECT_EQ(g->getParamType(ctx + i), APT_INLINE_CONT) << i;
  EXPECT_NE(g->getParamType(ctx + 17), APT_INLINE_CONT);
  const uint32_t *r = f.records();
  // States 0, 28 and 57 are the three roots. Only the arms' record waits, in slot 1, on node 21
  // stored as 22.
  const uint32_t want_states[3] = {0, 28, 57};
  for (int t = 0; t < 3; t++)
  {
    SCOPED_TRACE(t);
    EXPECT_EQ(r[11 * t + 7], want_states[t]);
    for (int slot = 0; slot < 3; slot++)
      EXPECT_EQ(r[11 * t + 4 + slot], (t == 1 && slot == 1) ? 22u : 0u) << "slot " << slot; // node 21 + 1
    for (int k = 8; k < 11; k++)
      EXPECT_EQ(r[11 * t + k], 0u);
  }

  // the parameters bound beyond the pattern, with their types
  const std::pair<const char *, int> params[] = {{"lastStateTime1", APT_FLOAT}, {"curStateTime1", APT_TIMER},
    {"lastStateTime2", APT_FLOAT}, {"curStateTime2", APT_TIMER}, {"shoot_fast", APT_INT}, {"combo_level", APT_INT},
    {"move_dir", APT_FLOAT}, {"melee_level", APT_INT}, {"shooting_level", APT_INT}};
  for (const auto &[name, type] : params)
    EXPECT_EQ(g->getParamType(f.param(name)), type) << name;

  // the arms' wait ends with nothing else happening
  f.d->notify(0x100000, f.node("shoot_f_arms"));
  // Word 11 + 5 is the arms' slot 1. The notify clears it without any state change.
  EXPECT_EQ(f.records()[11 + 5], 0u);
  EXPECT_EQ(f.d->getCurState(1), f.id("ArmsRoot"));
  EXPECT_EQ(f.d->getStateChangeCount(), 3);
}

// Each thread owns a curStateTimeN/lastStateTimeN pair. After advance(0.25), update copies cur to
// last: 0.5 + 0.25, 0 + 0.25 and 0.9 + 0.25.
TEST(HeroineDirector, ThreadsKeepTheirOwnTimePairs)
{
  HeroineFixture f;
  ASSERT_TRUE(f.initOk);
  f.d->update();
  f.setTimes(0.5f, 0.4f, 0);
  f.setTimes(0.7f, 0.6f, 1);
  f.setTimes(0.9f, 0.8f, 2);
  f.d->gotoState(f.id("cast_f_arms")); // zeroes the arms' pair only
  EXPECT_EQ(f.holder->getParam(f.param("curStateTime1")), 0.f);
  EXPECT_EQ(f.holder->getParam(f.param("curStateTime0")), 0.5f);
  EXPECT_EQ(f.holder->getParam(f.param("curStateTime2")), 0.9f);
  f.advance(0.25f);
  f.d->update(); // each thread's last := its cur
  EXPECT_FLOAT_EQ(f.holder->getParam(f.param("lastStateTime0")), 0.75f);
  EXPECT_FLOAT_EQ(f.holder->getParam(f.param("lastStateTime1")), 0.25f);
  EXPECT_FLOAT_EQ(f.holder->getParam(f.param("lastStateTime2")), 1.15f);
}

// notify ends only the first wait on the node, body first. The body leaves strike_A for
// strike_A_out while the arms keep their copy. A second notify then ends the arms' wait and
// re-enters shoot_B, which waits on node 12 again (stored as 13).
TEST(HeroineDirector, NotifyEndsOnlyTheFirstWaitThatMatches)
{
  HeroineFixture f;
  ASSERT_TRUE(f.initOk);
  f.d->gotoState(f.id("strike_A"));
  f.d->gotoState(f.id("shoot_B"));
  // the arms wait on the body's node as well (a node answering the same irq)
  uint32_t *r = f.records();
  EXPECT_EQ(r[4], 35u) << "strike_A is bound node 34";
  // Copies the body's slot 0 into the arms' slot 1, so both threads now wait on strike_A's node.
  r[11 + 5] = r[4];
  int changes = f.d->getStateChangeCount();
  f.d->notify(0x100000, f.node("strike_A"));
  EXPECT_EQ(f.stateName(), "strike_A_out");
  EXPECT_EQ(f.d->getCurState(1), f.id("shoot_B"));
  EXPECT_EQ(f.records()[11 + 5], 35u) << "the arms keep waiting";
  EXPECT_EQ(f.d->getStateChangeCount(), changes + 1);
  // now only the arms wait on it: their end re-enters shoot_B
  f.d->notify(0x100000, f.node("strike_A"));
  EXPECT_EQ(f.stateName(), "strike_A_out");
  EXPECT_EQ(f.d->getCurState(1), f.id("shoot_B"));
  EXPECT_EQ(f.d->getStateChangeCount(), changes + 2);
  EXPECT_EQ(f.records()[11 + 5], 13u) << "shoot_B again";
  // a node nobody waits for changes nothing
  f.d->notify(0x100000, f.node("jump"));
  EXPECT_EQ(f.d->getStateChangeCount(), changes + 2);
}

// The block is 36 bytes: per thread, in thread order, the state id and the time pair. loadState
// runs each saved state's entry but no exit of the state left, counting three changes.
TEST(HeroineDirector, SaveAndLoadThirtySixBytesWithoutExits)
{
  HeroineFixture f;
  ASSERT_TRUE(f.initOk);
  f.d->gotoState(f.id("strike_A"));
  f.d->gotoState(f.id("shoot_L"));
  f.d->gotoState(f.id("face_idle"));
  f.setTimes(0.7f, 0.6f, 0);
  f.setTimes(0.5f, 0.25f, 1);
  f.setTimes(2.f, 1.5f, 2);
  void *block = nullptr;
  // saveState returns the block's size in bytes.
  ASSERT_EQ(f.d->saveState(&block), 36);
  const uint8_t want[36] = {45, 0, 0, 0, 0x33, 0x33, 0x33, 0x3F, 0x9A, 0x99, 0x19, 0x3F, 20, 0, 0, 0, 0, 0, 0, 0x3F, 0, 0,
    0x80, 0x3E, 58, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0xC0, 0x3F};
  EXPECT_EQ(memcmp(block, want, 36), 0);

  // elsewhere, with exits that would fire trail-offs and clear flags
  f.d->gotoState(f.id("strike_2"));
  f.d->gotoState(f.id("shoot_slash_FB"));
  f.d->gotoState(f.id("FaceRoot"));
  // k_move_f is set here so that its clearing by strike_A's entry can be seen.
  f.set("k_move_f");
  f.owner.irqs.clear();
  f.runtime.requests.clear();
  int changes = f.d->getStateChangeCount();
  ASSERT_TRUE(f.d->loadState(block));
  EXPECT_EQ(f.d->getCurState(0), 45);
  EXPECT_EQ(f.d->getCurState(1), 20);
  EXPECT_EQ(f.d->getCurState(2), 58);
  EXPECT_EQ(f.d->getStateChangeCount(), changes + 3);
  // entries ran (strike_A fires gbSword and clears k_move_f, shoot_L fires gbGun), exits did not
  ASSERT_EQ(f.owner.irqs.size(), 2u);
  EXPECT_EQ(f.owner.irqs[0].id, f.d->getIrqId("gbSword"));
  EXPECT_EQ(f.owner.irqs[1].id, f.d->getIrqId("gbGun"));
  EXPECT_EQ(f.d->getFlags(), 0);
  ASSERT_EQ(f.runtime.requests.size(), 3u);
  const std::pair<const char *, float> times[6] = {{"curStateTime0", 0.7f}, {"lastStateTime0", 0.6f},
    {"curStateTime1", 0.5f}, {"lastStateTime1", 0.25f}, {"curStateTime2", 2.f}, {"lastStateTime2", 1.5f}};
  for (const auto &[name, v] : times)
    EXPECT_EQ(f.holder->getParam(f.param(name)), v) << name;

  // a saved id outside the table, or of another thread's state, leaves that thread as it was
  f.d->gotoState(f.id("idle"));
  f.d->gotoState(f.id("noarms"));
  uint8_t bad[36];
  memcpy(bad, block, 36);
  // Each bad id goes into the arms' slot (bytes 12..15): 79 is past the table, 0 is a body state
  // and 58 a face state. The arms keep noarms while body and face still load, which makes two
  // changes.
  for (int32_t id : {79, -1, 0 /* Root: a body state */, 58 /* face_idle */})
  {
    SCOPED_TRACE(id);
    memcpy(bad + 12, &id, 4);
    f.d->gotoState(f.id("idle"));
    f.d->gotoState(f.id("noarms"));
    f.d->gotoState(f.id("FaceRoot"));
    changes = f.d->getStateChangeCount();
    EXPECT_FALSE(f.d->loadState(bad));
    EXPECT_EQ(f.d->getCurState(0), 45);
    EXPECT_EQ(f.d->getCurState(1), f.id("noarms"));
    EXPECT_EQ(f.d->getCurState(2), 58);
    EXPECT_EQ(f.d->getStateChangeCount(), changes + 2);
  }
  mem_free(block);
}

// Valid ids run from 0 to 78 (79 states), and 78 is armed_walk. Flag ids reach 30, so flag 31 has
// no name.
TEST(HeroineDirector, GotoStateAcceptsZeroTo78Only)
{
  HeroineFixture f;
  ASSERT_TRUE(f.initOk);
  int changes = f.d->getStateChangeCount();
  for (int bad : {79, -1, 1000})
    f.d->gotoState(bad);
  EXPECT_EQ(f.d->getStateChangeCount(), changes);
  EXPECT_EQ(f.d->getCurState(0), 0);
  f.d->gotoState(78);
  EXPECT_EQ(f.stateName(), "armed_walk");
  EXPECT_EQ(static_cast<sd::GenStateDirector *>(f.d)->getStateCount(), 79);
  EXPECT_EQ(f.d->getFlagId("k_force_walk"), 30);
  EXPECT_EQ(f.d->getFlagId("in_jump"), 11);
  EXPECT_EQ(f.d->getGraphDesc()->getFlagName(31), nullptr);
  EXPECT_EQ(f.d->getIrqId("roundSlashSpec"), 23);
  EXPECT_EQ(f.d->getStateClassId("nonbreakable"), 9);
}

// Each of the ten classes, looked up by name to ids 0..9, must hold exactly its listed states
// among all 79. checkCurStateClass then answers from every thread's current state.
TEST(HeroineDirector, TheTenClassMasks)
{
  HeroineFixture f;
  ASSERT_TRUE(f.initOk);
  const std::vector<std::vector<const char *>> members = {
    {"jump", "double_jump"},
    {"shoot_f_stand", "shoot_B", "shoot_L", "shoot_R", "shoot_F"},
    {"double_jump"},
    {"death", "huge_hit", "armed_run", "disarmed_run", "ground_roll", "walk", "strike_A_run", "air_attack",
      "before_air_attack", "salto_kick", "salto_kick_out", "roll_left", "roll_right", "roll_left_out", "roll_right_out",
      "idlenew", "armed_walk"},
    {"shoot_f_stand", "shoot_B", "shoot_L", "shoot_R", "shoot_F", "shoot_f_arms", "shoot_f_arms_fast"},
    {"enrage"},
    {"huge_hit", "mega_shoot"},
    {"cast_f_arms"},
    {"ground_roll", "roll_left", "roll_right"},
    {"jump", "ground_roll", "salto_kick", "roll_left", "roll_right", "roll_left_out", "roll_right_out"},
  };
  const char *const names[] = {"jumping", "needAutoTarget", "doubleJumping", "noLegsFeedback", "shooting", "enrage",
    "hit_huge", "airCasting", "invulnerable", "nonbreakable"};
  for (int c = 0; c < 10; c++)
  {
    // ASSERT, because a wrong class id would mislabel all 79 checks that follow.
    ASSERT_EQ(f.d->getStateClassId(names[c]), c);
    for (int s = 0; s < 79; s++)
    {
      const char *sn = f.d->getGraphDesc()->getStateName(s);
      bool in = std::find_if(members[c].begin(), members[c].end(), [&](const char *m) { return strcmp(m, sn) == 0; }) !=
                members[c].end();
      EXPECT_EQ(f.d->isStateInClass(s, c), in) << sn << " in " << names[c];
    }
  }
  EXPECT_FALSE(f.d->isStateInClass(79, 0));
  EXPECT_FALSE(f.d->isStateInClass(4, -1));
  // the current states of all three threads answer: the arms shoot while the body idles
  f.d->gotoState(f.id("shoot_f_arms"));
  EXPECT_TRUE(f.d->checkCurStateClass(4));
  EXPECT_FALSE(f.d->checkCurStateClass(1));
  EXPECT_FALSE(f.d->checkCurStateClass(-1));
}

// The arms' direction from "move_dir" with k_4_attack, from SHOOT_2hand (which stays when nothing matches).
TEST(HeroineDirector, MoveDirBoundaries)
{
  // From the cases: shoot_F runs up to 67.9 and down to -66.9, shoot_L from 68 to 157.5, shoot_B
  // from 158 and from -158 outward, and shoot_R from -67.1 to -157.5. -67 matches none and stays
  // in SHOOT_2hand.
  const std::pair<float, const char *> cases[] = {
    {0.f, "shoot_F"}, {-66.9f, "shoot_F"}, {-67.f, "SHOOT_2hand"}, {67.f, "shoot_F"}, {67.5f, "shoot_F"},
    {67.9f, "shoot_F"}, {68.f, "shoot_L"}, {157.f, "shoot_L"}, {157.5f, "shoot_L"}, {158.f, "shoot_B"},
    {180.f, "shoot_B"}, {-67.1f, "shoot_R"}, {-157.f, "shoot_R"}, {-157.5f, "shoot_R"}, {-158.f, "shoot_B"},
    {-180.f, "shoot_B"}};
  HeroineFixture f;
  ASSERT_TRUE(f.initOk);
  for (const auto &[dir, state] : cases)
  {
    SCOPED_TRACE(dir);
    f.d->reset(true);
    f.d->gotoState(f.id("SHOOT_2hand"));
    f.holder->setParam(f.param("move_dir"), dir);
    // setFlags replaces the whole word, so k_4_attack is the only flag set.
    f.d->setFlags(1 << f.d->getFlagId("k_4_attack"));
    f.d->update();
    // Thread 1 is the arms, so threadStateName(1) shows where the arms went.
    EXPECT_EQ(f.threadStateName(1), state);
  }
  // without k_4_attack no direction is taken
  f.d->reset(true);
  f.d->gotoState(f.id("SHOOT_2hand"));
  f.d->setFlags(0);
  f.d->update();
  EXPECT_EQ(f.threadStateName(1), "SHOOT_2hand");
}

// Where a strike's end leads by the combo levels, and double_jump's air strike by combo_level.
TEST(HeroineDirector, ComboLevels)
{
  // flags lists up to three flag names, padded with nulls. param names the level set after both
  // levels are zeroed.
  struct Case
  {
    const char *from, *node;
    const char *flags[3];
    const char *param;
    int level;
    const char *to;
  } cases[] = {
    {"strike_A", "strike_A", {"k_move_f"}, "melee_level", 0, "strike_A_out"},
    {"strike_A", "strike_A", {"k_move_f"}, "melee_level", 1, "strike_1"},
    {"strike_A", "strike_A", {"k_move_f", "k_1_attack"}, "melee_level", 0, "strike_B"},
    {"strike_A", "strike_A", {"k_move_f", "k_1_attack"}, "melee_level", 3, "strike_1"},
    {"strike_A", "strike_A", {"k_1_attack"}, "melee_level", 3, "strike_B"},
    {"strike_B", "strike_B", {"k_move_f"}, "melee_level", 1, "strike_B_out"},
    {"strike_B", "strike_B", {"k_move_f"}, "melee_level", 2, "strike_2"},
    {"strike_B", "strike_B", {"k_move_f", "k_4_attack"}, "melee_level", 2, "strike_2"},
    {"strike_B", "strike_B", {"k_3_attack"}, "shooting_level", 2, "strike_B_out"},
    {"strike_B", "strike_B", {"k_3_attack"}, "shooting_level", 3, "strike_combo"},
    {"strike_B", "strike_B", {"shooting", "k_1_attack"}, "shooting_level", 4, "strike_combo"},
    {"strike_B", "strike_B", {"k_1_attack"}, "shooting_level", 3, "strike_C"},
    {"strike_C", "strike_C", {"k_move_f"}, "melee_level", 2, "strike_A_out"},
    {"strike_C", "strike_C", {"k_move_f"}, "melee_level", 3, "strike_3"},
    {"strike_C", "strike_C", {"k_move_f", "k_1_attack"}, "melee_level", 2, "strike_B"},
    {"strike_A_run", "strike_A_run", {"k_move_f"}, "melee_level", 3, "strike_A_out"},
  };
  HeroineFixture f;
  ASSERT_TRUE(f.initOk);
  for (const Case &c : cases)
  {
    SCOPED_TRACE(std::string(c.from) + " " + c.param + "=" + std::to_string(c.level) + " " + (c.flags[0] ? c.flags[0] : ""));
    f.d->reset(true);
    f.d->gotoState(f.id(c.from));
    int v = 0;
    for (const char *fl : c.flags)
      if (fl)
        v |= 1 << f.d->getFlagId(fl);
    f.d->setFlags(v);
    f.holder->setParamInt(f.param("melee_level"), 0);
    f.holder->setParamInt(f.param("shooting_level"), 0);
    f.holder->setParamInt(f.param(c.param), c.level);
    // Ending the wait on from's node picks the next state from the flags and the level.
    f.d->notify(0x100000, f.node(c.node));
    EXPECT_EQ(f.stateName(), c.to);
  }
  // On update, double_jump turns into air_strike_down only at combo_level 2 or above, with
  // k_1_attack and fall set.
  for (int level : {1, 2, 3})
  {
    f.d->reset(true);
    f.d->gotoState(f.id("double_jump"));
    f.d->setFlag(f.d->getFlagId("k_1_attack"));
    f.d->setFlag(f.d->getFlagId("fall"));
    f.holder->setParamInt(f.param("combo_level"), level);
    f.d->update();
    EXPECT_EQ(f.stateName(), level >= 2 ? "air_strike_down" : "double_jump") << level;
  }
}

// Renaming any one of the three fifo3 controllers makes init fail before any machine node is
// bound.
TEST(HeroineDirector, InitFailsWithoutAThreadsFifo3)
{
  for (const char *fifo : {"fifo3_body", "fifo3_arms", "fifo3_face"})
  {
    SCOPED_TRACE(fifo);
    std::string text = sd_test_graph_text("main_character");
    // the controller (and the graph's root, for the body) under another name
    std::string key = std::string("\"") + fifo + "\"", renamed = std::string("\"") + fifo + "_x\"";
    ASSERT_NE(text.find(key), std::string::npos);
    // Replaces every quoted occurrence, so each reference to the controller is renamed along with
    // it.
    for (size_t at; (at = text.find(key)) != std::string::npos;)
      text.replace(at, key.size(), renamed);
    SdFixture f(HEROINE, "main_character", text.c_str());
    EXPECT_FALSE(f.initOk);
    EXPECT_EQ(f.gen().boundNode(0), nullptr) << "no node is bound before the three fifo3 nodes";
  }
}

// After 0.31 of run, storedPos(0) reads 0.3. A clone onto the same holder reports the same stored
// position and the same arms state.
TEST(HeroineDirector, CloneKeepsThePositions)
{
  HeroineFixture f;
  ASSERT_TRUE(f.initOk);
  f.d->setFlag(f.d->getFlagId("k_run"));
  f.d->update();
  ASSERT_EQ(f.stateName(), "disarmed_run");
  f.advance(0.31f);
  f.d->update();
  EXPECT_FLOAT_EQ(f.gen().storedPos(0), 0.3f);
  StateDirector *c = f.d->clone(f.holder.get());
  EXPECT_FLOAT_EQ(static_cast<sd::GenStateDirector *>(c)->storedPos(0), 0.3f);
  EXPECT_EQ(c->getCurState(1), f.d->getCurState(1));
  c->destroy();
}
} // namespace
