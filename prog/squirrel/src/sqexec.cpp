// The interpreter loop: script-to-script calls, generators and exceptions run without C recursion.
#include "sqarray.h"
#include "sqclass.h"
#include "sqtable.h"
#include "sqvm.h"
#include "sqwhere.h"
#include <atomic>
#include <cstdio>

// With variable parameters, arguments past the declared ones move onto _vargsstack and their stack
// slots are nulled; fewer arguments than declared is an error. Otherwise, missing trailing
// arguments come from the end of the default list: 4 parameters, 2 defaults and 2 arguments fill
// slots 2 and 3 from defaults 0 and 1. Any other count mismatch is an error. A weak-reference
// environment replaces slot 0 with the object it refers to.
bool SQVM::BindArgs(SQClosure *closure, SQInteger nargs, SQInteger newbase, SQInteger &nvargs)
{
	SQFunctionProto *f = closure->Proto();
	SQInteger paramssize = f->NParams();
	nvargs = 0;
	if (f->_varparams) {
		if (nargs < paramssize)
			return Raise_Error("wrong number of parameters");
		nvargs = nargs - paramssize;
		for (SQInteger j = 0; j < nvargs; j++) {
			_vargsstack.push_back(_stack[newbase + paramssize + j]);
			_stack[newbase + paramssize + j].Null();
		}
	} else if (nargs != paramssize) {
		SQInteger ndef = (SQInteger)closure->_defaultparams.size();
		if (nargs < paramssize && paramssize - nargs <= ndef) {
			for (SQInteger j = nargs; j < paramssize; j++)
				_stack[newbase + j] = closure->_defaultparams[ndef - (paramssize - j)];
		} else {
			return Raise_Error("wrong number of parameters");
		}
	}
	if (closure->_env._type == OT_WEAKREF)
		_stack[newbase] = _weakref(closure->_env)->_obj;
	return true;
}

// The frame needs its stack size plus overhead. A tail call reuses the current CallInfo, so only a
// fresh call counts against the call limit and records its caller's base, top and target.
bool SQVM::StartCall(SQClosure *closure, SQInteger target, SQInteger nargs, SQInteger newbase, bool tailcall)
{
	SQFunctionProto *f = closure->Proto();
	SQInteger newtop = newbase + f->_stacksize;
	if (!EnsureStack(newtop + MIN_STACK_OVERHEAD) || (!tailcall && _callsstacksize >= SQ_MAX_CALLS))
		return Raise_Error("stack overflow");
	SQInteger nvargs;
	if (!BindArgs(closure, nargs, newbase, nvargs))
		return false;
	if (!tailcall) {
		PushCallInfo();
		ci->_prevstkbase = _stackbase;
		ci->_prevtop = _top;
		ci->_target = target;
		ci->_root = false;
	}
	ci->_closure._type = OT_CLOSURE;
	ci->_closure._unVal.raw = 0;
	ci->_closure._unVal.pClosure = closure;
	ci->_ip = f->_instructions._vals;
	ci->_literals = f->_literals._vals;
	ci->_generator = nullptr;
	ci->_etraps = 0;
	ci->_vargs_size = nvargs;
	// BindArgs has just pushed this frame's varargs, so they are the last nvargs entries.
	ci->_vargs_base = (SQInteger)_vargsstack.size() - nvargs;
	ci->_ctor = false;
	_stackbase = newbase;
	_top = newtop;
	if (_debughook._type != OT_NULL)
		CallDebugHook('c');
	return true;
}

// Arguments are bound on the VM stack as for a call. Then the whole frame is copied into the
// generator, and the varargs move from _vargsstack into it. The body does not run; the generator
// keeps the first instruction as its resume point.
bool SQVM::CreateGenerator(SQClosure *closure, SQInteger nargs, SQInteger newbase, SQObjectPtr &res)
{
	SQFunctionProto *f = closure->Proto();
	SQInteger size = f->_stacksize;
	if (!EnsureStack(newbase + size + MIN_STACK_OVERHEAD))
		return Raise_Error("stack overflow");
	SQInteger nvargs;
	if (!BindArgs(closure, nargs, newbase, nvargs))
		return false;
	SQGenerator *gen = SQGenerator::Create(_sharedstate, closure);
	SQObjectPtr g(gen);
	gen->_stack.resize(size);
	for (SQInteger j = 0; j < size; j++)
		gen->_stack[j] = _stack[newbase + j];
	SQInteger vbase = (SQInteger)_vargsstack.size() - nvargs;
	for (SQInteger j = 0; j < nvargs; j++)
		gen->_vargsstack.push_back(_vargsstack[vbase + j]);
	_vargsstack.resize(vbase);
	CallInfo &c = gen->_ci;
	c._closure._type = OT_CLOSURE;
	c._closure._unVal.raw = 0;
	c._closure._unVal.pClosure = closure;
	c._ip = f->_instructions._vals;
	c._literals = f->_literals._vals;
	// Frame slots past the arguments are cleared; the argument slots stay as they are.
	ClearSlots(newbase + (nargs < size ? nargs : size), newbase + size);
	res = g;
	return true;
}

// The frame is placed just above _top, with the closure in the slot below its base. The saved
// stack, varargs and traps move back onto the VM's stacks, and trap bases, stored relative to the
// frame, become absolute again. The saved CallInfo supplies the resume ip, and the fields that
// link it to the caller are set afresh.
bool SQVM::StartGenerator(SQGenerator *gen, SQInteger target)
{
	if (gen->_state == SQGenerator::eDead)
		return Raise_Error("resuming dead generator");
	if (gen->_state == SQGenerator::eRunning)
		return Raise_Error("resuming active generator");
	SQInteger size = (SQInteger)gen->_stack.size();
	SQInteger newbase = _top + 1;
	if (!EnsureStack(newbase + size + MIN_STACK_OVERHEAD) || _callsstacksize >= SQ_MAX_CALLS)
		return Raise_Error("stack overflow");
	_stack[_top] = gen->_closure;
	for (SQInteger j = 0; j < size; j++)
		_stack[newbase + j] = std::move(gen->_stack[j]);
	gen->_stack.resize(0);
	SQInteger nvargs = (SQInteger)gen->_vargsstack.size();
	for (SQInteger j = 0; j < nvargs; j++)
		_vargsstack.push_back(gen->_vargsstack[j]);
	gen->_vargsstack.resize(0);
	SQInteger ntraps = (SQInteger)gen->_etraps.size();
	for (SQInteger j = 0; j < ntraps; j++) {
		SQExceptionTrap t = gen->_etraps[j];
		t._stackbase += newbase;
		_etraps.push_back(t);
	}
	gen->_etraps.resize(0);
	CallInfo saved = gen->_ci;
	PushCallInfo();
	*ci = saved;
	ci->_closure = gen->_closure;
	ci->_prevstkbase = _stackbase;
	ci->_prevtop = _top;
	ci->_target = target;
	ci->_generator = gen;
	ci->_etraps = ntraps;
	ci->_vargs_size = nvargs;
	ci->_vargs_base = (SQInteger)_vargsstack.size() - nvargs;
	ci->_root = false;
	ci->_ctor = false;
	_stackbase = newbase;
	_top = newbase + size;
	gen->_state = SQGenerator::eRunning;
	return true;
}

// The reverse of StartGenerator: frame slots, traps (made frame-relative) and varargs move into
// the generator, and ip, already past the yield, is saved as the resume point. The frame's trap
// and vararg counts are zeroed so that LeaveFrame does not pop them a second time.
void SQVM::YieldFrame(SQGenerator *gen, const SQInstruction *ip)
{
	SQInteger size = _top - _stackbase;
	gen->_stack.resize(size);
	for (SQInteger j = 0; j < size; j++)
		gen->_stack[j] = std::move(_stack[_stackbase + j]);
	gen->_ci = *ci;
	gen->_ci._ip = ip;
	SQInteger ntraps = ci->_etraps;
	SQInteger first = (SQInteger)_etraps.size() - ntraps;
	for (SQInteger j = 0; j < ntraps; j++) {
		SQExceptionTrap t = _etraps[first + j];
		t._stackbase -= _stackbase;
		gen->_etraps.push_back(t);
	}
	_etraps.resize(first);
	ci->_etraps = 0;
	SQInteger vbase = (SQInteger)_vargsstack.size() - ci->_vargs_size;
	for (SQInteger j = 0; j < ci->_vargs_size; j++)
		gen->_vargsstack.push_back(_vargsstack[vbase + j]);
	_vargsstack.resize(vbase);
	ci->_vargs_size = 0;
	gen->_state = SQGenerator::eSuspended;
}

void SQVM::LeaveFrame()
{
	SQInteger last_top = _top, last_base = _stackbase;
	// A generator frame also owns the slot below its base, where StartGenerator put the closure,
	// so one more slot is cleared.
	bool ownsslot = ci->_generator != nullptr;
	if (ci->_etraps)
		_etraps.resize(_etraps.size() - ci->_etraps);
	if (ci->_vargs_size)
		_vargsstack.resize(_vargsstack.size() - ci->_vargs_size);
	_stackbase = ci->_prevstkbase;
	_top = ci->_prevtop;
	_callsstacksize--;
	ci = _callsstacksize ? &_callsstack[_callsstacksize - 1] : nullptr;
	// every slot from the callee's base up is dead: the caller's temporaries above it go too
	ClearSlots(ownsslot ? last_base - 1 : last_base, last_top > _top ? last_top : _top);
}

// Comparison results by opcode (EQ NE LT LE GT GE) and three-way order (<, ==, >), without branching on the opcode.
static const bool g_cmptable[6][3] = {{false, true, false}, {true, false, true}, {true, false, false},
	{true, true, false}, {false, false, true}, {false, true, true}};

// The three-way result (p > q) - (p < q) + 1 is 0, 1 or 2 and picks the column. For OP_LE with p =
// q = 3, row 3 {true, true, false} gives true. The unsigned modulo keeps the row index within the
// six rows.
static inline bool int_compare(SQInteger op, SQInteger p, SQInteger q)
{
	return g_cmptable[(uint32_t)(op - OP_EQ) % 6][(p > q) - (p < q) + 1];
}

namespace {
// Set from any thread by sq_request_where and polled by the interpreter in OPS_CHECK.
std::atomic<bool> where_requested{false};
std::atomic<int> where_state{0}; // 0 none, 1 being written, 2 answered
char where_text[512];

// Runs on the VM's own thread: its frames are its own to read. ip is the running frame's place.
void note_where(SQVM *v, const SQInstruction *ip)
{
	int none = 0;
	// Only the caller that moves the state from 0 to 1 writes the text. The release store of 2
	// pairs with the acquire load in sq_where_answer, so a reader sees the finished text.
	if (!where_state.compare_exchange_strong(none, 1))
		return;
	// The current ip is stored so that the stack info reports the running line rather than the
	// last saved one.
	if (v->ci)
		v->ci->_ip = ip;
	SQStackInfos si;
	if (SQ_SUCCEEDED(sq_stackinfos(v, 0, &si)))
		snprintf(where_text, sizeof(where_text), "%s:%d (%s)", si.source ? si.source : "?", (int)si.line,
			si.funcname ? si.funcname : "?");
	else
		snprintf(where_text, sizeof(where_text), "?");
	where_requested.store(false);
	where_state.store(2, std::memory_order_release);
}

// While Execute runs, counts one level of C nesting on the VM and on its shared state, plus one
// native call. The destructor undoes all three on every return path.
struct CNesting {
	SQVM *v;
	explicit CNesting(SQVM *vm) : v(vm)
	{
		v->_cnesting++;
		v->_sharedstate->_cnesting++;
		v->_nnativecalls++;
	}
	~CNesting()
	{
		v->_nnativecalls--;
		v->_cnesting--;
		v->_sharedstate->_cnesting--;
	}
};
} // namespace

#define SAVE_IP() (ci->_ip = ip)
#define THROW()                                                                                                      \
	{                                                                                                                  \
		SAVE_IP();                                                                                                     \
		goto exception_trap;                                                                                           \
	}
// True when o is the frame's this (slot 0), compared by type and payload; Get and Set receive the
// result as their last argument.
#define ISTHIS(o) ((o)._type == stk[0]._type && (o)._unVal.raw == stk[0]._unVal.raw)
#define BOTH_INT(a, b) ((a)._type == OT_INTEGER && (b)._type == OT_INTEGER)
// pi is the instruction being run while ip already points past it, so a jump offset d is relative
// to the next instruction, as the compiler's PatchTo computes it.
#define NEXT()                                                                                                       \
	do {                                                                                                               \
		pi = ip++;                                                                                                     \
		goto *s_labels[pi->op];                                                                                        \
	} while (0)
// After anything that can run script code (and so move a thread's stack) the frame pointer is reloaded
// before a register is written.
#define RELOAD_STK() (stk = &_stack[_stackbase])
#define NEXT_SLOW()                                                                                                  \
	do {                                                                                                               \
		RELOAD_STK();                                                                                                  \
		goto dispatch;                                                                                                 \
	} while (0)
// Only backward jumps, taken loop steps and script calls run this check, so the operation count
// grows with loop iterations and calls rather than with every instruction. A pending where request
// is also answered here.
#define OPS_CHECK()                                                                                                  \
	if (ss->_opslimit && ++ss->_opscount > ss->_opslimit) {                                                            \
		Raise_Error("execution limit exceeded");                                                                       \
		THROW();                                                                                                       \
	}                                                                                                                  \
	if (where_requested.load(std::memory_order_relaxed))                                                               \
		note_where(this, ip);
#define BOTH_NUM(a, b) (((a)._type & SQOBJECT_NUMERIC) && ((b)._type & SQOBJECT_NUMERIC))

void sq_request_where(void)
{
	where_requested.store(true);
}

// Returns null until note_where has finished writing the answer.
const char *sq_where_answer(void)
{
	return where_state.load(std::memory_order_acquire) == 2 ? where_text : nullptr;
}

bool SQVM::Execute(SQObjectPtr &closure, SQInteger nargs, SQInteger stackbase, SQObjectPtr &outres, bool raiseerror,
	SQExecutionType et)
{
	if (!CanNest())
		return Raise_Error("Native stack overflow");
	// the VM's own re-entry counts toward the native-call limit, as the native that calls back does
	if (_nnativecalls + 1 > SQ_MAX_NATIVE_CALLS)
		return Raise_Error("Native stack overflow");
	CNesting nesting(this);
	// Traps below this index belong to outer activations of Execute; an error counts as caught
	// here only if a trap above it exists.
	SQInteger traps_base = (SQInteger)_etraps.size();
	SQSharedState *ss = _sharedstate;
	SQObjectPtr *stk;
	const SQInstruction *ip;
	SQObjectPtr *lits;
	const SQInstruction *pi;
	// the bytecode reader rejects unknown opcodes, so every executed opcode has an entry here
#define SQ_OPCODE_LABEL(name) &&L_OP_##name,
	static const void *const s_labels[] = {SQ_OPCODES(SQ_OPCODE_LABEL)};
#undef SQ_OPCODE_LABEL
	static_assert(sizeof(s_labels) / sizeof(s_labels[0]) == OP_LAST, "one handler per opcode");

	// ET_CALL starts a closure, except that a generator function only returns its new generator.
	// ET_RESUME_GENERATOR resumes a generator. The resume modes continue a VM that a native call
	// suspended, optionally by raising the pending error at once. The frame entered here is marked
	// root, so returning from it leaves Execute.
	switch (et) {
	case ET_CALL: {
		SQClosure *c = _closure(closure);
		bool ok = c->Proto()->_bgenerator ? CreateGenerator(c, nargs, stackbase, outres)
										   : StartCall(c, -1, nargs, stackbase, false);
		// a call that fails before the closure starts reports nothing here: the caller sees the error
		if (!ok)
			return false;
		if (c->Proto()->_bgenerator)
			return true;
		ci->_root = true;
		break;
	}
	case ET_RESUME_GENERATOR:
		if (!StartGenerator(_generator(closure), -1))
			return false;
		ci->_root = true;
		break;
	case ET_RESUME_VM:
	case ET_RESUME_THROW_VM:
		// The suspended activation's trap base is restored, so catching works as it did before the
		// suspension.
		traps_base = _suspended_traps;
		_suspended = false;
		if (et == ET_RESUME_THROW_VM) {
			stk = &_stack[_stackbase];
			ip = ci->_ip;
			goto exception_trap;
		}
		break;
	}

// Reached after every frame change; it loads the frame's registers, ip and literals.
exec_frame:
	stk = &_stack[_stackbase];
	ip = ci->_ip;
	lits = ci->_literals;
	// Handlers holding owning locals come back here with a plain goto, which runs their destructors
	// (a computed goto out of a scope would not).
dispatch:
	NEXT();
	L_OP_LINE:
		if (_debughook._type != OT_NULL) {
			SAVE_IP();
			CallDebugHook('l', pi->d);
		}
		NEXT();
	L_OP_LOADK:
		stk[pi->a] = lits[pi->d];
		NEXT();
	L_OP_LOADINT:
		stk[pi->a] = (SQInteger)pi->d;
		NEXT();
	L_OP_LOADFLOAT: {
		SQFloat f;
		memcpy(&f, &pi->d, 4);
		stk[pi->a] = f;
		NEXT();
	}
	L_OP_LOADNULLS:
		for (SQInteger n = 0; n < pi->d; n++)
			stk[pi->a + n].Null();
		NEXT();
	L_OP_LOADBOOL:
		stk[pi->a] = pi->d != 0;
		NEXT();
	L_OP_LOADROOT:
		stk[pi->a] = _roottable;
		NEXT();
	L_OP_MOVE:
		stk[pi->a] = stk[pi->b];
		NEXT();
	L_OP_GETOUTER:
		stk[pi->a] = _closure(ci->_closure)->_outervalues[pi->d];
		NEXT();
	// The fast path reads an own table slot or an instance member by string key; the member's tag
	// tells a field stored in the instance from a method stored in the class. Weak references and
	// every other case go through Get, which can run script code, hence the reload.
	L_OP_GETK: {
		SQObjectPtr &o = stk[pi->b];
		const SQObjectPtr &key = lits[pi->d];
		if (key._type == OT_STRING) {
			if (o._type == OT_TABLE) {
				SQTable::HashNode *n = _table(o)->GetStr(_string(key));
				if (n && n->val._type != OT_WEAKREF) {
					stk[pi->a] = n->val;
					NEXT();
				}
			} else if (o._type == OT_INSTANCE) {
				SQInstance *inst = _instance(o);
				SQTable::HashNode *n = inst->_class->_members->GetStr(_string(key));
				if (n) {
					const SQObjectPtr &v = _isfield(n->val) ? inst->_values[_member_idx(n->val)]
															: inst->_class->_methods[_member_idx(n->val)].val;
					if (v._type != OT_WEAKREF) {
						stk[pi->a] = v;
						NEXT();
					}
				}
			}
		}
		SAVE_IP();
		SQObjectPtr tmp;
		if (!Get(o, key, tmp, false, ISTHIS(o))) {
			Raise_IdxError(key);
			goto exception_trap;
		}
		RELOAD_STK();
		stk[pi->a] = std::move(tmp);
		NEXT_SLOW();
	}
	L_OP_GET: {
		SQObjectPtr &o = stk[pi->b];
		SQObjectPtr &key = stk[pi->c];
		// The fast path covers only an in-range array index or a table hit with a non-null key.
		if (o._type == OT_ARRAY && key._type == OT_INTEGER) {
			SQArray *a = _array(o);
			SQInteger n = _integer(key);
			if (n >= 0 && n < a->Size() && a->_values[n]._type != OT_WEAKREF) {
				stk[pi->a] = a->_values[n];
				NEXT();
			}
		} else if (o._type == OT_TABLE && key._type != OT_NULL) {
			SQTable::HashNode *n = _table(o)->_Get(key, sq_hashobj(key));
			if (n && n->val._type != OT_WEAKREF) {
				stk[pi->a] = n->val;
				NEXT();
			}
		}
		SAVE_IP();
		SQObjectPtr tmp;
		if (!Get(o, key, tmp, false, ISTHIS(o))) {
			Raise_IdxError(key);
			goto exception_trap;
		}
		RELOAD_STK();
		stk[pi->a] = std::move(tmp);
		NEXT_SLOW();
	}
	// The fast paths only overwrite an existing table slot, an array element that the array's Set
	// accepts, or an instance field. Adding a slot, writing a method and every other case go
	// through Set.
	L_OP_SETK:
	L_OP_SET: {
		SQObjectPtr &o = stk[pi->a];
		const SQObjectPtr &key = pi->op == OP_SETK ? lits[pi->d] : stk[pi->b];
		SQObjectPtr &val = stk[pi->c];
		if (o._type == OT_TABLE && key._type != OT_NULL) {
			SQTable::HashNode *n = _table(o)->_Get(key, sq_hashobj(key));
			if (n) {
				n->val = val;
				NEXT();
			}
		} else if (o._type == OT_ARRAY && key._type == OT_INTEGER) {
			if (_array(o)->Set(_integer(key), val))
				NEXT();
		} else if (o._type == OT_INSTANCE && key._type == OT_STRING) {
			SQInstance *inst = _instance(o);
			SQTable::HashNode *n = inst->_class->_members->GetStr(_string(key));
			if (n && _isfield(n->val)) {
				inst->_values[_member_idx(n->val)] = val;
				NEXT();
			}
		}
		SAVE_IP();
		if (!Set(o, key, val, ISTHIS(o))) {
			Raise_SetError(key);
			goto exception_trap;
		}
		NEXT();
	}
	L_OP_NEWSLOT: {
		SQObjectPtr &o = stk[pi->a];
		// Only a table without a delegate takes the direct path; bit 0 of d is the static flag for
		// the general path.
		if (o._type == OT_TABLE && !_table(o)->_delegate && stk[pi->b]._type != OT_NULL) {
			_table(o)->NewSlot(stk[pi->b], stk[pi->c]);
			NEXT();
		}
		SAVE_IP();
		if (!NewSlot(o, stk[pi->b], stk[pi->c], (pi->d & 1) != 0))
			goto exception_trap;
		NEXT();
	}
	// d holds the attribute register in its low byte, with bit 0x100 saying there is one, and bit
	// 0x200 marks a static member. For a class with a new-member metamethod, the key, value and
	// attributes are passed to that metamethod instead. If that call fails, the member is added
	// the ordinary way.
	L_OP_NEWSLOTA: {
		SQObjectPtr &cls = stk[pi->a];
		SQObjectPtr attrs;
		if (pi->d & 0x100)
			attrs = stk[pi->d & 0xff];
		bool bstatic = (pi->d & 0x200) != 0;
		SAVE_IP();
		if (cls._type == OT_CLASS && _class(cls)->_metamethods[MT_NEWMEMBER]._type != OT_NULL) {
			SQObjectPtr mm(_class(cls)->_metamethods[MT_NEWMEMBER]);
			SQObjectPtr args[3] = {stk[pi->b], stk[pi->c], attrs};
			SQObjectPtr r;
			if (CallMM(mm, cls, 3, args, r))
				NEXT_SLOW();
			RELOAD_STK();
		}
		if (!NewSlot(cls, stk[pi->b], stk[pi->c], bstatic))
			goto exception_trap;
		if (attrs._type != OT_NULL && cls._type == OT_CLASS)
			_class(cls)->SetAttributes(stk[pi->b], attrs);
		NEXT_SLOW();
	}
	L_OP_DELETE: {
		SAVE_IP();
		SQObjectPtr tmp;
		if (!DeleteSlot(stk[pi->b], stk[pi->c], tmp))
			goto exception_trap;
		RELOAD_STK();
		stk[pi->a] = std::move(tmp);
		NEXT_SLOW();
	}
	L_OP_ADD: {
		SQObjectPtr &a = stk[pi->b], &b = stk[pi->c];
		if (BOTH_INT(a, b)) {
			// The sum is computed in 32-bit unsigned arithmetic so that overflow wraps instead of
			// being undefined. Mixed numbers go to float, and anything else goes to ArithOp.
			stk[pi->a] = (SQInteger)((uint32_t)_integer(a) + (uint32_t)_integer(b));
			NEXT();
		}
		if (BOTH_NUM(a, b)) {
			stk[pi->a] = tofloat(a) + tofloat(b);
			NEXT();
		}
		SAVE_IP();
		SQObjectPtr tmp;
		if (!ArithOp(OP_ADD, tmp, a, b))
			goto exception_trap;
		RELOAD_STK();
		stk[pi->a] = std::move(tmp);
		NEXT_SLOW();
	}
	L_OP_SUB: {
		SQObjectPtr &a = stk[pi->b], &b = stk[pi->c];
		if (BOTH_INT(a, b)) {
			stk[pi->a] = (SQInteger)((uint32_t)_integer(a) - (uint32_t)_integer(b));
			NEXT();
		}
		if (BOTH_NUM(a, b)) {
			stk[pi->a] = tofloat(a) - tofloat(b);
			NEXT();
		}
		SAVE_IP();
		SQObjectPtr tmp;
		if (!ArithOp(OP_SUB, tmp, a, b))
			goto exception_trap;
		RELOAD_STK();
		stk[pi->a] = std::move(tmp);
		NEXT_SLOW();
	}
	L_OP_MUL: {
		SQObjectPtr &a = stk[pi->b], &b = stk[pi->c];
		if (BOTH_INT(a, b)) {
			stk[pi->a] = (SQInteger)((uint32_t)_integer(a) * (uint32_t)_integer(b));
			NEXT();
		}
		if (BOTH_NUM(a, b)) {
			stk[pi->a] = tofloat(a) * tofloat(b);
			NEXT();
		}
		SAVE_IP();
		SQObjectPtr tmp;
		if (!ArithOp(OP_MUL, tmp, a, b))
			goto exception_trap;
		RELOAD_STK();
		stk[pi->a] = std::move(tmp);
		NEXT_SLOW();
	}
	L_OP_DIV:
	L_OP_MOD: {
		SQObjectPtr &a = stk[pi->b], &b = stk[pi->c];
		// Integer division and modulo run inline only for a positive divisor. Zero and negative
		// divisors and float modulo go to ArithOp.
		if (BOTH_INT(a, b) && _integer(b) > 0) {
			stk[pi->a] = pi->op == OP_DIV ? _integer(a) / _integer(b) : _integer(a) % _integer(b);
			NEXT();
		}
		if (BOTH_NUM(a, b) && pi->op == OP_DIV && !BOTH_INT(a, b)) {
			stk[pi->a] = tofloat(a) / tofloat(b);
			NEXT();
		}
		SAVE_IP();
		SQObjectPtr tmp;
		if (!ArithOp(pi->op, tmp, a, b))
			goto exception_trap;
		RELOAD_STK();
		stk[pi->a] = std::move(tmp);
		NEXT_SLOW();
	}
	L_OP_ADDI: {
		SQObjectPtr &a = stk[pi->b];
		if (a._type == OT_INTEGER) {
			// The immediate in d is added with the same 32-bit wrap as OP_ADD.
			stk[pi->a] = (SQInteger)((uint32_t)_integer(a) + (uint32_t)pi->d);
			NEXT();
		}
		if (a._type == OT_FLOAT) {
			stk[pi->a] = _float(a) + (SQFloat)pi->d;
			NEXT();
		}
		SAVE_IP();
		SQObjectPtr tmp;
		if (!ArithOp(OP_ADD, tmp, a, SQObjectPtr((SQInteger)pi->d)))
			goto exception_trap;
		RELOAD_STK();
		stk[pi->a] = std::move(tmp);
		NEXT_SLOW();
	}
	L_OP_BAND:
	L_OP_BOR:
	L_OP_BXOR:
	L_OP_SHL:
	L_OP_SHR:
	L_OP_USHR: {
		// Bitwise operators have no inline path.
		SAVE_IP();
		SQObjectPtr tmp;
		if (!BitwiseOp(pi->op, tmp, stk[pi->b], stk[pi->c]))
			goto exception_trap;
		RELOAD_STK();
		stk[pi->a] = std::move(tmp);
		NEXT_SLOW();
	}
	L_OP_NEG: {
		SQObjectPtr &a = stk[pi->b];
		if (a._type == OT_INTEGER) {
			stk[pi->a] = (SQInteger)(0u - (uint32_t)_integer(a));
			NEXT();
		}
		SAVE_IP();
		SQObjectPtr tmp;
		if (!NegOp(tmp, a))
			goto exception_trap;
		RELOAD_STK();
		stk[pi->a] = std::move(tmp);
		NEXT_SLOW();
	}
	L_OP_NOT:
		stk[pi->a] = sq_isfalse(stk[pi->b]);
		NEXT();
	L_OP_BNOT:
		if (stk[pi->b]._type == OT_INTEGER) {
			stk[pi->a] = (SQInteger)~_integer(stk[pi->b]);
			NEXT();
		}
		Raise_Error("attempt to perform a bitwise op on a %s", sq_typename(stk[pi->b]._type));
		THROW();
	L_OP_EQ:
		stk[pi->a] = IsEqual(stk[pi->b], stk[pi->c]);
		NEXT();
	L_OP_NE:
		stk[pi->a] = !IsEqual(stk[pi->b], stk[pi->c]);
		NEXT();
	L_OP_LT:
	L_OP_LE:
	L_OP_GT:
	L_OP_GE: {
		bool res;
		SAVE_IP();
		if (!CMP_OP(pi->op, stk[pi->b], stk[pi->c], res))
			goto exception_trap;
		RELOAD_STK();
		stk[pi->a] = res;
		NEXT();
	}
	L_OP_JMP:
		// Only backward jumps pay for OPS_CHECK, so each loop iteration is counted once.
		if (pi->d < 0)
			OPS_CHECK();
		ip += pi->d;
		NEXT();
	L_OP_JZ:
		if (sq_isfalse(stk[pi->a])) {
			if (pi->d < 0)
				OPS_CHECK();
			ip += pi->d;
		}
		NEXT();
	L_OP_JNZ:
		if (!sq_isfalse(stk[pi->a])) {
			if (pi->d < 0)
				OPS_CHECK();
			ip += pi->d;
		}
		NEXT();
	// The low 7 bits of a name the comparison, and bit 0x80 selects the sense: the jump is taken
	// when the result equals that bit. A switch case test, which lacks the bit, therefore jumps on
	// inequality.
	L_OP_JCMPK:
	L_OP_JCMP: {
		SQObjectPtr &x = stk[pi->b];
		const SQObjectPtr &y = pi->op == OP_JCMPK ? lits[pi->c] : stk[pi->c];
		bool res;
		if (BOTH_INT(x, y)) {
			res = int_compare(pi->a & 0x7f, _integer(x), _integer(y));
		} else {
			SAVE_IP();
			if (!CMP_OP(pi->a & 0x7f, x, y, res))
				goto exception_trap;
		}
		if (res == ((pi->a & 0x80) != 0)) {
			if (pi->d < 0)
				OPS_CHECK();
			ip += pi->d;
		}
		NEXT();
	}
	L_OP_CMPK: {
		bool res;
		SAVE_IP();
		if (!CMP_OP(pi->d, stk[pi->b], lits[pi->c], res))
			goto exception_trap;
		RELOAD_STK();
		stk[pi->a] = res;
		NEXT();
	}
	// Adds the signed byte in b to register a and compares the sum with the limit in c (a literal
	// for FORLOOPK). d packs the comparison in its top 8 bits and the backward offset in its low
	// 24, as FuseLoopStep builds it. With two integers the payload is updated in place. A taken
	// step jumps back to the body.
	L_OP_FORLOOPK:
	L_OP_FORLOOP: {
		SQObjectPtr &x = stk[pi->a];
		const SQObjectPtr &lim = pi->op == OP_FORLOOPK ? lits[pi->c] : stk[pi->c];
		SQInteger cmp = (SQInteger)((uint32_t)pi->d >> 24);
		SQInteger offset = (SQInteger)((uint32_t)pi->d << 8) >> 8;
		bool res;
		if (BOTH_INT(x, lim)) {
			SQInteger v = (SQInteger)((uint32_t)_integer(x) + (uint32_t)(int8_t)pi->b);
			x._unVal.nInteger = v;
			res = int_compare(cmp, v, _integer(lim));
		} else {
			SAVE_IP();
			SQObjectPtr sum;
			if (!ArithOp(OP_ADD, sum, x, SQObjectPtr((SQInteger)(int8_t)pi->b)))
				goto exception_trap;
			RELOAD_STK();
			stk[pi->a] = sum;
			if (!CMP_OP(cmp, sum, lim, res))
				goto exception_trap;
		}
		if (res) {
			OPS_CHECK();
			ip += offset;
		}
		NEXT_SLOW();
	}
	// The right operand is literal c. Integer division and modulo run inline only with a positive
	// divisor, and float modulo never runs inline. The remaining cases go to ArithOp, whose opcode
	// is derived by position, so ADDK..MODK must stay in the order of ADD..MOD.
	L_OP_ADDK:
	L_OP_SUBK:
	L_OP_MULK:
	L_OP_DIVK:
	L_OP_MODK: {
		SQObjectPtr &x = stk[pi->b];
		const SQObjectPtr &y = lits[pi->c];
		if (BOTH_INT(x, y)) {
			uint32_t p = (uint32_t)_integer(x), q = (uint32_t)_integer(y);
			switch (pi->op) {
			case OP_ADDK:
				stk[pi->a] = (SQInteger)(p + q);
				NEXT();
			case OP_SUBK:
				stk[pi->a] = (SQInteger)(p - q);
				NEXT();
			case OP_MULK:
				stk[pi->a] = (SQInteger)(p * q);
				NEXT();
			default:
				if (_integer(y) > 0) {
					stk[pi->a] = pi->op == OP_DIVK ? _integer(x) / _integer(y) : _integer(x) % _integer(y);
					NEXT();
				}
				break;
			}
		} else if (BOTH_NUM(x, y) && pi->op != OP_MODK) {
			SQFloat p = tofloat(x), q = tofloat(y);
			switch (pi->op) {
			case OP_ADDK:
				stk[pi->a] = p + q;
				NEXT();
			case OP_SUBK:
				stk[pi->a] = p - q;
				NEXT();
			case OP_MULK:
				stk[pi->a] = p * q;
				NEXT();
			default:
				stk[pi->a] = p / q;
				NEXT();
			}
		}
		SAVE_IP();
		SQObjectPtr tmp;
		if (!ArithOp(pi->op - OP_ADDK + OP_ADD, tmp, x, y))
			goto exception_trap;
		RELOAD_STK();
		stk[pi->a] = std::move(tmp);
		NEXT_SLOW();
	}
	// The frame is reused only for a non-generator script closure, called from a frame that has no
	// traps and is neither a generator nor a constructor. Otherwise control falls into OP_CALL
	// with the callee register b as target, and the OP_RETURN after the call returns that
	// register.
	L_OP_TAILCALL: {
		SQObjectPtr &clo = stk[pi->b];
		if (clo._type == OT_CLOSURE && !_closure(clo)->Proto()->_bgenerator && ci->_etraps == 0 &&
			!ci->_generator && !ci->_ctor) {
			SAVE_IP();
			OPS_CHECK();
			if (_debughook._type != OT_NULL)
				CallDebugHook('r');
			SQObjectPtr callee(clo);
			SQInteger nargs = pi->c;
			SQInteger base = _stackbase;
			// The old frame's varargs are dropped before BindArgs pushes the callee's.
			if (ci->_vargs_size) {
				_vargsstack.resize(_vargsstack.size() - ci->_vargs_size);
				ci->_vargs_size = 0;
			}
			SQClosure *c = _closure(callee);
			ci->_closure = callee;
			ci->_ip = c->Proto()->_instructions._vals;
			// The callee takes the slot below the base, and its arguments, this first, move down
			// to the base. StartCall keeps the CallInfo, so the caller's target and saved base
			// still apply.
			_stack[base - 1] = callee;
			for (SQInteger j = 0; j < nargs; j++)
				_stack[base + j] = std::move(_stack[base + pi->b + 1 + j]);
			ClearSlots(base + nargs, _top);
			if (!StartCall(c, ci->_target, nargs, base, true)) {
				stk = &_stack[_stackbase];
				goto exception_trap;
			}
			goto exec_frame;
		}
	}
	L_OP_CALL: {
		SQObjectPtr &clo = stk[pi->b];
		SQInteger target = pi->op == OP_TAILCALL ? pi->b : pi->a;
		switch (clo._type) {
		case OT_CLOSURE: {
			SQClosure *c = _closure(clo);
			SQFunctionProto *f = c->Proto();
			SAVE_IP();
			OPS_CHECK();
			// With exact arity, no environment and no hook, no binding is needed. The frame is
			// pushed inline if it fits in the stack and call stack as already allocated, so
			// nothing can move and stk stays valid; otherwise StartCall grows them.
			if (f->_fastparams == pi->c && c->_env._type == OT_NULL && _debughook._type == OT_NULL) {
				// the common case, inline: exact arity, no environment, no hook
				SQInteger newbase = _stackbase + pi->b + 1;
				SQInteger newtop = newbase + f->_stacksize;
				if (newtop + MIN_STACK_OVERHEAD <= _stackinit && _callsstacksize < _callscap) {
					CallInfo *nci = &_callsstack[_callsstacksize++];
					nci->_prevstkbase = _stackbase;
					nci->_prevtop = _top;
					nci->_target = target;
					nci->_root = false;
					nci->_ctor = false;
					nci->_closure = clo;
					nci->_ip = f->_instructions._vals;
					nci->_literals = f->_literals._vals;
					nci->_generator = nullptr;
					nci->_etraps = 0;
					nci->_vargs_size = 0;
					ci = nci;
					_stackbase = newbase;
					_top = newtop;
					stk = &_stack[newbase];
					ip = nci->_ip;
					lits = nci->_literals;
					NEXT();
				}
			}
			// Calling a generator function only creates the generator, which is stored in the
			// target.
			if (f->_bgenerator) {
				SQObjectPtr gen;
				if (!CreateGenerator(c, pi->c, _stackbase + pi->b + 1, gen))
					goto exception_trap;
				RELOAD_STK();
				stk[target] = std::move(gen);
				NEXT_SLOW();
			}
			if (!StartCall(c, target, pi->c, _stackbase + pi->b + 1, false))
				goto exception_trap;
			goto exec_frame;
		}
		case OT_NATIVECLOSURE: {
			SAVE_IP();
			bool suspend;
			SQObjectPtr ret;
			if (!CallNative(_nativeclosure(clo), pi->c, _stackbase + pi->b + 1, ret, suspend))
				goto exception_trap;
			// When a native suspends the VM, Execute returns its value now; the target and trap
			// base are kept so a later resume can continue.
			if (suspend) {
				_suspended = true;
				_suspended_target = target;
				_suspended_traps = traps_base;
				outres = ret;
				return true;
			}
			RELOAD_STK();
			stk[target] = std::move(ret);
			NEXT_SLOW();
		}
		// Creates the instance and passes it as this in slot b + 1. A script constructor also gets
		// it in slot b, below its base, and its frame is flagged so that its return yields that
		// instance. A native constructor's result is dropped; the target receives the instance.
		case OT_CLASS: {
			SAVE_IP();
			SQObjectPtr inst, ctor;
			CreateClassInstance(_class(clo), inst, ctor);
			stk[pi->b + 1] = inst;
			if (ctor._type == OT_CLOSURE && !_closure(ctor)->Proto()->_bgenerator) {
				stk[pi->b] = inst;
				if (!StartCall(_closure(ctor), target, pi->c, _stackbase + pi->b + 1, false))
					goto exception_trap;
				ci->_ctor = true;
				goto exec_frame;
			}
			if (ctor._type == OT_NATIVECLOSURE) {
				bool suspend;
				SQObjectPtr ret;
				if (!CallNative(_nativeclosure(ctor), pi->c, _stackbase + pi->b + 1, ret, suspend))
					goto exception_trap;
			}
			RELOAD_STK();
			stk[target] = inst;
			NEXT_SLOW();
		}
		case OT_TABLE:
		case OT_USERDATA:
		case OT_INSTANCE: {
			SAVE_IP();
			SQObjectType t = clo._type;
			SQObjectPtr mm;
			// The call metamethod runs with the object as this and the original arguments shifted
			// up one slot. For c = 2, slots b to b + 3 become mm, the object, old b + 1 and old b
			// + 2, and the call passes c + 1 arguments.
			if (GetMM(clo, MT_CALL, mm) && EnsureStack(_stackbase + pi->b + pi->c + 2 + MIN_STACK_OVERHEAD)) {
				RELOAD_STK();
				for (SQInteger j = pi->c; j >= 1; j--)
					stk[pi->b + 1 + j] = stk[pi->b + j];
				stk[pi->b + 1] = stk[pi->b];
				stk[pi->b] = mm;
				SQObjectPtr ret;
				_nmetamethodscall++;
				bool ok = Call(stk[pi->b], pi->c + 1, _stackbase + pi->b + 1, ret, false);
				_nmetamethodscall--;
				if (ok) {
					RELOAD_STK();
					stk[target] = std::move(ret);
					NEXT_SLOW();
				}
			}
			Raise_Error("attempt to call '%s'", sq_typename(t));
			goto exception_trap;
		}
		default:
			Raise_Error("attempt to call '%s'", sq_typename(clo._type));
			THROW();
		}
	}
	// Leaves the callee in a and this in a + 1, the layout OP_CALL expects with b = a.
	L_OP_PREPCALLK:
	L_OP_PREPCALL: {
		SQObjectPtr &o = stk[pi->b];
		const SQObjectPtr &key = pi->op == OP_PREPCALLK ? lits[pi->d] : stk[pi->c];
		if (key._type == OT_STRING) {
			if (o._type == OT_TABLE) {
				SQTable::HashNode *n = _table(o)->GetStr(_string(key));
				if (n && n->val._type != OT_WEAKREF) {
					stk[pi->a + 1] = o;
					stk[pi->a] = n->val;
					NEXT();
				}
			} else if (o._type == OT_INSTANCE) {
				SQInstance *inst = _instance(o);
				SQTable::HashNode *n = inst->_class->_members->GetStr(_string(key));
				if (n) {
					const SQObjectPtr &v = _isfield(n->val) ? inst->_values[_member_idx(n->val)]
															: inst->_class->_methods[_member_idx(n->val)].val;
					if (v._type != OT_WEAKREF) {
						// the copy in a+1 keeps the instance (and so `v`) alive while a is overwritten
						stk[pi->a + 1] = o;
						stk[pi->a] = v;
						NEXT();
					}
				}
			}
		}
		SAVE_IP();
		SQObjectPtr callee, thisobj;
		if (!GetForCall(o, key, callee, thisobj)) {
			Raise_IdxError(key);
			goto exception_trap;
		}
		RELOAD_STK();
		stk[pi->a + 1] = std::move(thisobj);
		stk[pi->a] = std::move(callee);
		NEXT_SLOW();
	}
	L_OP_RETURN: {
		// The inline return handles only a plain frame: no generator, constructor, root, traps,
		// varargs or hook. The value is moved out before the callee's slots are cleared, then
		// stored in the caller's target; a target of -1 drops it.
		if (!ci->_generator && !ci->_ctor && !ci->_root && !ci->_etraps && !ci->_vargs_size &&
			_debughook._type == OT_NULL) {
			SQInteger target = ci->_target;
			SQInteger oldbase = _stackbase, oldtop = _top;
			SQInteger src = pi->b ? oldbase + pi->a : -1;
			_stackbase = ci->_prevstkbase;
			_top = ci->_prevtop;
			_callsstacksize--;
			ci--;
			stk = &_stack[_stackbase];
			// every slot from the callee's base up is dead: the caller's temporaries above it go too
			if (target != -1) {
				SQObjectPtr r;
				if (src >= 0)
					r = std::move(_stack[src]);
				ClearSlots(oldbase, oldtop > _top ? oldtop : _top);
				stk[target] = std::move(r);
			} else {
				ClearSlots(oldbase, oldtop > _top ? oldtop : _top);
			}
			ip = ci->_ip;
			lits = ci->_literals;
			NEXT();
		}
		// The general path kills a returning generator, makes a constructor return its instance,
		// and leaves Execute when the frame is the root.
		SQObjectPtr retval;
		if (pi->b)
			retval = stk[pi->a];
		if (ci->_generator)
			ci->_generator->Kill();
		if (ci->_ctor)
			retval = _stack[_stackbase - 1];
		if (_debughook._type != OT_NULL) {
			SAVE_IP();
			CallDebugHook('r');
		}
		bool root = ci->_root;
		SQInteger target = ci->_target;
		LeaveFrame();
		if (root) {
			outres = std::move(retval);
			return true;
		}
		if (target != -1)
			_stack[_stackbase + target] = std::move(retval);
		goto exec_frame;
	}
	L_OP_NEWTABLE:
		// d is a size hint.
		stk[pi->a] = SQTable::Create(ss, pi->d);
		NEXT();
	L_OP_NEWARRAY: {
		SQArray *a = SQArray::Create(ss, 0);
		a->_values.reserve(pi->d);
		stk[pi->a] = a;
		NEXT();
	}
	L_OP_APPENDARRAY:
		if (stk[pi->a]._type != OT_ARRAY) {
			Raise_Error("internal VM error");
			THROW();
		}
		_array(stk[pi->a])->_values.push_back(stk[pi->b]);
		NEXT();
	// Default parameter values are read from the registers the prototype lists. Each outer value
	// comes from a local register, from the current closure's outers, or otherwise from looking
	// its name up on this.
	L_OP_CLOSURE: {
		SQClosure *cur = _closure(ci->_closure);
		SQFunctionProto *fp = _funcproto(cur->Proto()->_functions[pi->d]);
		SQObjectPtr ncp(SQClosure::Create(ss, fp));
		SQClosure *nc = _closure(ncp);
		size_t ndef = fp->_defaultparams.size();
		for (size_t n = 0; n < ndef; n++)
			nc->_defaultparams.push_back(stk[fp->_defaultparams[n]]);
		// the new closure sits in its register while symbols are looked up (a lookup can run scripts)
		stk[pi->a] = ncp;
		size_t nouters = fp->_outervalues.size();
		nc->_outervalues.resize(nouters);
		for (size_t n = 0; n < nouters; n++) {
			SQOuterVar &ov = fp->_outervalues[n];
			switch (ov._type) {
			case otLOCAL:
				nc->_outervalues[n] = stk[_integer(ov._src)];
				break;
			case otOUTER:
				nc->_outervalues[n] = cur->_outervalues[_integer(ov._src)];
				break;
			default: {
				SAVE_IP();
				SQObjectPtr v;
				if (!Get(stk[0], ov._src, v, false, true)) {
					Raise_IdxError(ov._src);
					goto exception_trap;
				}
				RELOAD_STK();
				if (nc->_outervalues.size() == nouters)
					nc->_outervalues[n] = v;
			}
			}
		}
		NEXT_SLOW();
	}
	// Saves the generator frame and passes the value to the resumer's target, or out of Execute
	// when the generator frame is the root.
	L_OP_YIELD: {
		SQGenerator *gen = ci->_generator;
		SQObjectPtr retval;
		if (pi->b)
			retval = stk[pi->a];
		if (!gen) {
			Raise_Error("internal VM error");
			THROW();
		}
		YieldFrame(gen, ip);
		bool root = ci->_root;
		SQInteger target = ci->_target;
		LeaveFrame();
		if (root) {
			outres = std::move(retval);
			return true;
		}
		if (target != -1)
			_stack[_stackbase + target] = std::move(retval);
		goto exec_frame;
	}
	L_OP_RESUME: {
		SQObjectPtr &g = stk[pi->b];
		SAVE_IP();
		if (g._type != OT_GENERATOR) {
			Raise_Error("trying to resume a '%s',only genenerator can be resumed", sq_typename(g._type));
			goto exception_trap;
		}
		// The generator's next yielded value goes to register a.
		if (!StartGenerator(_generator(g), pi->a))
			goto exception_trap;
		goto exec_frame;
	}
	L_OP_FOREACH: {
		SQObjectPtr &cont = stk[pi->a];
		SQObjectPtr &it = stk[pi->b + 2];
		// For an array the iterator holds the next index: the key gets the index, the value the
		// element, and the iterator index + 1. Past the end, the loop exits through d.
		if (cont._type == OT_ARRAY) {
			SQArray *a = _array(cont);
			SQInteger idx = it._type == OT_INTEGER ? _integer(it) : 0;
			if (idx >= 0 && idx < a->Size()) {
				stk[pi->b] = idx;
				a->Get(idx, stk[pi->b + 1]);
				it = idx + 1;
			} else {
				ip += pi->d;
			}
			NEXT();
		}
		if (cont._type == OT_GENERATOR) {
			SQGenerator *gen = _generator(cont);
			if (gen->_state == SQGenerator::eDead) {
				ip += pi->d;
				NEXT();
			}
			// key and iterator both hold the number of values taken so far
			SQInteger counter = it._type == OT_INTEGER ? _integer(it) + 1 : 0;
			stk[pi->b] = counter;
			it = counter;
			SAVE_IP();
			if (!StartGenerator(gen, pi->b + 1))
				goto exception_trap;
			goto exec_frame;
		}
		// Other containers call Next on the stack slots directly. Instances and userdata may run
		// script code, so copies are used and the results are written back after the reload.
		SAVE_IP();
		bool finished;
		if (cont._type != OT_INSTANCE && cont._type != OT_USERDATA) {
			// no script code runs for these
			if (!Next(cont, it, stk[pi->b], stk[pi->b + 1], finished))
				goto exception_trap;
			if (finished)
				ip += pi->d;
			NEXT();
		}
		SQObjectPtr contc(cont), itc(it), key, val;
		if (!Next(contc, itc, key, val, finished))
			goto exception_trap;
		RELOAD_STK();
		stk[pi->b + 2] = std::move(itc);
		if (finished) {
			ip += pi->d;
		} else {
			stk[pi->b] = std::move(key);
			stk[pi->b + 1] = std::move(val);
		}
		NEXT_SLOW();
	}
	// A dead generator at this point returned rather than yielded, so there is no value and the
	// loop ends.
	L_OP_POSTFOREACH:
		if (stk[pi->a]._type == OT_GENERATOR && _generator(stk[pi->a])->_state == SQGenerator::eDead)
			ip += pi->d;
		NEXT();
	L_OP_TYPEOF: {
		SAVE_IP();
		SQObjectPtr tmp;
		TypeOf(stk[pi->b], tmp);
		RELOAD_STK();
		stk[pi->a] = std::move(tmp);
		NEXT_SLOW();
	}
	L_OP_CLONE: {
		SAVE_IP();
		SQObjectPtr tmp;
		if (!Clone(stk[pi->b], tmp))
			goto exception_trap;
		RELOAD_STK();
		stk[pi->a] = std::move(tmp);
		NEXT_SLOW();
	}
	L_OP_INSTANCEOF: {
		SQObjectPtr &o = stk[pi->b], &c = stk[pi->c];
		if (c._type != OT_CLASS || o._type != OT_INSTANCE) {
			Raise_Error("cannot apply instanceof between a %s and a %s", sq_typename(c._type),
				sq_typename(o._type));
			THROW();
		}
		stk[pi->a] = _instance(o)->InstanceOf(_class(c));
		NEXT();
	}
	L_OP_IN:
		stk[pi->a] = InDelegateChain(stk[pi->c], stk[pi->b]);
		NEXT();
	L_OP_DELEGATE: {
		SAVE_IP();
		SQObjectPtr tmp;
		if (!DELEGATE_OP(tmp, stk[pi->b], stk[pi->c]))
			goto exception_trap;
		RELOAD_STK();
		stk[pi->a] = std::move(tmp);
		NEXT_SLOW();
	}
	L_OP_GETPARENT: {
		SAVE_IP();
		SQObjectPtr tmp;
		if (!GetParent(stk[pi->b], tmp))
			goto exception_trap;
		RELOAD_STK();
		stk[pi->a] = std::move(tmp);
		NEXT_SLOW();
	}
	L_OP_CLASS: {
		SAVE_IP();
		SQObjectPtr tmp;
		// Bit 0 of d says that b holds a base class, and bit 1 says that c holds attributes.
		if (!CreateClass(tmp, (pi->d & 1) ? pi->b : -1, (pi->d & 2) ? pi->c : -1, stk))
			goto exception_trap;
		RELOAD_STK();
		stk[pi->a] = std::move(tmp);
		NEXT_SLOW();
	}
	L_OP_VARGC:
		stk[pi->a] = ci->_vargs_size;
		NEXT();
	L_OP_GETVARGV: {
		// This frame's varargs are the _vargs_size entries of _vargsstack starting at _vargs_base.
		// A numeric index is converted to an integer and range-checked.
		SQObjectPtr &idx = stk[pi->b];
		if (ci->_vargs_size == 0) {
			Raise_Error("the function doesn't have var args");
			THROW();
		}
		if (!(idx._type & SQOBJECT_NUMERIC)) {
			Raise_Error("indexing 'vargv' with %s", sq_typename(idx._type));
			THROW();
		}
		SQInteger n = tointeger(idx);
		if (n < 0 || n >= ci->_vargs_size) {
			Raise_Error("vargv index out of range");
			THROW();
		}
		stk[pi->a] = _vargsstack[ci->_vargs_base + n];
		NEXT();
	}
	// The trap keeps the frame base, the handler address (relative to the next instruction) and
	// the register that will receive the error.
	L_OP_PUSHTRAP: {
		SQExceptionTrap t;
		t._stackbase = _stackbase;
		t._ip = ip + pi->d;
		t._extarget = pi->a;
		_etraps.push_back(t);
		ci->_etraps++;
		NEXT();
	}
	// d exceeds 1 when a break or continue leaves several try blocks at once.
	L_OP_POPTRAP:
		if (ci->_etraps < pi->d) {
			Raise_Error("internal VM error");
			THROW();
		}
		for (SQInteger n = 0; n < pi->d; n++) {
			_etraps.pop_back();
			ci->_etraps--;
		}
		NEXT();
	L_OP_THROW:
		_lasterror = stk[pi->a];
		THROW();
	// Postfix increment of register b: a gets the old value and b gets the value plus d.
	L_OP_PINC: {
		SQObjectPtr &v = stk[pi->b];
		if (v._type == OT_INTEGER) {
			SQInteger old = _integer(v);
			v = (SQInteger)((uint32_t)old + (uint32_t)pi->d);
			stk[pi->a] = old;
			NEXT();
		}
		SAVE_IP();
		SQObjectPtr old(v), res;
		if (!ArithOp(OP_ADD, res, old, SQObjectPtr((SQInteger)pi->d)))
			goto exception_trap;
		RELOAD_STK();
		stk[pi->b] = std::move(res);
		stk[pi->a] = std::move(old);
		NEXT_SLOW();
	}
	// COMPARITH packs the operator in d's low byte, the value register in bits 8 to 15 and a
	// literal-key flag in bit 16. INCF and PINCF hold a signed delta in the low byte and the flag
	// in bit 8. An integer own table slot or instance field is updated in place for addition,
	// subtraction and multiplication. Everything else goes through Get, ArithOp and Set on copies.
	// PINCF yields the old value; the others yield the new one.
	L_OP_INCF:
	L_OP_PINCF:
	L_OP_COMPARITH: {
		bool keylit = pi->op == OP_COMPARITH ? (pi->d & 0x10000) != 0 : (pi->d & 0x100) != 0;
		const SQObjectPtr &key = keylit ? lits[pi->c] : stk[pi->c];
		SQObjectPtr &obj = stk[pi->b];
		SQInteger op = pi->op == OP_COMPARITH ? (pi->d & 0xff) : OP_ADD;
		SQInteger delta = (SQInteger)(int8_t)(pi->d & 0xff);
		// own table slots and instance fields holding integers are updated in place
		SQObjectPtr *slot = nullptr;
		if (key._type == OT_STRING) {
			if (obj._type == OT_TABLE) {
				SQTable::HashNode *n = _table(obj)->GetStr(_string(key));
				if (n)
					slot = &n->val;
			} else if (obj._type == OT_INSTANCE) {
				SQInstance *inst = _instance(obj);
				SQTable::HashNode *n = inst->_class->_members->GetStr(_string(key));
				if (n && _isfield(n->val))
					slot = &inst->_values[_member_idx(n->val)];
			}
		}
		if (slot && slot->_type == OT_INTEGER) {
			bool isint = true;
			SQInteger ival = delta;
			if (pi->op == OP_COMPARITH) {
				const SQObjectPtr &v = stk[(pi->d >> 8) & 0xff];
				isint = v._type == OT_INTEGER;
				ival = _integer(v);
			}
			if (isint && op != OP_DIV && op != OP_MOD) {
				uint32_t x = (uint32_t)_integer(*slot), y = (uint32_t)ival;
				SQInteger old = _integer(*slot);
				SQInteger res = (SQInteger)(op == OP_ADD ? x + y : op == OP_SUB ? x - y : x * y);
				*slot = res;
				stk[pi->a] = pi->op == OP_PINCF ? old : res;
				NEXT();
			}
		}
		SAVE_IP();
		SQObjectPtr objc(obj), keyc(key), old, res;
		if (!Get(objc, keyc, old, false, ISTHIS(objc))) {
			Raise_IdxError(keyc);
			goto exception_trap;
		}
		if (pi->op == OP_COMPARITH) {
			SQObjectPtr val(stk[(pi->d >> 8) & 0xff]);
			if (!ArithOp(op, res, old, val))
				goto exception_trap;
		} else if (!ArithOp(OP_ADD, res, old, SQObjectPtr(delta))) {
			goto exception_trap;
		}
		// 2.2 drops a failed write here; a value refused by a `_set` handler raises its error
		if (!Set(objc, keyc, res, ISTHIS(objc)) && _valuerefused) {
			_valuerefused = false;
			goto exception_trap;
		}
		RELOAD_STK();
		stk[pi->a] = pi->op == OP_PINCF ? old : res;
		NEXT_SLOW();
	}
// The error handler is called when raiseerror is set and this activation has no trap, or whenever
// all exceptions are notified. The unwind runs frame by frame: the innermost frame with a trap
// resumes at its handler with the error in the trap's register, and frames without one are left,
// killing a generator. Reaching the root frame makes Execute return false, with the error kept in
// _lasterror.
exception_trap: {
	SQObjectPtr currerror = _lasterror;
	bool caught = (SQInteger)_etraps.size() > traps_base;
	if ((raiseerror && !caught) || ss->_notifyallexceptions)
		CallErrorHandler(currerror);
	while (ci) {
		if (ci->_etraps > 0) {
			SQExceptionTrap &t = _etraps.top();
			ci->_ip = t._ip;
			_stack[_stackbase + t._extarget] = currerror;
			_etraps.pop_back();
			ci->_etraps--;
			goto exec_frame;
		}
		if (ci->_generator)
			ci->_generator->Kill();
		bool root = ci->_root;
		LeaveFrame();
		if (root)
			break;
	}
	_lasterror = currerror;
	return false;
}
}
