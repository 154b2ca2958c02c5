// The blob class (a byte buffer with the stream methods) and the byte-order helper functions.
#include "sqstdblob.h"
#include "sqstdblobimpl.h"
#include "sqstdio.h"
#include <limits.h>
#include <string.h>

// A negative size is treated as zero, and a failed reservation marks the blob as failed instead of
// throwing.
SQBlob::SQBlob(SQInteger size)
{
	// At least one byte is kept so that a valid blob always has a buffer address.
	if (Reserve(size > 0 ? size : 1))
		_size = size > 0 ? size : 0;
	else
		_failed = true;
}

SQBlob::~SQBlob()
{
	if (_buf)
		sq_free(_buf, (SQUnsignedInteger)_allocated);
}

bool SQBlob::Reserve(SQInteger capacity)
{
	// Capacity never shrinks here, and on allocation failure the old buffer stays in place.
	if (capacity <= _allocated)
		return true;
	void *p = _buf ? sq_realloc(_buf, (SQUnsignedInteger)_allocated, (SQUnsignedInteger)capacity)
				   : sq_malloc((SQUnsignedInteger)capacity);
	unsigned char *n = (unsigned char *)p;
	if (!n)
		return false;
	// The newly added tail of the buffer is zeroed.
	memset(n + _allocated, 0, (size_t)(capacity - _allocated));
	_buf = n;
	_allocated = capacity;
	return true;
}

SQInteger SQBlob::Read(void *buffer, SQInteger size)
{
	// Reads are clamped to the bytes between the position and the length, so at or past the end 0
	// is returned.
	SQInteger n = _size - _ptr;
	if (size < n)
		n = size;
	if (n <= 0)
		return 0;
	memcpy(buffer, _buf + _ptr, (size_t)n);
	_ptr += n;
	return n;
}

SQInteger SQBlob::Write(const void *buffer, SQInteger size)
{
	if (size <= 0)
		return 0;
	// The end is computed in long long so ptr + size cannot overflow, and a write that would pass
	// INT_MAX writes nothing.
	long long end = (long long)_ptr + size;
	if (end > INT_MAX)
		return 0;
	if (end > _allocated) {
		// Capacity at least doubles, capped at INT_MAX, and if that request fails the exact end is
		// tried. With 8 allocated, ptr 6 and a 5-byte write, end is 11 and 16 is reserved.
		long long grown = (long long)_allocated * 2;
		if (grown < end)
			grown = end;
		if (grown > INT_MAX)
			grown = INT_MAX;
		if (!Reserve((SQInteger)grown) && !Reserve((SQInteger)end))
			return 0;
	}
	memcpy(_buf + _ptr, buffer, (size_t)size);
	_ptr = (SQInteger)end;
	// The length grows only when the write passes it; writing mid-buffer overwrites in place.
	if (_ptr > _size)
		_size = _ptr;
	return size;
}

bool SQBlob::Resize(SQInteger n)
{
	if (n < 0)
		return false;
	// At least one byte stays allocated, as in the constructor, so Resize(0) shrinks the buffer to
	// a single byte.
	SQInteger capacity = n > 0 ? n : 1;
	if (capacity > _allocated) {
		if (!Reserve(capacity))
			return false;
	} else if (capacity < _allocated) {
		unsigned char *p =
			(unsigned char *)sq_realloc(_buf, (SQUnsignedInteger)_allocated, (SQUnsignedInteger)capacity);
		if (!p)
			return false;
		_buf = p;
		_allocated = capacity;
	}
	// Shrinking truncates the length and pulls the position back inside it.
	if (_size > n)
		_size = n;
	if (_ptr > _size)
		_ptr = _size;
	return true;
}

void SQBlob::Swap2()
{
	// Swaps each pair of bytes; a trailing odd byte is left as is.
	for (SQInteger i = 0; i + 1 < _size; i += 2) {
		unsigned char t = _buf[i];
		_buf[i] = _buf[i + 1];
		_buf[i + 1] = t;
	}
}

void SQBlob::Swap4()
{
	// Reverses each 4-byte group, so 01 02 03 04 becomes 04 03 02 01; 1 to 3 trailing bytes stay
	// put.
	for (SQInteger i = 0; i + 3 < _size; i += 4) {
		unsigned char t0 = _buf[i], t1 = _buf[i + 1];
		_buf[i] = _buf[i + 3];
		_buf[i + 1] = _buf[i + 2];
		_buf[i + 2] = t1;
		_buf[i + 3] = t0;
	}
}

SQInteger SQBlob::Seek(SQInteger offset, SQInteger origin)
{
	long long base;
	switch (origin) {
	case SQ_SEEK_SET: base = 0; break;
	case SQ_SEEK_CUR: base = _ptr; break;
	case SQ_SEEK_END: base = _size; break;
	default: return -1;
	}
	// The position may equal the length but not pass it, so a size-10 blob seeked -3 from
	// SQ_SEEK_END lands at 7. An unknown origin or an out-of-range target returns -1 and leaves
	// the position alone.
	long long pos = base + offset;
	if (pos < 0 || pos > _size)
		return -1;
	_ptr = (SQInteger)pos;
	return 0;
}

static SQInteger _blob_releasehook(SQUserPointer p, SQInteger)
{
	// The instance pointer holds an SQStream*, so it is cast back through SQStream exactly as
	// set_blob stored it.
	delete static_cast<SQBlob *>(static_cast<SQStream *>(p));
	return 1;
}

// Replaces the blob of `this` (index 1), which must be a blob instance.
static SQRESULT set_blob(HSQUIRRELVM v, SQBlob *b)
{
	SQUserPointer old = nullptr;
	if (SQ_FAILED(sq_getinstanceup(v, 1, &old, SQSTD_BLOB_TYPE_TAG))) {
		// set_blob owns b from the start, so it is freed on this failure path.
		delete b;
		return sq_throwerror(v, "invalid type tag");
	}
	sq_setinstanceup(v, 1, static_cast<SQStream *>(b));
	sq_setreleasehook(v, 1, _blob_releasehook);
	// The previous blob is released only after the new one is installed, so the instance does not
	// hold a freed pointer in between.
	if (old)
		_blob_releasehook(old, 0);
	return SQ_OK;
}

// The blob of the value at `idx`; NULL for anything else, and for a blob instance never constructed.
static SQBlob *get_blob(HSQUIRRELVM v, SQInteger idx)
{
	SQUserPointer p = nullptr;
	// The type check comes first, so a non-instance returns null without asking for its user
	// pointer.
	if (sq_gettype(v, idx) != OT_INSTANCE || SQ_FAILED(sq_getinstanceup(v, idx, &p, SQSTD_BLOB_TYPE_TAG)))
		return nullptr;
	return static_cast<SQBlob *>(static_cast<SQStream *>(p));
}

#define SETUP_BLOB(v) \
	SQBlob *self = nullptr; \
	{ \
		SQUserPointer p = nullptr; \
		if (SQ_FAILED(sq_getinstanceup(v, 1, &p, SQSTD_BLOB_TYPE_TAG))) \
			return sq_throwerror(v, "invalid type tag"); \
		if (!p) \
			return sq_throwerror(v, "the stream is invalid"); \
		self = static_cast<SQBlob *>(static_cast<SQStream *>(p)); \
	}

static SQInteger _blob_constructor(HSQUIRRELVM v)
{
	SQUserPointer current = nullptr;
	if (SQ_FAILED(sq_getinstanceup(v, 1, &current, SQSTD_BLOB_TYPE_TAG)))
		return sq_throwerror(v, "invalid type tag");
	SQInteger size = 0;
	// The size argument is optional and defaults to 0.
	if (sq_gettop(v) >= 2)
		sq_getinteger(v, 2, &size);
	if (size < 0)
		return sq_throwerror(v, "cannot create blob with negative size");
	SQBlob *b = new SQBlob(size);
	if (!b->IsAllocated()) {
		delete b;
		return sq_throwerror(v, "resize failed");
	}
	return set_blob(v, b);
}

static SQInteger _blob_resize(HSQUIRRELVM v)
{
	SETUP_BLOB(v);
	SQInteger size = 0;
	sq_getinteger(v, 2, &size);
	if (!self->Resize(size))
		return sq_throwerror(v, "resize failed");
	return 0;
}

static SQInteger _blob_swap2(HSQUIRRELVM v)
{
	SETUP_BLOB(v);
	self->Swap2();
	return 0;
}

static SQInteger _blob_swap4(HSQUIRRELVM v)
{
	SETUP_BLOB(v);
	self->Swap4();
	return 0;
}

static SQInteger _blob__set(HSQUIRRELVM v)
{
	SETUP_BLOB(v);
	SQInteger idx = 0, val = 0;
	sq_getinteger(v, 2, &idx);
	sq_getinteger(v, 3, &val);
	if (idx < 0 || idx >= self->Len())
		return sq_throwerror(v, "index out of range");
	// Only the low byte of the value is stored, so b[0] = 300 stores 44, while the assigned value
	// is returned as given.
	self->GetBuf()[idx] = (unsigned char)val;
	sq_push(v, 3);
	return 1;
}

static SQInteger _blob__get(HSQUIRRELVM v)
{
	SETUP_BLOB(v);
	SQInteger idx = 0;
	sq_getinteger(v, 2, &idx);
	if (idx < 0 || idx >= self->Len())
		return sq_throwerror(v, "index out of range");
	// Bytes read back unsigned, from 0 to 255.
	sq_pushinteger(v, self->GetBuf()[idx]);
	return 1;
}

static SQInteger _blob__nexti(HSQUIRRELVM v)
{
	SETUP_BLOB(v);
	SQObjectType t = sq_gettype(v, 2);
	// A null iter starts at index 0, or ends at once for an empty blob. Returning nothing yields
	// null, which the VM's Next treats as the end.
	if (t == OT_NULL) {
		if (self->Len() <= 0)
			return 0;
		sq_pushinteger(v, 0);
		return 1;
	}
	if (t != OT_INTEGER)
		return sq_throwerror(v, "internal error (_nexti) wrong argument type");
	SQInteger idx = 0;
	sq_getinteger(v, 2, &idx);
	// Each step advances one index, so with length 3 the keys are 0, 1, 2 and then the end.
	if (idx < 0 || idx + 1 >= self->Len())
		return 0;
	sq_pushinteger(v, idx + 1);
	return 1;
}

static SQInteger _blob__typeof(HSQUIRRELVM v)
{
	sq_pushstring(v, "blob", -1);
	return 1;
}

// `clone` copies the bytes and the position into the new instance.
static SQInteger _blob__cloned(HSQUIRRELVM v)
{
	// Slot 2 is the original instance and slot 1 the fresh clone, whose blob is replaced by the
	// copy.
	SQBlob *orig = get_blob(v, 2);
	if (!orig)
		return sq_throwerror(v, "invalid type tag");
	SQBlob *b = new SQBlob(0);
	SQInteger len = orig->Len();
	if (len > 0 && b->Write(orig->GetBuf(), len) != len) {
		delete b;
		return sq_throwerror(v, "resize failed");
	}
	// Writing left the copy's position at its end, so the original's position is restored
	// afterwards.
	b->Seek(orig->Tell(), SQ_SEEK_SET);
	return set_blob(v, b);
}

static const SQRegFunction _blob_methods[] = {
	{"constructor", _blob_constructor, -1, "xn"},
	{"resize", _blob_resize, 2, "xn"},
	{"swap2", _blob_swap2, 1, "x"},
	{"swap4", _blob_swap4, 1, "x"},
	{"_set", _blob__set, 3, "xnn"},
	{"_get", _blob__get, 2, "xn"},
	{"_typeof", _blob__typeof, 1, "x"},
	{"_nexti", _blob__nexti, 2, "x"},
	{"_cloned", _blob__cloned, 2, "xx"},
	{nullptr, nullptr, 0, nullptr}};

static SQInteger _g_blob_casti2f(HSQUIRRELVM v)
{
	SQInteger i = 0;
	sq_getinteger(v, 2, &i);
	SQFloat f;
	// The integer's bytes are reinterpreted as a float, with no numeric conversion.
	memcpy(&f, &i, sizeof(f));
	sq_pushfloat(v, f);
	return 1;
}

static SQInteger _g_blob_castf2i(HSQUIRRELVM v)
{
	SQFloat f = 0;
	sq_getfloat(v, 2, &f);
	SQInteger i;
	memcpy(&i, &f, sizeof(i));
	sq_pushinteger(v, i);
	return 1;
}

static SQInteger _g_blob_swap2(HSQUIRRELVM v)
{
	SQInteger i = 0;
	sq_getinteger(v, 2, &i);
	// The low half is taken as a signed short and shifted in 32 bits without masking the high byte.
	unsigned int s = (unsigned int)(SQInteger)(short)(i & 0xFFFF);
	sq_pushinteger(v, (SQInteger)((s << 8) | ((s >> 8) & 0xFF)));
	return 1;
}

static unsigned int swap32(unsigned int u)
{
	// Reverses the byte order of a 32-bit value, so 0x11223344 becomes 0x44332211.
	return (u >> 24) | ((u >> 8) & 0xFF00) | ((u << 8) & 0xFF0000) | (u << 24);
}

static SQInteger _g_blob_swap4(HSQUIRRELVM v)
{
	SQInteger i = 0;
	sq_getinteger(v, 2, &i);
	sq_pushinteger(v, (SQInteger)swap32((unsigned int)i));
	return 1;
}

static SQInteger _g_blob_swapfloat(HSQUIRRELVM v)
{
	SQFloat f = 0;
	sq_getfloat(v, 2, &f);
	unsigned int u;
	// The float's bits are byte-swapped as an unsigned int and then reinterpreted back as a float.
	memcpy(&u, &f, sizeof(u));
	u = swap32(u);
	memcpy(&f, &u, sizeof(f));
	sq_pushfloat(v, f);
	return 1;
}

static const SQRegFunction _blob_globals[] = {
	{"casti2f", _g_blob_casti2f, 2, ".n"},
	{"castf2i", _g_blob_castf2i, 2, ".n"},
	{"swap2", _g_blob_swap2, 2, ".n"},
	{"swap4", _g_blob_swap4, 2, ".n"},
	{"swapfloat", _g_blob_swapfloat, 2, ".n"},
	{nullptr, nullptr, 0, nullptr}};

SQUserPointer sqstd_createblob(HSQUIRRELVM v, SQInteger size)
{
	// Calls the blob class with the root table as this and the size as argument. On success the
	// class is removed, leaving only the new instance above the original top. On any failure the
	// stack is restored to top.
	SQInteger top = sq_gettop(v);
	if (SQ_FAILED(sqstd_pushclass(v, SQSTD_BLOB_CLASS)))
		return nullptr;
	sq_pushroottable(v);
	sq_pushinteger(v, size);
	if (SQ_FAILED(sq_call(v, 2, SQTrue, SQFalse))) {
		sq_settop(v, top);
		return nullptr;
	}
	sq_remove(v, -2);
	SQBlob *b = get_blob(v, -1);
	if (!b) {
		sq_settop(v, top);
		sq_throwerror(v, "invalid type tag");
		return nullptr;
	}
	// The returned buffer belongs to the instance left on the stack.
	return b->GetBuf();
}

SQRESULT sqstd_getblob(HSQUIRRELVM v, SQInteger idx, SQUserPointer *ptr)
{
	SQBlob *b = get_blob(v, idx);
	if (!b)
		return sq_throwerror(v, "invalid type tag");
	*ptr = b->GetBuf();
	return SQ_OK;
}

SQInteger sqstd_getblobsize(HSQUIRRELVM v, SQInteger idx)
{
	SQBlob *b = get_blob(v, idx);
	// -1 marks a value that is not a constructed blob.
	if (!b)
		return -1;
	return b->Len();
}

SQRESULT sqstd_register_bloblib(HSQUIRRELVM v)
{
	// The blob class is stored under "blob" in the table on top of the stack, and the byte-order
	// helpers are added after it.
	if (sq_gettype(v, -1) != OT_TABLE)
		return sq_throwerror(v, "table expected");
	if (SQ_FAILED(sqstd_initstreamclass(v)))
		return SQ_ERROR;
	SQInteger top = sq_gettop(v);
	sq_pushstring(v, "blob", -1);
	if (SQ_FAILED(sqstd_newclass(v, SQSTD_BLOB_CLASS, SQSTD_STREAM_CLASS, SQSTD_BLOB_TYPE_TAG, _blob_methods))) {
		sq_settop(v, top);
		return SQ_ERROR;
	}
	// The table sits at -3, below the key and the new class, and sq_newslot consumes both.
	sq_newslot(v, -3, SQFalse);
	sqstd_addfunctions(v, _blob_globals);
	return SQ_OK;
}
