/*
 * Checks the state directors that create_state_director builds from an animation graph name.
 * sd_graph_rows gives, for each graph name, the machine it runs and the sizes its name tables must
 * report. Most tests build an SdFixture from a graph name and a machine name. They drive its
 * director d with gotoState, setFlag, update and notify, then read the holder's parameters, the
 * queued runtime requests and the owner's irqs. sd_contract_rows adds the ids the enemy
 * controllers expect, and the later tests walk both tables so every built graph is checked the
 * same way.
 */
#include "sdTestUtil.h"
#include <algorithm>
#include <memory/ost_mem.h>
#include <string.h>

namespace
{
using namespace sdtest;

// One row per graph name: the machine it maps to and the counts its StateGraphDesc must report.
// Each count is also the first out-of-range index that the range-check test feeds back in.
struct SdGraphRow
{
  const char *name;
  const char *machine; // null: not built yet
  // threads sets how many 12-byte thread slots the out-of-range load test fills. states is the
  // exclusive upper bound on valid state ids.
  int threads, states, classes, flags, irqs;
};
// Several names share a machine (generator, lizardman), so the per-machine init test skips repeats
// and expects 14 distinct machines.
const SdGraphRow sd_graph_rows[] = {
  {"blackLion_animchar_animgraph", "black_lion", 1, 29, 5, 11, 7},
  {"crab_animchar_animgraph", "crab", 1, 25, 4, 7, 4},
  {"dark_cast_animchar_animgraph", "generator", 1, 18, 3, 5, 4},
  {"dark_friend_animchar_animgraph", "dark_friend", 1, 29, 4, 11, 7},
  {"depressor_animchar_animgraph", "depressor", 1, 13, 4, 6, 8},
  {"drone_animchar_animgraph", "drone", 1, 18, 3, 5, 4},
  {"eye_monster_animchar_animgraph", "eye_monster", 1, 18, 3, 5, 4},
  {"friend_animchar_animgraph", "friend", 1, 29, 4, 11, 7},
  {"galapagos_char_animgraph", "lizardman", 1, 25, 4, 7, 4},
  {"generator_animchar_animgraph", "generator", 1, 18, 3, 5, 4},
  {"ghost_animchar_animgraph", "ghost", 1, 18, 3, 5, 4},
  {"gun_blade_animgraph", "gun_blade", 1, 3, 0, 1, 0},
  {"lizardman_animchar_animgraph", "lizardman", 1, 25, 4, 7, 4},
  {"main_character_char_animgraph", "main_character", 3, 79, 10, 31, 24},
  {"pango_char_animgraph", "pango", 1, 25, 4, 7, 4},
  {"seagull_animchar_animgraph", "generator", 1, 18, 3, 5, 4},
  {"small_bonus_animchar_animgraph", "generator", 1, 18, 3, 5, 4},
  {"spider_animchar_animgraph", "lizardman", 1, 25, 4, 7, 4},
  {"white_lion_animchar_animgraph", "white_lion", 1, 29, 5, 11, 7},
};

// Upper-cases only ASCII a to z and leaves digits and underscores alone, so "gun_blade_animgraph"
// becomes "GUN_BLADE_ANIMGRAPH" for the case-insensitive lookup.
std::string sd_upper(const char *s)
{
  std::string u(s);
  for (char &c : u)
    c = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
  return u;
}

// Each table name must resolve both as written and upper-cased, and a director must exist exactly
// when the row names a machine. Near misses and null must give null.
TEST(StateDirectorFactory, AnswersEveryGraphNameOfTheTableIgnoringCase)
{
  for (const SdGraphRow &r : sd_graph_rows)
  {
    SCOPED_TRACE(r.name);
    for (const std::string &name : {std::string(r.name), sd_upper(r.name)})
    {
      StateDirector *d = create_state_director(name.c_str());
      // ASSERT rather than EXPECT: a mismatch ends the test here, so the counts below are never
      // compared against a row that has no director.
      ASSERT_EQ(d != nullptr, r.machine != nullptr) << name;
      if (!d)
        continue;
      const StateGraphDesc *g = d->getGraphDesc();
      EXPECT_EQ(g->getThreadCount(), r.threads);
      EXPECT_EQ(g->getStateCount(), r.states);
      EXPECT_EQ(g->getStateClassCount(), r.classes);
      EXPECT_EQ(g->getFlagCount(), r.flags);
      EXPECT_EQ(g->getIrqCount(), r.irqs);
      // No graph in the table defines named ranges, and state 0 is named Root in each of them.
      EXPECT_EQ(g->getNamedRangeCount(), 0);
      EXPECT_STREQ(g->getStateName(0), "Root");
      // The cast relies on every director from the factory being a GenStateDirector. Its own state
      // count must agree with the description's.
      EXPECT_EQ(static_cast<sd::GenStateDirector *>(d)->getStateCount(), r.states);
      d->destroy();
    }
  }
  // Only exact names match: a trailing space or an extra letter is neither trimmed nor ignored,
  // and a bare machine name is not a graph name.
  for (const char *bad : {"", "eye_monster", "eye_monster_animchar_animgraph ", "eye_monster_animchar_animgraphs"})
    EXPECT_EQ(create_state_director(bad), nullptr) << '"' << bad << '"';
  EXPECT_EQ(create_state_director(nullptr), nullptr);
}

// compare_nocase orders like strcmp: "ab" sorts after "A" because "A" runs out first once the case
// is folded.
TEST(StateDirectorFactory, CompareNocaseMapsAsciiLettersOnly)
{
  EXPECT_EQ(sd::compare_nocase("Gun_Blade", "gun_BLADE"), 0);
  EXPECT_LT(sd::compare_nocase("a", "b"), 0);
  EXPECT_GT(sd::compare_nocase("ab", "A"), 0);
  EXPECT_NE(sd::compare_nocase("\xe9", "\xc9"), 0); // only ASCII letters fold
  // '_' (0x5F) and 0x7F differ by the same 0x20 as a case pair, yet neither is a letter, so they
  // must not fold together.
  EXPECT_NE(sd::compare_nocase("_", "\x7f"), 0);
}

// The fixture is built from the upper-cased graph name to show that graph lookup folds case. Names
// inside the graph are matched exactly, so "ROOT" is not found.
TEST(StateDirector, EyeMonsterNamesAndRangeChecks)
{
  SdFixture f("EYE_MONSTER_ANIMCHAR_ANIMGRAPH", "eye_monster");
  ASSERT_TRUE(f.initOk);
  StateDirector *d = f.d;
  EXPECT_EQ(d->getStateId("ROOT"), -1);
  EXPECT_EQ(d->getStateId("Root"), 0);
  EXPECT_EQ(d->getStateId("cast_attack"), 17);
  EXPECT_EQ(d->getFlagId("flying"), 4);
  EXPECT_EQ(d->getStateClassId("jumpAttack"), 2);
  EXPECT_EQ(d->getIrqId("attack2"), 2);
  EXPECT_EQ(d->getIrqId("step"), -1);
  // getExtraId does not resolve state names: Root exists, yet it gives -1.
  EXPECT_EQ(d->getExtraId("Root"), -1);
  EXPECT_EQ(d->getNamedRangeId("any"), -1);
  EXPECT_FALSE(d->checkNamedRange(0));

  const StateGraphDesc *g = d->getGraphDesc();
  // From the eye_monster row (18 states, 5 flags, 4 irqs, 3 classes), the valid indexes are 0..17,
  // 0..4, 0..3 and 0..2. The first index past each end yields null.
  EXPECT_EQ(g->getStateName(18), nullptr);
  EXPECT_EQ(g->getStateName(-1), nullptr);
  EXPECT_EQ(g->getFlagName(5), nullptr);
  EXPECT_EQ(g->getIrqName(4), nullptr);
  EXPECT_EQ(g->getStateClassName(3), nullptr);
  EXPECT_EQ(g->getNamedRangeName(0), nullptr);
  EXPECT_STREQ(g->getIrqName(3), "cast_attack");

  int changes = d->getStateChangeCount();
  // Both ids lie outside 0..17, so neither call moves the thread or bumps the change counter.
  d->gotoState(-1);
  d->gotoState(18);
  EXPECT_EQ(d->getFirstThreadState(), 0);
  EXPECT_EQ(d->getStateChangeCount(), changes);
  EXPECT_EQ(d->getCurState(0), 0);
  // eye_monster has one thread, so threads 1 and -1 report -1 rather than failing.
  EXPECT_EQ(d->getCurState(1), -1);
  EXPECT_EQ(d->getCurState(-1), -1);
  // State 1 is in class 1, so the first three calls are false only because of their range checks
  // on state and class.
  EXPECT_FALSE(d->isStateInClass(18, 0));
  EXPECT_FALSE(d->isStateInClass(-1, 0));
  EXPECT_FALSE(d->isStateInClass(1, -1));
  EXPECT_TRUE(d->isStateInClass(1, 1));
  EXPECT_FALSE(d->checkCurStateClass(-1));

  // out is preset to 7 to show that each query writes 0 to it for query 3, even when it answers
  // false.
  int out = 7;
  d->queryState(1, 3, &out);
  EXPECT_EQ(out, 0);
  out = 7;
  EXPECT_FALSE(d->queryThreadState(3, &out, 0));
  EXPECT_EQ(out, 0);
  out = 7;
  EXPECT_FALSE(d->queryCurState(3, &out));
  EXPECT_EQ(out, 0);
  // Root motion is written as zero, not left at the values passed in.
  Point3 rm(1, 2, 3);
  d->getRootMotion(rm);
  EXPECT_TRUE(rm.x == 0 && rm.y == 0 && rm.z == 0);
}

// gun_blade's row has 0 classes and 0 irqs, so every lookup gives -1 and index 0 is already out of
// range.
TEST(StateDirector, GunBladeHasNoClassesOrIrqs)
{
  SdFixture f("gun_blade_animgraph", "gun_blade");
  ASSERT_TRUE(f.initOk);
  EXPECT_EQ(f.d->getStateClassId("hit"), -1);
  EXPECT_EQ(f.d->getIrqId("attack1"), -1);
  EXPECT_EQ(f.d->getGraphDesc()->getStateClassName(0), nullptr);
  EXPECT_EQ(f.d->getGraphDesc()->getIrqName(0), nullptr);
}

// saveState allocates 12 bytes per thread (one thread here): the state id, then the thread's two
// time values. The caller frees the block with mem_free.
TEST(StateDirector, SaveAndLoadStateBlock)
{
  SdFixture f("eye_monster_animchar_animgraph", "eye_monster");
  ASSERT_TRUE(f.initOk);
  f.d->gotoState(5);
  // setTimes(cur, last) writes curStateTime0 and lastStateTime0. loadState below restores 0.7 and
  // 0.6 into them.
  f.setTimes(0.7f, 0.6f);
  void *block = nullptr;
  ASSERT_EQ(f.d->saveState(&block), 12);
  const uint8_t want[12] = {0x05, 0, 0, 0, 0x33, 0x33, 0x33, 0x3F, 0x9A, 0x99, 0x19, 0x3F};
  EXPECT_EQ(memcmp(block, want, 12), 0);

  f.d->gotoState(3);
  f.setTimes(0.f, 0.f);
  // Loading counts as one state change and re-enters state 5, which queues the fly node on the
  // runtime again.
  int changes = f.d->getStateChangeCount();
  f.runtime.requests.clear();
  ASSERT_TRUE(f.d->loadState(block));
  EXPECT_EQ(f.d->getFirstThreadState(), 5);
  EXPECT_EQ(f.d->getStateChangeCount(), changes + 1);
  EXPECT_FLOAT_EQ(f.holder->getParam(f.param("curStateTime0")), 0.7f);
  EXPECT_FLOAT_EQ(f.holder->getParam(f.param("lastStateTime0")), 0.6f);
  ASSERT_EQ(f.runtime.requests.size(), 1u) << "fly is queued again";
  EXPECT_EQ(f.runtime.requests[0].node, f.node("fly"));

  // loading skips the exit of the state left: attack1 keeps k_attack
  f.d->gotoState(4);
  // Flag id 3 is k_attack in eye_monster's contract row.
  f.d->setFlag(3);
  ASSERT_TRUE(f.d->loadState(block));
  EXPECT_NE(f.d->getFlag(3), 0);
  mem_free(block);

  // a block naming no state changes nothing
  for (int32_t bad : {18, -1, 0x7FFFFFFF})
  {
    // 18 is one past the last state and 0x7FFFFFFF is the largest int32. The rest of the block
    // stays zero.
    uint8_t b[12] = {};
    memcpy(b, &bad, 4);
    changes = f.d->getStateChangeCount();
    EXPECT_FALSE(f.d->loadState(b)) << bad;
    // The thread stays in state 5 and the counter is untouched, so a rejected block is detected
    // before anything is changed.
    EXPECT_EQ(f.d->getFirstThreadState(), 5);
    EXPECT_EQ(f.d->getStateChangeCount(), changes);
  }
}

// All flags share one 32-bit word kept in graphControlFlags. Id 33 lands on bit 1, the same bit as
// id 1, and getFlag returns the masked bit value (2), not 1.
TEST(StateDirector, FlagWordOperations)
{
  SdFixture f("drone_animchar_animgraph", "drone");
  ASSERT_TRUE(f.initOk);
  int flags = f.param("graphControlFlags");
  f.d->setFlag(33);
  EXPECT_EQ(f.holder->getParamInt(flags), 2);
  EXPECT_EQ(f.d->getFlag(1), 2);
  EXPECT_EQ(f.d->getFlag(33), 2);
  // A negative id is ignored by setFlag and clrFlag and reads as 0.
  f.d->setFlag(-1);
  f.d->clrFlag(-1);
  EXPECT_EQ(f.d->getFlag(-1), 0);
  EXPECT_EQ(f.d->getFlags(), 2);
  f.d->setFlag(31);
  // Bit 31 is the sign bit, so the word is compared as unsigned.
  EXPECT_EQ(uint32_t(f.d->getFlags()), 0x80000002u);
  f.d->clrFlag(1);
  EXPECT_EQ(uint32_t(f.d->getFlags()), 0x80000000u);
  f.d->setFlags(0x15);
  EXPECT_EQ(f.holder->getParamInt(flags), 0x15);
}

// init binds the parameters first, then the machine's nodes in table order, and stops at the first
// node the graph text lacks. initOk holds the result.
TEST(StateDirector, InitBindsInOrderAndFailsAtTheFirstMissingNode)
{
  // "fifo3" and only the first eye-monster node
  const char *text = "animGraph{\n root:t=\"fifo3\"\n AnimBlendNodeLeaf{\n  a2d_id:i=0\n"
                     "  continuous{ name:t=\"death\"; start:i=0; end:i=29; time:r=1; }\n }\n"
                     " AnimBlendCtrl{\n  fifo3{ name:t=\"fifo3\"; varname:t=\"fifo3_state\"; }\n }\n}\n";
  // The text holds only death, so boundNode(0) is set and boundNode(1) stays null.
  SdFixture f("eye_monster_animchar_animgraph", "eye_monster", text);
  EXPECT_FALSE(f.initOk);
  EXPECT_EQ(f.gen().boundNode(0), f.node("death"));
  EXPECT_EQ(f.gen().boundNode(1), nullptr);
  // the parameters were bound before the nodes
  EXPECT_GE(f.param("k_attack_id"), 0);
  // graph_thread_context is registered as an inline parameter that holds the thread record.
  EXPECT_EQ(f.graph->graph.get()->getParamType(f.param("graph_thread_context")), APT_INLINE);

  const char *no_fifo3 = "animGraph{\n root:t=\"idle\"\n AnimBlendNodeLeaf{\n  a2d_id:i=0\n"
                         "  continuous{ name:t=\"idle\"; start:i=0; end:i=29; time:r=1; }\n }\n}\n";
  // The generator machine needs a fifo3 controller, and this text has none.
  SdFixture g("generator_animchar_animgraph", "generator", no_fifo3);
  EXPECT_FALSE(g.initOk);
  EXPECT_EQ(g.param("graphControlFlags"), -1) << "nothing bound after the missing fifo3";
}

// reset(false) leaves no current state: setFlag, update and notify then change nothing, and the
// fifo3 phase is back to 0. reset(true) enters Root, and one update moves on to state 1.
TEST(StateDirector, WithoutACurrentStateNothingRuns)
{
  SdFixture f("eye_monster_animchar_animgraph", "eye_monster");
  ASSERT_TRUE(f.initOk);
  f.d->reset(false);
  EXPECT_EQ(f.d->getFirstThreadState(), -1);
  EXPECT_EQ(f.d->getCurState(0), -1);
  int changes = f.d->getStateChangeCount();
  f.d->setFlag(1);
  f.d->update();
  f.d->notify(0x100000, f.node("idle"));
  EXPECT_EQ(f.d->getFirstThreadState(), -1);
  EXPECT_EQ(f.d->getStateChangeCount(), changes);
  EXPECT_FALSE(f.d->checkCurStateClass(0));
  int out = 1;
  EXPECT_FALSE(f.d->queryCurState(0, &out));
  EXPECT_EQ(out, 0);
  // the fifo3 queue was dropped
  AnimFifo3State *s = anim_graph_runtime->getFifo3State(f.gen().fifo3Ctrl(), f.holder.get(), true);
  EXPECT_EQ(s->phase, 0);
  f.d->reset(true);
  EXPECT_EQ(f.d->getFirstThreadState(), 0);
  f.d->update();
  EXPECT_EQ(f.d->getFirstThreadState(), 1);
}

// The director comes from create_state_director but never goes through a fixture's init. Every
// call is still accepted without effect: loading fails and state queries give -1.
TEST(StateDirector, NotCreatedOrInitialisedDirectorIsHarmless)
{
  StateDirector *d = create_state_director("ghost_animchar_animgraph");
  ASSERT_NE(d, nullptr);
  d->reset(true);
  d->update();
  d->gotoState(1);
  void *b = nullptr;
  // Even a block naming state 1, a valid id, is refused.
  uint8_t blk[12] = {1};
  EXPECT_FALSE(d->loadState(blk));
  EXPECT_EQ(d->getCurState(0), -1);
  EXPECT_EQ(d->getNamedRangeId("x"), -1);
  d->destroy();
  (void)b;
}

// After gotoState(4) the record in the holder holds the state and node indexes plus one. So
// waitNode 4 means bound node 3, and 0 is free to mean no node.
TEST(StateDirector, ThreadRecordLivesInTheHolder)
{
  SdFixture f("eye_monster_animchar_animgraph", "eye_monster");
  ASSERT_TRUE(f.initOk);
  f.d->gotoState(4);
  auto *rec = static_cast<sd::GraphThreadContext *>(f.holder->getParamPtr(f.param("graph_thread_context")));
  EXPECT_EQ(rec->state, 4);
  EXPECT_EQ(rec->update, 5u);
  EXPECT_EQ(rec->onExit, 5u);
  EXPECT_EQ(rec->waitNode, 4u) << "attack1 is bound node 3";
  // the record takes its own slot and four continuation slots (4 + 4 * 8 = 36 bytes)
  int id = f.param("graph_thread_context");
  for (int i = 1; i <= 4; i++)
    EXPECT_EQ(f.graph->graph.get()->getParamType(id + i), APT_INLINE_CONT) << i;
  // The slot after the four continuations belongs to another parameter, so the record spans
  // exactly five slots.
  EXPECT_NE(f.graph->graph.get()->getParamType(id + 5), APT_INLINE_CONT);
}

// The clone starts with the source's change count and then reads and writes flags, times and
// states only in its own holder. Driving it to death leaves the source in run.
TEST(StateDirector, CloneRunsOnItsOwnHolder)
{
  SdFixture f("depressor_animchar_animgraph", "depressor");
  ASSERT_TRUE(f.initOk);
  f.d->setFlag(f.d->getFlagId("k_run"));
  f.d->update();
  ASSERT_EQ(f.stateName(), "run");
  // The second holder is built from the same graph and has its nodes reset before the director is
  // cloned onto it.
  AnimStateHolder other(*f.graph->graph.get());
  f.graph->graph.get()->resetNodes(other);
  StateDirector *c = f.d->clone(&other);
  EXPECT_EQ(c->getStateChangeCount(), f.d->getStateChangeCount());
  c->setOwner(nullptr);
  c->reset(true);
  c->setFlag(c->getFlagId("die"));
  c->update();
  EXPECT_EQ(c->getFirstThreadState(), c->getStateId("death"));
  EXPECT_EQ(f.stateName(), "run");
  EXPECT_EQ(f.d->getFlag(1), 0);
  // the clone's flags and state times are its holder's
  const int flags = f.param("graphControlFlags"), last = f.param("lastStateTime0"), cur = f.param("curStateTime0");
  EXPECT_EQ(c->getFlags(), other.getParamInt(flags));
  EXPECT_NE(other.getParamInt(flags), f.holder->getParamInt(flags));
  other.setParamInt(flags, 0);
  EXPECT_EQ(c->getFlags(), 0);
  const float sourceLast = f.holder->getParam(last);
  // update copies cur into last: 0.375 written into the clone's holder comes back as its last
  // time, while the source's last stays as it was.
  other.setParam(cur, 0.375f);
  c->update();
  EXPECT_EQ(other.getParam(last), 0.375f);
  EXPECT_EQ(f.holder->getParam(last), sourceLast);
  c->destroy();
}

// Replacing run's continuous leaf with a still leaf gives it a duration of 0. Both of run's cycle
// points then fire once, on the first update whose time passes 0, and not on the next.
TEST(StateDirector, DepressorCyclePointsWithAZeroDuration)
{
  // node "run" as a still leaf: it reports a duration of 0
  std::string text = sd_test_graph_text("depressor");
  std::string from = "continuous{ name:t=\"run\"; start:i=0; end:i=29; time:r=1; }";
  size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos);
  // find has already confirmed the leaf text is present, so replace swaps exactly that span.
  text.replace(at, from.size(), "still{ name:t=\"run\"; start:i=0; }");
  SdFixture f("depressor_animchar_animgraph", "depressor", text.c_str());
  ASSERT_TRUE(f.initOk);
  ASSERT_EQ(anim_graph_runtime->getDuration(f.node("run"), f.holder.get()), 0.f);
  f.d->setFlag(f.d->getFlagId("k_run"));
  f.d->update();
  f.owner.irqs.clear();
  f.advance(0.1f);
  f.d->update();
  EXPECT_EQ(f.owner.irqs.size(), 2u) << "both points are 0 and the time passes 0";
  f.owner.irqs.clear();
  f.advance(0.1f);
  f.d->update();
  EXPECT_TRUE(f.owner.irqs.empty());
}

// With anim_graph_runtime nulled, init_state_directors installs get_anim_graph_runtime_impl() and
// lets GraphPdlMgrHooks create directors by graph name. setDefaults and the saved pointer then
// restore the earlier setup for later tests.
TEST(StateDirector, StartUpInstallsTheHook)
{
  AnimGraphRuntime *saved = anim_graph_runtime;
  anim_graph_runtime = nullptr;
  init_state_directors();
  EXPECT_EQ(anim_graph_runtime, get_anim_graph_runtime_impl());
  StateDirector *d = GraphPdlMgrHooks::createDirectorByGraph("gun_blade_animgraph");
  ASSERT_NE(d, nullptr);
  d->destroy();
  GraphPdlMgrHooks::setDefaults();
  anim_graph_runtime = saved;
}
} // namespace

namespace
{
using namespace sdtest;

// Linear search by exact, case-sensitive name. A name not in the table gives null, just like an
// unbuilt row.
const char *sd_machine_of(const char *graph_name)
{
  for (const SdGraphRow &r : sd_graph_rows)
    if (strcmp(r.name, graph_name) == 0)
      return r.machine;
  return nullptr;
}

// The names the enemy controllers look up, and the ids each graph's name tables give them.
const char *const sd_contract_flags[] = {"hit", "die", "k_run", "k_attack", "flying", "k_jump", "falling"};
// Each array's order is the column order of the matching member of SdContractRow: flags[7],
// classes[4], irqs[7], params[2].
const char *const sd_contract_classes[] = {"hit", "fallDown", "mayTurn", "jumpAttack"};
const char *const sd_contract_irqs[] = {"jump_attack", "cast_attack", "jump_up", "attack1", "attack2", "attack3", "attack4"};
const char *const sd_contract_params[] = {"k_attack_id", "hit_id"};

// One row per built graph. -1 means the name is absent from that graph's table.
struct SdContractRow
{
  const char *graph;
  int flags[7], classes[4], irqs[7];
  bool params[2]; // bound by init
};
// main_character answers only some flag names and no classes or irqs, and gun_blade answers none
// of them.
const SdContractRow sd_contract_rows[] = {
  {"blackLion_animchar_animgraph", {0, 1, 2, 3, 4, 5, -1}, {0, 1, 2, 3}, {1, 2, 3, 0, -1, -1, -1}, {false, true}},
  {"crab_animchar_animgraph", {0, 1, 2, 3, 4, 5, 6}, {0, 1, 2, 3}, {1, 2, 3, 0, -1, -1, -1}, {true, true}},
  {"dark_cast_animchar_animgraph", {0, 1, 2, 3, 4, -1, -1}, {0, 1, -1, 2}, {1, 3, -1, 0, 2, -1, -1}, {true, false}},
  {"dark_friend_animchar_animgraph", {0, 1, 2, 3, 4, 5, -1}, {0, 1, 2, 3}, {1, 2, 3, 0, -1, -1, -1}, {false, true}},
  {"depressor_animchar_animgraph", {0, 1, 2, 3, 4, 5, -1}, {0, 1, 2, 3}, {1, 2, 3, 0, -1, -1, -1}, {false, false}},
  {"drone_animchar_animgraph", {0, 1, 2, 3, 4, -1, -1}, {0, 1, -1, 2}, {1, 3, -1, 0, 2, -1, -1}, {true, false}},
  {"eye_monster_animchar_animgraph", {0, 1, 2, 3, 4, -1, -1}, {0, 1, -1, 2}, {1, 3, -1, 0, 2, -1, -1}, {true, false}},
  {"friend_animchar_animgraph", {0, 1, 2, 3, 4, 5, -1}, {0, 1, 2, 3}, {1, 2, 3, 0, -1, -1, -1}, {false, true}},
  {"galapagos_char_animgraph", {0, 1, 2, 3, 4, 5, 6}, {0, 1, 2, 3}, {1, 2, 3, 0, -1, -1, -1}, {true, true}},
  {"generator_animchar_animgraph", {0, 1, 2, 3, 4, -1, -1}, {0, 1, -1, 2}, {1, 3, -1, 0, 2, -1, -1}, {true, false}},
  {"ghost_animchar_animgraph", {0, 1, 2, 3, 4, -1, -1}, {0, 1, -1, 2}, {1, 3, -1, 0, 2, -1, -1}, {true, false}},
  {"gun_blade_animgraph", {-1, -1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1, -1}, {false, false}},
  {"lizardman_animchar_animgraph", {0, 1, 2, 3, 4, 5, 6}, {0, 1, 2, 3}, {1, 2, 3, 0, -1, -1, -1}, {true, true}},
  {"main_character_char_animgraph", {5, 6, 8, -1, -1, 4, -1}, {-1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1, -1}, {false, false}},
  {"pango_char_animgraph", {0, 1, 2, 3, 4, 5, 6}, {0, 1, 2, 3}, {1, 2, 3, 0, -1, -1, -1}, {true, true}},
  {"seagull_animchar_animgraph", {0, 1, 2, 3, 4, -1, -1}, {0, 1, -1, 2}, {1, 3, -1, 0, 2, -1, -1}, {true, false}},
  {"small_bonus_animchar_animgraph", {0, 1, 2, 3, 4, -1, -1}, {0, 1, -1, 2}, {1, 3, -1, 0, 2, -1, -1}, {true, false}},
  {"spider_animchar_animgraph", {0, 1, 2, 3, 4, 5, 6}, {0, 1, 2, 3}, {1, 2, 3, 0, -1, -1, -1}, {true, true}},
  {"white_lion_animchar_animgraph", {0, 1, 2, 3, 4, 5, -1}, {0, 1, 2, 3}, {1, 2, 3, 0, -1, -1, -1}, {false, true}},
};

// First the row count must equal the number of built graphs. Then each row's graph is built on the
// machine looked up in sd_graph_rows, and every contract name is resolved against it.
TEST(StateDirectorContract, EveryGraphAnswersTheControllersNames)
{
  int built = 0;
  for (const SdGraphRow &g : sd_graph_rows)
    built += g.machine != nullptr;
  EXPECT_EQ(int(sizeof(sd_contract_rows) / sizeof(sd_contract_rows[0])), built) << "one contract row per built graph";
  for (const SdContractRow &r : sd_contract_rows)
  {
    SCOPED_TRACE(r.graph);
    const char *machine = sd_machine_of(r.graph);
    ASSERT_NE(machine, nullptr);
    SdFixture f(r.graph, machine);
    ASSERT_TRUE(f.initOk);
    for (int i = 0; i < 7; i++)
      EXPECT_EQ(f.d->getFlagId(sd_contract_flags[i]), r.flags[i]) << "flag " << sd_contract_flags[i];
    for (int i = 0; i < 4; i++)
      EXPECT_EQ(f.d->getStateClassId(sd_contract_classes[i]), r.classes[i]) << "class " << sd_contract_classes[i];
    for (int i = 0; i < 7; i++)
      EXPECT_EQ(f.d->getIrqId(sd_contract_irqs[i]), r.irqs[i]) << "irq " << sd_contract_irqs[i];
    for (int i = 0; i < 2; i++)
      EXPECT_EQ(f.param(sd_contract_params[i]) >= 0, r.params[i]) << "param " << sd_contract_params[i];
  }
}

// For each distinct machine, the node list comes from a probe director and the line naming the
// last node is cut from the graph text. init must fail with the last node null and every earlier
// node bound to the graph node of its name.
TEST(StateDirector, InitOfEveryMachineFailsWithoutItsLastNode)
{
  std::vector<std::string> done;
  for (const SdGraphRow &r : sd_graph_rows)
  {
    if (!r.machine || std::find(done.begin(), done.end(), r.machine) != done.end())
      continue;
    done.push_back(r.machine);
    SCOPED_TRACE(r.machine);
    StateDirector *probe = create_state_director(r.name);
    ASSERT_NE(probe, nullptr);
    const sd::MachineDesc *m = static_cast<sd::GenStateDirector *>(probe)->machine();
    probe->destroy();
    ASSERT_GT(m->nodeCount, 0);
    const char *last = m->nodes[m->nodeCount - 1];
    std::string text = sd_test_graph_text(r.machine);
    std::string leaf = std::string("name:t=\"") + last + "\"";
    size_t at = text.find(leaf);
    ASSERT_NE(at, std::string::npos) << last;
    // Erases the whole line holding the name, from just after the previous newline to just after
    // the next. If no newline comes before it, npos + 1 wraps to 0.
    size_t from = text.rfind('\n', at) + 1, to = text.find('\n', at) + 1;
    text.erase(from, to - from);
    SdFixture f(r.name, r.machine, text.c_str());
    EXPECT_FALSE(f.initOk);
    EXPECT_EQ(f.gen().boundNode(m->nodeCount - 1), nullptr);
    for (int i = 0; i + 1 < m->nodeCount; i++)
      EXPECT_EQ(f.gen().boundNode(i), f.node(m->nodes[i])) << m->nodes[i];
  }
  EXPECT_EQ(done.size(), 14u);
}

// For every built graph, the first index past each table is refused by the name getters,
// gotoState, loadState and isStateInClass, and no state changes.
TEST(StateDirector, EveryGraphRefusesOutOfRangeStatesAndNameIndexes)
{
  for (const SdGraphRow &r : sd_graph_rows)
  {
    if (!r.machine)
      continue;
    SCOPED_TRACE(r.name);
    SdFixture f(r.name, r.machine);
    ASSERT_TRUE(f.initOk);
    const StateGraphDesc *g = f.d->getGraphDesc();
    EXPECT_EQ(g->getStateName(r.states), nullptr);
    EXPECT_EQ(g->getStateClassName(r.classes), nullptr);
    EXPECT_EQ(g->getFlagName(r.flags), nullptr);
    EXPECT_EQ(g->getIrqName(r.irqs), nullptr);
    EXPECT_EQ(g->getStateName(-1), nullptr);
    int changes = f.d->getStateChangeCount();
    f.d->gotoState(r.states);
    // 36 bytes covers the three threads of main_character; a one-thread graph fills only the first
    // 12.
    uint8_t block[36] = {};
    for (int t = 0; t < r.threads; t++)
      memcpy(block + 12 * t, &r.states, 4);
    EXPECT_FALSE(f.d->loadState(block));
    EXPECT_EQ(f.d->getFirstThreadState(), 0);
    EXPECT_EQ(f.d->getStateChangeCount(), changes);
    EXPECT_FALSE(f.d->isStateInClass(r.states, 0));
  }
}
} // namespace
