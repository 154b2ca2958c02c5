/* Squirrel standard library: environment, clock, date and file-system calls. */
#ifndef _SQSTDSYSTEM_H_
#define _SQSTDSYSTEM_H_

#include "squirrel.h"

#ifdef __cplusplus
extern "C" {
#endif

SQUIRREL_API SQInteger sqstd_register_systemlib(HSQUIRRELVM v);

#ifdef __cplusplus
}
#endif

#endif /* _SQSTDSYSTEM_H_ */
