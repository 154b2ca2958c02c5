// A fatal report raised on each kind of thread: the main thread, a job manager worker (128 KB of
// stack), a C runtime thread with a small stack and a standard thread. Each reports in full, its
// call stack named down to the failing function's line, and ends the process with 1.
#include "fatalTestHooks.h"
#include "regexMatch.h"
#include <debug/ost_callStack.h>
#include <osApiWrappers/ost_jobManager.h>
#include <osApiWrappers/ost_critSec.h>
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <thread>

using ::testing::ExitedWithCode;

namespace
{
__attribute__((noipa)) void fail_on_worker(const char *kind)
{
  fprintf(stderr, "<site>%d</site>\n", __LINE__ + 1);
  OST_FATAL("worker '%s' failed", kind);
}

struct FailingJob final : Job
{
  void doJob() override { fail_on_worker("job"); }
  void releaseJob() override {}
};

void __cdecl small_stack_thread(void *) { fail_on_worker("small stack"); }

enum WorkerKind
{
  MAIN_THREAD,
  JOB_WORKER,
  SMALL_STACK_THREAD,
  STD_THREAD,
};

// Raises the fatal on the kind of thread given; the calling thread waits for the end.
void raise_on(WorkerKind kind)
{
  install_tagged_hooks(true);
  create_main_critical_section();
  switch (kind)
  {
    case MAIN_THREAD: fail_on_worker("main"); break;
    case JOB_WORKER:
    {
      job_manager_init();
      if (!job_manager_start_worker(0) || !job_manager_add_job(new FailingJob, 0))
        _exit(3);
      break;
    }
    case SMALL_STACK_THREAD:
      if (_beginthread(small_stack_thread, 64 * 1024, nullptr) == uintptr_t(-1))
        _exit(3);
      break;
    case STD_THREAD: std::thread([] { fail_on_worker("std"); }).detach(); break;
  }
  for (;;)
    Sleep(1000);
}
} // namespace

TEST(FatalOnThreads, EveryKindOfThreadReportsInFullAndEndsWithOne)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case
  {
    WorkerKind kind;
    const char *name;
  } cases[] = {
    {MAIN_THREAD, "main"},
    {JOB_WORKER, "job"},
    {SMALL_STACK_THREAD, "small stack"},
    {STD_THREAD, "std"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    std::string name = c.name;
    EXPECT_EXIT(raise_on(c.kind), ExitedWithCode(1), transcript_is([name](const Transcript &t) {
      if (t.events != "SMS" || t.captions[0] != "FATAL ERROR")
        return false;
      if (t.reports[0] != "tests/kernel/fatal_thread_test.cpp," + t.site + ":\n    worker '" + name + "' failed")
        return false;
      std::string top = "^Call stack \\([0-9]+ frames\\):\n"
                        "  0x[0-9a-f]+ kernel_test! \\(anonymous namespace\\)::fail_on_worker\\(char const\\*\\)  "
                        "\\+[0-9]+/[0-9]+\n"
                        "      [^\n]*tests/kernel/fatal_thread_test\\.cpp\\(" + t.site + "\\)    \\+[0-9]+\n";
      return regex_find(t.stacks[0], top);
    }));
  }
}

// The call-stack text made on a thread with a 32 KB stack names the same frames as on the main thread.
TEST(FatalOnThreads, CallStackTextOnASmallStackIsTheSameAsOnTheMainThread)
{
  SymInitialize(GetCurrentProcess(), ".;", FALSE);
  struct Probe
  {
    uintptr_t frames[8];
    std::string text;
  } probe;
  capture_call_stack(probe.frames, 8, 0);
  HANDLE th = (HANDLE)_beginthreadex(
    nullptr, 32 * 1024,
    [](void *p) -> unsigned {
      Probe *pr = (Probe *)p;
      pr->text = format_call_stack(pr->frames, 8);
      return 0;
    },
    &probe, 0, nullptr);
  ASSERT_NE(th, nullptr);
  WaitForSingleObject(th, INFINITE);
  CloseHandle(th);
  std::string direct = format_call_stack(probe.frames, 8);
  EXPECT_EQ(probe.text, direct);
  EXPECT_NE(direct.find("kernel_test! FatalOnThreads_CallStackText"), std::string::npos) << direct;
}
