// VM objects, errors and conversions, native calls, suspension and the hooks.
#include "sqvm.h"
#include "sqarray.h"
#include "sqclass.h"
#include "sqtable.h"
#include "sqfuncproto.h"
#include <sqwhere.h>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

static void *reserve_memory(size_t bytes)
{
	// MAP_NORESERVE takes address space without committing memory; pages are backed only when
	// first written. A failed reservation ends the process.
	void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	if (p == MAP_FAILED) {
		fprintf(stderr, "squirrel: cannot reserve %zu bytes of address space\n", bytes);
		abort();
	}
	return p;
}

// Reserved stacks of closed main VMs, kept for new ones: reserving and releasing address space costs far
// more than a short-lived VM. Slots [0, stackinit) are constructed null values.
namespace {
// `stackinit` counts the slots already constructed in `stack`; `calls` is the call-info block
// reserved with it.
struct ReservedStacks {
	SQObjectPtr *stack;
	SQInteger stackinit;
	CallInfo *calls;
};

// Both blocks are sized for the hard maxima, so the main VM never has to move its stack or call
// list.
constexpr size_t STACK_BYTES = sizeof(SQObjectPtr) * SQ_MAX_STACK;
constexpr size_t CALLS_BYTES = sizeof(CallInfo) * SQ_MAX_CALLS;
constexpr size_t POOL_SIZE = 16;
// a pooled stack keeps this many constructed slots; the pages above go back to the system
constexpr SQInteger POOL_KEEP_SLOTS = 4096;
constexpr size_t POOL_KEEP_CALLS = 1024;
// the smallest heap stack and call list of a thread
constexpr SQInteger THREAD_MIN_SLOTS = 16;
constexpr SQInteger THREAD_MIN_CALLS = 4;

std::mutex g_poolmutex;
ReservedStacks g_pool[POOL_SIZE];
size_t g_poolcount = 0;

// Rounds up to a whole page; e.g. with 4096-byte pages, 5000 bytes become 8192.
size_t page_round(size_t bytes)
{
	size_t page = (size_t)sysconf(_SC_PAGESIZE);
	return (bytes + page - 1) / page * page;
}

ReservedStacks take_stacks()
{
	{
		std::lock_guard<std::mutex> lock(g_poolmutex);
		// Reuses the most recently pooled pair. Otherwise it reserves fresh blocks with no slots
		// constructed.
		if (g_poolcount)
			return g_pool[--g_poolcount];
	}
	return {(SQObjectPtr *)reserve_memory(STACK_BYTES), 0, (CallInfo *)reserve_memory(CALLS_BYTES)};
}

void give_stacks(ReservedStacks r)
{
	// Only a VM that constructed more than POOL_KEEP_SLOTS slots gives pages back. MADV_DONTNEED
	// on private anonymous memory makes those pages read as zeros again. `stackinit` drops to the
	// slots that fit in the page-rounded kept part.
	if (r.stackinit > POOL_KEEP_SLOTS) {
		// a deep VM: drop what it touched above the kept part
		size_t keep = page_round(sizeof(SQObjectPtr) * POOL_KEEP_SLOTS);
		madvise((char *)r.stack + keep, STACK_BYTES - keep, MADV_DONTNEED);
		r.stackinit = (SQInteger)(keep / sizeof(SQObjectPtr));
		size_t keepcalls = page_round(sizeof(CallInfo) * POOL_KEEP_CALLS);
		madvise((char *)r.calls + keepcalls, CALLS_BYTES - keepcalls, MADV_DONTNEED);
	}
	{
		std::lock_guard<std::mutex> lock(g_poolmutex);
		// Past 16 pooled pairs, the blocks are unmapped instead.
		if (g_poolcount < POOL_SIZE) {
			g_pool[g_poolcount++] = r;
			return;
		}
	}
	munmap(r.stack, STACK_BYTES);
	munmap(r.calls, CALLS_BYTES);
}

// Heap stacks are built with placement new, so each slot is destroyed before the raw block is
// freed.
void free_heap_stack(SQObjectPtr *stack, SQInteger n)
{
	for (SQInteger i = 0; i < n; i++)
		stack[i].~SQObjectPtr();
	sq_vm_free(stack, sizeof(SQObjectPtr) * (size_t)n);
}
} // namespace

SQVM::SQVM(SQSharedState *ss) : SQCollectable(ss) {}

SQVM::~SQVM()
{
	// Retired blocks are freed first. A main VM's reserved stack then returns to the pool with its
	// slots nulled. A thread's heap stack and call list are freed.
	ReleaseRetired();
	if (!_stack)
		return;
	if (_fixedstack) {
		// the slots stay constructed (and null) for the next VM
		for (SQInteger i = 0; i < _stackinit; i++)
			_stack[i].Null();
		give_stacks({_stack, _stackinit, _callsstack});
		return;
	}
	free_heap_stack(_stack, _stackinit);
	sq_vm_free(_callsstack, sizeof(CallInfo) * (size_t)_callscap);
}

// With no friend this is a main VM: it takes reserved stacks and a fresh root table. A thread
// shares its friend's root table, error handler and debug hook. Its empty heap stack is grown by
// EnsureStack, and its call list grows on the first PushCallInfo.
bool SQVM::Init(SQVM *friendvm, SQInteger stacksize)
{
	if (!friendvm) {
		ReservedStacks r = take_stacks();
		_fixedstack = true;
		_stack = r.stack;
		_stackinit = r.stackinit;
		_callsstack = r.calls;
		_callscap = SQ_MAX_CALLS;
	}
	// A non-positive size asks for 1024 slots.
	EnsureStack(stacksize > 0 ? stacksize : 1024);
	if (friendvm) {
		_roottable = friendvm->_roottable;
		_errorhandler = friendvm->_errorhandler;
		_debughook = friendvm->_debughook;
	} else {
		_roottable = SQTable::Create(_sharedstate, 0);
	}
	return true;
}

void SQVM::GrowStack(SQInteger size)
{
	if (size > SQ_MAX_STACK) {
		fprintf(stderr, "squirrel: value stack exhausted\n");
		abort();
	}
	// The new size is the larger of twice the constructed count and the request. It is at least
	// 256 slots on the main VM or 16 on a thread, capped at SQ_MAX_STACK. E.g. a thread with 16
	// slots asking for 20 gets 32.
	SQInteger n = _stackinit * 2;
	if (n < size)
		n = size;
	SQInteger least = _fixedstack ? 256 : THREAD_MIN_SLOTS;
	if (n < least)
		n = least;
	if (n > SQ_MAX_STACK)
		n = SQ_MAX_STACK;
	// The reserved stack only constructs the new slots in place, so its address stays the same.
	if (_fixedstack) {
		for (SQInteger i = _stackinit; i < n; i++)
			new (&_stack[i]) SQObjectPtr();
		_stackinit = n;
		return;
	}
	SQObjectPtr *ns = (SQObjectPtr *)sq_vm_malloc(sizeof(SQObjectPtr) * (size_t)n);
	for (SQInteger i = 0; i < _stackinit; i++)
		new (&ns[i]) SQObjectPtr(_stack[i]);
	for (SQInteger i = _stackinit; i < n; i++)
		new (&ns[i]) SQObjectPtr();
	// The old block is retired rather than freed, so values read through references taken before
	// the move stay valid.
	if (_stack)
		_retired.push_back({_stack, _stackinit, nullptr});
	_stack = ns;
	_stackinit = n;
}

void SQVM::GrowCalls()
{
	// Doubles with a floor of 4 and a cap of SQ_MAX_CALLS; e.g. 0 gives 4, and 4 gives 8.
	SQInteger n = _callscap * 2;
	if (n < THREAD_MIN_CALLS)
		n = THREAD_MIN_CALLS;
	if (n > SQ_MAX_CALLS)
		n = SQ_MAX_CALLS;
	CallInfo *nc = (CallInfo *)sq_vm_malloc(sizeof(CallInfo) * (size_t)n);
	if (_callsstacksize)
		memcpy(nc, _callsstack, sizeof(CallInfo) * (size_t)_callsstacksize);
	// `ci` is rebased into the new block. A retired call block stores its byte size in `size` and
	// has a null `stack`.
	if (ci)
		ci = nc + (ci - _callsstack);
	if (_callsstack)
		_retired.push_back({nullptr, (SQInteger)(sizeof(CallInfo) * (size_t)_callscap), _callsstack});
	_callsstack = nc;
	_callscap = n;
}

void SQVM::ReleaseRetired()
{
	// moved out of the vector first: a released value's destructor can reach this VM again
	std::vector<RetiredBlock> blocks;
	blocks.swap(_retired);
	for (RetiredBlock &b : blocks) {
		if (b.stack)
			free_heap_stack(b.stack, b.size);
		else
			sq_vm_free(b.calls, (size_t)b.size);
	}
}

bool SQVM::PushCallInfo()
{
	// Refuses at SQ_MAX_CALLS. Below that, the call list grows only when it is full, and `ci` is
	// left on the pushed entry.
	if (_callsstacksize >= SQ_MAX_CALLS)
		return false;
	if (_callsstacksize >= _callscap)
		GrowCalls();
	ci = &_callsstack[_callsstacksize++];
	return true;
}

void SQVM::Remove(SQInteger n)
{
	// Turns an API index into a slot: positive indices count from the frame base, starting at 1,
	// and negative ones from the top (-1 is the top slot). Higher slots shift down one, and the
	// vacated top slot is nulled.
	n = n >= 0 ? n + _stackbase - 1 : _top + n;
	for (SQInteger i = n; i < _top - 1; i++)
		_stack[i] = _stack[i + 1];
	_stack[_top - 1].Null();
	_top--;
}

void SQVM::Finalize()
{
	// Drops every reference the VM holds, including all constructed slots and retired blocks, and
	// resets the frame state to empty.
	_roottable.Null();
	_lasterror.Null();
	_errorhandler.Null();
	_debughook.Null();
	for (SQInteger i = 0; i < _stackinit; i++)
		_stack[i].Null();
	ReleaseRetired();
	_vargsstack.resize(0);
	_etraps.resize(0);
	_callsstacksize = 0;
	ci = nullptr;
	_top = _stackbase = 0;
}

void SQVM::Mark(SQGC &gc)
{
	gc.MarkObject(_roottable);
	gc.MarkObject(_lasterror);
	gc.MarkObject(_errorhandler);
	gc.MarkObject(_debughook);
	// Slots above the top are dead (a frame's end clears them): stale registers there must not keep
	// a cycle alive through this collection, only to be dropped right after it.
	for (SQInteger i = 0; i < _top; i++)
		gc.MarkObject(_stack[i]);
	// Retired stack blocks can still be read through old references, so their values are kept
	// alive as well.
	for (RetiredBlock &b : _retired)
		for (SQInteger i = 0; b.stack && i < b.size; i++)
			gc.MarkObject(b.stack[i]);
	for (size_t i = 0; i < _vargsstack.size(); i++)
		gc.MarkObject(_vargsstack[i]);
}

// ---- errors ----

bool SQVM::Raise_Error(const SQChar *fmt, ...)
{
	char buf[512];
	va_list vl;
	va_start(vl, fmt);
	// Messages longer than 511 characters are truncated.
	vsnprintf(buf, sizeof(buf), fmt, vl);
	va_end(vl);
	_lasterror = SQString::Create(_sharedstate, buf);
	return false;
}

bool SQVM::Raise_Error(const SQObjectPtr &desc)
{
	_lasterror = desc;
	return false;
}

// A string is returned as it is and numbers are formatted; any other value gives its type name.
SQString *SQVM::PrintObjVal(const SQObject &o)
{
	char buf[64];
	switch (o._type) {
	case OT_STRING:
		return o._unVal.pString;
	case OT_INTEGER:
		snprintf(buf, sizeof(buf), "%d", o._unVal.nInteger);
		return SQString::Create(_sharedstate, buf);
	case OT_FLOAT:
		snprintf(buf, sizeof(buf), "%.14g", (double)o._unVal.fFloat);
		return SQString::Create(_sharedstate, buf);
	default:
		return SQString::Create(_sharedstate, sq_typename(o._type));
	}
}

bool SQVM::Raise_IdxError(const SQObject &o)
{
	SQObjectPtr s(PrintObjVal(o));
	return Raise_Error("the index '%.50s' does not exist", _string(s)->_val);
}

// A refused value has already left its own error, so only the flag is cleared; it covers one
// failed write.
bool SQVM::Raise_SetError(const SQObject &key)
{
	if (!_valuerefused)
		return Raise_IdxError(key);
	_valuerefused = false;
	return false;
}

bool SQVM::Raise_CompareError(const SQObject &o1, const SQObject &o2)
{
	SQObjectPtr s1(PrintObjVal(o1)), s2(PrintObjVal(o2));
	return Raise_Error("comparsion between '%.50s' and '%.50s'", _string(s1)->_val, _string(s2)->_val);
}

// Bit i of a parameter type mask is named by entry i when the expected types are listed.
static const SQObjectType g_typebits[16] = {OT_NULL, OT_INTEGER, OT_FLOAT, OT_BOOL, OT_STRING, OT_TABLE, OT_ARRAY,
	OT_USERDATA, OT_CLOSURE, OT_NATIVECLOSURE, OT_GENERATOR, OT_USERPOINTER, OT_THREAD, OT_FUNCPROTO, OT_CLASS,
	OT_INSTANCE};

bool SQVM::Raise_ParamTypeError(SQInteger nparam, SQInteger typemask, SQInteger type)
{
	char exptypes[256];
	size_t len = 0;
	exptypes[0] = 0;
	bool first = true;
	// Each set bit adds a type name, joined with '|'.
	for (int i = 0; i < 16; i++) {
		if (typemask & (1 << i)) {
			len += snprintf(exptypes + len, sizeof(exptypes) - len, "%s%s", first ? "" : "|",
				sq_typename(g_typebits[i]));
			first = false;
			if (len >= sizeof(exptypes))
				break;
		}
	}
	return Raise_Error("parameter %d has an invalid type '%s' ; expected: '%s'", nparam,
		sq_typename((SQObjectType)type), exptypes);
}

// ---- conversions ----

static std::atomic<uint32_t> g_serial{0x00A30000u};

// A ref-counted object gets a serial on first request, taken from a shared atomic counter that
// steps by 16, so repeated prints show the same number. A user pointer shows its low 32 address
// bits, and other values show 0.
static uint32_t object_id(const SQObject &o)
{
	if (ISREFCOUNTED(o._type)) {
		SQRefCounted *r = o._unVal.pRefCounted;
		if (!r->_serial)
			r->_serial = g_serial.fetch_add(16, std::memory_order_relaxed);
		return r->_serial;
	}
	if (o._type == OT_USERPOINTER)
		return (uint32_t)(uintptr_t)o._unVal.pUserPointer;
	return 0;
}

bool SQVM::GetMM(const SQObjectPtr &o, SQMetaMethod mm, SQObjectPtr &closure)
{
	// Only tables, userdata and instances are asked for a metamethod; any other type reports none.
	switch (o._type) {
	case OT_TABLE:
	case OT_USERDATA:
	case OT_INSTANCE:
		return _delegable(o)->GetMetaMethod(this, mm, closure);
	default:
		return false;
	}
}

bool SQVM::CallMM(SQObjectPtr &mm, const SQObjectPtr &self, SQInteger nargs, const SQObjectPtr *args,
	SQObjectPtr &outres)
{
	// Arguments, at most 3, are copied before EnsureStack can move a thread's stack, which `args`
	// may point into.
	SQObjectPtr a[3];
	for (SQInteger i = 0; i < nargs; i++)
		a[i] = args[i];
	if (!EnsureStack(_top + nargs + 2 + MIN_STACK_OVERHEAD))
		return Raise_Error("stack overflow");
	// The metamethod sits at `base` with `self` as its first argument. The pushed slots are popped
	// whatever the call's result.
	SQInteger base = _top;
	Push(mm);
	Push(self);
	for (SQInteger i = 0; i < nargs; i++)
		Push(a[i]);
	// Counted so that Suspend refuses while a metamethod runs.
	_nmetamethodscall++;
	bool ok = Call(_stack[base], nargs + 1, base + 1, outres, false);
	_nmetamethodscall--;
	Pop(nargs + 2);
	return ok;
}

void SQVM::ToString(const SQObjectPtr &o, SQObjectPtr &res)
{
	char buf[64];
	switch (o._type) {
	case OT_STRING:
		res = o;
		return;
	case OT_FLOAT:
		snprintf(buf, sizeof(buf), "%g", (double)o._unVal.fFloat);
		break;
	case OT_INTEGER:
		snprintf(buf, sizeof(buf), "%d", o._unVal.nInteger);
		break;
	case OT_BOOL:
		snprintf(buf, sizeof(buf), "%s", o._unVal.nInteger ? "true" : "false");
		break;
	case OT_TABLE:
	case OT_USERDATA:
	case OT_INSTANCE: {
		SQObjectPtr mm, r;
		// A `_tostring` result is used only when it is a string. Otherwise, or on failure, the
		// generic "(type : 0x...)" form with the object's serial is used.
		if (GetMM(o, MT_TOSTRING, mm) && CallMM(mm, o, 0, nullptr, r) && r._type == OT_STRING) {
			res = r;
			return;
		}
	}
		[[fallthrough]];
	default:
		snprintf(buf, sizeof(buf), "(%s : 0x%08X)", sq_typename(o._type), object_id(o));
	}
	res = SQString::Create(_sharedstate, buf);
}

bool SQVM::StringCat(const SQObjectPtr &str, const SQObjectPtr &obj, SQObjectPtr &dest)
{
	SQObjectPtr a, b;
	ToString(str, a);
	ToString(obj, b);
	SQInteger l = _string(a)->_len, ol = _string(b)->_len;
	// The sum is taken in 64 bits before it is compared with the limit.
	if ((int64_t)l + ol > SQ_MAX_STRING_LEN)
		return Raise_Error("string too long");
	// The joined text is assembled in the shared state's scratch pad, then copied into a new
	// string.
	SQChar *s = _sharedstate->GetScratchPad(l + ol + 1);
	memcpy(s, _string(a)->_val, (size_t)l);
	memcpy(s + l, _string(b)->_val, (size_t)ol);
	dest = SQString::Create(_sharedstate, s, l + ol);
	return true;
}

bool SQVM::TypeOf(const SQObjectPtr &obj, SQObjectPtr &dest)
{
	SQObjectPtr mm;
	// A `_typeof` result is used whatever its type. Without one, or on failure, the built-in type
	// name is used and the call still reports success.
	if (GetMM(obj, MT_TYPEOF, mm)) {
		SQObjectPtr r;
		if (CallMM(mm, obj, 0, nullptr, r)) {
			dest = r;
			return true;
		}
	}
	dest = SQString::Create(_sharedstate, sq_typename(obj._type));
	return true;
}

// ---- natives, calls, suspension ----

// Where each thread's innermost native call was made from, for a watchdog on another thread that
// finds a thread stuck inside a native (sq_stuck_native_where). The slots are never freed: a
// watcher may read one while its thread ends.
namespace {
// A thread claims a slot at its first native call; the owner writes it, and a watchdog thread
// reads it through the atomics. `notedCalls` and `notedInside` are touched only by the watcher.
struct NativeCallPlace {
	std::atomic<bool> used{false};
	std::atomic<unsigned> calls{0}; // native calls entered, moved only by the owning thread
	std::atomic<int> depth{0};
	std::atomic<SQFunctionProto *> proto{nullptr}; // the script function that made the call, or null
	std::atomic<const SQInstruction *> ip{nullptr};
	unsigned notedCalls = 0; // the watcher's previous look
	bool notedInside = false;
};
constexpr int NATIVE_CALL_PLACES = 64;
NativeCallPlace native_call_places[NATIVE_CALL_PLACES];

struct ThreadNativeCallPlace {
	NativeCallPlace *place = nullptr;
	bool claimed = false;
	// Hands the slot back when the thread ends.
	~ThreadNativeCallPlace()
	{
		if (!place)
			return;
		place->depth.store(0, std::memory_order_relaxed);
		place->used.store(false, std::memory_order_release);
		place = nullptr; // calls made by later destructors of the thread go unnoted
	}
};
thread_local ThreadNativeCallPlace thread_native_call_place;

// Null when every slot is taken: the thread's calls go unnoted.
NativeCallPlace *this_thread_native_call_place()
{
	// The claim is tried once per thread. If all 64 slots are taken then, the thread stays unnoted
	// even after others free theirs.
	ThreadNativeCallPlace &t = thread_native_call_place;
	if (!t.claimed) {
		t.claimed = true;
		for (NativeCallPlace &p : native_call_places) {
			bool free_slot = false;
			if (p.used.compare_exchange_strong(free_slot, true)) {
				t.place = &p;
				break;
			}
		}
	}
	return t.place;
}

// Notes the calling script's place for the native call's length; a native called from a native
// keeps the place of the script below it.
struct NativeCallMark {
	NativeCallPlace *place;
	SQFunctionProto *outerProto = nullptr;
	const SQInstruction *outerIp = nullptr;
	// Saves the outer place and restores it in the destructor, so nested natives unwind in order.
	// `depth` counts open native calls, and `calls` counts every entry, published with release
	// order for the watcher.
	NativeCallMark(const CallInfo *caller) : place(this_thread_native_call_place())
	{
		if (!place)
			return;
		outerProto = place->proto.load(std::memory_order_relaxed);
		outerIp = place->ip.load(std::memory_order_relaxed);
		if (caller && caller->_closure._type == OT_CLOSURE) {
			place->proto.store(_closure(caller->_closure)->Proto(), std::memory_order_relaxed);
			place->ip.store(caller->_ip, std::memory_order_relaxed);
		}
		place->depth.store(place->depth.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
		place->calls.store(place->calls.load(std::memory_order_relaxed) + 1, std::memory_order_release);
	}
	~NativeCallMark()
	{
		if (!place)
			return;
		place->proto.store(outerProto, std::memory_order_relaxed);
		place->ip.store(outerIp, std::memory_order_relaxed);
		place->depth.store(place->depth.load(std::memory_order_relaxed) - 1, std::memory_order_release);
	}
};
} // namespace

void sq_note_native_calls(void)
{
	for (NativeCallPlace &p : native_call_places) {
		// The watcher's first look: for each slot, it records the call count and whether its
		// thread is inside a native now.
		p.notedCalls = p.calls.load(std::memory_order_acquire);
		p.notedInside = p.used.load(std::memory_order_acquire) && p.depth.load(std::memory_order_acquire) > 0;
	}
}

const char *sq_stuck_native_where(void)
{
	static char text[512];
	for (NativeCallPlace &p : native_call_places) {
		// A slot counts as stuck only if its thread was inside a native at the last note and has
		// started no native call since. The result is "source:line (function)" in a static buffer
		// that the next call overwrites.
		if (!p.notedInside || !p.used.load(std::memory_order_acquire) ||
			p.depth.load(std::memory_order_acquire) <= 0 || p.calls.load(std::memory_order_acquire) != p.notedCalls)
			continue;
		const SQFunctionProto *f = p.proto.load(std::memory_order_acquire);
		const SQInstruction *ip = p.ip.load(std::memory_order_acquire);
		if (!f || !ip)
			continue;
		// the saved place is past the call instruction
		if (ip > f->_instructions._vals)
			ip--;
		const char *source = f->_sourcename._type == OT_STRING ? _string(f->_sourcename)->_val : "?";
		const char *name = f->_name._type == OT_STRING ? _string(f->_name)->_val : "?";
		snprintf(text, sizeof(text), "%s:%d (%s)", source, (int)f->GetLine(ip), name);
		return text;
	}
	return nullptr;
}

bool SQVM::CallNative(SQNativeClosure *nclosure, SQInteger nargs, SQInteger newbase, SQObjectPtr &retval, bool &suspend,
	bool *started)
{
	suspend = false;
	if (started)
		*started = false;
	SQInteger nparamscheck = nclosure->_nparamscheck;
	// Nested native calls on this VM are limited to SQ_MAX_NATIVE_CALLS.
	if (_nnativecalls + 1 > SQ_MAX_NATIVE_CALLS)
		return Raise_Error("Native stack overflow");
	// A positive `_nparamscheck` demands exactly that many arguments, `this` included; a negative
	// one demands at least its magnitude. E.g. -2 accepts 2 or more.
	if (nparamscheck && ((nparamscheck > 0 && nparamscheck != nargs) || (nparamscheck < 0 && nargs < -nparamscheck)))
		return Raise_Error("wrong number of parameters");
	size_t tcs = nclosure->_typecheck.size();
	// Each argument whose mask is not -1 must have its type bit in the mask; arguments past the
	// mask list go unchecked. Errors number the parameters from 0, with `this` as 0.
	if (tcs) {
		for (SQInteger i = 0; i < nargs && i < (SQInteger)tcs; i++) {
			SQInteger mask = nclosure->_typecheck[i];
			if (mask != -1 && !(_stack[newbase + i]._type & mask))
				return Raise_ParamTypeError(i, mask, _stack[newbase + i]._type);
		}
	}
	SQInteger nouters = (SQInteger)nclosure->_outervalues.size();
	SQInteger newtop = newbase + nargs + nouters;
	if (!EnsureStack(newtop + MIN_STACK_OVERHEAD))
		return Raise_Error("stack overflow");
	// Outer values go right after the arguments, where the native reads them as extra stack slots.
	for (SQInteger i = 0; i < nouters; i++)
		_stack[newbase + nargs + i] = nclosure->_outervalues[i];
	// A weakly held environment becomes `this` as the object it refers to.
	if (nclosure->_env._type == OT_WEAKREF)
		_stack[newbase] = _weakref(nclosure->_env)->_obj;
	if (!PushCallInfo())
		return Raise_Error("stack overflow");
	// A native frame has no instructions or literals, and its `_target` is -1.
	ci->_ip = nullptr;
	ci->_literals = nullptr;
	ci->_closure._type = OT_NATIVECLOSURE;
	ci->_closure._unVal.raw = 0;
	ci->_closure._unVal.pNativeClosure = nclosure;
	ci->_generator = nullptr;
	ci->_etraps = 0;
	ci->_prevstkbase = _stackbase;
	ci->_prevtop = _top;
	ci->_target = -1;
	ci->_vargs_base = (SQInteger)_vargsstack.size();
	ci->_vargs_size = 0;
	ci->_root = false;
	ci->_ctor = false;
	_stackbase = newbase;
	_top = newtop;
	_nnativecalls++;
	if (started)
		*started = true;
	SQInteger ret;
	{
		// The caller's entry, one below the new one, records which script line made the call; the
		// mark ends as soon as the native returns.
		NativeCallMark mark(ci > _callsstack ? ci - 1 : nullptr);
		ret = (nclosure->_function)(this);
	}
	_nnativecalls--;
	bool ok = true;
	// SQ_SUSPEND_FLAG suspends, passing the top value (or null). A negative result is an error
	// left in `_lasterror`. A positive one returns the top of the native's stack, and 0 returns
	// null.
	if (ret == SQ_SUSPEND_FLAG) {
		suspend = true;
		retval = _top > newbase ? _stack[_top - 1] : SQObjectPtr();
	} else if (ret < 0) {
		ok = false;
	} else if (ret > 0 && _top > newbase) {
		retval = _stack[_top - 1];
	} else {
		retval.Null();
	}
	// `last` reaches slots the native pushed beyond its initial top, so ClearSlots releases them
	// too.
	SQInteger last = _top > newtop ? _top : newtop;
	_stackbase = ci->_prevstkbase;
	_top = ci->_prevtop;
	_callsstacksize--;
	ci = _callsstacksize ? &_callsstack[_callsstacksize - 1] : nullptr;
	// every slot from the callee's base up is dead, the caller's temporaries above it included
	ClearSlots(newbase, last > _top ? last : _top);
	return ok;
}

bool SQVM::Call(SQObjectPtr &closure, SQInteger nargs, SQInteger stackbase, SQObjectPtr &outres, bool raiseerror)
{
	// Script closures run in Execute. Natives run one C nesting level deeper, counted both per VM
	// and across the shared state. A class call creates an instance, runs any constructor with the
	// instance as `this`, and returns the instance, not the constructor's result. Other types
	// return false without raising an error.
	switch (closure._type) {
	case OT_CLOSURE:
		return Execute(closure, nargs, stackbase, outres, raiseerror);
	case OT_NATIVECLOSURE: {
		bool suspend;
		if (!CanNest())
			return Raise_Error("Native stack overflow");
		_cnesting++;
		_sharedstate->_cnesting++;
		bool started;
		bool ok = CallNative(_nativeclosure(closure), nargs, stackbase, outres, suspend, &started);
		_cnesting--;
		_sharedstate->_cnesting--;
		// a call refused before the native runs (argument count or types) reports nothing here
		if (!ok && raiseerror && started) {
			SQObjectPtr e(_lasterror);
			CallErrorHandler(e);
		}
		return ok;
	}
	case OT_CLASS: {
		SQObjectPtr constr, temp;
		SQObjectPtr cls(closure);
		CreateClassInstance(_class(cls), outres, constr);
		if (constr._type != OT_NULL) {
			_stack[stackbase] = outres;
			SQObjectPtr inst(outres);
			if (!Call(constr, nargs, stackbase, temp, raiseerror))
				return false;
			outres = inst;
		}
		return true;
	}
	default:
		return false;
	}
}

bool SQVM::CallErrorHandler(SQObjectPtr &error)
{
	// Skipped when no handler is callable, while the debug hook runs, or beyond 4 nested handler
	// calls. The handler gets the root table as `this` and the error; its own failure is ignored,
	// and the result is always true.
	if (_errorhandler._type != OT_CLOSURE && _errorhandler._type != OT_NATIVECLOSURE)
		return true;
	if (_debughookrunning)
		return true;
	if (_inerrorhandler > 4)
		return true;
	_inerrorhandler++;
	SQObjectPtr err(error), ret;
	SQInteger base = _top;
	if (EnsureStack(_top + 3 + MIN_STACK_OVERHEAD)) {
		Push(_errorhandler);
		Push(_roottable);
		Push(err);
		Call(_stack[base], 2, base + 1, ret, false);
		Pop(3);
	}
	_inerrorhandler--;
	return true;
}

SQInteger SQVM::GetCurrentLine(CallInfo *c)
{
	// Native frames and frames without an ip report -1. The saved ip is past the running
	// instruction, so it steps back one, except at the first instruction.
	if (c->_closure._type != OT_CLOSURE || !c->_ip)
		return -1;
	SQFunctionProto *f = _closure(c->_closure)->Proto();
	const SQInstruction *ip = c->_ip;
	if (ip > f->_instructions._vals)
		ip--;
	return f->GetLine(ip);
}

void SQVM::CallDebugHook(SQInteger type, SQInteger forcedline)
{
	// Only script frames are reported, and never from inside the hook itself. The hook receives
	// the root table, event type, source name, line and function name; a nonzero `forcedline`
	// replaces the current line.
	if (_debughookrunning || !ci || ci->_closure._type != OT_CLOSURE)
		return;
	_debughookrunning = true;
	SQFunctionProto *func = _closure(ci->_closure)->Proto();
	SQInteger line = forcedline ? forcedline : GetCurrentLine(ci);
	SQInteger base = _top;
	if (EnsureStack(_top + 6 + MIN_STACK_OVERHEAD)) {
		SQObjectPtr ret;
		Push(_debughook);
		Push(_roottable);
		Push(SQObjectPtr(type));
		Push(func->_sourcename);
		Push(SQObjectPtr(line));
		Push(func->_name);
		Call(_stack[base], 5, base + 1, ret, false);
		Pop(6);
	}
	_debughookrunning = false;
}

bool SQVM::Suspend()
{
	if (_suspended)
		return Raise_Error("cannot suspend an already suspended vm");
	// the suspending native and the VM's run that called it
	if (_nnativecalls != 2 || _nmetamethodscall)
		return Raise_Error("cannot suspend through native calls/metamethods");
	return true;
}

bool SQVM::WakeUp(bool wakeupret, SQObjectPtr &retval, bool raiseerror, bool throwerror)
{
	if (!_suspended)
		return Raise_Error("cannot resume a vm that is not running any code");
	// The register the suspending call targeted receives the top value when `wakeupret` is set, or
	// null otherwise; the top value is then popped.
	if (_suspended_target != -1) {
		if (wakeupret)
			_stack[_stackbase + _suspended_target] = _stack[_top - 1];
		else
			_stack[_stackbase + _suspended_target].Null();
	}
	if (wakeupret)
		Pop();
	SQObjectPtr dummy;
	// Execute continues the suspended frames, in the throwing resume mode when `throwerror` is
	// set.
	return Execute(dummy, 0, 0, retval, raiseerror, throwerror ? ET_RESUME_THROW_VM : ET_RESUME_VM);
}
