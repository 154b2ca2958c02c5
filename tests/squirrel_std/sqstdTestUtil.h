// A VM with the standard libraries registered, whose print output is captured for comparison.
#pragma once
#include <sqstdaux.h>
#include <sqstdblob.h>
#include <sqstdio.h>
#include <sqstdmath.h>
#include <sqstdstring.h>
#include <sqstdsystem.h>
#include <squirrel.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace sqtest {

inline std::string &printed()
{
	static std::string out;
	return out;
}

inline void capture_print(HSQUIRRELVM, const SQChar *fmt, ...)
{
	va_list vl, copy;
	va_start(vl, fmt);
	va_copy(copy, vl);
	int n = vsnprintf(nullptr, 0, fmt, copy);
	va_end(copy);
	if (n > 0) {
		std::string &out = printed();
		size_t at = out.size();
		out.resize(at + (size_t)n + 1);
		vsnprintf(&out[at], (size_t)n + 1, fmt, vl);
		out.resize(at + (size_t)n);
	}
	va_end(vl);
}

// A fresh VM as a host sets it up: print function, the five libraries in the root table.
class Vm {
public:
	explicit Vm(bool errorhandlers = false)
	{
		printed().clear();
		v = sq_open(1024);
		sq_setprintfunc(v, capture_print);
		sq_pushroottable(v);
		sqstd_register_bloblib(v);
		sqstd_register_iolib(v);
		sqstd_register_systemlib(v);
		sqstd_register_mathlib(v);
		sqstd_register_stringlib(v);
		if (errorhandlers)
			sqstd_seterrorhandlers(v);
		sq_pop(v, 1);
	}
	~Vm() { sq_close(v); }
	Vm(const Vm &) = delete;
	Vm &operator=(const Vm &) = delete;

	// Compiles `src` as "test.nut", runs it with the root table as `this` and returns what it printed;
	// a compile or uncaught runtime error is appended as "<error: message>".
	std::string run(const std::string &src)
	{
		printed().clear();
		SQInteger top = sq_gettop(v);
		if (SQ_FAILED(sq_compilebuffer(v, src.data(), (SQInteger)src.size(), "test.nut", SQFalse))) {
			appendLastError();
		} else {
			sq_pushroottable(v);
			if (SQ_FAILED(sq_call(v, 1, SQFalse, SQFalse)))
				appendLastError();
		}
		sq_settop(v, top);
		return printed();
	}

	// Evaluates an expression and returns it converted to a string.
	std::string eval(const std::string &expr) { return run("print(" + expr + ")"); }

	std::string lastError()
	{
		sq_getlasterror(v);
		const SQChar *s = "<not a string>";
		if (sq_gettype(v, -1) == OT_STRING)
			sq_getstring(v, -1, &s);
		std::string r = s;
		sq_pop(v, 1);
		return r;
	}

	HSQUIRRELVM v;

private:
	void appendLastError() { printed() += "<error: " + lastError() + ">"; }
};

// A scratch folder removed with the test.
class TempDir {
public:
	TempDir()
	{
		char tmpl[] = "/tmp/sqstd_test_XXXXXX";
		path = mkdtemp(tmpl);
	}
	~TempDir() { std::filesystem::remove_all(path); }
	std::string file(const std::string &name) const { return path + "/" + name; }
	void write(const std::string &name, const std::string &bytes) const
	{
		std::ofstream f(file(name), std::ios::binary);
		f << bytes;
	}
	std::string read(const std::string &name) const
	{
		std::ifstream f(file(name), std::ios::binary);
		return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
	}

	std::string path;
};

} // namespace sqtest
