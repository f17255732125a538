/*
 * Wraps a message in an error with the shared domain and code.
 */
#include "host/runtime/HostError.h"

namespace orvane::host::HostError {

Error failure(std::string message) { return Error{std::string(errorDomain), errorCode, std::move(message)}; }

}  // namespace orvane::host::HostError
