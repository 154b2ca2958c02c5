/*
 * Exercises the job manager: jobs queued to a numbered worker run in order on that worker's
 * thread, and releaseJob is called only when job_manager_release_done_jobs runs on the calling
 * thread. RecordingJob writes into a shared Log from both threads, and an optional event gate
 * holds a job inside doJob so the worker is busy at a known moment. wait_until polls a condition
 * for the checks that cross threads. The fixture initializes the manager before each test and
 * terminates it afterwards, then checks that worker 0 no longer reports started.
 */
#include <osApiWrappers/ost_jobManager.h>
#include <osApiWrappers/ost_threads.h>
#include <win32/ost_win32_thread.h>
#include <gtest/gtest.h>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace
{
// Records where and in which order its operations ran.
struct Log
{
  // Guards entries, which doJob on the worker and releaseJob on the caller both append to.
  std::mutex lock;
  std::vector<std::string> entries;
  void add(const std::string &s)
  {
    std::lock_guard<std::mutex> g(lock);
    entries.push_back(s);
  }
  std::vector<std::string> get()
  {
    std::lock_guard<std::mutex> g(lock);
    // Returns a copy taken under the lock, so a comparison sees a snapshot the worker cannot
    // change while it is read.
    return entries;
  }
};

struct RecordingJob : Job
{
  std::string name;
  Log *log;
  HANDLE gate = nullptr; // doJob waits for it when set
  // Atomic because the test thread polls them while the worker sets them.
  std::atomic<bool> started{false}, done{false};
  // Thread ids recorded so a test can tell which thread ran each callback.
  DWORD doThread = 0, releaseThread = 0;
  // Counts releaseJob calls; the tests expect one per finished job and none for a dropped or
  // refused one.
  int releases = 0;

  RecordingJob(const char *n, Log *l) : name(n), log(l) {}
  void doJob() override
  {
    // Set before waiting on the gate, so a test can tell the worker has taken the job even while
    // it is held.
    started = true;
    if (gate)
      WaitForSingleObject(gate, INFINITE);
    doThread = GetCurrentThreadId();
    log->add("do " + name);
    // Set last, after the log entry, so a waiter that sees done also finds "do name" in the log.
    done = true;
  }
  void releaseJob() override
  {
    releaseThread = GetCurrentThreadId();
    releases++;
    log->add("release " + name);
  }
};

template <class F>
bool wait_until(F cond)
{
  // Polls up to 1000 times with 2 ms sleeps, about two seconds, then checks once more so a
  // condition met during the last sleep still counts.
  for (int i = 0; i < 1000; i++)
  {
    if (cond())
      return true;
    sleep_msec(2);
  }
  return cond();
}

struct JobManagerTest : ::testing::Test
{
  Log log;
  void SetUp() override { job_manager_init(); }
  void TearDown() override
  {
    job_manager_term();
    // Term stops every worker, so worker 0, started by most tests, must no longer report started.
    EXPECT_FALSE(job_manager_is_worker_started(0));
  }
};
} // namespace

TEST_F(JobManagerTest, JobsRunInOrderOnTheWorkerAndAreReleasedOnTheCaller)
{
  ASSERT_TRUE(job_manager_start_worker(0));
  // Starting an already started worker is not an error.
  EXPECT_TRUE(job_manager_start_worker(0)) << "a started worker answers true";
  RecordingJob a("a", &log), b("b", &log), c("c", &log);
  for (RecordingJob *j : {&a, &b, &c})
    ASSERT_TRUE(job_manager_add_job(j, 0));
  // c.done is set inside doJob, so the test also waits until the worker is no longer busy before
  // comparing the log and releasing.
  ASSERT_TRUE(wait_until([&] { return c.done && !job_manager_is_worker_busy(0); }));
  EXPECT_EQ(log.get(), (std::vector<std::string>{"do a", "do b", "do c"}));
  EXPECT_EQ(a.releases, 0) << "releaseJob waits for the release call";

  job_manager_release_done_jobs();
  EXPECT_EQ(log.get(), (std::vector<std::string>{"do a", "do b", "do c", "release a", "release b", "release c"}));
  DWORD me = GetCurrentThreadId();
  for (RecordingJob *j : {&a, &b, &c})
  {
    EXPECT_NE(j->doThread, me);
    EXPECT_EQ(j->doThread, a.doThread);
    EXPECT_EQ(j->releaseThread, me);
    EXPECT_EQ(j->releases, 1);
    // Release leaves no job linked to another.
    EXPECT_EQ(j->next, nullptr);
  }
  // A second call finds nothing left to release, so the count stays at one.
  job_manager_release_done_jobs();
  EXPECT_EQ(a.releases, 1);
}

TEST_F(JobManagerTest, JobAddedWhileAnotherRunsRunsAfterIt)
{
  ASSERT_TRUE(job_manager_start_worker(1));
  HANDLE gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  RecordingJob first("first", &log), second("second", &log);
  first.gate = gate;
  ASSERT_TRUE(job_manager_add_job(&first, 1));
  // Waiting for started makes sure second is queued while first is held inside doJob, not before
  // the worker took first.
  ASSERT_TRUE(wait_until([&] { return bool(first.started); }));
  ASSERT_TRUE(job_manager_add_job(&second, 1));
  // The worker counts as busy while first blocks on the gate.
  EXPECT_TRUE(job_manager_is_worker_busy(1));
  SetEvent(gate);
  ASSERT_TRUE(wait_until([&] { return bool(second.done); }));
  EXPECT_EQ(log.get(), (std::vector<std::string>{"do first", "do second"}));
  job_manager_release_done_jobs();
  CloseHandle(gate);
}

TEST_F(JobManagerTest, StopFinishingTheQueueRunsEveryQueuedJob)
{
  ASSERT_TRUE(job_manager_start_worker(2));
  HANDLE gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  RecordingJob a("a", &log), b("b", &log), c("c", &log);
  a.gate = gate;
  for (RecordingJob *j : {&a, &b, &c})
    ASSERT_TRUE(job_manager_add_job(j, 2));
  // Passing true lets the worker finish its queue: a, b and c all still run once the gate opens.
  ASSERT_TRUE(job_manager_stop_worker(2, true));
  RecordingJob late("late", &log);
  // A refused job is not kept, so late is never run nor released.
  EXPECT_FALSE(job_manager_add_job(&late, 2)) << "a stopping worker takes no more jobs";
  SetEvent(gate);
  ASSERT_TRUE(wait_until([] { return !job_manager_is_worker_started(2); }));
  EXPECT_EQ(log.get(), (std::vector<std::string>{"do a", "do b", "do c"}));

  job_manager_release_done_jobs();
  EXPECT_EQ(c.releases, 1);
  EXPECT_EQ(late.releases, 0);
  CloseHandle(gate);
}

TEST_F(JobManagerTest, StopAtOnceRunsOnlyTheJobInProgress)
{
  ASSERT_TRUE(job_manager_start_worker(3));
  HANDLE gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  RecordingJob a("a", &log), b("b", &log);
  a.gate = gate;
  ASSERT_TRUE(job_manager_add_job(&a, 3));
  ASSERT_TRUE(job_manager_add_job(&b, 3));
  ASSERT_TRUE(wait_until([&] { return bool(a.started); }));
  ASSERT_TRUE(job_manager_stop_worker(3, true));
  // Passing false after true turns the stop into an immediate one, and true afterwards does not
  // undo it, so b is dropped once a returns.
  ASSERT_TRUE(job_manager_stop_worker(3, false)) << "a stop can become more urgent";
  ASSERT_TRUE(job_manager_stop_worker(3, true)) << "but never less";
  SetEvent(gate);
  ASSERT_TRUE(wait_until([] { return !job_manager_is_worker_started(3); }));
  EXPECT_EQ(log.get(), (std::vector<std::string>{"do a"}));

  job_manager_release_done_jobs();
  EXPECT_EQ(a.releases, 1);
  EXPECT_EQ(b.releases, 0) << "queued jobs are dropped without releaseJob";
  CloseHandle(gate);
}

TEST_F(JobManagerTest, WorkerThatWasNeverStartedRefusesStopsAndJobs)
{
  RecordingJob a("a", &log);
  // Worker 5 is never started in this test, so both the stop and the job are refused; indices
  // outside 0 to JOB_MANAGER_MAX_WORKERS - 1 cannot be started.
  EXPECT_FALSE(job_manager_stop_worker(5, true));
  EXPECT_FALSE(job_manager_add_job(&a, 5));
  EXPECT_FALSE(job_manager_start_worker(-1));
  EXPECT_FALSE(job_manager_start_worker(JOB_MANAGER_MAX_WORKERS));
  // A refused job is left unlinked.
  EXPECT_EQ(a.next, nullptr);
}

TEST_F(JobManagerTest, FinishedJobsOfEndedWorkersAreReleasedByOneCall)
{
  ASSERT_TRUE(job_manager_start_worker(0));
  ASSERT_TRUE(job_manager_start_worker(1));
  RecordingJob a("a", &log), b("b", &log), c("c", &log);
  ASSERT_TRUE(job_manager_add_job(&a, 0));
  ASSERT_TRUE(job_manager_add_job(&b, 0));
  ASSERT_TRUE(job_manager_add_job(&c, 1));
  ASSERT_TRUE(job_manager_stop_worker(0, true));
  ASSERT_TRUE(wait_until([] { return !job_manager_is_worker_started(0); }));
  ASSERT_TRUE(job_manager_stop_worker(1, true));
  ASSERT_TRUE(wait_until([] { return !job_manager_is_worker_started(1); }));

  // One call releases the finished jobs of both workers, even though both have ended, and the test
  // expects them in the order a, b, c.
  job_manager_release_done_jobs();
  std::vector<std::string> entries = log.get();
  // Three do entries and three release entries; only the releases are compared, since the do
  // entries of two workers may interleave.
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(entries.begin() + 3, entries.end()),
    (std::vector<std::string>{"release a", "release b", "release c"}));
}

TEST_F(JobManagerTest, TermStopsRunningWorkers)
{
  ASSERT_TRUE(job_manager_start_worker(0));
  ASSERT_TRUE(job_manager_start_worker(7));
  RecordingJob a("a", &log);
  ASSERT_TRUE(job_manager_add_job(&a, 7));
  ASSERT_TRUE(wait_until([&] { return bool(a.done); }));
  // Term runs here and again in TearDown, so it must also work on a manager already terminated.
  job_manager_term();
  EXPECT_FALSE(job_manager_is_worker_started(0));
  EXPECT_FALSE(job_manager_is_worker_started(7));
  EXPECT_EQ(a.releases, 1) << "term releases the finished jobs";
  RecordingJob b("b", &log);
  // After term the manager refuses jobs until it is initialized again.
  EXPECT_FALSE(job_manager_add_job(&b, 0));
}

// A process restricted to some processors (a cpuset, taskset -c 2-7) counts those, and its
// workers are pinned within them: worker i runs on the i-th allowed processor alone, the last
// counted worker on the last allowed processor.
TEST(ProcessorCount, CountsAndPinsWithinTheProcessMask)
{
  DWORD_PTR process_mask = 0, system_mask = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask));
  // Only the low 32 processors are considered.
  process_mask &= 0xFFFFFFFFu;
  // x & (x - 1) clears the lowest set bit: for mask 0b11111100 (processors 2-7), but_first is
  // 0b11111000 and but_two is 0b11110000.
  const DWORD_PTR but_first = process_mask & (process_mask - 1), but_two = but_first & (but_first - 1);
  // The masks tried are the full mask, its lowest processor alone, its highest processor alone,
  // and the mask without its lowest one or two processors; an empty one is skipped below.
  const DWORD_PTR masks[] = {process_mask, process_mask & ~but_first, DWORD_PTR(1) << (63 - __builtin_clzll(process_mask)),
    but_first, but_two};
  for (DWORD_PTR mask : masks)
  {
    if (!mask)
      continue;
    SCOPED_TRACE("process mask " + std::to_string(mask));
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), mask));
    // Initialized after each affinity change so the processor count is read from the new mask.
    job_manager_init();
    const int count = __builtin_popcountll(mask);
    EXPECT_EQ(job_manager_get_processor_count(), count);

    struct Probe final : Job
    {
      cpu_set_t set;
      std::atomic<bool> done{false};
      void doJob() override
      {
        sched_getaffinity(0, sizeof(set), &set);
        done = true;
      }
      void releaseJob() override {}
    } first, last;
    ASSERT_TRUE(job_manager_start_worker(0));
    // With one processor count - 1 is 0, so this repeats the start of worker 0 and only first is
    // queued.
    ASSERT_TRUE(job_manager_start_worker(count - 1));
    ASSERT_TRUE(job_manager_add_job(&first, 0));
    if (count > 1)
    {
      ASSERT_TRUE(job_manager_add_job(&last, count - 1));
    }
    // Waits until each queued probe has read the affinity of its own worker thread.
    while (!first.done || (count > 1 && !last.done))
      Sleep(1);
    EXPECT_EQ(CPU_COUNT(&first.set), 1);
    // __builtin_ctzll gives the lowest set bit, 2 for mask 0b11111100, and 63 - __builtin_clzll
    // the highest, 7 for the same mask.
    EXPECT_TRUE(CPU_ISSET(__builtin_ctzll(mask), &first.set)) << "worker 0 on the first allowed processor";
    if (count > 1)
    {
      EXPECT_EQ(CPU_COUNT(&last.set), 1);
      EXPECT_TRUE(CPU_ISSET(63 - __builtin_clzll(mask), &last.set)) << "the last worker on the last one";
    }
    job_manager_term();
  }
  // Restores the starting mask, limited to 32 bits, for the tests that follow.
  SetProcessAffinityMask(GetCurrentProcess(), process_mask);
}
