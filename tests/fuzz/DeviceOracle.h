#pragma once

// One oracle for every engine test that runs against the device stand-in (the engine fuzzer, the
// fault matrix, the device behaviours on the real threads). It judges by what the stand-in
// itself received and holds, never by the engine's own account:
// - a success means the device received, after its last erase, every record of the image in
//   order, none missing and none other (a command sent again counted once), then the finish;
//   and its flash holds the image as the tests' own reading of the file places it (ImageBytes.h),
//   with no cell programmed again with other data since the erase (see judgeSuccess for the one
//   excused case);
// - an attempt ends once, and nothing is written to the device after it ends;
// - no command goes out more often in a row than its schedule allows.

#include "ImageBytes.h"

#include <devicesim/SimFrameCodec.h>
#include <devicesim/SimulatedBootloader.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qhzel::oracle
{

using Sim = zel::devicesim::SimulatedBootloader;
using Bytes = std::vector<uint8_t>;

/** A program command's payload cut into its records by their length bytes. */
inline std::vector<Bytes> recordsOf (const Bytes& payload)
{
    std::vector<Bytes> records;

    for (size_t pos = 0; pos < payload.size();)
    {
        const auto size = std::min (payload.size() - pos, (size_t) payload[pos] + 5);
        records.emplace_back (payload.begin() + (std::ptrdiff_t) pos, payload.begin() + (std::ptrdiff_t) (pos + size));
        pos += size;
    }

    return records;
}

/** The whole good frames the host's reads carried, kept apart from the engine's decoder: a frame
    opens at an unescaped start byte, closes at an unescaped end byte, and is good with three
    bytes or more and a matching CRC. As the host reads them: a read of 100 bytes or more is
    dropped, and so is what follows a good frame in the same read. */
class WireFrames
{
public:
    /** Takes the reads made since the last call; their frames are then in frames(). */
    void take (const Sim& sim)
    {
        const auto reads = sim.log().reads;

        for (size_t i = readsTaken; i < reads.size(); ++i)
        {
            if (reads[i].size() < 100)
                takeRead (reads[i], readsTaken);

            ++readsTaken;
        }
    }

    struct Frame
    {
        size_t read = 0; // index among the reads that returned bytes
        uint8_t code = 0;
    };

    const std::vector<Frame>& frames() const noexcept { return closed; }

private:
    void takeRead (const Bytes& read, size_t index)
    {
        for (const auto b : read)
        {
            if (! inFrame)
            {
                if (b == 0x01)
                {
                    inFrame = true;
                    escape = false;
                    body.clear();
                }

                continue;
            }

            if (! escape && b == 0x01)
            {
                body.clear();
            }
            else if (! escape && b == 0x04)
            {
                inFrame = false;

                if (body.size() >= 3 && body.size() < 253
                    && zel::devicesim::SimFrameCodec::crc16 (body.data(), body.size() - 2) == body[body.size() - 2] + 256 * body[body.size() - 1])
                {
                    closed.push_back ({ index, body.front() });
                    return;
                }
            }
            else if (! escape && b == 0x10)
            {
                escape = true;
            }
            else
            {
                body.push_back (b);
                escape = false;
            }
        }
    }

    size_t readsTaken = 0;
    bool inFrame = false;
    bool escape = false;
    Bytes body;
    std::vector<Frame> closed;
};

inline bool isAddressRecord (const Bytes& record)
{
    return record.size() == 7 && (record[3] == 0x02 || record[3] == 0x04);
}

/** Whether the device received the command sent as sent: as it is, or sent again with the
    address record in effect before it in front. */
inline bool isSameCommand (const Bytes& received, const Bytes& sent)
{
    if (received == sent)
        return true;

    const auto records = recordsOf (received);
    return records.size() > 1 && isAddressRecord (records.front())
        && Bytes (received.begin() + 7, received.end()) == sent;
}

/** Lines up what the device received with the image's records, where each excused command may
    be missing once, as a whole, at a place where its records stand in the image. Marks the
    image's records that are missing; false when no such lining up exists. */
class ExcusedAlignment
{
public:
    ExcusedAlignment (const std::vector<Bytes>& imageRecords, const std::vector<Bytes>& receivedRecords,
                      const std::vector<Bytes>& excusedPayloads)
        : expected (imageRecords), got (receivedRecords), skipped (imageRecords.size(), false)
    {
        for (const auto& payload : excusedPayloads)
            excused.push_back (recordsOf (payload));

        used.assign (excused.size(), false);
    }

    bool run() { return search (0, 0); }
    const std::vector<bool>& missing() const noexcept { return skipped; }

private:
    bool search (size_t i, size_t j)
    {
        if (i == expected.size())
            return j == got.size();

        const auto key = std::make_pair (std::make_pair (i, j), used);

        if (failed.count (key) != 0)
            return false;

        if (j < got.size() && got[j] == expected[i] && search (i + 1, j + 1))
            return true;

        for (size_t e = 0; e < excused.size(); ++e)
        {
            const auto& records = excused[e];

            if (used[e] || i + records.size() > expected.size()
                || ! std::equal (records.begin(), records.end(), expected.begin() + (std::ptrdiff_t) i))
                continue;

            used[e] = true;
            std::fill_n (skipped.begin() + (std::ptrdiff_t) i, records.size(), true);

            if (search (i + records.size(), j))
                return true;

            std::fill_n (skipped.begin() + (std::ptrdiff_t) i, records.size(), false);
            used[e] = false;
        }

        failed.insert (key);
        return false;
    }

    const std::vector<Bytes>& expected;
    const std::vector<Bytes>& got;
    std::vector<std::vector<Bytes>> excused;
    std::vector<bool> used, skipped;
    std::set<std::pair<std::pair<size_t, size_t>, std::vector<bool>>> failed;
};

/** "" when the device's flash holds the image and nothing else, as after an erase and one write of
    each record: every byte where the file places it, and no cell programmed again since the
    erase with data other than it held (the cell would keep the AND of both). */
inline std::string judgeFlash (const std::string& image, const Sim& sim)
{
    for (const auto& cell : sim.log().overwrites())
    {
        if (cell.programmed != cell.held)
        {
            char text[120];
            std::snprintf (text, sizeof (text), "success, but cell 0x%08X was programmed again without an erase: 0x%02X over 0x%02X",
                           (unsigned) cell.address, (unsigned) cell.programmed, (unsigned) cell.held);
            return text;
        }
    }

    const auto expected = readImageBytes (image);

    if (! expected.problem.empty())
        return "success with an image the tests' reading refuses: " + expected.problem;

    if (sim.log().flash() != expected.bytes)
        return "success, but the flash does not hold the image";

    return {};
}

/** "" when the success holds up by what the device received, else what does not.

    counterfeit: payloads of program commands that the engine took as answered while the device
    had never received them, a whole good frame of the answer's code having arrived on the wire
    meanwhile (a repeated, late or forged answer: answers carry no sequence number, so no engine
    can tell it from the real one, docs/RELIABILITY.md), one entry per such answer. Each such
    command's records alone may be missing, once, where they stand in the image, and only when
    the caller has shown from the stand-in's own logs that this happened. An answer taken with no
    such frame on the wire is never excused.

    Without an excused command the flash must hold the image (judgeFlash). With one, the device's
    addresses may differ from the engine's from then on, and what the flash holds follows from the
    records it received; those are judged: exactly the image's, in order, without the excused
    commands, each command once or sent again, and none carried out twice under another address.
    An excused erase leaves the old firmware under the image, so then too the records are judged. */
inline std::string judgeSuccess (const std::string& image, const Sim& sim, const std::vector<Bytes>& counterfeit = {}, bool eraseCounterfeit = false)
{
    if (! sim.log().recordErrors.empty())
        return "success, but the device rejected a record: " + sim.log().recordErrors.front().text;

    const auto commands = sim.log().commands;
    size_t from = 0;
    bool erased = false;

    for (size_t i = 0; i < commands.size(); ++i)
    {
        if (commands[i].code == Sim::codeErase)
        {
            from = i + 1;
            erased = true;
        }
    }

    if (! erased && ! eraseCounterfeit)
        return "success, but the device received no erase";

    // The address in effect before each record of the image, as the engine sees it.
    const Bytes afterErase { 0x02, 0x00, 0x00, 0x04, 0x00, 0x00, 0xfa };
    const auto expected = recordBytes (image);
    std::vector<Bytes> imageAddressBefore;
    auto imageAddress = afterErase;

    for (const auto& record : expected)
    {
        imageAddressBefore.push_back (imageAddress);

        if (isAddressRecord (record))
            imageAddress = record;
    }

    // A command sent again with the address in effect before it in front, as the image has it.
    const auto isResent = [&] (const std::vector<Bytes>& records) {
        if (records.size() != 3 || ! isAddressRecord (records.front()))
            return false;

        for (size_t p = 0; p + 1 < expected.size(); ++p)
            if (expected[p] == records[1] && expected[p + 1] == records[2] && imageAddressBefore[p] == records[0])
                return true;

        return false;
    };

    // What reached the device after its last erase, a command sent again counted once.
    std::vector<Bytes> received;
    std::vector<Bytes> previous;
    Bytes address = afterErase, addressBeforePrevious;
    bool finished = false;

    for (auto i = from; i < commands.size(); ++i)
    {
        const auto& c = commands[i];

        if (c.code == Sim::codeFinish)
            finished = true;

        if (c.code != Sim::codeProgram)
            continue;

        finished = false;
        const auto records = recordsOf (c.payload);
        const auto resent = isResent (records);
        const std::vector<Bytes> core (records.begin() + (resent ? 1 : 0), records.end());
        const auto addressBefore = address;
        bool setsAddressAfterData = false, wroteData = false;

        for (const auto& record : core)
        {
            setsAddressAfterData = setsAddressAfterData || (wroteData && isAddressRecord (record));
            wroteData = wroteData || record[3] == 0x00;
        }

        for (const auto& record : records)
            if (isAddressRecord (record))
                address = record;

        if (! previous.empty() && core == previous)
        {
            if (! resent && setsAddressAfterData && addressBefore != addressBeforePrevious)
                return "success, but command " + std::to_string (c.index) + " was carried out again unchanged, its data under the address it set";

            continue;
        }

        received.insert (received.end(), core.begin(), core.end());
        previous = core;
        addressBeforePrevious = addressBefore;
    }

    ExcusedAlignment alignment (expected, received, counterfeit);
    const auto aligned = alignment.run();
    const auto& missing = alignment.missing();

    if (! eraseCounterfeit && (! aligned || std::find (missing.begin(), missing.end(), true) == missing.end()))
        if (auto problem = judgeFlash (image, sim); ! problem.empty())
            return problem;

    if (! aligned)
    {
        size_t k = 0;

        while (k < received.size() && k < expected.size() && received[k] == expected[k])
            ++k;

        return "success, but after its last erase the device received " + std::to_string (received.size()) + " of the image's "
             + std::to_string (expected.size()) + " records, differing from record " + std::to_string (k + 1);
    }

    if (! finished)
        return "success, but the device received no finish after the last record";

    return {};
}

/** "" when no frame went out more often in a row than its command's schedule allows. */
inline std::string judgeSchedule (const Sim& sim)
{
    const auto writes = sim.log().writes;
    size_t run = 0;

    for (size_t i = 0; i < writes.size(); ++i)
    {
        run = (i > 0 && writes[i].bytes == writes[i - 1].bytes) ? run + 1 : 1;
        // Report id, FrameStart, then the code, escaped when it is CheckDevice's 0x01.
        const auto& bytes = writes[i].bytes;
        const auto code = bytes.size() > 3 ? bytes[bytes[2] == 0x10 ? 3 : 2] : 0;
        const size_t allowed = code == Sim::codeCheckDevice ? 30 : code == Sim::codeFinish ? 1
                                                                                           : 3;

        if (run > allowed)
            return "frame " + std::to_string (i + 1) + " written " + std::to_string (run) + " times in a row";
    }

    return {};
}

/** How an attempt went, as its test saw it. */
struct Attempt
{
    int outcomes = 0; // attemptEnded calls
    bool succeeded = false;
    long writesAtEnd = -1;  // frames written when the attempt ended; -1: not known
    bool validImage = true; // the image passes its whole-image check
};

/** "" when the attempt kept every promise, else the first broken one. */
inline std::string judgeAttempt (const std::string& image, const Sim& sim, const Attempt& attempt,
                                 const std::vector<Bytes>& counterfeit = {}, bool eraseCounterfeit = false)
{
    if (attempt.outcomes == 0)
        return "the attempt never ended";

    if (attempt.outcomes > 1)
        return "the attempt ended more than once";

    if (attempt.writesAtEnd >= 0 && (long) sim.counts().writes > attempt.writesAtEnd)
        return "a frame was written after the attempt ended";

    if (attempt.succeeded)
    {
        if (! attempt.validImage)
            return "success with an image that has a bad line";

        if (auto problem = judgeSuccess (image, sim, counterfeit, eraseCounterfeit); ! problem.empty())
            return problem;
    }

    return judgeSchedule (sim);
}

} // namespace qhzel::oracle
