// Chained scatter hash tables; insertion, rehash and iteration follow the classic 2.2 layout so that
// iteration order matches for string, integer and bool keys.
#pragma once
#include "sqobject.h"
#include "sqstring.h"

inline SQHash sq_hashobj(const SQObject &key)
{
	switch (key._type) {
	case OT_STRING:
		return key._unVal.pString->_hash;
	case OT_FLOAT:
		return (SQHash)(uint32_t)sq_f2i(key._unVal.fFloat);
	case OT_BOOL:
	case OT_INTEGER:
		return (SQHash)(uint32_t)key._unVal.nInteger;
	default:
		return (SQHash)((uintptr_t)key._unVal.pRefCounted >> 3);
	}
}

inline bool sq_rawkeyequal(const SQObject &a, const SQObject &b)
{
	return a._type == b._type && a._unVal.raw == b._unVal.raw;
}

struct SQTable : SQDelegable {
	struct HashNode {
		SQObjectPtr val;
		SQObjectPtr key;
		HashNode *next;
	};
	HashNode *_firstfree;
	HashNode *_nodes;
	SQInteger _numofnodes;
	SQInteger _usednodes;

	SQTable(SQSharedState *ss, SQInteger ninitialsize);
	~SQTable() override;
	static SQTable *Create(SQSharedState *ss, SQInteger ninitialsize) { return sq_new<SQTable>(ss, ninitialsize); }
	void Finalize() override;
	void Mark(SQGC &gc) override;
	SQObjectType GetType() override { return OT_TABLE; }
	void Destroy() override { sq_delete(this); }

	SQTable *Clone();
	inline HashNode *_Get(const SQObject &key, SQHash hash) const
	{
		HashNode *n = &_nodes[hash & (_numofnodes - 1)];
		do {
			if (sq_rawkeyequal(n->key, key))
				return n;
		} while ((n = n->next));
		return nullptr;
	}
	inline HashNode *GetStr(const SQString *key) const
	{
		HashNode *n = &_nodes[key->_hash & (_numofnodes - 1)];
		do {
			if (n->key._type == OT_STRING && n->key._unVal.pString == key)
				return n;
		} while ((n = n->next));
		return nullptr;
	}
	// Raw lookup of an own slot; weak references are returned as stored.
	bool Get(const SQObject &key, SQObjectPtr &val) const
	{
		if (key._type == OT_NULL)
			return false;
		HashNode *n = _Get(key, sq_hashobj(key));
		if (n) {
			val = n->val;
			return true;
		}
		return false;
	}
	bool Exists(const SQObject &key) const { return key._type != OT_NULL && _Get(key, sq_hashobj(key)) != nullptr; }
	void Remove(const SQObject &key);
	bool Set(const SQObject &key, const SQObject &val);
	// Creates or overwrites; returns true when the key was new.
	bool NewSlot(const SQObject &key, const SQObject &val);
	// Iteration by node index: returns the next position or -1.
	SQInteger Next(const SQObject &refpos, SQObjectPtr &outkey, SQObjectPtr &outval);
	SQInteger CountUsed() const { return _usednodes; }
	void Clear();

private:
	void AllocNodes(SQInteger nsize);
	void Rehash(bool force);
};
