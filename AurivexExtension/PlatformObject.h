#pragma once
// A platform object that a registry entry owns (a surface's remote rendering context, its
// root layer). The registry does not know their types; when an entry goes it only asks
// whether the object answers "invalidate" and sends it if so, and otherwise releases it.

namespace orvane::ext {

class PlatformObject {
public:
    virtual ~PlatformObject() = default;
    virtual bool answersInvalidate() const { return false; }
    virtual void invalidate() {}
};

}  // namespace orvane::ext
