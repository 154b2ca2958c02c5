/*
 * Tests team setup read from a teams.blk text file: team names and indices, the relation of each
 * pair of teams, and the fatal reports for pair entries that name unknown teams. Each case writes
 * the file into the test's folder and loads it with load_teams, and TearDown releases the teams so
 * the next test starts empty. In the relation tables, 0 reads as friends, 1 as neutral and 2 as
 * enemies, as the cases show.
 */
#include "aiTestUtil.h"

// Each test writes its teams file into the test's folder, then loads it.
class AiTeamTest : public SqTest
{
protected:
  void TearDown() override
  {
    // Teams are released before the base teardown so none outlive the test.
    release_teams();
    SqTest::TearDown();
  }
  void loadText(const std::string &text)
  {
    writeFile("teams.blk", text);
    load_teams("teams.blk");
  }
  // relation[a][b] of every pair, row by row.
  static std::vector<int> table()
  {
    std::vector<int> t;
    for (int a = 0; a < team_count(); a++)
      for (int b = 0; b < team_count(); b++)
        t.push_back(get_team_relation(a, b));
    return t;
  }
};

TEST_F(AiTeamTest, RelationTables)
{
  // n:i=5 is not a string and adds no team, so this text defines three teams.
  const char *teams3 = "teams{ a:t=\"red\"; b:t=\"blue\"; c:t=\"green\"; n:i=5; }\n";
  struct Case
  {
    const char *name;
    std::string text;
    std::vector<int> relations;
  } cases[] = {
    {"no pairs: distinct teams neutral, each its own friend", teams3, {0, 1, 1, 1, 0, 1, 1, 1, 0}},
    {"names in capitals find lower-case teams", std::string(teams3) + "enemies{ p{ x:t=\"RED\"; y:t=\"Blue\"; } }",
      {0, 2, 1, 2, 0, 1, 1, 1, 0}},
    {"a team paired with itself is its own enemy", std::string(teams3) + "enemies{ p{ x:t=\"green\"; y:t=\"green\"; } }",
      {0, 1, 1, 1, 0, 1, 1, 1, 2}},
    {"a pair in both blocks ends as friends",
      std::string(teams3) + "friends{ q{ x:t=\"red\"; y:t=\"blue\"; } }\nenemies{ p{ x:t=\"blue\"; y:t=\"red\"; } }",
      {0, 0, 1, 0, 0, 1, 1, 1, 0}},
    {"later pairs override earlier ones, sub-block names are free",
      std::string(teams3) + "enemies{ p{ x:t=\"red\"; y:t=\"green\"; } whatever{ x:t=\"green\"; y:t=\"blue\"; } }",
      {0, 1, 2, 1, 0, 2, 2, 2, 0}},
    {"only the first block of a name is read",
      std::string(teams3) + "enemies{ p{ x:t=\"red\"; y:t=\"blue\"; } }\nenemies{ p{ x:t=\"red\"; y:t=\"missing\"; } }",
      {0, 2, 1, 2, 0, 1, 1, 1, 0}},
    {"a name given twice keeps its first index", "teams{ a:t=\"red\"; b:t=\"RED\"; c:t=\"blue\"; }", {0, 1, 1, 0}},
    {"no teams block: no teams", "enemies{}\n", {}},
  };
  for (const Case &c : cases)
  {
    loadText(c.text);
    EXPECT_EQ(table(), c.relations) << c.name;
  }
}

TEST_F(AiTeamTest, NamesAndIndices)
{
  loadText("teams{ a:t=\"Heroes\"; b:t=\"monsters\"; }\nenemies{ p{ a:t=\"heroes\"; b:t=\"MONSTERS\"; } }\n");
  ASSERT_EQ(team_count(), 2);
  EXPECT_EQ(get_team_index("HEROES"), 0);
  EXPECT_EQ(get_team_index("monsters"), 1);
  EXPECT_EQ(get_team_index("nobody"), -1);
  // A null name finds no team.
  EXPECT_EQ(get_team_index(nullptr), -1);
  EXPECT_STREQ(get_team_name(0), "Heroes");
  EXPECT_TRUE(is_team_enemy(0, 1));
  EXPECT_TRUE(is_team_enemy(1, 0));
  EXPECT_FALSE(is_team_enemy(0, 0));
}

TEST_F(AiTeamTest, NoTeamAndOutOfRangeIndicesAreNeutral)
{
  loadText("teams{ a:t=\"red\"; b:t=\"blue\"; }\nenemies{ p{ a:t=\"red\"; b:t=\"blue\"; } }\n");
  struct Case
  {
    int a, b;
  } cases[] = {{-1, 0}, {0, -1}, {-1, -1}, {2, 0}, {0, 2}, {1, 1000}, {-2, 1}, {1, -7}, {INT32_MAX, INT32_MAX}};
  for (const Case &c : cases)
  {
    EXPECT_EQ(get_team_relation(c.a, c.b), REL_NEUTRAL) << c.a << "," << c.b;
    EXPECT_FALSE(is_team_enemy(c.a, c.b)) << c.a << "," << c.b;
  }
}

TEST_F(AiTeamTest, MissingFileGivesNoTeamsAndReleaseEmpties)
{
  // A file that is not there leaves zero teams without a fatal error.
  load_teams("gameData/ai/teams.blk");
  EXPECT_EQ(team_count(), 0);
  EXPECT_EQ(get_team_index("red"), -1);
  EXPECT_EQ(get_team_relation(0, 0), REL_NEUTRAL);
  loadText("teams{ a:t=\"red\"; }");
  EXPECT_EQ(team_count(), 1);
  release_teams();
  EXPECT_EQ(team_count(), 0);
  EXPECT_EQ(get_team_index("red"), -1);
  EXPECT_EQ(get_team_name(0), nullptr);
  // A second release on an already empty table is allowed.
  release_teams();
}

TEST_F(AiTeamTest, ABadPairNameIsFatal)
{
  const std::string teams = "teams{ a:t=\"red\"; b:t=\"blue\"; }\n";
  struct Case
  {
    std::string pairs;
    const char *report;
  } cases[] = {
    {"enemies{ p{ a:t=\"black\"; b:t=\"white\"; } }", "Invalid team name 'black'"},
    {"enemies{ p{ a:t=\"red\"; b:t=\"white\"; } }", "Invalid team name 'white'"},
    {"friends{ p{ a:t=\"red\"; b:t=\"blue\"; } q{ a:t=\"Grey\"; b:t=\"blue\"; } }", "Invalid team name 'Grey'"},
    {"enemies{ p{ a:t=\"red\"; } }", "Invalid team name ''"},
    {"enemies{ p{ a:i=1; b:t=\"red\"; } }", "Invalid team name ''"},
  };
  for (const Case &c : cases)
  {
    writeFile("teams.blk", teams + c.pairs);
    EXPECT_SQ_FATAL_MSG(load_teams("teams.blk"), c.report) << c.pairs;
  }
}
