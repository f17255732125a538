#include "AurivexExtension/Lifecycle.h"

namespace orvane::ext::Lifecycle {

const platform::dispatch::DispatchQueue& queue() {
    static const auto* const instance = new platform::dispatch::DispatchQueue(kQueueLabel);
    return *instance;
}

}  // namespace orvane::ext::Lifecycle
