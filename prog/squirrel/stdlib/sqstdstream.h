// Byte streams behind the blob and file classes, and the class-building helpers the libraries share.
#pragma once
#include "squirrel.h"

struct SQStream {
	virtual ~SQStream() {}
	virtual SQInteger Read(void *buffer, SQInteger size) = 0;
	virtual SQInteger Write(const void *buffer, SQInteger size) = 0;
	// 0 on success.
	virtual SQInteger Flush() = 0;
	virtual SQInteger Tell() = 0;
	virtual SQInteger Len() = 0;
	// `origin` is one of SQ_SEEK_SET, SQ_SEEK_CUR, SQ_SEEK_END; 0 on success.
	virtual SQInteger Seek(SQInteger offset, SQInteger origin) = 0;
	virtual bool IsValid() = 0;
	virtual bool EOS() = 0;
};

extern char sqstd_stream_tag;
extern char sqstd_blob_tag;
extern char sqstd_file_tag;
#define SQSTD_STREAM_TYPE_TAG ((SQUserPointer)&sqstd_stream_tag)
#define SQSTD_BLOB_TYPE_TAG ((SQUserPointer)&sqstd_blob_tag)
#define SQSTD_FILE_TYPE_TAG ((SQUserPointer)&sqstd_file_tag)

// Registry keys of the library classes.
#define SQSTD_STREAM_CLASS "std_stream"
#define SQSTD_BLOB_CLASS "std_blob"
#define SQSTD_FILE_CLASS "std_file"

// Adds native closures (named, with their parameter checks) to the table or class on top of the stack.
void sqstd_addfunctions(HSQUIRRELVM v, const SQRegFunction *fns);
// Pushes a new class derived from the registry class `basekey` (none when NULL), tagged with `tag` and
// holding `methods`; the registry keeps it under `regkey`.
SQRESULT sqstd_newclass(HSQUIRRELVM v, const SQChar *regkey, const SQChar *basekey, SQUserPointer tag,
	const SQRegFunction *methods);
// Pushes the registry class stored under `regkey`.
SQRESULT sqstd_pushclass(HSQUIRRELVM v, const SQChar *regkey);
// Creates the shared stream class once per VM state and exports it as `stream` in the root table.
SQRESULT sqstd_initstreamclass(HSQUIRRELVM v);
// Finds the stream of `this` (index 1), raising the library's errors when it has none.
SQRESULT sqstd_getstream(HSQUIRRELVM v, SQStream **out);
// Checks that the table-or-class target of a register call is on top of the stack.
bool sqstd_istargettable(HSQUIRRELVM v);
