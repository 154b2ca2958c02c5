// String library: format, strip, split and the regexp class.
#include "sqstdstring.h"
#include "sqstdrex.h"
#include "sqstdstream.h"
#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <string>

// Spec limits: flags may fill the spec up to 20 characters. The width and precision loops raise an
// error on their third digit, so each allows at most two digits; "%123d" fails.
#define MAX_FORMAT_LEN 20
#define MAX_WFORMAT_LEN 3

static char sqstd_rex_tag;
#define SQSTD_REX_TYPE_TAG ((SQUserPointer)&sqstd_rex_tag)

// Formats in two passes: snprintf first measures, then the string grows by that length plus the
// NUL snprintf writes, then it is cut back. A result of zero or less appends nothing.
template <typename T> static void append_formatted(std::string &out, const char *spec, T value)
{
	int n = snprintf(nullptr, 0, spec, value);
	if (n <= 0)
		return;
	size_t at = out.size();
	out.resize(at + (size_t)n + 1);
	snprintf(&out[at], (size_t)n + 1, spec, value);
	out.resize(at + (size_t)n);
}

// Literal text is copied and "%%" becomes "%". Every other "%" starts a spec that takes the next
// argument, counting from nformatstringidx + 1. A negative index counts from the top, so -1 names
// the top slot.
static SQRESULT format_string(HSQUIRRELVM v, SQInteger nformatstringidx, std::string &out)
{
	if (nformatstringidx < 0)
		nformatstringidx = sq_gettop(v) + nformatstringidx + 1;
	const SQChar *format;
	if (nformatstringidx < 1 || SQ_FAILED(sq_getstring(v, nformatstringidx, &format)))
		return sq_throwerror(v, "string expected for the specified format");
	SQInteger nparam = nformatstringidx + 1;
	const SQChar *p = format;
	while (*p) {
		if (out.size() > SQ_MAX_STRING_LEN)
			return sq_throwerror(v, "string too long");
		if (*p != '%') {
			out += *p++;
			continue;
		}
		if (p[1] == '%') {
			out += '%';
			p += 2;
			continue;
		}
		// The largest spec holds 20 characters of '%' and flags, two width digits, '.', two
		// precision digits, the type and the NUL: 27, within the 30 reserved.
		char spec[MAX_FORMAT_LEN + 2 * MAX_WFORMAT_LEN + 4];
		size_t n = 0;
		spec[n++] = *p++;
		while (*p && strchr("-+ #0", *p)) {
			if (n >= MAX_FORMAT_LEN)
				return sq_throwerror(v, "format too long");
			spec[n++] = *p++;
		}
		for (int digits = 1; isdigit((unsigned char)*p); digits++) {
			if (digits >= MAX_WFORMAT_LEN)
				return sq_throwerror(v, "width format too long");
			spec[n++] = *p++;
		}
		if (*p == '.') {
			spec[n++] = *p++;
			for (int digits = 1; isdigit((unsigned char)*p); digits++) {
				if (digits >= MAX_WFORMAT_LEN)
					return sq_throwerror(v, "precision format too long");
				spec[n++] = *p++;
			}
		}
		if (nparam > sq_gettop(v))
			return sq_throwerror(v, "not enough paramters for the given format string");
		SQObjectType t = sq_gettype(v, nparam);
		// If the format ends right after a spec, type is NUL and the default branch rejects it, so
		// p never steps past the terminator.
		char type = *p;
		spec[n++] = type;
		spec[n] = 0;
		switch (type) {
		case 'd':
		case 'i':
		case 'c':
		case 'o':
		case 'u':
		case 'x':
		case 'X': {
			if (t != OT_INTEGER && t != OT_FLOAT)
				return sq_throwerror(v, "integer expected for the specified format");
			SQInteger i = 0;
			sq_getinteger(v, nparam, &i);
			// Without a length modifier these conversions expect an int, so the value is narrowed
			// to int before it is passed.
			append_formatted(out, spec, (int)i);
			break;
		}
		case 'f':
		case 'g':
		case 'G':
		case 'e':
		case 'E': {
			if (t != OT_INTEGER && t != OT_FLOAT)
				return sq_throwerror(v, "float expected for the specified format");
			SQFloat f = 0;
			sq_getfloat(v, nparam, &f);
			append_formatted(out, spec, (double)f);
			break;
		}
		case 's': {
			if (t != OT_STRING)
				return sq_throwerror(v, "string expected for the specified format");
			const SQChar *s;
			sq_getstring(v, nparam, &s);
			// snprintf's %s stops at the first NUL inside the script string.
			append_formatted(out, spec, s);
			break;
		}
		default: return sq_throwerror(v, "invalid format");
		}
		p++;
		nparam++;
	}
	if (out.size() > SQ_MAX_STRING_LEN)
		return sq_throwerror(v, "string too long");
	return SQ_OK;
}

// Formats into a std::string, then copies it with a trailing NUL into the VM's scratchpad. *outlen
// excludes the NUL, and the buffer belongs to the VM.
SQRESULT sqstd_format(HSQUIRRELVM v, SQInteger nformatstringidx, SQInteger *outlen, SQChar **output)
{
	std::string out;
	if (SQ_FAILED(format_string(v, nformatstringidx, out)))
		return SQ_ERROR;
	SQChar *dest = sq_getscratchpad(v, (SQInteger)out.size() + 1);
	memcpy(dest, out.data(), out.size());
	dest[out.size()] = 0;
	*outlen = (SQInteger)out.size();
	*output = dest;
	return SQ_OK;
}

static SQInteger _string_format(HSQUIRRELVM v)
{
	std::string out;
	if (SQ_FAILED(format_string(v, 2, out)))
		return SQ_ERROR;
	sq_pushstring(v, out.data(), (SQInteger)out.size());
	return 1;
}

// The length comes from sq_getsize, so NUL characters inside the string are counted rather than
// ending it.
static void string_arg(HSQUIRRELVM v, SQInteger idx, const SQChar **s, SQInteger *len)
{
	sq_getstring(v, idx, s);
	*len = sq_getsize(v, idx);
}

// Trims from both ends: "  ab \n" gives b = 2, e = 4 and "ab". An all-blank string ends with b ==
// e and gives an empty string.
static SQInteger _string_strip(HSQUIRRELVM v)
{
	const SQChar *s;
	SQInteger len;
	string_arg(v, 2, &s, &len);
	SQInteger b = 0, e = len;
	while (b < e && isspace((unsigned char)s[b]))
		b++;
	while (e > b && isspace((unsigned char)s[e - 1]))
		e--;
	sq_pushstring(v, s + b, e - b);
	return 1;
}

static SQInteger _string_lstrip(HSQUIRRELVM v)
{
	const SQChar *s;
	SQInteger len;
	string_arg(v, 2, &s, &len);
	SQInteger b = 0;
	while (b < len && isspace((unsigned char)s[b]))
		b++;
	sq_pushstring(v, s + b, len - b);
	return 1;
}

static SQInteger _string_rstrip(HSQUIRRELVM v)
{
	const SQChar *s;
	SQInteger len;
	string_arg(v, 2, &s, &len);
	SQInteger e = len;
	while (e > 0 && isspace((unsigned char)s[e - 1]))
		e--;
	sq_pushstring(v, s, e);
	return 1;
}

// Pieces between separator characters; empty pieces are dropped, and the text ends at a NUL.
static SQInteger _string_split(HSQUIRRELVM v)
{
	const SQChar *str, *seps;
	sq_getstring(v, 2, &str);
	sq_getstring(v, 3, &seps);
	if (!*seps)
		return sq_throwerror(v, "empty separators string");
	sq_newarray(v, 0);
	const SQChar *p = str;
	for (;;) {
		// *p is tested first because strchr also finds the terminating NUL of seps. For example,
		// "a,,b," with "," gives ["a", "b"].
		while (*p && strchr(seps, *p))
			p++;
		if (!*p)
			break;
		const SQChar *start = p;
		while (*p && !strchr(seps, *p))
			p++;
		sq_pushstring(v, start, p - start);
		sq_arrayappend(v, -2);
	}
	return 1;
}

static SQInteger _rexobj_releasehook(SQUserPointer p, SQInteger)
{
	sqstd_rex_free((SQRex *)p);
	return 1;
}

// Compiles before touching the instance, so a bad pattern raises the compiler's message and keeps
// the old expression. The old one is freed only after the new one is installed.
static SQRESULT set_rex(HSQUIRRELVM v, const SQChar *pattern)
{
	SQUserPointer old = nullptr;
	if (SQ_FAILED(sq_getinstanceup(v, 1, &old, SQSTD_REX_TYPE_TAG)))
		return sq_throwerror(v, "invalid type tag");
	const SQChar *error = nullptr;
	SQRex *rex = sqstd_rex_compile(pattern, &error);
	if (!rex)
		return sq_throwerror(v, error);
	sq_setinstanceup(v, 1, rex);
	sq_setreleasehook(v, 1, _rexobj_releasehook);
	if (old)
		sqstd_rex_free((SQRex *)old);
	return SQ_OK;
}

// A null user pointer means no pattern was ever compiled into this instance.
#define SETUP_REX(v) \
	SQRex *self = nullptr; \
	{ \
		SQUserPointer p = nullptr; \
		if (SQ_FAILED(sq_getinstanceup(v, 1, &p, SQSTD_REX_TYPE_TAG))) \
			return sq_throwerror(v, "invalid type tag"); \
		if (!p) \
			return sq_throwerror(v, "invalid regexp"); \
		self = (SQRex *)p; \
	}

static SQInteger _regexp_constructor(HSQUIRRELVM v)
{
	const SQChar *pattern;
	sq_getstring(v, 2, &pattern);
	return SQ_FAILED(set_rex(v, pattern)) ? SQ_ERROR : 0;
}

// Argument 2 is the original, and its pattern is compiled again so each instance owns and frees
// its own SQRex. An original without one leaves the clone empty and raises nothing.
static SQInteger _regexp__cloned(HSQUIRRELVM v)
{
	SQUserPointer p = nullptr;
	if (SQ_FAILED(sq_getinstanceup(v, 2, &p, SQSTD_REX_TYPE_TAG)) || !p)
		return 0;
	return SQ_FAILED(set_rex(v, sqstd_rex_pattern((SQRex *)p))) ? SQ_ERROR : 0;
}

static SQInteger _regexp_match(HSQUIRRELVM v)
{
	SETUP_REX(v);
	const SQChar *str;
	SQInteger len;
	string_arg(v, 2, &str, &len);
	sq_pushbool(v, sqstd_rex_matchrange(self, str, str + len));
	return 1;
}

// Pushes a table whose begin and end are character offsets, with end one past the last character.
static void push_range(HSQUIRRELVM v, SQInteger begin, SQInteger end)
{
	sq_newtable(v);
	sq_pushstring(v, "begin", -1);
	sq_pushinteger(v, begin);
	sq_rawset(v, -3);
	sq_pushstring(v, "end", -1);
	sq_pushinteger(v, end);
	sq_rawset(v, -3);
}

// Searches from the optional start index; false when the start lies outside the text or nothing matches.
static bool search_from(HSQUIRRELVM v, SQRex *self, const SQChar **str, const SQChar **begin, const SQChar **end)
{
	SQInteger len, start = 0;
	string_arg(v, 2, str, &len);
	if (sq_gettop(v) > 2)
		sq_getinteger(v, 3, &start);
	// start may equal len, which searches only the empty tail. The pointers returned point into
	// the whole string.
	if (start < 0 || start > len)
		return false;
	return sqstd_rex_searchrange(self, *str + start, *str + len, begin, end) != SQFalse;
}

static SQInteger _regexp_search(HSQUIRRELVM v)
{
	SETUP_REX(v);
	const SQChar *str, *begin, *end;
	if (!search_from(v, self, &str, &begin, &end))
		return 0;
	// Offsets are from the start of the string, not from the start index: searching "xxab" for ab
	// from 1 gives begin 2, end 4.
	push_range(v, begin - str, end - str);
	return 1;
}

static SQInteger _regexp_capture(HSQUIRRELVM v)
{
	SETUP_REX(v);
	const SQChar *str, *begin, *end;
	if (!search_from(v, self, &str, &begin, &end))
		return 0;
	// One range per subexpression; an unmatched or empty one becomes {0, 0}, so the two cannot be
	// told apart.
	SQInteger n = sqstd_rex_getsubexpcount(self);
	sq_newarray(v, 0);
	for (SQInteger i = 0; i < n; i++) {
		SQRexMatch m;
		if (sqstd_rex_getsubexp(self, i, &m) && m.begin && m.len > 0)
			push_range(v, m.begin - str, m.begin - str + m.len);
		else
			push_range(v, 0, 0);
		sq_arrayappend(v, -2);
	}
	return 1;
}

static SQInteger _regexp_subexpcount(HSQUIRRELVM v)
{
	SETUP_REX(v);
	sq_pushinteger(v, sqstd_rex_getsubexpcount(self));
	return 1;
}

// Makes typeof report "regexp" for instances.
static SQInteger _regexp__typeof(HSQUIRRELVM v)
{
	sq_pushstring(v, "regexp", -1);
	return 1;
}

static const SQRegFunction rexobj_funcs[] = {
	{"constructor", _regexp_constructor, 2, "xs"},
	{"search", _regexp_search, -2, "xsn"},
	{"match", _regexp_match, 2, "xs"},
	{"capture", _regexp_capture, -2, "xsn"},
	{"subexpcount", _regexp_subexpcount, 1, "x"},
	{"_typeof", _regexp__typeof, 1, "x"},
	{"_cloned", _regexp__cloned, 2, "xx"},
	{nullptr, nullptr, 0, nullptr}};

static const SQRegFunction stringlib_funcs[] = {
	{"format", _string_format, -2, ".s"},
	{"strip", _string_strip, 2, ".s"},
	{"lstrip", _string_lstrip, 2, ".s"},
	{"rstrip", _string_rstrip, 2, ".s"},
	{"split", _string_split, 3, ".ss"},
	{nullptr, nullptr, 0, nullptr}};

// Needs the target table or class on top. The regexp class and the string functions both go into
// that target, and sq_settop puts the stack back after the class slot is made.
SQRESULT sqstd_register_stringlib(HSQUIRRELVM v)
{
	if (!sqstd_istargettable(v))
		return sq_throwerror(v, "table expected");
	SQInteger top = sq_gettop(v);
	sq_pushstring(v, "regexp", -1);
	sq_newclass(v, SQFalse);
	sq_settypetag(v, -1, SQSTD_REX_TYPE_TAG);
	sqstd_addfunctions(v, rexobj_funcs);
	sq_newslot(v, -3, SQFalse);
	sq_settop(v, top);
	sqstd_addfunctions(v, stringlib_funcs);
	return SQ_OK;
}
