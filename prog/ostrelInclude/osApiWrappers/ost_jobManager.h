#pragma once

// A unit of work for a job manager worker: doJob runs on the worker thread, releaseJob
// once afterwards on the thread that calls job_manager_release_done_jobs (the job may
// destroy itself there). A job is in at most one list at a time.
class Job
{
public:
  Job *next = nullptr; // the manager's link

  virtual void doJob() = 0;
  virtual void releaseJob() = 0;
  virtual ~Job() = default;
};

enum
{
  JOB_MANAGER_MAX_WORKERS = 96,
  JOB_MANAGER_WORKER_STACK = 0x20000,
};

// Prepares the manager and counts the processors; does nothing when already initialised.
void job_manager_init();
// Stops every worker at once, waits up to 10 s for them and releases their finished jobs.
void job_manager_term();

// Starts worker 'index' (0..95) on a thread of its own with a 128 KiB stack, pinned to the
// counted processor index mod count (the last worker of the count runs on the process's last
// processor); a started worker answers true, a thread that cannot be made false.
bool job_manager_start_worker(int index);
// Queues the job behind the worker's others; false (the job stays the caller's) when the
// worker is not started or is stopping.
bool job_manager_add_job(Job *job, int index);
// finish_queue: stop once the queue is empty; otherwise as soon as the running job returns,
// dropping queued jobs. A stop only becomes more urgent. False when the worker is not started.
bool job_manager_stop_worker(int index, bool finish_queue);
// Calls releaseJob, with no lock held, on every job whose doJob has returned.
void job_manager_release_done_jobs();

// Logical processors available to the process: those of its affinity mask (up to 32).
int job_manager_get_processor_count();
bool job_manager_is_worker_started(int index);
// True while the worker holds jobs, queued or running.
bool job_manager_is_worker_busy(int index);
