// Command-line runner for Squirrel scripts: `sq [-d] file.nut [args]`, or an interactive prompt without a file.
// -d lists the compiled bytecode on standard error before running.
#include <squirrel.h>
#include <sqtools.h>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#ifdef SQ_HAVE_STDLIB
#include <sqstdaux.h>
#include <sqstdblob.h>
#include <sqstdio.h>
#include <sqstdmath.h>
#include <sqstdstring.h>
#include <sqstdsystem.h>
#endif

static void print_func(HSQUIRRELVM, const SQChar *fmt, ...)
{
	va_list vl;
	va_start(vl, fmt);
	vfprintf(stdout, fmt, vl);
	va_end(vl);
}

#ifndef SQ_HAVE_STDLIB
// Flushes standard output first so that script output already written appears before the error.
static void compile_error(HSQUIRRELVM, const SQChar *desc, const SQChar *source, SQInteger line, SQInteger column)
{
	fflush(stdout);
	fprintf(stderr, "%s line = (%d) column = (%d) : error %s\n", source, line, column, desc);
}

// Runs as the VM's error handler with the error at index 2; a missing or non-string error prints
// as unknown, and levels from 1 are printed until sq_stackinfos runs out of frames.
static SQInteger runtime_error(HSQUIRRELVM v)
{
	const SQChar *err = "unknown";
	if (sq_gettop(v) >= 2)
		sq_getstring(v, 2, &err);
	fflush(stdout);
	fprintf(stderr, "\nAN ERROR HAS OCCURED [%s]\n", err);
	SQStackInfos si;
	for (SQInteger level = 1; SQ_SUCCEEDED(sq_stackinfos(v, level, &si)); level++)
		fprintf(stderr, "*FUNCTION [%s()] %s line [%d]\n", si.funcname ? si.funcname : "unknown", si.source,
			si.line);
	return 0;
}
#endif

// Returns false only when the file cannot be opened; the contents are read as raw bytes, 64 KiB at
// a time.
static bool read_file(const char *path, std::string &out)
{
	FILE *f = fopen(path, "rb");
	if (!f)
		return false;
	char buf[65536];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
		out.append(buf, n);
	fclose(f);
	return true;
}

// Pushes the last error, prints it when it is a string, and pops it again so the stack is left as
// it was.
static void print_last_error(HSQUIRRELVM v)
{
	sq_getlasterror(v);
	const SQChar *err = "unknown";
	if (sq_gettype(v, -1) == OT_STRING)
		sq_getstring(v, -1, &err);
	fflush(stdout);
	fprintf(stderr, "Error [%s]\n", err);
	sq_pop(v, 1);
}

struct MemReader {
	const std::string *data;
	size_t pos;
};

// Refuses any read asking for more than is left, so a truncated closure stream fails instead of
// reading past the end: with 10 bytes left a read of 16 returns -1 and pos stays put.
static SQInteger mem_read(SQUserPointer up, SQUserPointer dest, SQInteger size)
{
	MemReader *r = (MemReader *)up;
	size_t left = r->data->size() - r->pos;
	if (size < 0 || (size_t)size > left)
		return -1;
	memcpy(dest, r->data->data() + r->pos, (size_t)size);
	r->pos += (size_t)size;
	return size;
}

// Pushes the main function of a source file or of a compiled closure file (recognised by its tag).
static bool load_script(HSQUIRRELVM v, const char *path, const std::string &src)
{
	const unsigned char *b = (const unsigned char *)src.data();
	// The tag is read little-endian from the first two bytes; shorter input always goes to the
	// source compiler.
	if (src.size() >= 2 && (b[0] | b[1] << 8) == SQ_BYTECODE_STREAM_TAG) {
		MemReader r = {&src, 0};
		return SQ_SUCCEEDED(sq_readclosure(v, mem_read, &r));
	}
#ifdef SQ_HAVE_STDLIB
	// the library loader also handles byte-order marks
	return SQ_SUCCEEDED(sqstd_loadfile(v, path, SQTrue));
#else
	return SQ_SUCCEEDED(sq_compilebuffer(v, src.data(), (SQInteger)src.size(), path, SQTrue));
#endif
}

// The root slot ARGS holds the arguments after the script name.
static void set_args(HSQUIRRELVM v, int argc, char **argv)
{
	sq_pushroottable(v);
	sq_pushstring(v, "ARGS", -1);
	sq_newarray(v, 0);
	for (int i = 1; i < argc; i++) {
		sq_pushstring(v, argv[i], -1);
		sq_arrayappend(v, -2);
	}
	// The stack is root, key, array here; createslot pops key and array and the pop removes the
	// root, so `sq f.nut a b` leaves ARGS as ["a", "b"].
	sq_createslot(v, -3);
	sq_pop(v, 1);
}

static int run_file(HSQUIRRELVM v, int argc, char **argv, bool dump)
{
	std::string src;
	if (!read_file(argv[0], src)) {
		fprintf(stderr, "cannot open %s\n", argv[0]);
		return 1;
	}
	SQInteger top = sq_gettop(v);
	if (!load_script(v, argv[0], src)) {
		// after the compiler's own line, as for a runtime error
		print_last_error(v);
		return 1;
	}
	if (dump)
		sq_dumpcode(v, -1, stderr);
	set_args(v, argc, argv);
	sq_pushroottable(v);
	for (int i = 1; i < argc; i++)
		sq_pushstring(v, argv[i], -1);
	int rc = 0;
	// argc counts the root table passed as this plus the argc-1 argument strings: for `sq f.nut x
	// y` it is 3.
	if (SQ_FAILED(sq_call(v, argc, SQFalse, SQTrue))) {
		print_last_error(v);
		rc = 1;
	}
	fflush(stdout);
	// Drops the main closure and anything the call left, back to the top recorded before loading.
	sq_settop(v, top);
	return rc;
}

static void interactive(HSQUIRRELVM v)
{
	printf("%s %s\n", SQUIRREL_VERSION, SQUIRREL_COPYRIGHT);
	std::string buffer;
	char line[4096];
	for (;;) {
		printf(buffer.empty() ? "sq>" : "...");
		fflush(stdout);
		if (!fgets(line, sizeof(line), stdin))
			break;
		size_t len = strlen(line);
		while (len && (line[len - 1] == '\n' || line[len - 1] == '\r'))
			line[--len] = 0;
		// A trailing backslash continues the statement: it becomes a newline and the buffer is
		// kept for the next line.
		if (len && line[len - 1] == '\\') {
			line[len - 1] = '\n';
			buffer += line;
			continue;
		}
		buffer += line;
		if (buffer == "quit")
			break;
		std::string code = buffer;
		buffer.clear();
		// A leading = turns an expression into a return so its value prints: =1+2 compiles as
		// return (1+2) and shows 3.
		if (!code.empty() && code[0] == '=')
			code = "return (" + code.substr(1) + ")";
		SQInteger top = sq_gettop(v);
		if (SQ_SUCCEEDED(sq_compilebuffer(v, code.data(), (SQInteger)code.size(), "interactive console", SQTrue))) {
			sq_pushroottable(v);
			if (SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQTrue))) {
				if (sq_gettype(v, -1) != OT_NULL) {
					sq_tostring(v, -1);
					const SQChar *s;
					sq_getstring(v, -1, &s);
					printf("%s\n", s);
				}
			} else {
				print_last_error(v);
			}
		}
		sq_settop(v, top);
		printf("\n");
	}
}

int main(int argc, char **argv)
{
	HSQUIRRELVM v = sq_open(1024);
	sq_setprintfunc(v, print_func);
	// The register calls install into the table on top of the stack, so the root is pushed first
	// and popped after.
	sq_pushroottable(v);
#ifdef SQ_HAVE_STDLIB
	sqstd_register_bloblib(v);
	sqstd_register_iolib(v);
	sqstd_register_systemlib(v);
	sqstd_register_mathlib(v);
	sqstd_register_stringlib(v);
	sqstd_seterrorhandlers(v);
#else
	sq_setcompilererrorhandler(v, compile_error);
	sq_newclosure(v, runtime_error, 0);
	sq_seterrorhandler(v);
#endif
	sq_pop(v, 1);
	int rc = 0;
	int first = 1;
	// -d is recognised only as the first argument; first is then the index of the script path, and
	// with no path left the prompt runs.
	bool dump = argc > 1 && !strcmp(argv[1], "-d");
	if (dump)
		first++;
	if (argc > first)
		rc = run_file(v, argc - first, argv + first, dump);
	else
		interactive(v);
	sq_close(v);
	return rc;
}
