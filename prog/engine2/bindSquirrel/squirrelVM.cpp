/*
 * Holds the process's single Squirrel machine and two references to it, the root table and a class
 * registry table, as static members. init installs the allocator and the script file reader, opens
 * the machine, registers the standard io, blob, math and string libraries into the root table and
 * sets the default error handlers. shutdown runs the registered close hooks, drops both references
 * and closes the machine. compileBuffer and runScript turn text into a closure and call it with
 * the root table as this, and on success each public method leaves the machine's stack as it found
 * it.
 */
#include <bindSquirrel/ost_squirrelVM.h>
#include <ioSys/ost_files.h>
#include <memory/ost_mem.h>
#include <sqstdaux.h>
#include <sqstdblob.h>
#include <sqstdio.h>
#include <sqstdmath.h>
#include <sqstdstring.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

HSQUIRRELVM SquirrelVM::vm = nullptr;
SquirrelRef *SquirrelVM::root = nullptr;
SquirrelRef *SquirrelVM::classRegistry = nullptr;

// Up to eight hooks, called in slot order by shutdown before the machine closes.
static void (*before_close_hooks[8])();

// A hook already stored is not added twice, and once all eight slots are taken a new hook is not
// stored.
void sq_add_before_close_hook(void (*fn)())
{
  for (auto &h : before_close_hooks)
    if (h == fn)
      return;
  for (auto &h : before_close_hooks)
    if (!h)
    {
      h = fn;
      return;
    }
}

static char script_print_buf[SCRIPT_PRINT_BUF_SIZE];

// Text longer than the buffer is cut short by vsnprintf, and a line end is added after it.
void script_print_func(HSQUIRRELVM, const SQChar *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  vsnprintf(script_print_buf, sizeof(script_print_buf), fmt, args);
  va_end(args);
  fputs(script_print_buf, stdout);
  fputc('\n', stdout);
}

void script_print_to_log(HSQUIRRELVM, const SQChar *, ...) {}

// The machine's memory comes from default_allocator.
static void *sq_mem_alloc(SQUnsignedInteger size) { return default_allocator->alloc(size); }
static void *sq_mem_realloc(void *p, SQUnsignedInteger, SQUnsignedInteger size) { return default_allocator->realloc(p, size); }
static void sq_mem_free(void *p, SQUnsignedInteger) { default_allocator->free(p); }

// Script files are read through the engine's file layer: the mounted packed image first, then
// the search paths.
static SQBool sq_read_script_file(const SQChar *name, char **data, SQInteger *size)
{
  // A zero-length file succeeds with an empty one-byte buffer, and a negative length fails without
  // reading. The buffer comes from malloc and passes to the caller through data.
  file_ptr_t fp = file_open(name, DF_READ);
  if (!fp)
    return SQFalse;
  int len = file_length(fp);
  char *buf = len >= 0 ? (char *)malloc(size_t(len) + 1) : nullptr;
  bool ok = buf && file_read(fp, buf, len) == len;
  file_close(fp);
  if (!ok)
  {
    free(buf);
    return SQFalse;
  }
  *data = buf;
  *size = len;
  return SQTrue;
}

void SquirrelVM::init()
{
  sqstd_file_reader = sq_read_script_file;
  // One machine per process: a machine still open is closed first.
  shutdown();
  sq_setallocator(sq_mem_alloc, sq_mem_realloc, sq_mem_free);
  vm = sq_open(1024);
  sq_setprintfunc(vm, script_print_func);
  // The root table stays on the stack while the libraries register into it, and it is popped once
  // root and classRegistry hold their references.
  sq_pushroottable(vm);
  sqstd_register_iolib(vm);
  sqstd_register_bloblib(vm);
  sqstd_register_mathlib(vm);
  sqstd_register_stringlib(vm);
  sqstd_seterrorhandlers(vm);
  root = new_obj<SquirrelRef>();
  root->setFromStack(-1);
  classRegistry = new_obj<SquirrelRef>();
  *classRegistry = createTable();
  sq_pop(vm, 1);
}

void SquirrelVM::shutdown()
{
  if (!vm)
    return;
  // Hooks run while the machine, root and classRegistry still exist.
  for (auto h : before_close_hooks)
    if (h)
      h();
  sq_pushnull(vm);
  sq_setroottable(vm);
  del_obj(root);
  del_obj(classRegistry);
  root = classRegistry = nullptr;
  // vm is cleared before sq_close, so a call to shutdown made while the machine closes returns at
  // once.
  HSQUIRRELVM v = vm;
  vm = nullptr;
  sq_close(v);
}

#if OSTREL_LAUNCHER
// The launcher's exception carries the machine's last error text.
[[noreturn]] static void throw_last_error(HSQUIRRELVM v)
{
  const char *text = nullptr;
  // The exception is built before the pop, because text points at the machine's own string.
  sq_getlasterror(v);
  if (sq_gettype(v, -1) == OT_STRING)
    sq_getstring(v, -1, &text);
  SquirrelError e(text ? text : "unknown error");
  sq_pop(v, 1);
  throw e;
}
#endif

SquirrelRef SquirrelVM::compileBuffer(const char *text, const char *source_name)
{
  SquirrelRef ret;
  if (SQ_FAILED(sq_compilebuffer(vm, text, (SQInteger)strlen(text), source_name, SQTrue)))
  {
#if OSTREL_LAUNCHER
    throw_last_error(vm);
#else
    sq_binding_failure("sqplus/SquirrelVM.cpp", 124, "exception: SquirrelError()", nullptr);
#endif
  }
  ret.setFromStack(-1);
  sq_pop(vm, 1);
  return ret;
}

SquirrelRef SquirrelVM::runScript(const SquirrelRef &closure)
{
  SquirrelRef ret;
  // The stack holds the closure, then the root table as the single argument, its this. On success
  // sq_call leaves the return value above the closure, so two pops clear both. On failure only the
  // closure is left to pop.
  closure.push();
  sq_pushroottable(vm);
  if (SQ_FAILED(sq_call(vm, 1, SQTrue, SQTrue)))
  {
    sq_pop(vm, 1);
#if OSTREL_LAUNCHER
    throw_last_error(vm);
#else
    sq_binding_failure("sqplus/SquirrelVM.cpp", 145, "exception: SquirrelError()", nullptr);
#endif
  }
  ret.setFromStack(-1);
  sq_pop(vm, 2);
  return ret;
}

SquirrelRef SquirrelVM::createTable()
{
  SquirrelRef ret;
  sq_newtable(vm);
  ret.setFromStack(-1);
  sq_pop(vm, 1);
  return ret;
}

SquirrelRef SquirrelVM::createArray()
{
  SquirrelRef ret;
  sq_newarray(vm, 0);
  ret.setFromStack(-1);
  sq_pop(vm, 1);
  return ret;
}
