// Platform-service functions of game scripts and the common save block on "common_save.blk".
#include "platformStubs.h"
#include <ioSys/ost_playerFiles.h>
#include <bindSquirrel/ost_sqBind.h>
#include <bindSquirrel/ost_sqVar.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <stdio.h>
#include <unistd.h>

static const char SAVE_NAME[] = "common_save.blk";

// Created on first use; each later call returns the same block.
static DataBlock *global_save = nullptr;
// Set when the last load found a file it could not read: the next save keeps that file aside.
static bool save_load_failed = false;

DataBlock &get_global_save_block()
{
  if (!global_save)
    global_save = new DataBlock;
  return *global_save;
}

int load_global_save()
{
  DataBlock &blk = get_global_save_block();
  // A missing file is not a failure: the block is emptied, the flag cleared and 0 returned.
  if (!file_exists(SAVE_NAME))
  {
    blk.reset();
    save_load_failed = false;
    return 0;
  }
  // A broken save fails to load; it never ends the game.
  bool loaded;
  {
    // The BAD and SYNTAX reports are silenced only for the load; they return when this scope ends.
    BlkReportsOff quiet(BlkReportsOff::BAD | BlkReportsOff::SYNTAX);
    // A file that loads but is not valid also counts as a failure.
    loaded = blk.load(SAVE_NAME) && blk.isValid();
  }
  if (loaded)
  {
    save_load_failed = false;
    return 0;
  }
  // On failure the block is emptied and the flag set for the next save, and -1 is returned.
  blk.reset();
  save_load_failed = true;
  return -1;
}

int save_global_save()
{
  // The broken file that the last load met goes aside before the new save takes its name.
  String path = player_file_path(SAVE_NAME);
  // Only after a failed load, and only when the file exists at the player path. An empty result
  // from keep_player_file_aside returns -1 without writing, so the broken file is not overwritten.
  if (save_load_failed && !path.empty() && access(path.str(), F_OK) == 0 &&
      keep_player_file_aside(SAVE_NAME).empty())
    return -1;
  if (!save_player_blk(SAVE_NAME, get_global_save_block()))
    return -1;
  // The flag is cleared only after a successful save; after a failed save the next attempt tries
  // moving the file aside again.
  save_load_failed = false;
  return 0;
}

// Platform calls with fixed answers: the sign-in, device, space and content checks always report
// success.
static void x_set_user(float) {}
static void x_enable_aa() {}
static void x_start_signin() {}
static bool x_is_user_signed_in() { return true; }
static bool x_is_device_selected() { return true; }
static bool x_enough_free_space() { return true; }
static void x_select_device(bool) {}
static bool x_have_content_on_device() { return true; }
// Returns 0 on success and -1 on failure, as load_global_save and save_global_save do.
static int x_load() { return load_global_save(); }
static int x_save() { return save_global_save(); }
static bool x_award_achievment(float) { return true; }
static void x_update_presence(float) {}
static void x_scan_content() {}
static SqPushed x_get_content_list()
{
  // The content list is always null.
  sq_pushnull(SquirrelVM::getVMPtr());
  return SqPushed{1};
}
static DataBlock *x_get_global_save() { return &get_global_save_block(); }
static int x_get_default_mode() { return 2; }

// Numbered from 6 without gaps.
static const char *const achievement_names[] = {"ACHIEVEMENT_EASYWALK", "ACHIEVEMENT_EVERYDAYBUSINESS",
  "ACHIEVEMENT_TOUGHFIGHT", "ACHIEVEMENT_AREYOUOK", "ACHIEVEMENT_ANNOYINGFLY", "ACHIEVEMENT_TAKETHAT",
  "ACHIEVEMENT_CANTTOUCHME", "ACHIEVEMENT_CANYOUEVERTOUCHME", "ACHIEVEMENT_FLAWLESSVICTORY", "ACHIEVEMENT_MAGICWOMAN",
  "ACHIEVEMENT_BEINGGOODISEASY", "ACHIEVEMENT_GOODGIRL", "ACHIEVEMENT_HARDTOBEGOODGIRL", "ACHIEVEMENT_SERVANTOFTHEDARK",
  "ACHIEVEMENT_LIGHTADEPT", "ACHIEVEMENT_FINISHHIM", "ACHIEVEMENT_COUNTERIMPOSSIBLE", "ACHIEVEMENT_DARKSIDE",
  "ACHIEVEMENT_LIGHTSIDE", "ACHIEVEMENT_LOCKANDLOAD", "ACHIEVEMENT_LETSGOSHOPPING", "ACHIEVEMENT_NICESILVERTHINGIE",
  "ACHIEVEMENT_NICEGOLDTHINGIE", "ACHIEVEMENT_NICERUBYTHINGIE", "ACHIEVEMENT_SHOOTINGMASTER", "ACHIEVEMENT_MELEEMASTER",
  "ACHIEVEMENT_AIRSTRIKEMASTER", "ACHIEVEMENT_MASTEROFALLSKILLS", "ACHIEVEMENT_UNBELIEVABLEMETABOLISM",
  "ACHIEVEMENT_IMSOSPECIAL", "ACHIEVEMENT_MONSTERHUNTER", "ACHIEVEMENT_MONSTERKILLER",
  "ACHIEVEMENT_FAMOUSMONSTERELIMINATOR", "ACHIEVEMENT_SOULCOLLECTOR", "ACHIEVEMENT_GREATSOULCOLLECTOR",
  "ACHIEVEMENT_EPICSOULCOLLECTOR", "ACHIEVEMENT_THEBESTSOULCOLLECTOR"};
// The 37 names get the values 6 to 42 in array order: ACHIEVEMENT_EASYWALK is 6 and
// ACHIEVEMENT_THEBESTSOULCOLLECTOR is 42. Inserting a name shifts every name after it.
static const int FIRST_ACHIEVEMENT = 6;

// Numbered from 0.
static const char *const content_type_names[] = {"XDLC_TYPE_INVALID", "XDLC_TYPE_NO_ACCESS", "XDLC_TYPE_MISSION",
  "XDLC_TYPE_SKILL", "XDLC_TYPE_SKIN"};

void register_platform_service_stubs()
{
  bind_root_native(x_set_user, "x_set_user");
  bind_root_native(x_enable_aa, "x_enable_aa");
  bind_root_native(x_start_signin, "x_start_signin");
  bind_root_native(x_is_user_signed_in, "x_is_user_signed_in");
  bind_root_native(x_is_device_selected, "x_is_device_selected");
  bind_root_native(x_enough_free_space, "x_enough_free_space");
  bind_root_native(x_select_device, "x_select_device");
  bind_root_native(x_have_content_on_device, "x_have_content_on_device");
  bind_root_native(x_load, "x_load");
  bind_root_native(x_save, "x_save");
  bind_root_native(x_award_achievment, "x_award_achievment");
  bind_root_native(x_update_presence, "x_update_presence");
  bind_root_native(x_scan_content, "x_scan_content");
  bind_root_native(x_get_content_list, "x_get_content_list");
  bind_root_native(x_get_global_save, "x_get_global_save");
  bind_root_native(x_get_default_mode, "x_get_default_mode");

  int n = 0;
  for (const char *name : achievement_names)
    bind_int_constant(FIRST_ACHIEVEMENT + n++, name);
  // Content types count from 0: XDLC_TYPE_INVALID is 0 and XDLC_TYPE_SKIN is 4.
  n = 0;
  for (const char *name : content_type_names)
    bind_int_constant(n++, name);
}
