// The embedding API: slots, arrays, delegates, calls and errors, handles, classes, iteration and debugging.
#include "sqarray.h"
#include "sqclass.h"
#include "sqfuncproto.h"
#include "sqrefuse.h"
#include "sqtools.h"
#include "sqstate.h"
#include "sqtable.h"
#include "sqvm.h"

// Needs at least three stack entries, with the key at -2 and the value at -1. For a table or class
// at idx, the VM creates the slot and pops the key and value, leaving the target in place. For any
// other target type nothing is popped and SQ_OK is still returned.
SQRESULT sq_newslot(HSQUIRRELVM v, SQInteger idx, SQBool bstatic)
{
	if (sq_gettop(v) < 3)
		return sq_throwerror(v, "not enough params in the stack");
	SQObjectPtr self(stack_get(v, idx));
	if (self._type == OT_TABLE || self._type == OT_CLASS) {
		SQObjectPtr key(v->GetUp(-2)), val(v->GetUp(-1));
		// A null key is rejected before any slot is touched, so the key and value both stay on the
		// stack.
		if (key._type == OT_NULL)
			return sq_throwerror(v, "null is not a valid key");
		v->NewSlot(self, key, val, bstatic != 0);
		v->Pop(2);
	}
	return SQ_OK;
}

// The key is read from the top of the stack. On success it is popped, and if pushval is set the
// removed value is pushed in its place.
SQRESULT sq_deleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval)
{
	SQObjectPtr *self;
	_GETSAFE_OBJ(v, idx, OT_TABLE, self);
	SQObjectPtr key(v->GetUp(-1));
	if (key._type == OT_NULL)
		return sq_throwerror(v, "null is not a valid key");
	SQObjectPtr res, selfcopy(*self);
	// On failure the key is left on the stack.
	if (!v->DeleteSlot(selfcopy, key, res))
		return SQ_ERROR;
	v->Pop();
	if (pushval)
		v->Push(res);
	return SQ_OK;
}

// Unlike sq_rawset, this goes through the VM's Set. On success the key and value are popped. On
// failure the set error is raised with the key, and both entries stay on the stack.
SQRESULT sq_set(HSQUIRRELVM v, SQInteger idx)
{
	SQObjectPtr self(stack_get(v, idx)), key(v->GetUp(-2)), val(v->GetUp(-1));
	if (v->Set(self, key, val, false)) {
		v->Pop(2);
		return SQ_OK;
	}
	v->Raise_SetError(key);
	return SQ_ERROR;
}

// Writes directly into the object without the VM's Set. Tables create or replace the slot and
// classes add a non-static slot. Instances and arrays only overwrite slots that already exist.
SQRESULT sq_rawset(HSQUIRRELVM v, SQInteger idx)
{
	SQObjectPtr self(stack_get(v, idx));
	SQObjectPtr key(v->GetUp(-2)), val(v->GetUp(-1));
	if (key._type == OT_NULL)
		return sq_throwerror(v, "null key");
	switch (self._type) {
	case OT_TABLE:
		_table(self)->NewSlot(key, val);
		v->Pop(2);
		return SQ_OK;
	case OT_CLASS:
		_class(self)->NewSlot(_ss(v), key, val, false);
		v->Pop(2);
		return SQ_OK;
	case OT_INSTANCE:
		if (_instance(self)->Set(key, val)) {
			v->Pop(2);
			return SQ_OK;
		}
		break;
	case OT_ARRAY:
		// Array keys must be numeric and are converted with tointeger. For example, on an array of
		// size 3, key 3 makes Set return false, which raises the index error and leaves the key
		// and value on the stack.
		if ((key._type & SQOBJECT_NUMERIC) && _array(self)->Set(tointeger(key), val)) {
			v->Pop(2);
			return SQ_OK;
		}
		break;
	default:
		// Unsupported target types pop the key and value before the error is set. The other
		// failure paths leave them on the stack.
		v->Pop(2);
		return sq_throwerror(v, "rawset works only on array/table/class and instance");
	}
	v->Raise_IdxError(key);
	return SQ_ERROR;
}

// The delegate is at the top of the stack and only tables and userdata accept one. A table
// installs it and null removes it; either way it is popped on success.
SQRESULT sq_setdelegate(HSQUIRRELVM v, SQInteger idx)
{
	SQObjectPtr self(stack_get(v, idx));
	SQObjectPtr mt(v->GetUp(-1));
	SQObjectType type = self._type;
	switch (type) {
	case OT_TABLE:
	case OT_USERDATA:
		if (mt._type == OT_TABLE) {
			// If SetDelegate refuses the table, the delegate is left on the stack.
			if (!_delegable(self)->SetDelegate(_table(mt)))
				return sq_throwerror(v, "delagate cycle");
			v->Pop();
		} else if (mt._type == OT_NULL) {
			_delegable(self)->SetDelegate(nullptr);
			v->Pop();
		} else {
			return v->Raise_Error("unexpected type %s", sq_typename(type)), SQ_ERROR;
		}
		break;
	default:
		return v->Raise_Error("unexpected type %s", sq_typename(type)), SQ_ERROR;
	}
	return SQ_OK;
}

// Removes the key without going through the VM. A missing key is not an error, and t then stays
// null.
SQRESULT sq_rawdeleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval)
{
	SQObjectPtr *self;
	_GETSAFE_OBJ(v, idx, OT_TABLE, self);
	SQObjectPtr key(v->GetUp(-1));
	SQObjectPtr t;
	if (_table(*self)->Get(key, t))
		_table(*self)->Remove(key);
	// With pushval, the key's stack slot is overwritten with the removed value (null if absent),
	// so the stack height stays the same.
	if (pushval)
		v->GetUp(-1) = t;
	else
		v->Pop();
	return SQ_OK;
}

// Pushes the delegate of a table or userdata, or null if it has none.
SQRESULT sq_getdelegate(HSQUIRRELVM v, SQInteger idx)
{
	SQObjectPtr &self = stack_get(v, idx);
	switch (self._type) {
	case OT_TABLE:
	case OT_USERDATA:
		if (!_delegable(self)->_delegate) {
			v->Push(SQObjectPtr());
			break;
		}
		v->Push(SQObjectPtr(_delegable(self)->_delegate));
		break;
	default:
		return sq_throwerror(v, "wrong type");
	}
	return SQ_OK;
}

// On success the key at the top is replaced by the result. On failure the key is popped and an
// error is set.
SQRESULT sq_get(HSQUIRRELVM v, SQInteger idx)
{
	SQObjectPtr self(stack_get(v, idx)), key(v->GetUp(-1)), res;
	if (v->Get(self, key, res, false, false)) {
		v->GetUp(-1) = res;
		return SQ_OK;
	}
	v->Pop();
	return sq_throwerror(v, "the index doesn't exist");
}

// Same stack contract as sq_get, but it reads the containers directly.
SQRESULT sq_rawget(HSQUIRRELVM v, SQInteger idx)
{
	SQObjectPtr self(stack_get(v, idx)), key(v->GetUp(-1)), res;
	bool found = false;
	switch (self._type) {
	case OT_TABLE:
		if (_table(self)->Get(key, res)) {
			// A weak reference stored in a table is unwrapped, so the caller receives the
			// referenced object rather than the weakref.
			if (res._type == OT_WEAKREF)
				res = _weakref(res)->_obj;
			found = true;
		}
		break;
	case OT_CLASS:
		found = _class(self)->Get(key, res);
		break;
	case OT_INSTANCE:
		found = _instance(self)->Get(key, res);
		break;
	case OT_ARRAY:
		// Non-numeric keys and out-of-range indices on arrays count as not found.
		found = (key._type & SQOBJECT_NUMERIC) && _array(self)->Get(tointeger(key), res);
		break;
	default:
		v->Pop();
		return sq_throwerror(v, "rawget works only on array/table/instance and class");
	}
	if (found) {
		v->GetUp(-1) = res;
		return SQ_OK;
	}
	v->Pop();
	return sq_throwerror(v, "the index doesn't exist");
}

SQRESULT sq_getstackobj(HSQUIRRELVM v, SQInteger idx, HSQOBJECT *po)
{
	*po = stack_get(v, idx);
	return SQ_OK;
}

// Level 0 is the innermost call frame. The value is pushed and its name returned, or nullptr is
// returned with nothing pushed.
const SQChar *sq_getlocal(HSQUIRRELVM v, SQUnsignedInteger level, SQUnsignedInteger idx)
{
	SQInteger cstksize = v->_callsstacksize;
	SQInteger lvl = cstksize - (SQInteger)level - 1;
	if (lvl < 0 || (SQInteger)level >= cstksize)
		return nullptr;
	SQInteger stackbase = v->_stackbase;
	// Only the innermost frame's stack base is kept in v->_stackbase, so the loop walks down to
	// recover the base for lvl. For example, with 3 frames and level 1, lvl is 1 and stackbase
	// ends as _callsstack[2]._prevstkbase.
	for (SQInteger i = cstksize - 1; i > lvl; i--)
		stackbase = v->_callsstack[i]._prevstkbase;
	CallInfo &ci = v->_callsstack[lvl];
	if (ci._closure._type != OT_CLOSURE)
		return nullptr;
	SQClosure *c = _closure(ci._closure);
	SQFunctionProto *func = c->Proto();
	// Indices first enumerate the closure's outer values and then its locals. With 2 outer values,
	// idx 3 becomes local index 1.
	if (func->_outervalues.size() > idx) {
		v->Push(c->_outervalues[idx]);
		return _string(func->_outervalues[idx]._name)->_val;
	}
	idx -= (SQUnsignedInteger)func->_outervalues.size();
	// _ip points past the current instruction, hence the -1. A null ip, or an ip at the very
	// start, gives 0.
	SQInteger op = ci._ip ? (SQInteger)(ci._ip - func->_instructions._vals) - 1 : 0;
	if (op < 0)
		op = 0;
	return func->GetLocal(v, (SQUnsignedInteger)stackbase, idx, (SQUnsignedInteger)op);
}

void sq_pushobject(HSQUIRRELVM v, HSQOBJECT obj)
{
	v->Push(SQObjectPtr(obj));
}

// Only the payload and type are cleared. Any reference the handle held is not released here.
void sq_resetobject(HSQOBJECT *po)
{
	po->_unVal.raw = 0;
	po->_type = OT_NULL;
}

// A null message clears the last error instead of setting one. The function always returns
// SQ_ERROR so native code can write return sq_throwerror(...).
SQRESULT sq_throwerror(HSQUIRRELVM v, const SQChar *err)
{
	if (err)
		v->_lasterror = SQString::Create(_ss(v), err);
	else
		v->_lasterror.Null();
	return SQ_ERROR;
}

// Behaves like sq_throwerror and additionally sets the VM's _valuerefused flag.
SQRESULT sq_refusevalue(HSQUIRRELVM v, const SQChar *err)
{
	sq_throwerror(v, err);
	v->_valuerefused = true;
	return SQ_ERROR;
}

void sq_reseterror(HSQUIRRELVM v)
{
	v->_lasterror.Null();
}

void sq_getlasterror(HSQUIRRELVM v)
{
	v->Push(v->_lasterror);
}

// The stack holds the callee followed by params arguments, so params counts the first argument
// too. For example, with params 2 at least 3 entries are needed: the callee is at -3 and the
// arguments start at _top - 2.
SQRESULT sq_call(HSQUIRRELVM v, SQInteger params, SQBool retval, SQBool raiseerror)
{
	if (params < 1 || sq_gettop(v) < params + 1)
		return sq_throwerror(v, "not enough params in the stack");
	SQObjectPtr res;
	SQObjectPtr &callee = v->GetUp(-(params + 1));
	bool ok = v->Call(callee, params, v->_top - params, res, raiseerror != 0);
	// The arguments are popped unless the call succeeded but left the VM suspended. The callee
	// itself always stays on the stack.
	if (!ok || !v->_suspended)
		v->Pop(params);
	if (ok && retval)
		v->Push(res);
	// no C frame of this VM is left that could still refer to a stack block it moved out of
	if (v->_cnesting == 0 && !v->_retired.empty())
		v->ReleaseRetired();
	return ok ? SQ_OK : SQ_ERROR;
}

// The returned SQ_SUSPEND_FLAG is what a native function returns to suspend the VM.
SQRESULT sq_suspendvm(HSQUIRRELVM v)
{
	if (!v->Suspend())
		return SQ_ERROR;
	return SQ_SUSPEND_FLAG;
}

// After wakeup, if the VM finished with no frames left, the stack is trimmed to one entry. Retired
// stack blocks are released under the same condition as in sq_call. The return value is pushed
// only on success.
SQRESULT sq_wakeupvm(HSQUIRRELVM v, SQBool wakeupret, SQBool retval, SQBool raiseerror, SQBool throwerror)
{
	SQObjectPtr ret;
	if (!v->_suspended)
		return sq_throwerror(v, "cannot resume a vm that is not running any code");
	bool ok = v->WakeUp(wakeupret != 0, ret, raiseerror != 0, throwerror != 0);
	if (!v->_suspended && v->_callsstacksize == 0) {
		while (v->_top > 1)
			v->Pop();
	}
	if (v->_cnesting == 0 && !v->_retired.empty())
		v->ReleaseRetired();
	if (!ok)
		return SQ_ERROR;
	if (retval)
		v->Push(ret);
	return SQ_OK;
}

// The generator stays on the stack, and its result is pushed above it.
SQRESULT sq_resume(HSQUIRRELVM v, SQBool retval, SQBool raiseerror)
{
	SQObjectPtr res;
	SQObjectPtr gen(v->GetUp(-1));
	if (gen._type == OT_GENERATOR) {
		if (!v->Execute(gen, 0, v->_top, res, raiseerror != 0, ET_RESUME_GENERATOR))
			return SQ_ERROR;
		if (retval)
			v->Push(res);
		return SQ_OK;
	}
	return sq_throwerror(v, "only generators can be resumed");
}

// Works only on script closures. It pushes the captured value and returns its name, or returns
// nullptr with nothing pushed.
const SQChar *sq_getfreevariable(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval)
{
	SQObjectPtr &self = stack_get(v, idx);
	if (self._type == OT_CLOSURE) {
		SQClosure *clo = _closure(self);
		SQFunctionProto *fp = clo->Proto();
		if (clo->_outervalues.size() > nval) {
			v->Push(clo->_outervalues[nval]);
			return _string(fp->_outervalues[nval]._name)->_val;
		}
	}
	return nullptr;
}

// The new value is at the top of the stack and is popped only on success.
SQRESULT sq_setfreevariable(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval)
{
	SQObjectPtr &self = stack_get(v, idx);
	switch (self._type) {
	case OT_CLOSURE:
		if (_closure(self)->_outervalues.size() > nval) {
			_closure(self)->_outervalues[nval] = stack_get(v, -1);
			break;
		}
		return sq_throwerror(v, "invalid free var index");
	case OT_NATIVECLOSURE:
		if (_nativeclosure(self)->_outervalues.size() > nval) {
			_nativeclosure(self)->_outervalues[nval] = stack_get(v, -1);
			break;
		}
		return sq_throwerror(v, "invalid free var index");
	default:
		return sq_aux_invalidtype(v, self._type);
	}
	v->Pop();
	return SQ_OK;
}

// The key is at -2 and the attributes at -1. A null key replaces the class's own attributes;
// otherwise only an existing member's attributes are replaced. The old attributes replace both
// entries. On failure the stack is left unchanged.
SQRESULT sq_setattributes(HSQUIRRELVM v, SQInteger idx)
{
	SQObjectPtr *o = nullptr;
	_GETSAFE_OBJ(v, idx, OT_CLASS, o);
	SQObjectPtr &key = stack_get(v, -2);
	SQObjectPtr &val = stack_get(v, -1);
	SQObjectPtr attrs;
	if (key._type == OT_NULL) {
		attrs = _class(*o)->_attributes;
		_class(*o)->_attributes = val;
		v->Pop(2);
		v->Push(attrs);
		return SQ_OK;
	} else if (_class(*o)->GetAttributes(key, attrs)) {
		_class(*o)->SetAttributes(key, val);
		v->Pop(2);
		v->Push(attrs);
		return SQ_OK;
	}
	return sq_throwerror(v, "wrong index");
}

// The key at the top is replaced by the attributes. A null key selects the class's own attributes.
SQRESULT sq_getattributes(HSQUIRRELVM v, SQInteger idx)
{
	SQObjectPtr *o = nullptr;
	_GETSAFE_OBJ(v, idx, OT_CLASS, o);
	SQObjectPtr &key = stack_get(v, -1);
	SQObjectPtr attrs;
	if (key._type == OT_NULL) {
		attrs = _class(*o)->_attributes;
		v->Pop();
		v->Push(attrs);
		return SQ_OK;
	} else if (_class(*o)->GetAttributes(key, attrs)) {
		v->Pop();
		v->Push(attrs);
		return SQ_OK;
	}
	return sq_throwerror(v, "wrong index");
}

// Pushes the base class, or null for a class without a base.
SQRESULT sq_getbase(HSQUIRRELVM v, SQInteger idx)
{
	SQObjectPtr *o = nullptr;
	_GETSAFE_OBJ(v, idx, OT_CLASS, o);
	if (_class(*o)->_base)
		v->Push(SQObjectPtr(_class(*o)->_base));
	else
		v->Push(SQObjectPtr());
	return SQ_OK;
}

SQRESULT sq_getclass(HSQUIRRELVM v, SQInteger idx)
{
	SQObjectPtr &o = stack_get(v, idx);
	if (o._type != OT_INSTANCE)
		return sq_throwerror(v, "the object is not a class instance");
	v->Push(SQObjectPtr(_instance(o)->_class));
	return SQ_OK;
}

SQRESULT sq_createinstance(HSQUIRRELVM v, SQInteger idx)
{
	SQObjectPtr &o = stack_get(v, idx);
	if (o._type != OT_CLASS)
		return sq_throwerror(v, "the object is not a class");
	v->Push(SQObjectPtr(_class(o)->CreateInstance()));
	return SQ_OK;
}

// Only reference-counted values get a weakref. Other values are pushed as they are.
void sq_weakref(HSQUIRRELVM v, SQInteger idx)
{
	SQObjectPtr o(stack_get(v, idx));
	if (ISREFCOUNTED(o._type)) {
		v->Push(SQObjectPtr(_refcounted(o)->GetWeakRef(o._type)));
		return;
	}
	v->Push(o);
}

SQRESULT sq_getweakrefval(HSQUIRRELVM v, SQInteger idx)
{
	SQObjectPtr &o = stack_get(v, idx);
	if (o._type != OT_WEAKREF)
		return sq_throwerror(v, "the object must be a weakref");
	v->Push(SQObjectPtr(_weakref(o)->_obj));
	return SQ_OK;
}

// Integers and floats share one delegate, as do closures and native closures.
SQRESULT sq_getdefaultdelegate(HSQUIRRELVM v, SQObjectType t)
{
	SQSharedState *ss = _ss(v);
	switch (t) {
	case OT_TABLE:
		v->Push(ss->_table_default_delegate);
		break;
	case OT_ARRAY:
		v->Push(ss->_array_default_delegate);
		break;
	case OT_STRING:
		v->Push(ss->_string_default_delegate);
		break;
	case OT_INTEGER:
	case OT_FLOAT:
		v->Push(ss->_number_default_delegate);
		break;
	case OT_GENERATOR:
		v->Push(ss->_generator_default_delegate);
		break;
	case OT_CLOSURE:
	case OT_NATIVECLOSURE:
		v->Push(ss->_closure_default_delegate);
		break;
	case OT_THREAD:
		v->Push(ss->_thread_default_delegate);
		break;
	case OT_CLASS:
		v->Push(ss->_class_default_delegate);
		break;
	case OT_INSTANCE:
		v->Push(ss->_instance_default_delegate);
		break;
	case OT_WEAKREF:
		v->Push(ss->_weakref_default_delegate);
		break;
	default:
		return sq_throwerror(v, "the type doesn't have a default delegate");
	}
	return SQ_OK;
}

// The iterator position at the top of the stack is updated in place through refpos. The end of
// iteration also returns SQ_ERROR with nothing pushed; otherwise the key and then the value are
// pushed.
SQRESULT sq_next(HSQUIRRELVM v, SQInteger idx)
{
	SQObjectPtr o(stack_get(v, idx));
	if (o._type == OT_GENERATOR)
		return sq_throwerror(v, "cannot iterate a generator");
	SQObjectPtr &refpos = stack_get(v, -1);
	SQObjectPtr key, val;
	bool finished;
	if (!v->Next(o, refpos, key, val, finished))
		return SQ_ERROR;
	if (finished)
		return SQ_ERROR;
	v->Push(key);
	v->Push(val);
	return SQ_OK;
}

SQChar *sq_getscratchpad(HSQUIRRELVM v, SQInteger minsize)
{
	return _ss(v)->GetScratchPad(minsize);
}

SQInteger sq_collectgarbage(HSQUIRRELVM v)
{
	return _ss(v)->CollectGarbage(v);
}

void sq_setprintfunc(HSQUIRRELVM v, SQPRINTFUNCTION printfunc)
{
	_ss(v)->_printfunc = printfunc;
}

SQPRINTFUNCTION sq_getprintfunc(HSQUIRRELVM v)
{
	return _ss(v)->_printfunc;
}

// Types other than userdata, instance and class are ignored silently.
void sq_setreleasehook(HSQUIRRELVM v, SQInteger idx, SQRELEASEHOOK hook)
{
	if (sq_gettop(v) >= 1 || idx < 0) {
		SQObjectPtr &ud = stack_get(v, idx);
		switch (ud._type) {
		case OT_USERDATA:
			_userdata(ud)->_hook = hook;
			break;
		case OT_INSTANCE:
			_instance(ud)->_hook = hook;
			break;
		case OT_CLASS:
			_class(ud)->_hook = hook;
			break;
		default:
			break;
		}
	}
}

// Maps a level counted from the innermost frame to the call stack. With 4 frames, level 1 gives
// index 2; levels out of range give nullptr.
static CallInfo *level_ci(HSQUIRRELVM v, SQInteger level)
{
	SQInteger cssize = v->_callsstacksize;
	if (level < 0 || cssize <= level)
		return nullptr;
	return &v->_callsstack[cssize - level - 1];
}

// The defaults describe a native frame. A script function without a name string leaves funcname as
// nullptr.
SQRESULT sq_stackinfos(HSQUIRRELVM v, SQInteger level, SQStackInfos *si)
{
	CallInfo *ci = level_ci(v, level);
	if (!ci)
		return SQ_ERROR;
	si->funcname = "unknown";
	si->source = "NATIVE";
	si->line = -1;
	switch (ci->_closure._type) {
	case OT_CLOSURE: {
		SQFunctionProto *func = _closure(ci->_closure)->Proto();
		si->funcname = func->_name._type == OT_STRING ? _string(func->_name)->_val : nullptr;
		si->source = func->_sourcename._type == OT_STRING ? _string(func->_sourcename)->_val : "unknown";
		si->line = v->GetCurrentLine(ci);
		break;
	}
	case OT_NATIVECLOSURE:
		if (_nativeclosure(ci->_closure)->_name._type == OT_STRING)
			si->funcname = _string(_nativeclosure(ci->_closure)->_name)->_val;
		break;
	default:
		break;
	}
	return SQ_OK;
}

// An out-of-range level returns SQ_ERROR without setting an error message, while a native frame
// does set one. funcid is the prototype pointer.
SQRESULT sq_getfunctioninfo(HSQUIRRELVM v, SQInteger level, SQFunctionInfo *fi)
{
	CallInfo *ci = level_ci(v, level);
	if (!ci)
		return SQ_ERROR;
	if (ci->_closure._type != OT_CLOSURE)
		return sq_throwerror(v, "the object is not a closure");
	SQFunctionProto *func = _closure(ci->_closure)->Proto();
	fi->funcid = func;
	fi->name = func->_name._type == OT_STRING ? _string(func->_name)->_val : "unknown";
	fi->source = func->_sourcename._type == OT_STRING ? _string(func->_sourcename)->_val : "unknown";
	return SQ_OK;
}

void sq_setopslimit(HSQUIRRELVM v, SQInteger limit)
{
	// The counter is reset so the new limit counts from zero.
	_ss(v)->_opslimit = limit;
	_ss(v)->_opscount = 0;
}
