// A script and the exact text it prints.
#pragma once
#include "sqstdTestUtil.h"

struct ScriptCase {
	const char *name;
	const char *script;
	const char *expected;
};

// Runs each script in a fresh VM and compares what it prints.
template <size_t N> void expectPrints(const ScriptCase (&cases)[N])
{
	for (const ScriptCase &c : cases) {
		SCOPED_TRACE(c.name);
		sqtest::Vm vm;
		EXPECT_EQ(vm.run(c.script), c.expected);
	}
}
