// A child program for the start-up tests: "lock" takes the single-instance lock and holds it
// until killed; "video-timeout" runs a video-mode test in the current folder whose dialog is
// never answered, with a clock the passes move.
#include <gameSettings.h>
#include <gameStartup.h>
#include <ioSys/ost_playerFiles.h>
#include <debug/ost_fatal.h>
#include <ioSys/ost_files.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static int probe_clock = 1000;
static int probe_step = 0;
static int probe_clock_msec() { return probe_clock; }

// Each pass sets the clock, reports it and acts the watchdog as the main loop would.
static void probe_pass()
{
  static const int elapsed[] = {0, 14999, 15000, 15001, 99999};
  int e = elapsed[probe_step < 4 ? probe_step : 4];
  probe_step++;
  probe_clock = 1000 + e;
  printf("t=%d\n", e);
  fflush(stdout);
  resolution_watchdog.act();
}

int main(int argc, char **argv)
{
  create_main_critical_section();
  if (argc > 1 && strcmp(argv[1], "lock") == 0)
  {
    bool locked = take_single_instance_lock();
    printf("%s\n", locked ? "locked" : "busy");
    fflush(stdout);
    if (!locked)
      return 0;
    for (;;)
      pause();
  }
  if (argc > 1 && strcmp(argv[1], "video-timeout") == 0)
  {
    add_base_path("");
    set_player_data_folder("."); // the current folder, as the search path
    install_settings_getters();
    load_settings_blk();
    startup_clock_msec = probe_clock_msec;
    video_confirm_pass = probe_pass;
    apply_video_test_mode();
    printf("returned\n");
    return 3;
  }
  fprintf(stderr, "usage: startup_probe lock | video-timeout\n");
  return 2;
}
