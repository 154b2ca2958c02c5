// Interned immutable byte strings.
#pragma once
#include "sqobject.h"

// _val is allocated beyond its declared length to hold _len bytes and a zero terminator.
struct SQString : SQRefCounted {
	SQSharedState *_sharedstate;
	SQString *_next; // string table chain
	SQInteger _len;
	SQHash _hash;
	SQChar _val[1];

	static SQString *Create(SQSharedState *ss, const SQChar *s, SQInteger len = -1);
	void Release() override;
};

// The hash that also decides table iteration order.
inline SQHash sq_hashstring(const SQChar *s, size_t len)
{
	uint32_t h = (uint32_t)len;
	uint32_t step = (uint32_t)((len >> 5) | 1);
	uint32_t l = (uint32_t)len;
	const signed char *p = (const signed char *)s;
	// p advances one byte per step while l drops by step, so only a prefix is hashed, each byte
	// sign-extended. For example, len 100 gives step 3 and hashes the first 33 bytes.
	for (; l >= step; l -= step)
		h ^= (h << 5) + (h >> 2) + (uint16_t)(int16_t)*p++;
	return h;
}

struct SQStringTable {
	SQStringTable(SQSharedState *ss);
	~SQStringTable();
	SQString *Add(const SQChar *s, SQInteger len);
	void Remove(SQString *s);

private:
	void Resize(SQInteger size);
	void AllocNodes(SQInteger size);
	SQSharedState *_sharedstate;
	SQString **_strings;
	SQUnsignedInteger _numofslots;
	SQUnsignedInteger _slotused;
};
