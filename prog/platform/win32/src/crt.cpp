/*
 * Per-thread linear congruential random numbers: each thread starts at seed 1 and yields 0..32767.
 */
#include <win32/ost_win32_crt.h>

static thread_local unsigned crt_rand_state = 1;

void crt_srand(unsigned seed) { crt_rand_state = seed; }

int crt_rand()
{
  crt_rand_state = crt_rand_state * 214013u + 2531011u;
  return int((crt_rand_state >> 16) & 0x7FFF);
}
