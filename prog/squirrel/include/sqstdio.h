/* Squirrel standard library: files and script loading. */
#ifndef _SQSTDIO_H_
#define _SQSTDIO_H_

#include "squirrel.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SQ_SEEK_CUR 0
#define SQ_SEEK_END 1
#define SQ_SEEK_SET 2

typedef void *SQFILE;

SQUIRREL_API SQFILE sqstd_fopen(const SQChar *name, const SQChar *mode);
SQUIRREL_API SQInteger sqstd_fread(SQUserPointer buf, SQInteger size, SQInteger count, SQFILE file);
SQUIRREL_API SQInteger sqstd_fwrite(const SQUserPointer buf, SQInteger size, SQInteger count, SQFILE file);
SQUIRREL_API SQInteger sqstd_fseek(SQFILE file, SQInteger offset, SQInteger origin);
SQUIRREL_API SQInteger sqstd_ftell(SQFILE file);
SQUIRREL_API SQInteger sqstd_fflush(SQFILE file);
SQUIRREL_API SQInteger sqstd_fclose(SQFILE file);
SQUIRREL_API SQInteger sqstd_feof(SQFILE file);

SQUIRREL_API SQRESULT sqstd_createfile(HSQUIRRELVM v, SQFILE file, SQBool own);
SQUIRREL_API SQRESULT sqstd_getfile(HSQUIRRELVM v, SQInteger idx, SQFILE *file);

/* The first reader of sqstd_loadfile (and so of dofile/loadfile): the whole file into *data
   (allocated with malloc, freed by the caller) and its size; SQFalse when it does not find or read
   it, and the C library opens the name as given. A host with its own file layer (packed images,
   search paths) sets it. */
extern SQBool (*sqstd_file_reader)(const SQChar *filename, char **data, SQInteger *size);
SQUIRREL_API SQRESULT sqstd_loadfile(HSQUIRRELVM v, const SQChar *filename, SQBool printerror);
SQUIRREL_API SQRESULT sqstd_dofile(HSQUIRRELVM v, const SQChar *filename, SQBool retval, SQBool printerror);
SQUIRREL_API SQRESULT sqstd_writeclosuretofile(HSQUIRRELVM v, const SQChar *filename);

SQUIRREL_API SQRESULT sqstd_register_iolib(HSQUIRRELVM v);

#ifdef __cplusplus
}
#endif

#endif /* _SQSTDIO_H_ */
