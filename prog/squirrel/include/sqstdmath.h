/* Squirrel standard library: math functions and constants. */
#ifndef _SQSTDMATH_H_
#define _SQSTDMATH_H_

#include "squirrel.h"

#ifdef __cplusplus
extern "C" {
#endif

SQUIRREL_API SQRESULT sqstd_register_mathlib(HSQUIRRELVM v);

#ifdef __cplusplus
}
#endif

#endif /* _SQSTDMATH_H_ */
