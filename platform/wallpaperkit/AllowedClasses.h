#pragma once
// The classes that may arrive at one argument position of a request or reply. Secure
// decoding refuses an object of any other class before it is built.

#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::platform::wallpaperkit {

class AllowedClasses {
public:
    AllowedClasses() = default;
    AllowedClasses(std::initializer_list<std::string> names) : names_(names) {}
    explicit AllowedClasses(const std::vector<std::string>& names) : names_(names.begin(), names.end()) {}

    void add(std::string name) { names_.insert(std::move(name)); }
    bool contains(std::string_view name) const { return names_.find(std::string(name)) != names_.end(); }
    bool empty() const { return names_.empty(); }
    std::size_t size() const { return names_.size(); }
    const std::set<std::string>& names() const { return names_; }

    // "A, B, C" in name order, for refusal messages.
    std::string joined() const;

    friend bool operator==(const AllowedClasses&, const AllowedClasses&) = default;

private:
    std::set<std::string> names_;
};

}  // namespace orvane::platform::wallpaperkit
