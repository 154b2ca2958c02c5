// Bytecode listing for the `sq -d` option and for debugging the compiler.
#include "sqfuncproto.h"
#include "sqtools.h"
#include "sqvm.h"

#define SQ_OPCODE_NAME(name) #name,
// The table is built from the same opcode list as the enum, so the name at each index matches its
// opcode.
static const char *const g_opnames[OP_LAST] = {SQ_OPCODES(SQ_OPCODE_NAME)};
#undef SQ_OPCODE_NAME

// Prints each instruction's fields, indented two spaces per nesting level, then the nested
// prototypes one level deeper. An out-of-range opcode prints as "?".
static void dump_proto(SQFunctionProto *f, int depth, FILE *out)
{
	fprintf(out, "%*sfunction %s stack=%d params=%d\n", depth * 2, "",
		f->_name._type == OT_STRING ? _string(f->_name)->_val : "?", f->_stacksize, f->NParams());
	for (size_t n = 0; n < f->_instructions.size(); n++) {
		SQInstruction &i = f->_instructions[n];
		fprintf(out, "%*s%4zu %-12s %3d %3d %3d %6d\n", depth * 2, "", n, i.op < OP_LAST ? g_opnames[i.op] : "?",
			i.a, i.b, i.c, i.d);
	}
	for (size_t n = 0; n < f->_functions.size(); n++)
		dump_proto(_funcproto(f->_functions[n]), depth + 1, out);
}

// Only a closure has code to list; any other value prints nothing.
void sq_dumpcode(HSQUIRRELVM v, SQInteger idx, FILE *out)
{
	SQObjectPtr &o = stack_get(v, idx);
	if (o._type == OT_CLOSURE)
		dump_proto(_closure(o)->Proto(), 0, out);
}
