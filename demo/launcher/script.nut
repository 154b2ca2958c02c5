// The demo launcher's behaviour: tabs, the language and window settings, the clock, and Play.
REG_KEY <- "Software\\Molvany\\Varnok";
seconds <- 0;

function onInitComplete()
{
  setValueStr("LANG", getLanguage());
  if (getRegInt(HKEY_CURRENT_USER, REG_KEY, "windowed", 0) != 0)
    check("WINDOWED");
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

function showPlay()
{
  display("PAGE_PLAY", true);
  display("PAGE_SETTINGS", false);
}

function showSettings()
{
  display("PAGE_PLAY", false);
  display("PAGE_SETTINGS", true);
}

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
