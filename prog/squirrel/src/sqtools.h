// Internal seams for tests and tools, not part of the embedding API.
#pragma once
#include "squirrel.h"
#include <cstdio>

// Bounds the work a script may do (backward jumps and script calls) before "execution limit exceeded" is
// raised; for tests that run untrusted, possibly endless code. 0 (the default) means unlimited.
void sq_setopslimit(HSQUIRRELVM v, SQInteger limit);

// Lists the bytecode of the script closure at idx (and of its nested functions) on `out`.
void sq_dumpcode(HSQUIRRELVM v, SQInteger idx, FILE *out);
