// The demo launcher's behaviour: tabs, the language and window settings, the clock, and Play.
// The game's folder, where it runs and keeps the "settings.blk" it ships; the player's own copy,
// which the choices below write, is the one the game reads first.
GAME <- "../game";
seconds <- 0;
musicOn <- true;

function text(key) { return function() : (key) { return getLocText(key); } }
function path(p) { return function() : (p) { return p; } }
// The game program whose version names the update description; folders beside the launcher;
// the three controls that a transfer disables.
registerCallbacks(null, path("varnok"), path("addons"), path("mods"), path("CHECK_ADDONS"), path("MOD_SELECT"),
  path("CHECK_UPDATES"));
registerContentCallbacks(text("load"), text("reload"), text("delete"), text("stop"));
// The demo server of scripts/updateServerDemo.sh: anonymous, on this computer.
registerFtpCallbacks(path("127.0.0.1:2121"), path(""), path(""));
registerFtpCallbacks2(path("updates"), path("fallback"), path("addons_blk"), path("mods_blk"), path("updates"),
  path("addons_zip"), path("mods_zip"));

function onInitComplete()
{
  setValueStr("LANG", getLanguage());
  if (getGameSettingBool(GAME, "video/testWindowed", getGameSettingBool(GAME, "video/windowed", false)))
    check("WINDOWED");
  getVideoModes("RESOLUTION");
  // a stored mode this machine does not list is offered as one more entry; a stored text that
  // names no mode leaves the game on the desktop's mode, which is shown then
  local mode = addVideoMode("RESOLUTION", getGameSettingStr(GAME, "video/testResolution",
    getGameSettingStr(GAME, "video/resolution", getDefResolution())));
  if (mode == "")
    mode = addVideoMode("RESOLUTION", getDefResolution());
  setValueStr("RESOLUTION", mode);
  fillAddonsList("ADDON_BOX", "MOD_SELECT", "loadAddon", "stopAddon", "deleteAddonFiles");
  playSound("sounds/music.wav", true);
  showClock();
}

function showClock()
{
  local s = seconds % 60;
  setTextRaw("CLOCK", getLocText("running") + " " + (seconds / 60) + ":" + (s < 10 ? "0" : "") + s);
}

function on3SecTick()
{
  seconds += 3;
  showClock();
  watchUpdateFetch();
}

function showPage(id)
{
  playSound("sounds/click.wav", false);
  foreach (page in ["PAGE_PLAY", "PAGE_SETTINGS", "PAGE_ADDONS"])
    display(page, page == id);
}

function showPlay() { showPage("PAGE_PLAY"); }
function showSettings() { showPage("PAGE_SETTINGS"); }
function showAddons() { showPage("PAGE_ADDONS"); }

// A mode other than the game's stored one is tried at its next start, and kept only when the
// player confirms it there.
function chooseVideoMode()
{
  setGameVideoMode(GAME, getValueStr("RESOLUTION", getDefResolution()), isChecked("WINDOWED"));
}
function chooseResolution() { chooseVideoMode(); }

function chooseMusic()
{
  if (isChecked("MUSIC"))
    playSound("sounds/music.wav", true);
  else
    stopSound("sounds/music.wav");
}

function chooseMod()
{
  debug("mod chosen: " + getValueStr("MOD_SELECT", "<none>"));
}

// Updates and add-ons come from the demo server (scripts/updateServerDemo.sh).
function showProgress(p) { setTextRaw("PROGRESS", p + "%"); }
function clearProgress() { setTextRaw("PROGRESS", ""); }
function lookForUpdate()
{
  setTextRaw("UPDATE_INFO", getLocText("checking"));
  checkUpdates(updateFound, noUpdate, showProgress);
}
function updateFound()
{
  clearProgress();
  setText("UPDATE_INFO", getUpdatesInfo());
  display("RUN_UPDATE", true);
}
function noUpdate()
{
  clearProgress();
  setTextRaw("UPDATE_INFO", getLocText("no_update"));
}
// A fetched update calls updateReady; a failed fetch calls nothing. The job's end shows in the
// add-on controls, which every job disables and enables again when it ends: the fetch disables
// CHECK_ADDONS itself, so a tick that finds it enabled again without updateReady saw a failure.
fetching <- false;
function fetchUpdate()
{
  fetching = true;
  disable("CHECK_ADDONS");
  runUpdate(showProgress, updateReady);
}
function updateReady()
{
  fetching = false;
  clearProgress();
  setTextRaw("UPDATE_INFO", getLocText("update_ready"));
}
function watchUpdateFetch()
{
  if (!fetching || !isEnabled("CHECK_ADDONS"))
    return;
  fetching = false;
  clearProgress();
  setTextRaw("UPDATE_INFO", getLocText("update_failed"));
}
function lookForAddons() { checkAddons("", showProgress, clearProgress); }
// The download's end is always reported; the job says whether it installed.
function loadAddon() { runAddonDownload(showProgress, addonDone); }
function addonDone(installed)
{
  setTextRaw("PROGRESS", getLocText(installed ? "addon_done" : "addon_failed"));
}
function stopAddon() { stopAddonDownload(); }
function deleteAddonFiles() { deleteAddon(); }

function chooseLanguage()
{
  local lang = getValueStr("LANG", getLanguage());
  if (lang == getLanguage())
    return;
  setLanguage(lang);
  setGameLanguage(GAME, lang);
  if (questMessageUtf(getLocText("restart_q"), getLocText("caption")))
    restartLauncher();
}

function chooseWindowed() { chooseVideoMode(); }

function play()
{
  // The game program sits beside the launcher and runs in the game folder.
  if (shellExecute("varnok.exe", "", GAME, SW_SHOWNORMAL))
    exit();
  else
    errorMessageUtf(getLocText("no_game"), getLocText("caption"));
}

function quit()
{
  exit();
}
