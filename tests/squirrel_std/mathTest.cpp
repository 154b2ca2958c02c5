// Math functions: 32-bit float results, integer abs, the C runtime's random sequence.
#include "scriptCase.h"

// Each case runs in a fresh VM and must print exactly its expected text. Results are 32-bit
// floats, so castf2i shows their bit patterns and sqrt(2) compares equal to the literal 1.4142135.
// abs converts to an integer first: abs(-2.9) is 2, and abs of -2147483648 stays -2147483648. The
// random case reseeds before reading, so its numbers depend only on the seed and the runtime's
// rand, and 1000 draws must all fall in 0..RAND_MAX.
static const ScriptCase kMathCases[] = {
	{"functions_return_floats",
		R"~(print(sqrt(2) + " " + sin(0) + " " + cos(0) + " " + asin(1) + " " + acos(1) + " " + log(1) + " " + log10(1000) + " ")
		print(tan(0) + " " + atan(1) + " " + atan2(1, 1) + " " + pow(2, 0.5) + " " + floor(-2.5) + " " + ceil(-2.5) + " ")
		print(exp(1) + " " + fabs(-3) + " " + typeof sqrt(4) + " " + typeof fabs(-3)))~",
		"1.41421 0 1 1.5708 0 0 3 0 0.785398 0.785398 1.41421 -3 -2 2.71828 3 float float"},
	{"results_are_single_precision",
		R"~(print(castf2i(sqrt(2)) + " " + castf2i(PI) + " " + (sqrt(2) == 1.4142135)))~", "1068827891 1078530011 true"},
	{"abs_truncates_to_an_integer",
		R"~(print(abs(-7) + " " + abs(7) + " " + abs(-2.9) + " " + abs(-2147483647 - 1) + " " + typeof abs(1.5)))~",
		"7 7 2 -2147483648 integer"},
	{"constants",
		R"~(print(PI + " " + typeof PI + " " + RAND_MAX + " " + typeof RAND_MAX))~", "3.14159 float 32767 integer"},
	{"seeded_random_sequence_repeats",
		R"~(srand(1)
		print(rand() + " " + rand() + " " + rand() + " ")
		srand(42); local a = rand(); srand(42)
		print((a == rand()) + " ")
		local ok = true
		for (local i = 0; i < 1000; i++) { local r = rand(); if (r < 0 || r > RAND_MAX) ok = false }
		print(ok))~",
		"41 18467 6334 true true"},
	{"arguments_are_checked",
		R"~(try { sqrt("x") } catch (e) print(e + "|")
		try { pow(1) } catch (e) print(e + "|")
		try { rand(1) } catch (e) print(e + "|")
		try { srand(null) } catch (e) print(e))~",
		"parameter 1 has an invalid type 'string' ; expected: 'integer|float'|wrong number of parameters|"
		"wrong number of parameters|parameter 1 has an invalid type 'null' ; expected: 'integer|float'"},
	{"domain_errors_give_nan_or_infinity_not_errors",
		R"~(local n = sqrt(-1); local inf = log(0)
		print((inf < 0) + " " + typeof n))~",
		"true float"},
};

// Cases run in table order, and a failure is labelled with the case's name.
TEST(MathScripts, PrintExactly) { expectPrints(kMathCases); }
