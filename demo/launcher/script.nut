// The demo launcher's behaviour: tabs, the language and window settings, the clock, and Play.
REG_KEY <- "Software\\Molvany\\Varnok";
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
  if (getRegInt(HKEY_CURRENT_USER, REG_KEY, "windowed", 0) != 0)
    check("WINDOWED");
  getVideoModes("RESOLUTION");
  setValueStr("RESOLUTION", getRegString(HKEY_CURRENT_USER, REG_KEY, "resolution", getDefResolution()));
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

function chooseResolution()
{
  setRegString(HKEY_CURRENT_USER, REG_KEY, "resolution", getValueStr("RESOLUTION", getDefResolution()));
}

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
function fetchUpdate() { runUpdate(showProgress, updateReady); }
function updateReady()
{
  clearProgress();
  setTextRaw("UPDATE_INFO", getLocText("update_ready"));
}
function lookForAddons() { checkAddons("", showProgress, clearProgress); }
function loadAddon() { runAddonDownload(showProgress, clearProgress); }
function stopAddon() { stopAddonDownload(); }
function deleteAddonFiles() { deleteAddon(); }

function chooseLanguage()
{
  local lang = getValueStr("LANG", getLanguage());
  if (lang == getLanguage())
    return;
  setLanguage(lang);
  if (questMessageUtf(getLocText("restart_q"), getLocText("caption")))
    restartLauncher();
}

function chooseWindowed()
{
  setRegInt(HKEY_CURRENT_USER, REG_KEY, "windowed", isChecked("WINDOWED") ? 1 : 0);
}

function play()
{
  // The game program sits beside the launcher and runs in the game folder.
  if (shellExecute("varnok.exe", "", "../game", SW_SHOWNORMAL))
    exit();
  else
    errorMessageUtf(getLocText("no_game"), getLocText("caption"));
}

function quit()
{
  exit();
}
