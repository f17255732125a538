#pragma once
// The classes that may arrive at one argument position of a request or reply. Secure
// decoding refuses an object of any other class before it is built.
//
// Every connection registers one set for many positions; copies share one immutable list of
// names, so a connection costs the set once, not once per position.

#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::platform::wallpaperkit {

class AllowedClasses {
public:
    AllowedClasses();
    AllowedClasses(std::initializer_list<std::string> names);
    explicit AllowedClasses(const std::vector<std::string>& names);

    void add(std::string name);
    bool contains(std::string_view name) const { return names_->find(name) != names_->end(); }
    bool empty() const { return names_->empty(); }
    std::size_t size() const { return names_->size(); }
    const std::set<std::string, std::less<>>& names() const { return *names_; }

    // "A, B, C" in name order, for refusal messages.
    std::string joined() const;

    friend bool operator==(const AllowedClasses& a, const AllowedClasses& b) {
        return a.names_ == b.names_ || *a.names_ == *b.names_;
    }

private:
    std::shared_ptr<const std::set<std::string, std::less<>>> names_;
};

}  // namespace orvane::platform::wallpaperkit
