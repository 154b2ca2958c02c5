// Dense 0-based arrays.
#pragma once
#include "sqobject.h"

// Reference-counted, collectable array whose elements live in _values. Mark reports each element
// to the collector.
struct SQArray : SQCollectable {
	sqvector<SQObjectPtr> _values;

	SQArray(SQSharedState *ss, SQInteger nsize) : SQCollectable(ss) { _values.resize(nsize); }
	static SQArray *Create(SQSharedState *ss, SQInteger nInitialSize) { return sq_new<SQArray>(ss, nInitialSize); }
	// Drops the array's references to its elements while the object itself stays alive.
	void Finalize() override { _values.resize(0); }
	void Mark(SQGC &gc) override
	{
		for (size_t i = 0; i < _values.size(); i++)
			gc.MarkObject(_values[i]);
	}
	SQObjectType GetType() override { return OT_ARRAY; }
	void Destroy() override { sq_delete(this); }

	SQInteger Size() const { return (SQInteger)_values.size(); }
	bool Get(SQInteger nidx, SQObjectPtr &val);
	// Overwrites only indices 0 to size-1 and never grows the array.
	bool Set(SQInteger nidx, const SQObjectPtr &val)
	{
		if (nidx >= 0 && nidx < (SQInteger)_values.size()) {
			_values[nidx] = val;
			return true;
		}
		return false;
	}
	void Append(const SQObject &o) { _values.push_back(SQObjectPtr(o)); }
	void Extend(const SQArray *a);
	SQObjectPtr &Top() { return _values.top(); }
	void Pop() { _values.pop_back(); }
	// idx may equal the size, which appends. With size 3, idx 3 succeeds and idx 4 fails.
	bool Insert(SQInteger idx, const SQObject &val)
	{
		if (idx < 0 || idx > (SQInteger)_values.size())
			return false;
		_values.insert(idx, SQObjectPtr(val));
		return true;
	}
	bool Remove(SQInteger idx)
	{
		if (idx < 0 || idx >= (SQInteger)_values.size())
			return false;
		_values.remove(idx);
		return true;
	}
	void Resize(SQInteger size, const SQObjectPtr &fill = SQObjectPtr()) { _values.resize(size, fill); }
	// Copies the element pointers, so containers held inside are shared rather than duplicated.
	SQArray *Clone()
	{
		SQArray *a = Create(_sharedstate, 0);
		a->_values = _values;
		return a;
	}
};
