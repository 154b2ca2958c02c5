/*
 * Tests the movie subtitle loader, the lookup by play time and the line breaker. Each fixture test
 * writes a block-format subtitle file into a fresh temporary folder and loads it with
 * load_movie_subtitles for one language. It then checks the loaded font, colour and lines, and
 * asks find_movie_subtitle which text shows at given times. The break tests use a measure where
 * every character is 10 units wide, so each width is ten times a character count.
 */
#include <videoPlayer/ost_movieSubtitles.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

namespace
{
class MovieSubtitlesTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // mkdtemp overwrites the XXXXXX in place, so the buffer must be writable; afterwards it holds
    // the created folder's name.
    char tmpl[] = "/tmp/ost_subs_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override
  {
    // Subtitles and the font hook are global, so they are cleared here to keep one test's lines
    // and font out of the next.
    free_movie_subtitles();
    movie_subtitle_font_id = nullptr;
    std::string cmd = "rm -rf " + dir;
    if (system(cmd.c_str()) != 0)
      ADD_FAILURE() << "cannot remove " << dir;
  }
  std::string write(const char *text)
  {
    // Every call writes the same file name, so a second write in one test replaces the first.
    std::string path = dir + "/movie.sub.blk";
    FILE *f = fopen(path.c_str(), "wb");
    fputs(text, f);
    fclose(f);
    return path;
  }
  std::string dir;
};

// Every character 10 units wide.
struct SubsFixedWidth final : SubtitleMeasure
{
  float width(const char *, int len) override { return 10.f * len; }
};

// Play time and the text shown then (null: none).
struct SubsRow
{
  int t;
  const char *text;
};

template <size_t N>
void expect_subs(const SubsRow (&rows)[N])
{
  for (const SubsRow &row : rows)
  {
    // A row with null text expects no line, any other row expects a line with that exact text; the
    // time is streamed so a failure names its row.
    const MovieSubtitleLine *l = find_movie_subtitle(row.t);
    if (!row.text)
      EXPECT_EQ(l, nullptr) << row.t;
    else
    {
      EXPECT_NE(l, nullptr) << row.t;
      if (l)
      {
        EXPECT_EQ(l->text, row.text) << row.t;
      }
    }
  }
}

std::vector<std::string> subs_lines(const char *text, float max_width)
{
  SubsFixedWidth m;
  std::vector<std::string> out;
  // break_subtitle_text returns offset and length pairs into the given text; slicing them back out
  // gives each drawn line.
  for (auto [ofs, len] : break_subtitle_text(text, max_width, m))
    out.push_back(std::string(text + ofs, len));
  return out;
}
} // namespace

TEST_F(MovieSubtitlesTest, LineChoiceTable)
{
  std::string path = write(R"(
font:t="subs"; color:c=10,20,30,255;
line{ text:t="open"; from:i=1000; }
line{ text:t="first"; from:i=2000; to:i=3000; }
line{ text:t="second"; from:i=2500; to:i=4000; }
other{ text:t="ignored"; from:i=0; to:i=99999; }
line{ text:t="line text"; from:i=50; to:i=60; German{ from:i=5000; to:i=5100; } }
)");
  // The file's font name "subs" maps to id 7 and any other name to -1.
  movie_subtitle_font_id = [](const char *name) { return std::string(name) == "subs" ? 7 : -1; };
  ASSERT_TRUE(load_movie_subtitles(path.c_str(), "German"));
  EXPECT_EQ(movie_subtitles().fontId, 7);
  EXPECT_EQ(movie_subtitles().color, Z3DCOLOR(10, 20, 30, 255));
  // Only line blocks count, so the "other" block is not among the four.
  ASSERT_EQ(movie_subtitles().lines.size(), 4u);
  // "open" has no end time, so it shows from 1000 up to the largest int and, coming first, wins
  // over later lines. At 55 nothing shows: the German block moves the last line from 50..60 to
  // 5000..5100.
  const SubsRow table[] = {{0, nullptr}, {999, nullptr}, {1000, "open"}, {2000, "open"}, {55, nullptr},
    {5000, "open"}, {2147483647, "open"}};
  expect_subs(table);
  // Without the open line: the first of two overlapping lines shows; the language block gives times.
  movie_subtitles().lines.erase(movie_subtitles().lines.begin());
  // Ends are exclusive: "first" stops at 3000, so 3000 and later show "second" until 4000.
  const SubsRow table2[] = {{1999, nullptr}, {2000, "first"}, {2600, "first"}, {2999, "first"}, {3000, "second"},
    {3999, "second"}, {4000, nullptr}, {55, nullptr}, {5000, "line text"}, {5099, "line text"}, {5100, nullptr}};
  expect_subs(table2);
}

TEST_F(MovieSubtitlesTest, DefaultsMissingKeyAndMissingFile)
{
  std::string path = write(R"(
line{ loc:t="no_such_key"; text:t="unused"; to:i=100; }
line{ text:t="plain"; }
)");
  // Without font or colour entries the defaults are font -1 and opaque white; an unknown loc key
  // gives empty text, a missing from gives 0 and a missing to gives -1.
  ASSERT_TRUE(load_movie_subtitles(path.c_str(), "English"));
  EXPECT_EQ(movie_subtitles().fontId, -1);
  EXPECT_EQ(movie_subtitles().color, Z3DCOLOR(255, 255, 255, 255));
  ASSERT_EQ(movie_subtitles().lines.size(), 2u);
  EXPECT_EQ(movie_subtitles().lines[0].text, "");
  EXPECT_EQ(movie_subtitles().lines[0].from, 0);
  EXPECT_EQ(movie_subtitles().lines[1].to, -1);
  // A missing file makes the load fail and leaves no lines, so every lookup finds nothing.
  EXPECT_FALSE(load_movie_subtitles((dir + "/missing.sub.blk").c_str(), "English"));
  EXPECT_TRUE(movie_subtitles().lines.empty());
  EXPECT_EQ(find_movie_subtitle(10), nullptr);
}

TEST(SubtitleBreak, LinesTable)
{
  const struct
  {
    const char *text;
    float width;
    std::vector<std::string> lines;
  } table[] = {
    {"one two three", 1000, {"one two three"}},
    {"one two three", 70, {"one two", "three"}},
    {"one two three", 69, {"one", "two", "three"}},
    {"averyveryverylongword x", 50, {"averyveryverylongword", "x"}},
    {"one\ntwo\rthree\tfour", 80, {"one two", "three", "four"}},
    {"", 100, {}},
  };
  for (auto &row : table)
  {
    // "one two" is 7 characters, 70 units, so it fits in 70 but not in 69. A word wider than the
    // limit gets its own line unsplit. Newline, return and tab break words, and they are mapped to
    // spaces before comparing.
    std::vector<std::string> got = subs_lines(row.text, row.width);
    for (std::string &s : got)
      for (char &c : s)
        if (c == '\n' || c == '\r' || c == '\t')
          c = ' ';
    EXPECT_EQ(got, row.lines) << row.text << " in " << row.width;
  }
}

TEST(SubtitleBreak, LongAndNullTextsDrawNothing)
{
  SubsFixedWidth m;
  std::string t1023(1023, 'a'), t1024(1024, 'a');
  // 1023 characters still give one line; 1024 characters or a null text give none.
  EXPECT_EQ(break_subtitle_text(t1023.c_str(), 100, m).size(), 1u);
  EXPECT_TRUE(break_subtitle_text(t1024.c_str(), 100, m).empty());
  EXPECT_TRUE(break_subtitle_text(nullptr, 100, m).empty());
}
