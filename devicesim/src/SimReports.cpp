#include "devicesim/SimReports.h"

#include <algorithm>

namespace zel::devicesim
{

std::vector<std::vector<uint8_t>> SimReports::pack (const std::vector<uint8_t>& stream, size_t reportSize, int splitAt)
{
    std::vector<std::vector<uint8_t>> reports;

    if (splitAt >= 0 && stream.size() >= 2)
    {
        // The first part sits at the end of its report behind zeros (ignored before a frame
        // starts), so the frame itself is continuous across the two reports.
        auto first = splitAt == 0 ? stream.size() / 2 : static_cast<size_t> (splitAt);
        first = std::min ({ first, stream.size() - 1, reportSize });

        std::vector<uint8_t> head (reportSize - first, 0);
        head.insert (head.end(), stream.begin(), stream.begin() + static_cast<std::ptrdiff_t> (first));
        reports.push_back (std::move (head));

        std::vector<uint8_t> tail (stream.begin() + static_cast<std::ptrdiff_t> (first), stream.end());
        tail.resize (std::max (tail.size(), reportSize), 0);
        reports.push_back (std::move (tail));
        return reports;
    }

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

} // namespace zel::devicesim
