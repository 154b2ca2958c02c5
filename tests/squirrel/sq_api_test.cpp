// The embedding API: stack effects and error texts a binding layer relies on.
#include "sq_test_util.h"
#include <sqrefuse.h>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <sqwhere.h>
#include <atomic>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

namespace {

// Pushes the VM's last error, reads it, and pops it again, so the caller's stack is unchanged. A
// non-string error yields a placeholder.
std::string last_error(HSQUIRRELVM v)
{
	sq_getlasterror(v);
	if (sq_gettype(v, -1) != OT_STRING) {
		sq_pop(v, 1);
		return "<not a string>";
	}
	const SQChar *s;
	sq_getstring(v, -1, &s);
	std::string r = s;
	sq_pop(v, 1);
	return r;
}

// Reads a string in place without popping it. A value that is not a string yields a placeholder.
std::string string_at(HSQUIRRELVM v, SQInteger idx)
{
	const SQChar *s = nullptr;
	if (SQ_FAILED(sq_getstring(v, idx, &s)))
		return "<not a string>";
	return s;
}

// Because ASSERT_TRUE sits in a void helper, a failure returns only from this helper, and the
// calling test goes on.
void compile_into_root(SqVm &vm, const char *src)
{
	SqRun r = vm.run(src);
	ASSERT_TRUE(r.ok) << r.error;
}

TEST(SqApi, StackIndexingPushPopAndSettop)
{
	SqVm vm;
	HSQUIRRELVM v = vm.v;
	EXPECT_EQ(sq_gettop(v), 0);
	sq_pushinteger(v, 1);
	sq_pushstring(v, "two", -1);
	sq_pushfloat(v, 3.5f);
	// Any nonzero value passed to sq_pushbool is stored as true, so the 7 reads back as SQTrue.
	sq_pushbool(v, 7);
	sq_pushnull(v);
	sq_pushuserpointer(v, &vm);
	EXPECT_EQ(sq_gettop(v), 6);
	EXPECT_EQ(sq_gettype(v, 1), OT_INTEGER);
	EXPECT_EQ(sq_gettype(v, -5), OT_STRING);
	EXPECT_EQ(sq_gettype(v, -1), OT_USERPOINTER);
	SQBool b = SQFalse;
	EXPECT_TRUE(SQ_SUCCEEDED(sq_getbool(v, 4, &b)));
	EXPECT_EQ(b, SQTrue);
	SQInteger i;
	SQFloat f;
	// Numbers convert in both directions: the float 3.5 reads as the integer 3, and the integer 1
	// reads as the float 1.0. A string never reads as an integer, and an integer never reads as a
	// bool or a string. The error text quotes the offending value.
	EXPECT_TRUE(SQ_SUCCEEDED(sq_getinteger(v, 3, &i)));
	EXPECT_EQ(i, 3);
	EXPECT_TRUE(SQ_SUCCEEDED(sq_getfloat(v, 1, &f)));
	EXPECT_EQ(f, 1.0f);
	EXPECT_TRUE(SQ_FAILED(sq_getinteger(v, 2, &i)));
	EXPECT_TRUE(SQ_FAILED(sq_getbool(v, 1, &b)));
	const SQChar *s;
	EXPECT_TRUE(SQ_FAILED(sq_getstring(v, 1, &s)));
	EXPECT_EQ(last_error(v), "wrong argument type, expected 'string' got '1'");
	SQUserPointer p;
	EXPECT_TRUE(SQ_FAILED(sq_getuserpointer(v, 2, &p)));
	EXPECT_EQ(last_error(v), "wrong argument type, expected 'userdata' got 'two'");
	// sq_remove shifts the slots above it down by one, so the float moves from index 3 to index 2.
	sq_remove(v, 2);
	EXPECT_EQ(sq_gettop(v), 5);
	EXPECT_EQ(sq_gettype(v, 2), OT_FLOAT);
	sq_push(v, 1);
	EXPECT_EQ(sq_gettype(v, -1), OT_INTEGER);
	// Shrinking the stack with sq_settop drops values, and growing it again fills the new slots
	// with null.
	sq_settop(v, 2);
	EXPECT_EQ(sq_gettop(v), 2);
	sq_settop(v, 4);
	EXPECT_EQ(sq_gettype(v, 4), OT_NULL);
	sq_poptop(v);
	sq_pop(v, 3);
	EXPECT_EQ(sq_gettop(v), 0);
	// A null string pointer pushes null. An explicit length keeps an embedded zero byte, so "a\0b"
	// has size 3.
	sq_pushstring(v, nullptr, 0);
	EXPECT_EQ(sq_gettype(v, -1), OT_NULL);
	sq_pushstring(v, "a\0b", 3);
	EXPECT_EQ(sq_getsize(v, -1), 3);
}

TEST(SqApi, GetAndSetReportErrorsWithTheirStackEffects)
{
	SqVm vm;
	HSQUIRRELVM v = vm.v;
	sq_newtable(v);
	sq_pushstring(v, "k", -1);
	sq_pushinteger(v, 5);
	// A failed sq_set on a missing key leaves the key and the value on the stack, top 3. The
	// sq_newslot that follows consumes them.
	EXPECT_TRUE(SQ_FAILED(sq_set(v, 1)));
	EXPECT_EQ(last_error(v), "the index 'k' does not exist");
	EXPECT_EQ(sq_gettop(v), 3);
	EXPECT_TRUE(SQ_SUCCEEDED(sq_newslot(v, 1, SQFalse)));
	EXPECT_EQ(sq_gettop(v), 1);
	sq_pushstring(v, "k", -1);
	sq_pushinteger(v, 6);
	EXPECT_TRUE(SQ_SUCCEEDED(sq_set(v, 1)));
	EXPECT_EQ(sq_gettop(v), 1);
	sq_pushstring(v, "k", -1);
	EXPECT_TRUE(SQ_SUCCEEDED(sq_get(v, 1)));
	SQInteger i;
	sq_getinteger(v, -1, &i);
	EXPECT_EQ(i, 6);
	sq_pop(v, 1);
	sq_pushstring(v, "missing", -1);
	// A failed sq_get pops the key, so only the table remains.
	EXPECT_TRUE(SQ_FAILED(sq_get(v, 1)));
	EXPECT_EQ(sq_gettop(v), 1);
	EXPECT_EQ(last_error(v), "the index doesn't exist");
	// default delegates are visible to sq_get but not to sq_rawget
	sq_pushstring(v, "len", -1);
	EXPECT_TRUE(SQ_SUCCEEDED(sq_get(v, 1)));
	EXPECT_EQ(sq_gettype(v, -1), OT_NATIVECLOSURE);
	sq_pop(v, 1);
	sq_pushstring(v, "len", -1);
	EXPECT_TRUE(SQ_FAILED(sq_rawget(v, 1)));
	EXPECT_EQ(sq_gettop(v), 1);
	sq_pushnull(v);
	sq_pushinteger(v, 1);
	EXPECT_TRUE(SQ_FAILED(sq_newslot(v, 1, SQFalse)));
	EXPECT_EQ(last_error(v), "null is not a valid key");
	EXPECT_EQ(sq_gettop(v), 3);
	EXPECT_TRUE(SQ_FAILED(sq_rawset(v, 1)));
	EXPECT_EQ(last_error(v), "null key");
	EXPECT_EQ(sq_gettop(v), 3);
	sq_settop(v, 1);

	// On a non-container, a failed sq_rawset pops the key and the value, and a failed sq_rawget
	// pops the key, so the top returns to 2 each time.
	sq_pushinteger(v, 10);
	sq_pushstring(v, "x", -1);
	sq_pushinteger(v, 1);
	EXPECT_TRUE(SQ_FAILED(sq_rawset(v, 2)));
	EXPECT_EQ(last_error(v), "rawset works only on array/table/class and instance");
	EXPECT_EQ(sq_gettop(v), 2);
	sq_pushstring(v, "x", -1);
	EXPECT_TRUE(SQ_FAILED(sq_rawget(v, 2)));
	EXPECT_EQ(last_error(v), "rawget works only on array/table/instance and class");
	EXPECT_EQ(sq_gettop(v), 2);
	// newslot on an unsupported type does nothing and pops nothing
	sq_pushstring(v, "x", -1);
	sq_pushinteger(v, 1);
	EXPECT_TRUE(SQ_SUCCEEDED(sq_newslot(v, 2, SQFalse)));
	EXPECT_EQ(sq_gettop(v), 4);
}

TEST(SqApi, DeleteSlotKeepsTheKeyOnFailure)
{
	SqVm vm;
	HSQUIRRELVM v = vm.v;
	sq_newtable(v);
	sq_pushstring(v, "a", -1);
	sq_pushinteger(v, 9);
	sq_newslot(v, 1, SQFalse);
	sq_pushstring(v, "b", -1);
	// A failed delete leaves the missing key on the stack. A successful one with pushval set
	// replaces the key with the old value, 9, so the top stays at 2.
	EXPECT_TRUE(SQ_FAILED(sq_deleteslot(v, 1, SQTrue)));
	EXPECT_EQ(last_error(v), "the index 'b' does not exist");
	EXPECT_EQ(sq_gettop(v), 2);
	sq_pop(v, 1);
	sq_pushstring(v, "a", -1);
	EXPECT_TRUE(SQ_SUCCEEDED(sq_deleteslot(v, 1, SQTrue)));
	SQInteger i = 0;
	sq_getinteger(v, -1, &i);
	EXPECT_EQ(i, 9);
	EXPECT_EQ(sq_gettop(v), 2);
	sq_pop(v, 1);
	sq_pushstring(v, "none", -1);
	// The raw delete of an absent key still succeeds and pushes null.
	EXPECT_TRUE(SQ_SUCCEEDED(sq_rawdeleteslot(v, 1, SQTrue)));
	EXPECT_EQ(sq_gettype(v, -1), OT_NULL);
	EXPECT_EQ(sq_getsize(v, 1), 0);
}

// Index 1 is the implicit this, so the arguments start at 2. With no arguments the loop does not
// run and the sum is 0.
SQInteger native_sum(HSQUIRRELVM v)
{
	SQInteger n = sq_gettop(v), total = 0;
	for (SQInteger i = 2; i <= n; i++) {
		SQInteger x;
		if (SQ_FAILED(sq_getinteger(v, i, &x)))
			return sq_throwerror(v, "numbers only");
		total += x;
	}
	sq_pushinteger(v, total);
	return 1;
}

SQInteger native_freevars(HSQUIRRELVM v)
{
	// arguments first, then the free variables with the last pushed one first
	std::string s;
	for (SQInteger i = 2; i <= sq_gettop(v); i++)
		s += string_at(v, i);
	sq_pushstring(v, s.c_str(), -1);
	return 1;
}

// The stack holds root, name, closure. sq_setparamscheck applies to the closure on top, and
// sq_newslot at -3 consumes the name and the closure. The final pop removes the root table, so the
// helper has no net stack effect.
void register_native(HSQUIRRELVM v, const char *name, SQFUNCTION f, SQInteger nparams, const char *mask)
{
	sq_pushroottable(v);
	sq_pushstring(v, name, -1);
	sq_newclosure(v, f, 0);
	ASSERT_TRUE(SQ_SUCCEEDED(sq_setparamscheck(v, nparams, mask)));
	sq_setnativeclosurename(v, -1, name);
	sq_newslot(v, -3, SQFalse);
	sq_pop(v, 1);
}

// nparams -1 means at least one parameter, the implicit this. 3 means this plus exactly two
// arguments. With SQ_MATCHTYPEMASKSTRING the count comes from the mask "t i|f  s", which has three
// entries. Parameter numbers in the error texts count this as 0, so the second explicit argument
// is "parameter 2".
TEST(SqApi, NativeFunctionsCheckParametersAndRaiseErrors)
{
	SqVm vm;
	HSQUIRRELVM v = vm.v;
	register_native(v, "sum", native_sum, -1, nullptr);
	register_native(v, "two", native_sum, 3, ".nn");
	register_native(v, "typed", native_sum, SQ_MATCHTYPEMASKSTRING, "t i|f  s");
	SqRun r = vm.run(R"(
print(sum() + " " + sum(1, 2, 3) + "\n")
try { sum("x") } catch (e) print(e + "\n")
try { two(1) } catch (e) print(e + "\n")
try { two(1, "z") } catch (e) print(e + "\n")
try { typed(1, 2) } catch (e) print(e + "\n")
print(typed.getinfos().paramscheck + "\n")
)");
	EXPECT_TRUE(r.ok) << r.error;
	EXPECT_EQ(r.out, "0 6\nnumbers only\nwrong number of parameters\n"
					 "parameter 2 has an invalid type 'string' ; expected: 'integer|float'\n"
					 "parameter 2 has an invalid type 'integer' ; expected: 'string'\n3\n");
	// sq_setparamscheck rejects an unknown type letter, and it fails when the value on top is not
	// a native closure.
	sq_newclosure(v, native_sum, 0);
	EXPECT_TRUE(SQ_FAILED(sq_setparamscheck(v, 1, "q")));
	EXPECT_EQ(last_error(v), "invalid typemask");
	sq_pushinteger(v, 1);
	EXPECT_TRUE(SQ_FAILED(sq_setparamscheck(v, 1, nullptr)));
	EXPECT_EQ(last_error(v), "native closure expected");
}

// A host `_set` that refuses the value: the write raises the host's text where 2.2 reports any
// failed write (an error thrown by `_set` included) as a missing index, and no other place takes it.
SQInteger refusing_set(HSQUIRRELVM v)
{
	// Index 2 is the key and index 3 is the value. A negative integer value is refused with the
	// host's text, and every other write is thrown back as "not mine".
	SQInteger n = 0;
	if (sq_gettype(v, 3) == OT_INTEGER && SQ_SUCCEEDED(sq_getinteger(v, 3, &n)) && n < 0)
		return sq_refusevalue(v, "negative values refused");
	return sq_throwerror(v, "not mine");
}

TEST(SqApi, ASetHandlerCanRefuseTheValue)
{
	SqVm vm;
	HSQUIRRELVM v = vm.v;
	register_native(v, "refusing_set", refusing_set, 3, nullptr);
	// ::c.x += -2 reads 0 through _get and then tries to write -2, which is refused. The ::x
	// printed after each bound-environment write shows whether the root table took the value: it
	// stays 1 after the refusal and becomes 5 after the accepted write.
	SqRun r = vm.run(R"(
class C { _set = ::refusing_set; function _get(k) { return 0 } }
::c <- C()
::t <- delegate { _set = ::refusing_set } : {}
::x <- 1
function attempt(f) { try { f(); return "taken" } catch (e) { return e } }
print(attempt(function() { ::c.x = -1 }) + "\n")
print(attempt(function() { ::c.x = 1 }) + "\n")
print(attempt(function() { ::t.x = -1 }) + "\n")
print(attempt(function() { ::c.x += -2 }) + "\n")
print(attempt(function() { ::c.x++ }) + "\n")
print(attempt(function() { this.x = -5 }.bindenv(::c)) + " " + ::x + "\n")
print(attempt(function() { this.x = 5 }.bindenv(::c)) + " " + ::x + "\n")
print(attempt(function() { ::refusing_set("x", -1) }) + "\n")
print(attempt(function() { ::c.y = 1 }) + "\n")
)");
	EXPECT_TRUE(r.ok) << r.error;
	EXPECT_EQ(r.out, "negative values refused\nthe index 'x' does not exist\nnegative values refused\n"
					 "negative values refused\ntaken\nnegative values refused 1\ntaken 5\n"
					 "negative values refused\nthe index 'y' does not exist\n");
	// The same refusal text reaches a host-side sq_set.
	sq_pushroottable(v);
	sq_pushstring(v, "c", -1);
	ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
	sq_pushstring(v, "x", -1);
	sq_pushinteger(v, -3);
	EXPECT_TRUE(SQ_FAILED(sq_set(v, -3)));
	EXPECT_EQ(last_error(v), "negative values refused");
	sq_settop(v, 0);
}

TEST(SqApi, NativeFreeVariablesFollowTheArguments)
{
	SqVm vm;
	HSQUIRRELVM v = vm.v;
	sq_pushroottable(v);
	sq_pushstring(v, "fv", -1);
	sq_pushstring(v, "A", -1);
	sq_pushstring(v, "B", -1);
	// Creating a closure with two free variables pops both pushed values, so root, name and
	// closure remain at top 3. The native sees them after its arguments in reverse push order,
	// which prints "xyBA".
	sq_newclosure(v, native_freevars, 2);
	EXPECT_EQ(sq_gettop(v), 3);
	sq_newslot(v, -3, SQFalse);
	sq_pop(v, 1);
	SqRun r = vm.run("print(fv(\"x\", \"y\"))");
	EXPECT_EQ(r.out, "xyBA");
}

TEST(SqApi, CallLeavesTheCalleeAndPushesTheResult)
{
	SqVm vm;
	HSQUIRRELVM v = vm.v;
	compile_into_root(vm, "function add(a, b) { return a + b + this.base } function fail() { throw \"bad\" }");
	sq_pushroottable(v);
	sq_pushstring(v, "add", -1);
	ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
	sq_newtable(v);
	sq_pushstring(v, "base", -1);
	sq_pushinteger(v, 100);
	sq_newslot(v, -3, SQFalse);
	sq_pushinteger(v, 1);
	sq_pushinteger(v, 2);
	// The parameter count includes the environment table, so it is 3: the table plus 1 and 2. This
	// prints 1 + 2 + 100 = 103. The callee stays on the stack beneath the result, giving top 3.
	ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 3, SQTrue, SQFalse)));
	EXPECT_EQ(sq_gettop(v), 3);
	SQInteger i = 0;
	sq_getinteger(v, -1, &i);
	EXPECT_EQ(i, 103);
	EXPECT_EQ(sq_gettype(v, -2), OT_CLOSURE);
	sq_pop(v, 2);
	sq_pushstring(v, "fail", -1);
	sq_get(v, -2);
	sq_pushroottable(v);
	// After a failed call the arguments are gone but the callee remains, giving top 2.
	EXPECT_TRUE(SQ_FAILED(sq_call(v, 1, SQTrue, SQFalse)));
	EXPECT_EQ(sq_gettop(v), 2);
	EXPECT_EQ(last_error(v), "bad");
	sq_pop(v, 1);
	// calling something that is not callable sets no error
	sq_reseterror(v);
	sq_pushinteger(v, 5);
	sq_pushroottable(v);
	EXPECT_TRUE(SQ_FAILED(sq_call(v, 1, SQFalse, SQFalse)));
	sq_getlasterror(v);
	EXPECT_EQ(sq_gettype(v, -1), OT_NULL);
}

TEST(SqApi, CallingAClassCreatesAnInstanceThroughItsConstructor)
{
	SqVm vm;
	HSQUIRRELVM v = vm.v;
	compile_into_root(vm, "class P { x = 0; constructor(a) { x = a } }");
	sq_pushroottable(v);
	sq_pushstring(v, "P", -1);
	// Calling a class with the environment and the argument 7 runs its constructor and returns the
	// new instance.
	sq_get(v, -2);
	sq_pushroottable(v);
	sq_pushinteger(v, 7);
	ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 2, SQTrue, SQFalse)));
	EXPECT_EQ(sq_gettype(v, -1), OT_INSTANCE);
	sq_pushstring(v, "x", -1);
	sq_get(v, -2);
	SQInteger x = 0;
	sq_getinteger(v, -1, &x);
	EXPECT_EQ(x, 7);
}

int g_released = 0;
SQInteger count_release(SQUserPointer, SQInteger)
{
	g_released++;
	return 0;
}

TEST(SqApi, HostClassesWithTypeTagsUserPointersAndReleaseHooks)
{
	SqVm vm;
	HSQUIRRELVM v = vm.v;
	static int tag_base, tag_other;
	// sq_newclass(SQTrue) pops the base class and pushes the derived one, so base and derived sit
	// at 1 and 2. The instance's user pointer is found with the base's tag even though the derived
	// class itself has no tag. Creating an instance locks the class, so its user-data size can no
	// longer change.
	sq_newclass(v, SQFalse);
	sq_settypetag(v, -1, &tag_base);
	sq_push(v, -1);
	ASSERT_TRUE(SQ_SUCCEEDED(sq_newclass(v, SQTrue)));
	EXPECT_EQ(sq_gettop(v), 2);
	sq_getbase(v, -1);
	EXPECT_EQ(sq_gettype(v, -1), OT_CLASS);
	sq_pop(v, 1);
	ASSERT_TRUE(SQ_SUCCEEDED(sq_createinstance(v, -1)));
	int payload = 0;
	sq_setinstanceup(v, -1, &payload);
	g_released = 0;
	sq_setreleasehook(v, -1, count_release);
	SQUserPointer p = nullptr;
	EXPECT_TRUE(SQ_SUCCEEDED(sq_getinstanceup(v, -1, &p, &tag_base)));
	EXPECT_EQ(p, &payload);
	EXPECT_TRUE(SQ_FAILED(sq_getinstanceup(v, -1, &p, &tag_other)));
	EXPECT_EQ(last_error(v), "invalid type tag");
	SQUserPointer tag = nullptr;
	EXPECT_TRUE(SQ_SUCCEEDED(sq_gettypetag(v, -1, &tag)));
	EXPECT_EQ(tag, nullptr); // the derived class carries no tag of its own
	EXPECT_TRUE(SQ_FAILED(sq_setclassudsize(v, -2, 8)));
	EXPECT_EQ(last_error(v), "the class is locked");
	sq_pushinteger(v, 1);
	EXPECT_TRUE(SQ_FAILED(sq_getinstanceup(v, -1, &p, nullptr)));
	EXPECT_EQ(last_error(v), "the object is not a class instance");
	// Popping the integer and the last reference to the instance frees it, which runs the release
	// hook exactly once.
	sq_pop(v, 2);
	EXPECT_EQ(g_released, 1);
	sq_pushinteger(v, 1);
	EXPECT_TRUE(SQ_FAILED(sq_settypetag(v, -1, &tag_base)));
	EXPECT_EQ(last_error(v), "invalid object type");
}

// With a user-data size of 16, each instance gets its own block, and both blocks can be written
// over their full 16 bytes.
TEST(SqApi, ClassUserDataSizeGivesEachInstanceItsOwnBlock)
{
	SqVm vm;
	HSQUIRRELVM v = vm.v;
	sq_newclass(v, SQFalse);
	ASSERT_TRUE(SQ_SUCCEEDED(sq_setclassudsize(v, -1, 16)));
	sq_createinstance(v, -1);
	sq_createinstance(v, -2);
	SQUserPointer a, b;
	sq_getinstanceup(v, -1, &a, nullptr);
	sq_getinstanceup(v, -2, &b, nullptr);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	EXPECT_NE(a, b);
	memset(a, 0xAB, 16);
	memset(b, 0xCD, 16);
}

TEST(SqApi, AttributesReplaceTheKeyOnTheStack)
{
	SqVm vm;
	HSQUIRRELVM v = vm.v;
	compile_into_root(vm, "class A </ tag = \"cls\" /> { </ m = 1 /> v = 0 }");
	sq_pushroottable(v);
	sq_pushstring(v, "A", -1);
	sq_get(v, -2);
	sq_pushstring(v, "v", -1);
	// sq_getattributes replaces the member name with that member's attribute table. A null key
	// gives the class's own attributes. sq_setattributes pops the key and the new value and pushes
	// the previous attributes.
	ASSERT_TRUE(SQ_SUCCEEDED(sq_getattributes(v, -2)));
	EXPECT_EQ(sq_gettype(v, -1), OT_TABLE);
	sq_pop(v, 1);
	sq_pushnull(v);
	ASSERT_TRUE(SQ_SUCCEEDED(sq_getattributes(v, -2)));
	sq_pushstring(v, "tag", -1);
	sq_get(v, -2);
	EXPECT_EQ(string_at(v, -1), "cls");
	sq_pop(v, 2);
	sq_pushstring(v, "v", -1);
	sq_pushinteger(v, 5);
	ASSERT_TRUE(SQ_SUCCEEDED(sq_setattributes(v, -3)));
	EXPECT_EQ(sq_gettype(v, -1), OT_TABLE); // the previous attributes
	sq_pop(v, 1);
	sq_pushstring(v, "nope", -1);
	EXPECT_TRUE(SQ_FAILED(sq_getattributes(v, -2)));
	EXPECT_EQ(last_error(v), "wrong index");
}

TEST(SqApi, NextIteratesTablesArraysAndClasses)
{
	SqVm vm;
	HSQUIRRELVM v = vm.v;
	compile_into_root(vm, "t <- { a = 1, b = 2 }\narr <- [10, 20, 30]\nclass C { x = 1; function f() {} }");
	// During iteration sq_next leaves the iterator and pushes a key and a value, so the top is 3
	// above the object. When iteration ends it pushes nothing, which leaves root, object and
	// iterator to pop. The class C yields two members, x and f.
	auto count = [&](const char *name) {
		sq_pushroottable(v);
		sq_pushstring(v, name, -1);
		sq_get(v, -2);
		SQInteger top = sq_gettop(v);
		int n = 0;
		sq_pushnull(v);
		while (SQ_SUCCEEDED(sq_next(v, -2))) {
			EXPECT_EQ(sq_gettop(v), top + 3);
			n++;
			sq_pop(v, 2);
		}
		sq_pop(v, 3);
		EXPECT_EQ(sq_gettop(v), 0);
		return n;
	};
	EXPECT_EQ(count("t"), 2);
	EXPECT_EQ(count("arr"), 3);
	EXPECT_EQ(count("C"), 2);
	vm.run("function g() { yield 1 } gen <- g()");
	sq_pushroottable(v);
	sq_pushstring(v, "gen", -1);
	sq_get(v, -2);
	sq_pushnull(v);
	EXPECT_TRUE(SQ_FAILED(sq_next(v, -2)));
	EXPECT_EQ(last_error(v), "cannot iterate a generator");
}

TEST(SqApi, CompareOrdersTheTopAgainstTheValueBelow)
{
	SqVm vm;
	HSQUIRRELVM v = vm.v;
	sq_pushinteger(v, 1);
	sq_pushinteger(v, 2);
	// sq_cmp compares the top value with the one below it and pops neither. Top 2 over 1 gives a
	// positive result, 2 over 2 gives zero, and null over 2 gives a negative result. The stack
	// stays at 4.
	EXPECT_GT(sq_cmp(v), 0);
	sq_pushinteger(v, 2);
	EXPECT_EQ(sq_cmp(v), 0);
	sq_pushnull(v);
	EXPECT_LT(sq_cmp(v), 0);
	EXPECT_EQ(sq_gettop(v), 4);
}

std::vector<std::string> g_compile_errors;
void record_compile_error(HSQUIRRELVM, const SQChar *desc, const SQChar *source, SQInteger line, SQInteger column)
{
	g_compile_errors.push_back(std::string(source) + ":" + std::to_string(line) + ":" + std::to_string(column) +
		":" + desc);
}

TEST(SqApi, CompilerErrorHandlerReceivesLineAndColumn)
{
	SqVm vm;
	HSQUIRRELVM v = vm.v;
	sq_setcompilererrorhandler(v, record_compile_error);
	g_compile_errors.clear();
	const char *srcs[] = {"local = 1", "local z = q\n    [3, 1, 2].sort()", "\n\nlocal t = { n = 1 }; t.n++"};
	// The handler receives line and column for each source. The expected messages are compared
	// verbatim.
	for (const char *src : srcs)
		EXPECT_TRUE(SQ_FAILED(sq_compilebuffer(v, src, (SQInteger)strlen(src), "bad.nut", SQTrue)));
	// no handler call without raiseerror, but the message is the last error
	EXPECT_TRUE(SQ_FAILED(sq_compilebuffer(v, "+", 1, "quiet.nut", SQFalse)));
	EXPECT_EQ(last_error(v), "expression expected");
	ASSERT_EQ(g_compile_errors.size(), 3u);
	EXPECT_EQ(g_compile_errors[0], "bad.nut:1:7:expected 'IDENTIFIER'");
	EXPECT_EQ(g_compile_errors[1], "bad.nut:2:6:cannot brake deref/or comma needed after [exp]=exp slot declaration");
	EXPECT_EQ(g_compile_errors[2], "bad.nut:3:23:end of statement expected (; or lf)");
	// compilestring never calls the handler
	g_compile_errors.clear();
	vm.run("try { compilestring(\"local = 1\") } catch (e) {}");
	EXPECT_TRUE(g_compile_errors.empty());
}

std::vector<std::string> g_runtime_errors;
SQInteger record_runtime_error(HSQUIRRELVM v)
{
	// Index 2 holds the error value. Stack level 1 is the function that threw, because level 0 is
	// this handler.
	g_runtime_errors.push_back(string_at(v, 2));
	SQStackInfos si;
	if (SQ_SUCCEEDED(sq_stackinfos(v, 1, &si)))
		g_runtime_errors.back() += std::string("@") + (si.funcname ? si.funcname : "?") + ":" + std::to_string(si.line);
	return 0;
}

TEST(SqApi, ErrorHandlerRunsBeforeUnwindingAndOnlyWhenRaised)
{
	SqVm vm;
	HSQUIRRELVM v = vm.v;
	sq_newclosure(v, record_runtime_error, 0);
	// sq_seterrorhandler pops the closure, leaving the stack empty. The handler runs only when the
	// call is made with raiseerror and the error is not caught. Caught errors reach it only after
	// sq_notifyallexceptions.
	sq_seterrorhandler(v);
	EXPECT_EQ(sq_gettop(v), 0);
	compile_into_root(vm, "function boom() {\n  throw \"b\"\n}\nfunction catcher() { try { boom() } catch (e) {} }");
	auto call = [&](const char *fn, SQBool raise) {
		sq_pushroottable(v);
		sq_pushstring(v, fn, -1);
		sq_get(v, -2);
		sq_pushroottable(v);
		SQRESULT r = sq_call(v, 1, SQFalse, raise);
		sq_settop(v, 0);
		return r;
	};
	g_runtime_errors.clear();
	EXPECT_TRUE(SQ_FAILED(call("boom", SQTrue)));
	EXPECT_TRUE(SQ_FAILED(call("boom", SQFalse)));
	EXPECT_TRUE(SQ_SUCCEEDED(call("catcher", SQTrue)));
	ASSERT_EQ(g_runtime_errors.size(), 1u);
	EXPECT_EQ(g_runtime_errors[0], "b@boom:2");
	sq_notifyallexceptions(v, SQTrue);
	EXPECT_TRUE(SQ_SUCCEEDED(call("catcher", SQTrue)));
	EXPECT_EQ(g_runtime_errors.size(), 2u);
}

TEST(SqApi, HostReferencesKeepObjectsAlive)
{
	SqVm vm;
	HSQUIRRELVM v = vm.v;
	sq_newtable(v);
	HSQOBJECT obj;
	sq_getstackobj(v, -1, &obj);
	// Two sq_addref calls need two sq_release calls. The first release returns false while a
	// reference remains, and the second returns true. The weak reference survives garbage
	// collection while the strong references exist and reads null once they are gone.
	sq_addref(v, &obj);
	sq_addref(v, &obj);
	sq_weakref(v, -1);
	HSQOBJECT weak;
	sq_getstackobj(v, -1, &weak);
	sq_addref(v, &weak);
	sq_settop(v, 0);
	sq_collectgarbage(v);
	sq_pushobject(v, weak);
	ASSERT_TRUE(SQ_SUCCEEDED(sq_getweakrefval(v, -1)));
	EXPECT_EQ(sq_gettype(v, -1), OT_TABLE);
	sq_settop(v, 0);
	EXPECT_EQ(sq_release(v, &obj), SQFalse);
	EXPECT_EQ(sq_release(v, &obj), SQTrue);
	sq_pushobject(v, weak);
	sq_getweakrefval(v, -1);
	EXPECT_EQ(sq_gettype(v, -1), OT_NULL);
	sq_release(v, &weak);
	HSQOBJECT n;
	// Releasing a reset handle reports true, and converting it to a string yields nullptr.
	sq_resetobject(&n);
	EXPECT_EQ(sq_release(v, &n), SQTrue);
	EXPECT_EQ(sq_objtostring(&n), nullptr);
}

SQInteger generator_stepper(HSQUIRRELVM v)
{
	// resumes the generator passed as argument once
	sq_push(v, 2);
	// With retval set, the yielded value is pushed as this native's result. The third step runs
	// past the last yield, so the generator returns null.
	if (SQ_FAILED(sq_resume(v, SQTrue, SQFalse)))
		return SQ_ERROR;
	return 1;
}

TEST(SqApi, ResumeDrivesAGeneratorFromTheHost)
{
	SqVm vm;
	HSQUIRRELVM v = vm.v;
	register_native(v, "step", generator_stepper, 2, nullptr);
	SqRun r = vm.run("function g() { yield 1; yield 2 }\nlocal x = g()\nprint(step(x) + \"\" + step(x) + step(x))\n"
					 "try { step(5) } catch (e) print(\" \" + e)");
	EXPECT_EQ(r.out, "12(null : 0x00000000) only generators can be resumed");
}

SQInteger host_suspend(HSQUIRRELVM v)
{
	return sq_suspendvm(v);
}

TEST(SqApi, HostLevelSuspendAndWakeup)
{
	SqVm vm;
	HSQUIRRELVM v = vm.v;
	register_native(v, "wait", host_suspend, -1, nullptr);
	compile_into_root(vm, "function work() { local a = wait(1); local b = wait(a + 1); return a + b }");
	sq_pushroottable(v);
	sq_pushstring(v, "work", -1);
	sq_get(v, -2);
	sq_pushroottable(v);
	// wait suspends the VM, and sq_call still succeeds with wait's argument 1 on top. Each wakeup
	// hands the pushed value back as wait's result. 10 becomes a, the VM suspends again on
	// wait(11), then 5 becomes b, and the call returns 10 + 5 = 15 with the VM idle.
	ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQFalse)));
	EXPECT_EQ(sq_getvmstate(v), SQ_VMSTATE_SUSPENDED);
	SQInteger i = 0;
	sq_getinteger(v, -1, &i);
	EXPECT_EQ(i, 1);
	sq_pop(v, 1);
	sq_pushinteger(v, 10);
	ASSERT_TRUE(SQ_SUCCEEDED(sq_wakeupvm(v, SQTrue, SQTrue, SQFalse, SQFalse)));
	sq_getinteger(v, -1, &i);
	EXPECT_EQ(i, 11);
	sq_pop(v, 1);
	sq_pushinteger(v, 5);
	ASSERT_TRUE(SQ_SUCCEEDED(sq_wakeupvm(v, SQTrue, SQTrue, SQFalse, SQFalse)));
	sq_getinteger(v, -1, &i);
	EXPECT_EQ(i, 15);
	EXPECT_EQ(sq_getvmstate(v), SQ_VMSTATE_IDLE);
	EXPECT_TRUE(SQ_FAILED(sq_wakeupvm(v, SQFalse, SQFalse, SQFalse, SQFalse)));
	EXPECT_EQ(last_error(v), "cannot resume a vm that is not running any code");
}

TEST(SqApi, ThreadsShareTheRootTable)
{
	SqVm vm;
	HSQUIRRELVM v = vm.v;
	// A new thread shares the root table of the VM that created it, so a slot it adds is visible
	// to scripts run on the main VM.
	HSQUIRRELVM t = sq_newthread(v, 64);
	EXPECT_EQ(sq_gettype(v, -1), OT_THREAD);
	HSQUIRRELVM got;
	ASSERT_TRUE(SQ_SUCCEEDED(sq_getthread(v, -1, &got)));
	EXPECT_EQ(got, t);
	sq_pushroottable(t);
	sq_pushstring(t, "shared", -1);
	sq_pushinteger(t, 3);
	sq_newslot(t, -3, SQFalse);
	sq_pop(t, 1);
	SqRun r = vm.run("print(shared)");
	EXPECT_EQ(r.out, "3");
	sq_pop(v, 1);
}

SQInteger native_stackinfo(HSQUIRRELVM v)
{
	SQStackInfos si;
	std::string s;
	// Levels are walked from 0, this native itself, until sq_stackinfos fails. sq_getlocal pushes
	// each local's value, which is popped at once. The locals of outer come innermost first,
	// followed by its free variable print and the implicit this.
	for (SQInteger level = 0; SQ_SUCCEEDED(sq_stackinfos(v, level, &si)); level++)
		s += std::string(si.funcname ? si.funcname : "null") + "/" + si.source + "/" + std::to_string(si.line) + " ";
	const SQChar *name;
	for (SQUnsignedInteger i = 0; (name = sq_getlocal(v, 1, i)); i++) {
		s += name;
		s += ",";
		sq_pop(v, 1);
	}
	sq_pushstring(v, s.c_str(), -1);
	return 1;
}

TEST(SqApi, StackInfosAndLocalsFromANativeFunction)
{
	SqVm vm;
	HSQUIRRELVM v = vm.v;
	register_native(v, "where", native_stackinfo, 1, nullptr);
	SqRun r = vm.run("function outer(p) : (print) {\n  local a = 1\n  {\n    local b = 2\n    return where()\n  }\n}\n"
					 "print(outer(0))");
	EXPECT_EQ(r.out, "where/NATIVE/-1 outer/test.nut/5 main/test.nut/8 print,b,a,p,this,");
}

// Natives for a watcher on another thread: one that waits until it is let go, one that comes
// straight back, one that says whether a loop goes on.
std::atomic<int> waiting_native{0}; // 1 waiting, 2 let go
// Read by goes_on each loop turn. Setting it to false lets the busy script finish.
std::atomic<bool> loop_goes_on{true};

SQInteger native_wait(HSQUIRRELVM)
{
	waiting_native = 1;
	while (waiting_native.load() != 2)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	return 0;
}

SQInteger native_quick(HSQUIRRELVM) { return 0; }

SQInteger native_goes_on(HSQUIRRELVM v)
{
	sq_pushbool(v, loop_goes_on.load());
	return 1;
}

// A watcher names the script line that called a native which does not come back; a thread in no
// native call, or one that keeps making new ones, is not named.
TEST(SqApi, AWatcherNamesTheScriptLineOfANativeCallThatDoesNotComeBack)
{
	SqVm vm;
	register_native(vm.v, "wait", native_wait, 1, nullptr);
	register_native(vm.v, "quick", native_quick, 1, nullptr);
	register_native(vm.v, "goes_on", native_goes_on, 1, nullptr);
	// sq_stuck_native_where names a native call only if the call seen at the last
	// sq_note_native_calls is still running. Here none is running, and after the wait returns
	// nothing is named. The busy loop starts fresh calls all the time, so even 100 ms after the
	// note it is not named.
	sq_note_native_calls();
	EXPECT_EQ(sq_stuck_native_where(), nullptr) << "no native call";

	waiting_native = 0;
	std::thread stuck([&] { vm.run("function f() {\n  quick()\n  return wait()\n}\nf()\n"); });
	while (waiting_native.load() != 1)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	sq_note_native_calls();
	EXPECT_STREQ(sq_stuck_native_where(), "test.nut:3 (f)");
	waiting_native = 2;
	stuck.join();
	EXPECT_EQ(sq_stuck_native_where(), nullptr) << "the call came back";

	loop_goes_on = true;
	std::thread busy([&] { vm.run("local n = 0\nwhile (goes_on())\n  n += quick() == null ? 1 : 0\n"); });
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	sq_note_native_calls();
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
	EXPECT_EQ(sq_stuck_native_where(), nullptr) << "new calls all the time";
	loop_goes_on = false;
	busy.join();
}

SQInteger write_to_vector(SQUserPointer up, SQUserPointer p, SQInteger size)
{
	std::vector<unsigned char> *out = (std::vector<unsigned char> *)up;
	// The writer appends every byte it is given and reports the full size as written.
	out->insert(out->end(), (unsigned char *)p, (unsigned char *)p + size);
	return size;
}

struct ReadState {
	const std::vector<unsigned char> *data;
	size_t pos;
};

SQInteger read_from_vector(SQUserPointer up, SQUserPointer p, SQInteger size)
{
	ReadState *st = (ReadState *)up;
	// The read is clamped to the bytes that remain, returning fewer than requested and 0 at the
	// end. This is how a truncated stream shows up as a failed load.
	size_t n = (size_t)size;
	if (st->pos + n > st->data->size())
		n = st->data->size() - st->pos;
	if (n)
		memcpy(p, st->data->data() + st->pos, n);
	st->pos += n;
	return (SQInteger)n;
}

TEST(SqApi, ClosuresRoundTripThroughBytecodeStreams)
{
	SqVm vm;
	HSQUIRRELVM v = vm.v;
	// t collects 0 through 9, which is 45. The generator yields its default 2 and the character
	// 'c', which is the integer 99, for 45 + 2 + 99 = 146. vargc is 0 in the main chunk.
	const char *src = "local t = 0\nfor (local i = 0; i < 10; i++) t += i\nfunction g(x = 2) { yield x; yield 'c' }\n"
					  "foreach (y in g()) t += y\nclass K { v = 1.5 }\nprint(t + \" \" + K().v + \" \" + vargc)";
	ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, src, (SQInteger)strlen(src), "rt.nut", SQTrue)));
	std::vector<unsigned char> bytes;
	// sq_writeclosure leaves the closure on the stack, giving top 1. The first two bytes, read low
	// byte first, hold the stream tag.
	ASSERT_TRUE(SQ_SUCCEEDED(sq_writeclosure(v, write_to_vector, &bytes)));
	EXPECT_EQ(sq_gettop(v), 1);
	ASSERT_GE(bytes.size(), 2u);
	EXPECT_EQ(bytes[0] | (bytes[1] << 8), SQ_BYTECODE_STREAM_TAG);
	sq_pop(v, 1);
	ReadState st{&bytes, 0};
	ASSERT_TRUE(SQ_SUCCEEDED(sq_readclosure(v, read_from_vector, &st))) << last_error(v);
	sq_pushroottable(v);
	vm.out.clear();
	ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQFalse))) << last_error(v);
	EXPECT_EQ(vm.out, "146 1.5 0");
	sq_pop(v, 1);
	sq_newtable(v);
	// A table is not a closure, so writing it fails.
	EXPECT_TRUE(SQ_FAILED(sq_writeclosure(v, write_to_vector, &bytes)));
}

TEST(SqApi, BadBytecodeStreamsAreRejected)
{
	SqVm vm;
	HSQUIRRELVM v = vm.v;
	const char *src = "local a = 1\nlocal b = 2\nprint(a + b)";
	sq_compilebuffer(v, src, (SQInteger)strlen(src), "x.nut", SQTrue);
	std::vector<unsigned char> bytes;
	sq_writeclosure(v, write_to_vector, &bytes);
	sq_pop(v, 1);
	// A failed read leaves the stack untouched, and a successful one pushes exactly one closure,
	// which is then dropped.
	auto read = [&](const std::vector<unsigned char> &data) {
		ReadState st{&data, 0};
		SQInteger top = sq_gettop(v);
		SQRESULT r = sq_readclosure(v, read_from_vector, &st);
		if (SQ_SUCCEEDED(r)) {
			EXPECT_EQ(sq_gettop(v), top + 1);
			sq_settop(v, top);
		} else {
			EXPECT_EQ(sq_gettop(v), top);
		}
		return r;
	};
	std::vector<unsigned char> bad = bytes;
	bad[0] = 0;
	EXPECT_TRUE(SQ_FAILED(read(bad)));
	EXPECT_EQ(last_error(v), "invalid stream");
	// Every strict prefix of the stream must fail to load, and the last error is the verbatim
	// read-failure text.
	for (size_t cut = 0; cut < bytes.size(); cut++) {
		std::vector<unsigned char> part(bytes.begin(), bytes.begin() + cut);
		EXPECT_TRUE(SQ_FAILED(read(part))) << cut;
	}
	EXPECT_EQ(last_error(v), "io error, read function failure, the origin stream could be corrupted/trucated");
	// an out-of-frame register in the code
	size_t instr_end = bytes.size() - 4 - 4 - 2 - 4; // tail, stack size, flags, part tail
	bad = bytes;
	bad[instr_end - 8 - 8 + 1] = 250;
	EXPECT_TRUE(SQ_FAILED(read(bad)));
	EXPECT_EQ(last_error(v), "invalid or corrupted closure stream");
}

TEST(SqApi, RootAndConstTablesCanBeReplaced)
{
	SqVm vm;
	HSQUIRRELVM v = vm.v;
	sq_pushinteger(v, 1);
	// The error texts are compared verbatim.
	EXPECT_TRUE(SQ_FAILED(sq_setroottable(v)));
	EXPECT_EQ(last_error(v), "ivalid type");
	EXPECT_TRUE(SQ_FAILED(sq_setconsttable(v)));
	EXPECT_EQ(last_error(v), "ivalid type, expected table");
	sq_pop(v, 1);
	sq_newtable(v);
	sq_pushstring(v, "K", -1);
	sq_pushinteger(v, 77);
	sq_newslot(v, -3, SQFalse);
	// A replaced const table is visible to code compiled afterwards, so "print(K)" prints 77.
	ASSERT_TRUE(SQ_SUCCEEDED(sq_setconsttable(v)));
	EXPECT_EQ(vm.run("print(K)").out, "77");
	sq_pushconsttable(v);
	EXPECT_EQ(sq_getsize(v, -1), 1);
	sq_pop(v, 1);
	sq_pushregistrytable(v);
	EXPECT_EQ(sq_gettype(v, -1), OT_TABLE);
	sq_pop(v, 1);
}

TEST(SqApi, MiscellaneousObjectHelpers)
{
	SqVm vm;
	HSQUIRRELVM v = vm.v;
	// sq_newarray(v, 2) makes two elements, and appending makes three. An insert at 7 is out of
	// range and leaves the size unchanged. The pop uses pushval, so the removed integer stays on
	// the stack.
	sq_newarray(v, 2);
	sq_pushinteger(v, 3);
	sq_arrayappend(v, -2);
	EXPECT_EQ(sq_getsize(v, -1), 3);
	sq_pushinteger(v, 9);
	EXPECT_TRUE(SQ_FAILED(sq_arrayinsert(v, -2, 7)));
	EXPECT_EQ(last_error(v), "index out of range");
	EXPECT_EQ(sq_getsize(v, -1), 3);
	EXPECT_TRUE(SQ_SUCCEEDED(sq_arraypop(v, -1, SQTrue)));
	EXPECT_EQ(sq_gettype(v, -1), OT_INTEGER);
	sq_pop(v, 1);
	EXPECT_TRUE(SQ_FAILED(sq_arrayresize(v, -1, -1)));
	EXPECT_EQ(last_error(v), "negative size");
	EXPECT_TRUE(SQ_FAILED(sq_arrayremove(v, -1, 5)));
	EXPECT_TRUE(SQ_SUCCEEDED(sq_clear(v, -1)));
	EXPECT_TRUE(SQ_FAILED(sq_arraypop(v, -1, SQFalse)));
	EXPECT_EQ(last_error(v), "empty array");
	sq_pushinteger(v, 1);
	EXPECT_EQ(sq_getsize(v, -1), -1);
	EXPECT_EQ(last_error(v), "unexpected type integer");
	EXPECT_TRUE(SQ_FAILED(sq_clone(v, -1)));
	EXPECT_EQ(last_error(v), "unexpected type integer");
	EXPECT_TRUE(SQ_FAILED(sq_getdefaultdelegate(v, OT_NULL)));
	EXPECT_TRUE(SQ_SUCCEEDED(sq_getdefaultdelegate(v, OT_FLOAT)));
	sq_pop(v, 1);
	// The second table's delegate is set to the first. Making the first table delegate to the
	// second would close a loop, so it fails.
	sq_newtable(v);
	sq_newtable(v);
	sq_push(v, -2);
	ASSERT_TRUE(SQ_SUCCEEDED(sq_setdelegate(v, -2)));
	sq_push(v, -1);
	EXPECT_TRUE(SQ_FAILED(sq_setdelegate(v, -3)));
	EXPECT_EQ(last_error(v), "delagate cycle");
	sq_pop(v, 1);
	sq_getdelegate(v, -1);
	EXPECT_EQ(sq_gettype(v, -1), OT_TABLE);
	sq_pop(v, 1);
	sq_pushinteger(v, 1);
	sq_pushinteger(v, 2);
	// sq_instanceof returns SQ_ERROR cast to SQBool when neither value is a class or an instance.
	EXPECT_EQ(sq_instanceof(v), (SQBool)SQ_ERROR);
	EXPECT_EQ(last_error(v), "invalid param type");
	sq_pushinteger(v, 1);
	EXPECT_TRUE(SQ_FAILED(sq_bindenv(v, -1)));
	EXPECT_EQ(last_error(v), "the target is not a closure");
	SQChar *pad = sq_getscratchpad(v, 100);
	ASSERT_NE(pad, nullptr);
	memset(pad, 'x', 100);
	SQUserPointer ud = sq_newuserdata(v, 24);
	memset(ud, 0, 24);
	EXPECT_EQ(sq_getsize(v, -1), 24);
	SQUserPointer back, tag = &vm;
	sq_settypetag(v, -1, &tag);
	ASSERT_TRUE(SQ_SUCCEEDED(sq_getuserdata(v, -1, &back, &tag)));
	EXPECT_EQ(back, ud);
}

size_t g_live_bytes = 0;
int g_allocs = 0;
// A reallocation adds the new size and subtracts the old one, so g_live_bytes tracks the bytes
// currently held through these hooks.
void *counting_malloc(SQUnsignedInteger size)
{
	g_live_bytes += size;
	g_allocs++;
	return malloc(size);
}
void *counting_realloc(void *p, SQUnsignedInteger oldsize, SQUnsignedInteger size)
{
	g_live_bytes += size;
	g_live_bytes -= oldsize;
	return realloc(p, size);
}
void counting_free(void *p, SQUnsignedInteger size)
{
	g_live_bytes -= size;
	free(p);
}

// The count must return to zero after the VM is destroyed. This includes the a/b tables that refer
// to each other, so every block must come back through counting_free or counting_realloc.
TEST(SqApi, AllocatorHooksSeeEveryBlockAndBalance)
{
	g_live_bytes = 0;
	g_allocs = 0;
	sq_setallocator(counting_malloc, counting_realloc, counting_free);
	{
		SqVm vm;
		SqRun r = vm.run("local t = {}\nfor (local i = 0; i < 100; i++) t[i] <- \"s\" + i\n"
						 "local a = {}\nlocal b = { a = a }\na.b <- b\nclass C { x = [] }\nlocal c = C()");
		EXPECT_TRUE(r.ok) << r.error;
		EXPECT_GT(g_allocs, 100);
	}
	sq_setallocator(nullptr, nullptr, nullptr);
	EXPECT_EQ(g_live_bytes, 0u);
}

size_t g_marked_bytes = 0;
size_t g_marked_maps = 0;

// Counts the lines of /proc/self/maps, one per mapping. Where the file cannot be opened it returns
// 0.
size_t count_mappings()
{
	FILE *f = fopen("/proc/self/maps", "r");
	if (!f)
		return 0;
	size_t n = 0;
	for (int ch; (ch = fgetc(f)) != EOF;)
		n += ch == '\n';
	fclose(f);
	return n;
}

SQInteger mark_heap(HSQUIRRELVM)
{
	// Records the live byte count and the mapping count at the moment the script calls it.
	g_marked_bytes = g_live_bytes;
	g_marked_maps = count_mappings();
	return 0;
}

// Suspended threads are small heap blocks (no address-space reservation each), their stacks grow when
// they recurse, inside metamethods too, and everything is given back when they end.
TEST(SqApi, SuspendedThreadsAreSmallAndTheirStacksGrowOnTheHeap)
{
	const int kThreads = 2000;
	g_live_bytes = 0;
	sq_setallocator(counting_malloc, counting_realloc, counting_free);
	{
		SqVm vm;
		sq_pushroottable(vm.v);
		sq_pushstring(vm.v, "mark_heap", -1);
		sq_newclosure(vm.v, mark_heap, 0);
		sq_newslot(vm.v, -3, SQFalse);
		sq_pop(vm.v, 1);
		// A warm-up thread is created, suspended and woken first, so the baseline already includes
		// whatever the first thread allocates.
		SqRun warm = vm.run("local t = newthread(function() { suspend(1) }); t.call(); t.wakeup(); mark_heap()");
		ASSERT_TRUE(warm.ok) << warm.error;
		size_t base_bytes = g_marked_bytes, base_maps = g_marked_maps;
		SqRun r = vm.run("function deep(n) { return n == 0 ? 0 : 1 + deep(n - 1) }\n"
						 "class V { n = 0; constructor(x) { n = x } function _add(o) { return ::V(n + o.n + ::deep(2000) - 2000) } }\n"
						 "local f = function(i) { local x = suspend(i); return x + i }\n"
						 "local ths = []\n"
						 "for (local i = 0; i < " + std::to_string(kThreads) + "; i++) { local t = newthread(f); t.call(i); ths.append(t) }\n"
						 "mark_heap()\n"
						 "local s = 0\n"
						 "foreach (t in ths) s += t.wakeup(1)\n"
						 "local g = newthread(function() { local v = V(1) + V(2); suspend(v.n); return deep(5000) + (v + v).n })\n"
						 "print(s + \" \" + g.call() + \" \" + g.wakeup() + \"\\n\")");
		ASSERT_TRUE(r.ok) << r.error;
		// Thread i is woken with 1 and returns 1 + i, so s = kThreads*(kThreads-1)/2 + kThreads. g
		// first suspends with V(1)+V(2), whose n is 1 + 2 + deep(2000) - 2000 = 3. It then returns
		// deep(5000) + 6 = 5006.
		EXPECT_EQ(vm.out, std::to_string(kThreads * (kThreads - 1) / 2 + kThreads) + " 3 5006\n");
		// Heap growth per suspended thread must stay under 2500 bytes. The mapping count must not
		// grow by anything near one mapping per thread.
		size_t per_thread = (g_marked_bytes - base_bytes) / kThreads;
		EXPECT_LT(per_thread, 2500u);
		EXPECT_LT(g_marked_maps, base_maps + 100);
	}
	sq_setallocator(nullptr, nullptr, nullptr);
	EXPECT_EQ(g_live_bytes, 0u);
}

std::string g_hook_log;
SQInteger debug_hook(HSQUIRRELVM v)
{
	SQInteger type, line;
	const SQChar *src, *name = "?";
	sq_getinteger(v, 2, &type);
	sq_getstring(v, 3, &src);
	sq_getinteger(v, 4, &line);
	if (sq_gettype(v, 5) == OT_STRING)
		sq_getstring(v, 5, &name);
	// Each hook call logs the event type as a character, the function name and the line. In the
	// expected trace, c marks a call, l a line and r a return.
	g_hook_log += (char)type + std::string(name) + std::to_string(line) + " ";
	return 0;
}

TEST(SqApi, DebugHookReportsCallsLinesAndReturns)
{
	SqVm vm;
	HSQUIRRELVM v = vm.v;
	sq_enabledebuginfo(v, SQTrue);
	const char *src = "function f() {\n  return 1\n}\nf()\n";
	ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, src, (SQInteger)strlen(src), "hook.nut", SQTrue)));
	sq_newclosure(v, debug_hook, 0);
	sq_setdebughook(v);
	g_hook_log.clear();
	sq_pushroottable(v);
	ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQFalse)));
	EXPECT_EQ(g_hook_log, "cmain1 lmain1 lmain4 cf2 lf2 rf2 rmain4 ");
}

SQInteger pop_too_much(HSQUIRRELVM v)
{
	// The native pops far more than its frame holds and sets a negative top. The caller's local
	// keep still prints "kept", and the pushed 9 is still the result.
	sq_pop(v, 1000);
	sq_settop(v, -5);
	sq_pushinteger(v, 9);
	return 1;
}

TEST(SqApi, NativesCannotPopTheirCallersFrames)
{
	SqVm vm;
	register_native(vm.v, "greedy", pop_too_much, -1, nullptr);
	SqRun r = vm.run("local keep = \"kept\"\nprint(greedy(1, 2) + \" \" + keep)");
	EXPECT_TRUE(r.ok) << r.error;
	EXPECT_EQ(r.out, "9 kept");
}

TEST(SqApi, WakeupCanThrowIntoTheSuspendedScript)
{
	SqVm vm;
	HSQUIRRELVM v = vm.v;
	register_native(v, "wait", host_suspend, -1, nullptr);
	compile_into_root(vm, "function work() { try { wait() } catch (e) { return \"caught \" + e } }");
	sq_pushroottable(v);
	sq_pushstring(v, "work", -1);
	sq_get(v, -2);
	sq_pushroottable(v);
	ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQFalse)));
	ASSERT_EQ(sq_getvmstate(v), SQ_VMSTATE_SUSPENDED);
	// The error set by sq_throwerror is raised inside the suspended script when it is woken with
	// the last flag set. The script's catch receives "stop" and returns "caught stop".
	sq_throwerror(v, "stop");
	ASSERT_TRUE(SQ_SUCCEEDED(sq_wakeupvm(v, SQFalse, SQTrue, SQFalse, SQTrue)));
	EXPECT_EQ(string_at(v, -1), "caught stop");
}

SQInteger native_functioninfo(HSQUIRRELVM v)
{
	SQFunctionInfo fi;
	// Level 0 is this native, which has no script function info, so success there is reported as
	// an error. Level 1 is the calling script function. An anonymous function is named "unknown".
	if (SQ_SUCCEEDED(sq_getfunctioninfo(v, 0, &fi)))
		return sq_throwerror(v, "level 0 is this native function");
	if (SQ_FAILED(sq_getfunctioninfo(v, 1, &fi)))
		return SQ_ERROR;
	sq_pushstring(v, (std::string(fi.name) + "@" + fi.source).c_str(), -1);
	return 1;
}

TEST(SqApi, FunctionInfoAndFreeVariables)
{
	SqVm vm;
	HSQUIRRELVM v = vm.v;
	register_native(v, "info", native_functioninfo, 1, nullptr);
	EXPECT_EQ(vm.run("function named() { return info() }\nprint(named() + \" \" + (function() { return info() })())").out,
		"named@test.nut unknown@test.nut");
	compile_into_root(vm, "local x = 1, y = \"two\"\n::fv <- function(a) : (x, y) { return a }");
	sq_pushroottable(v);
	sq_pushstring(v, "fv", -1);
	sq_get(v, -2);
	SQUnsignedInteger nparams = 0, nfree = 0;
	// The parameter count of fv includes this, giving 2, and it has two free variables, x and y.
	// sq_getfreevariable pushes the value at index 1, "two", and returns its name. Index 2 is past
	// the end and yields null.
	ASSERT_TRUE(SQ_SUCCEEDED(sq_getclosureinfo(v, -1, &nparams, &nfree)));
	EXPECT_EQ(nparams, 2u);
	EXPECT_EQ(nfree, 2u);
	EXPECT_STREQ(sq_getfreevariable(v, -1, 1), "y");
	EXPECT_EQ(string_at(v, -1), "two");
	sq_pop(v, 1);
	EXPECT_EQ(sq_getfreevariable(v, -1, 2), nullptr);
	sq_pushinteger(v, 3);
	// A successful sq_setfreevariable pops the value. A failed one leaves it, hence the pop that
	// follows.
	ASSERT_TRUE(SQ_SUCCEEDED(sq_setfreevariable(v, -2, 1)));
	sq_pushinteger(v, 3);
	EXPECT_TRUE(SQ_FAILED(sq_setfreevariable(v, -2, 5)));
	EXPECT_EQ(last_error(v), "invalid free var index");
	sq_pop(v, 1);
	sq_getfreevariable(v, -1, 1);
	SQInteger y = 0;
	sq_getinteger(v, -1, &y);
	EXPECT_EQ(y, 3);
}

int g_ud_released = 0;
SQInteger count_ud_release(SQUserPointer, SQInteger size)
{
	g_ud_released += (int)size;
	return 0;
}

TEST(SqApi, CollectorRunsReleaseHooksOfUnreachableCycles)
{
	SqVm vm;
	HSQUIRRELVM v = vm.v;
	g_ud_released = 0;
	// The table refers to itself through "self", so once it is popped only the collector can free
	// it and the userdata it holds. Collection frees at least these two objects and passes the
	// userdata's size, 12, to its release hook.
	sq_newtable(v);
	sq_pushstring(v, "self", -1);
	sq_push(v, -2);
	sq_newslot(v, -3, SQFalse);
	sq_pushstring(v, "ud", -1);
	sq_newuserdata(v, 12);
	sq_setreleasehook(v, -1, count_ud_release);
	sq_newslot(v, -3, SQFalse);
	sq_pop(v, 1);
	EXPECT_EQ(g_ud_released, 0);
	EXPECT_GE(sq_collectgarbage(v), 2);
	EXPECT_EQ(g_ud_released, 12);
}

TEST(SqApi, ValueHelpersAndConversions)
{
	SqVm vm;
	HSQUIRRELVM v = vm.v;
	sq_pushfloat(v, 2.75f);
	HSQOBJECT o;
	sq_getstackobj(v, -1, &o);
	// sq_objtointeger truncates 2.75 to 2. sq_objtobool gives false for a float, while sq_tobool
	// uses the value's truthiness and gives true.
	EXPECT_EQ(sq_objtointeger(&o), 2);
	EXPECT_EQ(sq_objtofloat(&o), 2.75f);
	EXPECT_EQ(sq_objtobool(&o), SQFalse);
	SQBool b;
	sq_tobool(v, -1, &b);
	EXPECT_EQ(b, SQTrue);
	sq_tostring(v, -1);
	EXPECT_EQ(string_at(v, -1), "2.75");
	sq_pushinteger(v, 5);
	// A weak reference to an integer is the integer itself.
	sq_weakref(v, -1);
	EXPECT_EQ(sq_gettype(v, -1), OT_INTEGER);
	HSQUIRRELVM t = sq_newthread(v, 16);
	// sq_move copies the value at index 1 of v onto the top of thread t.
	sq_move(t, v, 1);
	EXPECT_EQ(sq_gettype(t, -1), OT_FLOAT);
	sq_settop(v, 0);
	// a handle built by hand with garbage above the 32-bit payload still compares equal
	HSQOBJECT h;
	memset(&h, 0xAB, sizeof(h));
	h._type = OT_INTEGER;
	h._unVal.nInteger = 42;
	sq_newtable(v);
	sq_pushobject(v, h);
	sq_pushstring(v, "found", -1);
	sq_newslot(v, -3, SQFalse);
	sq_pushinteger(v, 42);
	ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
	EXPECT_EQ(string_at(v, -1), "found");
}

} // namespace
