#include "service/PersonalData.h"

#include <string.h>
#include <sys/prctl.h>

namespace krdx::service {

void SecureZero(void* data, size_t size) { explicit_bzero(data, size); }

bool KeepOutOfDumps() { return prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0; }

}  // namespace krdx::service
