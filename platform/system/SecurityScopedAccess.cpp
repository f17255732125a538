/*
 * Counts accesses begun and ended across the process in two atomic counters, one raised by the
 * constructor and the other by the destructor.
 */
#include "platform/system/SecurityScopedAccess.h"

#include <atomic>

namespace orvane::platform::system {
namespace {

std::atomic<std::uint64_t> started{0};
std::atomic<std::uint64_t> stopped{0};

}  // namespace

SecurityScopedAccess::SecurityScopedAccess(const std::filesystem::path& /*url*/) : granted_(true) {
    started.fetch_add(1, std::memory_order_relaxed);
}

SecurityScopedAccess::~SecurityScopedAccess() {
    if (granted_) stopped.fetch_add(1, std::memory_order_relaxed);
}

// The two loads are separate, so a concurrent start or stop may fall between them.
SecurityScopedAccess::Tally SecurityScopedAccess::tally() {
    return {started.load(std::memory_order_relaxed), stopped.load(std::memory_order_relaxed)};
}

}  // namespace orvane::platform::system
