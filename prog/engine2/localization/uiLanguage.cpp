/*
 * Maps the POSIX locale environment to a language id laid out like Windows language ids, then to a
 * language name used to choose localization columns. get_user_default_ui_language takes the first
 * non-empty value of LC_ALL, LC_MESSAGES and LANG. ui_language_from_locale splits that value into
 * language and region and looks the language up. ui_language_name turns the id back into one of a
 * fixed set of names, with English for anything else.
 */
#include <localization/ost_localization.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

// Windows language ids: primary language in bits 0-9, sub-language in bits 10-15.
enum
{
  LANG_CHINESE = 0x04,
  LANG_ENGLISH = 0x09,
  LANG_PORTUGUESE = 0x16,
  SUBLANG_DEFAULT = 1,
  SUBLANG_CHINESE_TRADITIONAL = 1,
  SUBLANG_CHINESE_SIMPLIFIED = 2,
  SUBLANG_CHINESE_HONGKONG = 3,
  SUBLANG_CHINESE_SINGAPORE = 4,
  SUBLANG_CHINESE_MACAU = 5,
  SUBLANG_PORTUGUESE_BRAZILIAN = 1,
  SUBLANG_PORTUGUESE = 2,
};

// Packs the sub-language from bit 10 up: Portuguese with SUBLANG_PORTUGUESE gives (2 << 10) | 0x16
// = 0x816.
static inline uint16_t make_langid(int primary, int sub) { return uint16_t((sub << 10) | primary); }

namespace
{
struct LocaleLang
{
  const char *code;
  uint16_t primary;
};

// Maps two-letter codes to primary ids; nb, nn and no share one id.
const LocaleLang locale_langs[] = {
  {"ar", 0x01}, {"bg", 0x02}, {"ca", 0x03}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06}, {"de", 0x07},
  {"el", 0x08}, {"en", 0x09}, {"es", 0x0A}, {"fi", 0x0B}, {"fr", 0x0C}, {"he", 0x0D}, {"hu", 0x0E},
  {"is", 0x0F}, {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12}, {"nl", 0x13}, {"nb", 0x14}, {"nn", 0x14},
  {"no", 0x14}, {"pl", 0x15}, {"pt", 0x16}, {"ro", 0x18}, {"ru", 0x19}, {"hr", 0x1A}, {"sk", 0x1B},
  {"sq", 0x1C}, {"sv", 0x1D}, {"th", 0x1E}, {"tr", 0x1F}, {"id", 0x21}, {"uk", 0x22}, {"be", 0x23},
  {"sl", 0x24}, {"et", 0x25}, {"lv", 0x26}, {"lt", 0x27}, {"vi", 0x2A},
};

struct ChineseRegion
{
  const char *region;
  int sub;
};

const ChineseRegion chinese_regions[] = {
  {"TW", SUBLANG_CHINESE_TRADITIONAL},
  {"CN", SUBLANG_CHINESE_SIMPLIFIED},
  {"HK", SUBLANG_CHINESE_HONGKONG},
  {"SG", SUBLANG_CHINESE_SINGAPORE},
  {"MO", SUBLANG_CHINESE_MACAU},
};
} // namespace

uint16_t ui_language_from_locale(const char *locale)
{
  const uint16_t en_us = make_langid(LANG_ENGLISH, SUBLANG_DEFAULT);
  if (!locale)
    return en_us;
  // "language[_REGION][.codeset][@modifier]"
  char lang[16] = "", region[16] = "";
  // The language part ends at the first of _ . @ -. An empty part, or one of 16 or more
  // characters, falls back to en-US, and the zero-filled buffer keeps the copy terminated.
  size_t n = strcspn(locale, "_.@-");
  if (n == 0 || n >= sizeof(lang))
    return en_us;
  memcpy(lang, locale, n);
  if (locale[n] == '_' || locale[n] == '-')
  {
    const char *r = locale + n + 1;
    size_t rn = strcspn(r, ".@");
    // A region of 16 or more characters is left empty, as if none were given.
    if (rn < sizeof(region))
    {
      memcpy(region, r, rn);
      region[rn] = 0;
    }
  }

  for (const LocaleLang &l : locale_langs)
    if (strcasecmp(lang, l.code) == 0)
    {
      // Only Chinese and Portuguese look at the region: zh_TW gives Traditional, while zh or an
      // unlisted region gives Simplified; pt and pt_BR give Brazilian, and any other region gives
      // the other Portuguese sub-language.
      int sub = SUBLANG_DEFAULT;
      if (l.primary == LANG_CHINESE)
      {
        sub = SUBLANG_CHINESE_SIMPLIFIED; // no region: Simplified Chinese
        for (const ChineseRegion &c : chinese_regions)
          if (strcasecmp(region, c.region) == 0)
            sub = c.sub;
      }
      else if (l.primary == LANG_PORTUGUESE)
        sub = strcasecmp(region, "BR") == 0 || !region[0] ? SUBLANG_PORTUGUESE_BRAZILIAN : SUBLANG_PORTUGUESE;
      return make_langid(l.primary, sub);
    }
  return en_us;
}

uint16_t get_user_default_ui_language()
{
  for (const char *var : {"LC_ALL", "LC_MESSAGES", "LANG"})
  {
    const char *v = getenv(var);
    if (v && *v)
      return ui_language_from_locale(v);
  }
  return ui_language_from_locale(nullptr);
}

const char *ui_language_name(uint16_t langid)
{
  int primary = langid & 0x3FF, sub = langid >> 10;
  switch (primary)
  {
    // Only the Traditional and Simplified Chinese ids get a Chinese name; the Hong Kong, Singapore
    // and Macau ids fall back to English.
    case LANG_CHINESE:
      if (sub == SUBLANG_CHINESE_TRADITIONAL)
        return "TChinese";
      if (sub == SUBLANG_CHINESE_SIMPLIFIED)
        return "SChinese";
      return "English";
    case 5: return "Czech";
    case 7: return "German";
    case 10: return "Spanish";
    case 12: return "French";
    case 14: return "Hungarian";
    case 16: return "Italian";
    case 17: return "Japanese";
    case 18: return "Korean";
    case 21: return "Polish";
    case 22: return "Portuguese";
    case 24: return "Romanian";
    case 25: return "Russian";
    default: return "English";
  }
}

const char *get_ui_language_name() { return ui_language_name(get_user_default_ui_language()); }
