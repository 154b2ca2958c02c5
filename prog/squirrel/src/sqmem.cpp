// Allocator hooks: the engine may route every block of the library through its own heap.
#include "sqobject.h"
#include <cstdlib>

static void *default_malloc(SQUnsignedInteger size) { return malloc(size); }
static void *default_realloc(void *p, SQUnsignedInteger, SQUnsignedInteger size) { return realloc(p, size); }
static void default_free(void *p, SQUnsignedInteger) { free(p); }

static SQMALLOCFUNC g_malloc = default_malloc;
static SQREALLOCFUNC g_realloc = default_realloc;
static SQFREEFUNC g_free = default_free;

// Each null argument restores the matching default, so the hooks are never left null.
void sq_setallocator(SQMALLOCFUNC m, SQREALLOCFUNC r, SQFREEFUNC f)
{
	g_malloc = m ? m : default_malloc;
	g_realloc = r ? r : default_realloc;
	g_free = f ? f : default_free;
}

void *sq_malloc(SQUnsignedInteger size) { return g_malloc(size); }
void *sq_realloc(void *p, SQUnsignedInteger oldsize, SQUnsignedInteger size) { return g_realloc(p, oldsize, size); }
void sq_free(void *p, SQUnsignedInteger size) { g_free(p, size); }

// Allocation failure is fatal: the message goes to stderr and the process aborts.
[[noreturn]] static void out_of_memory(size_t size)
{
	fprintf(stderr, "squirrel: out of memory (%zu bytes)\n", size);
	abort();
}

void *sq_vm_malloc(size_t size)
{
	// Requests above SQ_MAX_ALLOC abort before reaching the hook.
	if (size > SQ_MAX_ALLOC)
		out_of_memory(size);
	void *p = g_malloc((SQUnsignedInteger)size);
	// A null result is accepted only for a zero-byte request.
	if (!p && size)
		out_of_memory(size);
	return p;
}

void *sq_vm_realloc(void *p, size_t oldsize, size_t size)
{
	if (size > SQ_MAX_ALLOC)
		out_of_memory(size);
	void *n = g_realloc(p, (SQUnsignedInteger)oldsize, (SQUnsignedInteger)size);
	if (!n && size)
		out_of_memory(size);
	return n;
}

void sq_vm_free(void *p, size_t size)
{
	// Null pointers are not passed to the free hook from here.
	if (p)
		g_free(p, (SQUnsignedInteger)size);
}
