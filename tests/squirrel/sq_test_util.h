// Helpers shared by the Squirrel tests: a VM whose print output is captured, and fixture loading.
#pragma once
#include <squirrel.h>
#include <string>
#include <vector>

struct SqRun {
	std::string out;      // everything the script printed
	std::string error;    // compiler or runtime error message ("" when none)
	bool compiled = false;
	bool ok = false;
};

// A fresh VM with print captured into `out`.
class SqVm {
public:
	SqVm();
	~SqVm();
	SqVm(const SqVm &) = delete;
	SqVm &operator=(const SqVm &) = delete;
	HSQUIRRELVM v;
	std::string out;
	// Compiles `src` as "test.nut" and calls it with the root table as `this`.
	SqRun run(const std::string &src);
	// The value on top of the stack as text (tostring rules).
	std::string top_string();
};

// Runs a script in a fresh VM.
SqRun sq_run(const std::string &src);

struct SqCase {
	std::string name;
	std::string script;
	std::string expected;
};

// Reads "=== name\n<script>--- expected\n<output>" records.
std::vector<SqCase> sq_load_cases(const std::string &file);
