// Standard-library behaviours observable through print: each script runs in a fresh VM.
#include "scriptCase.h"

// Each script prints one line per group of results. split drops the empty piece between the two
// commas, so "a,,b;c" gives three parts, and %c turns 65 into A. abs(-1.5) is the integer 1.
// writen stores 0x41424344 as four bytes, the first of which reads back as 68, and readn returns
// the whole integer; castf2i(1.0) is the bit pattern of 1.0 as a 32-bit float. Reading b[10] past
// the end throws.
static const ScriptCase kStdlibCases[] = {
	{"string_library",
		R"~(print(format("%d|%5.2f|%s|%x|%%|%c|%-3d|", 42, 3.14159, "str", 255, 65, 7) + "\n")
local parts = split("a,,b;c", ",;")
print(parts.len() + " " + parts[1] + " [" + strip("  x y  ") + "] [" + lstrip("  x ") + "] [" + rstrip(" x  ") + "]\n")
try { format("%d", "x") } catch (e) print(e + "\n")
try { format("%d") } catch (e) print(e + "\n")
try { format("%s", 1) } catch (e) print(e + "\n")
)~",
		R"~(42| 3.14|str|ff|%|A|7  |
3 b [x y] [x ] [ x]
integer expected for the specified format
not enough paramters for the given format string
string expected for the specified format
)~"},
	{"regular_expressions",
		R"~(local ex = regexp("[a-z]+")
local r = ex.search("123 abc 456")
print(r.begin + " " + r.end + " " + ex.match("abc") + " " + ex.match("abc1") + " " + (ex.search("123") == null) + " " + typeof ex + "\n")
local ex2 = regexp("(\\d+)-(\\d+)")
local cap = ex2.capture("tel 12-345")
print(cap.len() + " " + cap[0].begin + "-" + cap[0].end + " " + cap[1].begin + "-" + cap[1].end + " " + cap[2].begin + "-" + cap[2].end + " " + ex2.subexpcount() + "\n")
print(regexp("a*a").match("aaa") + " " + regexp("^ab|cd$").match("cd") + "\n")
try { regexp("(ab") } catch (e) print(e + "\n")
)~",
		R"~(4 7 true false true regexp
3 4-10 4-6 7-10 3
false true
expected paren
)~"},
	{"math_library",
		R"~(print(floor(2.7) + " " + ceil(2.1) + " " + abs(-5) + " " + fabs(-2.5) + " " + sqrt(16) + " " + pow(2, 10) + " " + (PI > 3.14159 && PI < 3.1416) + " " + typeof floor(1) + " " + typeof abs(-1.5) + " " + abs(-1.5) + "\n")
)~",
		R"~(2 3 5 2.5 4 1024 true float integer 1
)~"},
	{"blob",
		R"~(local b = blob()
b.writen(0x41424344, 'i')
print(b.len() + " " + b[0] + " " + typeof b + " " + b.tell() + " " + b.eos() + "\n")
b.seek(0)
print(b.readn('i') + " " + castf2i(1.0) + " " + b.eos() + "\n")
try { print(b[10]) } catch (e) print(e + "\n")
b.resize(8)
print(b.len() + "\n")
)~",
		R"~(4 68 blob 4 1
1094861636 1065353216 1
the index '10' does not exist
4
)~"},
};

// Each script runs in its own VM and must print exactly its expected text, newlines included.
TEST(StdlibScripts, PrintExactly) { expectPrints(kStdlibCases); }
