// Classes and their instances.
#pragma once
#include "sqobject.h"
#include "sqtable.h"

// Pairs a member's value with its attributes object; the same record type serves both field
// defaults and methods.
struct SQClassMember {
	SQObjectPtr val;
	SQObjectPtr attrs;
};

// Member table values are integers: the low bits index either the field defaults or the methods.
#define MEMBER_TYPE_METHOD 0x01000000
#define MEMBER_TYPE_FIELD 0x02000000
#define _ismethod(o) (_integer(o) & MEMBER_TYPE_METHOD)
#define _isfield(o) (_integer(o) & MEMBER_TYPE_FIELD)
// The kind sits in the high byte and the index in the low 24 bits. For example, _make_field_idx(3)
// gives 0x02000003, whose _member_type is 0x02000000 and whose _member_idx is 3. An index must
// stay below 0x01000000, or it spills into the kind bits.
#define _make_method_idx(i) ((SQInteger)(MEMBER_TYPE_METHOD | (i)))
#define _make_field_idx(i) ((SQInteger)(MEMBER_TYPE_FIELD | (i)))
#define _member_type(o) (_integer(o) & 0xFF000000)
#define _member_idx(o) (_integer(o) & 0x00FFFFFF)

struct SQClass : SQCollectable {
	SQClass *_base;
	SQTable *_members;
	SQObjectPtr _attributes;
	sqvector<SQClassMember> _defaultvalues;
	sqvector<SQClassMember> _methods;
	// One slot per metamethod, indexed by the metamethod enum up to MT_LAST.
	SQObjectPtr _metamethods[MT_LAST];
	SQUserPointer _typetag = nullptr;
	SQRELEASEHOOK _hook = nullptr;
	SQInteger _udsize = 0;
	bool _locked = false;

	SQClass(SQSharedState *ss, SQClass *base);
	~SQClass() override;
	static SQClass *Create(SQSharedState *ss, SQClass *base) { return sq_new<SQClass>(ss, base); }
	// Adds or replaces a member; `bstatic` stores a non-function value class-wide.
	bool NewSlot(SQSharedState *ss, const SQObjectPtr &key, const SQObjectPtr &val, bool bstatic);
	bool Get(const SQObjectPtr &key, SQObjectPtr &val);
	bool SetAttributes(const SQObjectPtr &key, const SQObjectPtr &val);
	bool GetAttributes(const SQObjectPtr &key, SQObjectPtr &outval);
	// Locking a class also locks each ancestor, walking _base up the whole chain.
	void Lock()
	{
		_locked = true;
		if (_base)
			_base->Lock();
	}
	SQInstance *CreateInstance();
	SQInteger Next(const SQObject &refpos, SQObjectPtr &outkey, SQObjectPtr &outval);
	void Finalize() override;
	void Mark(SQGC &gc) override;
	SQObjectType GetType() override { return OT_CLASS; }
	void Destroy() override { sq_delete(this); }
};

struct SQInstance : SQDelegable {
	SQClass *_class;
	SQUserPointer _userpointer = nullptr;
	SQRELEASEHOOK _hook = nullptr;
	SQInteger _nvalues;
	size_t _memsize;
	// Declared with one element but sized at allocation through memsize. Because the object is
	// bigger than sizeof(SQInstance), Destroy frees the recorded byte count rather than using a
	// plain delete.
	SQObjectPtr _values[1];

	SQInstance(SQSharedState *ss, SQClass *c, size_t memsize);
	SQInstance(SQSharedState *ss, SQInstance *i, size_t memsize);
	~SQInstance() override;
	static SQInstance *Create(SQSharedState *ss, SQClass *theclass);
	SQInstance *Clone(SQSharedState *ss);
	bool Get(const SQObjectPtr &key, SQObjectPtr &val);
	bool Set(const SQObjectPtr &key, const SQObjectPtr &val);
	bool InstanceOf(SQClass *trg);
	bool GetMetaMethod(SQVM *v, SQMetaMethod mm, SQObjectPtr &res) override;
	void Finalize() override;
	void Mark(SQGC &gc) override;
	SQObjectType GetType() override { return OT_INSTANCE; }
	void Destroy() override
	{
		// The size is read before the destructor runs, because the object's fields must not be
		// touched after it.
		size_t sz = _memsize;
		this->~SQInstance();
		sq_vm_free(this, sz);
	}
};
