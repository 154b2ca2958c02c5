// Source to bytecode compiler.
#pragma once
#include "sqobject.h"

struct SQVM;

// Compiles a character stream into a function prototype (stored in `out`); on failure sets the VM's last
// error to the message and, when `raiseerror` is set, calls the compiler error handler.
bool sq_compile_proto(SQVM *vm, SQLEXREADFUNC rg, SQUserPointer up, const SQChar *sourcename, SQObjectPtr &out,
	bool raiseerror, bool lineinfo);
