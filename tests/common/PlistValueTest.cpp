/*
 * Pins down how property-list values compare and how dictionaries behave. Comparisons go through
 * deepEqual or optionalEqual, and the table of numbers runs in both argument orders so that a
 * one-sided rule fails. The dictionary tests build values from initializer lists, change them in
 * place and check the result through lookups.
 */
#include "common/PlistValue.h"

#include <gtest/gtest.h>

namespace orvane::plist {
namespace {

TEST(PlistValue, NumbersAreEqualWhenNumericallyEqual) {
    struct Case {
        Value a, b;
        bool equal;
    };
    // Integers and doubles must match in exact value. UINT64_MAX is 2^64 - 1 while the literal
    // beside it rounds to 2^64, so comparing after a conversion to double would wrongly call them
    // equal. 2^63 is exact in both forms and does match.
    const Case cases[] = {
        {Value(1), Value(1.0), true},
        {Value(0), Value(-0.0), true},
        {Value(1), Value(1.5), false},
        {Value(-1), Value(static_cast<unsigned long long>(UINT64_MAX)), false},
        {Value(static_cast<unsigned long long>(UINT64_MAX)), Value(18446744073709551615.0), false},
        {Value(static_cast<unsigned long long>(1ULL << 63)), Value(9223372036854775808.0), true},
        {Value(static_cast<long long>(INT64_MIN)), Value(-9223372036854775808.0), true},
        {Value(5u), Value(5), true},
        {Value(true), Value(1), false},
        {Value(Date{1.5}), Value(Date{1.5}), true},
        {Value(Date{1.5}), Value(1.5), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(deepEqual(c.a, c.b), c.equal);
        EXPECT_EQ(deepEqual(c.b, c.a), c.equal);
    }
}

TEST(PlistValue, DictionariesIgnoreOrderButKeepIt) {
    Dictionary a{{"x", 1}, {"y", "two"}};
    Dictionary b{{"y", "two"}, {"x", 1.0}};
    EXPECT_TRUE(deepEqual(Value(a), Value(b)));
    // Replacing the value of an existing key keeps its position, so "x" is still the first entry.
    a.set("x", 3);
    EXPECT_EQ(a.entries().front().first, "x");
    EXPECT_FALSE(deepEqual(Value(a), Value(b)));
    EXPECT_TRUE(a.erase("x"));
    EXPECT_FALSE(a.contains("x"));
}

TEST(PlistValue, OptionalEquality) {
    Value one(1);
    EXPECT_TRUE(optionalEqual(nullptr, nullptr));
    EXPECT_FALSE(optionalEqual(&one, nullptr));
    EXPECT_FALSE(optionalEqual(nullptr, &one));
    EXPECT_TRUE(optionalEqual(&one, &one));
}

TEST(PlistValue, ChildDictionaryOnlyForADictionaryUnderTheKey) {
    Dictionary parent{{"inner", Dictionary{{"k", "v"}}}, {"text", "t"}};
    ASSERT_NE(parent.childDictionary("inner"), nullptr);
    // The extra parentheses keep the comma inside the braces from splitting the macro's argument.
    EXPECT_TRUE(*parent.childDictionary("inner") == (Dictionary{{"k", "v"}}));
    EXPECT_EQ(parent.childDictionary("text"), nullptr);
    EXPECT_EQ(parent.childDictionary("absent"), nullptr);
    parent.childDictionary("inner")->set("k", Value("w"));  // the child itself, not a copy
    EXPECT_EQ(*parent.find("inner")->dictionary()->find("k")->string(), "w");
}

}  // namespace
}  // namespace orvane::plist
