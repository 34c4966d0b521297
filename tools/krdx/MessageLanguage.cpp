#include "MessageLanguage.h"

#include <cstdlib>
#include <string>

namespace krdx::cli {
namespace {

// Locales written in Simplified Chinese, without codeset or modifier: mainland China,
// Singapore, the bare language, and the script-tagged names some systems use. zh_TW, zh_HK
// and zh_MO write Traditional characters: they keep English rather than a script they did
// not choose.
constexpr const char* kSimplifiedChineseLocales[] = {"zh_CN",      "zh_SG",      "zh",
                                                     "zh_Hans",    "zh_Hans_CN", "zh_Hans_SG"};

bool IsSet(const char* value) { return value != nullptr && value[0] != '\0'; }

// "zh_CN.UTF-8@stroke" -> "zh_CN"
std::string LanguageAndTerritory(const std::string& locale) {
  return locale.substr(0, locale.find_first_of(".@"));
}

}  // namespace

host::Language LanguageOfLocale(const char* lcAll, const char* lcMessages, const char* lang) {
  const char* chosen = IsSet(lcAll) ? lcAll : IsSet(lcMessages) ? lcMessages : lang;
  if (!IsSet(chosen)) return host::Language::kEnglish;
  const std::string name = LanguageAndTerritory(chosen);
  for (const char* chinese : kSimplifiedChineseLocales) {
    if (name == chinese) return host::Language::kChinese;
  }
  return host::Language::kEnglish;
}

host::Language MessageLanguage() {
  return LanguageOfLocale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                          std::getenv("LANG"));
}

}  // namespace krdx::cli
