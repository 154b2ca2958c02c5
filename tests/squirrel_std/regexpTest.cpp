// The regular-expression dialect: syntax, the non-backtracking matcher, compile errors, and the regexp class.
#include "scriptCase.h"

#include <cstring>
#include <string>

// Expected results of one compiled pattern on one text; begin and end are byte offsets, and both
// are -1 when search() finds nothing.
struct RexCase {
	const char *pattern;
	const char *text;
	int begin; // first match of search(), -1 for none
	int end;
	bool matches; // whole-text match()
};

// Both search and match are checked for every row. A repeat count above the text length just fails
// to match, as with a{1234567890} on "a", while a longer count is a compile error in kRexErrors;
// a{3,1} compiles but never matches. Empty matches follow the end-position rule: "" matches at 0
// in "abc", but search finds nothing in the empty text, where match still succeeds. The last row's
// two-byte sequence is counted in bytes, so its match runs from offset 3 to 5.
static const RexCase kRexCases[] = {
	{"abc", "xxabcxx", 2, 5, false},
	{"a.c", "a\nc", 0, 3, true},
	{"^b", "ab", -1, -1, false},
	{"b$", "abb", 2, 3, false},
	{"a*b", "aaab", 0, 4, true},
	{"[a-z]+", "abc", 0, 3, true},
	{"x?y", "y", 0, 1, true},
	{"a{2}", "aaa", 0, 2, false},
	{"a{2,}", "aaaa", 0, 4, true},
	{"a{1,2}", "aaaa", 0, 2, false},
	{"a{3,1}", "aaaa", -1, -1, false},
	{"a{65540}", "aaaaa", 0, 4, false},
	{"a{1234567890}", "a", -1, -1, false},
	{"(a|b)+", "abba", 0, 4, true},
	{"ab|cd", "xcd", 1, 3, false},
	{"^ab|cd$", "ab", 0, 2, true},
	{"^ab|cd$", "cd", 0, 2, true},
	// Quantifiers stop as soon as the next element could match, and nothing is given back.
	{"a*a", "aaa", 0, 2, false},
	{"a*a+", "aaa", 0, 3, true},
	{".*b", "aaab", 0, 4, true},
	{".*b", "abab", 0, 2, false},
	{"(a*)a", "aa", 0, 2, true},
	{"(a*)*b", "aab", 0, 3, true},
	// No look-ahead when the next element may match nothing: a* takes everything.
	{"a*b?a", "aaa", -1, -1, false},
	// The first alternative that matches wins even if the whole text is then not matched.
	{"a|ab", "ab", 0, 1, false},
	{"\\d+", "ab123c", 2, 5, false},
	{"\\D", "12a", 2, 3, false},
	{"\\w+", "  foo_1 ", 2, 7, false},
	{"\\W", "ab!", 2, 3, false},
	{"\\s", "ab c", 2, 3, false},
	{"\\S+", "  ab", 2, 4, false},
	{"\\a+", "12ab", 2, 4, false},
	{"\\A", "ab1", 2, 3, false},
	{"\\x+", "zzfF09g", 2, 6, false},
	{"\\X", "af g", 2, 3, false},
	{"\\p", "ab,c", 2, 3, false},
	{"\\P", ",,a", 2, 3, false},
	{"\\l+", "ABcdE", 2, 4, false},
	{"\\u+", "abCDe", 2, 4, false},
	{"\\c", "ab\tc", 2, 3, false},
	{"\\C", "\t\ta", 2, 3, false},
	{"\\n", "a\nb", 1, 2, false},
	{"\\t", "a\tb", 1, 2, false},
	{"\\.", "a.b", 1, 2, false},
	{"\\\\", "a\\b", 1, 2, false},
	{"\\q", "aqb", 1, 2, false},
	{"[^a-c]", "abcd", 3, 4, false},
	{"[\\d_]+", "ab1_2c", 2, 5, false},
	{"[a\\-z]", "b-", 1, 2, false},
	{"[\\b]", "ab", 1, 2, false},
	{"[\\n]", "a\nb", 1, 2, false},
	{"[z-a]", "abz", -1, -1, false},
	{"[-a]", "x-", 1, 2, false},
	{"[a-z-]", "1-", 1, 2, false},
	{"(?:ab)+", "ababx", 0, 4, false},
	// \b looks at the character at the position and the one after it.
	{"o\\b", "foo bar", 1, 2, false},
	{"\\bfoo", "a foo", -1, -1, false},
	{"\\bfoo", "foo", 0, 3, true},
	{"o\\b", "foo", 2, 3, false},
	{"\\Bo", "foo bar", 1, 2, false},
	// search never tries the position at the end of the text.
	{"$", "abc", -1, -1, false},
	{"a*", "", -1, -1, true},
	{"", "abc", 0, 0, false},
	{"", "", -1, -1, true},
	{"\xC3\xA9", "caf\xC3\xA9", 3, 5, false},
};

TEST(RegexpDialect, SearchAndMatchFollowTheMatchingRules)
{
	for (const RexCase &c : kRexCases) {
		// All rows share one test, so the trace names the failing row in every message.
		SCOPED_TRACE(std::string("pattern ") + c.pattern + " on \"" + c.text + "\"");
		const SQChar *error = nullptr;
		SQRex *rex = sqstd_rex_compile(c.pattern, &error);
		// A pattern that fails to compile aborts the whole test and prints the compile error.
		ASSERT_NE(rex, nullptr) << error;
		const SQChar *b = nullptr, *e = nullptr;
		// For rows with begin -1 only the failure of search is checked, and end is not read.
		if (c.begin < 0) {
			EXPECT_FALSE(sqstd_rex_search(rex, c.text, &b, &e));
		} else if (sqstd_rex_search(rex, c.text, &b, &e)) {
			// Offsets come from subtracting the start of text from the pointers search wrote back.
			EXPECT_EQ(b - c.text, c.begin);
			EXPECT_EQ(e - c.text, c.end);
		} else {
			ADD_FAILURE() << "no match";
		}
		// match is checked on every row, independently of search, and each compiled pattern is
		// freed before the next row.
		EXPECT_EQ(sqstd_rex_match(rex, c.text) != SQFalse, c.matches);
		sqstd_rex_free(rex);
	}
}

// A pattern that must not compile, and the exact message sqstd_rex_compile writes to its error
// pointer.
struct RexErrorCase {
	const char *pattern;
	const char *error;
};

// A raw tab and a trailing backslash both end in "letter expected". 12345678901 is beyond the
// counts that compile, so it reports an overflow.
static const RexErrorCase kRexErrors[] = {
	{"(ab", "expected paren"},
	{"(?x)", "expected paren"},
	{"a)", "unexpected character"},
	{"[]", "empty class"},
	{"[^]", "empty class"},
	{"[", "letter expected"},
	{"[abc", "letter expected"},
	{"[a-]", "letter expected"},
	{"[a-", "invalid range"},
	{"[\\d-z]", "cannot use character classes in ranges"},
	{"[a-\\d]", "cannot use character classes in ranges"},
	{"a{x}", "number expected"},
	{"a{3x", ", or } expected"},
	{"a{3,x}", ", or } expected"},
	{"a{12345678901}", "overflow in numeric constant"},
	{"a\tb", "letter expected"},
	{"ab\\", "letter expected"},
};

TEST(RegexpDialect, BadPatternsReportTheCompileError)
{
	for (const RexErrorCase &c : kRexErrors) {
		SCOPED_TRACE(c.pattern);
		const SQChar *error = nullptr;
		// A failed compile returns null and still sets the message.
		EXPECT_EQ(sqstd_rex_compile(c.pattern, &error), nullptr);
		EXPECT_STREQ(error, c.error);
	}
}

TEST(RexApi, DeeplyNestedGroupsAreRefusedNotOverflowed)
{
	// 100000 unclosed groups must fail with some message rather than exhaust the stack, while 100
	// nested groups still compile.
	std::string deep(100000, '(');
	const SQChar *error = nullptr;
	EXPECT_EQ(sqstd_rex_compile(deep.c_str(), &error), nullptr);
	EXPECT_NE(error, nullptr);
	std::string fine = std::string(100, '(') + "a" + std::string(100, ')');
	SQRex *rex = sqstd_rex_compile(fine.c_str(), &error);
	ASSERT_NE(rex, nullptr);
	EXPECT_TRUE(sqstd_rex_match(rex, "a"));
	// The count includes the whole match: 100 groups plus one gives 101.
	EXPECT_EQ(sqstd_rex_getsubexpcount(rex), 101);
	sqstd_rex_free(rex);
}

TEST(RexApi, SubexpressionsOfTheLastSearch)
{
	const SQChar *error = nullptr;
	// Group 2, (x)?, takes no text in "tel 12-345". After the search its match has length 0, while
	// groups 1 and 3 hold "12" and "345".
	SQRex *rex = sqstd_rex_compile("(\\d+)-(x)?(\\d+)", &error);
	ASSERT_NE(rex, nullptr);
	const char *text = "tel 12-345";
	const SQChar *b, *e;
	ASSERT_TRUE(sqstd_rex_search(rex, text, &b, &e));
	EXPECT_EQ(sqstd_rex_getsubexpcount(rex), 4);
	SQRexMatch m;
	ASSERT_TRUE(sqstd_rex_getsubexp(rex, 1, &m));
	EXPECT_EQ(std::string(m.begin, (size_t)m.len), "12");
	ASSERT_TRUE(sqstd_rex_getsubexp(rex, 2, &m));
	EXPECT_EQ(m.len, 0);
	ASSERT_TRUE(sqstd_rex_getsubexp(rex, 3, &m));
	EXPECT_EQ(std::string(m.begin, (size_t)m.len), "345");
	// Valid indices run from 0 to getsubexpcount()-1, so 4 and -1 are refused.
	EXPECT_FALSE(sqstd_rex_getsubexp(rex, 4, &m));
	EXPECT_FALSE(sqstd_rex_getsubexp(rex, -1, &m));

	const char *range = "xx 7-8 9-10";
	// The search starts at range+7, skipping "7-8"; the match "9-10" runs from offset 7 to 11, the
	// end of the 11-character text.
	ASSERT_TRUE(sqstd_rex_searchrange(rex, range + 7, range + strlen(range), &b, &e));
	EXPECT_EQ(b - range, 7);
	EXPECT_EQ(e - range, 11);
	sqstd_rex_free(rex);
}

// These scripts go through the regexp class. capture gives one table per group, with 0-0 for a
// group that took no text. search and capture take a start offset counted from the start of the
// string, where ^ also matches, and they return null for a start of -1 or beyond the length. A
// group repeated by a quantifier reports the text of its first pass: (.){1,3} on "abc" gives (0,1)
// for the group.
static const ScriptCase kRegexpScripts[] = {
	{"capture_gives_zero_ranges_to_groups_without_text",
		R"~(foreach (r in regexp("(a)|(b)").capture("xb")) print(r.begin + "-" + r.end + " ")
		foreach (r in regexp("x(a*)y").capture("xy")) print(r.begin + "-" + r.end + " "))~",
		"1-2 0-0 1-2 0-2 0-0 "},
	{"search_start_counts_from_the_whole_string",
		R"~(local r = regexp("b").search("abab", 2)
		print(r.begin + "-" + r.end + " ")
		r = regexp("^b").search("ab", 1)
		print(r.begin + "-" + r.end + " ")
		print(regexp("^b").capture("ab", 1)[0].end + " ")
		print((regexp("a").search("abc", 4) == null) + " " + (regexp("a").search("abc", -1) == null) + " ")
		print(regexp("a").capture("abc", 9) == null))~",
		"3-4 1-2 2 true true true"},
	{"match_takes_the_whole_text_including_nul_characters",
		R"~(print(regexp("a.b").match("a\x0000b") + " " + regexp("ab").match("ab\x0000")))~", "true false"},
	{"bad_patterns_throw_the_compile_error",
		R"~(foreach (p in ["(ab", "[]", "a{x}", "[z-"]) { try { regexp(p) } catch (e) print(e + "|") })~",
		"expected paren|empty class|number expected|invalid range|"},
	{"regexp_objects_know_their_type_and_groups",
		R"~(local r = regexp("(a)(?:b)(c)")
		print(typeof r + " " + r.subexpcount() + " " + (r instanceof regexp) + " ")
		local c = clone r
		print(c.match("abc") + " " + r.match("abc")))~",
		"regexp 3 true true true"},
	{"unconstructed_or_foreign_objects_are_refused",
		R"~(try { regexp.instance().match("a") } catch (e) print(e + "|")
		try { regexp("a").match.call(blob(), "a") } catch (e) print(e + "|")
		try { regexp.constructor.call(blob(), "a") } catch (e) print(e + "|")
		try { regexp("a").search(1) } catch (e) print(e))~",
		"invalid regexp|invalid type tag|invalid type tag|"
		"parameter 1 has an invalid type 'integer' ; expected: 'string'"},
	{"a_repeated_group_keeps_the_capture_of_its_first_pass",
		R"~(function show(c) { if (c == null) return "null "; local s = ""; foreach (m in c) s += "(" + m.begin + "," + m.end + ")"; return s + " " }
		print(show(regexp("(.){1,3}").capture("abc")))
		print(show(regexp("(.*){2}").capture("abc")))
		print(show(regexp("(\\d?){2,}([abc]*c)x*").capture("c1ac.bc")))
		print(show(regexp("((a)b)+").capture("ababab")))
		print(show(regexp("(a)+(b)").capture("aab"))))~",
		"(0,3)(0,1) null (1,4)(1,2)(2,4) (0,6)(0,2)(0,1) (0,3)(0,1)(2,3) "},
	{"long_texts_are_searched",
		R"~(local s = ""
		for (local i = 0; i < 2000; i++) s += "ab "
		s += "key=42"
		local r = regexp("(\\w+)=(\\d+)").capture(s)
		print(s.slice(r[1].begin, r[1].end) + " " + s.slice(r[2].begin, r[2].end)))~",
		"key 42"},
};

TEST(RegexpScripts, PrintExactly) { expectPrints(kRegexpScripts); }
