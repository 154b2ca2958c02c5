// Math functions: computed in double and stored as the VM's 32-bit floats.
#include "sqstdmath.h"
#include "sqstdstream.h"
#include <math.h>

// rand masks its result with this value, so results run from 0 to 32767.
#define SQSTD_RAND_MAX 32767

// The generator of the C runtime the scripts were written against, so seeded sequences repeat exactly.
static thread_local unsigned int g_randstate = 1;

static SQFloat float_arg(HSQUIRRELVM v, SQInteger idx)
{
	// Leaves 0 when the argument cannot be read as a float.
	SQFloat f = 0;
	sq_getfloat(v, idx, &f);
	return f;
}

// The argument is widened to double for the C function and the result narrowed back to SQFloat.
#define SINGLE_ARG_FUNC(name) \
	static SQInteger math_##name(HSQUIRRELVM v) \
	{ \
		sq_pushfloat(v, (SQFloat)name((double)float_arg(v, 2))); \
		return 1; \
	}

#define TWO_ARGS_FUNC(name) \
	static SQInteger math_##name(HSQUIRRELVM v) \
	{ \
		sq_pushfloat(v, (SQFloat)name((double)float_arg(v, 2), (double)float_arg(v, 3))); \
		return 1; \
	}

SINGLE_ARG_FUNC(sqrt)
SINGLE_ARG_FUNC(fabs)
SINGLE_ARG_FUNC(sin)
SINGLE_ARG_FUNC(cos)
SINGLE_ARG_FUNC(asin)
SINGLE_ARG_FUNC(acos)
SINGLE_ARG_FUNC(log)
SINGLE_ARG_FUNC(log10)
SINGLE_ARG_FUNC(tan)
SINGLE_ARG_FUNC(atan)
TWO_ARGS_FUNC(atan2)
TWO_ARGS_FUNC(pow)
SINGLE_ARG_FUNC(floor)
SINGLE_ARG_FUNC(ceil)
SINGLE_ARG_FUNC(exp)

static SQInteger math_srand(HSQUIRRELVM v)
{
	SQInteger seed;
	if (SQ_FAILED(sq_getinteger(v, 2, &seed)))
		return sq_throwerror(v, "invalid param");
	// The seed is truncated to unsigned int; the state is per thread, so each thread seeds its own
	// sequence.
	g_randstate = (unsigned int)seed;
	return 0;
}

static SQInteger math_rand(HSQUIRRELVM v)
{
	// A linear congruential step wrapping modulo 2^32, returning bits 16 to 30: from the default
	// state 1 the state becomes 2745024 and rand returns 41.
	g_randstate = g_randstate * 214013u + 2531011u;
	sq_pushinteger(v, (SQInteger)((g_randstate >> 16) & SQSTD_RAND_MAX));
	return 1;
}

static SQInteger math_abs(HSQUIRRELVM v)
{
	SQInteger n = 0;
	sq_getinteger(v, 2, &n);
	// Unsigned negation keeps abs of the smallest integer at itself instead of overflowing.
	sq_pushinteger(v, n < 0 ? (SQInteger)(0u - (unsigned int)n) : n);
	return 1;
}

// nparams counts the `this` slot, so one-argument functions take 2; rand takes nothing and has no
// mask.
#define MATHFUNC(name, nparams, mask) {#name, math_##name, nparams, mask}
static const SQRegFunction mathlib_funcs[] = {
	MATHFUNC(sqrt, 2, ".n"),
	MATHFUNC(sin, 2, ".n"),
	MATHFUNC(cos, 2, ".n"),
	MATHFUNC(asin, 2, ".n"),
	MATHFUNC(acos, 2, ".n"),
	MATHFUNC(log, 2, ".n"),
	MATHFUNC(log10, 2, ".n"),
	MATHFUNC(tan, 2, ".n"),
	MATHFUNC(atan, 2, ".n"),
	MATHFUNC(atan2, 3, ".nn"),
	MATHFUNC(pow, 3, ".nn"),
	MATHFUNC(floor, 2, ".n"),
	MATHFUNC(ceil, 2, ".n"),
	MATHFUNC(exp, 2, ".n"),
	MATHFUNC(srand, 2, ".n"),
	MATHFUNC(rand, 1, nullptr),
	MATHFUNC(fabs, 2, ".n"),
	MATHFUNC(abs, 2, ".n"),
	{nullptr, nullptr, 0, nullptr}};

SQRESULT sqstd_register_mathlib(HSQUIRRELVM v)
{
	if (!sqstd_istargettable(v))
		return sq_throwerror(v, "table expected");
	sqstd_addfunctions(v, mathlib_funcs);
	// Published so scripts can scale rand's result into a range.
	sq_pushstring(v, "RAND_MAX", -1);
	sq_pushinteger(v, SQSTD_RAND_MAX);
	sq_newslot(v, -3, SQFalse);
	sq_pushstring(v, "PI", -1);
	sq_pushfloat(v, (SQFloat)3.14159265358979323846);
	sq_newslot(v, -3, SQFalse);
	return SQ_OK;
}
