// The virtual machine (one per thread) and the operations scripts and the API share.
#pragma once
#include "sqfuncproto.h"
#include "sqobject.h"
#include "sqstate.h"
#include <vector>

#define MIN_STACK_OVERHEAD 16
#define SQ_MAX_NATIVE_CALLS 100
#define SQ_MAX_C_NESTING 200        // C-level re-entries of one thread
#define SQ_MAX_TOTAL_C_NESTING 1000 // the same across the threads of a state (threads calling threads)
#define SQ_MAX_STACK (1 << 19)
#define SQ_MAX_CALLS 50000
#define SQ_SUSPEND_FLAG -666

enum SQExecutionType { ET_CALL, ET_RESUME_GENERATOR, ET_RESUME_VM, ET_RESUME_THROW_VM };

struct SQVM : SQCollectable {
	explicit SQVM(SQSharedState *ss);
	~SQVM() override;
	bool Init(SQVM *friendvm, SQInteger stacksize);

	// Calls `closure` with `nargs` arguments already at `stackbase` (this first).
	bool Call(SQObjectPtr &closure, SQInteger nargs, SQInteger stackbase, SQObjectPtr &outres, bool raiseerror);
	bool Execute(SQObjectPtr &func, SQInteger nargs, SQInteger stackbase, SQObjectPtr &outres, bool raiseerror,
		SQExecutionType et = ET_CALL);
	// `started` (when given) tells whether the function ran, i.e. the call passed the argument checks.
	bool CallNative(SQNativeClosure *nclosure, SQInteger nargs, SQInteger newbase, SQObjectPtr &retval, bool &suspend,
		bool *started = nullptr);
	bool CallErrorHandler(SQObjectPtr &e);
	void CallDebugHook(SQInteger type, SQInteger forcedline = 0);
	bool WakeUp(bool wakeupret, SQObjectPtr &retval, bool raiseerror, bool throwerror);
	bool Suspend();

	// Generic slot access: `fetchroot` enables the fallback to the root table for the current `this`.
	bool Get(const SQObjectPtr &self, const SQObjectPtr &key, SQObjectPtr &dest, bool raw, bool fetchroot);
	bool GetForCall(const SQObjectPtr &self, const SQObjectPtr &key, SQObjectPtr &dest, SQObjectPtr &thisobj);
	bool Set(const SQObjectPtr &self, const SQObjectPtr &key, const SQObjectPtr &val, bool fetchroot);
	bool NewSlot(const SQObjectPtr &self, const SQObjectPtr &key, const SQObjectPtr &val, bool bstatic);
	bool DeleteSlot(const SQObjectPtr &self, const SQObjectPtr &key, SQObjectPtr &res);
	bool Clone(const SQObjectPtr &self, SQObjectPtr &target);
	bool ObjCmp(const SQObjectPtr &o1, const SQObjectPtr &o2, SQInteger &res);
	bool CMP_OP(SQInteger op, const SQObjectPtr &o1, const SQObjectPtr &o2, bool &res);
	bool ArithOp(SQInteger op, SQObjectPtr &trg, const SQObjectPtr &o1, const SQObjectPtr &o2);
	bool BitwiseOp(SQInteger op, SQObjectPtr &trg, const SQObjectPtr &o1, const SQObjectPtr &o2);
	bool NegOp(SQObjectPtr &trg, const SQObjectPtr &o);
	bool StringCat(const SQObjectPtr &str, const SQObjectPtr &obj, SQObjectPtr &dest);
	void ToString(const SQObjectPtr &o, SQObjectPtr &res);
	bool TypeOf(const SQObjectPtr &obj, SQObjectPtr &dest);
	bool InDelegateChain(const SQObjectPtr &self, const SQObjectPtr &key);
	bool CreateClassInstance(SQClass *theclass, SQObjectPtr &inst, SQObjectPtr &constructor);
	bool FOREACH_OP(SQObjectPtr &o1, SQObjectPtr &o2, SQObjectPtr &o3, SQObjectPtr &o4, bool &finished,
		bool &isgenerator);
	bool Next(const SQObjectPtr &container, SQObjectPtr &iter, SQObjectPtr &key, SQObjectPtr &val, bool &finished);
	bool DELEGATE_OP(SQObjectPtr &trg, SQObjectPtr &o1, SQObjectPtr &o2);
	bool GetParent(const SQObjectPtr &o, SQObjectPtr &res);
	bool CreateClass(SQObjectPtr &target, SQInteger baseclass_reg, SQInteger attrs_reg, SQObjectPtr *stk);

	// Errors set `_lasterror` and return false through the callers.
	bool Raise_Error(const SQChar *fmt, ...);
	bool Raise_Error(const SQObjectPtr &desc);
	bool Raise_IdxError(const SQObject &o);
	// A failed write of key: the index error, unless a `_set` handler refused the value (its error stands).
	bool Raise_SetError(const SQObject &key);
	bool Raise_CompareError(const SQObject &o1, const SQObject &o2);
	bool Raise_ParamTypeError(SQInteger nparam, SQInteger typemask, SQInteger type);
	SQString *PrintObjVal(const SQObject &o);

	// Stack. The main VM's stack is reserved once and never moves. A thread's stack is heap memory that
	// grows by copying into a larger block; the old block stays alive (see ReleaseRetired), so a reference
	// taken before the move still reads a valid value.
	void Push(const SQObjectPtr &o)
	{
		if (_top >= _stackinit)
			GrowStack(_top + 1);
		_stack[_top++] = o;
	}
	void Pop()
	{
		_stack[--_top].Null();
	}
	void Pop(SQInteger n)
	{
		for (SQInteger i = 0; i < n; i++)
			_stack[--_top].Null();
	}
	void Remove(SQInteger n);
	SQObjectPtr &Top() { return _stack[_top - 1]; }
	SQObjectPtr &GetUp(SQInteger n) { return _stack[_top + n]; }
	SQObjectPtr &GetAt(SQInteger n) { return _stack[n]; }
	bool EnsureStack(SQInteger size)
	{
		if (size <= _stackinit)
			return true;
		if (size > SQ_MAX_STACK)
			return false;
		GrowStack(size);
		return true;
	}
	void GrowStack(SQInteger size);
	bool PushCallInfo();
	void GrowCalls();
	// Frees the blocks a thread's stack moved out of; only when no C frame of this VM can hold a
	// reference into them.
	void ReleaseRetired();
	bool CanNest() const
	{
		return _cnesting < SQ_MAX_C_NESTING && _sharedstate->_cnesting < SQ_MAX_TOTAL_C_NESTING;
	}

	void LeaveFrame();
	bool BindArgs(SQClosure *closure, SQInteger nargs, SQInteger newbase, SQInteger &nvargs);
	bool StartCall(SQClosure *closure, SQInteger target, SQInteger nargs, SQInteger stackbase, bool tailcall);
	bool CreateGenerator(SQClosure *closure, SQInteger nargs, SQInteger newbase, SQObjectPtr &res);
	bool StartGenerator(SQGenerator *gen, SQInteger target);
	void YieldFrame(SQGenerator *gen, const SQInstruction *ip);
	// Releases the values of a dead frame. Slots holding plain values keep them: registers are always
	// written before they are read, so only references need dropping.
	void ClearSlots(SQInteger from, SQInteger to)
	{
		for (SQInteger i = from; i < to; i++)
			if (ISREFCOUNTED(_stack[i]._type))
				_stack[i].Null();
	}
	bool CallMM(SQObjectPtr &mm, const SQObjectPtr &self, SQInteger nargs, const SQObjectPtr *args, SQObjectPtr &outres);
	bool GetMM(const SQObjectPtr &o, SQMetaMethod mm, SQObjectPtr &closure);
	bool IsEqual(const SQObjectPtr &o1, const SQObjectPtr &o2);
	SQInteger GetCurrentLine(CallInfo *c);

	void Finalize() override;
	void Mark(SQGC &gc) override;
	SQObjectType GetType() override { return OT_THREAD; }
	void Destroy() override { sq_delete(this); }

	SQObjectPtr *_stack = nullptr;
	SQInteger _stackinit = 0; // slots constructed so far
	SQInteger _top = 0;
	SQInteger _stackbase = 0;
	CallInfo *_callsstack = nullptr;
	SQInteger _callsstacksize = 0;
	SQInteger _callscap = 0;  // call infos available without growing
	bool _fixedstack = false; // stacks in reserved address space (the main VM)
	struct RetiredBlock {
		SQObjectPtr *stack; // constructed slots [0, size)
		SQInteger size;
		CallInfo *calls;
	};
	std::vector<RetiredBlock> _retired;
	CallInfo *ci = nullptr;
	sqvector<SQObjectPtr> _vargsstack;
	sqvector<SQExceptionTrap> _etraps;
	SQObjectPtr _roottable;
	SQObjectPtr _lasterror;
	SQObjectPtr _errorhandler;
	SQObjectPtr _debughook;
	SQInteger _nnativecalls = 0;
	SQInteger _cnesting = 0; // C-level re-entries of this thread
	SQInteger _nmetamethodscall = 0;
	SQInteger _suspended_traps = 0;
	SQInteger _suspended_target = -1;
	bool _suspended = false;
	bool _debughookrunning = false;
	bool _valuerefused = false; // the last Set failed in a `_set` handler that refused the value (sq_refusevalue)
	SQInteger _inerrorhandler = 0;
	SQUserPointer _foreignptr = nullptr;
};

#define _fs_printf(v) (_ss(v)->_printfunc)

inline SQObjectPtr &stack_get(SQVM *v, SQInteger idx)
{
	return idx >= 0 ? v->GetAt(idx + v->_stackbase - 1) : v->GetUp(idx);
}

SQInteger sq_aux_invalidtype(HSQUIRRELVM v, SQObjectType type);
bool sq_aux_gettypedarg(HSQUIRRELVM v, SQInteger idx, SQObjectType type, SQObjectPtr **o);
#define _GETSAFE_OBJ(v, idx, type, o)                                                                                \
	if (!sq_aux_gettypedarg(v, idx, type, &o))                                                                       \
		return SQ_ERROR;
bool sq_base_register(HSQUIRRELVM v);
void sq_init_default_delegates(SQSharedState *ss, SQVM *v);
