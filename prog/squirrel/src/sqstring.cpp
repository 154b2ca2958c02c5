/*
 * Interns strings in a chained hash table owned by the shared state. Add returns the existing
 * string when length, hash and bytes all match; otherwise it allocates one block holding the
 * header, the bytes and a terminator, and links it at the head of its bucket. The slot count
 * starts at 4 and only doubles, so a bucket index is the hash masked with slots minus one.
 */
#include "sqstring.h"
#include "sqstate.h"

SQString *SQString::Create(SQSharedState *ss, const SQChar *s, SQInteger len)
{
	return ss->NewString(s, len);
}

void SQString::Release()
{
	_sharedstate->_stringtable->Remove(this);
}

SQStringTable::SQStringTable(SQSharedState *ss) : _sharedstate(ss)
{
	AllocNodes(4);
	_slotused = 0;
}

SQStringTable::~SQStringTable()
{
	sq_vm_free(_strings, sizeof(SQString *) * _numofslots);
	_strings = nullptr;
}

void SQStringTable::AllocNodes(SQInteger size)
{
	_numofslots = size;
	_strings = (SQString **)sq_vm_malloc(sizeof(SQString *) * _numofslots);
	memset(_strings, 0, sizeof(SQString *) * _numofslots);
}

SQString *SQStringTable::Add(const SQChar *news, SQInteger len)
{
	if (len < 0)
		len = (SQInteger)strlen(news);
	SQHash h = sq_hashstring(news, (size_t)len);
	// For example, a hash of 13 in 8 slots lands in bucket 5.
	SQHash slot = h & (_numofslots - 1);
	for (SQString *s = _strings[slot]; s; s = s->_next) {
		if (s->_len == len && s->_hash == h && !memcmp(news, s->_val, (size_t)len))
			return s;
	}
	SQString *t = (SQString *)sq_vm_malloc(sizeof(SQString) + len);
	new (t) SQString;
	t->_sharedstate = _sharedstate;
	t->_len = len;
	t->_hash = h;
	if (len)
		memcpy(t->_val, news, (size_t)len);
	t->_val[len] = 0;
	t->_next = _strings[slot];
	_strings[slot] = t;
	_slotused++;
	// The table doubles once entries outnumber slots; the fifth string in 4 slots grows it to 8.
	if (_slotused > _numofslots)
		Resize(_numofslots * 2);
	return t;
}

void SQStringTable::Resize(SQInteger size)
{
	SQInteger oldsize = _numofslots;
	SQString **oldtable = _strings;
	AllocNodes(size);
	for (SQInteger i = 0; i < oldsize; i++) {
		SQString *p = oldtable[i];
		while (p) {
			SQString *next = p->_next;
			SQHash h = p->_hash & (_numofslots - 1);
			p->_next = _strings[h];
			_strings[h] = p;
			p = next;
		}
	}
	sq_vm_free(oldtable, oldsize * sizeof(SQString *));
}

void SQStringTable::Remove(SQString *bs)
{
	SQHash h = bs->_hash & (_numofslots - 1);
	SQString *prev = nullptr;
	for (SQString *s = _strings[h]; s; s = s->_next) {
		if (s == bs) {
			if (prev)
				prev->_next = s->_next;
			else
				_strings[h] = s->_next;
			_slotused--;
			size_t slen = (size_t)s->_len;
			s->~SQString();
			// The size passed to free must match Add's allocation: the header plus _len bytes.
			sq_vm_free(s, sizeof(SQString) + slen);
			return;
		}
		prev = s;
	}
}
