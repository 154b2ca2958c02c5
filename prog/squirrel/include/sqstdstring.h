/* Squirrel standard library: format, strip, split and regular expressions. */
#ifndef _SQSTDSTRING_H_
#define _SQSTDSTRING_H_

#include "squirrel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The compiled pattern is opaque here and is only reached through the functions below. */
typedef struct SQRex SQRex;

/* A span of matched text: begin points at its first character and len counts its characters. */
typedef struct {
	const SQChar *begin;
	SQInteger len;
} SQRexMatch;

/* On failure returns null and, when error is given, points it at a message. */
SQUIRREL_API SQRex *sqstd_rex_compile(const SQChar *pattern, const SQChar **error);
SQUIRREL_API void sqstd_rex_free(SQRex *exp);
SQUIRREL_API SQBool sqstd_rex_match(SQRex *exp, const SQChar *text);
SQUIRREL_API SQBool sqstd_rex_search(SQRex *exp, const SQChar *text, const SQChar **out_begin,
	const SQChar **out_end);
SQUIRREL_API SQBool sqstd_rex_searchrange(SQRex *exp, const SQChar *text_begin, const SQChar *text_end,
	const SQChar **out_begin, const SQChar **out_end);
SQUIRREL_API SQInteger sqstd_rex_getsubexpcount(SQRex *exp);
/* Index 0 is the whole last match and the following indices are the parenthesised groups; SQFalse
   for an index out of range. */
SQUIRREL_API SQBool sqstd_rex_getsubexp(SQRex *exp, SQInteger n, SQRexMatch *subexp);

SQUIRREL_API SQRESULT sqstd_format(HSQUIRRELVM v, SQInteger nformatstringidx, SQInteger *outlen,
	SQChar **output);

SQUIRREL_API SQRESULT sqstd_register_stringlib(HSQUIRRELVM v);

#ifdef __cplusplus
}
#endif

#endif /* _SQSTDSTRING_H_ */
