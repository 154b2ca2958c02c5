#pragma once

// The C library's pseudo-random generator as the original's runtime has it (glibc's rand has
// another range and sequence): one state per thread, 1 until seeded; a draw advances it to
// state * 214013 + 2531011 and answers (state >> 16) & 0x7FFF.
constexpr int CRT_RAND_MAX = 0x7FFF;

void crt_srand(unsigned seed);
int crt_rand();
