#pragma once
#include <stdint.h>

// Call-stack buffers hold return addresses; entries without a frame hold CALLSTACK_END.
#define CALLSTACK_END (~uintptr_t(0))

// Fills buf with CALLSTACK_END, then stores the return addresses of the calling thread's
// frames after dropping the first 'skip' ones (frame 0 is this routine itself).
void capture_call_stack(uintptr_t *buf, int capacity, int skip);

// "Call stack (%d frames):\n" and a line per frame, symbolised where the symbol handler can.
// Answers one process-wide 8192-character buffer, overwritten by the next call.
const char *format_call_stack(const uintptr_t *buf, int capacity);
