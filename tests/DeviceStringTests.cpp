#include "cli/DeviceList.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
    constexpr juce::juce_wchar bad = 0xfffd;

    std::vector<juce::juce_wchar> codePoints (const juce::String& text)
    {
        std::vector<juce::juce_wchar> result;

        for (auto p = text.getCharPointer(); ! p.isEmpty();)
            result.push_back (p.getAndAdvance());

        return result;
    }
} // namespace

// A device path goes to the JSON, the text output and the log: each invalid UTF-8 sequence in
// it must become one U+FFFD, never bytes that make those outputs invalid UTF-8, and a valid
// character must pass unchanged.
TEST (DeviceStrings, Utf8PathsBecomeValidUnicode)
{
    struct Case
    {
        const char* name;
        const char* bytes;
        std::vector<juce::juce_wchar> expected;
    };

    const Case cases[] = {
        { "ascii", "/dev/hidraw3", { '/', 'd', 'e', 'v', '/', 'h', 'i', 'd', 'r', 'a', 'w', '3' } },
        { "two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", { 0xe9, 0x20ac, 0x1f600 } },
        { "overlong two-byte lead, then a lone continuation", "\xc0\xaf", { bad, bad } },
        { "overlong three bytes", "\xe0\x80\xaf"
                                  "a",
          { bad, 'a' } },
        { "overlong four bytes", "\xf0\x80\x80\xaf", { bad } },
        { "surrogate", "\xed\xa0\x80", { bad } },
        { "past U+10FFFF", "\xf4\x90\x80\x80", { bad } },
        { "sequence cut short", "\xe2\x82"
                                "x",
          { bad, 'x' } },
        { "cut at the end", "a\xf0\x9f\x98", { 'a', bad } },
        { "bytes that never start one", "\xff\xfe\xf5", { bad, bad, bad } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (codePoints (DeviceList::fromUtf8 (c.bytes)), c.expected) << c.name;

    EXPECT_TRUE (DeviceList::fromUtf8 (nullptr).isEmpty());
}

// hidapi hands serial and strings as wchar_t: a broken descriptor can carry lone surrogates or
// values past U+10FFFF (or, in a signed wchar_t, negative ones), which must not pass for text.
TEST (DeviceStrings, WideStringsBecomeValidUnicode)
{
    struct Case
    {
        const char* name;
        std::vector<wchar_t> units;
        std::vector<juce::juce_wchar> expected;
    };

    std::vector<Case> cases = {
        { "ascii", { 'Z', 'E', 'L' }, { 'Z', 'E', 'L' } },
        { "lone high surrogate", { 0xd800, 'a' }, { bad, 'a' } },
        { "lone low surrogate", { 0xdc00 }, { bad } },
        { "noncharacter is still a scalar value", { 0xfffe }, { 0xfffe } },
    };

    if constexpr (sizeof (wchar_t) == 4)
    {
        cases.push_back ({ "astral", { (wchar_t) 0x1f600 }, { 0x1f600 } });
        cases.push_back ({ "past U+10FFFF", { (wchar_t) 0x110000 }, { bad } });
        cases.push_back ({ "negative as signed", { (wchar_t) -2 }, { bad } });
    }
    else
    {
        cases.push_back ({ "surrogate pair", { 0xd83d, 0xde00 }, { 0x1f600 } });
        cases.push_back ({ "pair in the wrong order", { 0xde00, 0xd83d }, { bad, bad } });
    }

    for (auto c : cases)
    {
        c.units.push_back (0);
        EXPECT_EQ (codePoints (DeviceList::fromWide (c.units.data())), c.expected) << c.name;
    }

    EXPECT_TRUE (DeviceList::fromWide (nullptr).isEmpty());
}
