// The standard error printers: the compiler error line and the runtime report with call stack and locals.
#include "sqstdaux.h"

#define SQSTD_LOCALS_LEVELS 10

// Prints the value on top of the stack under the given name, and the caller pops it. Containers
// and functions print only their type, and unlisted types print nothing.
static void print_local(HSQUIRRELVM v, SQPRINTFUNCTION pf, const SQChar *name)
{
	switch (sq_gettype(v, -1)) {
	case OT_NULL: pf(v, "[%s] NULL\n", name); break;
	case OT_INTEGER: {
		SQInteger i = 0;
		sq_getinteger(v, -1, &i);
		pf(v, "[%s] %d\n", name, i);
		break;
	}
	case OT_FLOAT: {
		SQFloat f = 0;
		sq_getfloat(v, -1, &f);
		pf(v, "[%s] %.14g\n", name, (double)f);
		break;
	}
	case OT_STRING: {
		const SQChar *s = "";
		sq_getstring(v, -1, &s);
		pf(v, "[%s] \"%s\"\n", name, s);
		break;
	}
	case OT_BOOL: {
		SQBool b = SQFalse;
		sq_getbool(v, -1, &b);
		pf(v, "[%s] %s\n", name, b ? "true" : "false");
		break;
	}
	case OT_TABLE: pf(v, "[%s] TABLE\n", name); break;
	case OT_ARRAY: pf(v, "[%s] ARRAY\n", name); break;
	case OT_CLOSURE: pf(v, "[%s] CLOSURE\n", name); break;
	case OT_NATIVECLOSURE: pf(v, "[%s] NATIVECLOSURE\n", name); break;
	case OT_GENERATOR: pf(v, "[%s] GENERATOR\n", name); break;
	case OT_USERDATA: pf(v, "[%s] USERDATA\n", name); break;
	case OT_USERPOINTER: pf(v, "[%s] USERPOINTER\n", name); break;
	case OT_THREAD: pf(v, "[%s] THREAD\n", name); break;
	case OT_CLASS: pf(v, "[%s] CLASS\n", name); break;
	case OT_INSTANCE: pf(v, "[%s] INSTANCE\n", name); break;
	case OT_WEAKREF: pf(v, "[%s] WEAKREF\n", name); break;
	default: break;
	}
}

void sqstd_printcallstack(HSQUIRRELVM v)
{
	SQPRINTFUNCTION pf = sq_getprintfunc(v);
	if (!pf)
		return;
	SQStackInfos si;
	pf(v, "\nCALLSTACK\n");
	// Frames are listed from level 1 until sq_stackinfos fails; a missing function or source name
	// prints as unknown.
	for (SQInteger level = 1; SQ_SUCCEEDED(sq_stackinfos(v, level, &si)); level++) {
		const SQChar *fn = si.funcname ? si.funcname : "unknown";
		const SQChar *src = si.source ? si.source : "unknown";
		pf(v, "*FUNCTION [%s()] %s line [%d]\n", fn, src, si.line);
	}
	pf(v, "\nLOCALS\n");
	// Locals are printed for at most SQSTD_LOCALS_LEVELS frames, stopping early when the stack
	// runs out.
	for (SQInteger level = 1; level <= SQSTD_LOCALS_LEVELS; level++) {
		if (SQ_FAILED(sq_stackinfos(v, level, &si)))
			break;
		const SQChar *name;
		// sq_getlocal pushes each local's value, so every printed local is popped to keep the
		// stack balanced; a null name ends the frame.
		for (SQUnsignedInteger seq = 0; (name = sq_getlocal(v, (SQUnsignedInteger)level, seq)) != nullptr; seq++) {
			print_local(v, pf, name);
			sq_pop(v, 1);
		}
	}
}

static SQInteger aux_printerror(HSQUIRRELVM v)
{
	SQPRINTFUNCTION pf = sq_getprintfunc(v);
	if (!pf)
		return 0;
	const SQChar *error = "unknown";
	// The error value arrives in the second stack slot, and anything but a string is shown as
	// unknown.
	if (sq_gettop(v) >= 2 && sq_gettype(v, 2) == OT_STRING)
		sq_getstring(v, 2, &error);
	pf(v, "\nAN ERROR HAS OCCURED [%s]\n", error);
	sqstd_printcallstack(v);
	return 0;
}

static void aux_compiler_error(HSQUIRRELVM v, const SQChar *desc, const SQChar *source, SQInteger line,
	SQInteger column)
{
	SQPRINTFUNCTION pf = sq_getprintfunc(v);
	if (pf)
		pf(v, "%s line = (%d) column = (%d) : error %s\n", source, line, column, desc);
}

void sqstd_seterrorhandlers(HSQUIRRELVM v)
{
	sq_setcompilererrorhandler(v, aux_compiler_error);
	// The handler closure is pushed here and then taken by sq_seterrorhandler.
	sq_newclosure(v, aux_printerror, 0);
	sq_seterrorhandler(v);
}
