// The stream class shared by blob and file: binary reads and writes, seeking, and the class helpers.
#include "sqstdstream.h"
#include "sqstdblob.h"
#include "sqstdblobimpl.h"
#include "sqstdio.h"
#include <string.h>

// Only the addresses of these chars are used: the *_TYPE_TAG macros turn them into user pointers,
// so each class gets a tag that no other object's address can equal.
char sqstd_stream_tag;
char sqstd_blob_tag;
char sqstd_file_tag;

// Walks the table up to the entry with a null name. Each pass pushes the name and a closure with
// no free variables, so the target table or class sits at -3 for sq_newslot, which pops both and
// leaves the stack as it was.
void sqstd_addfunctions(HSQUIRRELVM v, const SQRegFunction *fns)
{
	for (const SQRegFunction *f = fns; f->name; f++) {
		sq_pushstring(v, f->name, -1);
		sq_newclosure(v, f->f, 0);
		sq_setparamscheck(v, f->nparamscheck, f->typemask);
		sq_setnativeclosurename(v, -1, f->name);
		sq_newslot(v, -3, SQFalse);
	}
}

// Looks the key up in the registry table and, on success, removes the registry table beneath the
// result so only the class is left on top.
SQRESULT sqstd_pushclass(HSQUIRRELVM v, const SQChar *regkey)
{
	sq_pushregistrytable(v);
	sq_pushstring(v, regkey, -1);
	if (SQ_FAILED(sq_rawget(v, -2)) || sq_gettype(v, -1) != OT_CLASS) {
		sq_pop(v, 1);
		return sq_throwerror(v, "the library class is missing");
	}
	sq_remove(v, -2);
	return SQ_OK;
}

// With a base key, the base class is pushed and sq_newclass(SQTrue) consumes it as the base. On
// success the new class stays on the stack for the caller, and a second reference is stored in the
// registry.
SQRESULT sqstd_newclass(HSQUIRRELVM v, const SQChar *regkey, const SQChar *basekey, SQUserPointer tag,
	const SQRegFunction *methods)
{
	if (basekey) {
		if (SQ_FAILED(sqstd_pushclass(v, basekey)))
			return SQ_ERROR;
		if (SQ_FAILED(sq_newclass(v, SQTrue))) {
			sq_pop(v, 1);
			return SQ_ERROR;
		}
	} else {
		sq_newclass(v, SQFalse);
	}
	sq_settypetag(v, -1, tag);
	sqstd_addfunctions(v, methods);
	sq_pushregistrytable(v);
	sq_pushstring(v, regkey, -1);
	// The stack here is class, registry, key, so -3 is the class; the rawset then pops the key and
	// this copy.
	sq_push(v, -3);
	sq_rawset(v, -3);
	sq_pop(v, 1);
	return SQ_OK;
}

bool sqstd_istargettable(HSQUIRRELVM v)
{
	SQObjectType t = sq_gettype(v, -1);
	return t == OT_TABLE || t == OT_CLASS;
}

// A missing or wrong tag raises "invalid type tag". An instance with a null pointer, or whose
// IsValid() is false, raises "the stream is invalid". *out is written only on success.
SQRESULT sqstd_getstream(HSQUIRRELVM v, SQStream **out)
{
	SQUserPointer p = nullptr;
	if (SQ_FAILED(sq_getinstanceup(v, 1, &p, SQSTD_STREAM_TYPE_TAG)))
		return sq_throwerror(v, "invalid type tag");
	SQStream *s = static_cast<SQStream *>(p);
	if (!s || !s->IsValid())
		return sq_throwerror(v, "the stream is invalid");
	*out = s;
	return SQ_OK;
}

// On failure the enclosing native returns SQ_ERROR, with the error already raised by
// sqstd_getstream.
#define SETUP_STREAM(v) \
	SQStream *self = nullptr; \
	if (SQ_FAILED(sqstd_getstream(v, &self))) \
		return SQ_ERROR;

// The size is clamped to Len(), so asking 100 of a 40-byte stream requests 40. The new blob is
// left on the stack, and if Read then returns 25 the blob is shrunk to 25.
static SQInteger _stream_readblob(HSQUIRRELVM v)
{
	SETUP_STREAM(v);
	SQInteger size = 0;
	sq_getinteger(v, 2, &size);
	SQInteger len = self->Len();
	if (size > len)
		size = len;
	if (size <= 0)
		return sq_throwerror(v, "no data left to read");
	SQUserPointer data = sqstd_createblob(v, size);
	if (!data)
		return SQ_ERROR;
	SQInteger res = self->Read(data, size);
	if (res <= 0)
		return sq_throwerror(v, "no data left to read");
	SQUserPointer p = nullptr;
	// The instance pointer is stored as an SQStream*, so it goes back through that base before the
	// downcast to SQBlob.
	sq_getinstanceup(v, -1, &p, SQSTD_BLOB_TYPE_TAG);
	static_cast<SQBlob *>(static_cast<SQStream *>(p))->Resize(res);
	return 1;
}

// A short read counts as failure, so readn never pushes a value built from a partly filled
// variable.
static bool read_exact(SQStream *s, void *buf, SQInteger size) { return s->Read(buf, size) == size; }

// The format is a character code passed as an integer. Values are read in the host's native size
// and byte order: 'i'/'l' 32-bit, 's'/'w' 16-bit signed/unsigned, 'c'/'b' 8-bit signed/unsigned,
// 'f' float, 'd' double.
static SQInteger _stream_readn(HSQUIRRELVM v)
{
	SETUP_STREAM(v);
	SQInteger format = 0;
	sq_getinteger(v, 2, &format);
	switch (format) {
	case 'l':
	case 'i': {
		SQInt32 i;
		if (!read_exact(self, &i, sizeof(i)))
			return sq_throwerror(v, "io error");
		sq_pushinteger(v, i);
		break;
	}
	case 's': {
		short s;
		if (!read_exact(self, &s, sizeof(s)))
			return sq_throwerror(v, "io error");
		sq_pushinteger(v, s);
		break;
	}
	case 'w': {
		unsigned short w;
		if (!read_exact(self, &w, sizeof(w)))
			return sq_throwerror(v, "io error");
		sq_pushinteger(v, w);
		break;
	}
	case 'c': {
		signed char c;
		if (!read_exact(self, &c, sizeof(c)))
			return sq_throwerror(v, "io error");
		sq_pushinteger(v, c);
		break;
	}
	case 'b': {
		unsigned char b;
		if (!read_exact(self, &b, sizeof(b)))
			return sq_throwerror(v, "io error");
		sq_pushinteger(v, b);
		break;
	}
	case 'f': {
		float f;
		if (!read_exact(self, &f, sizeof(f)))
			return sq_throwerror(v, "io error");
		sq_pushfloat(v, f);
		break;
	}
	case 'd': {
		double d;
		if (!read_exact(self, &d, sizeof(d)))
			return sq_throwerror(v, "io error");
		sq_pushfloat(v, (SQFloat)d);
		break;
	}
	default:
		return sq_throwerror(v, "invalid format");
	}
	return 1;
}

// Argument 2 is the value, read both as integer and as float, and argument 3 the format. Signed
// and unsigned codes of one width share a branch because the stored bits are the same: -1 with 's'
// or 'w' writes 0xFFFF, and 300 with 'b' writes 44.
static SQInteger _stream_writen(HSQUIRRELVM v)
{
	SETUP_STREAM(v);
	SQInteger format = 0, i = 0;
	SQFloat f = 0;
	sq_getinteger(v, 3, &format);
	sq_getinteger(v, 2, &i);
	sq_getfloat(v, 2, &f);
	bool ok;
	switch (format) {
	case 'l':
	case 'i': {
		SQInt32 w = i;
		ok = self->Write(&w, sizeof(w)) == sizeof(w);
		break;
	}
	case 's':
	case 'w': {
		unsigned short w = (unsigned short)i;
		ok = self->Write(&w, sizeof(w)) == sizeof(w);
		break;
	}
	case 'c':
	case 'b': {
		unsigned char w = (unsigned char)i;
		ok = self->Write(&w, sizeof(w)) == sizeof(w);
		break;
	}
	case 'f': {
		float w = f;
		ok = self->Write(&w, sizeof(w)) == sizeof(w);
		break;
	}
	case 'd': {
		double w = f;
		ok = self->Write(&w, sizeof(w)) == sizeof(w);
		break;
	}
	default:
		return sq_throwerror(v, "invalid format");
	}
	if (!ok)
		return sq_throwerror(v, "io error");
	return 0;
}

static SQInteger _stream_writeblob(HSQUIRRELVM v)
{
	SETUP_STREAM(v);
	SQUserPointer p = nullptr;
	if (SQ_FAILED(sq_getinstanceup(v, 2, &p, SQSTD_BLOB_TYPE_TAG)) || !p)
		return sq_throwerror(v, "invalid parameter");
	SQBlob *src = static_cast<SQBlob *>(static_cast<SQStream *>(p));
	SQInteger size = src->Len();
	SQInteger written;
	// Only the same-object case copies; another blob's buffer is written directly.
	if (static_cast<SQStream *>(src) == self) {
		// Writing a blob into itself may move its buffer: copy the bytes first.
		void *copy = size > 0 ? sq_malloc((SQUnsignedInteger)size) : nullptr;
		if (size > 0 && !copy)
			return sq_throwerror(v, "io error");
		// An empty blob reaches Write with a null buffer and size 0.
		if (copy)
			memcpy(copy, src->GetBuf(), size);
		written = self->Write(copy, size);
		if (copy)
			sq_free(copy, (SQUnsignedInteger)size);
	} else {
		written = self->Write(src->GetBuf(), size);
	}
	if (written != size)
		return sq_throwerror(v, "io error");
	sq_pushinteger(v, written);
	return 1;
}

// Origin codes 'b', 'c' and 'e' map to start, current and end. Without a third argument the offset
// counts from the start, and Seek's result (0 on success) is returned.
static SQInteger _stream_seek(HSQUIRRELVM v)
{
	SETUP_STREAM(v);
	SQInteger offset = 0, origin = SQ_SEEK_SET;
	sq_getinteger(v, 2, &offset);
	if (sq_gettop(v) > 2) {
		SQInteger o = 0;
		sq_getinteger(v, 3, &o);
		switch (o) {
		case 'b': origin = SQ_SEEK_SET; break;
		case 'c': origin = SQ_SEEK_CUR; break;
		case 'e': origin = SQ_SEEK_END; break;
		default: return sq_throwerror(v, "invalid origin");
		}
	}
	sq_pushinteger(v, self->Seek(offset, origin));
	return 1;
}

static SQInteger _stream_tell(HSQUIRRELVM v)
{
	SETUP_STREAM(v);
	sq_pushinteger(v, self->Tell());
	return 1;
}

static SQInteger _stream_len(HSQUIRRELVM v)
{
	SETUP_STREAM(v);
	sq_pushinteger(v, self->Len());
	return 1;
}

// Returns 1 at end of stream and null otherwise.
static SQInteger _stream_eos(HSQUIRRELVM v)
{
	SETUP_STREAM(v);
	if (!self->EOS())
		return 0;
	sq_pushinteger(v, 1);
	return 1;
}

// Returns 1 when Flush() reports 0 and null otherwise.
static SQInteger _stream_flush(HSQUIRRELVM v)
{
	SETUP_STREAM(v);
	if (self->Flush() != 0)
		return 0;
	sq_pushinteger(v, 1);
	return 1;
}

// A positive count is the exact number of arguments including this, a negative one the minimum. In
// the masks 'x' is an instance and 'n' a number.
static const SQRegFunction _stream_methods[] = {
	{"readblob", _stream_readblob, 2, "xn"},
	{"readn", _stream_readn, 2, "xn"},
	{"writeblob", _stream_writeblob, 2, "xx"},
	{"writen", _stream_writen, 3, "xnn"},
	{"seek", _stream_seek, -2, "xnn"},
	{"tell", _stream_tell, 1, "x"},
	{"len", _stream_len, 1, "x"},
	{"eos", _stream_eos, 1, "x"},
	{"flush", _stream_flush, 1, "x"},
	{nullptr, nullptr, 0, nullptr}};

// Runs once per VM: if the registry already holds the stream key, later calls return at once
// without exporting again. Otherwise the class is built, kept in the registry and assigned to
// root.stream, and sq_settop restores the stack on every path.
SQRESULT sqstd_initstreamclass(HSQUIRRELVM v)
{
	SQInteger top = sq_gettop(v);
	sq_pushregistrytable(v);
	sq_pushstring(v, SQSTD_STREAM_CLASS, -1);
	bool exists = SQ_SUCCEEDED(sq_rawget(v, -2));
	sq_settop(v, top);
	if (exists)
		return SQ_OK;
	sq_pushroottable(v);
	sq_pushstring(v, "stream", -1);
	if (SQ_FAILED(sqstd_newclass(v, SQSTD_STREAM_CLASS, nullptr, SQSTD_STREAM_TYPE_TAG, _stream_methods))) {
		sq_settop(v, top);
		return SQ_ERROR;
	}
	sq_newslot(v, -3, SQFalse);
	sq_settop(v, top);
	return SQ_OK;
}
