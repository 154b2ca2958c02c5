/*
 * Runs jobs on worker threads through one static manager, each worker with its own queue.
 * job_manager_init counts usable processors and must come first; start_worker makes a pinned
 * thread, add_job appends and signals its event, and the thread runs jobs in order, moving each to
 * a finished list. release_done_jobs calls releaseJob on those from the caller's thread; term
 * stops all workers and waits.
 */
#include <osApiWrappers/ost_jobManager.h>
#include <osApiWrappers/ost_critSec.h>
#include <osApiWrappers/ost_threads.h>
#include <win32/ost_win32_thread.h>
#include <atomic>
#include <string.h>

namespace
{
// stop_worker only raises a request toward STOP_NOW, never lowers it.
enum : int16_t
{
  STOP_NONE = 0,
  STOP_WHEN_EMPTY = 1,
  STOP_NOW = -1,
};

// Intrusive list chained through Job::next; append overwrites next, so a job sits in one list at a
// time.
struct JobList
{
  Job *head = nullptr, *tail = nullptr;

  void append(Job *job)
  {
    job->next = nullptr;
    if (tail)
      tail->next = job;
    else
      head = job;
    tail = job;
  }
  void appendList(JobList &other)
  {
    if (!other.head)
      return;
    if (tail)
      tail->next = other.head;
    else
      head = other.head;
    tail = other.tail;
    // Empties other so its jobs are not reachable from two lists.
    other = JobList();
  }
  Job *takeAll()
  {
    Job *all = head;
    head = tail = nullptr;
    return all;
  }
};

struct Worker
{
  JobList queue;    // waiting or running; the running job stays at the head
  JobList finished; // doJob returned, releaseJob pending
  // Read by the worker thread without the manager lock, hence atomic.
  std::atomic<int16_t> stopRequest;
  std::atomic<int16_t> started;
  int stackSize;
  HANDLE wakeEvent;
  CriticalSection queueLock;
};

struct JobManager
{
  bool inited;
  bool lockCreated;
  int processorCount;
  int processors[32]; // the counted processors' numbers
  Worker workers[JOB_MANAGER_MAX_WORKERS];
  JobList endedWorkersJobs; // finished jobs of workers whose threads have ended
  CriticalSection lock;
};
} // namespace

static JobManager mgr;

static void clear_manager()
{
  for (Worker &w : mgr.workers)
  {
    w.queue = w.finished = JobList();
    w.stopRequest = STOP_NONE;
    w.started = 0;
    w.stackSize = 0;
    w.wakeEvent = nullptr;
    memset((void *)&w.queueLock, 0, sizeof(w.queueLock));
  }
  mgr.inited = mgr.lockCreated = false;
  mgr.processorCount = 0;
  memset(mgr.processors, 0, sizeof(mgr.processors));
  mgr.endedWorkersJobs = JobList();
  memset((void *)&mgr.lock, 0, sizeof(mgr.lock));
}

// The processors of the process's affinity mask that a thread could be pinned to, in bit order: a
// process restricted to some processors (a cpuset, taskset) counts those, and workers are pinned
// within them.
static int count_processors()
{
  DWORD_PTR process_mask = 0, system_mask = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask))
    return 1;

  int count = 0;
  HANDLE thread = GetCurrentThread();
  for (int i = 0; i < 32; i++)
  {
    DWORD_PTR bit = DWORD_PTR(1) << i;
    // No higher bit can be set once bit exceeds the mask: for mask 0b1010 the loop counts
    // processors 1 and 3 and stops at bit 16.
    if (bit > process_mask)
      break;
    // A processor counts only if this thread can actually be pinned to it; Sleep(0) yields after
    // each move.
    if ((process_mask & bit) && SetThreadAffinityMask(thread, bit))
    {
      Sleep(0);
      mgr.processors[count++] = i;
    }
  }
  SetThreadAffinityMask(thread, process_mask);
  Sleep(0);
  // Falls back to processor 0 so processorCount is never 0, which the modulo in start_worker
  // needs.
  if (count == 0)
    mgr.processors[count++] = 0;
  return count;
}

void job_manager_init()
{
  if (mgr.inited)
    return;
  clear_manager();
  mgr.processorCount = 1;
  mgr.processorCount = count_processors();
  create_critical_section(&mgr.lock);
  mgr.lockCreated = true;
  mgr.inited = true;
}

int job_manager_get_processor_count() { return mgr.processorCount; }

static bool valid_index(int index) { return index >= 0 && index < JOB_MANAGER_MAX_WORKERS; }

static void release_jobs(Job *job)
{
  while (job)
  {
    // next is saved before releaseJob, so the walk never touches the job afterwards.
    Job *next = job->next;
    job->next = nullptr;
    job->releaseJob();
    job = next;
  }
}

static void worker_loop(void *arg)
{
  Worker &w = *(Worker *)arg;
  for (;;)
  {
    // The event resets on each wake, so several adds before a wake give one pass, which drains the
    // whole queue.
    WaitForSingleObjectEx(w.wakeEvent, INFINITE, TRUE);

    enter_critical_section(&w.queueLock);
    // A running job stays at the head until doJob returns, so busy checks still see it.
    Job *job = w.queue.head;
    leave_critical_section(&w.queueLock);

    int16_t stop = w.stopRequest;
    if (stop == STOP_NOW || (stop == STOP_WHEN_EMPTY && !job))
      break;
    if (!job)
      continue;

    while (job)
    {
      job->doJob();

      enter_critical_section(&w.queueLock);
      w.queue.head = job->next;
      if (!w.queue.head)
        w.queue.tail = nullptr;
      w.finished.append(job);
      job = w.queue.head;
      leave_critical_section(&w.queueLock);

      // STOP_NOW is seen only between jobs; the job already running finishes.
      if (w.stopRequest == STOP_NOW)
        break;
    }
    stop = w.stopRequest;
    if (!(stop == STOP_NONE || (stop == STOP_WHEN_EMPTY && job)))
      break;
  }

  // Jobs still queued after a stop at once are dropped without releaseJob.
  enter_critical_section(&mgr.lock);
  destroy_critical_section(&w.queueLock);
  CloseHandle(w.wakeEvent);
  w.wakeEvent = nullptr;
  w.queue = JobList();
  mgr.endedWorkersJobs.appendList(w.finished);
  // started is cleared last, so term's wait ends only after the record is torn down.
  w.started = 0;
  leave_critical_section(&mgr.lock);
}

bool job_manager_start_worker(int index)
{
  if (!mgr.inited || !valid_index(index))
    return false;
  WinAutoLock lock(&mgr.lock);
  Worker &w = mgr.workers[index];
  if (w.started)
    return true;

  create_critical_section(&w.queueLock);
  w.started = 1;
  w.stopRequest = STOP_NONE;
  w.queue = w.finished = JobList();
  w.wakeEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  w.stackSize = JOB_MANAGER_WORKER_STACK;

  // _beginthread returns -1 on failure; w lives in the static manager, so the pointer stays valid
  // for the thread.
  uintptr_t thread = w.wakeEvent ? _beginthread(worker_loop, JOB_MANAGER_WORKER_STACK, &w) : uintptr_t(-1);
  if (thread == uintptr_t(-1))
  {
    // The record is made free again, so a later start may try once more.
    if (w.wakeEvent)
      CloseHandle(w.wakeEvent);
    w.wakeEvent = nullptr;
    destroy_critical_section(&w.queueLock);
    w.started = 0;
    return false;
  }
  // With processors {1, 3}, worker 4 maps to 4 % 2 = 0 and is pinned to processor 1.
  SetThreadAffinityMask(HANDLE(thread), DWORD_PTR(1) << mgr.processors[index % mgr.processorCount]);
  return true;
}

bool job_manager_add_job(Job *job, int index)
{
  if (!job || !mgr.inited || !valid_index(index))
    return false;
  WinAutoLock lock(&mgr.lock);
  Worker &w = mgr.workers[index];
  // A worker asked to stop takes no new jobs, even with STOP_WHEN_EMPTY.
  if (!w.started || w.stopRequest != STOP_NONE)
    return false;
  enter_critical_section(&w.queueLock);
  w.queue.append(job);
  leave_critical_section(&w.queueLock);
  SetEvent(w.wakeEvent);
  return true;
}

bool job_manager_stop_worker(int index, bool finish_queue)
{
  if (!mgr.lockCreated || !valid_index(index))
    return false;
  WinAutoLock lock(&mgr.lock);
  Worker &w = mgr.workers[index];
  if (!w.started)
    return false;
  if (w.stopRequest == STOP_NONE)
    w.stopRequest = finish_queue ? STOP_WHEN_EMPTY : STOP_NOW;
  else if (!finish_queue)
    w.stopRequest = STOP_NOW;
  // Only asks and wakes the thread; it ends on its own, and term is what waits for it.
  SetEvent(w.wakeEvent);
  return true;
}

bool job_manager_is_worker_started(int index)
{
  if (!mgr.lockCreated || !valid_index(index))
    return false;
  WinAutoLock lock(&mgr.lock);
  return mgr.workers[index].started != 0;
}

bool job_manager_is_worker_busy(int index)
{
  if (!mgr.lockCreated || !valid_index(index))
    return false;
  WinAutoLock lock(&mgr.lock);
  Worker &w = mgr.workers[index];
  if (!w.started)
    return false;
  WinAutoLock queue_lock(&w.queueLock);
  return w.queue.head != nullptr;
}

void job_manager_release_done_jobs()
{
  if (!mgr.lockCreated)
    return;
  for (Worker &w : mgr.workers)
  {
    // The manager lock keeps an ending worker from deleting its queue lock under us.
    enter_critical_section(&mgr.lock);
    Job *done = nullptr;
    if (w.started)
    {
      enter_critical_section(&w.queueLock);
      done = w.finished.takeAll();
      leave_critical_section(&w.queueLock);
    }
    leave_critical_section(&mgr.lock);
    // releaseJob runs with no lock held.
    release_jobs(done);
  }

  enter_critical_section(&mgr.lock);
  Job *done = mgr.endedWorkersJobs.takeAll();
  leave_critical_section(&mgr.lock);
  release_jobs(done);
}

static bool any_worker_started()
{
  WinAutoLock lock(&mgr.lock);
  for (Worker &w : mgr.workers)
    if (w.started)
      return true;
  return false;
}

void job_manager_term()
{
  if (!mgr.inited)
    return;
  for (int i = 0; i < JOB_MANAGER_MAX_WORKERS; i++)
    job_manager_stop_worker(i, false);

  // Polls every 10 ms for up to 10000 ms.
  for (int waited = 0; waited < 10000 && any_worker_started(); waited += 10)
    sleep_msec(10);
  job_manager_release_done_jobs();

  // If a thread still runs, the lock is kept so its teardown can still take it.
  if (!any_worker_started())
  {
    destroy_critical_section(&mgr.lock);
    clear_manager();
  }
  mgr.inited = false;
}
