#pragma once
// An instance of a host class made without any initialiser (the stand-in of
// class_createInstance): zeroed memory of the class's instance size whose header names the
// class. Its fields are written by offset; reading it back by its instance variables turns
// it into the reflected object that crosses the connection.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/wallpaperkit/HostClass.h"
#include "platform/wallpaperkit/ReflectedValue.h"

namespace orvane::platform::wallpaperkit {

// Something an instance can hold a retained reference to (a shared surface, say), and how
// it crosses the connection.
class InstanceReference {
public:
    virtual ~InstanceReference() = default;
    virtual ReflectedValue reflect() const = 0;
};

class RawInstance {
public:
    // Nothing when the class's instance size cannot even hold the object header.
    static std::optional<RawInstance> create(const HostClass& hostClass, std::size_t extraBytes = 0);

    const HostClass& hostClass() const { return class_; }
    std::size_t size() const { return bytes_.size(); }
    std::span<const std::uint8_t> bytes() const { return bytes_; }

    // False (and nothing written) when the field would not lie wholly inside the instance
    // or would overlap the header.
    bool writeUInt32(std::ptrdiff_t offset, std::uint32_t value);
    std::optional<std::uint32_t> readUInt32(std::ptrdiff_t offset) const;
    // Stores a retained reference in the pointer-sized field at `offset`; the instance keeps
    // the object alive.
    bool storeReference(std::ptrdiff_t offset, std::shared_ptr<const InstanceReference> reference);

    // The object as it crosses the connection: its class and one property per instance
    // variable, labelled with the variable's name. A reference field that holds nothing the
    // instance retained reads as null.
    ReflectedValue reflect() const;

private:
    explicit RawInstance(const HostClass& hostClass, std::size_t size);
    bool fits(std::ptrdiff_t offset, std::size_t width) const;

    HostClass class_;
    std::vector<std::uint8_t> bytes_;
    std::vector<std::shared_ptr<const InstanceReference>> retained_;
};

}  // namespace orvane::platform::wallpaperkit
