/*
 * Classes map each member name, through their member table, to an encoded index into either the
 * default field values or the method list, and metamethods live in a fixed array indexed by
 * metamethod. A derived class copies its base's lists and clones its member table, so inherited
 * indexes stay valid and new members are appended after them. Instances are single allocations
 * holding one value per field, copied from the class defaults, plus an optional 16-byte-aligned,
 * zeroed user-data area. Creating an instance locks its class, after which NewSlot refuses
 * changes. _uiRef counts the references classes and instances hold on each other and on member
 * tables.
 */
#include "sqclass.h"
#include "sqfuncproto.h"
#include "sqstate.h"
#include "sqvm.h"

SQClass::SQClass(SQSharedState *ss, SQClass *base) : SQCollectable(ss), _base(base)
{
	if (_base) {
		// The base and the member table are kept alive through _uiRef, which the destructor drops.
		_base->_uiRef++;
		_defaultvalues = _base->_defaultvalues;
		_methods = _base->_methods;
		for (int i = 0; i < MT_LAST; i++)
			_metamethods[i] = _base->_metamethods[i];
		_members = _base->_members->Clone();
	} else {
		_members = SQTable::Create(ss, 0);
	}
	_members->_uiRef++;
}

SQClass::~SQClass()
{
	if (_hook)
		_hook(_typetag, 0);
	{
		// A temporary SQObjectPtr holds the table while _uiRef is decremented, so the release at
		// the end of the block goes through the normal reference path; the base is handled the
		// same way.
		SQObjectPtr m(_members);
		_members->_uiRef--;
	}
	if (_base) {
		SQObjectPtr b(_base);
		_base->_uiRef--;
	}
}

void SQClass::Finalize()
{
	// Drops the attributes, member values and metamethods, leaving the member table and base for
	// the destructor.
	_attributes.Null();
	_defaultvalues.resize(0);
	_methods.resize(0);
	for (int i = 0; i < MT_LAST; i++)
		_metamethods[i].Null();
}

void SQClass::Mark(SQGC &gc)
{
	gc.MarkCollectable(_members);
	if (_base)
		gc.MarkCollectable(_base);
	gc.MarkObject(_attributes);
	for (size_t i = 0; i < _defaultvalues.size(); i++) {
		gc.MarkObject(_defaultvalues[i].val);
		gc.MarkObject(_defaultvalues[i].attrs);
	}
	for (size_t i = 0; i < _methods.size(); i++) {
		gc.MarkObject(_methods[i].val);
		gc.MarkObject(_methods[i].attrs);
	}
	for (int i = 0; i < MT_LAST; i++)
		gc.MarkObject(_metamethods[i]);
}

bool SQClass::NewSlot(SQSharedState *ss, const SQObjectPtr &key, const SQObjectPtr &val, bool bstatic)
{
	bool isfunc = val._type == OT_CLOSURE || val._type == OT_NATIVECLOSURE;
	if (_locked)
		return false;
	SQObjectPtr temp;
	// An existing field keeps its slot and only its default value changes, whatever the new
	// value's type.
	if (_members->Get(key, temp) && _isfield(temp)) {
		_defaultvalues[_member_idx(temp)].val = val;
		return true;
	}
	if (isfunc || bstatic) {
		SQInteger mmidx;
		// A function whose name is a metamethod goes to the metamethod array and gets no
		// member-table entry.
		if (isfunc && (mmidx = ss->GetMetaMethodIdxByName(key)) != -1) {
			_metamethods[mmidx] = val;
		} else if (temp._type == OT_NULL) {
			SQClassMember m;
			m.val = val;
			// A new method's index is the current list length, e.g. 0 for the first method, and
			// the entry is appended right after.
			_members->NewSlot(key, SQObjectPtr(_make_method_idx((SQInteger)_methods.size())));
			_methods.push_back(m);
		} else {
			_methods[_member_idx(temp)].val = val;
		}
		return true;
	}
	// Any other value becomes a new field with the next default-value index.
	SQClassMember m;
	m.val = val;
	_members->NewSlot(key, SQObjectPtr(_make_field_idx((SQInteger)_defaultvalues.size())));
	_defaultvalues.push_back(m);
	return true;
}

static inline void deref_weak(SQObjectPtr &dst, const SQObjectPtr &src)
{
	// Members stored as weak references are returned as the object they refer to.
	if (src._type == OT_WEAKREF)
		dst = src._unVal.pWeakRef->_obj;
	else
		dst = src;
}

bool SQClass::Get(const SQObjectPtr &key, SQObjectPtr &val)
{
	SQObjectPtr idx;
	if (_members->Get(key, idx)) {
		if (_isfield(idx))
			deref_weak(val, _defaultvalues[_member_idx(idx)].val);
		else
			deref_weak(val, _methods[_member_idx(idx)].val);
		return true;
	}
	return false;
}

bool SQClass::SetAttributes(const SQObjectPtr &key, const SQObjectPtr &val)
{
	SQObjectPtr idx;
	if (_members->Get(key, idx)) {
		if (_isfield(idx))
			_defaultvalues[_member_idx(idx)].attrs = val;
		else
			_methods[_member_idx(idx)].attrs = val;
		return true;
	}
	return false;
}

bool SQClass::GetAttributes(const SQObjectPtr &key, SQObjectPtr &outval)
{
	SQObjectPtr idx;
	if (_members->Get(key, idx)) {
		outval = _isfield(idx) ? _defaultvalues[_member_idx(idx)].attrs : _methods[_member_idx(idx)].attrs;
		return true;
	}
	return false;
}

SQInstance *SQClass::CreateInstance()
{
	Lock();
	return SQInstance::Create(_sharedstate, this);
}

SQInteger SQClass::Next(const SQObject &refpos, SQObjectPtr &outkey, SQObjectPtr &outval)
{
	SQObjectPtr oval;
	// Iteration follows the member table and translates each stored index into the method or
	// default value it names.
	SQInteger idx = _members->Next(refpos, outkey, oval);
	if (idx != -1) {
		if (_ismethod(oval))
			deref_weak(outval, _methods[_member_idx(oval)].val);
		else
			deref_weak(outval, _defaultvalues[_member_idx(oval)].val);
	}
	return idx;
}

static size_t instance_values_size(SQInteger n)
{
	// SQInstance already contains one value, so n fields need n - 1 extra; zero fields add none.
	return sizeof(SQInstance) + sizeof(SQObjectPtr) * (n > 0 ? n - 1 : 0);
}

static size_t instance_ud_offset(SQInteger n)
{
	// Rounds up to a multiple of 16, e.g. 70 becomes 80, giving the user data an aligned start.
	return (instance_values_size(n) + 15) & ~(size_t)15;
}

SQInstance::SQInstance(SQSharedState *ss, SQClass *c, size_t memsize) : SQDelegable(ss), _memsize(memsize)
{
	_class = c;
	_nvalues = (SQInteger)c->_defaultvalues.size();
	// _values[0] is constructed with the object, so only the extra slots get placement
	// construction before the defaults are copied in.
	for (SQInteger n = 1; n < _nvalues; n++)
		new (&_values[n]) SQObjectPtr();
	for (SQInteger n = 0; n < _nvalues; n++)
		_values[n] = c->_defaultvalues[n].val;
	_class->_uiRef++;
}

SQInstance::SQInstance(SQSharedState *ss, SQInstance *i, size_t memsize)
	: SQDelegable(ss), _memsize(memsize)
{
	_class = i->_class;
	_nvalues = i->_nvalues;
	for (SQInteger n = 1; n < _nvalues; n++)
		new (&_values[n]) SQObjectPtr();
	for (SQInteger n = 0; n < _nvalues; n++)
		_values[n] = i->_values[n];
	_class->_uiRef++;
}

SQInstance::~SQInstance()
{
	if (_hook)
		_hook(_userpointer, 0);
	// Slot 0 is destroyed as a member of the object, so only the extra slots are destroyed here.
	for (SQInteger n = 1; n < _nvalues; n++)
		_values[n].~SQObjectPtr();
	SQObjectPtr c(_class);
	_class->_uiRef--;
}

SQInstance *SQInstance::Create(SQSharedState *ss, SQClass *theclass)
{
	SQInteger n = (SQInteger)theclass->_defaultvalues.size();
	// Without user data the block is just the values; with it, the user-data size is added after
	// the aligned offset.
	size_t size = theclass->_udsize ? instance_ud_offset(n) + theclass->_udsize : instance_values_size(n);
	SQInstance *inst = new (sq_vm_malloc(size)) SQInstance(ss, theclass, size);
	if (theclass->_udsize) {
		inst->_userpointer = (char *)inst + instance_ud_offset(n);
		memset(inst->_userpointer, 0, theclass->_udsize);
	}
	return inst;
}

// The copy gets the same block size, and any user data past the aligned offset is copied byte for
// byte.
SQInstance *SQInstance::Clone(SQSharedState *ss)
{
	size_t size = _memsize;
	SQInstance *inst = new (sq_vm_malloc(size)) SQInstance(ss, this, size);
	if (_class->_udsize && size > instance_ud_offset(_nvalues)) {
		inst->_userpointer = (char *)inst + instance_ud_offset(_nvalues);
		memcpy(inst->_userpointer, _userpointer, size - instance_ud_offset(_nvalues));
	}
	return inst;
}

bool SQInstance::Get(const SQObjectPtr &key, SQObjectPtr &val)
{
	SQObjectPtr idx;
	if (_class->_members->Get(key, idx)) {
		// Fields are read from this instance's own values; methods come from the class.
		if (_isfield(idx))
			deref_weak(val, _values[_member_idx(idx)]);
		else
			deref_weak(val, _class->_methods[_member_idx(idx)].val);
		return true;
	}
	return false;
}

bool SQInstance::Set(const SQObjectPtr &key, const SQObjectPtr &val)
{
	SQObjectPtr idx;
	// Only fields can be written; methods and unknown keys return false.
	if (_class->_members->Get(key, idx) && _isfield(idx)) {
		_values[_member_idx(idx)] = val;
		return true;
	}
	return false;
}

bool SQInstance::InstanceOf(SQClass *trg)
{
	SQClass *parent = _class;
	// Walks the base chain, so an instance counts as an instance of every ancestor of its class.
	while (parent) {
		if (parent == trg)
			return true;
		parent = parent->_base;
	}
	return false;
}

bool SQInstance::GetMetaMethod(SQVM *, SQMetaMethod mm, SQObjectPtr &res)
{
	// A null entry in the class array means the metamethod is absent.
	if (_class->_metamethods[mm]._type != OT_NULL) {
		res = _class->_metamethods[mm];
		return true;
	}
	return false;
}

void SQInstance::Finalize()
{
	for (SQInteger i = 0; i < _nvalues; i++)
		_values[i].Null();
}

void SQInstance::Mark(SQGC &gc)
{
	gc.MarkCollectable(_class);
	for (SQInteger i = 0; i < _nvalues; i++)
		gc.MarkObject(_values[i]);
}
