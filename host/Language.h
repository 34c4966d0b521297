// The languages in which the host layer words its sentences.
#pragma once

namespace krdx::host {

enum class Language { kEnglish, kChinese };  // Chinese: Simplified, as on the cards

}  // namespace krdx::host
