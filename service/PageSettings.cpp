#include "service/PageSettings.h"

namespace krdx::service {
namespace {

constexpr const char* kSettingsTag = "<meta name=\"krdx-settings\" content=\"\">";

}  // namespace

bool OpenedByThePerson(const std::string& fetchSite) {
  return fetchSite == "none" || fetchSite == "same-origin";
}

std::string WithPageSettings(const std::string& html, const PageSettings& settings) {
  const std::string tag = kSettingsTag;
  const size_t at = html.find(tag);
  if (at == std::string::npos) return html;
  const std::string filled = "<meta name=\"krdx-settings\" content=\"auto-read=" +
                             std::string(settings.autoRead ? "on" : "off") +
                             "; clear-after=" + std::to_string(settings.clearAfterSeconds) +
                             "; local-only=" + (settings.localOnly ? "yes" : "no") + "\">";
  return html.substr(0, at) + filled + html.substr(at + tag.size());
}

}  // namespace krdx::service
