// Bad input never crashes: mutated sources and bytecode, runaway recursion, huge strings and structures.
// Mutations use fixed seeds, so every run checks the same inputs.
#include "ostrelPaths.h"
#include "sq_test_util.h"
#include "sqfuncproto.h"
#include "sqtools.h"
#include "sqvm.h"
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Collects the script text of every case in both case files into one pool; every mutation test
// picks its base sources and splice material from this list.
std::vector<std::string> corpus()
{
	std::vector<std::string> scripts;
	for (const char *file : {SQ_TEST_DATA_DIR "/checklist.txt", SQ_TEST_DATA_DIR "/core_cases.txt"})
		for (const SqCase &c : sq_load_cases(file))
			scripts.push_back(c.script);
	return scripts;
}

// Small 64-bit linear congruential generator, so a fixed seed gives the same mutation sequence on
// every run.
struct Rng {
	uint64_t s;
	uint32_t next()
	{
		// The low bits of an LCG repeat with short periods, so only the top bits are returned (s
		// >> 33 leaves 31 bits).
		s = s * 6364136223846793005ull + 1442695040888963407ull;
		return (uint32_t)(s >> 33);
	}
	// Returns a value in [0, n); n == 0 yields 0 instead of dividing by zero, which callers rely
	// on for empty strings.
	size_t below(size_t n) { return n ? next() % n : 0; }
};

// Tokens, keywords, comment and string openers and stray bytes that break syntax in plausible ways
// when spliced into a valid script.
const char *const g_fragments[] = {"{", "}", "(", ")", "[", "]", ";", "\n", ",", ".", "::", "<-", "=", "==", "+",
	"-", "*", "/", "%", "++", "--", "&&", "||", "?", ":", "</", "/>", "\"", "'", "@\"", "\\", "#", "0x", "08",
	"1.5e", " function ", " class ", " extends ", " local ", " return ", " yield ", " resume ", " delete ",
	" delegate ", " clone ", " typeof ", " foreach ", " in ", " try ", " catch ", " throw ", " switch ", " case ",
	" default ", " break ", " continue ", " const ", " enum ", " static ", " vargv ", " vargc ", " this ",
	" parent ", " constructor ", " null ", " instanceof ", "/*", "*/", "//", "\x01", "\xff", "...", " if ", " else ",
	" while ", " do ", " for "};

// Applies 1 to 4 random edits at a position in [0, size]: erase 1-8 chars, insert a fragment,
// overwrite one byte, duplicate up to 19 chars of itself, or splice up to 59 chars from another
// corpus script. For example, below(4) == 2 gives three rounds.
std::string mutate(const std::string &src, const std::vector<std::string> &all, Rng &rng)
{
	std::string s = src;
	int rounds = 1 + (int)rng.below(4);
	for (int r = 0; r < rounds; r++) {
		size_t pos = rng.below(s.size() + 1);
		switch (rng.below(5)) {
		case 0:
			// erase clamps the count to what remains, so pos == size erases nothing.
			s.erase(pos, rng.below(8) + 1);
			break;
		case 1:
			s.insert(pos, g_fragments[rng.below(sizeof(g_fragments) / sizeof(g_fragments[0]))]);
			break;
		case 2:
			// Without this guard, below(0) would return 0 and the code would write into index 0 of
			// an empty string.
			if (!s.empty())
				s[rng.below(s.size())] = (char)rng.next();
			break;
		case 3: {
			size_t len = rng.below(20);
			// substr at a start equal to size returns an empty string, and a long len is clamped,
			// so every choice stays in range.
			s.insert(pos, s.substr(rng.below(s.size() + 1), len));
			break;
		}
		default: {
			const std::string &other = all[rng.below(all.size())];
			size_t from = rng.below(other.size() + 1);
			s.insert(pos, other.substr(from, rng.below(60)));
			break;
		}
		}
	}
	return s;
}

// Runs possibly endless code with a bounded amount of work.
void run_bounded(SqVm &vm, const std::string &src)
{
	// Mutations easily create endless loops; the ops limit turns them into a runtime error so the
	// test cannot hang.
	sq_setopslimit(vm.v, 20000);
	vm.run(src);
	// Running the collector afterwards walks whatever objects the broken script left behind.
	vm.run("::collectgarbage()");
}

TEST(SqRobustness, MutatedSourcesNeverCrashTheCompiler)
{
	std::vector<std::string> all = corpus();
	Rng rng{12345};
	SqVm vm;
	for (int n = 0; n < 600; n++) {
		std::string src = mutate(all[rng.below(all.size())], all, rng);
		// The result is ignored on purpose: only the absence of a crash is checked. Resetting the
		// top discards the closure or error so the stack does not grow over 600 iterations.
		sq_compilebuffer(vm.v, src.data(), (SQInteger)src.size(), "fuzz.nut", SQFalse);
		sq_settop(vm.v, 0);
	}
}

TEST(SqRobustness, MutatedScriptsRunWithoutCrashing)
{
	std::vector<std::string> all = corpus();
	Rng rng{777};
	int ran = 0;
	SqVm compiler;
	for (int n = 0; n < 1200; n++) {
		std::string src = mutate(all[rng.below(all.size())], all, rng);
		// Only sources that compile are run; each gets a fresh VM so globals and limits from one
		// mutated script never affect the next.
		if (SQ_FAILED(sq_compilebuffer(compiler.v, src.data(), (SQInteger)src.size(), "fuzz.nut", SQFalse)))
			continue;
		sq_settop(compiler.v, 0);
		ran++;
		SqVm vm;
		run_bounded(vm, src);
	}
	// Requires enough compilable mutations that the test actually exercises execution.
	EXPECT_GT(ran, 80);
}

// Appends each chunk to the target string and reports the full size as written.
SQInteger write_to_string(SQUserPointer up, SQUserPointer p, SQInteger size)
{
	((std::string *)up)->append((const char *)p, (size_t)size);
	return size;
}

// Read position into a string, shared across successive reader callbacks.
struct Cursor {
	const std::string *data;
	size_t pos;
};

SQInteger read_from_string(SQUserPointer up, SQUserPointer p, SQInteger size)
{
	Cursor *c = (Cursor *)up;
	// Clamps to the bytes left, so a truncated stream produces a short read and then 0 instead of
	// reading past the end.
	size_t n = std::min((size_t)size, c->data->size() - c->pos);
	if (n)
		memcpy(p, c->data->data() + c->pos, n);
	c->pos += n;
	return (SQInteger)n;
}

// Reads a closure stream and, when the reader accepts it, runs it with a bounded amount of work.
bool load_and_run(SqVm &vm, const std::string &stream, SQInteger opslimit)
{
	Cursor c{&stream, 0};
	if (SQ_FAILED(sq_readclosure(vm.v, read_from_string, &c)))
		return false;
	sq_setopslimit(vm.v, opslimit);
	sq_pushroottable(vm.v);
	// Calls with the root table as the only argument (this) and keeps no return value.
	sq_call(vm.v, 1, SQFalse, SQFalse);
	sq_settop(vm.v, 0);
	sq_collectgarbage(vm.v);
	return true;
}

TEST(SqRobustness, MutatedBytecodeIsRejectedOrRunsSafely)
{
	std::vector<std::string> all = corpus();
	Rng rng{4242};
	int accepted = 0;
	for (int n = 0; n < 150; n++) {
		const std::string &src = all[rng.below(all.size())];
		std::string stream;
		{
			// The scoped VM is destroyed before the corrupted copies are loaded, so only the
			// serialized bytes carry over.
			SqVm vm;
			if (SQ_FAILED(sq_compilebuffer(vm.v, src.data(), (SQInteger)src.size(), "bc.nut", SQFalse)))
				continue;
			ASSERT_TRUE(SQ_SUCCEEDED(sq_writeclosure(vm.v, write_to_string, &stream)));
		}
		SqVm vm;
		for (int m = 0; m < 20; m++) {
			std::string bad = stream;
			// Each copy gets 1 to 3 edits: a random byte, a single flipped bit, or truncation at a
			// random offset.
			int flips = 1 + (int)rng.below(3);
			for (int f = 0; f < flips; f++) {
				size_t at = rng.below(bad.size());
				switch (rng.below(3)) {
				case 0:
					bad[at] = (char)rng.next();
					break;
				case 1:
					bad[at] ^= (char)(1 << rng.below(8));
					break;
				default:
					bad.resize(at);
					break;
				}
				// After truncation to zero, another round would index an empty string, so editing
				// stops.
				if (bad.empty())
					break;
			}
			if (load_and_run(vm, bad, 20000))
				accepted++;
		}
	}
	// At least one corrupted stream must pass the reader, so the execution path runs on bad
	// bytecode too.
	EXPECT_GT(accepted, 0);
}

// Depth-first walk that collects pointers to the instructions of a prototype and all nested
// prototypes, so single instructions can be patched in place.
void collect_instructions(SQFunctionProto *f, std::vector<SQInstruction *> &out)
{
	for (SQInteger i = 0; i < (SQInteger)f->_instructions.size(); i++)
		out.push_back(&f->_instructions[i]);
	for (SQInteger i = 0; i < (SQInteger)f->_functions.size(); i++)
		collect_instructions(_funcproto(f->_functions[i]), out);
}

// Every instruction gets register operands that name the same register (or the next ones) in each way;
// whatever the reader accepts must run without touching freed or foreign memory.
TEST(SqRobustness, AliasedRegistersInBytecodeNeverCrashTheVm)
{
	// Covers foreach, generators, classes, varargs, try/catch, delegates, default parameters,
	// clone, delete and bitwise operators, giving many opcodes whose operands get aliased.
	const char *const scripts[] = {
		"local a = [1, 2, 3], s = 0\nforeach (k, v in a) s += k * v\n"
		"foreach (k, v in { x = 1, y = 2 }) s += v\nforeach (c in \"ab\") s += c\nreturn s",
		"function g(n) { for (local i = 0; i < n; i++) yield i }\nlocal t = 0\n"
		"foreach (i, v in g(3)) t += v\nlocal h = g(2)\nt += resume h\nreturn t",
		"class C { x = 1; function m(a) { return this.x + a } }\nlocal c = C()\nc.x += 2\nc.x++\n"
		"local t = { n = 1 }\nt.n *= 3\nreturn c.m(t.n) + (c instanceof C ? 1 : 0)",
		"local t = {}, r = 0\nt.f <- function(...) { return vargc + (vargc ? vargv[0] : 0) }\n"
		"try { r = t.f(1, 2) ; throw r } catch (e) { r = e }\nlocal d = delegate { k = 5 } : {}\n"
		"return r + d.k + (\"k\" in d ? 1 : 0) + typeof r",
		"local x = 5, f = function(y = 2) : (x) { return x + y }\nlocal a = [f(), f(1)]\na.append(-a[0])\n"
		"local b = clone a\nlocal tt = { q = 1 }\ndelete tt.q\nreturn b.len() + (x << 2) + (x & 3) + (~x)",
	};
	const int variants = 9;
	int accepted = 0;
	for (const char *src : scripts) {
		SqVm compiler;
		ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(compiler.v, src, (SQInteger)strlen(src), "alias.nut", SQFalse)))
			<< src;
		{
			SqVm check;
			// Confirms each script runs unmodified, so any later failure comes only from the
			// patched operands.
			ASSERT_TRUE(check.run(src).ok) << src;
		}
		std::vector<SQInstruction *> code;
		// The compiled closure sits on top of the compiler's stack; serializing it after a patch
		// captures the edited instruction.
		collect_instructions(_closure(stack_get(compiler.v, -1))->Proto(), code);
		SqVm vm;
		for (SQInstruction *ins : code) {
			for (int k = 0; k < variants; k++) {
				SQInstruction orig = *ins;
				switch (k) {
				case 0: ins->a = ins->b; break;
				case 1: ins->a = ins->c; break;
				case 2: ins->b = ins->a; break;
				case 3: ins->c = ins->a; break;
				case 4: ins->b = ins->c; break;
				// The cast wraps, so b == 255 gives a == 0.
				case 5: ins->a = (uint8_t)(ins->b + 1); break;
				case 6: ins->a = (uint8_t)(ins->b + 2); break;
				case 7: ins->b = (uint8_t)(ins->a + 1); break;
				default: ins->c = (uint8_t)(ins->b + 1); break;
				}
				// A variant that changes nothing, for example a already equal to b, would only
				// repeat the original stream, so it is skipped.
				bool same = memcmp(&orig, ins, sizeof(orig)) == 0;
				std::string stream;
				if (!same)
				{
					ASSERT_TRUE(SQ_SUCCEEDED(sq_writeclosure(compiler.v, write_to_string, &stream)));
				}
				*ins = orig;
				if (same)
					continue;
				if (load_and_run(vm, stream, 5000))
					accepted++;
			}
		}
	}
	EXPECT_GT(accepted, 100);
}

// A foreach whose key, value or iterator register is the container's is refused when loaded.
TEST(SqRobustness, ForeachRegistersOverlappingTheContainerAreRefused)
{
	const char *src = "local s = 0\nforeach (k, v in [1, 2, 3]) s += v\nreturn s";
	SqVm compiler;
	ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(compiler.v, src, (SQInteger)strlen(src), "fe.nut", SQFalse)));
	std::vector<SQInstruction *> code;
	collect_instructions(_closure(stack_get(compiler.v, -1))->Proto(), code);
	SQInstruction *fe = nullptr;
	for (SQInstruction *ins : code)
		if (ins->op == OP_FOREACH)
			fe = ins;
	ASSERT_NE(fe, nullptr);
	SQInstruction orig = *fe;
	for (int off = 0; off < 3; off++) {
		// Offsets 0, 1 and 2 place a on b and on the two registers after it.
		fe->a = (uint8_t)(orig.b + off);
		std::string stream;
		ASSERT_TRUE(SQ_SUCCEEDED(sq_writeclosure(compiler.v, write_to_string, &stream)));
		SqVm vm;
		Cursor c{&stream, 0};
		EXPECT_TRUE(SQ_FAILED(sq_readclosure(vm.v, read_from_string, &c))) << off;
	}
	*fe = orig;
}

TEST(SqRobustness, RandomBytesAreNotABytecodeStream)
{
	Rng rng{99};
	for (int n = 0; n < 200; n++) {
		// Lengths range from 0 to 199 bytes; on odd iterations the first two bytes are set to a
		// fixed value.
		std::string junk(rng.below(200), '\0');
		for (char &ch : junk)
			ch = (char)rng.next();
		if (n % 2 && junk.size() >= 2) {
			junk[0] = (char)0xFA;
			junk[1] = (char)0xFA;
		}
		SqVm vm;
		Cursor c{&junk, 0};
		SQInteger top = sq_gettop(vm.v);
		if (SQ_FAILED(sq_readclosure(vm.v, read_from_string, &c))) {
			// A rejected stream must leave the stack exactly as it was; accepted junk is not
			// checked.
			EXPECT_EQ(sq_gettop(vm.v), top);
		}
	}
}

TEST(SqRobustness, DeeplyNestedSourceIsACompileError)
{
	// Each opener is repeated 20000 times, which must give a compile error with a message rather
	// than exhausting the native stack during parsing.
	for (const char *open : {"(", "[", "{ a = ", "-", "!", "function() { return "}) {
		std::string src = "local x = ";
		for (int i = 0; i < 20000; i++)
			src += open;
		SqRun r = sq_run(src);
		EXPECT_FALSE(r.compiled) << open;
		EXPECT_FALSE(r.error.empty());
	}
	std::string blocks(50000, '{');
	EXPECT_FALSE(sq_run(blocks).compiled);
	// ordinary nesting depths compile
	std::string ok = "local x = ";
	// Forty levels of nesting stay within the limit, so the depth check does not reject ordinary
	// code.
	for (int i = 0; i < 40; i++)
		ok += "[";
	for (int i = 0; i < 40; i++)
		ok += "]";
	EXPECT_TRUE(sq_run(ok).ok);
}

TEST(SqRobustness, TooManyRegistersIsACompileError)
{
	std::string src = "function f() {\n";
	// Three hundred locals in one function exceed the register count, and the exact compiler
	// message is checked.
	for (int i = 0; i < 300; i++)
		src += "local v" + std::to_string(i) + " = " + std::to_string(i) + "\n";
	src += "}";
	SqRun r = sq_run(src);
	EXPECT_EQ(r.error, "internal compiler error: too many locals");
}

TEST(SqRobustness, HugeLiteralsAndIdentifiersCompile)
{
	// 2 << 20 is 2097152 characters, which is why the printed length must equal that number.
	std::string lit(2 << 20, 'q');
	std::string src = "local s = \"" + lit + "\"\nlocal " + std::string(100000, 'n') + " = 1\nprint(s.len())";
	SqRun r = sq_run(src);
	EXPECT_TRUE(r.ok) << r.error;
	EXPECT_EQ(r.out, std::to_string(lit.size()));
}

TEST(SqRobustness, RunawayStringGrowthStopsWithAnError)
{
	// s doubles from 16 characters; 16777216 is the last length that succeeds, the next doubling
	// throws, and s keeps its previous value.
	SqRun r = sq_run("local s = \"0123456789abcdef\"\ntry { while (true) s += s } catch (e) print(e + \" \" + s.len())");
	EXPECT_EQ(r.out, "string too long 16777216");
}

TEST(SqRobustness, HugeArraysAreRefused)
{
	// Both the constructor and resize must refuse 1 << 30 elements with a catchable error.
	SqRun r = sq_run("try { array(1 << 30) } catch (e) print(e + \"|\")\ntry { [].resize(1 << 30) } catch (e) print(e)");
	EXPECT_EQ(r.out, "array too big|array too big");
}

TEST(SqRobustness, LongChainsAreMarkedAndFreedWithoutRecursion)
{
	// A 100000-link table chain and 60000 nested arrays would overflow the native stack if marking
	// or freeing recursed once per link.
	SqRun r = sq_run("local head = null\nfor (local i = 0; i < 100000; i++) head = { next = head }\n"
					 "local a = []\nfor (local i = 0; i < 60000; i++) a = [a]\n"
					 "::collectgarbage()\nhead = null\na = null\nprint(\"done\")");
	EXPECT_TRUE(r.ok) << r.error;
	EXPECT_EQ(r.out, "done");
}

TEST(SqRobustness, NativeRecursionIsLimited)
{
	// The sort comparator calls f, which sorts again, so native calls nest without end; printing
	// "usable" afterwards shows the VM recovered.
	SqRun r = sq_run("function f(x) { return [1, 2].sort(function(a, b) { return f(a) }) }\n"
					 "try { f(1) } catch (e) print(e + \"\\n\")\nprint(\"usable\")");
	EXPECT_EQ(r.out, "Native stack overflow\nusable");
	r = sq_run("function t() { return newthread(t).call() }\ntry { t() } catch (e) print(e)");
	EXPECT_EQ(r.out, "Native stack overflow");
}

// A native that calls back into the VM counts twice toward the limit of 100 nested native calls:
// the native itself and the VM's run of the closure it calls. Recursion through pcall or a sort
// compare stops at about 50 levels.
TEST(SqRobustness, RecursionThroughNativesStopsAtHalfTheNativeLimit)
{
	struct Case {
		const char *through, *src;
	} cases[] = {
		{"pcall", "::depth <- 0\nfunction f(n) { ::depth = n; return f.pcall(this, n + 1) }\n"},
		{"sort", "::depth <- 0\nfunction f(n) { ::depth = n; return [1, 2].sort(function(a, b) { return f(::depth + 1) }) }\n"},
	};
	for (const Case &c : cases) {
		// Each level stores its number in ::depth before recursing, so the printed value is the
		// deepest level reached.
		SqRun r = sq_run(std::string(c.src) + "try { f(1) } catch (e) print(e + \" \" + ::depth)");
		EXPECT_EQ(r.out, "Native stack overflow 50") << c.through;
	}
}

TEST(SqRobustness, TheVmStaysUsableAfterErrors)
{
	SqVm vm;
	for (int i = 0; i < 5; i++) {
		// Deep recursion, a thrown table, a generator that throws on its second resume, and a
		// syntax error are repeated five times on one VM.
		EXPECT_FALSE(vm.run("function r() { return r() + 1 }\nr()").ok);
		EXPECT_FALSE(vm.run("throw {}").ok);
		EXPECT_FALSE(vm.run("local g = function() { yield 1; throw 2 }()\nresume g\nresume g").ok);
		EXPECT_FALSE(vm.run("}").compiled);
	}
	SqRun r = vm.run("print(\"still fine\")");
	EXPECT_EQ(r.out, "still fine");
	// A top of 0 shows that none of the failed runs left values on the stack.
	EXPECT_EQ(sq_gettop(vm.v), 0);
}

} // namespace

TEST(SqRobustness, EndlessScriptsStopAtTheExecutionLimit)
{
	SqVm vm;
	sq_setopslimit(vm.v, 1000);
	for (const char *src : {"while (true) {}", "for (;;) try {} catch (e) {}", "function f() { return f() } f()",
			 "local g = function() { while (1) yield 1 }(); foreach (x in g) {}"}) {
		SqRun r = vm.run(src);
		EXPECT_EQ(r.error, "execution limit exceeded") << src;
		// The limit is set again after each script, so every script runs under the same limit of
		// 1000.
		sq_setopslimit(vm.v, 1000);
	}
}
