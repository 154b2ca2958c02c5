// System library: environment, exit status, time, dates, removing and renaming files.
#include "sqstdTestUtil.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>

using sqtest::TempDir;
using sqtest::Vm;

TEST(SystemLib, ReadsTheEnvironment)
{
	// The variables are set in this process before the VM is made; a missing variable reads as
	// null.
	setenv("SQSTD_TEST_VALUE", "forty two", 1);
	unsetenv("SQSTD_TEST_MISSING");
	Vm vm;
	EXPECT_EQ(vm.run(R"~(print(getenv("SQSTD_TEST_VALUE") + " " + (getenv("SQSTD_TEST_MISSING") == null)))~"),
		"forty two true");
}

TEST(SystemLib, SystemReturnsTheExitStatus)
{
	Vm vm;
	// system returns the command's exit status: 3 from exit 3 and 0 from true.
	EXPECT_EQ(vm.run(R"~(print(system("exit 3") + " " + system("true")))~"), "3 0");
}

TEST(SystemLib, TimeAndClock)
{
	Vm vm;
	long now = (long)time(nullptr);
	std::string out = vm.run(R"~(print(time() + " " + typeof clock()))~");
	// atol reads the leading number printed by time(). It must lie between the host's time before
	// the run and five seconds after.
	long t = std::atol(out.c_str());
	EXPECT_LE(now, t);
	EXPECT_LE(t, now + 5);
	EXPECT_NE(out.find(" float"), std::string::npos);
}

TEST(SystemLib, DateSplitsATimeIntoFields)
{
	Vm vm;
	const char *show = R"~(
		function show(d) { return d.year + "-" + d.month + "-" + d.day + " " + d.hour + ":" + d.min + ":" + d.sec + " w" + d.wday + " y" + d.yday }
		)~";
	// With 'u', time 0 gives 1970-0-1 0:0:0, so months count from 0. 951782400 + 3723 gives day 29
	// of month 1 of 2000 at 1:2:3, weekday 2 and day 59 of the year.
	EXPECT_EQ(vm.run(std::string(show) + R"~(print(show(date(0, 'u')) + "|" + show(date(951782400 + 3723, 'u'))))~"),
		"1970-0-1 0:0:0 w4 y0|2000-1-29 1:2:3 w2 y59");
	EXPECT_EQ(vm.run(R"~(local d = date(); print(typeof d.year + " " + (d.year >= 2024)))~"), "integer true");
}

TEST(SystemLib, RemoveAndRenameReportFailures)
{
	TempDir dir;
	dir.write("a.txt", "x");
	Vm vm;
	std::string a = dir.file("a.txt"), b = dir.file("b.txt");
	// The second rename and the second remove fail because their source is already gone, and each
	// throws its own message.
	EXPECT_EQ(vm.run("rename(\"" + a + "\", \"" + b + "\")\n"
										  "try { rename(\"" + a + "\", \"" + b + "\") } catch (e) print(e + \"|\")\n"
										  "remove(\"" + b + "\")\n"
										  "try { remove(\"" + b + "\") } catch (e) print(e)\n"),
		"rename() failed|remove() failed");
	EXPECT_FALSE(std::filesystem::exists(a));
	EXPECT_FALSE(std::filesystem::exists(b));
}
