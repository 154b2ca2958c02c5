// Bytecode streams (sq_writeclosure / sq_readclosure). The layout is private to this implementation; a
// stream read back is validated completely before any of its code can run.
#include "sqfuncproto.h"
#include "sqstate.h"
#include "sqvm.h"

// The three tags are four-character codes packed into 32-bit values and written in host byte
// order. HEAD opens the stream, each PART opens one function prototype and each TAIL closes one,
// with one more TAIL after the outermost prototype.
#define SQ_CLOSURESTREAM_HEAD (('S' << 24) | ('Q' << 16) | ('I' << 8) | ('R'))
#define SQ_CLOSURESTREAM_PART (('P' << 24) | ('A' << 16) | ('R' << 8) | ('T'))
#define SQ_CLOSURESTREAM_TAIL (('T' << 24) | ('A' << 16) | ('I' << 8) | ('L'))
#define SQ_STREAM_VERSION 1

// These are the limits the reader applies to values taken from the stream. Any element count above
// 1<<22 (4194304), any string longer than 1<<24 bytes, or prototype nesting more than 64 levels
// below the outermost is reported as a corrupted stream.
#define MAX_STREAM_COUNT (1 << 22)
#define MAX_STREAM_STRING (1 << 24)
#define MAX_STREAM_DEPTH 64

namespace {

// Writes the prototype tree of a closure through the caller's write callback. Each method raises a
// VM error before returning false, and callers chain them with && so the first failure stops all
// further output.
struct Writer {
	HSQUIRRELVM v;
	SQWRITEFUNC write;
	SQUserPointer up;

	// The callback must report exactly size bytes written; any other result, including a short
	// write, becomes an io error.
	bool Bytes(const void *p, SQInteger size)
	{
		if (write(up, (SQUserPointer)p, size) != size) {
			v->Raise_Error("io error (write function failure)");
			return false;
		}
		return true;
	}
	bool U32(uint32_t x) { return Bytes(&x, 4); }
	bool I32(int32_t x) { return Bytes(&x, 4); }

	// Each constant is a 32-bit type tag followed by its payload. Null has no payload, an integer
	// is 4 bytes and a float is 4 bytes. A string is a 32-bit length plus its raw bytes, with no
	// terminator. Any other type raises an error that names it.
	bool Object(const SQObjectPtr &o)
	{
		switch (o._type) {
		case OT_NULL:
			return U32(OT_NULL);
		case OT_INTEGER:
			return U32(OT_INTEGER) && I32(_integer(o));
		case OT_FLOAT:
			return U32(OT_FLOAT) && Bytes(&_float(o), 4);
		case OT_STRING:
			return U32(OT_STRING) && U32((uint32_t)_string(o)->_len) && Bytes(_string(o)->_val, _string(o)->_len);
		default:
			v->Raise_Error("cannot serialize a %s", sq_typename(o._type));
			return false;
		}
	}

	// Stream order: the PART tag, source name, function name and the eight counts; then literals,
	// parameters, outer variables, local variable infos, line infos, default parameters,
	// instructions and nested prototypes (recursively); then the stack size, two flag bytes and
	// the TAIL tag. Reader::Proto reads in exactly this order, so the two must change together.
	bool Proto(SQFunctionProto *f)
	{
		if (!U32(SQ_CLOSURESTREAM_PART) || !Object(f->_sourcename) || !Object(f->_name))
			return false;
		if (!U32((uint32_t)f->_instructions.size()) || !U32((uint32_t)f->_literals.size()) ||
			!U32((uint32_t)f->_parameters.size()) || !U32((uint32_t)f->_outervalues.size()) ||
			!U32((uint32_t)f->_localvarinfos.size()) || !U32((uint32_t)f->_lineinfos.size()) ||
			!U32((uint32_t)f->_defaultparams.size()) || !U32((uint32_t)f->_functions.size()))
			return false;
		for (size_t i = 0; i < f->_literals.size(); i++)
			if (!Object(f->_literals[i]))
				return false;
		for (size_t i = 0; i < f->_parameters.size(); i++)
			if (!Object(f->_parameters[i]))
				return false;
		for (size_t i = 0; i < f->_outervalues.size(); i++) {
			SQOuterVar &ov = f->_outervalues[i];
			if (!U32((uint32_t)ov._type) || !Object(ov._src) || !Object(ov._name))
				return false;
		}
		for (size_t i = 0; i < f->_localvarinfos.size(); i++) {
			SQLocalVarInfo &lvi = f->_localvarinfos[i];
			if (!Object(lvi._name) || !I32(lvi._pos) || !I32(lvi._start_op) || !I32(lvi._end_op))
				return false;
		}
		for (size_t i = 0; i < f->_lineinfos.size(); i++)
			if (!I32(f->_lineinfos[i]._line) || !I32(f->_lineinfos[i]._op))
				return false;
		for (size_t i = 0; i < f->_defaultparams.size(); i++)
			if (!I32(f->_defaultparams[i]))
				return false;
		for (size_t i = 0; i < f->_instructions.size(); i++) {
			SQInstruction &ins = f->_instructions[i];
			// Each instruction is eight bytes: op, a, b and c, then the four bytes of d copied as
			// they are, so the stream does not depend on the struct's padding.
			uint8_t b[8] = {ins.op, ins.a, ins.b, ins.c, 0, 0, 0, 0};
			memcpy(b + 4, &ins.d, 4);
			if (!Bytes(b, 8))
				return false;
		}
		for (size_t i = 0; i < f->_functions.size(); i++)
			if (!Proto(_funcproto(f->_functions[i])))
				return false;
		// The reader accepts only 0 or 1 in each flag byte and rejects anything else as
		// corruption.
		uint8_t flags[2] = {(uint8_t)f->_varparams, (uint8_t)f->_bgenerator};
		return I32(f->_stacksize) && Bytes(flags, 2) && U32(SQ_CLOSURESTREAM_TAIL);
	}
};

// Rebuilds a prototype tree from the read callback. Every method raises a VM error and returns
// false on a short read or an out-of-range value, and sq_readclosure pushes nothing in that case.
// buf is scratch storage reused for each string payload.
struct Reader {
	HSQUIRRELVM v;
	SQREADFUNC read;
	SQUserPointer up;
	sqvector<SQChar> buf;

	// A zero-size request succeeds without calling the read callback.
	bool Bytes(void *p, SQInteger size)
	{
		if (size == 0)
			return true;
		if (read(up, p, size) != size) {
			v->Raise_Error("io error, read function failure, the origin stream could be corrupted/trucated");
			return false;
		}
		return true;
	}
	bool U32(uint32_t &x) { return Bytes(&x, 4); }
	// Reads a signed 32-bit value and widens it to SQInteger keeping its sign, so the bytes of -1
	// become -1, not 4294967295.
	bool I32(SQInteger &x)
	{
		int32_t t;
		if (!Bytes(&t, 4))
			return false;
		x = t;
		return true;
	}
	// Raises the generic corruption error and returns false, which lets callers write return
	// Corrupted().
	bool Corrupted()
	{
		v->Raise_Error("invalid or corrupted closure stream");
		return false;
	}
	bool Tag(uint32_t expected)
	{
		uint32_t t;
		if (!U32(t))
			return false;
		return t == expected ? true : Corrupted();
	}
	// A count above MAX_STREAM_COUNT is rejected before any loop uses it.
	bool Count(uint32_t &n)
	{
		if (!U32(n))
			return false;
		return n <= MAX_STREAM_COUNT ? true : Corrupted();
	}

	// This is the inverse of Writer::Object; any unknown type tag counts as corruption.
	bool Object(SQObjectPtr &o)
	{
		uint32_t type;
		if (!U32(type))
			return false;
		switch (type) {
		case OT_NULL:
			o.Null();
			return true;
		case OT_INTEGER: {
			SQInteger i;
			if (!I32(i))
				return false;
			o = i;
			return true;
		}
		case OT_FLOAT: {
			SQFloat f;
			if (!Bytes(&f, 4))
				return false;
			o = f;
			return true;
		}
		case OT_STRING: {
			uint32_t len;
			if (!U32(len))
				return false;
			if (len > MAX_STREAM_STRING)
				return Corrupted();
			// read in pieces so that a corrupted length cannot make us allocate ahead of the data
			buf.resize(0);
			// Example: a length of 150000 is read as chunks of 65536, 65536 and 18928 bytes.
			for (uint32_t done = 0; done < len;) {
				uint32_t chunk = len - done < 65536 ? len - done : 65536;
				buf.resize(done + chunk);
				if (!Bytes(buf._vals + done, (SQInteger)chunk))
					return false;
				done += chunk;
			}
			// The terminator is only for the buffer. Create receives the explicit length, so any
			// zero bytes inside the string are kept.
			buf.push_back(0);
			o = SQString::Create(_ss(v), buf._vals, (SQInteger)len);
			return true;
		}
		default:
			return Corrupted();
		}
	}

	// depth is 0 for the outermost prototype and children are read at depth+1. fp owns the new
	// prototype from creation, so every early return releases it together with whatever was read
	// so far.
	bool Proto(SQObjectPtr &out, SQInteger depth)
	{
		if (depth > MAX_STREAM_DEPTH)
			return Corrupted();
		if (!Tag(SQ_CLOSURESTREAM_PART))
			return false;
		SQObjectPtr fp(SQFunctionProto::Create());
		SQFunctionProto *f = _funcproto(fp);
		if (!Object(f->_sourcename) || !Object(f->_name))
			return false;
		uint32_t ninstr, nlits, nparams, nouters, nlocals, nlines, ndefaults, nfuncs;
		if (!Count(ninstr) || !Count(nlits) || !Count(nparams) || !Count(nouters) || !Count(nlocals) ||
			!Count(nlines) || !Count(ndefaults) || !Count(nfuncs))
			return false;
		for (uint32_t i = 0; i < nlits; i++) {
			SQObjectPtr o;
			if (!Object(o))
				return false;
			f->_literals.push_back(o);
		}
		for (uint32_t i = 0; i < nparams; i++) {
			SQObjectPtr o;
			if (!Object(o))
				return false;
			f->_parameters.push_back(o);
		}
		// An outer variable needs a string name and a type no greater than otSYMBOL. A symbol's
		// source must be a string and any other kind's source an integer; Validate reads that
		// integer with _integer.
		for (uint32_t i = 0; i < nouters; i++) {
			SQOuterVar ov;
			uint32_t t;
			if (!U32(t) || !Object(ov._src) || !Object(ov._name))
				return false;
			if (t > otSYMBOL || ov._name._type != OT_STRING)
				return Corrupted();
			if ((t == otSYMBOL && ov._src._type != OT_STRING) || (t != otSYMBOL && ov._src._type != OT_INTEGER))
				return Corrupted();
			ov._type = (SQOuterType)t;
			f->_outervalues.push_back(ov);
		}
		// A local's name must be a string; its register is range-checked later by Validate.
		for (uint32_t i = 0; i < nlocals; i++) {
			SQLocalVarInfo lvi;
			if (!Object(lvi._name) || !I32(lvi._pos) || !I32(lvi._start_op) || !I32(lvi._end_op))
				return false;
			if (lvi._name._type != OT_STRING)
				return Corrupted();
			f->_localvarinfos.push_back(lvi);
		}
		for (uint32_t i = 0; i < nlines; i++) {
			SQLineInfo li;
			if (!I32(li._line) || !I32(li._op))
				return false;
			f->_lineinfos.push_back(li);
		}
		for (uint32_t i = 0; i < ndefaults; i++) {
			SQInteger r;
			if (!I32(r))
				return false;
			f->_defaultparams.push_back(r);
		}
		for (uint32_t i = 0; i < ninstr; i++) {
			uint8_t b[8];
			if (!Bytes(b, 8))
				return false;
			SQInstruction ins;
			ins.op = b[0];
			ins.a = b[1];
			ins.b = b[2];
			ins.c = b[3];
			memcpy(&ins.d, b + 4, 4);
			f->_instructions.push_back(ins);
		}
		for (uint32_t i = 0; i < nfuncs; i++) {
			SQObjectPtr child;
			if (!Proto(child, depth + 1))
				return false;
			f->_functions.push_back(child);
		}
		uint8_t flags[2];
		if (!I32(f->_stacksize) || !Bytes(flags, 2) || !Tag(SQ_CLOSURESTREAM_TAIL))
			return false;
		if (flags[0] > 1 || flags[1] > 1)
			return Corrupted();
		f->_varparams = flags[0] != 0;
		f->_bgenerator = flags[1] != 0;
		f->Seal();
		if (!Validate(f))
			return Corrupted();
		// out is assigned only after Validate accepts the prototype. Children were validated
		// inside their own Proto calls, so an accepted tree has had every level checked.
		out = fp;
		return true;
	}

	// Every operand must stay inside the frame, the literal table, the nested functions and the code.
	static bool Validate(SQFunctionProto *f)
	{
		SQInteger ss = f->_stacksize;
		SQInteger n = (SQInteger)f->_instructions.size();
		SQInteger nlits = (SQInteger)f->_literals.size();
		// The stack size must fit an 8-bit register operand (1..255), and the parameter count must
		// be at least 1 and fit in the frame. The code must not be empty, because the last
		// instruction is read below.
		if (ss < 1 || ss > 255 || f->NParams() < 1 || f->NParams() > ss || n < 1)
			return false;
		// At least one parameter must be left without a default; for example, 3 parameters allow
		// at most 2 defaults.
		if (f->_defaultparams.size() >= f->_parameters.size())
			return false;
		for (size_t i = 0; i < f->_localvarinfos.size(); i++)
			if (f->_localvarinfos[i]._pos < 0 || f->_localvarinfos[i]._pos >= ss)
				return false;
		// For each nested function, its default-parameter registers and its otLOCAL outer sources
		// are checked against this function's frame size. Its otOUTER sources must index this
		// function's own outer list.
		for (size_t i = 0; i < f->_functions.size(); i++) {
			SQFunctionProto *c = _funcproto(f->_functions[i]);
			for (size_t k = 0; k < c->_defaultparams.size(); k++)
				if (c->_defaultparams[k] < 0 || c->_defaultparams[k] >= ss)
					return false;
			for (size_t k = 0; k < c->_outervalues.size(); k++) {
				SQOuterVar &ov = c->_outervalues[k];
				if (ov._type == otLOCAL && (_integer(ov._src) < 0 || _integer(ov._src) >= ss))
					return false;
				if (ov._type == otOUTER &&
					(_integer(ov._src) < 0 || _integer(ov._src) >= (SQInteger)f->_outervalues.size()))
					return false;
			}
		}
		// Execution must not run past the end of the code, so the last instruction has to return,
		// jump or throw.
		uint8_t last = f->_instructions[n - 1].op;
		if (last != OP_RETURN && last != OP_JMP && last != OP_THROW)
			return false;
		// reg accepts 0..ss-1, lit accepts 0..nlits-1, and cmpop accepts opcodes from OP_EQ to
		// OP_GE.
		auto reg = [ss](SQInteger r) { return r >= 0 && r < ss; };
		auto lit = [nlits](SQInteger l) { return l >= 0 && l < nlits; };
		auto cmpop = [](SQInteger op) { return op >= OP_EQ && op <= OP_GE; };
		for (SQInteger pc = 0; pc < n; pc++) {
			SQInstruction &i = f->_instructions[pc];
			// Targets are relative to the next instruction and computed in 64 bits so that d
			// cannot wrap. For example, at pc 10 a d of -11 targets 0, while -12 targets -1 and is
			// rejected.
			int64_t target = (int64_t)pc + 1 + i.d;
			bool jumpok = target >= 0 && target < n;
			bool ok;
			switch (i.op) {
			case OP_LINE:
				ok = true;
				break;
			case OP_LOADK:
				ok = reg(i.a) && lit(i.d);
				break;
			case OP_LOADINT:
			case OP_LOADFLOAT:
			case OP_LOADBOOL:
			case OP_LOADROOT:
			case OP_VARGC:
			case OP_THROW:
				ok = reg(i.a);
				break;
			case OP_LOADNULLS:
				// The run a..a+d-1 must end inside the frame; for example, with ss 10 and a 8, d
				// can be at most 2.
				ok = reg(i.a) && i.d >= 0 && (int64_t)i.a + i.d <= ss;
				break;
			case OP_MOVE:
			case OP_NEG:
			case OP_NOT:
			case OP_BNOT:
			case OP_TYPEOF:
			case OP_CLONE:
			case OP_GETPARENT:
			case OP_GETVARGV:
			case OP_RESUME:
			case OP_APPENDARRAY:
			case OP_PINC:
			case OP_ADDI:
				ok = reg(i.a) && reg(i.b);
				break;
			case OP_GETOUTER:
				ok = reg(i.a) && i.d >= 0 && i.d < (SQInteger)f->_outervalues.size();
				break;
			case OP_GETK:
				ok = reg(i.a) && reg(i.b) && lit(i.d);
				break;
			case OP_SETK:
				ok = reg(i.a) && reg(i.c) && lit(i.d);
				break;
			case OP_GET:
			case OP_SET:
			case OP_NEWSLOT:
			case OP_DELETE:
			case OP_ADD:
			case OP_SUB:
			case OP_MUL:
			case OP_DIV:
			case OP_MOD:
			case OP_BAND:
			case OP_BOR:
			case OP_BXOR:
			case OP_SHL:
			case OP_SHR:
			case OP_USHR:
			case OP_EQ:
			case OP_NE:
			case OP_LT:
			case OP_LE:
			case OP_GT:
			case OP_GE:
			case OP_INSTANCEOF:
			case OP_IN:
			case OP_DELEGATE:
				ok = reg(i.a) && reg(i.b) && reg(i.c);
				break;
			case OP_INCF:
			case OP_PINCF:
				// Bit 8 of d decides whether c is a literal index or a register; any set bit above
				// bit 8 is rejected.
				ok = reg(i.a) && reg(i.b) && ((i.d & 0x100) ? lit(i.c) : reg(i.c)) && !(i.d & ~0x1ff);
				break;
			case OP_NEWSLOTA:
				// The attribute register in the low byte is checked only when bit 8 says it is
				// present, and no bit above bit 9 may be set.
				ok = reg(i.a) && reg(i.b) && reg(i.c) && (!(i.d & 0x100) || reg(i.d & 0xff)) && !(i.d & ~0x3ff);
				break;
			case OP_COMPARITH:
				// The arithmetic op in the low byte of d must be one of OP_ADD..OP_MOD, and no bit
				// above bit 16 may be set.
				ok = reg(i.a) && reg(i.b) && ((i.d & 0x10000) ? lit(i.c) : reg(i.c)) && reg((i.d >> 8) & 0xff) &&
					(i.d & 0xff) >= OP_ADD && (i.d & 0xff) <= OP_MOD && !(i.d & ~0x1ffff);
				break;
			case OP_ADDK:
			case OP_SUBK:
			case OP_MULK:
			case OP_DIVK:
			case OP_MODK:
				ok = reg(i.a) && reg(i.b) && lit(i.c);
				break;
			case OP_CMPK:
				ok = reg(i.a) && reg(i.b) && lit(i.c) && cmpop(i.d);
				break;
			case OP_JMP:
				ok = jumpok;
				break;
			case OP_JZ:
			case OP_JNZ:
			case OP_PUSHTRAP:
			case OP_POSTFOREACH:
				ok = reg(i.a) && jumpok;
				break;
			case OP_JCMP:
				ok = cmpop(i.a & 0x7f) && reg(i.b) && reg(i.c) && jumpok;
				break;
			case OP_JCMPK:
				ok = cmpop(i.a & 0x7f) && reg(i.b) && lit(i.c) && jumpok;
				break;
			case OP_CALL:
			case OP_TAILCALL:
				// c counts this, so it must be at least 1, and register b+c must lie inside the
				// frame. For example, with ss 10 and b 5, c can be at most 4.
				ok = reg(i.a) && reg(i.b) && i.c >= 1 && reg(i.b + i.c);
				break;
			case OP_PREPCALL:
				// a+1 receives this for the call, so it must also be a register.
				ok = reg(i.a) && reg(i.a + 1) && reg(i.b) && reg(i.c);
				break;
			case OP_PREPCALLK:
				ok = reg(i.a) && reg(i.a + 1) && reg(i.b) && lit(i.d);
				break;
			case OP_RETURN:
			case OP_YIELD:
				// With b equal to 0 the value is null and a is not read, so a is checked only when
				// b is set.
				ok = !i.b || reg(i.a);
				break;
			case OP_NEWTABLE:
			case OP_NEWARRAY:
				ok = reg(i.a) && i.d >= 0 && i.d <= 0xFFFF;
				break;
			case OP_CLOSURE:
				ok = reg(i.a) && i.d >= 0 && i.d < (SQInteger)f->_functions.size();
				break;
			case OP_FOREACH:
				// the loop writes key, value and iterator while it still reads the container
				ok = reg(i.a) && reg(i.b) && reg(i.b + 2) && (i.a < i.b || i.a > i.b + 2) && jumpok;
				break;
			case OP_CLASS:
				// Bit 0 of d says b holds a base class and bit 1 says c holds attributes; no other
				// bit may be set.
				ok = reg(i.a) && (!(i.d & 1) || reg(i.b)) && (!(i.d & 2) || reg(i.c)) && !(i.d & ~3);
				break;
			case OP_POPTRAP:
				ok = i.d >= 0;
				break;
			case OP_FORLOOP:
			case OP_FORLOOPK: {
				// The top byte of d is the comparison opcode and the low 24 bits are the jump
				// offset. Only LT, LE, GT and GE are accepted, and the target must land inside the
				// code.
				SQInteger cmp = (SQInteger)((uint32_t)i.d >> 24);
				SQInteger to = pc + 1 + ((SQInteger)((uint32_t)i.d << 8) >> 8);
				ok = reg(i.a) && (i.op == OP_FORLOOPK ? lit(i.c) : reg(i.c)) &&
					(cmp == OP_LT || cmp == OP_LE || cmp == OP_GT || cmp == OP_GE) && to >= 0 && to < n;
				break;
			}
			// Any opcode not listed above, including values at or above OP_LAST, is rejected.
			default:
				ok = false;
				break;
			}
			if (!ok)
				return false;
		}
		return true;
	}
};

} // namespace

// Takes the closure at stack index -1. It writes a 2-byte bytecode tag, then HEAD, the format
// version and the sizes of SQChar, SQInteger and SQFloat, then the prototype tree and a final
// TAIL.
SQRESULT sq_writeclosure(HSQUIRRELVM v, SQWRITEFUNC w, SQUserPointer up)
{
	SQObjectPtr *o = nullptr;
	if (!sq_aux_gettypedarg(v, -1, OT_CLOSURE, &o))
		return SQ_ERROR;
	Writer wr{v, w, up};
	unsigned short tag = SQ_BYTECODE_STREAM_TAG;
	if (!wr.Bytes(&tag, 2) || !wr.U32(SQ_CLOSURESTREAM_HEAD) || !wr.U32(SQ_STREAM_VERSION) ||
		!wr.U32(sizeof(SQChar)) || !wr.U32(sizeof(SQInteger)) || !wr.U32(sizeof(SQFloat)))
		return SQ_ERROR;
	if (!wr.Proto(_closure(*o)->Proto()) || !wr.U32(SQ_CLOSURESTREAM_TAIL))
		return SQ_ERROR;
	return SQ_OK;
}

// On success, pushes a new closure for the outermost prototype. If the header's tag, version or
// type sizes do not match this build, "invalid stream" is thrown before any prototype is read.
SQRESULT sq_readclosure(HSQUIRRELVM v, SQREADFUNC r, SQUserPointer up)
{
	Reader rd{v, r, up, {}};
	unsigned short tag;
	if (!rd.Bytes(&tag, 2))
		return SQ_ERROR;
	if (tag != SQ_BYTECODE_STREAM_TAG)
		return sq_throwerror(v, "invalid stream");
	uint32_t head, version, charsize, intsize, floatsize;
	if (!rd.U32(head) || !rd.U32(version) || !rd.U32(charsize) || !rd.U32(intsize) || !rd.U32(floatsize))
		return SQ_ERROR;
	if (head != SQ_CLOSURESTREAM_HEAD || version != SQ_STREAM_VERSION || charsize != sizeof(SQChar) ||
		intsize != sizeof(SQInteger) || floatsize != sizeof(SQFloat))
		return sq_throwerror(v, "invalid stream");
	SQObjectPtr proto;
	if (!rd.Proto(proto, 0) || !rd.Tag(SQ_CLOSURESTREAM_TAIL))
		return SQ_ERROR;
	SQFunctionProto *f = _funcproto(proto);
	SQClosure *c = SQClosure::Create(_ss(v), f);
	SQObjectPtr hold(c);
	// The closure's outer slots are only sized to the prototype's outer count; no values are
	// captured into them here.
	c->_outervalues.resize(f->_outervalues.size());
	v->Push(hold);
	return SQ_OK;
}
