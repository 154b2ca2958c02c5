/*
 * Builds and tears down the state that every VM thread shares: the string table, the registry and
 * constants tables, the metamethod name map, and a doubly linked chain of collectable objects.
 * CollectGarbage marks from the state's roots plus the calling VM, then finalizes and releases
 * each unmarked object. DeferRelease turns nested destruction into a loop. The destructor
 * finalizes everything still chained before dropping the roots, and it deletes the string table
 * last.
 */
#include "sqstate.h"
#include "sqarray.h"
#include "sqclass.h"
#include "sqfuncproto.h"
#include "sqtable.h"
#include "sqvm.h"

// The order must match the MT_ enumeration, because Init maps each name to its array index.
static const SQChar *const g_metamethodnames[MT_LAST] = {"_add", "_sub", "_mul", "_div", "_unm", "_modulo",
	"_set", "_get", "_typeof", "_nexti", "_cmp", "_call", "_cloned", "_newslot", "_delslot", "_tostring",
	"_newmember", "_inherited"};

SQSharedState::SQSharedState() {}

void SQSharedState::Init()
{
	_scratchpad = nullptr;
	_scratchpadsize = 0;
	_stringtable = sq_new<SQStringTable>(this);
	_metamethodsmap = SQTable::Create(this, MT_LAST);
	for (int i = 0; i < MT_LAST; i++) {
		_metamethods[i] = SQString::Create(this, g_metamethodnames[i]);
		_table(_metamethodsmap)->NewSlot(_metamethods[i], SQObjectPtr((SQInteger)i));
	}
	_refs_table = SQTable::Create(this, 0);
	_registry = SQTable::Create(this, 0);
	_consts = SQTable::Create(this, 0);
	_constructoridx = SQString::Create(this, "constructor");
}

SQSharedState::~SQSharedState()
{
	_closing = true;
	// Break every cycle first, then drop the roots.
	sqvector<SQCollectable *> all;
	// Each chained object is given an extra reference so that finalizing others cannot free it
	// while the list still points to it. The references are dropped at the end, releasing whatever
	// then reaches zero.
	for (SQCollectable *c = _gc_chain; c; c = c->_next) {
		c->_uiRef++;
		all.push_back(c);
	}
	for (size_t i = 0; i < all.size(); i++)
		all[i]->Finalize();
	_root_vm.Null();
	_registry.Null();
	_consts.Null();
	_refs_table.Null();
	_metamethodsmap.Null();
	_constructoridx.Null();
	_table_default_delegate.Null();
	_array_default_delegate.Null();
	_string_default_delegate.Null();
	_number_default_delegate.Null();
	_generator_default_delegate.Null();
	_closure_default_delegate.Null();
	_thread_default_delegate.Null();
	_class_default_delegate.Null();
	_instance_default_delegate.Null();
	_weakref_default_delegate.Null();
	for (int i = 0; i < MT_LAST; i++)
		_metamethods[i].Null();
	for (size_t i = 0; i < all.size(); i++) {
		SQCollectable *c = all[i];
		if (--c->_uiRef == 0)
			c->Release();
	}
	sq_vm_free(_scratchpad, _scratchpadsize);
	sq_delete(_stringtable);
}

void SQSharedState::AddToChain(SQCollectable *c)
{
	c->_prev = nullptr;
	c->_next = _gc_chain;
	if (_gc_chain)
		_gc_chain->_prev = c;
	_gc_chain = c;
}

// Works when c is the head or in the middle. If c has no prev and is not the head, only its
// successor's back link is updated.
void SQSharedState::RemoveFromChain(SQCollectable *c)
{
	if (c->_prev)
		c->_prev->_next = c->_next;
	else if (_gc_chain == c)
		_gc_chain = c->_next;
	if (c->_next)
		c->_next->_prev = c->_prev;
	c->_next = nullptr;
	c->_prev = nullptr;
}

// Destruction is queued so that long chains of objects are freed iteratively, never recursively.
void SQSharedState::DeferRelease(SQCollectable *c)
{
	RemoveFromChain(c);
	c->_next = _pending;
	_pending = c;
	// A release triggered while the loop is already draining is only queued; objects freed by
	// Destroy are added to _pending instead of being destroyed inside it.
	if (_releasing)
		return;
	_releasing = true;
	while (_pending) {
		SQCollectable *o = _pending;
		_pending = o->_next;
		o->_next = nullptr;
		o->Destroy();
	}
	_releasing = false;
}

SQChar *SQSharedState::GetScratchPad(SQInteger size)
{
	// A negative size returns the current pad unchanged.
	if (size < 0)
		return _scratchpad;
	SQInteger newsize;
	// Grows to 1.5 times the request plus 16, so 100 becomes 166. It shrinks by half when the pad
	// exceeds 1024 and is at least 32 times the request.
	if (_scratchpadsize < size || !_scratchpad) {
		newsize = size + (size >> 1) + 16;
		_scratchpad = (SQChar *)sq_vm_realloc(_scratchpad, _scratchpadsize, newsize);
		_scratchpadsize = newsize;
	} else if (_scratchpadsize >= (size << 5) && _scratchpadsize > 1024) {
		newsize = _scratchpadsize >> 1;
		_scratchpad = (SQChar *)sq_vm_realloc(_scratchpad, _scratchpadsize, newsize);
		_scratchpadsize = newsize;
	}
	return _scratchpad;
}

// Returns the MT_ index for a metamethod name, or -1 for a non-string or an unknown name.
SQInteger SQSharedState::GetMetaMethodIdxByName(const SQObjectPtr &name)
{
	if (name._type != OT_STRING)
		return -1;
	SQObjectPtr ret;
	if (_table(_metamethodsmap)->Get(name, ret))
		return _integer(ret);
	return -1;
}

SQInteger SQSharedState::CollectGarbage(SQVM *vm)
{
	SQGC gc;
	gc.MarkObject(_root_vm);
	gc.MarkObject(SQObjectPtr(vm));
	gc.MarkObject(_registry);
	gc.MarkObject(_consts);
	gc.MarkObject(_refs_table);
	gc.MarkObject(_metamethodsmap);
	gc.MarkObject(_table_default_delegate);
	gc.MarkObject(_array_default_delegate);
	gc.MarkObject(_string_default_delegate);
	gc.MarkObject(_number_default_delegate);
	gc.MarkObject(_generator_default_delegate);
	gc.MarkObject(_closure_default_delegate);
	gc.MarkObject(_thread_default_delegate);
	gc.MarkObject(_class_default_delegate);
	gc.MarkObject(_instance_default_delegate);
	gc.MarkObject(_weakref_default_delegate);
	while (!gc._gray.empty()) {
		SQCollectable *c = gc._gray.top();
		gc._gray.pop_back();
		c->Mark(gc);
	}
	// Surviving objects have their mark cleared for the next run. Unmarked ones are pinned, all
	// finalized, then unpinned, and the return value is how many were unreachable.
	sqvector<SQCollectable *> dead;
	for (SQCollectable *c = _gc_chain; c; c = c->_next) {
		if (c->_marked) {
			c->_marked = false;
		} else {
			c->_uiRef++;
			dead.push_back(c);
		}
	}
	for (size_t i = 0; i < dead.size(); i++)
		dead[i]->Finalize();
	for (size_t i = 0; i < dead.size(); i++) {
		SQCollectable *c = dead[i];
		if (--c->_uiRef == 0)
			c->Release();
	}
	return (SQInteger)dead.size();
}
