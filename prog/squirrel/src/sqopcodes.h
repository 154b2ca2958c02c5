// Register-machine instruction set. Registers are frame-relative (0 is `this`).
#pragma once
#include <cstdint>

// X(name) for every opcode, in encoding order.
#define SQ_OPCODES(X) \
	X(LINE) /* d = line (debug hook) */ \
	X(LOADK) /* a = literals[d] */ \
	X(LOADINT) /* a = d */ \
	X(LOADFLOAT) /* a = bit pattern d */ \
	X(LOADNULLS) /* a .. a+d-1 = null */ \
	X(LOADBOOL) /* a = d != 0 */ \
	X(LOADROOT) /* a = root table */ \
	X(MOVE) /* a = b */ \
	X(GETOUTER) /* a = outers[d] */ \
	X(GET) /* a = b[c] */ \
	X(GETK) /* a = b[literals[d]] */ \
	X(SET) /* a[b] = c */ \
	X(SETK) /* a[literals[d]] = c */ \
	X(NEWSLOT) /* a[b] <- c   (d bit0: static) */ \
	X(NEWSLOTA) /* class member a[b] <- c; d: attribute register (bits 0-7), has attributes (bit 8), static (bit 9) */ \
	X(DELETE) /* a = delete b[c] */ \
	X(ADD) \
	X(SUB) \
	X(MUL) \
	X(DIV) \
	X(MOD) /* a = b op c */ \
	X(ADDI) /* a = b + d (d signed) */ \
	X(BAND) \
	X(BOR) \
	X(BXOR) \
	X(SHL) \
	X(SHR) \
	X(USHR) /* a = b op c */ \
	X(NEG) \
	X(NOT) \
	X(BNOT) /* a = op b */ \
	X(EQ) \
	X(NE) \
	X(LT) \
	X(LE) \
	X(GT) \
	X(GE) /* a = b op c */ \
	X(JMP) /* ip += d */ \
	X(JZ) /* if !a: ip += d */ \
	X(JNZ) /* if a: ip += d */ \
	X(JCMP) /* if (b <op> c) != (a & 0x80 set): ip += d; the comparison opcode is a & 0x7f */ \
	X(CALL) /* a = call b with c arguments (this included) */ \
	X(TAILCALL) /* return call b with c arguments */ \
	X(PREPCALL) /* a = b[c]; a+1 = this for the call */ \
	X(PREPCALLK) /* a = b[literals[d]]; a+1 = this for the call */ \
	X(RETURN) /* return a (b == 0: null) */ \
	X(NEWTABLE) /* a = {} sized for d slots */ \
	X(NEWARRAY) /* a = [] with capacity d */ \
	X(APPENDARRAY) /* a.append(b) */ \
	X(CLOSURE) /* a = closure of functions[d] */ \
	X(YIELD) /* yield a (b == 0: null) */ \
	X(RESUME) /* a = resume b */ \
	X(FOREACH) /* a container, b key (b+1 value, b+2 iterator); end of loop: ip += d */ \
	X(POSTFOREACH) /* a container; a finished generator ends the loop: ip += d */ \
	X(TYPEOF) /* a = typeof b */ \
	X(CLONE) /* a = clone b */ \
	X(INSTANCEOF) /* a = b instanceof c */ \
	X(IN) /* a = b in c */ \
	X(DELEGATE) /* a = delegate b : c */ \
	X(GETPARENT) /* a = b.parent */ \
	X(CLASS) /* a = class extends b (255 none), attributes c (255 none) */ \
	X(VARGC) /* a = vargc */ \
	X(GETVARGV) /* a = vargv[b] */ \
	X(PUSHTRAP) /* catch into a; handler at ip + d */ \
	X(POPTRAP) /* pop d traps */ \
	X(THROW) /* throw a */ \
	X(PINC) /* a = b; b = b + d          (postfix on a local) */ \
	X(INCF) /* b[c] += delta; a = new value; d: delta in the low byte (signed), bit 8: c is a literal */ \
	X(PINCF) /* a = b[c]; b[c] = old + delta; d as for INCF */ \
	X(COMPARITH) /* a = (b[c] <op>= value); d: op in bits 0-7, value register in bits 8-15, bit 16: c is a literal */ \
	X(ADDK) \
	X(SUBK) \
	X(MULK) \
	X(DIVK) \
	X(MODK) /* a = b op literals[c] */ \
	X(JCMPK) /* like JCMP with literals[c] on the right */ \
	X(CMPK) /* a = b <op d> literals[c] */ \
	X(FORLOOP) /* a += (int8)b; if (a <op> c) ip += offset   (loop step and test in one) */ \
	X(FORLOOPK) /* the same with literals[c]; d: comparison opcode in bits 24-31, signed 24-bit offset below */

enum SQOpcode : uint8_t {
#define SQ_OPCODE_ENUM(name) OP_##name,
	SQ_OPCODES(SQ_OPCODE_ENUM)
#undef SQ_OPCODE_ENUM
	OP_LAST
};

struct SQInstruction {
	uint8_t op;
	uint8_t a;
	uint8_t b;
	uint8_t c;
	int32_t d;
};
