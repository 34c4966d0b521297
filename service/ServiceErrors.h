// The service's own error codes: they live in the host layer, with their sentences.
#pragma once

#include "host/ServiceErrors.h"

namespace krdx::service {

using host::ServiceError;

using host::kBadArgument;
using host::kBadJson;
using host::kBadRequest;
using host::kBodyTooLarge;
using host::kBusy;
using host::kDeadlinePassed;
using host::kHostRefused;
using host::kInternal;
using host::kMethodNotAllowed;
using host::kNoServer;
using host::kNotFound;
using host::kOriginRefused;
using host::kReaderUnavailable;
using host::kStopping;
using host::kUnauthorized;
using host::kUriTooLong;

}  // namespace krdx::service
