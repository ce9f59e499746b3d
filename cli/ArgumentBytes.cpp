/*
 * Walks the raw bytes one UTF-8 sequence at a time and builds either plain Unicode or a printable
 * name from them. Both conversions use one strict decoder, whose returned length tells them how
 * far to step; on a length of 0 they consume a single byte and try again at the next. Nothing is
 * kept between calls.
 */
#include "ArgumentBytes.h"

namespace
{
    constexpr juce::juce_wchar replacementCharacter = 0xfffd;

    // Besides C0, DEL and C1 this takes in the line and paragraph separators and the bidirectional
    // marks, overrides and isolates, which could break or reorder a line on a terminal.
    bool isControl (juce::juce_wchar c) noexcept
    {
        return c < 0x20 || (c >= 0x7f && c <= 0x9f)
            || (c >= 0x200e && c <= 0x200f) || (c >= 0x2028 && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
    }

    /** The code point of the valid UTF-8 sequence at bytes[i], and its length; 0 when invalid. */
    int decodeAt (const std::string& bytes, size_t i, juce::juce_wchar& c) noexcept
    {
        const auto byte = [&bytes] (size_t k) { return (juce::uint32) (unsigned char) bytes[k]; };
        const auto lead = byte (i);
        // 0xc0 and 0xc1 could only begin overlong forms, and 0xf5 upwards only values past
        // U+10FFFF, so they are refused like a stray continuation byte.
        const auto extra = lead < 0x80 ? 0 : lead >= 0xc2 && lead <= 0xdf ? 1
                                       : lead >= 0xe0 && lead <= 0xef     ? 2
                                       : lead >= 0xf0 && lead <= 0xf4     ? 3
                                                                          : -1;

        // Needs i < bytes.size(): on an empty string the subtraction would wrap.
        if (extra < 0 || i + (size_t) extra > bytes.size() - 1)
            return 0;

        auto value = extra == 0 ? lead : extra == 1 ? lead & 0x1f
                                   : extra == 2     ? lead & 0x0f
                                                    : lead & 0x07;

        for (int k = 1; k <= extra; ++k)
        {
            if ((byte (i + (size_t) k) & 0xc0) != 0x80)
                return 0;

            // C3 A9: 0x03 shifted by six, with 0x29 added, gives 0xe9.
            value = (value << 6) | (byte (i + (size_t) k) & 0x3f);
        }

        // Overlong forms, surrogates and values past U+10FFFF are as invalid as a cut sequence.
        const auto shortest = extra == 2 ? value >= 0x800 : extra == 3 ? value >= 0x10000
                                                                       : true;

        if (! shortest || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
            return 0;

        c = (juce::juce_wchar) value;
        return extra + 1;
    }

    juce::String hexByte (char byte)
    {
        // Without the unsigned cast a byte such as 0xff would be sign-extended to ffffffff.
        return "\\x" + juce::String::toHexString ((int) (unsigned char) byte).paddedLeft ('0', 2);
    }
} // namespace

juce::String ArgumentBytes::toText (const std::string& bytes)
{
    std::u32string text;

    for (size_t i = 0; i < bytes.size();)
    {
        juce::juce_wchar c = 0;
        const auto length = decodeAt (bytes, i, c);
        text.push_back ((char32_t) (length > 0 ? c : replacementCharacter));
        i += (size_t) juce::jmax (1, length);
    }

    return juce::String (juce::CharPointer_UTF32 (reinterpret_cast<const juce::juce_wchar*> (text.c_str())));
}

juce::String ArgumentBytes::shown (const std::string& bytes)
{
    juce::String result;

    for (size_t i = 0; i < bytes.size();)
    {
        juce::juce_wchar c = 0;
        const auto length = decodeAt (bytes, i, c);

        if (length == 0)
        {
            result << hexByte (bytes[i++]);
            continue;
        }

        if (isControl (c))
        {
            // A control character of several bytes is escaped whole: U+0085 becomes \xc2\x85.
            for (int k = 0; k < length; ++k)
                result << hexByte (bytes[i + (size_t) k]);
        }
        else
        {
#if ! defined(_WIN32)
            // Doubled so that a name that really contains the four characters \xff is not mistaken
            // for the single byte ff.
            if (c == '\\')
                result << "\\";
#endif

            result << juce::String::charToString (c);
        }

        i += (size_t) length;
    }

    return result;
}
