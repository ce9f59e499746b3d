/*
 * Builds the reports that carry one answer, applying the faults that take returns. answer settles
 * code, data and CRC first, then lays out the byte stream around the encoded frame and hands it to
 * pack, which cuts it into reports. Nothing is kept between calls.
 */
#include "devicesim/SimReports.h"

#include "devicesim/SimFrameCodec.h"

#include <algorithm>

namespace zel::devicesim
{

// An empty stream gives no reports. A split stream gives exactly two, whatever its length.
std::vector<std::vector<uint8_t>> SimReports::pack (const std::vector<uint8_t>& stream, size_t reportSize, int splitAt)
{
    std::vector<std::vector<uint8_t>> reports;

    if (splitAt >= 0 && stream.size() >= 2)
    {
        // The first part sits at the end of its report behind zeros (ignored before a frame
        // starts), so the frame itself is continuous across the two reports.
        auto first = splitAt == 0 ? stream.size() / 2 : static_cast<size_t> (splitAt);
        // With 10 bytes and reports of 8, splitAt 20 is limited to 8, leaving 2 for the second
        // report.
        first = std::min ({ first, stream.size() - 1, reportSize });

        std::vector<uint8_t> head (reportSize - first, 0);
        head.insert (head.end(), stream.begin(), stream.begin() + static_cast<std::ptrdiff_t> (first));
        reports.push_back (std::move (head));

        std::vector<uint8_t> tail (stream.begin() + static_cast<std::ptrdiff_t> (first), stream.end());
        tail.resize (std::max (tail.size(), reportSize), 0);
        reports.push_back (std::move (tail));
        return reports;
    }

    // Requires a reportSize above 0 to advance.
    for (size_t pos = 0; pos < stream.size(); pos += reportSize)
    {
        const auto end = std::min (stream.size(), pos + reportSize);
        std::vector<uint8_t> report (stream.begin() + static_cast<std::ptrdiff_t> (pos),
                                     stream.begin() + static_cast<std::ptrdiff_t> (end));
        report.resize (reportSize, 0);
        reports.push_back (std::move (report));
    }

    return reports;
}

// take is asked about each fault in turn; an empty result leaves that part of the answer
// unchanged.
std::vector<std::vector<uint8_t>> SimReports::answer (uint8_t code, std::vector<uint8_t> data, size_t reportSize,
                                                      const std::function<std::optional<FaultRule> (Fault)>& take)
{
    if (auto rule = take (Fault::unknownCode))
        code = rule->bytes.empty() ? uint8_t { 0x7E } : rule->bytes.front();

    if (auto rule = take (Fault::verify))
    {
        code = 4;
        data = rule->bytes;
        data.resize (2);
    }

    // The CRC is computed after the code and data faults, so those answers still carry a matching
    // one.
    std::vector<uint8_t> covered { code };
    covered.insert (covered.end(), data.begin(), data.end());
    auto crc = SimFrameCodec::crc16 (covered.data(), covered.size());

    // XOR with a non-zero value always changes the CRC.
    if (take (Fault::badCrc))
        crc = static_cast<uint16_t> (crc ^ 0xA5A5);

    std::vector<uint8_t> stream;

    if (auto rule = take (Fault::garbage))
        stream = rule->bytes.empty() ? std::vector<uint8_t> { 0xAA, 0x55, 0x7F } : rule->bytes;

    const auto frame = SimFrameCodec::encodeWithCrc (code, data, crc);
    stream.insert (stream.end(), frame.begin(), frame.end());
    // Only noted here; the cut is made in pack, once garbage, second frame and stray byte are in
    // the stream, and counts from the start of all that.
    const auto split = take (Fault::split);

    if (take (Fault::twoInReport))
        stream.insert (stream.end(), frame.begin(), frame.end());

    const auto stray = take (Fault::stray);
    const auto strayByte = stray && ! stray->bytes.empty() ? stray->bytes.front() : SimFrameCodec::frameEnd;
    // A value of 5 gives 1 and puts the byte at the very front, before any garbage; 7 gives 3, a
    // separate report ahead of the answer.
    const auto strayAt = stray ? stray->value % 4 : -1;

    if (strayAt == 1)
        stream.insert (stream.begin(), strayByte);
    else if (strayAt == 2)
        stream.push_back (strayByte);

    auto reports = pack (stream, reportSize, split ? split->value : -1);

    // Added after packing, so a stray byte in its own report does not move the split point.
    if (strayAt == 0 || strayAt == 3)
    {
        std::vector<uint8_t> alone (reportSize, 0);
        alone.front() = strayByte;
        reports.insert (strayAt == 0 ? reports.end() : reports.begin(), std::move (alone));
    }

    return reports;
}

} // namespace zel::devicesim
