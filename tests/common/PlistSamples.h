#pragma once
// Sample property-list trees for the codec tests, and a strict comparison that also checks
// what deep equality ignores (key order, kinds, exact bits of reals and dates).

#include <bit>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>

#include "common/PlistValue.h"

namespace orvane::plist::testing {

struct SampleOptions {
    bool uids = true;               // XML has no UID type
    bool fractionalDates = true;    // XML dates are whole seconds
    bool negativeFractions = true;  // libplist 2.2 drops the sign of a negative date's fraction
    bool farDates = true;           // libplist 2.2 holds dates as 32-bit seconds since 2001
};

// Every kind and the boundaries of each encoding: integer widths, extended lengths (15 and
// more), UTF-16 with surrogate pairs, empty containers, a chain of nested containers,
// repeated leaves that the writer shares.
inline Value everyKindSample(const SampleOptions& options = {}) {
    Array integers;
    for (long long v : std::initializer_list<long long>{0LL, 1LL, -1LL, 255LL, 256LL, 65535LL, 65536LL, 4294967295LL, 4294967296LL,
                        static_cast<long long>(INT64_MAX), static_cast<long long>(INT64_MIN), -256LL}) {
        integers.emplace_back(v);
    }
    integers.emplace_back(Integer::fromUnsigned(1ull << 63));
    integers.emplace_back(Integer::fromUnsigned(UINT64_MAX));

    Array reals{Value(0.0), Value(1.5), Value(-3.25), Value(1e300), Value(0.1), Value(-123456.789)};
    Array dates{Value(Date{0}), Value(Date{-978307200}), Value(Date{790000000})};
    if (options.farDates) {
        // 0001-01-01 (the first day Python's dates hold, two days after the distant past),
        // 4001-01-01 (the distant future), 1800-01-01, 2070-01-01, 9999-12-31 23:59:59, and the
        // first seconds beyond 32 bits on either side.
        for (double seconds : {-63113904000.0, 63113904000.0, -6342969600.0, 2177452800.0, 252423993599.0,
                               -2147483649.0, 2147483648.0}) {
            dates.emplace_back(Date{seconds});
        }
    }
    if (options.fractionalDates) {
        dates.emplace_back(Date{123456789.25});
        if (options.negativeFractions) dates.emplace_back(Date{-0.5});
    }

    Data big(300);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    Array data{Value(Data{}), Value(Data{0x00}), Value(Data(15, 0xAB)), Value(std::move(big))};

    Array strings{Value(""), Value("fourteen chars"), Value("fifteen chars!!"), Value(std::string(300, 'x')),
                  Value("Grüße"), Value("壁紙の設定"), Value("emoji 😀 pair"), Value("fifteen chars!!")};

    Value nested = Value(Array{});
    for (int i = 0; i < 100; ++i) {
        if (i % 2) {
            nested = Value(Array{nested, Value(i)});
        } else {
            Dictionary level;
            level.append("ступень", Value(i));  // a UTF-16 key shared by fifty dictionaries
            level.append("inner", nested);
            nested = Value(std::move(level));
        }
    }

    Array many;
    for (int i = 0; i < 300; ++i) many.emplace_back(i % 3 == 0 ? Value("shared") : Value(i));

    Dictionary root;
    root.append("zeta first", Value(true));
    root.append("integers", Value(std::move(integers)));
    root.append("reals", Value(std::move(reals)));
    root.append("dates", Value(std::move(dates)));
    root.append("data", Value(std::move(data)));
    root.append("strings", Value(std::move(strings)));
    root.append("empty array", Value(Array{}));
    root.append("empty dictionary", Value(Dictionary{}));
    root.append("nested", std::move(nested));
    root.append("many", Value(std::move(many)));
    root.append("ключ", Value(false));
    root.append("キー", Value("値"));
    root.append("", Value("empty key"));
    if (options.uids) root.append("uids", Value(Array{Value(Uid{0}), Value(Uid{255}), Value(Uid{256}), Value(Uid{UINT32_MAX})}));
    root.append("alpha last", Value(0));
    return Value(std::move(root));
}

// A random tree of the given size from a seed, mixing every kind at random depths.
inline Value randomSample(std::uint32_t seed, const SampleOptions& options = {}, int budget = 400) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto randomText = [&] {
        static const char* const pieces[] = {"a", "Z", "0", " ", "é", "ß", "中", "😀", "/", "\\", "\"", "key"};
        std::string s;
        const int n = pick(20);
        for (int i = 0; i < n; ++i) s += pieces[pick(12)];
        return s;
    };
    auto leaf = [&]() -> Value {
        switch (pick(options.uids ? 9 : 8)) {
            case 0: return Value(pick(2) == 0);
            case 1: return Value(static_cast<long long>(rng()) - (1LL << 31));
            case 2: return Value(static_cast<long long>((std::uint64_t{rng()} << 32) | rng()));
            case 3: return Value(static_cast<double>(static_cast<int>(rng())) / 64.0);
            case 4: {
                // Years 1 to 9999 with far dates, else 1969 to 2032.
                const double whole =
                    options.farDates
                        ? static_cast<double>(static_cast<std::int64_t>((std::uint64_t{rng()} << 32 | rng()) % 315537897600ull) -
                                              63113904000ll)
                        : static_cast<double>(static_cast<int>(rng() % 2000000000u) - 1000000000);
                const bool fraction = options.fractionalDates && (whole >= 0 || options.negativeFractions);
                return Value(Date{fraction ? whole + pick(8) / 8.0 : whole});
            }
            case 5: {
                Data d(static_cast<std::size_t>(pick(40)));
                for (auto& b : d) b = static_cast<std::uint8_t>(rng());
                return Value(std::move(d));
            }
            case 6:
            case 7: return Value(randomText());
            default: return Value(Uid{rng() % 100000u});
        }
    };
    std::function<Value(int)> build = [&](int depth) -> Value {
        if (budget <= 0 || depth > 12 || pick(3) == 0) {
            --budget;
            return leaf();
        }
        const int n = pick(8);
        if (pick(2) == 0) {
            Array items;
            for (int i = 0; i < n; ++i) items.push_back(build(depth + 1));
            return Value(std::move(items));
        }
        Dictionary dictionary;
        for (int i = 0; i < n; ++i) dictionary.set(randomText() + std::to_string(i), build(depth + 1));
        return Value(std::move(dictionary));
    };
    Dictionary root;
    for (int i = 0; budget > 0; ++i) root.set("entry " + std::to_string(i), build(1));
    return Value(std::move(root));
}

// Where two trees first differ in any respect that the binary format records (key order,
// kinds, exact bits of reals and dates); empty when they are identical.
inline std::string firstDifference(const Value& a, const Value& b, const std::string& path = "root") {
    if (a.kind() != b.kind()) return path + ": " + std::string(kindName(a.kind())) + " vs " + std::string(kindName(b.kind()));
    bool same = true;
    switch (a.kind()) {
        case Kind::Boolean: same = *a.boolean() == *b.boolean(); break;
        case Kind::Integer:
            same = a.integer()->bits == b.integer()->bits && a.integer()->isNegative() == b.integer()->isNegative();
            break;
        case Kind::Real: same = std::bit_cast<std::uint64_t>(*a.real()) == std::bit_cast<std::uint64_t>(*b.real()); break;
        case Kind::Date:
            same = std::bit_cast<std::uint64_t>(a.date()->secondsSinceReferenceDate) ==
                   std::bit_cast<std::uint64_t>(b.date()->secondsSinceReferenceDate);
            break;
        case Kind::Data: same = *a.data() == *b.data(); break;
        case Kind::String: same = *a.string() == *b.string(); break;
        case Kind::Uid: same = a.uid()->value == b.uid()->value; break;
        case Kind::Array: {
            const Array& x = *a.array();
            const Array& y = *b.array();
            if (x.size() != y.size()) return path + ": array sizes differ";
            for (std::size_t i = 0; i < x.size(); ++i) {
                std::string d = firstDifference(x[i], y[i], path + "[" + std::to_string(i) + "]");
                if (!d.empty()) return d;
            }
            return {};
        }
        case Kind::Dictionary: {
            const auto& x = a.dictionary()->entries();
            const auto& y = b.dictionary()->entries();
            if (x.size() != y.size()) return path + ": dictionary sizes differ";
            for (std::size_t i = 0; i < x.size(); ++i) {
                if (x[i].first != y[i].first) return path + ": key \"" + x[i].first + "\" vs \"" + y[i].first + "\"";
                std::string d = firstDifference(x[i].second, y[i].second, path + "." + x[i].first);
                if (!d.empty()) return d;
            }
            return {};
        }
    }
    return same ? std::string() : path + ": values differ";
}

inline bool identical(const Value& a, const Value& b) { return firstDifference(a, b).empty(); }

}  // namespace orvane::plist::testing
