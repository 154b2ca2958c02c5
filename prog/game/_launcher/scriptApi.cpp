// The catalogue of the launcher's script interface and its registration.
#include "scriptApi.h"
#include "addonList.h"
#include "appWnd.h"
#include "configValues.h"
#include "docInterface.h"
#include "gameSettingsFile.h"
#include "pageEvents.h"
#include "launcherLog.h"
#include "scriptDispatch.h"
#include "scriptFunctions.h"
#include "tessaryClient.h"
#include "updater.h"
#include "videoModes.h"
#include "wavPlayer.h"
#include <bindSquirrel/ost_sqVar.h>

// Keeps the constant table on one entry point; note that the value comes first here, the reverse
// of the field order in ScriptConstantRow.
void bind_script_constant(int value, const char *name) { bind_int_constant(value, name); }

// The text goes in as the argument of a "%s" format, so a '%' written by a script is printed as it
// stands rather than read as a conversion.
void debug(const char *text) { launcher_log("%s", text); }

// Each row binds its name as a read-only integer. Each STATE_ value is a single bit, so scripts
// can combine them with '|' and test them with '&'. The registry roots are the predefined Windows
// key values forced into 32-bit ints, so the ones with the top bit set arrive negative:
// HKEY_CURRENT_USER, 0x80000001, reaches scripts as -2147483647, and root_key in
// scriptFunctions.cpp sign-extends it back. The SW_ values are what shellExecute passes on as its
// show argument, and the TESSARY_ values are the four results of getTessaryStatus.
const ScriptConstantRow launcher_script_constants[] = {
  {"HKEY_CLASSES_ROOT", (int)0x80000000u},
  {"HKEY_CURRENT_CONFIG", (int)0x80000005u},
  {"HKEY_CURRENT_USER", (int)0x80000001u},
  {"HKEY_LOCAL_MACHINE", (int)0x80000002u},
  {"HKEY_USERS", (int)0x80000003u},
  {"STATE_LINK", 0x1},
  {"STATE_HOVER", 0x2},
  {"STATE_ACTIVE", 0x4},
  {"STATE_FOCUS", 0x8},
  {"STATE_VISITED", 0x10},
  {"STATE_CURRENT", 0x20},
  {"STATE_CHECKED", 0x40},
  {"STATE_DISABLED", 0x80},
  {"STATE_READONLY", 0x100},
  {"STATE_EXPANDED", 0x200},
  {"STATE_COLLAPSED", 0x400},
  {"STATE_INCOMPLETE", 0x800},
  {"STATE_ANIMATING", 0x1000},
  {"STATE_FOCUSABLE", 0x2000},
  {"STATE_ANCHOR", 0x4000},
  {"STATE_SYNTHETIC", 0x8000},
  {"STATE_OWNS_POPUP", 0x10000},
  {"STATE_TABFOCUS", 0x20000},
  {"STATE_EMPTY", 0x40000},
  {"STATE_BUSY", 0x80000},
  {"STATE_POPUP", 0x40000000},
  {"STATE_PRESSED", 0x4000000},
  {"SW_SHOWNORMAL", 1},
  {"SW_SHOWMAXIMIZED", 3},
  {"SW_SHOWMINIMIZED", 2},
  {"TESSARY_NONE", 0},
  {"TESSARY_INSTALLED", 1},
  {"TESSARY_RUNNING", 2},
  {"TESSARY_LOGGED_IN", 3},
};
// Derived from the array's size, so the count follows the table when rows are added or removed.
const int launcher_script_constant_count = sizeof(launcher_script_constants) / sizeof(launcher_script_constants[0]);

// Each row stores a captureless lambda, which converts to the plain bind pointer of
// ScriptFunctionRow. Inside it, register_script_function deduces fn's return and argument types,
// so each native gets the dispatcher of its own signature. A native with a parameter or result
// type that has no Kind specialization or push_result overload fails to compile at its row.
#define ROW(name, fn) {name, [](const char *n) { register_script_function(fn, n); }}

// The functions in the interface's order.
const ScriptFunctionRow launcher_script_functions[] = {
  ROW("exit", exit_launcher),
  ROW("debug", debug),
  ROW("sleep", sleep_ms),
  ROW("registerCallbacks", registerCallbacks),
  ROW("registerFtpCallbacks", registerFtpCallbacks),
  ROW("registerFtpCallbacks2", registerFtpCallbacks2),
  ROW("registerContentCallbacks", registerContentCallbacks),
  ROW("setControlState", setControlState),
  ROW("getControlState", getControlState),
  ROW("enable", enable),
  ROW("disable", disable),
  ROW("isEnabled", isEnabled),
  ROW("check", check),
  ROW("uncheck", uncheck),
  ROW("isChecked", isChecked),
  ROW("show", show),
  ROW("hide", hide),
  ROW("display", display),
  ROW("isVisible", isVisible),
  ROW("getHtml", getHtml),
  ROW("getText", getText),
  ROW("setHtml", setHtml),
  ROW("setHtmlRaw", setHtmlRaw),
  ROW("setAttribute", setAttribute),
  ROW("setAttributeRaw", setAttributeRaw),
  ROW("setStyleAttribute", setStyleAttribute),
  ROW("setText", setText),
  ROW("setTextRaw", setTextRaw),
  ROW("setValueInt", setValueInt),
  ROW("setValueReal", setValueReal),
  ROW("setValueStr", setValueStr),
  ROW("setValueBool", setValueBool),
  ROW("setValue", setValue),
  ROW("getValueBool", getValueBool),
  ROW("getValueInt", getValueInt),
  ROW("getValueStr", getValueStr),
  ROW("getConvStr", getConvStr),
  ROW("getValueReal", getValueReal),
  ROW("getValue", getValue),
  ROW("includeScript", includeScript),
  ROW("checkUpdates", checkUpdates),
  ROW("getUpdatesInfo", getUpdatesInfo),
  ROW("runUpdate", runUpdate),
  ROW("checkAddons", checkAddons),
  ROW("runAddonDownload", runAddonDownload),
  ROW("stopAddonDownload", stopAddonDownload),
  ROW("deleteAddon", deleteAddon),
  ROW("makeFullPath", makeFullPath),
  ROW("createPath", createPath),
  ROW("getFolder", getFolder),
  ROW("getCurDir", getCurDir),
  ROW("getMyDocuments", getMyDocuments),
  ROW("fileExists", fileExists),
  ROW("mutexExists", mutexExists),
  ROW("shellExecute", shellExecute),
  ROW("getDefaultLanguage", getDefaultLanguage),
  ROW("getLocText", getLocText),
  ROW("getLocTextEx", getLocTextEx),
  ROW("regKeyExists", regKeyExists),
  ROW("getRegString", getRegString),
  ROW("getRegInt", getRegInt),
  ROW("deleteRegKey", deleteRegKey),
  ROW("deleteRegValue", deleteRegValue),
  ROW("setRegString", setRegString),
  ROW("setRegInt", setRegInt),
  ROW("compareStrVersion", compareStrVersion),
  ROW("getVideoModes", getVideoModes),
  ROW("getDefResolution", getDefResolution),
  ROW("fillAddonsList", fillAddonsList),
  ROW("infoMessage", infoMessage),
  ROW("infoMessageUtf", infoMessageUtf),
  ROW("errorMessage", errorMessage),
  ROW("errorMessageUtf", errorMessageUtf),
  ROW("questMessage", questMessage),
  ROW("questMessageUtf", questMessageUtf),
  ROW("playSound", playSound),
  ROW("stopSound", stopSound),
  ROW("setLanguage", setLanguage),
  ROW("getLanguage", getLanguage),
  ROW("restartLauncher", restartLauncher),
  ROW("windowExists", windowExists),
  ROW("isTessaryInstalled", isTessaryInstalled),
  ROW("isTessaryRun", isTessaryRun),
  ROW("runTessary", runTessary),
  ROW("loginTessary", loginTessary),
  ROW("forceLoginTessary", forceLoginTessary),
  ROW("isTessaryLoggedIn", isTessaryLoggedIn),
  ROW("getTessaryLoggedNick", getTessaryLoggedNick),
  ROW("getTessaryStatus", getTessaryStatus),
  ROW("tessaryCheckUpdates", tessaryCheckUpdates),
};
// Derived from the array's size like the constant count.
const int launcher_script_function_count = sizeof(launcher_script_functions) / sizeof(launcher_script_functions[0]);

// Constants are bound before functions, and the game-settings and video-mode functions come last.
// Within each table the rows bind top to bottom. A function binding replaces an existing slot of
// the same name, so if a name were repeated, the later row would win.
void register_launcher_script_api()
{
  for (const ScriptConstantRow &c : launcher_script_constants)
    bind_script_constant(c.value, c.name);
  // The lambda receives the row's own name and passes it on as the root-table slot name.
  for (const ScriptFunctionRow &f : launcher_script_functions)
    f.bind(f.name);
  register_game_settings_functions();
  register_video_mode_functions();
}
