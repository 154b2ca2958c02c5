/*
 * Implements the lifetime rules shared by script values. Weak references are cleared when their
 * target dies, collectable objects register with the shared state and hand their release to it,
 * and the mark step feeds the collector's gray stack. Also holds delegate handling with a cycle
 * check and type names. It has the non-inline members of arrays, closures and userdata, plus the
 * debugger lookups that map an instruction to a source line and to the locals live at it.
 */
#include "sqobject.h"
#include "sqarray.h"
#include "sqclass.h"
#include "sqfuncproto.h"
#include "sqstate.h"
#include "sqtable.h"
#include "sqvm.h"

SQRefCounted::SQRefCounted() : _serial(0) {}

SQRefCounted::~SQRefCounted()
{
	// Clearing the weak reference's target lets holders of that weak reference observe null after
	// this object dies.
	if (_weakref) {
		_weakref->_obj._type = OT_NULL;
		_weakref->_obj._unVal.raw = 0;
		_weakref = nullptr;
	}
}

SQWeakRef *SQRefCounted::GetWeakRef(SQObjectType type)
{
	// Created once and then shared by every caller; the weak reference points at this object
	// without adding to its count.
	if (!_weakref) {
		_weakref = sq_new<SQWeakRef>();
		_weakref->_obj._type = type;
		_weakref->_obj._unVal.raw = 0;
		_weakref->_obj._unVal.pRefCounted = this;
	}
	return _weakref;
}

void SQWeakRef::Release()
{
	// Detaches from a live target so its destructor will not touch the freed weak reference; after
	// the target has died its type is OT_NULL and this step is skipped.
	if (ISREFCOUNTED(_obj._type))
		_obj._unVal.pRefCounted->_weakref = nullptr;
	sq_delete(this);
}

SQCollectable::SQCollectable(SQSharedState *ss) : _sharedstate(ss)
{
	ss->AddToChain(this);
}

SQCollectable::~SQCollectable() {}

void SQCollectable::Release()
{
	// Destruction is handed to the shared state rather than done here.
	_sharedstate->DeferRelease(this);
}

void SQGC::MarkObject(const SQObject &o)
{
	// Only collectable types are pushed; strings, weak references, prototypes and plain values are
	// not traced from here.
	switch (o._type) {
	case OT_TABLE:
	case OT_ARRAY:
	case OT_CLOSURE:
	case OT_NATIVECLOSURE:
	case OT_GENERATOR:
	case OT_USERDATA:
	case OT_THREAD:
	case OT_CLASS:
	case OT_INSTANCE:
		MarkCollectable(static_cast<SQCollectable *>(o._unVal.pRefCounted));
		break;
	default:
		break;
	}
}

SQDelegable::~SQDelegable()
{
	if (_delegate) {
		SQTable *d = _delegate;
		// The pointer is cleared before the release so this object no longer refers to the table
		// while it is being freed.
		_delegate = nullptr;
		SQObjectPtr release(d);
		d->_uiRef--;
	}
}

bool SQDelegable::SetDelegate(SQTable *mt)
{
	SQTable *temp = mt;
	// Refuses any delegate whose chain already leads back here. Example: with A delegating to B,
	// B.SetDelegate(A) finds A->_delegate == B and returns false.
	if (temp == this)
		return false;
	while (temp) {
		if (temp->_delegate == this)
			return false;
		temp = temp->_delegate;
	}
	// The new table is retained before the old one is released, so setting the same table again
	// does not free it.
	if (mt)
		mt->_uiRef++;
	SQTable *old = _delegate;
	_delegate = mt;
	if (old) {
		SQObjectPtr release(old);
		old->_uiRef--;
	}
	return true;
}

bool SQDelegable::GetMetaMethod(SQVM *v, SQMetaMethod mm, SQObjectPtr &res)
{
	// Only the direct delegate is queried, keyed by the metamethod name stored in the shared
	// state.
	if (_delegate)
		return _delegate->Get(_ss(v)->_metamethods[mm], res);
	return false;
}

const SQChar *sq_typename(SQObjectType type)
{
	switch (type) {
	case OT_NULL:
		return "null";
	case OT_INTEGER:
		return "integer";
	case OT_FLOAT:
		return "float";
	case OT_BOOL:
		return "bool";
	case OT_STRING:
		return "string";
	case OT_TABLE:
		return "table";
	case OT_ARRAY:
		return "array";
	case OT_GENERATOR:
		return "generator";
	case OT_CLOSURE:
	case OT_NATIVECLOSURE:
		return "function";
	case OT_USERDATA:
	case OT_USERPOINTER:
		return "userdata";
	case OT_THREAD:
		return "thread";
	case OT_FUNCPROTO:
		return "function";
	case OT_CLASS:
		return "class";
	case OT_INSTANCE:
		return "instance";
	case OT_WEAKREF:
		return "weakref";
	}
	return "unknown";
}

const SQChar *sq_typename_of(const SQObject &o)
{
	return sq_typename(o._type);
}

bool SQArray::Get(SQInteger nidx, SQObjectPtr &val)
{
	if (nidx >= 0 && nidx < (SQInteger)_values.size()) {
		SQObjectPtr &o = _values[nidx];
		// A weak reference stored in an array reads as its target, or as null once that has died;
		// an index out of range returns false and leaves val unchanged.
		if (o._type == OT_WEAKREF)
			val = o._unVal.pWeakRef->_obj;
		else
			val = o;
		return true;
	}
	return false;
}

void SQArray::Extend(const SQArray *a)
{
	size_t n = a->_values.size();
	_values.reserve(_values.size() + n);
	for (size_t i = 0; i < n; i++)
		_values.push_back(a->_values[i]);
}

SQClosure *SQClosure::Clone()
{
	SQClosure *ret = Create(_sharedstate, Proto());
	ret->_env = _env;
	ret->_outervalues = _outervalues;
	ret->_defaultparams = _defaultparams;
	return ret;
}

void SQClosure::Finalize()
{
	// Emptying these drops the references the closure holds, which is how cycles through captured
	// values are broken.
	_outervalues.resize(0);
	_defaultparams.resize(0);
	_env.Null();
}

void SQClosure::Mark(SQGC &gc)
{
	for (size_t i = 0; i < _outervalues.size(); i++)
		gc.MarkObject(_outervalues[i]);
	for (size_t i = 0; i < _defaultparams.size(); i++)
		gc.MarkObject(_defaultparams[i]);
}

SQNativeClosure *SQNativeClosure::Clone()
{
	SQNativeClosure *ret = Create(_sharedstate, _function);
	ret->_env = _env;
	ret->_name = _name;
	ret->_outervalues = _outervalues;
	ret->_typecheck = _typecheck;
	ret->_nparamscheck = _nparamscheck;
	return ret;
}

void SQNativeClosure::Finalize()
{
	_outervalues.resize(0);
	_env.Null();
}

void SQNativeClosure::Mark(SQGC &gc)
{
	for (size_t i = 0; i < _outervalues.size(); i++)
		gc.MarkObject(_outervalues[i]);
}

SQUserData::~SQUserData()
{
	// The release hook receives the payload and its size before the object goes away.
	if (_hook)
		_hook(Data(), _size);
}

void SQUserData::Finalize()
{
	SetDelegate(nullptr);
}

void SQUserData::Mark(SQGC &gc)
{
	if (_delegate)
		gc.MarkCollectable(_delegate);
}

SQInteger SQFunctionProto::GetLine(const SQInstruction *curr) const
{
	SQInteger op = (SQInteger)(curr - _instructions._vals);
	SQInteger line = _lineinfos.size() ? _lineinfos[0]._line : 0;
	// binary search for the last entry at or before op
	size_t lo = 0, hi = _lineinfos.size();
	while (lo < hi) {
		size_t mid = (lo + hi) / 2;
		if (_lineinfos[mid]._op <= op) {
			line = _lineinfos[mid]._line;
			lo = mid + 1;
		} else {
			hi = mid;
		}
	}
	return line;
}

const SQChar *SQFunctionProto::GetLocal(SQVM *vm, SQUnsignedInteger stackbase, SQUnsignedInteger nseq,
	SQUnsignedInteger nop)
{
	SQUnsignedInteger nvars = (SQUnsignedInteger)_localvarinfos.size();
	// nseq picks among the locals whose range covers nop, in _localvarinfos order: 0 pushes the
	// first such local's value onto the VM stack and returns its name, 1 the second, and so on;
	// nullptr when fewer exist.
	for (SQUnsignedInteger i = 0; i < nvars; i++) {
		SQLocalVarInfo &lvi = _localvarinfos[i];
		if ((SQUnsignedInteger)lvi._start_op <= nop && (SQUnsignedInteger)lvi._end_op >= nop) {
			if (nseq == 0) {
				vm->Push(vm->_stack[stackbase + lvi._pos]);
				return _string(lvi._name)->_val;
			}
			nseq--;
		}
	}
	return nullptr;
}
