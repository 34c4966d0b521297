// What the service writes into its own page as it serves it: whether the page may read a
// card by itself, how long a card's data stay on the screen, and whether only this
// computer reaches the service. The page cannot learn the first one itself: only the
// browser's Sec-Fetch-Site on the page's own request tells who opened it.
#pragma once

#include <string>

namespace krdx::service {

struct PageSettings {
  bool autoRead = false;
  int clearAfterSeconds = 60;
  bool localOnly = false;
};

// The person opened the page: typed, bookmarked or reloaded ("none"), or from the page
// itself ("same-origin"). Another site's link, script or form, and a browser that does not
// say ("", older ones), are not.
bool OpenedByThePerson(const std::string& fetchSite);

// `html` with its settings tag, <meta name="krdx-settings" content="">, filled in; a page
// without that tag comes back as it was, and then reads nothing by itself.
std::string WithPageSettings(const std::string& html, const PageSettings& settings);

}  // namespace krdx::service
