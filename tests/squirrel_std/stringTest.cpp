// format, strip, split and the sqstd_format entry point.
#include "scriptCase.h"

#include <cstring>

// args is pasted between format( and ) inside print(...), so it holds the script text of the
// arguments, quotes and all.
struct FormatCase {
	const char *args;
	const char *expected;
};

// Each line is the argument list of one format() call and its result, or "<error: ...>".
static const FormatCase kFormatCases[] = {
	{R"~("%5d|%-5d|%05d|%+d|% d", 42, 42, 42, 5, 5)~", "   42|42   |00042|+5| 5"},
	{R"~("%x %X %o %u %#x", 255, 255, 8, -1, 255)~", "ff FF 10 4294967295 0xff"},
	{R"~("%c%c|%d|%d|%i", 65, 66.7, 3.9, -3.9, 7)~", "AB|3|-3|7"},
	{R"~("%f|%.2f|%.3f|%10.4f", 1, 0.1, 0.1, 3.14159)~", "1.000000|0.10|0.100|    3.1416"},
	{R"~("%e|%E|%g|%G", 1234.5, 1234.5, 0.0001, 0.0000000001)~", "1.234500e+03|1.234500E+03|0.0001|1E-10"},
	{R"~("%.14g", 0.1)~", "0.10000000149012"},
	{R"~("%s|%5s|%-5s|%.2s|", "ab", "ab", "ab", "abc")~", "ab|   ab|ab   |ab|"},
	{R"~("100%% %s", "sure")~", "100% sure"},
	{R"~("%%d")~", "%d"},
	{R"~("plain", 1, 2, 3)~", "plain"},
	{R"~("a\x00%d")~", "a"},
	{R"~("%100d", 1)~", "<error: width format too long>"},
	{R"~("%.100f", 1.0)~", "<error: precision format too long>"},
	{R"~("%-------------------------d", 1)~", "<error: format too long>"},
	{R"~("%y", 1)~", "<error: invalid format>"},
	{R"~("%ld", 1)~", "<error: invalid format>"},
	{R"~("%*d", 5, 1)~", "<error: invalid format>"},
	{R"~("abc%", 1)~", "<error: invalid format>"},
	{R"~("%d %d", 1)~", "<error: not enough paramters for the given format string>"},
	{R"~("%d", null)~", "<error: integer expected for the specified format>"},
	{R"~("%d", true)~", "<error: integer expected for the specified format>"},
	{R"~("%f", "1.5")~", "<error: float expected for the specified format>"},
	{R"~("%s", 1)~", "<error: string expected for the specified format>"},
	{R"~("%s", null)~", "<error: string expected for the specified format>"},
};

TEST(Format, ProducesExactText)
{
	// %c of 66.7 and %d of 3.9 drop the fraction, giving B and 3. %.14g of 0.1 shows the value
	// held as a 32-bit float. A NUL in the format string ends it, so "a\x00%d" prints a without
	// needing an argument. Three-digit widths and precisions are refused.
	for (const FormatCase &c : kFormatCases) {
		SCOPED_TRACE(c.args);
		sqtest::Vm vm;
		// A compile or runtime error comes back as "<error: message>" in the output, which is what
		// the error rows expect.
		EXPECT_EQ(vm.run(std::string("print(format(") + c.args + "))"), c.expected);
	}
}

TEST(Format, ResultsObeyTheStringLengthLimit)
{
	// The doubling loop stops at exactly 8388608 characters, so two copies give 16777216. Any
	// longer result throws "string too long", including one whose extra length is in the format
	// string itself.
	sqtest::Vm vm;
	// 2^23 characters: two of them make exactly the longest string, three are too long
	EXPECT_EQ(vm.run(R"~(local big = "x"
		while (big.len() < 8388608) big += big
		print(format("%s%s", big, big).len() + " ")
		try { format("%s%s%s", big, big, big) } catch (e) print(e + " ")
		try { format("%s%s%s%s%s%s%s%s%s%s", big, big, big, big, big, big, big, big, big, big) } catch (e) print(e + " ")
		try { format(big + "%s%d", big, 1) } catch (e) print(e))~"),
		"16777216 string too long string too long string too long");
}

TEST(FormatApi, FormatsFromTheStackIntoTheScratchpad)
{
	// sqstd_format reads the format string at the given stack index and the arguments above it,
	// and hands back the text and its length through out and len. sq_settop resets the stack after
	// each call.
	sqtest::Vm vm;
	HSQUIRRELVM v = vm.v;
	SQInteger top = sq_gettop(v);
	sq_pushstring(v, "%s=%d (%.1f)", -1);
	sq_pushstring(v, "x", -1);
	sq_pushinteger(v, 5);
	sq_pushfloat(v, 2.25f);
	SQInteger len = 0;
	SQChar *out = nullptr;
	ASSERT_TRUE(SQ_SUCCEEDED(sqstd_format(v, top + 1, &len, &out)));
	// out is read with len rather than as a NUL-terminated string.
	EXPECT_EQ(std::string(out, (size_t)len), "x=5 (2.2)");

	sq_settop(v, top);
	sq_pushstring(v, "%d %d", -1);
	sq_pushinteger(v, 5);
	// A missing argument makes sqstd_format fail and leaves its message as the VM's last error.
	EXPECT_TRUE(SQ_FAILED(sqstd_format(v, top + 1, &len, &out)));
	EXPECT_EQ(vm.lastError(), "not enough paramters for the given format string");
	sq_settop(v, top);
}

// This is prepended to scripts by string-literal concatenation. show prints the piece count, a
// colon, then each piece in brackets, so split(",a,", ",") prints 1:[a].
#define SHOW "function show(p) { local s = p.len() + \":\"; foreach (x in p) s += \"[\" + x + \"]\"; print(s) }\n"

// split treats each character of its second argument as a separator and never returns empty
// pieces. Two-digit widths are accepted: %99d gives 99 characters, %.99f of 1.0 gives 101, and %c
// of 0 still yields one character.
static const ScriptCase kSplitStripCases[] = {
	{"split_drops_empty_pieces", SHOW R"~(show(split("a,,b;c", ",;")))~", "3:[a][b][c]"},
	{"split_ignores_leading_and_trailing_separators", SHOW R"~(show(split(",a,", ",")))~", "1:[a]"},
	{"split_of_only_separators_is_empty", SHOW R"~(show(split(",,,", ",")))~", "0:"},
	{"split_of_empty_text_is_empty", SHOW R"~(show(split("", ",")))~", "0:"},
	{"split_without_separator_in_text_keeps_it_whole", SHOW R"~(show(split("abc", ",")))~", "1:[abc]"},
	{"split_with_no_separators_fails", R"~(split("a b", ""))~", "<error: empty separators string>"},
	{"strip_removes_all_white_space", R"~(print("[" + strip("\t\n x y \r\n") + "][" + strip("") + "][" + strip("   ") + "]"))~",
		"[x y][][]"},
	{"lstrip_and_rstrip_remove_one_side",
		R"~(print("[" + lstrip(" \ta ") + "][" + rstrip(" a\n ") + "][" + lstrip("  ") + "][" + rstrip("") + "]"))~",
		"[a ][ a][][]"},
	{"format_widths_of_two_digits_and_nul_characters",
		R"~(print(format("%99d", 1).len() + " " + format("%.99f", 1.0).len() + " " + format("%c", 0).len()))~", "99 101 1"},
	{"string_functions_check_types", R"~(try { strip(1) } catch (e) print(e + "|")
		try { split("a", 1) } catch (e) print(e))~",
		"parameter 1 has an invalid type 'integer' ; expected: 'string'|"
		"parameter 2 has an invalid type 'integer' ; expected: 'string'"},
};

TEST(SplitAndStripScripts, PrintExactly) { expectPrints(kSplitStripCases); }
