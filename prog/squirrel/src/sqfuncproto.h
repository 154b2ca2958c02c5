// Compiled function prototypes and the callable objects built from them.
#pragma once
#include "sqobject.h"
#include "sqopcodes.h"
#include "sqstring.h"

// Selects how SQOuterVar::_src is read when a closure is built: a register of the creating
// function, an outer slot of that function, or a name to look up.
enum SQOuterType { otLOCAL = 0, otOUTER = 1, otSYMBOL = 2 };

struct SQOuterVar {
	SQObjectPtr _name;
	SQObjectPtr _src; // register or outer index (integer), or the symbol name
	SQOuterType _type;
};

struct SQLocalVarInfo {
	SQObjectPtr _name;
	SQInteger _start_op = 0;
	SQInteger _end_op = 0;
	SQInteger _pos = 0;
};

// Each entry ties a source line to an instruction index; GetLine uses this table to turn an
// instruction pointer into a line.
struct SQLineInfo {
	SQInteger _line;
	SQInteger _op;
};

// Prototypes are reference-counted rather than garbage-collected, so they are freed through
// Release and not through Mark and Destroy.
struct SQFunctionProto : SQRefCounted {
	SQObjectPtr _sourcename;
	SQObjectPtr _name;
	sqvector<SQInstruction> _instructions;
	sqvector<SQObjectPtr> _literals;
	sqvector<SQObjectPtr> _functions;
	sqvector<SQOuterVar> _outervalues;
	sqvector<SQObjectPtr> _parameters; // names, `this` first
	sqvector<SQLocalVarInfo> _localvarinfos;
	sqvector<SQLineInfo> _lineinfos;
	sqvector<SQInteger> _defaultparams; // registers of the creating function holding the defaults
	SQInteger _stacksize = 0;
	SQInteger _fastparams = -1; // parameter count when a call needs no argument fix-up, else -1
	bool _varparams = false;
	bool _bgenerator = false;

	static SQFunctionProto *Create() { return sq_new<SQFunctionProto>(); }
	void Release() override { sq_delete(this); }
	SQInteger NParams() const { return (SQInteger)_parameters.size(); }
	// A plain function with `this` and two named parameters gets _fastparams 3; a vararg or
	// generator function always gets -1, which forces argument fix-up on every call. Call after
	// _parameters, _varparams and _bgenerator are final.
	void Seal() { _fastparams = _varparams || _bgenerator ? -1 : NParams(); }
	SQInteger GetLine(const SQInstruction *curr) const;
	const SQChar *GetLocal(SQVM *v, SQUnsignedInteger stackbase, SQUnsignedInteger nseq, SQUnsignedInteger nop);
};

struct SQClosure : SQCollectable {
	SQObjectPtr _function; // SQFunctionProto
	SQObjectPtr _env; // weak reference to the bound environment, or null
	sqvector<SQObjectPtr> _outervalues;
	sqvector<SQObjectPtr> _defaultparams;

	// The closure holds a counted reference to its prototype through _function, so the prototype
	// outlives every closure made from it.
	SQClosure(SQSharedState *ss, SQFunctionProto *func) : SQCollectable(ss), _function(func) {}
	static SQClosure *Create(SQSharedState *ss, SQFunctionProto *func) { return sq_new<SQClosure>(ss, func); }
	// Reads the union without a type check, so it relies on _function still holding the prototype
	// passed to the constructor.
	SQFunctionProto *Proto() const { return _function._unVal.pFunctionProto; }
	SQClosure *Clone();
	void Finalize() override;
	void Mark(SQGC &gc) override;
	SQObjectType GetType() override { return OT_CLOSURE; }
	void Destroy() override { sq_delete(this); }
};

struct SQNativeClosure : SQCollectable {
	SQFUNCTION _function;
	SQObjectPtr _env;
	sqvector<SQObjectPtr> _outervalues;
	sqvector<SQInteger> _typecheck;
	SQInteger _nparamscheck = 0;
	SQObjectPtr _name;

	SQNativeClosure(SQSharedState *ss, SQFUNCTION func) : SQCollectable(ss), _function(func) {}
	static SQNativeClosure *Create(SQSharedState *ss, SQFUNCTION func) { return sq_new<SQNativeClosure>(ss, func); }
	SQNativeClosure *Clone();
	void Finalize() override;
	void Mark(SQGC &gc) override;
	SQObjectType GetType() override { return OT_NATIVECLOSURE; }
	void Destroy() override { sq_delete(this); }
};

struct SQExceptionTrap {
	SQInteger _stackbase; // absolute for a live trap, frame-relative while saved in a generator
	const SQInstruction *_ip;
	SQInteger _extarget;
};

struct CallInfo {
	const SQInstruction *_ip;
	SQObjectPtr *_literals;
	SQObject _closure; // not owning: the callee value sits in the slot below the frame
	SQGenerator *_generator;
	SQInteger _etraps;
	SQInteger _prevstkbase;
	SQInteger _prevtop;
	SQInteger _target;
	SQInteger _vargs_base;
	SQInteger _vargs_size;
	bool _root;
	bool _ctor;
};

// Holds a suspended frame's stack, varargs and traps between resumes; _state starts as eSuspended.
struct SQGenerator : SQCollectable {
	enum State { eRunning, eSuspended, eDead };
	SQObjectPtr _closure;
	sqvector<SQObjectPtr> _stack;
	sqvector<SQObjectPtr> _vargsstack;
	sqvector<SQExceptionTrap> _etraps;
	CallInfo _ci;
	State _state = eSuspended;

	SQGenerator(SQSharedState *ss, SQClosure *closure) : SQCollectable(ss)
	{
		_closure = closure;
		// Zeroes the saved frame, so its pointers are null and its counts are zero until a first
		// suspend fills it in.
		memset(&_ci, 0, sizeof(_ci));
	}
	static SQGenerator *Create(SQSharedState *ss, SQClosure *closure) { return sq_new<SQGenerator>(ss, closure); }
	// Drops the saved frame but keeps _closure, so a dead generator stays tied to its function.
	void Kill()
	{
		_state = eDead;
		_stack.resize(0);
		_vargsstack.resize(0);
		_etraps.resize(0);
	}
	void Finalize() override
	{
		_stack.resize(0);
		_vargsstack.resize(0);
		_closure.Null();
	}
	// Exception traps hold only integers and instruction pointers, so only the two stacks and the
	// closure need marking.
	void Mark(SQGC &gc) override
	{
		for (size_t i = 0; i < _stack.size(); i++)
			gc.MarkObject(_stack[i]);
		for (size_t i = 0; i < _vargsstack.size(); i++)
			gc.MarkObject(_vargsstack[i]);
		gc.MarkObject(_closure);
	}
	SQObjectType GetType() override { return OT_GENERATOR; }
	void Destroy() override { sq_delete(this); }
};

struct SQUserData : SQDelegable {
	SQInteger _size;
	SQRELEASEHOOK _hook = nullptr;
	SQUserPointer _typetag = nullptr;

	SQUserData(SQSharedState *ss, SQInteger size) : SQDelegable(ss), _size(size) {}
	~SQUserData() override;
	// Rounds the header up to a multiple of 16, so the payload after it is 16-byte aligned
	// relative to the block start: a 72-byte header gives (72 + 15) & ~15 = 80.
	static size_t HeaderSize() { return (sizeof(SQUserData) + 15) & ~(size_t)15; }
	static SQUserData *Create(SQSharedState *ss, SQInteger size)
	{
		// Header and payload share one block, which Data addresses right after the rounded header.
		void *mem = sq_vm_malloc(HeaderSize() + size);
		return new (mem) SQUserData(ss, size);
	}
	SQUserPointer Data() { return (char *)this + HeaderSize(); }
	void Finalize() override;
	void Mark(SQGC &gc) override;
	SQObjectType GetType() override { return OT_USERDATA; }
	void Destroy() override
	{
		// The size is read before the destructor runs, because _size is not valid afterwards, and
		// the same total is handed back to the allocator.
		size_t sz = HeaderSize() + _size;
		this->~SQUserData();
		sq_vm_free(this, sz);
	}
};
