/*
 * Runs Squirrel source in a throwaway VM and collects everything it prints into a string, and
 * splits fixture files into named records of script and expected output. The constructor stores
 * the SqVm as the VM's foreign pointer and installs capture_print, which uses that pointer to
 * reach the object's out buffer. run clears the buffer, compiles, calls, and restores the stack
 * top on every path, whatever the outcome.
 */
#include "sq_test_util.h"
#include "sqvm.h"
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <sstream>

static void capture_print(HSQUIRRELVM v, const SQChar *fmt, ...)
{
	// threads have no foreign pointer of their own: print into the VM that owns the state
	SqVm *vm = (SqVm *)sq_getforeignptr(_thread(_ss(v)->_root_vm));
	char buf[4096];
	va_list vl;
	va_start(vl, fmt);
	int n = vsnprintf(buf, sizeof(buf), fmt, vl);
	va_end(vl);
	// vsnprintf returns the length it needed, so output that doesn't fit in buf is formatted again
	// into a string of n + 1 bytes to leave room for the terminator, which resize then drops;
	// va_start is called again because the first va_list ended. A negative or zero n appends
	// nothing.
	if (n >= (int)sizeof(buf)) {
		std::string big(n + 1, 0);
		va_start(vl, fmt);
		vsnprintf(&big[0], big.size(), fmt, vl);
		va_end(vl);
		big.resize(n);
		vm->out += big;
	} else if (n > 0) {
		vm->out.append(buf, n);
	}
}

SqVm::SqVm()
{
	v = sq_open(1024);
	sq_setforeignptr(v, this);
	sq_setprintfunc(v, capture_print);
}

SqVm::~SqVm()
{
	sq_close(v);
}

std::string SqVm::top_string()
{
	// sq_tostring pushes a converted copy, and sq_getsize is used instead of strlen so embedded
	// NULs survive; only that copy is popped, so the original value stays for the caller's settop
	// to remove.
	sq_tostring(v, -1);
	const SQChar *s = "";
	sq_getstring(v, -1, &s);
	std::string r(s, sq_getsize(v, -1));
	sq_pop(v, 1);
	return r;
}

SqRun SqVm::run(const std::string &src)
{
	SqRun r;
	// Every return path goes back to this top, so the compiled closure, the root table and error
	// values never pile up across runs.
	SQInteger top = sq_gettop(v);
	out.clear();
	// With the compiler error handler off nothing lands in out; the message is fetched only
	// through sq_getlasterror.
	if (SQ_FAILED(sq_compilebuffer(v, src.data(), (SQInteger)src.size(), "test.nut", SQFalse))) {
		sq_getlasterror(v);
		r.error = top_string();
		sq_settop(v, top);
		return r;
	}
	r.compiled = true;
	sq_pushroottable(v);
	// One argument, the root table as this; no return value is kept, and with raise-error off no
	// report is printed into out.
	if (SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQFalse))) {
		r.ok = true;
	} else {
		sq_getlasterror(v);
		r.error = top_string();
	}
	sq_settop(v, top);
	// Output is copied even when the call failed, so text printed before the error is kept.
	r.out = out;
	return r;
}

SqRun sq_run(const std::string &src)
{
	SqVm vm;
	return vm.run(src);
}

// A missing file yields an empty stream and so no cases. For "=== a\nprint(1)\n---
// expected\n1\n=== b..." the name is "a", the script "print(1)\n" and the expected text "1\n",
// which keeps the newline that comes before the next "\n=== ". The last record's expected text
// runs to the end of the file.
std::vector<SqCase> sq_load_cases(const std::string &file)
{
	std::ifstream f(file, std::ios::binary);
	std::stringstream ss;
	ss << f.rdbuf();
	std::string text = ss.str();
	std::vector<SqCase> cases;
	size_t pos = 0;
	while ((pos = text.find("=== ", pos)) != std::string::npos) {
		size_t eol = text.find('\n', pos);
		size_t exp = text.find("--- expected\n", eol);
		size_t next = text.find("\n=== ", exp);
		SqCase c;
		c.name = text.substr(pos + 4, eol - pos - 4);
		c.script = text.substr(eol + 1, exp - eol - 1);
		// 13 is the length of "--- expected\n".
		size_t expstart = exp + 13;
		c.expected = text.substr(expstart, next == std::string::npos ? std::string::npos : next + 1 - expstart);
		cases.push_back(c);
		if (next == std::string::npos)
			break;
		pos = next + 1;
	}
	return cases;
}
