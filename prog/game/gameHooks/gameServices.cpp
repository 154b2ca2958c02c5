// The game's one-time application set-up after the shaders are loaded, its language and its
// screenshot format.
#include "gameHooks.h"
#include <AI/aiStimulus.h>
#include <stateDirector.h>
#include <3d/ost_screenshotFiles.h>
#include <gameRes/ost_gameResFactories.h>
#include <gameWorld/ost_levelChunks.h>
#include <gui/ost_stdGuiRender.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <localization/ost_localization.h>
#include <startup/ost_startup.h>
#include <workCycle/ost_mainWindow.h>
#include <gameJoystick.h>

// The start-up set-up runs in a fixed order. Scene state directors come first. The resource
// factories are registered before the pack list is loaded. The AI stimulus names, the
// unknown-chunk hook and the player shortcut ids follow. Then the language: it is chosen from
// settings.blk or the localization block, its texts are loaded, and the voice language is derived
// from it. GUI text is set to UTF-8, and the joystick is created and its start-up module
// registered before all start-up modules run. The screenshot writer is chosen last from
// graphics/tgaShot. The chosen languages stay in game_language and game_voice_language.
String game_language, game_voice_language;

String choose_game_language(const DataBlock *settings, const DataBlock &localization)
{
  const char *lang = settings ? settings->getStr("language", nullptr) : nullptr;
  // An empty language entry counts as missing and falls back to the localization block's own
  // choice.
  if (lang && *lang)
    return String(lang);
  return String(get_current_language(localization));
}

String choose_voice_language(const DataBlock *settings, const char *language)
{
  const char *voice = settings ? settings->getStr("voice", nullptr) : nullptr;
  // Only a missing voice entry falls back to the language; an empty entry is returned as it is.
  return String(voice ? voice : language);
}

bool game_jpeg_screenshot_writer(const char *file_name, const uint8_t *pixels, int w, int h, int stride)
{
  return save_jpeg32(pixels, w, h, stride, file_name);
}

void choose_screenshot_format(const DataBlock *settings)
{
  const DataBlock *graphics = settings ? settings->getBlockByName("graphics") : nullptr;
  if (graphics && graphics->getBool("tgaShot", false))
    set_screenshot_writer(save_tga32, "tga");
  else
    set_screenshot_writer(game_jpeg_screenshot_writer, "jpg");
}

void init_game_services()
{
  const GameHookServices &s = game_hook_services;
  const DataBlock *settings = settings_block_getter ? settings_block_getter() : nullptr;
  init_state_directors();

  register_texture_gameres_factory();
  register_dynmodel_gameres_factory();
  register_rendinst_gameres_factory();
  register_geomnodetree_gameres_factory();
  register_character_gameres_factory();
  register_fastphys_gameres_factory();
  register_physsys_gameres_factory();
  register_physobj_gameres_factory();
  register_ragdoll_gameres_factory();
  load_res_packs_list();

  init_ai_stimulus_names();
  level_unknown_chunk_hook = on_unknown_level_chunk;
  call_game_hook(s.lookupPlayerShortcuts);

  DataBlock localization;
  // Without the file, the block stays empty when the language is chosen and loaded.
  if (file_exists("lang/localization.blk"))
    localization.load("lang/localization.blk");
  game_language = choose_game_language(settings, localization);
  load_localization(localization, game_language.str());
  game_voice_language = choose_voice_language(settings, game_language.str());

  StdGuiRender::utf8_text = true;

  // create_game_joystick registers the joystick's start-up module, so it is among the modules
  // started just below.
  create_game_joystick();
  call_game_hook(s.programServices);
  init_startup_modules(STARTUP_ALL_GROUPS);

  choose_screenshot_format(settings);
}
