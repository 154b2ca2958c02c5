/* Squirrel standard library: the standard compiler and runtime error printers. */
#ifndef _SQSTDAUX_H_
#define _SQSTDAUX_H_

#include "squirrel.h"

#ifdef __cplusplus
extern "C" {
#endif

SQUIRREL_API void sqstd_seterrorhandlers(HSQUIRRELVM v);
SQUIRREL_API void sqstd_printcallstack(HSQUIRRELVM v);

#ifdef __cplusplus
}
#endif

#endif /* _SQSTDAUX_H_ */
