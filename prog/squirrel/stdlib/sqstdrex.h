// Regular-expression helpers the string library uses beyond the public API.
#pragma once
#include "sqstdstring.h"

// Whole-range match; the range may hold NUL characters.
SQBool sqstd_rex_matchrange(SQRex *exp, const SQChar *text_begin, const SQChar *text_end);
// The pattern the expression was compiled from.
const SQChar *sqstd_rex_pattern(SQRex *exp);
