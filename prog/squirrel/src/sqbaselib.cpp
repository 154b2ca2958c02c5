// Base library: global functions and the default delegates (built-in methods of each type).
#include "sqarray.h"
#include "sqclass.h"
#include "sqcompiler.h"
#include "sqfuncproto.h"
#include "sqstate.h"
#include "sqtable.h"
#include "sqvm.h"
#include <vector>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <utility>

// Registers the script-visible global functions in the root table and builds one table of built-in
// methods per value type. Each native function reads its arguments from the VM stack, where index
// 1 is the receiver and later indexes are the call's parameters. It then pushes at most one result
// and returns 1 when it pushed a value, 0 for none, or SQ_ERROR after raising an error.
// register_funcs is the shared path that turns an SQRegFunction list into named, parameter-checked
// closures in whatever table is on the stack top. sq_init_default_delegates stores the per-type
// tables in the shared state; array sorting works on a clone held on the stack.
static SQObjectPtr &arg(HSQUIRRELVM v, SQInteger idx)
{
	return stack_get(v, idx);
}

// ---- global functions ----

static SQInteger base_dummy(HSQUIRRELVM)
{
	return 0;
}

static SQInteger base_collectgarbage(HSQUIRRELVM v)
{
	// Pushes whatever count sq_collectgarbage reports, so the script sees it as the call's result.
	sq_pushinteger(v, sq_collectgarbage(v));
	return 1;
}

static SQInteger base_getroottable(HSQUIRRELVM v)
{
	v->Push(v->_roottable);
	return 1;
}

static SQInteger base_getconsttable(HSQUIRRELVM v)
{
	v->Push(_ss(v)->_consts);
	return 1;
}

static SQInteger base_setroottable(HSQUIRRELVM v)
{
	// sq_setroottable takes the new root from the stack top, so the argument is pushed first;
	// returning 0 gives the script no value.
	SQObjectPtr o(arg(v, 2));
	v->Push(o);
	if (SQ_FAILED(sq_setroottable(v)))
		return SQ_ERROR;
	return 0;
}

static SQInteger base_setconsttable(HSQUIRRELVM v)
{
	SQObjectPtr o(arg(v, 2));
	v->Push(o);
	if (SQ_FAILED(sq_setconsttable(v)))
		return SQ_ERROR;
	return 0;
}

static SQInteger base_seterrorhandler(HSQUIRRELVM v)
{
	sq_seterrorhandler(v);
	return 0;
}

static SQInteger base_setdebughook(HSQUIRRELVM v)
{
	sq_setdebughook(v);
	return 0;
}

static SQInteger base_enabledebuginfo(HSQUIRRELVM v)
{
	// Only null turns debug info off; any other value, including false, turns it on.
	sq_enabledebuginfo(v, arg(v, 2)._type != OT_NULL);
	return 0;
}

static SQInteger base_getstackinfos(HSQUIRRELVM v)
{
	SQInteger level;
	SQStackInfos si;
	// The level is read from the stack top, which with two parameters is the level argument; a
	// level sq_stackinfos rejects yields null rather than an error.
	sq_getinteger(v, -1, &level);
	if (SQ_FAILED(sq_stackinfos(v, level, &si))) {
		sq_pushnull(v);
		return 1;
	}
	const SQChar *fn = si.funcname ? si.funcname : "unknown";
	const SQChar *src = si.source ? si.source : "unknown";
	// Builds a table with keys func, src, line and locals; missing names and sources become
	// "unknown".
	sq_newtable(v);
	sq_pushstring(v, "func", -1);
	sq_pushstring(v, fn, -1);
	sq_newslot(v, -3, SQFalse);
	sq_pushstring(v, "src", -1);
	sq_pushstring(v, src, -1);
	sq_newslot(v, -3, SQFalse);
	sq_pushstring(v, "line", -1);
	sq_pushinteger(v, si.line);
	sq_newslot(v, -3, SQFalse);
	sq_pushstring(v, "locals", -1);
	sq_newtable(v);
	SQInteger seq = 0;
	const SQChar *name;
	// sq_getlocal pushes the value of local number seq and returns its name, or returns null once
	// the locals run out.
	while ((name = sq_getlocal(v, level, seq))) {
		sq_pushstring(v, name, -1);
		// Stack is locals table, value, name; copying the value to the top makes the layout table,
		// value, name, copy, so the locals table is at -4 for sq_newslot, which pops name and
		// copy; the pop then drops the original value.
		sq_push(v, -2);
		sq_newslot(v, -4, SQFalse);
		sq_pop(v, 1);
		seq++;
	}
	// Stack is result table, "locals", locals table, so the nested table is stored into the result
	// at -3.
	sq_newslot(v, -3, SQFalse);
	return 1;
}

static SQInteger base_assert(HSQUIRRELVM v)
{
	// sq_isfalse makes null, false, 0 and 0.0 fail the assertion.
	if (sq_isfalse(arg(v, 2)))
		return sq_throwerror(v, "assertion failed");
	return 0;
}

static SQInteger base_print(HSQUIRRELVM v)
{
	SQObjectPtr o(arg(v, 2)), s;
	v->ToString(o, s);
	// The converted text is passed as an argument to a fixed "%s" format, so percent signs in it
	// are printed as they are; nothing is printed when no print function is set.
	if (_ss(v)->_printfunc)
		_ss(v)->_printfunc(v, "%s", _string(s)->_val);
	return 0;
}

static SQInteger base_compilestring(HSQUIRRELVM v)
{
	SQInteger nargs = sq_gettop(v);
	// With only the source given, the compiled function is named "unnamedbuffer"; a third argument
	// replaces the name.
	const SQChar *src = nullptr, *name = "unnamedbuffer";
	sq_getstring(v, 2, &src);
	SQInteger size = sq_getsize(v, 2);
	if (nargs > 2)
		sq_getstring(v, 3, &name);
	// On success the compiled closure is left on the stack top and returned as the result.
	if (SQ_SUCCEEDED(sq_compilebuffer(v, src, size, name, SQFalse)))
		return 1;
	return SQ_ERROR;
}

static SQInteger base_newthread(HSQUIRRELVM v)
{
	SQObjectPtr &func = arg(v, 2);
	if (func._type != OT_CLOSURE)
		return sq_throwerror(v, "a thread needs a script function");
	// Reserves twice the function's stack size plus two; e.g. a _stacksize of 10 gives 22, raised
	// to MIN_STACK_OVERHEAD + 2 when smaller.
	SQInteger stksize = (_closure(func)->Proto()->_stacksize << 1) + 2;
	HSQUIRRELVM newv = sq_newthread(v, stksize < MIN_STACK_OVERHEAD + 2 ? MIN_STACK_OVERHEAD + 2 : stksize);
	// sq_newthread pushed the thread, so the closure is now at -2; moving it makes it the thread's
	// first stack slot, which thread_call checks before calling it.
	sq_move(newv, v, -2);
	return 1;
}

static SQInteger base_suspend(HSQUIRRELVM v)
{
	return sq_suspendvm(v);
}

static SQInteger base_array(HSQUIRRELVM v)
{
	// Accepts the receiver, the size and an optional fill value.
	SQInteger nargs = sq_gettop(v);
	if (nargs > 3)
		return sq_throwerror(v, "wrong number of parameters");
	SQInteger size = tointeger(arg(v, 2));
	if (size < 0)
		return sq_throwerror(v, "negative size");
	if (size > SQ_MAX_ARRAY_LEN)
		return sq_throwerror(v, "array too big");
	SQArray *a = SQArray::Create(_ss(v), 0);
	// hold keeps the new array referenced while Resize allocates.
	SQObjectPtr hold(a);
	if (nargs == 3)
		a->Resize(size, arg(v, 3));
	else
		a->Resize(size);
	v->Push(hold);
	return 1;
}

static SQInteger base_type(HSQUIRRELVM v)
{
	sq_pushstring(v, sq_typename(arg(v, 2)._type), -1);
	return 1;
}

// Each entry gives a name, the native function, a parameter count and a type mask; a positive
// count is exact and includes the receiver, a negative one is a minimum, and 0 skips the check.
// The all-null entry ends the list for register_funcs.
static const SQRegFunction base_funcs[] = {{"seterrorhandler", base_seterrorhandler, 2, nullptr},
	{"setdebughook", base_setdebughook, 2, nullptr}, {"enabledebuginfo", base_enabledebuginfo, 2, nullptr},
	{"getstackinfos", base_getstackinfos, 2, ".n"}, {"getroottable", base_getroottable, 1, nullptr},
	{"setroottable", base_setroottable, 2, nullptr}, {"getconsttable", base_getconsttable, 1, nullptr},
	{"setconsttable", base_setconsttable, 2, nullptr}, {"assert", base_assert, 2, nullptr},
	{"print", base_print, 2, nullptr}, {"compilestring", base_compilestring, -2, ".ss"},
	{"newthread", base_newthread, 2, ".c"}, {"suspend", base_suspend, -1, nullptr},
	{"array", base_array, -2, ".n"}, {"type", base_type, 2, nullptr}, {"dummy", base_dummy, 0, nullptr},
	{"collectgarbage", base_collectgarbage, 1, "t"}, {nullptr, nullptr, 0, nullptr}};

// Expects the target table on the stack top; each sq_newslot pops the name and closure, so the
// table is back on top for the next entry.
static void register_funcs(HSQUIRRELVM v, const SQRegFunction *f)
{
	for (SQInteger i = 0; f[i].name; i++) {
		sq_pushstring(v, f[i].name, -1);
		sq_newclosure(v, f[i].f, 0);
		sq_setparamscheck(v, f[i].nparamscheck, f[i].typemask);
		sq_setnativeclosurename(v, -1, f[i].name);
		sq_newslot(v, -3, SQFalse);
	}
}

bool sq_base_register(HSQUIRRELVM v)
{
	// All globals and the size constants go into the root table, which is popped at the end so the
	// stack is left as it was.
	sq_pushroottable(v);
	register_funcs(v, base_funcs);
	sq_pushstring(v, "_version_", -1);
	sq_pushstring(v, SQUIRREL_VERSION, -1);
	sq_newslot(v, -3, SQFalse);
	sq_pushstring(v, "_charsize_", -1);
	sq_pushinteger(v, (SQInteger)sizeof(SQChar));
	sq_newslot(v, -3, SQFalse);
	sq_pushstring(v, "_intsize_", -1);
	sq_pushinteger(v, (SQInteger)sizeof(SQInteger));
	sq_newslot(v, -3, SQFalse);
	sq_pushstring(v, "_floatsize_", -1);
	sq_pushinteger(v, (SQInteger)sizeof(SQFloat));
	sq_newslot(v, -3, SQFalse);
	sq_pop(v, 1);
	return true;
}

// ---- shared by several delegates ----

static SQInteger default_delegate_len(HSQUIRRELVM v)
{
	// sq_getsize gives the element count for arrays and tables and the length for strings.
	v->Push(SQObjectPtr(sq_getsize(v, 1)));
	return 1;
}

static SQInteger default_delegate_tostring(HSQUIRRELVM v)
{
	sq_tostring(v, 1);
	return 1;
}

static SQInteger obj_delegate_weakref(HSQUIRRELVM v)
{
	sq_weakref(v, 1);
	return 1;
}

static SQInteger obj_clear(HSQUIRRELVM v)
{
	// With a single parameter the receiver is also the stack top.
	return sq_clear(v, -1);
}

static bool str2num(const SQChar *s, SQObjectPtr &res)
{
	char *end;
	// A '.' anywhere selects float parsing; otherwise the text is read as base-10 integer, so
	// "1e5" gives the integer 1 because strtol stops at 'e'.
	if (strchr(s, '.')) {
		double r = strtod(s, &end);
		// Parsing only has to consume a prefix: "12abc" gives 12, while "" or "abc" consumes
		// nothing and fails.
		if (s == end)
			return false;
		res = (SQFloat)r;
	} else {
		long r = strtol(s, &end, 10);
		if (s == end)
			return false;
		// Integers are clamped to the int range, so where long is 64 bits "5000000000" gives
		// INT_MAX.
		if (r > INT_MAX)
			r = INT_MAX;
		if (r < INT_MIN)
			r = INT_MIN;
		res = (SQInteger)r;
	}
	return true;
}

// ---- numbers ----

static SQInteger number_delegate_tofloat(HSQUIRRELVM v)
{
	SQObjectPtr &o = arg(v, 1);
	switch (o._type) {
	case OT_INTEGER:
	case OT_FLOAT:
		v->Push(SQObjectPtr(tofloat(o)));
		break;
	case OT_BOOL:
		// Bools map to 1.0 or 0.0; any type not handled here pushes null.
		v->Push(SQObjectPtr((SQFloat)(_integer(o) ? 1.0f : 0.0f)));
		break;
	default:
		v->Push(SQObjectPtr());
	}
	return 1;
}

static SQInteger number_delegate_tointeger(HSQUIRRELVM v)
{
	SQObjectPtr &o = arg(v, 1);
	switch (o._type) {
	case OT_INTEGER:
	case OT_FLOAT:
		v->Push(SQObjectPtr(tointeger(o)));
		break;
	case OT_BOOL:
		v->Push(SQObjectPtr((SQInteger)(_integer(o) ? 1 : 0)));
		break;
	default:
		v->Push(SQObjectPtr());
	}
	return 1;
}

static SQInteger number_delegate_tochar(HSQUIRRELVM v)
{
	SQObjectPtr &o = arg(v, 1);
	// The code is narrowed to SQChar and becomes a one-character string; for an 8-bit SQChar, 65
	// gives "A".
	SQChar c = (SQChar)(o._type == OT_BOOL ? _integer(o) : tointeger(o));
	v->Push(SQObjectPtr(SQString::Create(_ss(v), &c, 1)));
	return 1;
}

static SQInteger number_delegate_weakref(HSQUIRRELVM v)
{
	// A number's weakref is the number itself.
	v->Push(arg(v, 1));
	return 1;
}

// ---- strings ----

static SQInteger string_tofloat_or_int(HSQUIRRELVM v, bool tofloat_)
{
	SQObjectPtr res;
	// A number parsed as a float and requested as an integer is converted, so "3.7".tointeger()
	// gives 3 and "42".tofloat() gives 42.0.
	if (!str2num(_string(arg(v, 1))->_val, res))
		return sq_throwerror(v, "cannot convert the string");
	if (tofloat_)
		v->Push(SQObjectPtr(tofloat(res)));
	else
		v->Push(SQObjectPtr(tointeger(res)));
	return 1;
}

static SQInteger string_tofloat(HSQUIRRELVM v)
{
	return string_tofloat_or_int(v, true);
}

static SQInteger string_tointeger(HSQUIRRELVM v)
{
	return string_tofloat_or_int(v, false);
}

static SQInteger string_tostring(HSQUIRRELVM v)
{
	v->Push(arg(v, 1));
	return 1;
}

// Resolves slice arguments at 2 and 3 against a length; false when an error was raised.
static bool slice_indexes(HSQUIRRELVM v, SQInteger len, SQInteger &sidx, SQInteger &eidx)
{
	// Defaults cover the whole length; negative indexes count from the end, so with len 5,
	// slice(-2) gives 3..5 and slice(1, -1) gives 1..4.
	SQInteger top = sq_gettop(v);
	sidx = 0;
	eidx = len;
	if (top > 1)
		sidx = tointeger(arg(v, 2));
	if (top > 2)
		eidx = tointeger(arg(v, 3));
	if (sidx < 0)
		sidx = len + sidx;
	if (eidx < 0)
		eidx = len + eidx;
	// After that adjustment the end may not precede the start, and both must lie within 0..len;
	// e.g. slice(-6) on length 5 gives a start of -1 and is out of range.
	if (eidx < sidx) {
		sq_throwerror(v, "wrong indexes");
		return false;
	}
	if (eidx > len || sidx < 0) {
		sq_throwerror(v, "slice out of range");
		return false;
	}
	return true;
}

static SQInteger string_slice(HSQUIRRELVM v)
{
	SQString *s = _string(arg(v, 1));
	SQInteger sidx, eidx;
	if (!slice_indexes(v, s->_len, sidx, eidx))
		return SQ_ERROR;
	// The result has eidx - sidx characters from sidx, so "hello".slice(1, 3) gives "el".
	v->Push(SQObjectPtr(SQString::Create(_ss(v), s->_val + sidx, eidx - sidx)));
	return 1;
}

static SQInteger string_find(HSQUIRRELVM v)
{
	SQInteger top = sq_gettop(v), start_idx = 0;
	const SQChar *str, *substr;
	if (top > 1 && SQ_SUCCEEDED(sq_getstring(v, 1, &str)) && SQ_SUCCEEDED(sq_getstring(v, 2, &substr))) {
		if (top > 2)
			start_idx = tointeger(arg(v, 3));
		SQInteger len = _string(arg(v, 1))->_len;
		// A start outside 0..len-1 returns null instead of searching, so "abc".find("", 3) is
		// null.
		if (start_idx >= 0 && start_idx < len) {
			// strstr stops at the first zero byte, and the match position is returned as an offset
			// from the start of the whole string.
			const SQChar *ret = strstr(str + start_idx, substr);
			if (ret) {
				sq_pushinteger(v, (SQInteger)(ret - str));
				return 1;
			}
		}
		sq_pushnull(v);
		return 1;
	}
	return sq_throwerror(v, "invalid param");
}

static SQInteger string_case(HSQUIRRELVM v, bool upper)
{
	SQString *s = _string(arg(v, 1));
	SQInteger len = s->_len;
	// The shared scratch pad is reused, so the result string is created from it before anything
	// else can use the pad.
	SQChar *buf = _ss(v)->GetScratchPad(len + 1);
	for (SQInteger i = 0; i < len; i++) {
		// Each byte is cast to unsigned char before toupper/tolower, so bytes above 127 are valid
		// arguments.
		unsigned char c = (unsigned char)s->_val[i];
		buf[i] = (SQChar)(upper ? toupper(c) : tolower(c));
	}
	v->Push(SQObjectPtr(SQString::Create(_ss(v), buf, len)));
	return 1;
}

static SQInteger string_tolower(HSQUIRRELVM v)
{
	return string_case(v, false);
}

static SQInteger string_toupper(HSQUIRRELVM v)
{
	return string_case(v, true);
}

// ---- tables ----

static SQInteger table_rawdelete(HSQUIRRELVM v)
{
	// Passing SQTrue makes the deleted value the call's result.
	if (SQ_FAILED(sq_rawdeleteslot(v, 1, SQTrue)))
		return SQ_ERROR;
	return 1;
}

static SQInteger container_rawexists(HSQUIRRELVM v)
{
	SQObjectPtr &o = arg(v, 1);
	SQObjectPtr &key = arg(v, 2);
	bool found = false;
	switch (o._type) {
	case OT_TABLE:
		found = _table(o)->Exists(key);
		break;
	case OT_CLASS:
		// Classes and instances are looked up only in the class member table; any other receiver
		// reports false.
		found = _class(o)->_members->Exists(key);
		break;
	case OT_INSTANCE:
		found = _instance(o)->_class->_members->Exists(key);
		break;
	default:
		break;
	}
	sq_pushbool(v, found);
	return 1;
}

static SQInteger table_rawset(HSQUIRRELVM v)
{
	// The table is at -3 under key and value; the API result is returned directly, so success
	// yields no value.
	return sq_rawset(v, -3);
}

static SQInteger table_rawget(HSQUIRRELVM v)
{
	// sq_rawget replaces the key at the top with the value, which becomes the result.
	return SQ_SUCCEEDED(sq_rawget(v, -2)) ? 1 : SQ_ERROR;
}

// ---- arrays ----

static SQInteger array_append(HSQUIRRELVM v)
{
	// The limit is checked before appending, so an array already at SQ_MAX_ARRAY_LEN is not grown;
	// push shares this function.
	if (_array(arg(v, 1))->Size() >= SQ_MAX_ARRAY_LEN)
		return sq_throwerror(v, "array too big");
	return sq_arrayappend(v, -2);
}

static SQInteger array_extend(HSQUIRRELVM v)
{
	SQArray *a = _array(arg(v, 1));
	SQArray *b = _array(arg(v, 2));
	// The sum is taken in 64 bits so adding two large sizes cannot wrap before the limit test.
	if ((int64_t)a->Size() + b->Size() > SQ_MAX_ARRAY_LEN)
		return sq_throwerror(v, "array too big");
	a->Extend(b);
	return 0;
}

static SQInteger array_reverse(HSQUIRRELVM v)
{
	return sq_arrayreverse(v, -1);
}

static SQInteger array_pop(HSQUIRRELVM v)
{
	// The removed element is pushed as the result; an empty array makes the pop fail.
	return SQ_SUCCEEDED(sq_arraypop(v, 1, SQTrue)) ? 1 : SQ_ERROR;
}

static SQInteger array_top(HSQUIRRELVM v)
{
	SQArray *a = _array(arg(v, 1));
	if (a->Size() > 0) {
		v->Push(a->Top());
		return 1;
	}
	return sq_throwerror(v, "top() on a empty array");
}

static SQInteger array_insert(HSQUIRRELVM v)
{
	SQObjectPtr &o = arg(v, 1);
	SQObjectPtr &idx = arg(v, 2);
	SQObjectPtr &val = arg(v, 3);
	if (_array(o)->Size() >= SQ_MAX_ARRAY_LEN)
		return sq_throwerror(v, "array too big");
	// Insert reports an index it rejects by returning false, which becomes the range error.
	if (!_array(o)->Insert(tointeger(idx), val))
		return sq_throwerror(v, "index out of range");
	return 0;
}

static SQInteger array_remove(HSQUIRRELVM v)
{
	SQObjectPtr &o = arg(v, 1);
	SQObjectPtr &idx = arg(v, 2);
	if (!(idx._type & SQOBJECT_NUMERIC))
		return sq_throwerror(v, "wrong type");
	SQObjectPtr val;
	// The element is fetched before removal so it can be returned; Get fails on an index outside
	// the array.
	if (_array(o)->Get(tointeger(idx), val)) {
		_array(o)->Remove(tointeger(idx));
		v->Push(val);
		return 1;
	}
	return sq_throwerror(v, "idx out of range");
}

static SQInteger array_resize(HSQUIRRELVM v)
{
	SQObjectPtr &o = arg(v, 1);
	SQObjectPtr &nsize = arg(v, 2);
	// Without a third argument, new slots are filled with a null value.
	SQObjectPtr fill;
	if (!(nsize._type & SQOBJECT_NUMERIC))
		return sq_throwerror(v, "size must be a number");
	SQInteger n = tointeger(nsize);
	if (n < 0)
		return sq_throwerror(v, "negative size");
	if (n > SQ_MAX_ARRAY_LEN)
		return sq_throwerror(v, "array too big");
	if (sq_gettop(v) > 2)
		fill = arg(v, 3);
	_array(o)->Resize(n, fill);
	return 0;
}

// Comparison for sort, (element, pivot) as 2.2 asks: false when an error was raised.
static bool sort_compare(HSQUIRRELVM v, const SQObjectPtr &a, const SQObjectPtr &b, SQInteger func, SQInteger &ret)
{
	// A negative func means no comparator was given, so the VM's own comparison is used.
	if (func < 0)
		return v->ObjCmp(a, b, ret);
	SQInteger top = sq_gettop(v);
	sq_push(v, func);
	// The comparator is called with the root table as this and (element, pivot) as its arguments.
	sq_pushroottable(v);
	v->Push(a);
	v->Push(b);
	if (SQ_FAILED(sq_call(v, 3, SQTrue, SQFalse))) {
		// A failure whose error is not a string is replaced with a readable message; every path
		// restores the stack top.
		if (v->_lasterror._type != OT_STRING)
			v->Raise_Error("compare func failed");
		sq_settop(v, top);
		return false;
	}
	SQObjectPtr &r = v->GetUp(-1);
	// A positive result means a sorts after b; results that are not numbers abort the sort.
	if (!(r._type & SQOBJECT_NUMERIC)) {
		sq_settop(v, top);
		v->Raise_Error("Invalid qsort, probably compare function defect");
		return false;
	}
	ret = tointeger(r);
	sq_settop(v, top);
	return true;
}

// 2.2's quicksort (Sedgewick's, the first element of a range as pivot), so that ties and comparator calls
// come out in 2.2's order. The scans are bounded by the range, and a comparator whose answers cannot
// partition it (the right scan passing the pivot) is reported instead of sorting out of range. Ranges
// wait on a list rather than the C stack, in the order the recursion would take them.
static bool array_qsort(HSQUIRRELVM v, SQArray *arr, SQInteger func)
{
	std::vector<std::pair<SQInteger, SQInteger>> ranges;
	// array_sort only calls this with at least two elements, so the first range is never empty.
	ranges.emplace_back(0, arr->Size() - 1);
	while (!ranges.empty()) {
		SQInteger l = ranges.back().first, r = ranges.back().second;
		ranges.pop_back();
		if (l >= r)
			continue;
		SQObjectPtr pivot(arr->_values[l]);
		SQInteger i = l, j = r + 1;
		for (;;) {
			SQInteger c = 0;
			for (;;) {
				// The left scan passes every element that compares not greater than the pivot and
				// stops at the first greater one or past the range.
				if (++i > r)
					break;
				SQObjectPtr e(arr->_values[i]);
				if (!sort_compare(v, e, pivot, func, c))
					return false;
				if (c > 0)
					break;
			}
			for (;;) {
				// The right scan stops at the first element not greater than the pivot; the pivot
				// itself at l should stop it, so reaching below l means the comparator called the
				// pivot greater than itself.
				if (--j < l)
					return v->Raise_Error("Invalid qsort, probably compare function defect");
				SQObjectPtr e(arr->_values[j]);
				if (!sort_compare(v, e, pivot, func, c))
					return false;
				if (c <= 0)
					break;
			}
			// When the scans cross, j marks the last element not greater than the pivot.
			if (i >= j)
				break;
			std::swap(arr->_values[i], arr->_values[j]);
		}
		// Moving the pivot to j finishes the partition; e.g. [3,1,2] with pivot 3 ends with j = 2
		// and becomes [2,1,3].
		std::swap(arr->_values[l], arr->_values[j]);
		// The right part is pushed first so the left part, pushed last, is taken next as recursion
		// would.
		ranges.emplace_back(j + 1, r);
		ranges.emplace_back(l, j - 1);
	}
	return true;
}

static SQInteger array_sort(HSQUIRRELVM v)
{
	SQInteger func = -1;
	SQObjectPtr o(arg(v, 1));
	// A second argument is the comparator, found at stack index 2.
	if (sq_gettop(v) == 2)
		func = 2;
	SQArray *a = _array(o);
	if (a->Size() > 1) {
		// sort a private copy so that a comparator changing the array cannot break the algorithm;
		// the copy lives on the stack so that the collector sees it
		SQObjectPtr work(a->Clone());
		v->Push(work);
		if (!array_qsort(v, _array(work), func))
			return SQ_ERROR;
		// Sorted values are copied back only on success, so a failed comparator leaves the
		// original array unchanged.
		a->_values = _array(work)->_values;
	}
	return 0;
}

static SQInteger array_slice(HSQUIRRELVM v)
{
	SQArray *a = _array(arg(v, 1));
	SQInteger sidx, eidx;
	// Uses the same index rules as string slicing; e.g. [1,2,3,4].slice(1,-1) gives [2,3].
	if (!slice_indexes(v, a->Size(), sidx, eidx))
		return SQ_ERROR;
	SQArray *arr = SQArray::Create(_ss(v), eidx - sidx);
	SQObjectPtr hold(arr);
	SQObjectPtr t;
	for (SQInteger i = sidx, count = 0; i < eidx; i++, count++) {
		a->Get(i, t);
		arr->Set(count, t);
	}
	v->Push(hold);
	return 1;
}

// ---- closures ----

static SQInteger closure_call(HSQUIRRELVM v)
{
	// Everything above the closure is passed, the first being the this object; call reports errors
	// through the error handler, while pcall passes SQFalse and does not.
	return SQ_SUCCEEDED(sq_call(v, sq_gettop(v) - 1, SQTrue, SQTrue)) ? 1 : SQ_ERROR;
}

static SQInteger closure_pcall(HSQUIRRELVM v)
{
	return SQ_SUCCEEDED(sq_call(v, sq_gettop(v) - 1, SQTrue, SQFalse)) ? 1 : SQ_ERROR;
}

static SQInteger closure_acall_impl(HSQUIRRELVM v, bool raiseerror)
{
	// The array's first element becomes this and the rest become arguments, so an empty array
	// cannot be passed.
	SQArray *aparams = _array(arg(v, 2));
	SQInteger nparams = aparams->Size();
	if (nparams < 1)
		return sq_throwerror(v, "wrong number of parameters");
	// Room is reserved for the closure and every element before pushing them.
	if (!v->EnsureStack(v->_top + nparams + 1 + MIN_STACK_OVERHEAD))
		return sq_throwerror(v, "stack overflow");
	v->Push(arg(v, 1));
	for (SQInteger i = 0; i < nparams; i++)
		v->Push(aparams->_values[i]);
	// raiseerror selects whether the error handler sees a failure, as with call and pcall.
	return SQ_SUCCEEDED(sq_call(v, nparams, SQTrue, raiseerror)) ? 1 : SQ_ERROR;
}

static SQInteger closure_acall(HSQUIRRELVM v)
{
	return closure_acall_impl(v, true);
}

static SQInteger closure_pacall(HSQUIRRELVM v)
{
	return closure_acall_impl(v, false);
}

static SQInteger closure_bindenv(HSQUIRRELVM v)
{
	// sq_bindenv pushes a copy of the closure bound to the given object, which becomes the result.
	if (SQ_FAILED(sq_bindenv(v, 1)))
		return SQ_ERROR;
	return 1;
}

// Expects the table being filled on the stack top.
static void slot(HSQUIRRELVM v, const SQChar *key, const SQObjectPtr &val)
{
	sq_pushstring(v, key, -1);
	v->Push(val);
	sq_newslot(v, -3, SQFalse);
}

static SQInteger closure_getinfos(HSQUIRRELVM v)
{
	SQObjectPtr o(arg(v, 1));
	SQSharedState *ss = _ss(v);
	sq_newtable(v);
	if (o._type == OT_CLOSURE) {
		SQFunctionProto *f = _closure(o)->Proto();
		// One extra entry is reserved for "..." when the function takes variable arguments.
		SQInteger nparams = f->NParams() + (f->_varparams ? 1 : 0);
		SQObjectPtr params(SQArray::Create(ss, nparams));
		for (SQInteger n = 0; n < f->NParams(); n++)
			_array(params)->Set(n, f->_parameters[n]);
		if (f->_varparams)
			_array(params)->Set(nparams - 1, SQObjectPtr(SQString::Create(ss, "...")));
		slot(v, "native", SQObjectPtr(false));
		slot(v, "name", f->_name);
		slot(v, "src", f->_sourcename);
		slot(v, "parameters", params);
		slot(v, "varargs", SQObjectPtr(f->_varparams));
	} else {
		// The "c" type mask admits only closures, so anything that is not a script closure is
		// treated as a native one.
		SQNativeClosure *nc = _nativeclosure(o);
		slot(v, "native", SQObjectPtr(true));
		slot(v, "name", nc->_name);
		slot(v, "paramscheck", SQObjectPtr(nc->_nparamscheck));
		SQObjectPtr typecheck;
		// typecheck stays null when the native function has no type checks.
		if (nc->_typecheck.size()) {
			typecheck = SQArray::Create(ss, (SQInteger)nc->_typecheck.size());
			for (size_t n = 0; n < nc->_typecheck.size(); n++)
				_array(typecheck)->Set((SQInteger)n, SQObjectPtr(nc->_typecheck[n]));
		}
		slot(v, "typecheck", typecheck);
	}
	return 1;
}

// ---- generators ----

static SQInteger generator_getstatus(HSQUIRRELVM v)
{
	switch (_generator(arg(v, 1))->_state) {
	case SQGenerator::eSuspended:
		sq_pushstring(v, "suspended", -1);
		break;
	case SQGenerator::eRunning:
		sq_pushstring(v, "running", -1);
		break;
	case SQGenerator::eDead:
		sq_pushstring(v, "dead", -1);
		break;
	}
	return 1;
}

// ---- threads ----

static SQInteger thread_call(HSQUIRRELVM v)
{
	SQObjectPtr o(arg(v, 1));
	if (o._type != OT_THREAD)
		return sq_throwerror(v, "wrong parameter");
	HSQUIRRELVM thread = _thread(o);
	// Only a thread that is neither suspended nor running can be started.
	switch (sq_getvmstate(thread)) {
	case SQ_VMSTATE_SUSPENDED:
		return sq_throwerror(v, "cannot call a suspended thread");
	case SQ_VMSTATE_RUNNING:
		return sq_throwerror(v, "cannot call a running thread");
	}
	// Slot 0 must hold the function placed there by newthread; any leftover stack above it is
	// dropped.
	if (sq_gettop(thread) < 1 || thread->_stack[0]._type != OT_CLOSURE)
		return sq_throwerror(v, "wrong parameter");
	sq_settop(thread, 1);
	// The caller's top counts the thread plus its k arguments, which matches the k arguments plus
	// the root table pushed as this; e.g. t.call(5, 6) passes three values.
	SQInteger nparams = sq_gettop(v);
	if (!thread->EnsureStack(thread->_top + nparams + MIN_STACK_OVERHEAD))
		return sq_throwerror(v, "stack overflow");
	thread->Push(thread->_roottable);
	for (SQInteger i = 2; i < (nparams + 1); i++)
		sq_move(thread, v, i);
	// the thread runs without the error handler: the error reaches the caller, who reports it
	if (SQ_SUCCEEDED(sq_call(thread, nparams, SQTrue, SQFalse))) {
		// The result moves to the caller and is popped from the thread.
		sq_move(v, thread, -1);
		sq_pop(thread, 1);
		return 1;
	}
	v->_lasterror = thread->_lasterror;
	return SQ_ERROR;
}

static SQInteger thread_wakeup(HSQUIRRELVM v)
{
	SQObjectPtr o(arg(v, 1));
	if (o._type != OT_THREAD)
		return sq_throwerror(v, "wrong parameter");
	HSQUIRRELVM thread = _thread(o);
	SQInteger state = sq_getvmstate(thread);
	// Only a suspended thread can be woken.
	if (state != SQ_VMSTATE_SUSPENDED) {
		switch (state) {
		case SQ_VMSTATE_IDLE:
			return sq_throwerror(v, "cannot wakeup a idle thread");
		case SQ_VMSTATE_RUNNING:
			return sq_throwerror(v, "cannot wakeup a running thread");
		}
	}
	// An optional second argument is handed to the thread as the value its suspension produces.
	SQInteger wakeupret = sq_gettop(v) > 1 ? 1 : 0;
	if (wakeupret)
		sq_move(thread, v, 2);
	if (SQ_SUCCEEDED(sq_wakeupvm(thread, wakeupret, SQTrue, SQFalse, SQFalse))) {
		sq_move(v, thread, -1);
		sq_pop(thread, 1);
		// A thread that finished is reset to just its function, so it can be called again.
		if (sq_getvmstate(thread) == SQ_VMSTATE_IDLE)
			sq_settop(thread, 1);
		return 1;
	}
	// On failure the thread is reset the same way and its error becomes the caller's.
	sq_settop(thread, 1);
	v->_lasterror = thread->_lasterror;
	return SQ_ERROR;
}

static SQInteger thread_getstatus(HSQUIRRELVM v)
{
	SQObjectPtr &o = arg(v, 1);
	switch (sq_getvmstate(_thread(o))) {
	case SQ_VMSTATE_IDLE:
		sq_pushstring(v, "idle", -1);
		break;
	case SQ_VMSTATE_RUNNING:
		sq_pushstring(v, "running", -1);
		break;
	case SQ_VMSTATE_SUSPENDED:
		sq_pushstring(v, "suspended", -1);
		break;
	default:
		return sq_throwerror(v, "internal VM error");
	}
	return 1;
}

// ---- classes, instances, weak references ----

static SQInteger class_getattributes(HSQUIRRELVM v)
{
	// The class is at -2 under the key; setattributes has the class at -3 under key and value.
	return SQ_SUCCEEDED(sq_getattributes(v, -2)) ? 1 : SQ_ERROR;
}

static SQInteger class_setattributes(HSQUIRRELVM v)
{
	return SQ_SUCCEEDED(sq_setattributes(v, -3)) ? 1 : SQ_ERROR;
}

static SQInteger class_instance(HSQUIRRELVM v)
{
	// The class is the only argument and so the stack top; creating an instance locks the class
	// against new members.
	return SQ_SUCCEEDED(sq_createinstance(v, -1)) ? 1 : SQ_ERROR;
}

static SQInteger instance_getclass(HSQUIRRELVM v)
{
	return SQ_SUCCEEDED(sq_getclass(v, 1)) ? 1 : SQ_ERROR;
}

static SQInteger weakref_ref(HSQUIRRELVM v)
{
	if (SQ_FAILED(sq_getweakrefval(v, 1)))
		return SQ_ERROR;
	return 1;
}

// Per-type method lists; rawin, weakref and tostring are shared across several types, and array
// push is the same function as append.
static const SQRegFunction table_funcs[] = {{"len", default_delegate_len, 1, "t"},
	{"rawget", table_rawget, 2, "t"}, {"rawset", table_rawset, 3, "t"}, {"rawdelete", table_rawdelete, 2, "t"},
	{"rawin", container_rawexists, 2, "t"}, {"weakref", obj_delegate_weakref, 1, nullptr},
	{"tostring", default_delegate_tostring, 1, "."}, {"clear", obj_clear, 1, "."}, {nullptr, nullptr, 0, nullptr}};

static const SQRegFunction array_funcs[] = {{"len", default_delegate_len, 1, "a"},
	{"append", array_append, 2, "a"}, {"extend", array_extend, 2, "aa"}, {"push", array_append, 2, "a"},
	{"pop", array_pop, 1, "a"}, {"top", array_top, 1, "a"}, {"insert", array_insert, 3, "an"},
	{"remove", array_remove, 2, "an"}, {"resize", array_resize, -2, "an"}, {"reverse", array_reverse, 1, "a"},
	{"sort", array_sort, -1, "ac"}, {"slice", array_slice, -1, "ann"},
	{"weakref", obj_delegate_weakref, 1, nullptr}, {"tostring", default_delegate_tostring, 1, "."},
	{"clear", obj_clear, 1, "."}, {nullptr, nullptr, 0, nullptr}};

static const SQRegFunction string_funcs[] = {{"len", default_delegate_len, 1, "s"},
	{"tointeger", string_tointeger, 1, "s"}, {"tofloat", string_tofloat, 1, "s"},
	{"tostring", string_tostring, 1, "s"}, {"slice", string_slice, -1, "s n  n"},
	{"find", string_find, -2, "s s n "}, {"tolower", string_tolower, 1, "s"}, {"toupper", string_toupper, 1, "s"},
	{"weakref", obj_delegate_weakref, 1, nullptr}, {nullptr, nullptr, 0, nullptr}};

static const SQRegFunction number_funcs[] = {{"tointeger", number_delegate_tointeger, 1, "n|b"},
	{"tofloat", number_delegate_tofloat, 1, "n|b"}, {"tostring", default_delegate_tostring, 1, "."},
	{"tochar", number_delegate_tochar, 1, "n|b"}, {"weakref", number_delegate_weakref, 1, nullptr},
	{nullptr, nullptr, 0, nullptr}};

static const SQRegFunction closure_funcs[] = {{"call", closure_call, -2, "c"}, {"pcall", closure_pcall, -2, "c"},
	{"acall", closure_acall, 2, "ca"}, {"pacall", closure_pacall, 2, "ca"},
	{"weakref", obj_delegate_weakref, 1, nullptr}, {"tostring", default_delegate_tostring, 1, "."},
	{"bindenv", closure_bindenv, 2, "c x|y|t"}, {"getinfos", closure_getinfos, 1, "c"},
	{nullptr, nullptr, 0, nullptr}};

static const SQRegFunction generator_funcs[] = {{"getstatus", generator_getstatus, 1, "g"},
	{"weakref", obj_delegate_weakref, 1, nullptr}, {"tostring", default_delegate_tostring, 1, "."},
	{nullptr, nullptr, 0, nullptr}};

static const SQRegFunction thread_funcs[] = {{"call", thread_call, -1, "v"}, {"wakeup", thread_wakeup, -1, "v"},
	{"getstatus", thread_getstatus, 1, "v"}, {"weakref", obj_delegate_weakref, 1, nullptr},
	{"tostring", default_delegate_tostring, 1, "."}, {nullptr, nullptr, 0, nullptr}};

static const SQRegFunction class_funcs[] = {{"getattributes", class_getattributes, 2, "y."},
	{"setattributes", class_setattributes, 3, "y.."}, {"rawin", container_rawexists, 2, "y"},
	{"weakref", obj_delegate_weakref, 1, nullptr}, {"tostring", default_delegate_tostring, 1, "."},
	{"instance", class_instance, 1, "y"}, {nullptr, nullptr, 0, nullptr}};

static const SQRegFunction instance_funcs[] = {{"getclass", instance_getclass, 1, "x"},
	{"rawin", container_rawexists, 2, "x"}, {"weakref", obj_delegate_weakref, 1, nullptr},
	{"tostring", default_delegate_tostring, 1, "."}, {nullptr, nullptr, 0, nullptr}};

static const SQRegFunction weakref_funcs[] = {{"ref", weakref_ref, 1, "r"},
	{"weakref", obj_delegate_weakref, 1, nullptr}, {"tostring", default_delegate_tostring, 1, "."},
	{nullptr, nullptr, 0, nullptr}};

static SQObjectPtr make_delegate(HSQUIRRELVM v, const SQRegFunction *funcs)
{
	// register_funcs fills the new table, which is then taken off the stack and returned held by
	// an SQObjectPtr.
	sq_newtable(v);
	register_funcs(v, funcs);
	SQObjectPtr t(v->Top());
	v->Pop();
	return t;
}

void sq_init_default_delegates(SQSharedState *ss, SQVM *v)
{
	// One table per value type is kept in the shared state; each is built and popped in turn, so
	// the stack ends unchanged.
	ss->_table_default_delegate = make_delegate(v, table_funcs);
	ss->_array_default_delegate = make_delegate(v, array_funcs);
	ss->_string_default_delegate = make_delegate(v, string_funcs);
	ss->_number_default_delegate = make_delegate(v, number_funcs);
	ss->_closure_default_delegate = make_delegate(v, closure_funcs);
	ss->_generator_default_delegate = make_delegate(v, generator_funcs);
	ss->_thread_default_delegate = make_delegate(v, thread_funcs);
	ss->_class_default_delegate = make_delegate(v, class_funcs);
	ss->_instance_default_delegate = make_delegate(v, instance_funcs);
	ss->_weakref_default_delegate = make_delegate(v, weakref_funcs);
}
