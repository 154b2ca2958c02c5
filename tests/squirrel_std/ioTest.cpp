// The file class, the standard streams, and loading, running and saving scripts.
#include "sqstdTestUtil.h"

#include <cstring>
#include <string>

using sqtest::TempDir;
using sqtest::Vm;

// Makes `name` in `dir` available to scripts as the global `path`.
static void setPath(Vm &vm, const std::string &path)
{
	// The stack holds root, key and value, so -3 is the root table. A later call replaces the
	// value, which tests that call this more than once rely on.
	HSQUIRRELVM v = vm.v;
	sq_pushroottable(v);
	sq_pushstring(v, "path", -1);
	sq_pushstring(v, path.c_str(), -1);
	sq_newslot(v, -3, SQFalse);
	sq_pop(v, 1);
}

TEST(FileClass, WritesAndReadsBackBinaryNumbers)
{
	TempDir dir;
	Vm vm;
	setPath(vm, dir.file("data.bin"));
	// 'i' and 'f' take 4 bytes each and 's' takes 2, so the length and the position are both 10;
	// flush returns 1.
	EXPECT_EQ(vm.run(R"~(local f = file(path, "wb")
		f.writen(1234, 'i'); f.writen(1.5, 'f'); f.writen(-1, 's')
		print(f.flush() + " " + f.len() + " " + f.tell() + " " + typeof f + " "))~"),
		"1 10 10 file ");
	// Little-endian bytes: 1234 is 0x04D2, 1.5f is 0x3FC00000, and -1 as 16 bits is FF FF.
	EXPECT_EQ(dir.read("data.bin"), std::string("\xD2\x04\x00\x00\x00\x00\xC0\x3F\xFF\xFF", 10));
	// The 16-bit -1 read back as 'w' is 65535. Reading past the end raises an io error and eos
	// becomes 1. At offset 2 an 's' reads the zero high half of 1234, and the byte two from the
	// end read as 'c' is 0xFF, so -1.
	EXPECT_EQ(vm.run(R"~(local f = file(path, "rb")
		print(f.len() + " " + f.readn('i') + " " + f.readn('f') + " " + f.readn('w') + " " + (f.eos() == null) + " ")
		try { f.readn('b') } catch (e) print(e + " ")
		print(f.eos() + " " + f.seek(2) + " " + f.readn('s') + " " + f.seek(-2, 'e') + " " + f.readn('c')))~"),
		"10 1234 1.5 65535 false io error 1 0 0 0 -1");
}

TEST(FileClass, EosAnswersOneOnceTheLastByteIsRead)
{
	TempDir dir;
	Vm vm;
	setPath(vm, dir.file("two.bin"));
	// Right after writing, the position is at the end, so eos is already 1.
	EXPECT_EQ(vm.run(R"~(local f = file(path, "wb+")
		f.writen(1, 'b'); f.writen(2, 'b')
		print(f.eos() + " ")
		f.seek(0)
		print((f.eos() == null) + " ")
		f.readn('b')
		print((f.eos() == null) + " ")
		f.readn('b')
		print(f.eos() + " " + typeof f.eos() + " ")
		f.seek(1)
		print((f.eos() == null) + " " + f.readn('b')))~"),
		"1 true true 1 integer true 2");
}

TEST(FileClass, ReadingAfterWritingNeedsNoSeekFromTheScript)
{
	TempDir dir;
	Vm vm;
	setPath(vm, dir.file("rw.bin"));
	// Reading byte 0 gives 4, the low byte of 0x01020304; the write then lands at offset 1,
	// turning the bytes into 04 09 02 01, which is 0x01020904.
	EXPECT_EQ(vm.run(R"~(local f = file(path, "w+b")
		f.writen(0x01020304, 'i'); f.seek(0)
		print(f.readn('b') + " ")
		f.writen(9, 'b')
		f.seek(0)
		print(f.readn('i')))~"),
		"4 " + std::to_string(0x01020904));
}

TEST(FileClass, BlobsMoveBetweenFilesAndMemory)
{
	TempDir dir;
	Vm vm;
	setPath(vm, dir.file("blob.bin"));
	// 68 is the first byte, the low byte of 0x41424344. Setting f to null drops the writing file
	// object before the path is opened again for reading.
	EXPECT_EQ(vm.run(R"~(local b = blob(); b.writen(0x41424344, 'i')
		local f = file(path, "wb")
		print(f.writeblob(b) + " ")
		f = null
		f = file(path, "rb")
		local c = f.readblob(100)
		print(c.len() + " " + c[0] + " " + typeof c + " ")
		try { f.readblob(1) } catch (e) print(e))~"),
		"4 4 68 blob no data left to read");
}

TEST(FileClass, BadArgumentsAreReported)
{
	TempDir dir;
	Vm vm;
	// The folder does not exist, so the open fails.
	setPath(vm, dir.file("missing/x.txt"));
	EXPECT_EQ(vm.run(R"~(try { file(path, "r") } catch (e) print(e + "|")
		try { file(1, 2) } catch (e) print(e + "|")
		try { file("a") } catch (e) print(e + "|")
		try { file.instance().tell() } catch (e) print(e + "|")
		try { file.constructor.call(blob(), path, "r") } catch (e) print(e))~"),
		"cannot open file|wrong parameter|wrong number of parameters|the stream is invalid|invalid type tag");
}

TEST(FileClass, StandardStreamsAreFiles)
{
	Vm vm;
	EXPECT_EQ(vm.run(R"~(print(typeof stdout + " " + typeof stdin + " " + typeof stderr + " " + (stdout instanceof stream) + " " + stderr.flush()))~"),
		"file file file true 1");
	SQFILE f = nullptr;
	sq_pushroottable(vm.v);
	sq_pushstring(vm.v, "stderr", -1);
	ASSERT_TRUE(SQ_SUCCEEDED(sq_get(vm.v, -2)));
	ASSERT_TRUE(SQ_SUCCEEDED(sqstd_getfile(vm.v, -1, &f)));
	// The stderr global wraps the C library's own stderr handle.
	EXPECT_EQ(f, (SQFILE)stderr);
	sq_pop(vm.v, 2);
}

TEST(FileApi, CreatedFilesWrapTheHandleAndOthersAreNotFiles)
{
	TempDir dir;
	Vm vm;
	HSQUIRRELVM v = vm.v;
	SQFILE handle = sqstd_fopen(dir.file("api.txt").c_str(), "wb");
	ASSERT_NE(handle, nullptr);
	ASSERT_TRUE(SQ_SUCCEEDED(sqstd_createfile(v, handle, SQTrue)));
	SQFILE back = nullptr;
	ASSERT_TRUE(SQ_SUCCEEDED(sqstd_getfile(v, -1, &back)));
	EXPECT_EQ(back, handle);
	EXPECT_EQ(sqstd_fwrite((SQUserPointer) "abc", 1, 3, back), 3);
	EXPECT_EQ(sqstd_ftell(back), 3);
	sq_pop(v, 1); // the owning file object closes the handle
	EXPECT_EQ(dir.read("api.txt"), "abc");

	// A table gives "not a file"; a blob is rejected as well, even though it is a stream.
	sq_newtable(v);
	EXPECT_TRUE(SQ_FAILED(sqstd_getfile(v, -1, &back)));
	EXPECT_EQ(vm.lastError(), "not a file");
	sq_pop(v, 1);
	sqstd_createblob(v, 4);
	EXPECT_TRUE(SQ_FAILED(sqstd_getfile(v, -1, &back)));
	sq_pop(v, 1);
}

TEST(FileApi, StdioWrappersSeekWithTheirOwnOrigins)
{
	TempDir dir;
	dir.write("seek.txt", "0123456789");
	SQFILE f = sqstd_fopen(dir.file("seek.txt").c_str(), "rb");
	ASSERT_NE(f, nullptr);
	char c = 0;
	// From "0123456789", two bytes before the end is '8'. SEEK_SET 2 followed by SEEK_CUR 3 gives
	// 5, and an unknown origin returns -1. feof is 0 because no read has gone past the end.
	EXPECT_EQ(sqstd_fseek(f, -2, SQ_SEEK_END), 0);
	EXPECT_EQ(sqstd_fread(&c, 1, 1, f), 1);
	EXPECT_EQ(c, '8');
	EXPECT_EQ(sqstd_fseek(f, 2, SQ_SEEK_SET), 0);
	EXPECT_EQ(sqstd_fseek(f, 3, SQ_SEEK_CUR), 0);
	EXPECT_EQ(sqstd_ftell(f), 5);
	EXPECT_EQ(sqstd_fseek(f, 0, 99), -1);
	EXPECT_EQ(sqstd_feof(f), 0);
	EXPECT_EQ(sqstd_fflush(f), 0);
	EXPECT_EQ(sqstd_fclose(f), 0);
	EXPECT_EQ(sqstd_fopen(dir.file("none/none").c_str(), "rb"), nullptr);
}

TEST(ScriptFiles, DofileRunsWithTheCallersThisAndReturnsTheResult)
{
	TempDir dir;
	dir.write("add.nut", "return this.x + 1\n");
	Vm vm;
	setPath(vm, dir.file("add.nut"));
	// dofile uses the caller's this: at the root x is 1, giving 2, and inside t x is 41, giving
	// 42.
	EXPECT_EQ(vm.run(R"~(x <- 1
		local t = { x = 41, run = function(p) { return dofile(p) } }
		print(dofile(path) + " " + t.run(path)))~"),
		"2 42");
}

TEST(ScriptFiles, LoadfileCompilesWithoutRunning)
{
	TempDir dir;
	dir.write("side.nut", "::ran <- true\nreturn 7\n");
	dir.write("bad.nut", "local = 1\n");
	Vm vm;
	setPath(vm, dir.file("side.nut"));
	// The function is returned unrun, so ran is missing until f() is called.
	EXPECT_EQ(vm.run(R"~(local f = loadfile(path)
		print(typeof f + " " + ("ran" in getroottable()) + " " + f() + " " + ran))~"),
		"function false 7 true");
	setPath(vm, dir.file("bad.nut"));
	// The compile error arrives as the bare message, and a missing file gives "cannot open the
	// file".
	EXPECT_EQ(vm.run(R"~(try { loadfile(path) } catch (e) print(e + "|")
		try { dofile(path + ".none") } catch (e) print(e))~"),
		"expected 'IDENTIFIER'|cannot open the file");
}

struct EncodingCase {
	const char *name;
	std::string bytes;
	const char *expected;
};

// Writes the byte-order mark and then each 16-bit unit in the chosen order; é is a single unit.
static std::string utf16(const std::u16string &s, bool bigendian)
{
	std::string out = bigendian ? "\xFE\xFF" : "\xFF\xFE";
	for (char16_t c : s) {
		char lo = (char)(c & 0xFF), hi = (char)(c >> 8);
		out += bigendian ? hi : lo;
		out += bigendian ? lo : hi;
	}
	return out;
}

TEST(ScriptFiles, SourceEncodingIsRecognisedByItsMark)
{
	// Every encoding yields the UTF-8 string "café" with len 5, since é takes two bytes. The
	// broken mark needs an explicit length of 11, 3 mark bytes plus 8 for "return 1", because it
	// holds a NUL. An empty file returns null. The error text is matched exactly as the library
	// produces it.
	const EncodingCase cases[] = {
		{"plain", "return \"caf\xC3\xA9\"", "caf\xC3\xA9 5"},
		{"utf8_mark", "\xEF\xBB\xBFreturn \"caf\xC3\xA9\"", "caf\xC3\xA9 5"},
		{"utf16_little_endian", utf16(u"return \"caf\u00E9\"", false), "caf\xC3\xA9 5"},
		{"utf16_big_endian", utf16(u"return \"caf\u00E9\"", true), "caf\xC3\xA9 5"},
		{"broken_utf8_mark", std::string("\xEF\xBB\x00return 1", 11), "Unrecognozed ecoding"},
		{"empty", "", "null"},
	};
	TempDir dir;
	Vm vm;
	setPath(vm, dir.file("enc.nut"));
	for (const EncodingCase &c : cases) {
		SCOPED_TRACE(c.name);
		// The same file is overwritten for each case, and one VM runs them all.
		dir.write("enc.nut", c.bytes);
		EXPECT_EQ(vm.run(R"~(try { local s = dofile(path); print(s == null ? "null" : s + " " + s.len()) } catch (e) print(e))~"),
			c.expected);
	}
}

TEST(ScriptFiles, ClosuresSurviveARoundTripThroughABytecodeFile)
{
	TempDir dir;
	Vm vm;
	setPath(vm, dir.file("code.cnut"));
	// 7 * (1 + 2 + 3) = 42, joined with "!"; loadfile and dofile both accept the bytecode file.
	EXPECT_EQ(vm.run(R"~(writeclosuretofile(path, compilestring("local s = 0; foreach (v in [1, 2, 3]) s += v * 7; return s + \"!\""))
		print(loadfile(path)() + " " + dofile(path)))~"),
		"42! 42!");
	std::string bytes = dir.read("code.cnut");
	ASSERT_GE(bytes.size(), 2u);
	// Checks that the file begins with two 0xFA bytes.
	EXPECT_EQ((unsigned char)bytes[0], 0xFA);
	EXPECT_EQ((unsigned char)bytes[1], 0xFA);

	setPath(vm, dir.file("none/code.cnut"));
	// The folder doesn't exist, so a native closure and a script closure both report the failed
	// open.
	EXPECT_EQ(vm.run(R"~(try { writeclosuretofile(path, print) } catch (e) print(e + "|")
		try { writeclosuretofile(path, function() {}) } catch (e) print(e))~"),
		"cannot open the file|cannot open the file");
}

TEST(ScriptFiles, TruncatedBytecodeIsAnErrorNotACrash)
{
	TempDir dir;
	Vm vm;
	setPath(vm, dir.file("code.cnut"));
	vm.run(R"~(writeclosuretofile(path, compilestring("return [1, \"two\", 3.0]")))~");
	std::string bytes = dir.read("code.cnut");
	// The ul suffix gives every element the same type for the initializer list; each prefix, from
	// 2 bytes to one byte short of the whole file, must fail to load.
	for (size_t cut : {2ul, 3ul, 8ul, bytes.size() / 2, bytes.size() - 1}) {
		dir.write("cut.cnut", bytes.substr(0, cut));
		setPath(vm, dir.file("cut.cnut"));
		std::string out = vm.run(R"~(try { loadfile(path); print("loaded") } catch (e) print("failed"))~");
		EXPECT_EQ(out, "failed") << "cut at " << cut;
	}
}

TEST(ScriptFilesApi, DofileKeepsThisAndPushesTheResult)
{
	TempDir dir;
	dir.write("ret.nut", "return 5\n");
	dir.write("throw.nut", "throw \"bad\"\n");
	Vm vm;
	HSQUIRRELVM v = vm.v;
	SQInteger top = sq_gettop(v);
	sq_pushroottable(v);
	// With retval SQTrue the result 5 is pushed above the root table, so the top grows by 2 and
	// the table stays at -2.
	ASSERT_TRUE(SQ_SUCCEEDED(sqstd_dofile(v, dir.file("ret.nut").c_str(), SQTrue, SQFalse)));
	EXPECT_EQ(sq_gettop(v), top + 2);
	SQInteger r = 0;
	sq_getinteger(v, -1, &r);
	EXPECT_EQ(r, 5);
	EXPECT_EQ(sq_gettype(v, -2), OT_TABLE);
	// Only the root table is left, and it serves as this for the calls below.
	sq_settop(v, top + 1);

	// With retval SQFalse nothing is pushed.
	ASSERT_TRUE(SQ_SUCCEEDED(sqstd_dofile(v, dir.file("ret.nut").c_str(), SQFalse, SQFalse)));
	EXPECT_EQ(sq_gettop(v), top + 1);
	// A script that throws leaves the stack unchanged and stores its message, "bad".
	EXPECT_TRUE(SQ_FAILED(sqstd_dofile(v, dir.file("throw.nut").c_str(), SQTrue, SQFalse)));
	EXPECT_EQ(sq_gettop(v), top + 1);
	EXPECT_EQ(vm.lastError(), "bad");
	// A failed open also leaves the stack unchanged.
	EXPECT_TRUE(SQ_FAILED(sqstd_loadfile(v, dir.file("none.nut").c_str(), SQFalse)));
	EXPECT_EQ(vm.lastError(), "cannot open the file");
	EXPECT_EQ(sq_gettop(v), top + 1);
	sq_settop(v, top);
}
