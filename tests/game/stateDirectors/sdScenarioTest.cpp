#include "sdTestUtil.h"
#include <ctype.h>
#include <math.h>

// Runs the scenario files in scenarios/: one or more files per graph machine. Format, one item a
// line ('# ' comments):
//   machine NAME                        the machine whose generated test graph is used
//   leaf NODE SECONDS                   the next scenario's graph gives that leaf this duration
//   scenario GRAPH_NAME TITLE...        a fresh director of that graph, reset into its roots (a run
//                                       under another graph name of the same machine uses that name)
// actions:
//   set FLAG | clear FLAG | flags FLAG... | param NAME VALUE (int or real, by the parameter's type)
//   advance SECONDS | times CUR LAST [THREAD] | update [N] | end NODE | goto STATE | reset | noowner
// expectations (irq and fifo3 lists are those since the last such expectation):
//   state STATE | thread N STATE | flagset FLAG... ("-" none) | class CLASS yes|no | changes N
//   paramis NAME VALUE
//   irqs IRQ@STATE[:NODE][=DATA]... ("-" none) | fifo NODE@BLEND... ("-" none) | rewound NODE... ("-" none)
namespace
{
using namespace sdtest;

// A comment is a '#' followed by a space or the line's end ("#name" is a word).
std::string sd_scn_strip(const std::string &line)
{
  for (size_t i = 0; i < line.size(); i++)
    if (line[i] == '#' && (i + 1 == line.size() || isspace((unsigned char)line[i + 1])))
      return line.substr(0, i);
  return line;
}

std::vector<std::string> sd_scn_words(const std::string &line)
{
  std::istringstream in(sd_scn_strip(line));
  std::vector<std::string> w;
  for (std::string s; in >> s;)
    w.push_back(s);
  return w;
}

// The words after the item's name joined by spaces; "-" stands for none.
std::string sd_scn_list(const std::vector<std::string> &w)
{
  std::string s;
  for (size_t i = 1; i < w.size(); i++)
    if (w[i] != "-")
      s += (s.empty() ? "" : " ") + w[i];
  return s;
}

struct SdScenarioRun
{
  std::string machine;
  std::string graphName; // empty: the one each scenario names
  std::unique_ptr<SdFixture> f;
  std::vector<std::pair<std::string, float>> leaves; // durations for the next scenario

  int flagId(const std::string &n)
  {
    int id = f->d->getFlagId(n.c_str());
    EXPECT_GE(id, 0) << "flag " << n;
    return id;
  }

  void line(const std::vector<std::string> &w)
  {
    const std::string &op = w[0];
    if (op == "machine")
      machine = w.at(1);
    else if (op == "leaf")
      leaves.push_back({w.at(1), std::stof(w.at(2))});
    else if (op == "scenario")
    {
      f.reset();
      std::string text = SdFixture::with_durations(sd_test_graph_text(machine), leaves);
      leaves.clear();
      f.reset(new SdFixture(graphName.empty() ? w.at(1).c_str() : graphName.c_str(), machine, text.c_str()));
      ASSERT_TRUE(f->initOk);
      f->owner.irqs.clear();
      f->runtime.requests.clear();
      f->runtime.rewinds.clear();
    }
    else if (!f)
      FAIL() << "no scenario started";
    else if (op == "set")
      f->d->setFlag(flagId(w.at(1)));
    else if (op == "clear")
      f->d->clrFlag(flagId(w.at(1)));
    else if (op == "flags")
    {
      int v = 0;
      for (size_t i = 1; i < w.size(); i++)
        if (w[i] != "-")
          v |= 1 << flagId(w[i]);
      f->d->setFlags(v);
    }
    else if (op == "param")
    {
      int id = f->param(w.at(1).c_str());
      ASSERT_GE(id, 0) << w[1];
      if (f->graph->graph.get()->getParamType(id) == APT_FLOAT)
        f->holder->setParam(id, std::stof(w.at(2)));
      else
        f->holder->setParamInt(id, std::stoi(w.at(2)));
    }
    else if (op == "paramis")
    {
      int id = f->param(w.at(1).c_str());
      ASSERT_GE(id, 0) << w[1];
      if (f->graph->graph.get()->getParamType(id) == APT_FLOAT)
        EXPECT_FLOAT_EQ(f->holder->getParam(id), std::stof(w.at(2))) << w[1];
      else
        EXPECT_EQ(f->holder->getParamInt(id), std::stoi(w.at(2))) << w[1];
    }
    else if (op == "advance")
      f->advance(std::stof(w.at(1)));
    else if (op == "times")
      f->setTimes(std::stof(w.at(1)), std::stof(w.at(2)), w.size() > 3 ? std::stoi(w[3]) : 0);
    else if (op == "update")
      for (int i = 0, n = w.size() > 1 ? std::stoi(w[1]) : 1; i < n; i++)
        f->d->update();
    else if (op == "end")
    {
      IAnimBlendNode *n = f->node(w.at(1).c_str());
      ASSERT_NE(n, nullptr) << w[1];
      f->d->notify(0x100000, n);
    }
    else if (op == "goto")
    {
      int s = f->d->getStateId(w.at(1).c_str());
      ASSERT_GE(s, 0) << w[1];
      f->d->gotoState(s);
    }
    else if (op == "reset")
      f->d->reset(true);
    else if (op == "noowner")
      f->d->setOwner(nullptr);
    else if (op == "state")
      EXPECT_EQ(f->stateName(), w.at(1));
    else if (op == "thread")
      EXPECT_EQ(f->threadStateName(std::stoi(w.at(1))), w.at(2)) << "thread " << w[1];
    else if (op == "flagset")
    {
      std::string got;
      const StateGraphDesc *desc = f->d->getGraphDesc();
      for (int i = 0; i < 32; i++)
        if (f->d->getFlag(i))
          got += std::string(got.empty() ? "" : " ") + (i < desc->getFlagCount() ? desc->getFlagName(i) : "?");
      EXPECT_EQ(got, sd_scn_list(w));
    }
    else if (op == "class")
    {
      int c = f->d->getStateClassId(w.at(1).c_str());
      EXPECT_GE(c, 0) << w[1];
      EXPECT_EQ(f->d->checkCurStateClass(c), w.at(2) == "yes") << "class " << w[1];
    }
    else if (op == "changes")
      EXPECT_EQ(f->d->getStateChangeCount(), std::stoi(w.at(1)));
    else if (op == "irqs")
    {
      std::string got;
      const StateGraphDesc *desc = f->d->getGraphDesc();
      for (const RecordingOwner::Irq &q : f->owner.irqs)
      {
        const char *st = desc->getStateName(q.state);
        got += std::string(got.empty() ? "" : " ") + desc->getIrqName(q.id) + "@" + (st ? st : "?");
        if (q.node)
          got += ":" + f->nodeName(q.node);
        if (q.hasData)
        {
          char b[32];
          snprintf(b, sizeof(b), "=%g", q.data);
          got += b;
        }
      }
      EXPECT_EQ(got, sd_scn_list(w));
      f->owner.irqs.clear();
    }
    else if (op == "fifo")
    {
      std::string got;
      for (const RecordingRuntime::Request &r : f->runtime.requests)
      {
        char b[32];
        snprintf(b, sizeof(b), "%g", r.blend);
        got += (got.empty() ? "" : " ") + f->nodeName(r.node) + "@" + b;
      }
      EXPECT_EQ(got, sd_scn_list(w));
      f->runtime.requests.clear();
    }
    else if (op == "rewound")
    {
      std::string got;
      for (IAnimBlendNode *n : f->runtime.rewinds)
        got += (got.empty() ? "" : " ") + f->nodeName(n);
      EXPECT_EQ(got, sd_scn_list(w));
      f->runtime.rewinds.clear();
    }
    else
      FAIL() << "unknown scenario item " << op;
  }
};

struct SdScenarioFile
{
  const char *file;
  const char *graphName; // null: the names in the file
};
void PrintTo(const SdScenarioFile &f, std::ostream *os) { *os << f.file << (f.graphName ? " as " : "") << (f.graphName ? f.graphName : ""); }

class SdScenarioTest : public ::testing::TestWithParam<SdScenarioFile>
{};

TEST_P(SdScenarioTest, RunsItsScenarioFile)
{
  std::string path = std::string(OSTREL_SD_SCENARIOS) + "/" + GetParam().file + ".txt";
  std::ifstream in(path);
  ASSERT_TRUE(in.good()) << path;
  SdScenarioRun run;
  if (GetParam().graphName)
    run.graphName = GetParam().graphName;
  int no = 0;
  for (std::string text; std::getline(in, text);)
  {
    no++;
    std::vector<std::string> w = sd_scn_words(text);
    if (w.empty())
      continue;
    SCOPED_TRACE(std::string(GetParam().file) + ".txt:" + std::to_string(no) + ": " + text);
    run.line(w);
    if (::testing::Test::HasFatalFailure())
      return;
  }
  EXPECT_TRUE(run.f) << "no scenario in " << path;
}

// The lizardman's machine also serves the spider and the galapagos: its file runs under each name.
const SdScenarioFile sd_scenario_files[] = {
  {"eye_monster", nullptr},
  {"ghost", nullptr},
  {"generator", nullptr},
  {"drone", nullptr},
  {"depressor", nullptr},
  {"gun_blade", nullptr},
  {"friend", nullptr},
  {"lizardman", nullptr},
  {"lizardman", "spider_animchar_animgraph"},
  {"lizardman", "galapagos_char_animgraph"},
  {"crab", nullptr},
  {"dark_friend", nullptr},
  {"pango", nullptr},
  {"white_lion", nullptr},
  {"black_lion", nullptr},
  {"main_character_body", nullptr},
  {"main_character_combat", nullptr},
  {"main_character_arms_face", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Graphs, SdScenarioTest, ::testing::ValuesIn(sd_scenario_files));
} // namespace
