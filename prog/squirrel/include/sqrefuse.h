/* A host's `_set` handler that refuses the value it was given (not the key). Not part of the
   Squirrel 2 API. */
#pragma once
#include <squirrel.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sets err as the error (like sq_throwerror) and marks the running write as refused: the failed
   assignment then raises err instead of "the index '<key>' does not exist", no other place (a
   delegate, the root table) takes the value, and a compound assignment (+=, ++) raises it too. */
SQUIRREL_API SQRESULT sq_refusevalue(HSQUIRRELVM v, const SQChar *err);

#ifdef __cplusplus
}
#endif
