// The file class, the standard streams, and loading, running and saving scripts from files.
#include "sqstdio.h"
#include "sqstdstream.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>

// Wraps fopen; an SQFILE is the FILE pointer cast, and every sqstd_f* helper here casts it back
// before calling the C library.
SQFILE sqstd_fopen(const SQChar *name, const SQChar *mode) { return (SQFILE)fopen(name, mode); }

SQInteger sqstd_fread(SQUserPointer buf, SQInteger size, SQInteger count, SQFILE file)
{
	// A zero or negative size or count returns 0 without calling fread, so a negative SQInteger
	// never reaches the size_t conversion as a huge length.
	if (size <= 0 || count <= 0)
		return 0;
	// fread counts whole items; SQFile passes an item size of 1, so there the result is a byte
	// count.
	return (SQInteger)fread(buf, (size_t)size, (size_t)count, (FILE *)file);
}

SQInteger sqstd_fwrite(const SQUserPointer buf, SQInteger size, SQInteger count, SQFILE file)
{
	if (size <= 0 || count <= 0)
		return 0;
	return (SQInteger)fwrite(buf, (size_t)size, (size_t)count, (FILE *)file);
}

SQInteger sqstd_fseek(SQFILE file, SQInteger offset, SQInteger origin)
{
	int whence;
	// Maps the VM's seek origins onto C's whence values; an unknown origin returns -1 without
	// moving the stream, otherwise the result is fseek's, 0 on success.
	switch (origin) {
	case SQ_SEEK_CUR: whence = SEEK_CUR; break;
	case SQ_SEEK_END: whence = SEEK_END; break;
	case SQ_SEEK_SET: whence = SEEK_SET; break;
	default: return -1;
	}
	return fseek((FILE *)file, offset, whence);
}

SQInteger sqstd_ftell(SQFILE file) { return (SQInteger)ftell((FILE *)file); }
SQInteger sqstd_fflush(SQFILE file) { return fflush((FILE *)file); }
SQInteger sqstd_fclose(SQFILE file) { return fclose((FILE *)file); }
SQInteger sqstd_feof(SQFILE file) { return feof((FILE *)file); }

// A stream over a C FILE handle; `_owns` decides whether destruction closes it, and `_last`
// remembers the previous transfer direction for Switch.
struct SQFile : SQStream {
	SQFile(SQFILE f, bool owns) : _handle(f), _owns(owns) {}
	~SQFile() override
	{
		if (_handle && _owns)
			sqstd_fclose(_handle);
	}
	SQInteger Read(void *buffer, SQInteger size) override
	{
		Switch(LAST_READ);
		// Switch runs first so a read straight after a write gets the positioning call C streams
		// require.
		return sqstd_fread(buffer, 1, size, _handle);
	}
	SQInteger Write(const void *buffer, SQInteger size) override
	{
		Switch(LAST_WRITE);
		return sqstd_fwrite((SQUserPointer)buffer, 1, size, _handle);
	}
	SQInteger Flush() override { return sqstd_fflush(_handle); }
	SQInteger Tell() override { return sqstd_ftell(_handle); }
	SQInteger Len() override
	{
		// Measures by seeking to the end and back: at position 10 of a 100-byte file it seeks to
		// 100, reads 100 and restores 10. If Tell fails it reports 0; if the seek to the end fails
		// it reports the current position.
		SQInteger prev = Tell();
		if (prev < 0 || sqstd_fseek(_handle, 0, SQ_SEEK_END) != 0)
			return prev < 0 ? 0 : prev;
		SQInteger size = Tell();
		sqstd_fseek(_handle, prev, SQ_SEEK_SET);
		return size;
	}
	SQInteger Seek(SQInteger offset, SQInteger origin) override
	{
		// A seek is itself a positioning call, so the direction is forgotten and the next read or
		// write needs no extra fseek.
		_last = LAST_NONE;
		return sqstd_fseek(_handle, offset, origin);
	}
	bool IsValid() override { return _handle != nullptr; }
	// at the end once the last byte has been read, not only after a read past it
	bool EOS() override
	{
		// feof is set only after a read hits the end, so the position is also compared with Len: a
		// 5-byte file read to position 5 counts as ended with feof still clear. Each call costs
		// Len's two seeks.
		if (sqstd_feof(_handle))
			return true;
		SQInteger pos = Tell();
		return pos >= 0 && pos >= Len();
	}
	SQFILE GetHandle() { return _handle; }

private:
	enum { LAST_NONE, LAST_READ, LAST_WRITE };
	// C streams need a positioning call between a write and a read.
	void Switch(int op)
	{
		// The first transfer and repeats in the same direction skip the seek; fseek by 0 from
		// SEEK_CUR leaves the position unchanged.
		if (_last != LAST_NONE && _last != op)
			fseek((FILE *)_handle, 0, SEEK_CUR);
		_last = op;
	}

	SQFILE _handle;
	bool _owns;
	int _last = LAST_NONE;
};

static SQInteger _file_releasehook(SQUserPointer p, SQInteger)
{
	// The constructor stores the object as an SQStream pointer, so it is cast back along the same
	// path before deletion; deleting closes the handle only if owned.
	delete static_cast<SQFile *>(static_cast<SQStream *>(p));
	return 1;
}

static SQInteger _file_constructor(HSQUIRRELVM v)
{
	// Any user pointer the instance already holds is fetched now and released only after the new
	// SQFile is installed, so the instance never points at freed memory.
	SQUserPointer old = nullptr;
	if (SQ_FAILED(sq_getinstanceup(v, 1, &old, SQSTD_FILE_TYPE_TAG)))
		return sq_throwerror(v, "invalid type tag");
	SQFILE handle = nullptr;
	bool owns = true;
	// Two call forms: path and mode strings open a file that the object owns; a user pointer and a
	// bool wrap an existing handle, with the bool as the ownership flag.
	if (sq_gettype(v, 2) == OT_STRING && sq_gettype(v, 3) == OT_STRING) {
		const SQChar *path, *mode;
		sq_getstring(v, 2, &path);
		sq_getstring(v, 3, &mode);
		handle = sqstd_fopen(path, mode);
		// A failed open throws before the instance is touched, leaving any previous stream in
		// place.
		if (!handle)
			return sq_throwerror(v, "cannot open file");
	} else if (sq_gettype(v, 2) == OT_USERPOINTER && sq_gettype(v, 3) == OT_BOOL) {
		SQBool own = SQFalse;
		sq_getuserpointer(v, 2, &handle);
		sq_getbool(v, 3, &own);
		owns = own != SQFalse;
	} else {
		return sq_throwerror(v, "wrong parameter");
	}
	sq_setinstanceup(v, 1, static_cast<SQStream *>(new SQFile(handle, owns)));
	sq_setreleasehook(v, 1, _file_releasehook);
	if (old)
		_file_releasehook(old, 0);
	return 0;
}

static SQInteger _file__typeof(HSQUIRRELVM v)
{
	sq_pushstring(v, "file", -1);
	return 1;
}

// The mask only checks that the first slot is an instance; the two arguments are checked inside
// the constructor.
static const SQRegFunction _file_methods[] = {
	{"constructor", _file_constructor, 3, "x"},
	{"_typeof", _file__typeof, 1, "x"},
	{nullptr, nullptr, 0, nullptr}};

SQRESULT sqstd_createfile(HSQUIRRELVM v, SQFILE file, SQBool own)
{
	// The top is saved so a failed constructor call can drop the class and anything it pushed.
	SQInteger top = sq_gettop(v);
	if (SQ_FAILED(sqstd_pushclass(v, SQSTD_FILE_CLASS)))
		return SQ_ERROR;
	// The call's stack is the class, the root table as `this`, the handle and the ownership flag,
	// which is the constructor's user-pointer form.
	sq_pushroottable(v);
	sq_pushuserpointer(v, file);
	sq_pushbool(v, own);
	if (SQ_FAILED(sq_call(v, 3, SQTrue, SQFalse))) {
		sq_settop(v, top);
		return SQ_ERROR;
	}
	// On success the new instance sits above the class; removing index -2 leaves only the instance
	// pushed.
	sq_remove(v, -2);
	return SQ_OK;
}

SQRESULT sqstd_getfile(HSQUIRRELVM v, SQInteger idx, SQFILE *file)
{
	SQUserPointer p = nullptr;
	// Instances with a null user pointer are rejected too; the caller gets the raw handle, and the
	// SQFile keeps its ownership of it.
	if (sq_gettype(v, idx) != OT_INSTANCE || SQ_FAILED(sq_getinstanceup(v, idx, &p, SQSTD_FILE_TYPE_TAG)) || !p)
		return sq_throwerror(v, "not a file");
	*file = static_cast<SQFile *>(static_cast<SQStream *>(p))->GetHandle();
	return SQ_OK;
}

// A cursor over an in-memory buffer, handed to sq_readclosure through mem_read.
struct MemReader {
	const char *data;
	size_t size;
	size_t pos;
};

static SQInteger mem_read(SQUserPointer user, SQUserPointer buf, SQInteger size)
{
	MemReader *r = (MemReader *)user;
	if (size <= 0)
		return 0;
	// Copies the smaller of the request and what remains: asking for 10 with 4 left copies 4, and
	// the next call returns 0, which marks the end.
	size_t n = r->size - r->pos;
	if ((size_t)size < n)
		n = (size_t)size;
	memcpy(buf, r->data + r->pos, n);
	r->pos += n;
	return (SQInteger)n;
}

static void append_utf8(std::string &out, unsigned int cp)
{
	// Encodes one code point as 1 to 4 bytes chosen by range; 0xE9 becomes 0xC3 0xA9.
	if (cp < 0x80) {
		out += (char)cp;
	} else if (cp < 0x800) {
		out += (char)(0xC0 | (cp >> 6));
		out += (char)(0x80 | (cp & 0x3F));
	} else if (cp < 0x10000) {
		out += (char)(0xE0 | (cp >> 12));
		out += (char)(0x80 | ((cp >> 6) & 0x3F));
		out += (char)(0x80 | (cp & 0x3F));
	} else {
		out += (char)(0xF0 | (cp >> 18));
		out += (char)(0x80 | ((cp >> 12) & 0x3F));
		out += (char)(0x80 | ((cp >> 6) & 0x3F));
		out += (char)(0x80 | (cp & 0x3F));
	}
}

// UTF-16 text (after its byte-order mark) becomes UTF-8; the text ends at a NUL character.
static std::string utf16_to_utf8(const unsigned char *p, size_t n, bool bigendian)
{
	std::string out;
	size_t i = 0;
	// Reads one 16-bit unit from two bytes in the order the byte-order mark chose.
	auto unit = [&](size_t at) -> unsigned int {
		return bigendian ? (unsigned int)(p[at] << 8 | p[at + 1]) : (unsigned int)(p[at] | p[at + 1] << 8);
	};
	// A trailing odd byte is ignored, since a unit needs two bytes.
	while (i + 1 < n) {
		unsigned int cp = unit(i);
		i += 2;
		if (cp == 0)
			break;
		// A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 +
		// (0x3D << 10) + 0x200 = 0x1F600. An unpaired surrogate is encoded as its own value.
		if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < n) {
			unsigned int lo = unit(i);
			if (lo >= 0xDC00 && lo < 0xE000) {
				cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
				i += 2;
			}
		}
		append_utf8(out, cp);
	}
	return out;
}

static bool read_whole_file(FILE *f, std::string &out)
{
	char chunk[4096];
	size_t n;
	// Reads 4096-byte chunks until fread returns 0; ferror then tells a read error from the end of
	// the file.
	while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
		out.append(chunk, n);
	return !ferror(f);
}

// Optional hook: when set and it returns true, its buffer supplies the file's bytes and is
// released with free, so it must come from malloc; otherwise the file is read from disk.
SQBool (*sqstd_file_reader)(const SQChar *filename, char **data, SQInteger *size) = NULL;

// On success the compiled closure is left on the stack; on failure an error is raised.
SQRESULT sqstd_loadfile(HSQUIRRELVM v, const SQChar *filename, SQBool printerror)
{
	std::string data;
	char *bytes = NULL;
	SQInteger size = 0;
	if (sqstd_file_reader && sqstd_file_reader(filename, &bytes, &size)) {
		data.assign(bytes ? bytes : "", bytes ? (size_t)size : 0);
		free(bytes);
	} else {
		FILE *f = fopen(filename, "rb");
		if (!f)
			return sq_throwerror(v, "cannot open the file");
		bool ok = read_whole_file(f, data);
		fclose(f);
		if (!ok)
			return sq_throwerror(v, "io error");
	}
	const unsigned char *b = (const unsigned char *)data.data();
	size_t n = data.size();
	// Data starting with two 0xFA bytes goes to sq_readclosure from memory instead of the
	// compiler; `r` only needs to live for that call.
	if (n >= 2 && b[0] == 0xFA && b[1] == 0xFA) {
		MemReader r = {data.data(), n, 0};
		return sq_readclosure(v, mem_read, &r);
	}
	// Converted UTF-16 text lives in `text`, which must outlive sq_compilebuffer because `src`
	// points into it.
	std::string text;
	const char *src = data.data();
	size_t len = n;
	// FF FE marks little-endian UTF-16 and FE FF big-endian; the mark is skipped before
	// conversion.
	if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
		text = utf16_to_utf8(b + 2, n - 2, false);
		src = text.data();
		len = text.size();
	} else if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
		text = utf16_to_utf8(b + 2, n - 2, true);
		src = text.data();
		len = text.size();
	} else if (n >= 2 && b[0] == 0xEF && b[1] == 0xBB) {
		// A UTF-8 byte-order mark (EF BB BF) is skipped; EF BB followed by anything else is
		// rejected.
		if (n < 3 || b[2] != 0xBF)
			return sq_throwerror(v, "Unrecognozed ecoding");
		src += 3;
		len -= 3;
	}
	// Data with no recognised mark is compiled unchanged, with the file name as the source name.
	return sq_compilebuffer(v, src, (SQInteger)len, filename, printerror);
}

SQRESULT sqstd_dofile(HSQUIRRELVM v, const SQChar *filename, SQBool retval, SQBool printerror)
{
	if (SQ_FAILED(sqstd_loadfile(v, filename, printerror)))
		return SQ_ERROR;
	// The caller pushes the environment before calling; loadfile puts the closure above it, so
	// index -2 is copied as the call's only argument, `this`.
	sq_push(v, -2);
	if (SQ_FAILED(sq_call(v, 1, retval, SQTrue))) {
		// On failure only the closure is popped, leaving the caller's environment.
		sq_pop(v, 1);
		return SQ_ERROR;
	}
	// With a result the stack ends environment, closure, result and -2 drops the closure; without
	// one the closure is on top.
	sq_remove(v, retval ? -2 : -1);
	return 1;
}

static SQInteger file_write(SQUserPointer user, SQUserPointer buf, SQInteger size)
{
	// Adapter with the signature sq_writeclosure expects; the user pointer carries the SQFILE.
	return sqstd_fwrite(buf, 1, size, (SQFILE)user);
}

SQRESULT sqstd_writeclosuretofile(HSQUIRRELVM v, const SQChar *filename)
{
	SQFILE f = sqstd_fopen(filename, "wb+");
	if (!f)
		return sq_throwerror(v, "cannot open the file");
	SQRESULT r = sq_writeclosure(v, file_write, f);
	// A close error is reported only when the write succeeded, so the first error message is the
	// one kept.
	if (sqstd_fclose(f) != 0 && SQ_SUCCEEDED(r))
		r = sq_throwerror(v, "io error");
	return SQ_SUCCEEDED(r) ? SQ_OK : SQ_ERROR;
}

static SQBool optional_bool(HSQUIRRELVM v, SQInteger idx)
{
	SQBool b = SQFalse;
	// An absent argument reads as false.
	if (sq_gettop(v) >= idx)
		sq_getbool(v, idx, &b);
	return b;
}

static SQInteger _g_io_loadfile(HSQUIRRELVM v)
{
	const SQChar *filename;
	sq_getstring(v, 2, &filename);
	if (SQ_FAILED(sqstd_loadfile(v, filename, optional_bool(v, 3))))
		return SQ_ERROR;
	return 1;
}

static SQInteger _g_io_dofile(HSQUIRRELVM v)
{
	const SQChar *filename;
	sq_getstring(v, 2, &filename);
	SQBool printerror = optional_bool(v, 3);
	// The calling `this` in slot 1 becomes the script's environment, and the script's result is
	// returned.
	sq_push(v, 1);
	if (SQ_FAILED(sqstd_dofile(v, filename, SQTrue, printerror)))
		return SQ_ERROR;
	return 1;
}

static SQInteger _g_io_writeclosuretofile(HSQUIRRELVM v)
{
	const SQChar *filename;
	sq_getstring(v, 2, &filename);
	// The closure in slot 3 is copied to the top because sqstd_writeclosuretofile writes whatever
	// is on top; the copy is popped afterwards.
	sq_push(v, 3);
	SQRESULT r = sqstd_writeclosuretofile(v, filename);
	sq_pop(v, 1);
	return SQ_FAILED(r) ? SQ_ERROR : 0;
}

// -2 means at least two slots including `this`, so the bool flag is optional.
static const SQRegFunction _io_globals[] = {
	{"loadfile", _g_io_loadfile, -2, ".sb"},
	{"dofile", _g_io_dofile, -2, ".sb"},
	{"writeclosuretofile", _g_io_writeclosuretofile, 3, ".sc"},
	{nullptr, nullptr, 0, nullptr}};

static void add_std_stream(HSQUIRRELVM v, const SQChar *name, FILE *stream)
{
	// The key goes first and the instance above it, so the target table is at -3 for sq_newslot;
	// on failure only the key is popped.
	sq_pushstring(v, name, -1);
	// Not owned, so releasing the instance never closes the process's standard streams.
	if (SQ_SUCCEEDED(sqstd_createfile(v, stream, SQFalse)))
		sq_newslot(v, -3, SQFalse);
	else
		sq_pop(v, 1);
}

SQRESULT sqstd_register_iolib(HSQUIRRELVM v)
{
	if (!sqstd_istargettable(v))
		return sq_throwerror(v, "table expected");
	// The stream base class is set up first because the file class derives from it.
	if (SQ_FAILED(sqstd_initstreamclass(v)))
		return SQ_ERROR;
	SQInteger top = sq_gettop(v);
	sq_pushstring(v, "file", -1);
	if (SQ_FAILED(sqstd_newclass(v, SQSTD_FILE_CLASS, SQSTD_STREAM_CLASS, SQSTD_FILE_TYPE_TAG, _file_methods))) {
		sq_settop(v, top);
		return SQ_ERROR;
	}
	sq_newslot(v, -3, SQFalse);
	sqstd_addfunctions(v, _io_globals);
	add_std_stream(v, "stdout", stdout);
	add_std_stream(v, "stdin", stdin);
	add_std_stream(v, "stderr", stderr);
	return SQ_OK;
}
