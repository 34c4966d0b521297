// The language of krdx's failure sentences, chosen by the locale as POSIX orders it.
#pragma once

#include "host/Language.h"

namespace krdx::cli {

// The first of LC_ALL, LC_MESSAGES and LANG that is set and not empty decides; a Simplified
// Chinese locale gives Chinese, anything else (or nothing) English. Null means unset.
host::Language LanguageOfLocale(const char* lcAll, const char* lcMessages, const char* lang);

// The same from this process's environment.
host::Language MessageLanguage();

}  // namespace krdx::cli
