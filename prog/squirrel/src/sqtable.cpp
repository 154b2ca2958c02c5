/*
 * Implements a chained scatter hash table whose nodes live in one power-of-two array. Each key
 * hashes to a main position, and collisions are chained through `next` into free nodes, found by
 * scanning `_firstfree` downward from the end of the array. NewSlot inserts and, when no free node
 * is left, calls Rehash, which picks a new size from the fill count and reinserts every key into a
 * fresh array. Remove only empties a node, so chains still pass through it until the next rehash.
 * Next walks node indices, so iteration order follows the array layout.
 */
#include "sqtable.h"
#include "sqstate.h"

#define MINPOWER2 4

SQTable::SQTable(SQSharedState *ss, SQInteger ninitialsize) : SQDelegable(ss)
{
	// Rounds the request up to a power of two of at least 4, since positions are taken as `hash &
	// (_numofnodes - 1)`; e.g. 10 becomes 16, and 0 stays 4.
	SQInteger pow2size = MINPOWER2;
	while (ninitialsize > pow2size)
		pow2size <<= 1;
	_nodes = nullptr;
	AllocNodes(pow2size);
	_usednodes = 0;
}

SQTable::~SQTable()
{
	// Each node was constructed in place by AllocNodes, so each is destroyed before the raw block
	// is freed.
	for (SQInteger i = 0; i < _numofnodes; i++)
		_nodes[i].~HashNode();
	sq_vm_free(_nodes, _numofnodes * sizeof(HashNode));
}

void SQTable::AllocNodes(SQInteger nsize)
{
	HashNode *nodes = (HashNode *)sq_vm_malloc(sizeof(HashNode) * nsize);
	for (SQInteger i = 0; i < nsize; i++) {
		new (&nodes[i]) HashNode;
		nodes[i].next = nullptr;
	}
	_numofnodes = nsize;
	_nodes = nodes;
	// The free scan in NewSlot moves downward, so it starts from the last node.
	_firstfree = &_nodes[_numofnodes - 1];
}

void SQTable::Rehash(bool force)
{
	SQInteger oldsize = _numofnodes;
	SQInteger nelems = _usednodes;
	HashNode *nold = _nodes;
	// Grows when at least three quarters are used (e.g. 12 of 16). Shrinks when at most a quarter
	// are used and the table has more than 4 nodes. Otherwise it rebuilds at the same size only
	// when forced. AllocNodes has already replaced `_nodes`, so `nold` is the only handle to the
	// old array.
	if (nelems >= oldsize - oldsize / 4)
		AllocNodes(oldsize * 2);
	else if (nelems <= oldsize / 4 && oldsize > MINPOWER2)
		AllocNodes(oldsize / 2);
	else if (force)
		AllocNodes(oldsize);
	else
		return;
	// NewSlot counts the keys again as they go in; removed keys, now null, are left behind.
	_usednodes = 0;
	for (SQInteger i = 0; i < oldsize; i++) {
		HashNode *old = nold + i;
		if (old->key._type != OT_NULL)
			NewSlot(old->key, old->val);
	}
	for (SQInteger k = 0; k < oldsize; k++)
		nold[k].~HashNode();
	sq_vm_free(nold, oldsize * sizeof(HashNode));
}

SQTable *SQTable::Clone()
{
	// values are copied as stored: a weak reference stays a weak reference
	SQTable *nt = Create(_sharedstate, _numofnodes);
	for (SQInteger i = 0; i < _numofnodes; i++)
		if (_nodes[i].key._type != OT_NULL)
			nt->NewSlot(_nodes[i].key, _nodes[i].val);
	// The copy shares the source's delegate rather than copying it.
	nt->SetDelegate(_delegate);
	return nt;
}

bool SQTable::NewSlot(const SQObject &key, const SQObject &val)
{
	// An existing key is overwritten in place and reports false.
	SQHash h = sq_hashobj(key) & (_numofnodes - 1);
	HashNode *n = _Get(key, h);
	if (n) {
		n->val = val;
		return false;
	}
	HashNode *mp = &_nodes[h];
	n = mp;
	// Each completed insert leaves `_firstfree` on a free node, so `n` can be used at once. If the
	// occupant belongs to another main position, it moves to `n` and its predecessor is relinked,
	// freeing `mp` for the new key. Otherwise the new key takes `n`, linked right after `mp`.
	if (mp->key._type != OT_NULL) {
		n = _firstfree;
		SQHash mph = sq_hashobj(mp->key) & (_numofnodes - 1);
		HashNode *othern;
		if (mp > n && (othern = &_nodes[mph]) != mp) {
			// the colliding node is out of its main position: move it to the free node
			while (othern->next != mp)
				othern = othern->next;
			othern->next = n;
			n->key = mp->key;
			n->val = mp->val;
			n->next = mp->next;
			mp->key.Null();
			mp->val.Null();
			mp->next = nullptr;
		} else {
			n->next = mp->next;
			mp->next = n;
			mp = n;
		}
	}
	// The key is stored before the scan, so the node just filled no longer counts as free. The
	// scan stops at a node with neither a key nor a chain link.
	mp->key = key;
	for (;;) {
		if (_firstfree->key._type == OT_NULL && _firstfree->next == nullptr) {
			mp->val = val;
			_usednodes++;
			return true;
		}
		if (_firstfree == _nodes)
			break;
		_firstfree--;
	}
	// No free node is left, but the new key is already written with a null value. Rehash carries
	// it over, and the second NewSlot finds it and sets the value. The count comes out right
	// because Rehash recounts.
	Rehash(true);
	NewSlot(key, val);
	return true;
}

SQInteger SQTable::Next(const SQObject &refpos, SQObjectPtr &outkey, SQObjectPtr &outval)
{
	// The position is a node index. A non-integer starts at 0, and a negative one ends the walk.
	// The returned index + 1 is the position to pass next. A weak reference value is returned as
	// the object it refers to.
	SQInteger idx = refpos._type == OT_INTEGER ? refpos._unVal.nInteger : 0;
	if (idx < 0)
		return -1;
	while (idx < _numofnodes) {
		if (_nodes[idx].key._type != OT_NULL) {
			HashNode &n = _nodes[idx];
			outkey = n.key;
			if (n.val._type == OT_WEAKREF)
				outval = n.val._unVal.pWeakRef->_obj;
			else
				outval = n.val;
			return idx + 1;
		}
		++idx;
	}
	return -1;
}

bool SQTable::Set(const SQObject &key, const SQObject &val)
{
	if (key._type == OT_NULL)
		return false;
	// Only overwrites an existing key; nothing is added for a missing key.
	HashNode *n = _Get(key, sq_hashobj(key));
	if (n) {
		n->val = val;
		return true;
	}
	return false;
}

void SQTable::Remove(const SQObject &key)
{
	if (key._type == OT_NULL)
		return;
	HashNode *n = _Get(key, sq_hashobj(key));
	if (n) {
		// The emptied node keeps its `next`, so keys chained after it stay reachable. Falling to a
		// quarter full or less lets Rehash shrink the table.
		n->val.Null();
		n->key.Null();
		_usednodes--;
		if (_usednodes <= _numofnodes / 4 && _numofnodes > MINPOWER2)
			Rehash(false);
	}
}

void SQTable::Clear()
{
	for (SQInteger i = 0; i < _numofnodes; i++) {
		HashNode &n = _nodes[i];
		n.key.Null();
		n.val.Null();
		n.next = nullptr;
	}
	_usednodes = 0;
	_firstfree = &_nodes[_numofnodes - 1];
	// With zero keys, Rehash keeps a 4-node table at 4 and halves any larger one.
	Rehash(true);
}

void SQTable::Finalize()
{
	// Releases the delegate and every key and value, but keeps the node array for the destructor.
	SetDelegate(nullptr);
	for (SQInteger i = 0; i < _numofnodes; i++) {
		_nodes[i].key.Null();
		_nodes[i].val.Null();
		_nodes[i].next = nullptr;
	}
	_usednodes = 0;
	_firstfree = &_nodes[_numofnodes - 1];
}

void SQTable::Mark(SQGC &gc)
{
	if (_delegate)
		gc.MarkCollectable(_delegate);
	// Empty nodes are marked too; their key and value are null.
	for (SQInteger i = 0; i < _numofnodes; i++) {
		gc.MarkObject(_nodes[i].key);
		gc.MarkObject(_nodes[i].val);
	}
}
