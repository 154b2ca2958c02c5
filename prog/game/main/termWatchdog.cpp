// SIGTERM and SIGINT: the window stand-in's close, and a watchdog for a main thread that does not
// come back from where it is stuck.
#include "termWatchdog.h"
#include <sqwhere.h>
#include <atomic>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stdio.h>
#include <stdint.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static sem_t term_signalled;
static std::atomic<bool> term_disarmed{false};
static std::atomic<int> term_signal{0};
static std::atomic<int64_t> shutdown_began{0}; // monotonic ns, 0 while the main loop runs
static struct sigaction previous[2];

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

// Waits until the watchdog is disarmed (true) or the time is past the limit the deadline function
// gives (false); the limit is asked again at every look, as the shutdown may begin meanwhile.
template <typename Deadline>
static bool wait_for_disarm(Deadline deadline)
{
  for (;;)
  {
    if (term_disarmed.load())
      return true;
    const int64_t left = deadline() - monotonic_ns();
    if (left <= 0)
      return term_disarmed.load();
    sleep_ns(left < 20000000 ? left : 20000000);
  }
}

static void *term_watchdog(void *)
{
  while (sem_wait(&term_signalled) != 0)
    ;
  const int64_t signalled = monotonic_ns();
  auto deadline = [signalled] {
    const int64_t began = shutdown_began.load();
    return began ? began + int64_t(TERM_SHUTDOWN_SECONDS) * 1000000000
                 : signalled + int64_t(TERM_WATCHDOG_SECONDS) * 1000000000;
  };
  if (wait_for_disarm(deadline))
    return nullptr;
  const bool in_shutdown = shutdown_began.load() != 0;
  // A script stuck in a loop notes its place at its next backward jump; one stuck in a native
  // call is found by its call not having moved meanwhile.
  sq_note_native_calls();
  sq_request_where();
  const int64_t asked = monotonic_ns();
  const char *where = nullptr;
  bool in_native = false;
  // an answer ends the wait: its deadline is then already past
  if (wait_for_disarm([asked, &where] {
        where = sq_where_answer();
        return where ? asked : asked + int64_t(TERM_WHERE_ANSWER_MS) * 1000000;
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
