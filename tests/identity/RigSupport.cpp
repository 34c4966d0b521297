/*
 * Defines CallbackProbe's static state once, as the linker requires.
 */
#include "tests/identity/IdentityRig.h"

namespace krdx::test {

std::atomic<int> CallbackProbe::calls{0};
void (*CallbackProbe::onCall)(int) = nullptr;
bool CallbackProbe::nonZeroArguments = false;

}  // namespace krdx::test
