// Core value representation: tagged values, reference counting, the collectable chain.
#pragma once

#include "squirrel.h"
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

// Upper bound on any single request; sq_vm_malloc and sq_vm_realloc abort above it.
#define SQ_MAX_ALLOC ((size_t)0xFFFFFFF0u)
// Script-visible size limits; beyond them operations fail with an error instead of exhausting memory.
#define SQ_MAX_ARRAY_LEN (1 << 26)

void *sq_vm_malloc(size_t size);
void *sq_vm_realloc(void *p, size_t oldsize, size_t size);
void sq_vm_free(void *p, size_t size);

// Objects come from the library allocator through placement new and must be freed with sq_delete
// using the same type, because the size freed is sizeof(T).
template <typename T, typename... A> T *sq_new(A &&...args)
{
	return new (sq_vm_malloc(sizeof(T))) T(std::forward<A>(args)...);
}
template <typename T> void sq_delete(T *p)
{
	p->~T();
	sq_vm_free(p, sizeof(T));
}

// Growable array over the library allocator. Elements must be trivially relocatable.
template <typename T> class sqvector {
public:
	sqvector() = default;
	sqvector(const sqvector &o) { copy(o); }
	// Elements are destroyed and then copied one by one, keeping the existing buffer when it is
	// large enough.
	sqvector &operator=(const sqvector &o)
	{
		if (this != &o) {
			resize(0);
			copy(o);
		}
		return *this;
	}
	~sqvector()
	{
		for (size_t i = 0; i < _size; i++)
			_vals[i].~T();
		sq_vm_free(_vals, _allocated * sizeof(T));
	}
	void reserve(size_t n)
	{
		if (n > _allocated)
			_realloc(n);
	}
	// Shrinking an empty vector still leaves four slots, since _realloc never allocates zero.
	void shrinktofit()
	{
		if (_size < _allocated)
			_realloc(_size);
	}
	// Growth allocates exactly n slots rather than doubling, and new slots are copies of fill.
	void resize(size_t n, const T &fill = T())
	{
		if (n > _allocated)
			_realloc(n);
		if (n > _size) {
			for (size_t i = _size; i < n; i++)
				new (&_vals[i]) T(fill);
		} else {
			for (size_t i = n; i < _size; i++)
				_vals[i].~T();
		}
		_size = n;
	}
	T &push_back(const T &v)
	{
		// Capacity goes 4, 8, 16 and so on, so appends take amortised constant time.
		if (_size == _allocated)
			_realloc(_size ? _size * 2 : 4);
		return *new (&_vals[_size++]) T(v);
	}
	void pop_back()
	{
		_size--;
		_vals[_size].~T();
	}
	// The element is appended and then shifted down to idx; an idx at or past the old size leaves
	// it at the end.
	void insert(size_t idx, const T &v)
	{
		push_back(v);
		if (idx + 1 < _size) {
			// rotate the new element down to idx
			T tmp(_vals[_size - 1]);
			for (size_t i = _size - 1; i > idx; i--)
				_vals[i] = _vals[i - 1];
			_vals[idx] = tmp;
		}
	}
	// Later elements shift down by assignment and the last slot is destroyed, so order is kept.
	void remove(size_t idx)
	{
		for (size_t i = idx; i + 1 < _size; i++)
			_vals[i] = _vals[i + 1];
		pop_back();
	}
	// top and back name the same element; both, like pop_back, require a non-empty vector.
	T &top() { return _vals[_size - 1]; }
	T &back() { return _vals[_size - 1]; }
	T &operator[](size_t i) { return _vals[i]; }
	const T &operator[](size_t i) const { return _vals[i]; }
	size_t size() const { return _size; }
	bool empty() const { return _size == 0; }
	size_t capacity() const { return _allocated; }
	T *data() { return _vals; }

	T *_vals = nullptr;
	size_t _size = 0;
	size_t _allocated = 0;

private:
	void copy(const sqvector &o)
	{
		reserve(o._size);
		for (size_t i = 0; i < o._size; i++)
			new (&_vals[i]) T(o._vals[i]);
		_size = o._size;
	}
	// The buffer moves with a byte-wise realloc and no constructors run; a request for 0 slots
	// becomes 4.
	void _realloc(size_t n)
	{
		if (n == 0)
			n = 4;
		_vals = (T *)sq_vm_realloc(_vals, _allocated * sizeof(T), n * sizeof(T));
		_allocated = n;
	}
};

struct SQSharedState;
struct SQGC;
struct SQObjectPtr;
struct SQVM;

// MT_LAST counts the entries. The values serve as indices, as in GetMetaMethod, which uses one to
// pick the name from the shared state's metamethod list.
enum SQMetaMethod {
	MT_ADD = 0,
	MT_SUB,
	MT_MUL,
	MT_DIV,
	MT_UNM,
	MT_MODULO,
	MT_SET,
	MT_GET,
	MT_TYPEOF,
	MT_NEXTI,
	MT_CMP,
	MT_CALL,
	MT_CLONED,
	MT_NEWSLOT,
	MT_DELSLOT,
	MT_TOSTRING,
	MT_NEWMEMBER,
	MT_INHERITED,
	MT_LAST
};

struct SQRefCounted {
	// Number of owning references; reaching zero through sq_release_raw calls Release.
	SQUnsignedInteger _uiRef = 0;
	SQUnsignedInteger _serial;
	// Created on demand by GetWeakRef and detached when either side is destroyed.
	SQWeakRef *_weakref = nullptr;
	SQRefCounted();
	virtual ~SQRefCounted();
	// Called when the last reference goes away.
	virtual void Release() = 0;
	SQWeakRef *GetWeakRef(SQObjectType type);
};

struct SQWeakRef : SQRefCounted {
	// The target value; its type becomes OT_NULL once the target is destroyed.
	SQObject _obj;
	void Release() override;
};

#define sqtype(o) ((o)._type)
#define _integer(o) ((o)._unVal.nInteger)
#define _float(o) ((o)._unVal.fFloat)
#define _string(o) ((o)._unVal.pString)
#define _table(o) ((o)._unVal.pTable)
#define _array(o) ((o)._unVal.pArray)
#define _closure(o) ((o)._unVal.pClosure)
#define _nativeclosure(o) ((o)._unVal.pNativeClosure)
#define _generator(o) ((o)._unVal.pGenerator)
#define _userdata(o) ((o)._unVal.pUserData)
#define _userpointer(o) ((o)._unVal.pUserPointer)
#define _thread(o) ((o)._unVal.pThread)
#define _funcproto(o) ((o)._unVal.pFunctionProto)
#define _class(o) ((o)._unVal.pClass)
#define _instance(o) ((o)._unVal.pInstance)
#define _delegable(o) ((o)._unVal.pDelegable)
#define _weakref(o) ((o)._unVal.pWeakRef)
#define _refcounted(o) ((o)._unVal.pRefCounted)
#define _rawval(o) ((o)._unVal.raw)

// Only reference-counted types carry a count; integers, floats and other plain values pass through
// untouched.
inline void sq_addref_raw(SQObjectType t, SQObjectValue v)
{
	if (ISREFCOUNTED(t))
		v.pRefCounted->_uiRef++;
}
inline void sq_release_raw(SQObjectType t, SQObjectValue v)
{
	if (ISREFCOUNTED(t) && --v.pRefCounted->_uiRef == 0)
		v.pRefCounted->Release();
}

// Owning value: holds one reference on reference-counted objects.
struct SQObjectPtr : public SQObject {
	SQObjectPtr()
	{
		_type = OT_NULL;
		_unVal.raw = 0;
	}
	// A copy shares the object and adds one reference; the move constructor below takes it over
	// and nulls the source without touching the count.
	SQObjectPtr(const SQObjectPtr &o)
	{
		_type = o._type;
		_unVal = o._unVal;
		sq_addref_raw(_type, _unVal);
	}
	SQObjectPtr(SQObjectPtr &&o) noexcept
	{
		_type = o._type;
		_unVal = o._unVal;
		o._type = OT_NULL;
		o._unVal.raw = 0;
	}
	// A bare SQObject may come from a host, so its payload is normalized before the reference is
	// taken.
	SQObjectPtr(const SQObject &o)
	{
		_type = o._type;
		_unVal = o._unVal;
		normalize();
		sq_addref_raw(_type, _unVal);
	}
#define SQ_OBJPTR_CTOR(T, OTYPE, FIELD)                                                                              \
	SQObjectPtr(T *p)                                                                                                  \
	{                                                                                                                  \
		_type = OTYPE;                                                                                                 \
		_unVal.raw = 0;                                                                                                \
		_unVal.FIELD = p;                                                                                              \
		sq_addref_raw(_type, _unVal);                                                                                  \
	}
	SQ_OBJPTR_CTOR(SQTable, OT_TABLE, pTable)
	SQ_OBJPTR_CTOR(SQArray, OT_ARRAY, pArray)
	SQ_OBJPTR_CTOR(SQClosure, OT_CLOSURE, pClosure)
	SQ_OBJPTR_CTOR(SQNativeClosure, OT_NATIVECLOSURE, pNativeClosure)
	SQ_OBJPTR_CTOR(SQGenerator, OT_GENERATOR, pGenerator)
	SQ_OBJPTR_CTOR(SQString, OT_STRING, pString)
	SQ_OBJPTR_CTOR(SQUserData, OT_USERDATA, pUserData)
	SQ_OBJPTR_CTOR(SQVM, OT_THREAD, pThread)
	SQ_OBJPTR_CTOR(SQFunctionProto, OT_FUNCPROTO, pFunctionProto)
	SQ_OBJPTR_CTOR(SQClass, OT_CLASS, pClass)
	SQ_OBJPTR_CTOR(SQInstance, OT_INSTANCE, pInstance)
	SQ_OBJPTR_CTOR(SQWeakRef, OT_WEAKREF, pWeakRef)
#undef SQ_OBJPTR_CTOR
	explicit SQObjectPtr(SQInteger n)
	{
		_type = OT_INTEGER;
		_unVal.raw = 0;
		_unVal.nInteger = n;
	}
	explicit SQObjectPtr(SQFloat f)
	{
		_type = OT_FLOAT;
		_unVal.raw = 0;
		_unVal.fFloat = f;
	}
	explicit SQObjectPtr(bool b)
	{
		_type = OT_BOOL;
		_unVal.raw = 0;
		_unVal.nInteger = b ? 1 : 0;
	}
	explicit SQObjectPtr(SQUserPointer p)
	{
		_type = OT_USERPOINTER;
		_unVal.raw = 0;
		_unVal.pUserPointer = p;
	}
	~SQObjectPtr() { sq_release_raw(_type, _unVal); }

	SQObjectPtr &operator=(const SQObjectPtr &o)
	{
		// The new value is retained before the old one is released, so assigning a value to itself
		// cannot free it.
		SQObjectType tOld = _type;
		SQObjectValue vOld = _unVal;
		_type = o._type;
		_unVal = o._unVal;
		sq_addref_raw(_type, _unVal);
		sq_release_raw(tOld, vOld);
		return *this;
	}
	SQObjectPtr &operator=(SQObjectPtr &&o) noexcept
	{
		if (this != &o) {
			SQObjectType tOld = _type;
			SQObjectValue vOld = _unVal;
			_type = o._type;
			_unVal = o._unVal;
			o._type = OT_NULL;
			o._unVal.raw = 0;
			sq_release_raw(tOld, vOld);
		}
		return *this;
	}
	SQObjectPtr &operator=(const SQObject &o)
	{
		SQObjectType tOld = _type;
		SQObjectValue vOld = _unVal;
		_type = o._type;
		_unVal = o._unVal;
		normalize();
		sq_addref_raw(_type, _unVal);
		sq_release_raw(tOld, vOld);
		return *this;
	}
	SQObjectPtr &operator=(SQInteger n)
	{
		// Releasing first is enough here because the new value carries no reference.
		sq_release_raw(_type, _unVal);
		_type = OT_INTEGER;
		_unVal.raw = 0;
		_unVal.nInteger = n;
		return *this;
	}
	SQObjectPtr &operator=(SQFloat f)
	{
		sq_release_raw(_type, _unVal);
		_type = OT_FLOAT;
		_unVal.raw = 0;
		_unVal.fFloat = f;
		return *this;
	}
	SQObjectPtr &operator=(bool b)
	{
		sq_release_raw(_type, _unVal);
		_type = OT_BOOL;
		_unVal.raw = 0;
		_unVal.nInteger = b ? 1 : 0;
		return *this;
	}
	// Goes through a temporary so the pointer type selects the matching tag from the constructors
	// above.
	template <typename T> SQObjectPtr &operator=(T *p)
	{
		SQObjectPtr tmp(p);
		*this = std::move(tmp);
		return *this;
	}
	void Null()
	{
		// The slot is nulled before the release so code run by Release sees null here rather than
		// the object being freed.
		SQObjectType tOld = _type;
		SQObjectValue vOld = _unVal;
		_type = OT_NULL;
		_unVal.raw = 0;
		sq_release_raw(tOld, vOld);
	}
	// A host may hand in a value with garbage above a 32-bit payload.
	void normalize()
	{
		// Rewriting the payload over a zeroed union clears every byte beyond it; reference types
		// are left alone.
		switch (_type) {
		case OT_INTEGER:
		case OT_BOOL: {
			SQInteger n = _unVal.nInteger;
			_unVal.raw = 0;
			_unVal.nInteger = n;
			break;
		}
		case OT_FLOAT: {
			SQFloat f = _unVal.fFloat;
			_unVal.raw = 0;
			_unVal.fFloat = f;
			break;
		}
		case OT_NULL:
			_unVal.raw = 0;
			break;
		default:
			break;
		}
	}
};

inline bool sq_isfalse(const SQObject &o)
{
	// Only null, a zero integer or bool, and a float equal to 0.0 (which includes -0.0) are false;
	// strings, tables and every other reference are true even when empty.
	switch (o._type) {
	case OT_NULL:
		return true;
	case OT_INTEGER:
	case OT_BOOL:
		return o._unVal.nInteger == 0;
	case OT_FLOAT:
		return o._unVal.fFloat == 0.0f;
	default:
		return false;
	}
}

// Float to integer as x86 does it: truncation, and INT_MIN for anything out of range or NaN.
inline SQInteger sq_f2i(SQFloat f)
{
	// NaN fails both comparisons and takes the fallback. Example: -7.9f truncates to -7, while
	// 3e9f is out of range and yields the 0x80000000 pattern.
	if (f > -2147483904.0f && f < 2147483648.0f)
		return (SQInteger)f;
	return (SQInteger)0x80000000u;
}

inline SQInteger tointeger(const SQObject &o)
{
	// Any non-float is read as an integer payload, so a bool gives 0 or 1.
	return o._type == OT_FLOAT ? sq_f2i(o._unVal.fFloat) : o._unVal.nInteger;
}
inline SQFloat tofloat(const SQObject &o)
{
	// Any non-integer is read as a float payload, so the caller must pass a number.
	return o._type == OT_INTEGER ? (SQFloat)o._unVal.nInteger : o._unVal.fFloat;
}

// The chain of objects that can form cycles; the collector walks it.
struct SQCollectable : SQRefCounted {
	// Links in the shared state's chain; the constructor registers the object there.
	SQCollectable *_next = nullptr;
	SQCollectable *_prev = nullptr;
	SQSharedState *_sharedstate;
	// Set by SQGC::MarkCollectable; an object already marked is not pushed again.
	bool _marked = false;
	explicit SQCollectable(SQSharedState *ss);
	~SQCollectable() override;
	void Release() override;
	// Drops every reference the object holds (used to break cycles).
	virtual void Finalize() = 0;
	// Implementations push the objects they reference through the SQGC they are given, as the
	// closures' Mark does.
	virtual void Mark(SQGC &gc) = 0;
	virtual SQObjectType GetType() = 0;
	virtual void Destroy() = 0;
};

// Gray stack for the mark phase; marking never recurses on the C stack.
struct SQGC {
	sqvector<SQCollectable *> _gray;
	void MarkObject(const SQObject &o);
	// The mark flag lets each object enter the gray stack at most once, so reference cycles
	// terminate.
	void MarkCollectable(SQCollectable *c)
	{
		if (c && !c->_marked) {
			c->_marked = true;
			_gray.push_back(c);
		}
	}
};

struct SQDelegable : SQCollectable {
	// Holds one manual reference, taken in SetDelegate and dropped in the destructor or when
	// replaced.
	SQTable *_delegate = nullptr;
	explicit SQDelegable(SQSharedState *ss) : SQCollectable(ss) {}
	~SQDelegable() override;
	bool SetDelegate(SQTable *m);
	virtual bool GetMetaMethod(SQVM *v, SQMetaMethod mm, SQObjectPtr &res);
};

const SQChar *sq_typename(SQObjectType type);
const SQChar *sq_typename_of(const SQObject &o);
