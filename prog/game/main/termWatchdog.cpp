// SIGTERM and SIGINT: the window stand-in's close, and a watchdog for a main thread that does not
// come back from where it is stuck.
#include "termWatchdog.h"
#include <sqwhere.h>
#include <atomic>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static sem_t term_signalled;
static std::atomic<bool> term_disarmed{false};
static std::atomic<int> term_signal{0};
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

static void sleep_ms(int ms)
{
  timespec t = {ms / 1000, long(ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0)
    ;
}

static void *term_watchdog(void *)
{
  while (sem_wait(&term_signalled) != 0)
    ;
  for (int waited = 0; waited < TERM_WATCHDOG_SECONDS * 1000; waited += 50)
  {
    if (term_disarmed.load())
      return nullptr;
    sleep_ms(50);
  }
  if (term_disarmed.load())
    return nullptr;
  // a script stuck in a loop notes its place at its next backward jump
  sq_request_where();
  const char *where = nullptr;
  for (int i = 0; i < 20 && !(where = sq_where_answer()); i++)
    sleep_ms(10);
  if (term_disarmed.load())
    return nullptr;
  const int sig = term_signal.load();
  char line[700];
  if (where)
    snprintf(line, sizeof(line), "varnok: %s: the main thread did not come back within %d s; the script %s runs\n",
      sig == SIGINT ? "SIGINT" : "SIGTERM", int(TERM_WATCHDOG_SECONDS), where);
  else
    snprintf(line, sizeof(line), "varnok: %s: the main thread did not come back within %d s; no script runs\n",
      sig == SIGINT ? "SIGINT" : "SIGTERM", int(TERM_WATCHDOG_SECONDS));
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

void disarm_term_watchdog() { term_disarmed.store(true); }
