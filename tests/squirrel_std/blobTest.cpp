// The blob class, the stream methods it shares with files, and the byte-order helpers.
#include "scriptCase.h"

#include <cstring>

static const ScriptCase kBlobCases[] = {
	{"numbers_round_trip_in_every_format",
		R"~(foreach (c in [[-2, 'i', 'i'], [-2, 'l', 'l'], [-2, 's', 's'], [-2, 's', 'w'], [-2, 'c', 'c'], [-2, 'c', 'b'],
		[70000, 'w', 'w'], [3.9, 'i', 'i'], [1.5, 'f', 'f'], [0.1, 'd', 'd'], [7, 'f', 'f']]) {
			local b = blob()
			b.writen(c[0], c[1])
			b.seek(0)
			print(b.len() + ":" + b.readn(c[2]) + " ")
		})~",
		"4:-2 4:-2 2:-2 2:65534 1:-2 1:254 2:4464 4:3 4:1.5 8:0.1 4:7 "},
	{"numbers_are_stored_little_endian",
		R"~(local b = blob()
		b.writen(0x01020304, 'i'); b.writen(1.0, 'f')
		foreach (i, x in b) print(x + ",")
		print(" " + b.readn('b')))~",
		"4,3,2,1,0,0,128,63,"
		"<error: io error>"},
	{"reading_past_the_end_is_an_io_error",
		R"~(local b = blob(2)
		try { b.readn('i') } catch (e) print(e + " ")
		try { b.readn('q') } catch (e) print(e + " ")
		try { b.writen(1, 'q') } catch (e) print(e + " ")
		print(b.tell() + " " + b.eos()))~",
		"io error invalid format invalid format 2 1"},
	{"eos_answers_integer_one_once_the_last_byte_is_read",
		R"~(local b = blob()
		b.writen(7, 'b'); b.writen(8, 'b')
		b.seek(0)
		print((b.eos() == null) + " ")
		b.readn('b')
		print((b.eos() == null) + " ")
		b.readn('b')
		print(b.eos() + " " + typeof b.eos()))~",
		"true true 1 integer"},
	{"readblob_takes_what_is_left_up_to_the_length",
		R"~(local b = blob()
		for (local i = 1; i <= 5; i++) b.writen(i, 'b')
		b.seek(1)
		local c = b.readblob(10)
		print(c.len() + " " + c[0] + " " + c[3] + " " + typeof c + " " + b.eos() + " ")
		try { b.readblob(1) } catch (e) print(e + " ")
		b.seek(0)
		try { b.readblob(0) } catch (e) print(e))~",
		"4 2 5 blob 1 no data left to read no data left to read"},
	{"writeblob_returns_the_byte_count_and_may_write_a_blob_into_itself",
		R"~(local b = blob()
		b.writen(0x41424344, 'i')
		print(b.writeblob(b) + " " + b.len() + " ")
		b.seek(4)
		print(b.readn('i') + " ")
		try { b.writeblob(regexp("a")) } catch (e) print(e + " ")
		try { b.writeblob(5) } catch (e) print(e))~",
		"4 8 1094861636 invalid parameter parameter 1 has an invalid type 'integer' ; expected: 'instance'"},
	{"seek_from_beginning_current_and_end",
		R"~(local b = blob(10)
		print(b.seek(2) + " " + b.tell() + " ")
		b.seek(3, 'c'); print(b.tell() + " ")
		b.seek(-1, 'e'); print(b.tell() + " ")
		print(b.seek(11) + " " + b.seek(-1) + " " + b.seek(1, 'e') + " " + b.tell() + " ")
		try { b.seek(0, 'x') } catch (e) print(e))~",
		"0 2 5 9 -1 -1 -1 9 invalid origin"},
	{"resize_sets_capacity_but_only_writes_grow_the_length",
		R"~(local b = blob(4)
		b.resize(8); print(b.len() + " ")
		b.seek(4); b.writen(1, 'i'); print(b.len() + " ")
		b.resize(2); print(b.len() + " " + b.tell() + " ")
		try { b.resize(-1) } catch (e) print(e))~",
		"4 8 2 2 resize failed"},
	{"indexing_reads_and_stores_bytes",
		R"~(local b = blob(4)
		b[1] = 300; b[2] = -1
		print(b[1] + " " + b[2] + " " + b[0] + " ")
		try { print(b[-1]) } catch (e) print(e + " ")
		try { b[4] = 1 } catch (e) print(e + " ")
		try { print(b.nothing) } catch (e) print(e))~",
		"44 255 0 the index '-1' does not exist the index '4' does not exist the index 'nothing' does not exist"},
	{"foreach_visits_every_byte",
		R"~(local b = blob(3)
		b[0] = 1; b[1] = 2; b[2] = 3
		foreach (i, x in b) print(i + "=" + x + " ")
		foreach (x in blob()) print("never"))~",
		"0=1 1=2 2=3 "},
	{"swap_reverses_units_in_place_leaving_a_partial_unit",
		R"~(local b = blob(6)
		for (local i = 0; i < 6; i++) b[i] = i + 1
		b.swap2(); foreach (x in b) print(x); print(" ")
		b.resize(5)
		b.swap4(); foreach (x in b) print(x))~",
		"214365 34126"},
	{"global_casts_and_swaps",
		R"~(print(casti2f(1065353216) + " " + castf2i(1.0) + " " + swap2(0x1234) + " " + swap2(0x0080) + " " + swap2(0xFF00) + " ")
		print(swap4(0x01020304) + " " + swapfloat(swapfloat(1.5)) + " " + castf2i(swapfloat(1.0))))~",
		"1 1065353216 1192978 32768 -65281 67305985 1.5 32831"},
	{"bad_objects_are_reported_not_crashed_on",
		R"~(try { blob(-1) } catch (e) print(e + "|")
		try { blob.readn.call({}, 'i') } catch (e) print(e + "|")
		try { blob.readn.call(regexp("a"), 'i') } catch (e) print(e + "|")
		try { blob.instance().len() } catch (e) print(e + "|")
		try { stream().len() } catch (e) print(e + "|")
		try { blob.constructor.call(regexp("a"), 4) } catch (e) print(e + "|")
		try { blob.swap2.call(stream()) } catch (e) print(e + "|")
		print(typeof stream()))~",
		"cannot create blob with negative size|parameter 0 has an invalid type 'table' ; expected: 'instance'|"
		"invalid type tag|the stream is invalid|the stream is invalid|invalid type tag|invalid type tag|instance"},
	{"clone_copies_the_bytes",
		R"~(local a = blob(2)
		a[0] = 7
		local c = clone a
		c[0] = 9
		c.writen(1, 'i')
		print(a[0] + " " + c[0] + " " + a.len() + " " + c.len()))~",
		"7 1 2 4"},
	{"a_script_class_can_extend_blob",
		R"~(class MyBlob extends blob { function first() { return this[0] } }
		local m = MyBlob(3)
		m[0] = 5
		print(m.first() + " " + m.len() + " " + typeof m + " " + (m instanceof blob) + " " + (m instanceof stream)))~",
		"5 3 blob true true"},
	{"a_blob_constructed_twice_keeps_the_new_buffer",
		R"~(local b = blob(2)
		b.constructor(5)
		print(b.len()))~",
		"5"},
};

// Every case in the table runs under this one test.
TEST(BlobScripts, PrintExactly) { expectPrints(kBlobCases); }

TEST(BlobApi, CreatedBlobSharesItsBufferWithScripts)
{
	sqtest::Vm vm;
	HSQUIRRELVM v = vm.v;
	SQInteger top = sq_gettop(v);
	// sqstd_createblob pushes the new blob and returns its buffer, so bytes written through buf
	// are what scripts see.
	unsigned char *buf = (unsigned char *)sqstd_createblob(v, 16);
	ASSERT_NE(buf, nullptr);
	EXPECT_EQ(sq_gettop(v), top + 1);
	EXPECT_EQ(sqstd_getblobsize(v, -1), 16);
	SQUserPointer p = nullptr;
	ASSERT_TRUE(SQ_SUCCEEDED(sqstd_getblob(v, -1, &p)));
	EXPECT_EQ(p, buf);
	buf[3] = 77;

	sq_pushroottable(v);
	sq_pushstring(v, "hostblob", -1);
	// Copies the blob, which sits below the root table and the key, so newslot can store it;
	// settop(top) later drops the original and the root table.
	sq_push(v, -3);
	sq_newslot(v, -3, SQFalse);
	sq_settop(v, top);
	// The 77 written from the host at index 3 is read by the script, and the length is the full
	// 16.
	EXPECT_EQ(vm.run("print(hostblob[3] + \" \" + hostblob.len())"), "77 16");
}

TEST(BlobApi, NonBlobsAreRejected)
{
	sqtest::Vm vm;
	HSQUIRRELVM v = vm.v;
	sq_newtable(v);
	SQUserPointer p = nullptr;
	// A table is not a blob: the size comes back as -1 and sqstd_getblob fails.
	EXPECT_EQ(sqstd_getblobsize(v, -1), -1);
	EXPECT_TRUE(SQ_FAILED(sqstd_getblob(v, -1, &p)));
	// With an integer on top, the register target is not a table, so it fails with "table
	// expected"; the pop removes the integer and the table.
	sq_pushinteger(v, 1);
	EXPECT_TRUE(SQ_FAILED(sqstd_register_bloblib(v)));
	EXPECT_EQ(vm.lastError(), "table expected");
	sq_pop(v, 2);
}

TEST(BlobApi, StreamClassGoesToTheRootTableWhateverTheTarget)
{
	sqtest::Vm base;
	// A bare VM with only the blob library, so the test sees exactly what that registration adds.
	HSQUIRRELVM v = sq_open(1024);
	sq_setprintfunc(v, sqtest::capture_print);
	sq_pushroottable(v);
	sq_pushstring(v, "lib", -1);
	sq_newtable(v);
	// The stack holds root, "lib" and the new table, so registration targets lib; newslot then
	// stores lib in the root table.
	ASSERT_TRUE(SQ_SUCCEEDED(sqstd_register_bloblib(v)));
	sq_newslot(v, -3, SQFalse);
	sq_pop(v, 1);
	const char *src = "print((\"stream\" in getroottable()) + \" \" + (\"blob\" in getroottable()) + \" \" + "
					  "(\"blob\" in lib) + \" \" + (lib.blob(2) instanceof stream))";
	sqtest::printed().clear();
	ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, src, (SQInteger)strlen(src), "test.nut", SQFalse)));
	sq_pushroottable(v);
	ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQFalse)));
	// stream lands in the root table while blob goes only into lib, and a lib blob is still a
	// stream.
	EXPECT_EQ(sqtest::printed(), "true false true true");
	// This VM is not owned by any Vm wrapper, so it has to be closed here.
	sq_close(v);
}
