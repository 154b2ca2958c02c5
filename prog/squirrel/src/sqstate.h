// State shared by a VM and all its threads.
#pragma once
#include "sqobject.h"
#include "sqstring.h"

struct SQTable;

// A VM reaches this through the _ss macro.
struct SQSharedState {
	SQSharedState();
	~SQSharedState();
	void Init();

	SQString *NewString(const SQChar *s, SQInteger len = -1) { return _stringtable->Add(s, len); }
	SQChar *GetScratchPad(SQInteger size);
	SQInteger GetMetaMethodIdxByName(const SQObjectPtr &name);
	SQInteger CollectGarbage(SQVM *vm);
	void AddToChain(SQCollectable *c);
	void RemoveFromChain(SQCollectable *c);
	void DeferRelease(SQCollectable *c);

	SQStringTable *_stringtable = nullptr;
	// Head of the doubly linked chain of collectables. _pending is the singly linked queue that
	// DeferRelease drains, and _releasing is true while that drain runs.
	SQCollectable *_gc_chain = nullptr;
	SQCollectable *_pending = nullptr;
	bool _releasing = false;
	// Set once the destructor starts.
	bool _closing = false;

	SQObjectPtr _root_vm;
	SQObjectPtr _registry;
	SQObjectPtr _consts;
	SQObjectPtr _refs_table;
	SQObjectPtr _metamethods[MT_LAST];
	SQObjectPtr _metamethodsmap;
	SQObjectPtr _constructoridx;

	SQObjectPtr _table_default_delegate;
	SQObjectPtr _array_default_delegate;
	SQObjectPtr _string_default_delegate;
	SQObjectPtr _number_default_delegate;
	SQObjectPtr _generator_default_delegate;
	SQObjectPtr _closure_default_delegate;
	SQObjectPtr _thread_default_delegate;
	SQObjectPtr _class_default_delegate;
	SQObjectPtr _instance_default_delegate;
	SQObjectPtr _weakref_default_delegate;

	SQPRINTFUNCTION _printfunc = nullptr;
	SQCOMPILERERROR _compilererrorhandler = nullptr;
	bool _debuginfo = false;
	bool _notifyallexceptions = false;
	SQInteger _cnesting = 0; // C-level re-entries across every thread of the state
	SQInteger _opslimit = 0; // see sqtools.h
	SQInteger _opscount = 0;

	// Buffer handed out by GetScratchPad. A later call may move or resize it, so callers must not
	// keep the pointer across calls.
	SQChar *_scratchpad = nullptr;
	SQInteger _scratchpadsize = 0;
};

#define _ss(vm) ((vm)->_sharedstate)
