#include "EngineFixture.h"
#include "HexRecordLine.h"

#include "BinaryData.h"

namespace
{
    // The raw bytes of every line of an Intel HEX text.
    std::vector<std::vector<juce::uint8>> rawRecords (const std::string& image)
    {
        std::vector<std::vector<juce::uint8>> records;
        juce::StringArray lines;
        lines.addLines (juce::String (image));
        lines.removeEmptyStrings();

        for (const auto& line : lines)
        {
            juce::MemoryBlock bytes;
            bytes.loadFromHexString (line.substring (1));
            records.emplace_back (static_cast<const juce::uint8*> (bytes.getData()),
                                  static_cast<const juce::uint8*> (bytes.getData()) + bytes.getSize());
        }

        return records;
    }

    bool isSubsequence (const juce::StringArray& seen, const juce::StringArray& order)
    {
        int next = 0;

        for (const auto& s : seen)
        {
            while (next < order.size() && order[next] != s)
                ++next;

            if (next++ >= order.size())
                return false;
        }

        return true;
    }
} // namespace

// The whole road: check, erase, 1297 program commands of two records, finish once, success.
TEST_F (EngineTest, WholeUpdateWritesTheImage)
{
    start();
    ASSERT_TRUE (runUntil ([this] { return owner.succeeded > 0; }, 60000));
    EXPECT_EQ (bootLoader, nullptr);
    EXPECT_EQ (owner.failed, 0);

    const auto image = embeddedImage();
    const auto records = rawRecords (image);
    ASSERT_EQ (records.size(), 2593u);

    std::vector<Sim::Command> programs;

    for (const auto& c : sim.commands())
        if (c.code == BootLoader::Program)
            programs.push_back (c);

    ASSERT_EQ (programs.size(), 1297u);

    for (size_t i = 0; i < programs.size(); ++i)
    {
        auto expected = records[2 * i];

        if (2 * i + 1 < records.size())
            expected.insert (expected.end(), records[2 * i + 1].begin(), records[2 * i + 1].end());

        ASSERT_EQ (programs[i].payload, expected) << "program command " << i + 1;
    }

    EXPECT_TRUE (flashHoldsImage (image));
    EXPECT_TRUE (sim.recordErrors().empty());

    EXPECT_EQ (writesOf (BootLoader::CheckDevice), 1);
    EXPECT_EQ (writesOf (BootLoader::Erase), 1);
    EXPECT_EQ (writesOf (BootLoader::Finish), 1);

    // Texts arrive in order; the finish command is never reported as unanswered.
    EXPECT_TRUE (isSubsequence (owner.statuses, { "Device connected", "Checking device...", "Erasing...", "Programming..." }))
        << owner.statuses.joinIntoString (" | ");
    EXPECT_TRUE (owner.statuses.contains ("Checking device..."));
    EXPECT_EQ (owner.statuses[owner.statuses.size() - 1], "Programming...");

    // Progress: exact quotients of records sent and lines, rising to exactly 1.0.
    ASSERT_FALSE (owner.progressValues.empty());
    double previous = 0.0;

    for (auto p : owner.progressValues)
    {
        const auto recordsSent = std::round (p * 2593.0);
        EXPECT_EQ (p, recordsSent / 2593.0);
        EXPECT_GT (p, previous);
        previous = p;
    }

    EXPECT_EQ (owner.progressValues.back(), 1.0);

    // The finish as soon as the last answer is readable (the stand-in's 1 ms), success at that
    // very moment: no timer tick between. Engine time, exact.
    Clock::time_point finishAt;

    for (const auto& w : sim.writes())
        if (w.bytes == frameFor (BootLoader::Finish))
            finishAt = w.time;

    EXPECT_EQ (finishAt - programs.back().time, std::chrono::milliseconds (1));
    EXPECT_EQ (owner.succeededAt, finishAt);

    // The device was closed and hidapi shut down after it.
    const auto calls = sim.apiCalls();
    ASSERT_GE (calls.size(), 2u);
    EXPECT_EQ (calls[calls.size() - 2].kind, Sim::ApiCallKind::close);
    EXPECT_EQ (calls.back().kind, Sim::ApiCallKind::exit);
    EXPECT_EQ (sim.liveEnumerationCount(), 0);
}

// On engine time: the search's 2 s are the 40th tick's moment exactly.
TEST_F (EngineTest, NoDeviceFailsAfterTwoSeconds)
{
    sim.setBootloaderCount (0);
    start();

    ASSERT_TRUE (runUntil ([this] { return owner.failed > 0; }, 5000));
    EXPECT_EQ (owner.lastOutcome(), AttemptOutcome::Kind::noDevice);
    EXPECT_EQ (owner.failedAt - startedAt, std::chrono::milliseconds (BootLoader::connectTicks * BootLoader::timerPeriodMs));

    pump (300);
    EXPECT_EQ (owner.failed, 1);
    EXPECT_EQ (owner.succeeded, 0);
    EXPECT_TRUE (owner.statuses.isEmpty());
    EXPECT_TRUE (sim.writes().empty());
}

TEST_F (EngineTest, OnlyTheFirstMatchingDeviceIsOpened)
{
    sim.addOtherDevice (Sim::makeOtherEntry (0, 0x046d, 0xc52b));
    sim.setBootloaderCount (2);
    start();

    ASSERT_TRUE (runUntil ([this] { return owner.succeeded > 0; }, 60000));

    for (const auto& call : sim.apiCalls())
    {
        if (call.kind == Sim::ApiCallKind::open || call.kind == Sim::ApiCallKind::openFailed)
        {
            EXPECT_EQ (call.path, Sim::makeBootloaderEntry (0).path);
        }
    }

    EXPECT_EQ (sim.apiCallCount (Sim::ApiCallKind::open), 1);
}

// Listed but refused (no permission, or another program holds it): an outcome of its own,
// at the end of the search as a missing device's, with nothing written.
TEST_F (EngineTest, DeviceThatCannotBeOpenedEndsWithNoAccess)
{
    sim.setOpenFails (true);
    start();

    ASSERT_TRUE (runUntil ([this] { return owner.failed > 0; }, 5000));
    EXPECT_EQ (owner.lastOutcome(), AttemptOutcome::Kind::noAccess);
    EXPECT_EQ (owner.failedAt - startedAt, std::chrono::milliseconds (2000));
    EXPECT_EQ (owner.phases, std::vector<AttemptPhase> { AttemptPhase::failed });
    EXPECT_TRUE (owner.statuses.isEmpty());
    EXPECT_EQ (sim.apiCallCount (Sim::ApiCallKind::openFailed), 1);
    EXPECT_TRUE (sim.writes().empty());

    // The next attempt on the same device, now open to this user, updates it.
    bootLoader.reset();
    sim.setOpenFails (false);
    start (":020000040000FA\n:0400000001020304F2\n:00000001FF\n");
    ASSERT_TRUE (runUntil ([this] { return owner.ended(); }, 5000));
    EXPECT_EQ (owner.lastOutcome(), AttemptOutcome::Kind::succeeded);
    EXPECT_TRUE (flashHoldsImage (imageText));
}

// Anything but 6, 1 fails on the next tick, and nothing is erased.
TEST_F (EngineTest, WrongBootInformationFails)
{
    const juce::uint8 cases[][2] = { { 1, 6 }, { 6, 0 }, { 0, 1 } };

    for (const auto& bootInfo : cases)
    {
        sim.reset();
        owner = {};
        sim.setBootInfo (bootInfo[0], bootInfo[1]);
        start();

        ASSERT_TRUE (runUntil ([this] { return owner.failed > 0; }, 5000));
        pump (200);
        EXPECT_EQ (owner.failed, 1);
        EXPECT_EQ (commandsOf (BootLoader::Erase), 0);
        EXPECT_EQ (owner.statuses[owner.statuses.size() - 1], "Checking device...");
        bootLoader.reset();
    }
}

namespace
{
    using RawWrites = std::vector<zel::devicesim::SimulatedBootloader::RawWrite>;

    // The milliseconds between the writes of one frame, the first counted from 'from'.
    std::vector<juce::int64> writeIntervals (const RawWrites& writes, const std::vector<juce::uint8>& frame,
                                             std::chrono::steady_clock::time_point from)
    {
        std::vector<juce::int64> intervals;

        for (const auto& w : writes)
        {
            if (w.bytes == frame)
            {
                intervals.push_back ((juce::int64) std::chrono::duration_cast<std::chrono::milliseconds> (w.time - from).count());
                from = w.time;
            }
        }

        return intervals;
    }
} // namespace

// Unanswered check-device: 30 transmissions, each once more than 200 ms has passed (201 ms on a
// millisecond clock), then only a status text one pass (1 ms) after the last. Engine time, exact.
TEST_F (EngineTest, UnansweredCheckDeviceReportsNoResponse)
{
    sim.setSilentForCode (BootLoader::CheckDevice);
    start();

    ASSERT_TRUE (runUntil ([this] { return owner.statuses.contains ("There was no response from device"); }, 9000));

    const auto writes = sim.writes();
    auto expected = std::vector<juce::int64> (30, 201);
    expected.front() = 0; // written as soon as the device is open
    EXPECT_EQ (writeIntervals (writes, frameFor (BootLoader::CheckDevice), startedAt), expected);
    EXPECT_EQ (owner.endedAt - writes.back().time, std::chrono::milliseconds (1));

    pump (300);
    EXPECT_EQ (owner.failed, 0);
    EXPECT_EQ (owner.succeeded, 0);
}

// Unanswered erase: 3 transmissions 5 s apart, then the status text; the attempt idles.
TEST_F (EngineTest, UnansweredEraseReportsNoResponse)
{
    sim.setSilentForCode (BootLoader::Erase);
    start();

    ASSERT_TRUE (runUntil ([this] { return owner.statuses.contains ("There was no response from device"); }, 14000));
    EXPECT_EQ (writesOf (BootLoader::Erase), 3);
    EXPECT_EQ (owner.failed, 0);
    EXPECT_EQ (owner.succeeded, 0);

    // The first once the check's answer is readable; then each once more than 5 s has passed.
    const auto writes = sim.writes();
    const std::vector<juce::int64> expected { 1, 5001, 5001 };
    EXPECT_EQ (writeIntervals (writes, frameFor (BootLoader::Erase), writes.front().time), expected);
    EXPECT_EQ (owner.endedAt - writes.back().time, std::chrono::milliseconds (1));
}

// Unplugged part-way: writes and reads fail, which shows as an unanswered program command.
TEST_F (EngineTest, UnpluggedWhileProgrammingReportsNoResponse)
{
    sim.setUnplugAfterProgramCommands (100);
    start();

    ASSERT_TRUE (runUntil ([this] { return owner.statuses.contains ("There was no response from device"); }, 14000));
    EXPECT_EQ (sim.programCommandCount(), 100);
    EXPECT_EQ (owner.succeeded, 0);
    EXPECT_EQ (owner.failed, 0);
    EXPECT_EQ (writesOf (BootLoader::Finish), 0);
}

// Bad CRCs are ignored and the retransmissions carry the update through.
TEST_F (EngineTest, RecoversFromBadCrcAndRetransmits)
{
    sim.setBadCrcAnswers (2);
    start();

    ASSERT_TRUE (runUntil ([this] { return owner.succeeded > 0; }, 60000));
    EXPECT_EQ (writesOf (BootLoader::CheckDevice), 3);
    EXPECT_TRUE (flashHoldsImage (embeddedImage()));
}

// A valid frame that is no answer to the command in flight (an unknown code, a Verify frame, the
// answer to another command) ends no retries and changes nothing: the retransmission carries on.
TEST_F (EngineTest, FramesThatAreNoAnswerAreIgnored)
{
    const std::function<void (Sim&)> strays[] = {
        [] (Sim& s) { s.setUnknownCodeAnswer (0x7e, 1); },
        [] (Sim& s) { s.setVerifyAnswer (0x01, 0xff, 1); },
        [] (Sim& s) { s.setVerifyAnswer (0x00, 0x00, 1); },
        [] (Sim& s) { s.setUnknownCodeAnswer (BootLoader::Erase, 1); },
        [] (Sim& s) { s.setUnknownCodeAnswer (BootLoader::Finish, 1); },
    };

    for (size_t i = 0; i < std::size (strays); ++i)
    {
        sim.reset();
        owner = {};
        strays[i] (sim);
        start();

        int ignored = 0;
        owner.onSucceeded = [&] { ignored = bootLoader->getIgnoredFrameCount(); bootLoader.reset(); };

        ASSERT_TRUE (runUntil ([this] { return owner.succeeded > 0; }, 60000)) << "stray " << i;
        EXPECT_EQ (ignored, 1) << "stray " << i;
        EXPECT_EQ (writesOf (BootLoader::CheckDevice), 2) << "stray " << i;
        EXPECT_EQ (writesOf (BootLoader::Erase), 1) << "stray " << i;
        EXPECT_TRUE (flashHoldsImage (embeddedImage())) << "stray " << i;
        EXPECT_FALSE (owner.statuses.joinIntoString ("|").contains ("CRC")) << "stray " << i;
        EXPECT_FALSE (owner.statuses.contains ("Verification passed successfully")) << "stray " << i;
    }
}

// Split answers, garbage before frames, late and duplicated answers still end in a written image.
TEST_F (EngineTest, ToleratesMessyAnswers)
{
    const std::function<void (Sim&)> faults[] = {
        [] (Sim& s) { s.setSplitAnswers(); },
        [] (Sim& s) { s.setGarbageBeforeFrames ({}); },
        [] (Sim& s) { s.setFailingReads (20); },
        [] (Sim& s) { s.setLateAnswer (300, 1); },
        [] (Sim& s) { s.setDoubleAnswers (1); },
    };

    for (size_t i = 0; i < std::size (faults); ++i)
    {
        sim.reset();
        owner = {};
        faults[i] (sim);
        start();

        ASSERT_TRUE (runUntil ([this] { return owner.succeeded > 0; }, 60000)) << "fault " << i;
        EXPECT_TRUE (flashHoldsImage (embeddedImage())) << "fault " << i;
    }
}

// A bad line in the middle of the image must not pass for a finished update.
TEST_F (EngineTest, BadLineInTheImageFailsTheAttempt)
{
    start (":020000040000fa\r\n:0400000001020304f2\r\nnot a record\r\n:0400040005060708d6\r\n:00000001ff\r\n");

    ASSERT_TRUE (runUntil ([this] { return owner.failed > 0; }, 5000));
    pump (200);
    EXPECT_TRUE (owner.statuses.contains ("Not a valid hex file."));
    EXPECT_EQ (owner.failed, 1);
    EXPECT_EQ (owner.succeeded, 0);
    EXPECT_EQ (writesOf (BootLoader::Finish), 0);
}

// An image that fails its check ends the attempt before the erase, whatever its fault, and the
// device is closed.
TEST_F (EngineTest, InvalidImageFailsBeforeTheErase)
{
    const char* const images[] = {
        "garbage\r\n:00000001ff\r\n",
        ":020000040000fa\r\n:0400000001020304f2\r\nnot a record\r\n:0400040005060708d6\r\n:00000001ff\r\n",
        ":020000040000fa\r\n:0400000001020304f3\r\n:00000001ff\r\n",        // checksum
        ":020000040000fa\r\n:0500000001020304f2\r\n:00000001ff\r\n",        // length byte
        ":020000040000fa\r\n:0400000001020304f2\r\n",                        // no end-of-file record
        ":00000001ff\r\n:0400000001020304f2\r\n",                            // end-of-file first
        ":020000040000fa\r\n:0400000001020304f2\r\n:0100000100fe\r\n",  // end-of-file record with data
        ":0100000400fb\r\n:0400000001020304f2\r\n:00000001ff\r\n",        // extended linear address of one byte
        ":020000040000fa\r\n:00000001ff\r\n",                            // no data to write
        "\r\n \r\n",
        "",
    };

    for (const auto* image : images)
    {
        sim.reset();
        owner = {};
        start (image);

        ASSERT_TRUE (runUntil ([this] { return owner.ended(); }, 5000)) << image;
        pump (100);
        EXPECT_EQ (owner.lastOutcome(), AttemptOutcome::Kind::invalidImage) << image;
        EXPECT_EQ (owner.failed, 1) << image;
        EXPECT_EQ (owner.statuses[owner.statuses.size() - 1], "Not a valid hex file.") << image;
        EXPECT_EQ (commandsOf (BootLoader::Erase), 0) << image;
        EXPECT_EQ (sim.openHandleCount(), 0) << image;
        bootLoader.reset();
    }
}

// Destroying the engine in any phase closes the device and shuts hidapi down after it.
TEST_F (EngineTest, DestructionInEveryPhaseClosesTheDevice)
{
    useRealTime(); // a shutdown race: the real clock and the real waits
    const int delaysMs[] = { 0, 1, 30, 80, 150, 400, 1200 };

    for (auto delay : delaysMs)
    {
        sim.reset();
        owner = {};
        sim.setLatency (2);
        start();
        pump (delay);
        bootLoader.reset();

        EXPECT_EQ (sim.openHandleCount(), 0) << delay;
        const auto calls = sim.apiCalls();

        if (sim.apiCallCount (Sim::ApiCallKind::open) > 0)
        {
            ASSERT_GE (calls.size(), 2u);
            EXPECT_EQ (calls[calls.size() - 2].kind, Sim::ApiCallKind::close) << delay;
            EXPECT_EQ (calls.back().kind, Sim::ApiCallKind::exit) << delay;
        }
    }
}

// A non-record line second in a program command is a damaged image too, not a line to skip.
TEST_F (EngineTest, BadSecondLineFailsTheAttempt)
{
    start (":020000040000fa\r\n:0400000001020304f2\r\n:0400040005060708de\r\nnot a record\r\n:00000001ff\r\n");

    ASSERT_TRUE (runUntil ([this] { return owner.failed > 0; }, 5000));
    pump (200);
    EXPECT_TRUE (owner.statuses.contains ("Not a valid hex file."));
    EXPECT_EQ (owner.succeeded, 0);
    EXPECT_EQ (writesOf (BootLoader::Finish), 0);
}

// A check-device answer so late that it arrives after the image is written must not erase the
// device while success is being reported.
TEST_F (EngineTest, LateCheckAnswerAfterProgrammingChangesNothing)
{
    sim.setLatency (20);
    sim.setLateAnswer (340, 1);
    start (":020000040000fa\r\n:0400000001020304f2\r\n:0400040005060708de\r\n:00000001ff\r\n");

    ASSERT_TRUE (runUntil ([this] { return owner.succeeded > 0; }, 5000));
    pump (500);
    EXPECT_EQ (commandsOf (BootLoader::Erase), 1);
    EXPECT_TRUE (flashHoldsImage (imageText));
}

namespace
{
    // Records as long as a command allows, full of the bytes that escaping doubles.
    std::string worstCaseImage()
    {
        const juce::uint8 escaped[] = { FrameCodec::FrameStart, FrameCodec::FrameEnd, FrameCodec::FrameEscape };
        std::string image = recordLine (0, 4, { 0x00, 0x00 });

        for (int i = 0; i < 40; ++i)
        {
            const int dataLength = i % 2 == 0 ? FrameCodec::maxRecordLength - 5 : 16;
            std::vector<juce::uint8> data ((size_t) dataLength, escaped[i % 3]);
            image += recordLine (0x1010 + 0x40 * i, 0, data);
        }

        return image + ":00000001ff\r\n";
    }
} // namespace

// Windows' hidapi fails a write longer than one report, which would pass for silence: every
// command frame, report id included, fits 65 bytes, and two records share a command only when
// they fit together. Over every bundled image and a worst case of escaped bytes; no record is cut.
TEST_F (EngineTest, EveryCommandFitsOneReport)
{
    const struct
    {
        const char* name;
        std::string image;
        bool allPairs; // the records go two by two, the last alone when their count is odd
    } images[] = {
        { "v11", { BinaryData::QH_ZEL_fw_v11_23082022_hex, (size_t) BinaryData::QH_ZEL_fw_v11_23082022_hexSize }, true },
        { "v10", { BinaryData::QH_ZEL_fw_v10_220322_hex, (size_t) BinaryData::QH_ZEL_fw_v10_220322_hexSize }, true },
        { "v10 beta", { BinaryData::QH_ZEL_fw_v10_220322_BETAONLY_hex, (size_t) BinaryData::QH_ZEL_fw_v10_220322_BETAONLY_hexSize }, true },
        { "worst case", worstCaseImage(), false },
    };

    for (const auto& c : images)
    {
        sim.reset();
        owner = {};
        start (c.image);

        ASSERT_TRUE (runUntil ([this] { return owner.ended(); }, 60000)) << c.name;
        ASSERT_EQ (owner.lastOutcome(), AttemptOutcome::Kind::succeeded) << c.name << ": " << owner.statuses.joinIntoString (" | ");
        EXPECT_TRUE (flashHoldsImage (c.image)) << c.name;
        EXPECT_TRUE (sim.recordErrors().empty()) << c.name;

        size_t longest = 0;

        for (const auto& w : sim.writes())
        {
            longest = std::max (longest, w.bytes.size());
            EXPECT_TRUE (w.accepted) << c.name;
        }

        EXPECT_LE (longest, (size_t) FrameCodec::maxFrameLength) << c.name;

        // The program payloads, back to back, are the image's records whole and in order.
        const auto records = rawRecords (c.image);
        std::vector<juce::uint8> sent, expected;
        int programs = 0;

        for (const auto& command : sim.commands())
        {
            if (command.code == BootLoader::Program)
            {
                sent.insert (sent.end(), command.payload.begin(), command.payload.end());
                ++programs;
            }
        }

        for (const auto& r : records)
            expected.insert (expected.end(), r.begin(), r.end());

        EXPECT_EQ (sent, expected) << c.name;

        if (c.allPairs)
        {
            EXPECT_EQ (programs, (int) (records.size() + 1) / 2) << c.name;
        }
        else
        {
            // Two of the 40 escaped records never fit one report together.
            EXPECT_GE (programs, 40) << c.name;
            EXPECT_LT (programs, (int) records.size()) << c.name << ": records that fit together were not paired";
        }
    }
}

// Blank lines are no records, wherever they are, and a data record longer than one command can
// carry goes as several of the same bytes: the device ends up holding what the file says, under a
// linear address across the end of a 64 KiB block and under a segment address wrapping within it.
TEST_F (EngineTest, BlankLinesAndLongRecordsWriteWhatTheFileSays)
{
    std::vector<juce::uint8> bytes32 (32), bytes40 (40);

    for (size_t i = 0; i < bytes40.size(); ++i)
        bytes40[i] = (juce::uint8) (0xa0 + i);

    for (size_t i = 0; i < bytes32.size(); ++i)
        bytes32[i] = (juce::uint8) i;

    const struct
    {
        const char* name;
        std::string image;
    } images[] = {
        { "blank lines", "\r\n" + recordLine (0, 4, { 0x1d, 0x00 }) + "\r\n  \t\r\n" + recordLine (0x10, 0, { 1, 2, 3, 4 }) + ":00000001ff  \r\n\r\n\r\n" },
        { "linear", recordLine (0, 4, { 0x1d, 0x00 }) + recordLine (0xfff0, 0, bytes32) + recordLine (0xffc8, 0, bytes40)
                    + recordLine (0x0100, 0, bytes32) + ":00000001ff\r\n" },
        { "segment", recordLine (0, 2, { 0x10, 0x00 }) + recordLine (0xfff0, 0, bytes40) + recordLine (0, 3, { 0, 0, 1, 0 })
                     + recordLine (0, 4, { 0x00, 0x02 }) + recordLine (0x0000, 0, bytes32) + ":00000001ff\r\n" },
    };

    for (const auto& c : images)
    {
        sim.reset();
        owner = {};
        start (c.image);

        ASSERT_TRUE (runUntil ([this] { return owner.ended(); }, 10000)) << c.name;
        ASSERT_EQ (owner.lastOutcome(), AttemptOutcome::Kind::succeeded) << c.name << ": " << owner.statuses.joinIntoString (" | ");
        EXPECT_TRUE (flashHoldsImage (c.image)) << c.name;
        EXPECT_TRUE (sim.recordErrors().empty()) << c.name;
        EXPECT_EQ (owner.progressValues.back(), 1.0) << c.name;

        for (const auto& w : sim.writes())
            EXPECT_LE (w.bytes.size(), (size_t) FrameCodec::maxFrameLength) << c.name;
    }
}
