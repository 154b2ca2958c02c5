/*
 * Tests the semicolon-separated localization table reader. Most cases go through parseCsvV2 via
 * the local parse helper, which flattens the table into key/text pairs so a whole result compares
 * in one expectation. Further tests cover the header lookup getColForLang, the lower-level
 * parse_loc_csv as seen by a recording consumer, findKey over thousands of keys, and file loading
 * with loadCsv. The case tables pin down the dialect: line ends, quoting, backslash escapes, a
 * 255-character key cut, which value column is read, and that a repeated key overwrites its
 * earlier text in the earlier row's place. File tests write into a LocTempDir and set the locale
 * variables so the fallback language is fixed.
 */
#include "locTestUtil.h"
#include <string.h>

namespace
{
// Rows are returned even when parsing fails, so a case can check both the partial table and the
// flag. When ok is null, the flag is simply dropped.
LocRows parse(const std::string &csv, int col, bool *ok = nullptr)
{
  LocalizationTable t;
  // col counts value columns after the key: 0 is the first text column, so the "first value
  // column" case reads Hello and col 1 reads Hallo.
  bool res = t.parseCsvV2(csv.data(), int(csv.size()), col);
  if (ok)
    *ok = res;
  return table_rows(t);
}
} // namespace

TEST(LocalizationCsv, Dialect)
{
  // Per these cases, a row counts only once its line end is read. The unfinished b;2 is dropped, a
  // header with nothing after it reports failure, and a header plus one unfinished row succeeds
  // with no rows. A backslash escapes only n, t and r; before any other character it stays as it
  // is. So x\\n becomes x, a kept backslash, then a newline.
  const struct
  {
    const char *what;
    std::string csv;
    // Value column passed to parseCsvV2; 0 is the first column after the key.
    int col;
    // Expected return of parseCsvV2, checked separately from the rows.
    bool ok;
    LocRows rows;
  } cases[] = {
    {"CR LF rows", "key;<English>;<German>\r\nhello;Hello;Hallo\r\nbye;Bye;Tschuess\r\n", 1, true,
      {{"hello", "Hallo"}, {"bye", "Tschuess"}}},
    {"first value column", "key;<English>;<German>\r\nhello;Hello;Hallo\r\n", 0, true, {{"hello", "Hello"}}},
    {"lone LF rows", "key;<English>\nhello;Hello\nbye;Bye\n", 0, true, {{"hello", "Hello"}, {"bye", "Bye"}}},
    {"lone CR rows", "key;<English>\rhello;Hello\rbye;Bye\r", 0, true, {{"hello", "Hello"}, {"bye", "Bye"}}},
    {"byte-order mark", "\xEF\xBB\xBFkey;<English>\r\nk;v\xC3\xA9\r\n", 0, true, {{"k", "v\xC3\xA9"}}},
    {"quoted separator and doubled quote", "key;<English>\r\nk;\"a;b \"\"c\"\"\"\r\n", 0, true, {{"k", "a;b \"c\""}}},
    {"line ends inside quotes", "key;<English>\r\nk;\"line1\r\nline2\"\r\nk2;x\r\n", 0, true,
      {{"k", "line1\r\nline2"}, {"k2", "x"}}},
    {"quoted key", "key;<English>\r\n\"a;b\";v\r\n", 0, true, {{"a;b", "v"}}},
    {"backslash escapes", "key;<English>\r\nk;a\\nb\\tc\\rd\r\n", 0, true, {{"k", "a\nb\tc\rd"}}},
    {"two backslashes then n", "key;<English>\r\nk;x\\\\n\r\n", 0, true, {{"k", "x\\\n"}}},
    {"backslash before another character", "key;<English>\r\nk;C:\\dir\\q\\\r\n", 0, true, {{"k", "C:\\dir\\q\\"}}},
    {"escapes in a quoted field", "key;<English>\r\nk;\"a\\nb\\\\\"\r\n", 0, true, {{"k", "a\nb\\\\"}}},
    {"last row without line end", "key;<English>\r\na;1\r\nb;2", 0, true, {{"a", "1"}}},
    {"header only", "key;<English>\r\n", 0, false, {}},
    {"no line end at all", "key;<English>", 0, false, {}},
    {"one unfinished row", "key;<English>\r\nabc", 0, true, {}},
    {"empty text", "key;<English>\r\nk;\r\nj\r\n", 0, true, {{"k", ""}, {"j", ""}}},
    {"empty key", "key;<English>\r\n;text\r\n", 0, true, {{"", "text"}}},
    {"missing column", "key;<English>;<German>\r\nk;only\r\n", 1, true, {{"k", ""}}},
    {"column past the line", "key;<A>;<B>;<C>\r\nk;1\r\nj;1;2;3\r\n", 2, true, {{"k", ""}, {"j", "3"}}},
    {"same key again", "key;<English>\r\nk;first\r\nj;x\r\nk;second\r\n", 0, true, {{"k", "second"}, {"j", "x"}}},
    {"blank line is a row with the empty key", "key;<English>\r\n\r\nk;v\r\n", 0, true, {{"", ""}, {"k", "v"}}},
    {"unterminated quote", "key;<English>\r\nk;v\r\nj;\"open\r\nmore\r\n", 0, true, {{"k", "v"}}},
    {"quoted fields before the wanted one", "key;<A>;<B>\r\nk;\"x;\r\ny\";wanted\r\n", 1, true, {{"k", "wanted"}}},
  };
  for (const auto &c : cases)
  {
    // The flag starts as the opposite of the expected result, so a parse that never writes it
    // fails the second check.
    bool ok = !c.ok;
    EXPECT_EQ(parse(c.csv, c.col, &ok), c.rows) << c.what;
    EXPECT_EQ(ok, c.ok) << c.what;
  }
}

// A 1000-character key and a 300-character key with a different tail both cut to the same 255 k's.
// The second row is therefore the same key: its text two replaces one, and the entry keeps the
// first row's position.
TEST(LocalizationCsv, LongKeysAreCutWithoutOverflow)
{
  std::string long_key(1000, 'k'), other(300, 'k');
  other += "different tail";
  std::string csv = "key;<English>\r\n" + long_key + ";one\r\n" + other + ";two\r\nshort;three\r\n";
  LocRows rows = parse(csv, 0);
  ASSERT_EQ(rows.size(), 2u); // both long keys share their first 255 characters
  EXPECT_EQ(rows[0].first, std::string(255, 'k'));
  EXPECT_EQ(rows[0].second, "two");
  EXPECT_EQ(rows[1], (std::pair<std::string, std::string>{"short", "three"}));

  // A 600-character quoted key that ends in an escape and a doubled quote. Cutting it to 255
  // characters must not stop the rest of the row parsing, so exactly one row with a 255-character
  // key results.
  std::string quoted = "key;<English>\r\n\"" + std::string(600, 'q') + "\\n\"\"\";v\r\n";
  rows = parse(quoted, 0);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].first.size(), 255u);
}

// The result counts value columns, so the key column never matches, and -1 means no match. The
// cases show the name is matched right after < as a prefix with letter case kept: Germ finds
// German, german does not. Quoted and escaped header fields are unquoted and unescaped before
// matching. A header field longer than 255 characters loses its tail, so the first <Spanish> is
// cut off and the next column wins.
TEST(LocalizationCsv, ColumnForLanguage)
{
  const struct
  {
    std::string header;
    const char *lang;
    int col;
  } cases[] = {
    {"key;Text <English>;Text <German>\r\nk;a;b\r\n", "German", 1},
    {"key;Text <English>;Text <German>\r\n", "Germ", 1},
    {"key;Text <English>;Text <German>\r\n", "English", 0},
    {"key;Text <English>;Text <German>\r\n", "german", -1},
    {"key;Text <English>;Text <German>\r\n", "French", -1},
    {"key;<English>;<German>", "German", 1}, // no line end
    {"\xEF\xBB\xBF\"k;e\";\"A;<French>\";\"<Russian>\"\n", "Russian", 1},
    {"\xEF\xBB\xBF\"k;e\";\"A;<French>\";\"<Russian>\"\n", "French", 0},
    {"<German>;<English>\r\n", "German", -1}, // the key column is not a language
    {"key;x<y <Polish>\r\n", "Polish", 0},
    {"key;\"a\\nb\";<Czech\\t>\r\n", "Czech\t", 1}, // header fields are unescaped
    {"key\r\n", "English", -1},
    {"\r\nkey;<English>\r\n", "English", -1},
    {"key;;;<Italian>\r\n", "Italian", 2},
    {"key;\"<Korean>\nsecond line\";<Japanese>\r\n", "Japanese", 1},
    {"key;" + std::string(300, 'x') + "<Spanish>;<Spanish>\r\n", "Spanish", 1}, // header fields cut at 255
    {"key;ab\"c\nd\";<Hungarian>\r\n", "Hungarian", 2},
  };
  // The header length is passed explicitly, so a header without a line end still ends at the
  // string's size.
  for (const auto &c : cases)
    EXPECT_EQ(LocalizationTable::getColForLang(c.header.data(), int(c.header.size()), c.lang), c.col)
      << c.header << " / " << c.lang;
  // An empty header has no columns at all.
  EXPECT_EQ(LocalizationTable::getColForLang("", 0, "English"), -1);
}

namespace
{
// Records the consumer calls.
struct RecordingCB : LocTableParserCB
{
  // Each consumer call as text, in arrival order, compared whole by the test.
  std::vector<std::string> calls;
  // Keys by index. An entry gets its text only in onKeyProcessed, after the parser has filled the
  // buffer, so getKey never matches a half-written key.
  std::vector<std::string> keys;
  // Every buffer handed to the parser, freed together by the destructor.
  std::vector<char *> bufs;
  ~RecordingCB() override
  {
    for (char *b : bufs)
      free(b);
  }
  char *buf(int len)
  {
    // len + 1 zeroed bytes, so a buffer the parser fills with len characters stays
    // null-terminated.
    bufs.push_back((char *)calloc(len + 1, 1));
    return bufs.back();
  }
  int newKeyIndex() override
  {
    calls.push_back("new");
    // The next index is the current key count, and addKey then appends one slot, so indices and
    // vector positions stay equal.
    return int(keys.size());
  }
  char *addKey(int index, int length) override
  {
    calls.push_back("addKey " + std::to_string(index) + " " + std::to_string(length));
    keys.emplace_back();
    return buf(length);
  }
  int getKey(const char *key) override
  {
    calls.push_back(std::string("getKey ") + key);
    for (size_t i = 0; i < keys.size(); i++)
      if (keys[i] == key)
        return int(i);
    // An unknown key gives -1; in the expected trace this leads the parser on to newKeyIndex and
    // addKey.
    return -1;
  }
  void onKeyProcessed(int index, char *b) override
  {
    // The parser hands the finished buffer back; its text is copied into the string slot that
    // addKey reserved.
    keys[index] = b;
    calls.push_back(std::string("key ") + b);
  }
  char *addValue(int index, int length) override
  {
    calls.push_back("addValue " + std::to_string(index) + " " + std::to_string(length));
    return buf(length);
  }
  void onValueProcessed(int index, char *b) override { calls.push_back(std::string("value ") + b); }
};
} // namespace

TEST(LocalizationCsv, ConsumerSeesEachRowInOrder)
{
  std::string csv = "key;<English>\r\nab;\"x\"\"y\"\r\ncd;\\n\r\nab;z\r\n";
  RecordingCB cb;
  EXPECT_TRUE(parse_loc_csv(csv.data(), int(csv.size()), 0, cb));
  // Buffer lengths are decoded lengths: the quoted x""y asks for 3 bytes and the escape \n for 1.
  // The repeated key ab is found by getKey and only receives a new value at index 0, with no new,
  // addKey or key calls.
  EXPECT_EQ(cb.calls, (std::vector<std::string>{"getKey ab", "new", "addKey 0 2", "key ab", "addValue 0 3", "value x\"y",
                        "getKey cd", "new", "addKey 1 2", "key cd", "addValue 1 1", "value \n", "getKey ab",
                        "addValue 0 1", "value z"}));
}

// 3000 keys, then every seventh one again. Indices follow first appearance, so findKey of keyN
// must be N. Rewritten keys must hold their later text again N.
TEST(LocalizationTable, ManyKeysAreFoundAndLaterTextsWin)
{
  std::string csv = "key;<English>\n";
  for (int i = 0; i < 3000; i++)
    csv += "key" + std::to_string(i) + ";text " + std::to_string(i) + "\n";
  for (int i = 0; i < 3000; i += 7)
    csv += "key" + std::to_string(i) + ";again " + std::to_string(i) + "\n";
  LocalizationTable t;
  ASSERT_TRUE(t.parseCsvV2(csv.data(), int(csv.size()), 0));
  ASSERT_EQ(t.table.size(), 3000);
  for (int i = 0; i < 3000; i++)
  {
    int idx = t.findKey(("key" + std::to_string(i)).c_str());
    ASSERT_EQ(idx, i);
    EXPECT_EQ(std::string(t.table[idx].text), (i % 7 ? "text " : "again ") + std::to_string(i));
  }
  EXPECT_EQ(t.findKey("key3000"), -1);
  // Lookup is exact, and null yields -1 instead of a match.
  EXPECT_EQ(t.findKey("Key1"), -1); // letter case matters
  EXPECT_EQ(t.findKey(nullptr), -1);
}

TEST(LocalizationTable, FilesLoadWithTheLanguageColumn)
{
  LocTempDir dir;
  std::string csv = dir.write("ui.csv", "id;Text <English>;Text <German>;Text <Russian>\r\n"
                                        "menu/start;Start;Starten;\xD0\xA1\xD1\x82\xD0\xB0\xD1\x80\xD1\x82\r\n");
  // LC_ALL is Russian, so a language name with no column, such as Klingon, falls back to the user
  // interface language's column.
  ScopedLocale loc("ru_RU.UTF-8", nullptr, nullptr);
  const struct
  {
    const char *lang, *text;
  } cases[] = {
    {"German", "Starten"},
    {"English", "Start"},
    {"Klingon", "\xD0\xA1\xD1\x82\xD0\xB0\xD1\x80\xD1\x82"}, // the user interface's language
  };
  for (const auto &c : cases)
  {
    LocalizationTable t;
    // Each case uses a fresh table, so one case's load cannot satisfy the next.
    EXPECT_TRUE(t.loadCsv(csv.c_str(), c.lang));
    ASSERT_EQ(t.table.size(), 1);
    EXPECT_STREQ(t.table[0].text, c.text) << c.lang;
  }

  ScopedLocale fr("fr_FR", nullptr, nullptr); // neither: the first value column
  LocalizationTable t;
  // French has no column, so after fallback the first value column is read.
  EXPECT_TRUE(t.loadCsv(csv.c_str(), "Klingon"));
  EXPECT_STREQ(t.table[0].text, "Start");
}

TEST(LocalizationTable, FilesThatCannotBeReadFail)
{
  LocTempDir dir;
  LocalizationTable t;
  // A missing file, an empty file, a header with no rows, a folder and a null path all fail. None
  // of them adds an entry, so the shared table stays empty.
  EXPECT_FALSE(t.loadCsv((dir.path + "/missing.csv").c_str(), "English"));
  EXPECT_FALSE(t.loadCsv(dir.write("empty.csv", "").c_str(), "English"));
  EXPECT_FALSE(t.loadCsv(dir.write("header.csv", "key;<English>\r\n").c_str(), "English"));
  EXPECT_FALSE(t.loadCsv(dir.path.c_str(), "English")); // a folder
  EXPECT_FALSE(t.loadCsv(nullptr, "English"));
  EXPECT_EQ(t.table.size(), 0);
}
