// SIGTERM and SIGINT: the window stand-in's close, and a watchdog for a main thread that does not
// come back from where it is stuck.
#include "termWatchdog.h"
#include <sqwhere.h>
#include <atomic>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stdio.h>
#include <stdint.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static sem_t term_signalled;
static std::atomic<bool> term_disarmed{false};
static std::atomic<int> term_signal{0};
static std::atomic<int64_t> shutdown_began{0}; // monotonic ns, 0 while the main loop runs
static struct sigaction previous[2];
static int main_stat_fd = -1; // the main thread's /proc/self/task/<tid>/stat
static clockid_t main_cpu_clock;

static void on_term_signal(int sig, siginfo_t *info, void *context)
{
  const struct sigaction &prev = previous[sig == SIGINT ? 1 : 0];
  if (prev.sa_flags & SA_SIGINFO)
  {
    if (prev.sa_sigaction)
      prev.sa_sigaction(sig, info, context);
  }
  else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN && prev.sa_handler)
    prev.sa_handler(sig);
  int none = 0;
  if (term_signal.compare_exchange_strong(none, sig))
    sem_post(&term_signalled);
}

static int64_t monotonic_ns()
{
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

static void sleep_ns(int64_t ns)
{
  timespec t = {time_t(ns / 1000000000), long(ns % 1000000000)};
  while (nanosleep(&t, &t) != 0)
    ;
}

// Waits until the watchdog is disarmed (true) or the expired function says the time is up (false);
// it is asked again at every look, as the shutdown may begin meanwhile.
template <typename Expired>
static bool wait_for_disarm(Expired expired)
{
  for (;;)
  {
    if (term_disarmed.load())
      return true;
    if (expired())
      return term_disarmed.load();
    sleep_ns(20000000);
  }
}

// The main thread's processor time and whether it is runnable (running or waiting for a processor).
struct MainThreadSample
{
  int64_t wall = 0, ran = 0;
  bool runnable = false, known = false;
};

static MainThreadSample sample_main_thread()
{
  MainThreadSample s;
  s.wall = monotonic_ns();
  char stat[512];
  timespec ran;
  const ssize_t n = main_stat_fd < 0 ? -1 : pread(main_stat_fd, stat, sizeof(stat) - 1, 0);
  if (n <= 0 || clock_gettime(main_cpu_clock, &ran) != 0)
    return s;
  stat[n] = 0;
  const char *state = strrchr(stat, ')'); // the name before it may hold anything
  if (!state || state[1] != ' ')
    return s;
  s.ran = int64_t(ran.tv_sec) * 1000000000 + ran.tv_nsec;
  s.runnable = state[2] == 'R';
  s.known = true;
  return s;
}

// The time the main thread could run since the clock started, seen at each look: the time since
// the last look counts unless the thread is runnable and got no processor meanwhile, so that a
// machine too busy to give it one does not use up its limit. Without the thread's figures the
// clock is the monotonic one.
class MainThreadClock
{
public:
  MainThreadClock() : start(sample_main_thread()), last(start) {}
  int64_t runnableNs()
  {
    const MainThreadSample now = sample_main_thread();
    if (!now.known || !last.known || !now.runnable || now.ran != last.ran)
      counted += now.wall - last.wall;
    last = now;
    return counted;
  }
  int64_t wallNs() const { return last.wall - start.wall; }

private:
  MainThreadSample start, last;
  int64_t counted = 0;
};

static void *term_watchdog(void *)
{
  while (sem_wait(&term_signalled) != 0)
    ;
  MainThreadClock clock;
  auto expired = [&clock] {
    const int64_t runnable = clock.runnableNs();
    if (const int64_t began = shutdown_began.load())
      return monotonic_ns() - began >= int64_t(TERM_SHUTDOWN_SECONDS) * 1000000000;
    return runnable >= int64_t(TERM_WATCHDOG_SECONDS) * 1000000000 ||
           clock.wallNs() >= int64_t(TERM_WATCHDOG_WALL_SECONDS) * 1000000000;
  };
  if (wait_for_disarm(expired))
    return nullptr;
  const bool in_shutdown = shutdown_began.load() != 0;
  // A script stuck in a loop notes its place at its next backward jump; one stuck in a native
  // call is found by its call not having moved meanwhile.
  sq_note_native_calls();
  sq_request_where();
  const int64_t asked = monotonic_ns();
  const char *where = nullptr;
  bool in_native = false;
  // an answer ends the wait at once
  if (wait_for_disarm([asked, &where] {
        where = sq_where_answer();
        return where || monotonic_ns() - asked >= int64_t(TERM_WHERE_ANSWER_MS) * 1000000;
      }))
    return nullptr;
  if (!where && (where = sq_stuck_native_where()) != nullptr)
    in_native = true;
  const int sig = term_signal.load();
  char head[160], line[700];
  if (in_shutdown)
    snprintf(head, sizeof(head), "varnok: %s: the shutdown did not end within %d s",
      sig == SIGINT ? "SIGINT" : "SIGTERM", int(TERM_SHUTDOWN_SECONDS));
  else
    snprintf(head, sizeof(head), "varnok: %s: the main thread did not come back within %d s",
      sig == SIGINT ? "SIGINT" : "SIGTERM", int(TERM_WATCHDOG_SECONDS));
  if (!where)
    snprintf(line, sizeof(line), "%s; no script runs\n", head);
  else
    snprintf(line, sizeof(line), "%s; the script %s %s\n", head, where, in_native ? "waits in a native call" : "runs");
  fflush(stdout);
  (void)!write(2, line, strlen(line));
  _exit(1);
}

void install_term_watchdog()
{
  static bool installed = false;
  if (installed)
    return;
  installed = true;
  char path[64];
  snprintf(path, sizeof(path), "/proc/self/task/%ld/stat", long(syscall(SYS_gettid)));
  main_stat_fd = open(path, O_RDONLY | O_CLOEXEC);
  if (pthread_getcpuclockid(pthread_self(), &main_cpu_clock) != 0)
    main_cpu_clock = CLOCK_MONOTONIC; // the thread is then always seen running
  sem_init(&term_signalled, 0, 0);
  pthread_t t;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (pthread_create(&t, &attr, term_watchdog, nullptr) != 0)
  {
    pthread_attr_destroy(&attr);
    return;
  }
  pthread_attr_destroy(&attr);
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_sigaction = on_term_signal;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, &previous[0]);
  sigaction(SIGINT, &sa, &previous[1]);
}

void term_shutdown_begun()
{
  int64_t none = 0;
  shutdown_began.compare_exchange_strong(none, monotonic_ns());
}

void disarm_term_watchdog() { term_disarmed.store(true); }
