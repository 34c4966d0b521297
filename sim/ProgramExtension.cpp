/*
 * Collects the makers of program extensions in one mutex-guarded, process-wide list, created on
 * first use so that static initialisers can add to it. Callers get a copy in registration order
 * and can run the makers without the lock.
 */
#include "sim/ProgramExtension.h"

#include <mutex>

namespace krdx::sim {
namespace {

struct Extensions {
  std::mutex mutex;
  std::vector<ProgramExtensionMaker> makers;
};

Extensions& TheExtensions() {
  static Extensions extensions;
  return extensions;
}

}  // namespace

bool RegisterProgramExtension(ProgramExtensionMaker make) {
  Extensions& extensions = TheExtensions();
  std::lock_guard<std::mutex> lock(extensions.mutex);
  extensions.makers.push_back(std::move(make));
  return true;
}

std::vector<ProgramExtensionMaker> ProgramExtensions() {
  Extensions& extensions = TheExtensions();
  std::lock_guard<std::mutex> lock(extensions.mutex);
  return extensions.makers;
}

}  // namespace krdx::sim
