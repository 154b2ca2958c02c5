// Script-level behaviour: each fixture record is a script and the exact output it must print.
#include "ostrelPaths.h"
#include "sq_test_util.h"
#include <gtest/gtest.h>

namespace {

void expect_cases_print_exactly(const char *file)
{
	std::vector<SqCase> cases = sq_load_cases(file);
	ASSERT_FALSE(cases.empty()) << file;
	for (const SqCase &c : cases) {
		SCOPED_TRACE(c.name);
		SqRun r = sq_run(c.script);
		EXPECT_TRUE(r.ok) << r.error;
		EXPECT_EQ(r.out, c.expected);
	}
}

TEST(SqScripts, ChecklistCasesPrintExactly)
{
	expect_cases_print_exactly(SQ_TEST_DATA_DIR "/checklist.txt");
}

TEST(SqScripts, CoreCasesPrintExactly)
{
	expect_cases_print_exactly(SQ_TEST_DATA_DIR "/core_cases.txt");
}

TEST(SqScripts, ConformanceCasesPrintExactly)
{
	expect_cases_print_exactly(SQ_TEST_DATA_DIR "/conformance_cases.txt");
}

} // namespace
