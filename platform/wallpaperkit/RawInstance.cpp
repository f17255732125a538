/*
 * Keeps an instance of a host class as plain bytes, laid out by the offsets in its class
 * description. Writers and readers check each access against the buffer, and stored references are
 * also retained, so that reflect() can turn the bytes back into labelled values without trusting a
 * pointer found in them.
 */
#include "platform/wallpaperkit/RawInstance.h"

#include <cstring>

namespace orvane::platform::wallpaperkit {

// The buffer starts zeroed, and its first bytes hold the class description's address. create() has
// already made sure that the header fits.
RawInstance::RawInstance(const HostClass& hostClass, std::size_t size) : class_(hostClass), bytes_(size, 0) {
    const void* isa = hostClass.info();
    std::memcpy(bytes_.data(), &isa, sizeof isa);
}

std::optional<RawInstance> RawInstance::create(const HostClass& hostClass, std::size_t extraBytes) {
    const std::size_t size = hostClass.instanceSize() + extraBytes;
    if (size < ORVANE_OBJECT_HEADER_SIZE) return std::nullopt;
    return RawInstance(hostClass, size);
}

// Offsets inside the header are refused. The offset is compared with the size first, so the
// subtraction cannot wrap: in 40 bytes, offset 36 leaves room for a width of 4 but not 8.
bool RawInstance::fits(std::ptrdiff_t offset, std::size_t width) const {
    return offset >= ORVANE_OBJECT_HEADER_SIZE && static_cast<std::size_t>(offset) <= bytes_.size() &&
           width <= bytes_.size() - static_cast<std::size_t>(offset);
}

bool RawInstance::writeUInt32(std::ptrdiff_t offset, std::uint32_t value) {
    if (!fits(offset, sizeof value)) return false;
    // memcpy works at offsets that are not aligned for the type.
    std::memcpy(bytes_.data() + offset, &value, sizeof value);
    return true;
}

std::optional<std::uint32_t> RawInstance::readUInt32(std::ptrdiff_t offset) const {
    if (!fits(offset, sizeof(std::uint32_t))) return std::nullopt;
    std::uint32_t value;
    std::memcpy(&value, bytes_.data() + offset, sizeof value);
    return value;
}

bool RawInstance::storeReference(std::ptrdiff_t offset, std::shared_ptr<const InstanceReference> reference) {
    const void* pointer = reference.get();
    if (!fits(offset, sizeof pointer)) return false;
    std::memcpy(bytes_.data() + offset, &pointer, sizeof pointer);
    // The bytes hold only an address, so this list keeps the object alive. Overwriting the field
    // later does not drop the earlier reference.
    if (reference) retained_.push_back(std::move(reference));
    return true;
}

ReflectedValue RawInstance::reflect() const {
    ReflectedProperties properties;
    const OrvaneClassInfo* info = class_.info();
    // Fields of other types are left out; a number that does not fit the buffer is reported as
    // null.
    for (std::size_t i = 0; i < info->ivarCount; ++i) {
        const OrvaneIvarInfo& ivar = info->ivars[i];
        const std::string label = ivar.name ? ivar.name : "";
        if (ivar.type == ORVANE_IVAR_UINT32) {
            auto value = readUInt32(ivar.offset);
            properties.push_back(property(label, value ? ReflectedValue::uint32(*value) : ReflectedValue::null()));
        } else if (ivar.type == ORVANE_IVAR_REFERENCE) {
            // Only pointers this instance retained are followed; anything else in the field
            // is bytes, never an object.
            ReflectedValue value;
            if (fits(ivar.offset, sizeof(void*))) {
                const void* pointer = nullptr;
                std::memcpy(&pointer, bytes_.data() + ivar.offset, sizeof pointer);
                for (const auto& reference : retained_) {
                    if (reference.get() == pointer) {
                        value = reference->reflect();
                        break;
                    }
                }
            }
            properties.push_back(property(label, std::move(value)));
        }
    }
    return ReflectedValue::object(std::string(class_.name()), std::move(properties));
}

}  // namespace orvane::platform::wallpaperkit
