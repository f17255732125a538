#pragma once
// A surface's remote rendering context as its registry entry owns it: the entry only knows
// that the object answers "invalidate", which ends what the host shows of the surface.

#include <memory>

#include "AurivexExtension/PlatformObject.h"
#include "platform/graphics/RemoteContext.h"

namespace orvane::ext {

class RemoteRenderingContext final : public PlatformObject {
public:
    explicit RemoteRenderingContext(std::shared_ptr<platform::graphics::RemoteContext> context)
        : context_(std::move(context)) {}

    bool answersInvalidate() const override { return true; }
    void invalidate() override { context_->invalidate(); }

    const std::shared_ptr<platform::graphics::RemoteContext>& context() const { return context_; }

private:
    std::shared_ptr<platform::graphics::RemoteContext> context_;
};

}  // namespace orvane::ext
