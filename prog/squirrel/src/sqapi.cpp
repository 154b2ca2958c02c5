// The embedding API: the VM, compiling, the stack, creating and reading values.
#include "sqarray.h"
#include "sqclass.h"
#include "sqcompiler.h"
#include "sqfuncproto.h"
#include "sqstate.h"
#include "sqtable.h"
#include "sqvm.h"

// Raises the error and returns SQ_ERROR so a native function can return the result directly.
SQInteger sq_aux_invalidtype(HSQUIRRELVM v, SQObjectType type)
{
	v->Raise_Error("unexpected type %s", sq_typename(type));
	return SQ_ERROR;
}

// The printed value is cut to 50 characters in the message.
static SQRESULT wrong_type(HSQUIRRELVM v, SQObjectType expected, const SQObject &got)
{
	SQObjectPtr s(v->PrintObjVal(got));
	v->Raise_Error("wrong argument type, expected '%s' got '%.50s'", sq_typename(expected), _string(s)->_val);
	return SQ_ERROR;
}

// *o is set even when the type does not match; on a mismatch the error is raised and false
// returned.
bool sq_aux_gettypedarg(HSQUIRRELVM v, SQInteger idx, SQObjectType type, SQObjectPtr **o)
{
	*o = &stack_get(v, idx);
	if ((*o)->_type != type) {
		wrong_type(v, type, **o);
		return false;
	}
	return true;
}


// The shared state is created and initialised before the first VM, which is recorded as its root
// VM; the default delegates and the base library are then set up on that VM.
HSQUIRRELVM sq_open(SQInteger initialstacksize)
{
	SQSharedState *ss = sq_new<SQSharedState>();
	ss->Init();
	SQVM *v = sq_new<SQVM>(ss);
	ss->_root_vm = v;
	v->Init(nullptr, initialstacksize);
	sq_init_default_delegates(ss, v);
	sq_base_register(v);
	return v;
}

// The new VM uses friendvm's shared state and is left pushed on friendvm's stack; hold keeps it
// referenced until that push.
HSQUIRRELVM sq_newthread(HSQUIRRELVM friendvm, SQInteger initialstacksize)
{
	SQSharedState *ss = _ss(friendvm);
	SQVM *v = sq_new<SQVM>(ss);
	SQObjectPtr hold(v);
	v->Init(friendvm, initialstacksize);
	friendvm->Push(hold);
	return v;
}

// Suspension is checked first, so a suspended VM reports suspended even when its call stack is not
// empty.
SQInteger sq_getvmstate(HSQUIRRELVM v)
{
	if (v->_suspended)
		return SQ_VMSTATE_SUSPENDED;
	if (v->_callsstacksize != 0)
		return SQ_VMSTATE_RUNNING;
	return SQ_VMSTATE_IDLE;
}

// Only a closure, native closure or null is accepted and popped; any other value stays on the
// stack, the handler is unchanged and no error is raised.
void sq_seterrorhandler(HSQUIRRELVM v)
{
	SQObjectPtr &o = stack_get(v, -1);
	if (o._type == OT_CLOSURE || o._type == OT_NATIVECLOSURE || o._type == OT_NULL) {
		v->_errorhandler = o;
		v->Pop();
	}
}

void sq_setdebughook(HSQUIRRELVM v)
{
	SQObjectPtr &o = stack_get(v, -1);
	if (o._type == OT_CLOSURE || o._type == OT_NATIVECLOSURE || o._type == OT_NULL) {
		v->_debughook = o;
		v->Pop();
	}
}

// Frees the shared state that v uses, so every VM sharing that state is affected.
void sq_close(HSQUIRRELVM v)
{
	SQSharedState *ss = _ss(v);
	sq_delete(ss);
}

// Pushes a closure over the compiled prototype on success; on failure nothing is pushed.
SQRESULT sq_compile(HSQUIRRELVM v, SQLEXREADFUNC read, SQUserPointer p, const SQChar *sourcename, SQBool raiseerror)
{
	SQObjectPtr o;
	if (sq_compile_proto(v, read, p, sourcename, o, raiseerror != 0, true)) {
		v->Push(SQObjectPtr(SQClosure::Create(_ss(v), _funcproto(o))));
		return SQ_OK;
	}
	return SQ_ERROR;
}

namespace {
struct BufState {
	const SQChar *buf;
	SQInteger ptr;
	SQInteger size;
};
// Returns each byte as unsigned so bytes of 0x80 and above are not negative, and 0 once the buffer
// is used up.
SQInteger buf_lexfeed(SQUserPointer file)
{
	BufState *buf = (BufState *)file;
	if (buf->size != buf->ptr)
		return (unsigned char)buf->buf[buf->ptr++];
	return 0;
}
} // namespace

SQRESULT sq_compilebuffer(HSQUIRRELVM v, const SQChar *s, SQInteger size, const SQChar *sourcename, SQBool raiseerror)
{
	BufState buf;
	buf.buf = s;
	// A negative size is treated as an empty buffer.
	buf.size = size < 0 ? 0 : size;
	buf.ptr = 0;
	return sq_compile(v, buf_lexfeed, &buf, sourcename, raiseerror);
}

// Stored on the shared state, so it applies to every VM that shares it.
void sq_enabledebuginfo(HSQUIRRELVM v, SQBool enable)
{
	_ss(v)->_debuginfo = enable != 0;
}

void sq_notifyallexceptions(HSQUIRRELVM v, SQBool enable)
{
	_ss(v)->_notifyallexceptions = enable != 0;
}

void sq_setcompilererrorhandler(HSQUIRRELVM v, SQCOMPILERERROR f)
{
	_ss(v)->_compilererrorhandler = f;
}

// Counts live in the shared _refs_table keyed by the object: two sq_addref calls store 2, the
// first sq_release drops it to 1 and returns SQFalse, the second removes the entry and returns
// SQTrue. Values that are not reference counted are not tracked.
void sq_addref(HSQUIRRELVM v, HSQOBJECT *po)
{
	if (!ISREFCOUNTED(po->_type))
		return;
	SQTable *refs = _table(_ss(v)->_refs_table);
	SQObjectPtr key(*po), count;
	SQInteger n = refs->Get(key, count) ? _integer(count) : 0;
	refs->NewSlot(key, SQObjectPtr(n + 1));
}

// SQTrue means no counted reference remains, which is also the answer for an untracked object or
// one that is not reference counted.
SQBool sq_release(HSQUIRRELVM v, HSQOBJECT *po)
{
	if (!ISREFCOUNTED(po->_type))
		return SQTrue;
	SQTable *refs = _table(_ss(v)->_refs_table);
	SQObjectPtr key(*po), count;
	if (!refs->Get(key, count))
		return SQTrue;
	SQInteger n = _integer(count) - 1;
	if (n <= 0) {
		refs->Remove(key);
		return SQTrue;
	}
	refs->Set(key, SQObjectPtr(n));
	return SQFalse;
}

const SQChar *sq_objtostring(HSQOBJECT *o)
{
	if (o->_type == OT_STRING)
		return _string(*o)->_val;
	return nullptr;
}

// Non-numeric objects give 0, with no way to tell them from a real 0.
SQInteger sq_objtointeger(HSQOBJECT *o)
{
	if (o->_type & SQOBJECT_NUMERIC)
		return tointeger(*o);
	return 0;
}

SQFloat sq_objtofloat(HSQOBJECT *o)
{
	if (o->_type & SQOBJECT_NUMERIC)
		return tofloat(*o);
	return 0;
}

SQBool sq_objtobool(HSQOBJECT *o)
{
	if (o->_type == OT_BOOL)
		return _integer(*o) ? SQTrue : SQFalse;
	return SQFalse;
}

void sq_pushnull(HSQUIRRELVM v)
{
	v->Push(SQObjectPtr());
}

// A null pointer pushes null instead of a string.
void sq_pushstring(HSQUIRRELVM v, const SQChar *s, SQInteger len)
{
	if (s)
		v->Push(SQObjectPtr(SQString::Create(_ss(v), s, len)));
	else
		v->Push(SQObjectPtr());
}

void sq_pushinteger(HSQUIRRELVM v, SQInteger n)
{
	v->Push(SQObjectPtr(n));
}

void sq_pushbool(HSQUIRRELVM v, SQBool b)
{
	v->Push(SQObjectPtr(b != 0));
}

void sq_pushfloat(HSQUIRRELVM v, SQFloat n)
{
	v->Push(SQObjectPtr(n));
}

void sq_pushuserpointer(HSQUIRRELVM v, SQUserPointer p)
{
	v->Push(SQObjectPtr(p));
}

SQUserPointer sq_newuserdata(HSQUIRRELVM v, SQUnsignedInteger size)
{
	SQUserData *ud = SQUserData::Create(_ss(v), (SQInteger)size);
	v->Push(SQObjectPtr(ud));
	return ud->Data();
}

void sq_newtable(HSQUIRRELVM v)
{
	v->Push(SQObjectPtr(SQTable::Create(_ss(v), 0)));
}

// Out-of-range sizes are clamped to 0 or SQ_MAX_ARRAY_LEN instead of failing.
void sq_newarray(HSQUIRRELVM v, SQInteger size)
{
	if (size < 0)
		size = 0;
	if (size > SQ_MAX_ARRAY_LEN)
		size = SQ_MAX_ARRAY_LEN;
	v->Push(SQObjectPtr(SQArray::Create(_ss(v), size)));
}

// With a base, the base at the top is replaced by the new class; a non-class base raises an error
// and stays on the stack.
SQRESULT sq_newclass(HSQUIRRELVM v, SQBool hasbase)
{
	SQClass *baseclass = nullptr;
	if (hasbase) {
		SQObjectPtr &base = stack_get(v, -1);
		if (base._type != OT_CLASS)
			return sq_throwerror(v, "invalid base type");
		baseclass = _class(base);
	}
	SQObjectPtr newclass(SQClass::Create(_ss(v), baseclass));
	if (baseclass)
		v->Pop();
	v->Push(newclass);
	return SQ_OK;
}

// The class is at -2 and the instance at -1; neither is popped.
SQBool sq_instanceof(HSQUIRRELVM v)
{
	SQObjectPtr &inst = stack_get(v, -1);
	SQObjectPtr &cl = stack_get(v, -2);
	if (inst._type != OT_INSTANCE || cl._type != OT_CLASS)
		return sq_throwerror(v, "invalid param type");
	return _instance(inst)->InstanceOf(_class(cl)) ? SQTrue : SQFalse;
}

// The value at the top is appended and then popped, so idx names the array as seen while the value
// is still on the stack.
SQRESULT sq_arrayappend(HSQUIRRELVM v, SQInteger idx)
{
	SQObjectPtr *arr;
	_GETSAFE_OBJ(v, idx, OT_ARRAY, arr);
	_array(*arr)->Append(v->Top());
	v->Pop();
	return SQ_OK;
}

SQRESULT sq_arraypop(HSQUIRRELVM v, SQInteger idx, SQBool pushval)
{
	SQObjectPtr *arr;
	_GETSAFE_OBJ(v, idx, OT_ARRAY, arr);
	SQArray *a = _array(*arr);
	if (a->Size() > 0) {
		SQObjectPtr top(a->Top());
		a->Pop();
		if (pushval)
			v->Push(top);
		return SQ_OK;
	}
	return sq_throwerror(v, "empty array");
}

SQRESULT sq_arrayresize(HSQUIRRELVM v, SQInteger idx, SQInteger newsize)
{
	SQObjectPtr *arr;
	_GETSAFE_OBJ(v, idx, OT_ARRAY, arr);
	// Unlike sq_newarray, bad sizes raise an error here rather than being clamped.
	if (newsize < 0)
		return sq_throwerror(v, "negative size");
	if (newsize > SQ_MAX_ARRAY_LEN)
		return sq_throwerror(v, "array too big");
	_array(*arr)->Resize(newsize);
	return SQ_OK;
}

SQRESULT sq_arrayreverse(HSQUIRRELVM v, SQInteger idx)
{
	SQObjectPtr *o;
	_GETSAFE_OBJ(v, idx, OT_ARRAY, o);
	SQArray *arr = _array(*o);
	SQInteger size = arr->Size();
	// Swaps each element with its mirror up to the middle: for size 5 it swaps 0 with 4 and 1 with
	// 3, leaving 2 in place.
	for (SQInteger i = 0; i < size / 2; i++) {
		SQObjectPtr t(std::move(arr->_values[i]));
		arr->_values[i] = std::move(arr->_values[size - 1 - i]);
		arr->_values[size - 1 - i] = std::move(t);
	}
	return SQ_OK;
}

SQRESULT sq_arrayremove(HSQUIRRELVM v, SQInteger idx, SQInteger itemidx)
{
	SQObjectPtr *arr;
	_GETSAFE_OBJ(v, idx, OT_ARRAY, arr);
	return _array(*arr)->Remove(itemidx) ? SQ_OK : sq_throwerror(v, "index out of range");
}

SQRESULT sq_arrayinsert(HSQUIRRELVM v, SQInteger idx, SQInteger destpos)
{
	SQObjectPtr *arr;
	_GETSAFE_OBJ(v, idx, OT_ARRAY, arr);
	SQRESULT ret = _array(*arr)->Insert(destpos, v->Top()) ? SQ_OK : sq_throwerror(v, "index out of range");
	// The value is popped whether or not the insert succeeded.
	v->Pop();
	return ret;
}

// Free variables are taken from the top down, so after pushing a then b with nfreevars 2 the outer
// values are [b, a]; hold keeps the new closure referenced while they are popped.
void sq_newclosure(HSQUIRRELVM v, SQFUNCTION func, SQUnsignedInteger nfreevars)
{
	SQNativeClosure *nc = SQNativeClosure::Create(_ss(v), func);
	SQObjectPtr hold(nc);
	nc->_nparamscheck = 0;
	for (SQUnsignedInteger i = 0; i < nfreevars; i++) {
		nc->_outervalues.push_back(v->Top());
		v->Pop();
	}
	v->Push(hold);
}

// Only script closures are accepted; null output pointers are skipped.
SQRESULT sq_getclosureinfo(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger *nparams, SQUnsignedInteger *nfreevars)
{
	SQObjectPtr &o = stack_get(v, idx);
	if (o._type == OT_CLOSURE) {
		SQClosure *c = _closure(o);
		if (nparams)
			*nparams = (SQUnsignedInteger)c->Proto()->NParams();
		if (nfreevars)
			*nfreevars = (SQUnsignedInteger)c->_outervalues.size();
		return SQ_OK;
	}
	return sq_throwerror(v, "the object is not a closure");
}

SQRESULT sq_setnativeclosurename(HSQUIRRELVM v, SQInteger idx, const SQChar *name)
{
	SQObjectPtr &o = stack_get(v, idx);
	if (o._type == OT_NATIVECLOSURE) {
		_nativeclosure(o)->_name = SQString::Create(_ss(v), name);
		return SQ_OK;
	}
	return sq_throwerror(v, "the object is not a nativeclosure");
}

// Each letter adds type bits to the current parameter's mask, | joins letters into one mask, .
// means any type (-1) and spaces are skipped; an unknown letter or a trailing | fails. For "s|ni"
// the result is [string|float|integer, integer].
static bool compile_typemask(sqvector<SQInteger> &res, const SQChar *typemask)
{
	SQInteger i = 0;
	SQInteger mask = 0;
	while (typemask[i] != 0) {
		switch (typemask[i]) {
		case 'o':
			mask |= _RT_NULL;
			break;
		case 'i':
			mask |= _RT_INTEGER;
			break;
		case 'f':
			mask |= _RT_FLOAT;
			break;
		case 'n':
			mask |= (_RT_FLOAT | _RT_INTEGER);
			break;
		case 's':
			mask |= _RT_STRING;
			break;
		case 't':
			mask |= _RT_TABLE;
			break;
		case 'a':
			mask |= _RT_ARRAY;
			break;
		case 'u':
			mask |= _RT_USERDATA;
			break;
		case 'c':
			mask |= (_RT_CLOSURE | _RT_NATIVECLOSURE);
			break;
		case 'b':
			mask |= _RT_BOOL;
			break;
		case 'g':
			mask |= _RT_GENERATOR;
			break;
		case 'p':
			mask |= _RT_USERPOINTER;
			break;
		case 'v':
			mask |= _RT_THREAD;
			break;
		case 'x':
			mask |= _RT_INSTANCE;
			break;
		case 'y':
			mask |= _RT_CLASS;
			break;
		case 'r':
			mask |= _RT_WEAKREF;
			break;
		case '.':
			mask = -1;
			res.push_back(mask);
			i++;
			mask = 0;
			continue;
		case ' ':
			i++;
			continue;
		default:
			return false;
		}
		i++;
		if (typemask[i] == '|') {
			i++;
			if (typemask[i] == 0)
				return false;
			continue;
		}
		res.push_back(mask);
		mask = 0;
	}
	return true;
}

SQRESULT sq_setparamscheck(HSQUIRRELVM v, SQInteger nparamscheck, const SQChar *typemask)
{
	SQObjectPtr &o = stack_get(v, -1);
	if (o._type != OT_NATIVECLOSURE)
		return sq_throwerror(v, "native closure expected");
	SQNativeClosure *nc = _nativeclosure(o);
	nc->_nparamscheck = nparamscheck;
	if (typemask) {
		sqvector<SQInteger> res;
		if (!compile_typemask(res, typemask))
			return sq_throwerror(v, "invalid typemask");
		nc->_typecheck = res;
	} else {
		// A null typemask clears any earlier type checks.
		nc->_typecheck.resize(0);
	}
	// With SQ_MATCHTYPEMASKSTRING the expected count becomes the number of masks, so "tsi" gives
	// 3.
	if (nparamscheck == SQ_MATCHTYPEMASKSTRING)
		nc->_nparamscheck = (SQInteger)nc->_typecheck.size();
	return SQ_OK;
}

// The environment is held as a weak reference in the object returned by Clone(); the closure at
// idx is left as it was, the environment is popped and the bound closure pushed in its place.
SQRESULT sq_bindenv(HSQUIRRELVM v, SQInteger idx)
{
	SQObjectPtr &o = stack_get(v, idx);
	if (o._type != OT_NATIVECLOSURE && o._type != OT_CLOSURE)
		return sq_throwerror(v, "the target is not a closure");
	SQObjectPtr &env = stack_get(v, -1);
	if (env._type != OT_TABLE && env._type != OT_CLASS && env._type != OT_INSTANCE)
		return sq_throwerror(v, "invalid environment");
	SQObjectPtr w(_refcounted(env)->GetWeakRef(env._type));
	SQObjectPtr ret;
	if (o._type == OT_CLOSURE) {
		SQClosure *c = _closure(o)->Clone();
		c->_env = w;
		ret = c;
	} else {
		SQNativeClosure *c = _nativeclosure(o)->Clone();
		c->_env = w;
		ret = c;
	}
	v->Pop();
	v->Push(ret);
	return SQ_OK;
}

SQRESULT sq_clear(HSQUIRRELVM v, SQInteger idx)
{
	SQObjectPtr &o = stack_get(v, idx);
	switch (o._type) {
	case OT_TABLE:
		_table(o)->Clear();
		break;
	case OT_ARRAY:
		_array(o)->Resize(0);
		break;
	default:
		return sq_throwerror(v, "clear only works on table and array");
	}
	return SQ_OK;
}

void sq_pushroottable(HSQUIRRELVM v)
{
	v->Push(v->_roottable);
}

void sq_pushregistrytable(HSQUIRRELVM v)
{
	v->Push(_ss(v)->_registry);
}

void sq_pushconsttable(HSQUIRRELVM v)
{
	v->Push(_ss(v)->_consts);
}

// A null root table is accepted as well as a table.
SQRESULT sq_setroottable(HSQUIRRELVM v)
{
	SQObjectPtr &o = stack_get(v, -1);
	if (o._type == OT_TABLE || o._type == OT_NULL) {
		v->_roottable = o;
		v->Pop();
		return SQ_OK;
	}
	return sq_throwerror(v, "ivalid type");
}

SQRESULT sq_setconsttable(HSQUIRRELVM v)
{
	SQObjectPtr &o = stack_get(v, -1);
	if (o._type == OT_TABLE) {
		_ss(v)->_consts = o;
		v->Pop();
		return SQ_OK;
	}
	return sq_throwerror(v, "ivalid type, expected table");
}

// Kept per VM, not on the shared state.
void sq_setforeignptr(HSQUIRRELVM v, SQUserPointer p)
{
	v->_foreignptr = p;
}

SQUserPointer sq_getforeignptr(HSQUIRRELVM v)
{
	return v->_foreignptr;
}

void sq_push(HSQUIRRELVM v, SQInteger idx)
{
	v->Push(stack_get(v, idx));
}

SQObjectType sq_gettype(HSQUIRRELVM v, SQInteger idx)
{
	return stack_get(v, idx)._type;
}

// The string form is pushed; the original stays at idx.
void sq_tostring(HSQUIRRELVM v, SQInteger idx)
{
	SQObjectPtr o(stack_get(v, idx)), res;
	v->ToString(o, res);
	v->Push(res);
}

void sq_tobool(HSQUIRRELVM v, SQInteger idx, SQBool *b)
{
	*b = sq_isfalse(stack_get(v, idx)) ? SQFalse : SQTrue;
}

// A float is converted with tointeger; a non-numeric value returns SQ_ERROR without raising an
// error, unlike sq_getstring.
SQRESULT sq_getinteger(HSQUIRRELVM v, SQInteger idx, SQInteger *i)
{
	SQObjectPtr &o = stack_get(v, idx);
	if (o._type & SQOBJECT_NUMERIC) {
		*i = tointeger(o);
		return SQ_OK;
	}
	return SQ_ERROR;
}

SQRESULT sq_getfloat(HSQUIRRELVM v, SQInteger idx, SQFloat *f)
{
	SQObjectPtr &o = stack_get(v, idx);
	if (o._type & SQOBJECT_NUMERIC) {
		*f = tofloat(o);
		return SQ_OK;
	}
	return SQ_ERROR;
}

SQRESULT sq_getbool(HSQUIRRELVM v, SQInteger idx, SQBool *b)
{
	SQObjectPtr &o = stack_get(v, idx);
	if (o._type == OT_BOOL) {
		*b = _integer(o) ? SQTrue : SQFalse;
		return SQ_OK;
	}
	return SQ_ERROR;
}

// The returned pointer is into the string object's own characters.
SQRESULT sq_getstring(HSQUIRRELVM v, SQInteger idx, const SQChar **c)
{
	SQObjectPtr *o = nullptr;
	_GETSAFE_OBJ(v, idx, OT_STRING, o);
	*c = _string(*o)->_val;
	return SQ_OK;
}

SQRESULT sq_getthread(HSQUIRRELVM v, SQInteger idx, HSQUIRRELVM *thread)
{
	SQObjectPtr *o = nullptr;
	_GETSAFE_OBJ(v, idx, OT_THREAD, o);
	*thread = _thread(*o);
	return SQ_OK;
}

// Only tables, instances and arrays can be cloned; the copy is pushed and the original stays.
SQRESULT sq_clone(HSQUIRRELVM v, SQInteger idx)
{
	SQObjectPtr o(stack_get(v, idx));
	switch (o._type) {
	case OT_TABLE:
	case OT_INSTANCE:
	case OT_ARRAY: {
		SQObjectPtr res;
		if (!v->Clone(o, res))
			return SQ_ERROR;
		v->Push(res);
		return SQ_OK;
	}
	default:
		v->Raise_Error("unexpected type %s", sq_typename(o._type));
		return SQ_ERROR;
	}
}

// For a table this counts used slots; an unsupported type raises an error and returns -1.
SQInteger sq_getsize(HSQUIRRELVM v, SQInteger idx)
{
	SQObjectPtr &o = stack_get(v, idx);
	switch (o._type) {
	case OT_STRING:
		return _string(o)->_len;
	case OT_TABLE:
		return _table(o)->CountUsed();
	case OT_ARRAY:
		return _array(o)->Size();
	case OT_USERDATA:
		return _userdata(o)->_size;
	default:
		v->Raise_Error("unexpected type %s", sq_typename(o._type));
		return -1;
	}
}

// typetag is optional; when given it receives the userdata's tag.
SQRESULT sq_getuserdata(HSQUIRRELVM v, SQInteger idx, SQUserPointer *p, SQUserPointer *typetag)
{
	SQObjectPtr *o = nullptr;
	_GETSAFE_OBJ(v, idx, OT_USERDATA, o);
	*p = _userdata(*o)->Data();
	if (typetag)
		*typetag = _userdata(*o)->_typetag;
	return SQ_OK;
}

SQRESULT sq_settypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer typetag)
{
	SQObjectPtr &o = stack_get(v, idx);
	switch (o._type) {
	case OT_USERDATA:
		_userdata(o)->_typetag = typetag;
		break;
	case OT_CLASS:
		_class(o)->_typetag = typetag;
		break;
	default:
		return sq_throwerror(v, "invalid object type");
	}
	return SQ_OK;
}

// An instance reports its class's tag; this needs no VM and raises nothing.
SQRESULT sq_getobjtypetag(HSQOBJECT *o, SQUserPointer *typetag)
{
	switch (o->_type) {
	case OT_INSTANCE:
		*typetag = _instance(*o)->_class->_typetag;
		break;
	case OT_USERDATA:
		*typetag = _userdata(*o)->_typetag;
		break;
	case OT_CLASS:
		*typetag = _class(*o)->_typetag;
		break;
	default:
		return SQ_ERROR;
	}
	return SQ_OK;
}

SQRESULT sq_gettypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer *typetag)
{
	SQObjectPtr &o = stack_get(v, idx);
	if (SQ_FAILED(sq_getobjtypetag(&o, typetag)))
		return sq_throwerror(v, "invalid object type");
	return SQ_OK;
}

SQRESULT sq_getuserpointer(HSQUIRRELVM v, SQInteger idx, SQUserPointer *p)
{
	SQObjectPtr *o = nullptr;
	_GETSAFE_OBJ(v, idx, OT_USERPOINTER, o);
	*p = _userpointer(*o);
	return SQ_OK;
}

SQRESULT sq_setinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer p)
{
	SQObjectPtr &o = stack_get(v, idx);
	if (o._type != OT_INSTANCE)
		return sq_throwerror(v, "the object is not a class instance");
	_instance(o)->_userpointer = p;
	return SQ_OK;
}

// A negative size is stored as 0, and a locked class refuses any change.
SQRESULT sq_setclassudsize(HSQUIRRELVM v, SQInteger idx, SQInteger udsize)
{
	SQObjectPtr &o = stack_get(v, idx);
	if (o._type != OT_CLASS)
		return sq_throwerror(v, "the object is not a class");
	if (_class(o)->_locked)
		return sq_throwerror(v, "the class is locked");
	_class(o)->_udsize = udsize < 0 ? 0 : udsize;
	return SQ_OK;
}

// *p is written before the tag check, even when that check then fails; a nonzero typetag matches
// the instance's class or any of its bases, walking _base up to null.
SQRESULT sq_getinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer *p, SQUserPointer typetag)
{
	SQObjectPtr &o = stack_get(v, idx);
	if (o._type != OT_INSTANCE)
		return sq_throwerror(v, "the object is not a class instance");
	*p = _instance(o)->_userpointer;
	if (typetag != 0) {
		SQClass *cl = _instance(o)->_class;
		do {
			if (cl->_typetag == typetag)
				return SQ_OK;
			cl = cl->_base;
		} while (cl != nullptr);
		return sq_throwerror(v, "invalid type tag");
	}
	return SQ_OK;
}

// Counts slots from the current frame's stack base, not from the bottom of the whole stack.
SQInteger sq_gettop(HSQUIRRELVM v)
{
	return v->_top - v->_stackbase;
}

// Negative targets become 0; shrinking pops and growing pushes nulls, so from a top of 2
// sq_settop(v, 5) pushes three nulls.
void sq_settop(HSQUIRRELVM v, SQInteger newtop)
{
	if (newtop < 0)
		newtop = 0;
	SQInteger top = sq_gettop(v);
	if (top > newtop)
		sq_pop(v, top - newtop);
	else
		while (top++ < newtop)
			sq_pushnull(v);
}

// Popping never reaches below the current frame: the frames underneath belong to the callers.
void sq_pop(HSQUIRRELVM v, SQInteger nelemstopop)
{
	SQInteger top = sq_gettop(v);
	// Asking for more than there is pops what there is: sq_pop(v, 10) with a top of 3 pops 3.
	if (nelemstopop > top)
		nelemstopop = top;
	if (nelemstopop > 0)
		v->Pop(nelemstopop);
}

void sq_poptop(HSQUIRRELVM v)
{
	if (sq_gettop(v) > 0)
		v->Pop();
}

void sq_remove(HSQUIRRELVM v, SQInteger idx)
{
	v->Remove(idx);
}

// Copies of the two top values are compared with a as the top and b beneath it; nothing is popped.
SQInteger sq_cmp(HSQUIRRELVM v)
{
	SQInteger res = 0;
	SQObjectPtr a(stack_get(v, -1)), b(stack_get(v, -2));
	v->ObjCmp(a, b, res);
	return res;
}

// Makes room for nsize more slots above the current top.
void sq_reservestack(HSQUIRRELVM v, SQInteger nsize)
{
	v->EnsureStack(v->_top + nsize);
}

// Pushes onto dest the value at idx in src; src's stack is not changed.
void sq_move(HSQUIRRELVM dest, HSQUIRRELVM src, SQInteger idx)
{
	dest->Push(stack_get(src, idx));
}
