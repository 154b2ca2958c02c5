#pragma once

// Sleeps alertably: completion routines queued to this thread may run meanwhile.
// Zero or less does nothing.
void sleep_msec(int ms);
