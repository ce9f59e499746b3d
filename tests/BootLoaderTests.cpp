#include "EngineFixture.h"
#include "HexRecordLine.h"

#include "BinaryData.h"

namespace
{
    using qhzel::oracle::recordBytes;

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
    const auto records = recordBytes (image);
    ASSERT_EQ (records.size(), 2593u);

    std::vector<zel::devicesim::SimLog::Command> programs;

    for (const auto& c : sim.log().commands)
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
    EXPECT_TRUE (sim.log().recordErrors.empty());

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

    for (const auto& w : sim.log().writes)
        if (w.bytes == frameFor (BootLoader::Finish))
            finishAt = w.time;

    EXPECT_EQ (finishAt - programs.back().time, std::chrono::milliseconds (1));
    EXPECT_EQ (owner.succeededAt, finishAt);

    // The device was closed and hidapi shut down after it.
    const auto calls = sim.log().apiCalls;
    ASSERT_GE (calls.size(), 2u);
    EXPECT_EQ (calls[calls.size() - 2].kind, zel::devicesim::ApiCallKind::close);
    EXPECT_EQ (calls.back().kind, zel::devicesim::ApiCallKind::exit);
    EXPECT_EQ (sim.counts().liveEnumerations, 0);
}

// On engine time: the search's 2 s are the 40th tick's moment exactly.
TEST_F (EngineTest, NoDeviceFailsAfterTwoSeconds)
{
    sim.amend ([&] (auto& c) { c.devices = zel::devicesim::SimDevice::bootloaders (0); });
    start();

    ASSERT_TRUE (runUntil ([this] { return owner.failed > 0; }, 5000));
    EXPECT_EQ (owner.lastOutcome(), AttemptOutcome::Kind::noDevice);
    EXPECT_EQ (owner.failedAt - startedAt, std::chrono::milliseconds (BootLoader::connectTicks * BootLoader::timerPeriodMs));

    pump (300);
    EXPECT_EQ (owner.failed, 1);
    EXPECT_EQ (owner.succeeded, 0);
    EXPECT_TRUE (owner.statuses.isEmpty());
    EXPECT_TRUE (sim.log().writes.empty());
}

TEST_F (EngineTest, OnlyTheFirstMatchingDeviceIsOpened)
{
    sim.configure ({ .devices = { zel::devicesim::SimDevice::bystander (0, 0x046d, 0xc52b), zel::devicesim::SimDevice::bootloader (0), zel::devicesim::SimDevice::bootloader (1) } });
    start();

    ASSERT_TRUE (runUntil ([this] { return owner.succeeded > 0; }, 60000));

    for (const auto& call : sim.log().apiCalls)
    {
        if (call.kind == zel::devicesim::ApiCallKind::open || call.kind == zel::devicesim::ApiCallKind::openFailed)
        {
            EXPECT_EQ (call.path, zel::devicesim::SimDevice::bootloader (0).path);
        }
    }

    EXPECT_EQ (sim.log().count (zel::devicesim::ApiCallKind::open), 1);
}

// The path a caller listed is opened as it is, without a listing of the engine's own.
TEST_F (EngineTest, GivenPathIsOpenedWithoutListing)
{
    sim.amend ([&] (auto& c) { c.devices = zel::devicesim::SimDevice::bootloaders (3); });
    devicePath = zel::devicesim::SimDevice::bootloader (2).path;
    start();

    ASSERT_TRUE (runUntil ([this] { return owner.succeeded > 0; }, 60000));
    EXPECT_EQ (sim.log().count (zel::devicesim::ApiCallKind::enumerate), 0);
    EXPECT_EQ (sim.log().count (zel::devicesim::ApiCallKind::open), 1);

    for (const auto& write : sim.log().writes)
        EXPECT_EQ (write.path, devicePath.toStdString());
}

// A given path that holds some other device is closed again unwritten: never another device.
TEST_F (EngineTest, GivenPathOfAnotherDeviceIsNeverKept)
{
    sim.configure ({ .devices = { zel::devicesim::SimDevice::bystander (1, zel::devicesim::bootloaderVendorId, 0x003f), zel::devicesim::SimDevice::bootloader (0) } });
    devicePath = zel::devicesim::SimDevice::bystander (1, 0, 0).path;
    start();

    ASSERT_TRUE (runUntil ([this] { return owner.failed > 0; }, 5000));
    EXPECT_TRUE (sim.log().writes.empty());
    EXPECT_EQ (sim.counts().openHandles, 0);
    EXPECT_EQ (sim.log().count (zel::devicesim::ApiCallKind::open), sim.log().count (zel::devicesim::ApiCallKind::close));
    EXPECT_TRUE (owner.statuses.isEmpty());
}

// Listed but refused (no permission, or another program holds it): an outcome of its own,
// at the end of the search as a missing device's, with nothing written.
TEST_F (EngineTest, DeviceThatCannotBeOpenedEndsWithNoAccess)
{
    sim.amend ([&] (auto& c) { c.openFails = true; });
    start();

    ASSERT_TRUE (runUntil ([this] { return owner.failed > 0; }, 5000));
    EXPECT_EQ (owner.lastOutcome(), AttemptOutcome::Kind::noAccess);
    EXPECT_EQ (owner.failedAt - startedAt, std::chrono::milliseconds (2000));
    EXPECT_EQ (owner.phases, std::vector<AttemptPhase> { AttemptPhase::failed });
    EXPECT_TRUE (owner.statuses.isEmpty());
    EXPECT_EQ (sim.log().count (zel::devicesim::ApiCallKind::openFailed), 1);
    EXPECT_TRUE (sim.log().writes.empty());

    // The next attempt on the same device, now open to this user, updates it.
    bootLoader.reset();
    sim.amend ([&] (auto& c) { c.openFails = false; });
    start (":020000040000FA\n:0400000001020304F2\n:00000001FF\n");
    ASSERT_TRUE (runUntil ([this] { return owner.ended(); }, 5000));
    EXPECT_EQ (owner.lastOutcome(), AttemptOutcome::Kind::succeeded);
    EXPECT_TRUE (flashHoldsImage (imageText));
}

namespace
{
    using RawWrites = std::vector<zel::devicesim::SimLog::Write>;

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
    sim.amend ([&] (auto& c) { c.faults.push_back ({ .fault = zel::devicesim::Fault::silent, .code = BootLoader::CheckDevice }); });
    start();

    ASSERT_TRUE (runUntil ([this] { return owner.statuses.contains ("There was no response from device"); }, 9000));

    const auto writes = sim.log().writes;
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
    sim.amend ([&] (auto& c) { c.faults.push_back ({ .fault = zel::devicesim::Fault::silent, .code = BootLoader::Erase }); });
    start();

    ASSERT_TRUE (runUntil ([this] { return owner.statuses.contains ("There was no response from device"); }, 14000));
    EXPECT_EQ (writesOf (BootLoader::Erase), 3);
    EXPECT_EQ (owner.failed, 0);
    EXPECT_EQ (owner.succeeded, 0);

    // The first once the check's answer is readable; then each once more than 5 s has passed.
    const auto writes = sim.log().writes;
    const std::vector<juce::int64> expected { 1, 5001, 5001 };
    EXPECT_EQ (writeIntervals (writes, frameFor (BootLoader::Erase), writes.front().time), expected);
    EXPECT_EQ (owner.endedAt - writes.back().time, std::chrono::milliseconds (1));
}

// Unplugged part-way: writes and reads fail, which shows as an unanswered program command.
TEST_F (EngineTest, UnpluggedWhileProgrammingReportsNoResponse)
{
    sim.amend ([&] (auto& c) { c.faults.push_back ({ .fault = zel::devicesim::Fault::vanish, .code = zel::devicesim::SimulatedBootloader::codeProgram, .skip = 100 }); });
    start();

    ASSERT_TRUE (runUntil ([this] { return owner.statuses.contains ("There was no response from device"); }, 14000));
    EXPECT_EQ (sim.counts().programCommands, 100);
    EXPECT_EQ (owner.succeeded, 0);
    EXPECT_EQ (owner.failed, 0);
    EXPECT_EQ (writesOf (BootLoader::Finish), 0);
}

// Bad CRCs are ignored and the retransmissions carry the update through.
TEST_F (EngineTest, RecoversFromBadCrcAndRetransmits)
{
    sim.amend ([&] (auto& c) { c.faults.push_back ({ .fault = zel::devicesim::Fault::badCrc, .times = 2 }); });
    start();

    ASSERT_TRUE (runUntil ([this] { return owner.succeeded > 0; }, 60000));
    EXPECT_EQ (writesOf (BootLoader::CheckDevice), 3);
    EXPECT_TRUE (flashHoldsImage (embeddedImage()));
}

namespace
{
    struct NamedImage
    {
        const char* name;
        std::string image;
    };

    void PrintTo (const NamedImage& row, std::ostream* os) { *os << row.name; }

    const NamedImage invalidImages[] = {
        { "garbage", "garbage\r\n:00000001ff\r\n" },
        { "bad_line", ":020000040000fa\r\n:0400000001020304f2\r\nnot a record\r\n:0400040005060708d6\r\n:00000001ff\r\n" },
        // A non-record line second in a program command is a damaged image too, not a line to skip.
        { "bad_second_line", ":020000040000fa\r\n:0400000001020304f2\r\n:0400040005060708de\r\nnot a record\r\n:00000001ff\r\n" },
        { "checksum", ":020000040000fa\r\n:0400000001020304f3\r\n:00000001ff\r\n" },
        { "length_byte", ":020000040000fa\r\n:0500000001020304f2\r\n:00000001ff\r\n" },
        { "no_end_of_file_record", ":020000040000fa\r\n:0400000001020304f2\r\n" },
        { "end_of_file_first", ":00000001ff\r\n:0400000001020304f2\r\n" },
        { "end_of_file_record_with_data", ":020000040000fa\r\n:0400000001020304f2\r\n:0100000100fe\r\n" },
        { "linear_address_of_one_byte", ":0100000400fb\r\n:0400000001020304f2\r\n:00000001ff\r\n" },
        { "no_data_to_write", ":020000040000fa\r\n:00000001ff\r\n" },
        { "blank_lines_only", "\r\n \r\n" },
        { "empty", "" },
    };

    class InvalidImage : public EngineTest,
                         public ::testing::WithParamInterface<NamedImage>
    {
    };
} // namespace

// An image that fails its check ends the attempt before the erase, whatever its fault, and the
// device is closed: a bad line must not pass for a finished update.
TEST_P (InvalidImage, FailsBeforeTheErase)
{
    start (GetParam().image);

    ASSERT_TRUE (runUntil ([this] { return owner.ended(); }, 5000));
    pump (200);
    EXPECT_EQ (owner.lastOutcome(), AttemptOutcome::Kind::invalidImage);
    EXPECT_EQ (owner.failed, 1);
    EXPECT_EQ (owner.succeeded, 0);
    EXPECT_EQ (writesOf (BootLoader::Finish), 0);
    EXPECT_EQ (owner.statuses[owner.statuses.size() - 1], "Not a valid hex file.");
    EXPECT_EQ (commandsOf (BootLoader::Erase), 0);
    EXPECT_EQ (sim.counts().openHandles, 0);
}

INSTANTIATE_TEST_SUITE_P (Engine, InvalidImage, ::testing::ValuesIn (invalidImages), [] (const auto& testInfo) { return std::string (testInfo.param.name); });

namespace
{
    class DestroyedEngine : public EngineTest,
                            public ::testing::WithParamInterface<int>
    {
    };
} // namespace

// Destroying the engine in any phase closes the device and shuts hidapi down after it.
TEST_P (DestroyedEngine, ClosesTheDevice)
{
    useRealTime(); // a shutdown race: the real clock and the real waits
    sim.amend ([&] (auto& c) { c.latencyUs = 2000; });
    start();
    pump (GetParam());
    bootLoader.reset();

    EXPECT_EQ (sim.counts().openHandles, 0);
    const auto calls = sim.log().apiCalls;

    if (sim.log().count (zel::devicesim::ApiCallKind::open) > 0)
    {
        ASSERT_GE (calls.size(), 2u);
        EXPECT_EQ (calls[calls.size() - 2].kind, zel::devicesim::ApiCallKind::close);
        EXPECT_EQ (calls.back().kind, zel::devicesim::ApiCallKind::exit);
    }
}

INSTANTIATE_TEST_SUITE_P (Engine, DestroyedEngine, ::testing::Values (0, 1, 30, 80, 150, 400, 1200),
                          [] (const auto& testInfo) { return "after_" + std::to_string (testInfo.param) + "_ms"; });

// A check-device answer so late that it arrives after the image is written must not erase the
// device while success is being reported.
TEST_F (EngineTest, LateCheckAnswerAfterProgrammingChangesNothing)
{
    sim.amend ([&] (auto& c) { c.latencyUs = 20000; c.faults.push_back ({ .fault = zel::devicesim::Fault::late, .atCommand = 1, .value = 340 }); });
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

namespace
{
    std::vector<juce::uint8> countingBytes (size_t size, int first)
    {
        std::vector<juce::uint8> bytes (size);

        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = (juce::uint8) (first + (int) i);

        return bytes;
    }

    enum class Commands
    {
        inPairs,            // the records whole and in order, two by two, the last alone when their count is odd
        pairedWhereTheyFit, // the records whole and in order, two together wherever they fit one report
        split               // a record longer than one command can carry goes as several of the same bytes
    };

    struct WholeImage
    {
        const char* name;
        std::string image;
        Commands commands;
    };

    void PrintTo (const WholeImage& row, std::ostream* os) { *os << row.name; }

    std::string bundled (const char* data, int size) { return { data, (size_t) size }; }

    std::vector<WholeImage> wholeImages()
    {
        const auto bytes32 = countingBytes (32, 0), bytes40 = countingBytes (40, 0xa0);

        return {
            { "v11", bundled (BinaryData::QH_ZEL_fw_v11_23082022_hex, BinaryData::QH_ZEL_fw_v11_23082022_hexSize), Commands::inPairs },
            { "v10", bundled (BinaryData::QH_ZEL_fw_v10_220322_hex, BinaryData::QH_ZEL_fw_v10_220322_hexSize), Commands::inPairs },
            { "v10_beta", bundled (BinaryData::QH_ZEL_fw_v10_220322_BETAONLY_hex, BinaryData::QH_ZEL_fw_v10_220322_BETAONLY_hexSize), Commands::inPairs },
            { "worst_case_of_escapes", worstCaseImage(), Commands::pairedWhereTheyFit },
            // Blank lines are no records, wherever they are.
            { "blank_lines", "\r\n" + recordLine (0, 4, { 0x1d, 0x00 }) + "\r\n  \t\r\n" + recordLine (0x10, 0, { 1, 2, 3, 4 }) + ":00000001ff  \r\n\r\n\r\n",
              Commands::inPairs },
            // Long records under a linear address across the end of a 64 KiB block, and under a
            // segment address wrapping within it.
            { "long_records_linear", recordLine (0, 4, { 0x1d, 0x00 }) + recordLine (0xfff0, 0, bytes32) + recordLine (0xffc8, 0, bytes40) + recordLine (0x0100, 0, bytes32) + ":00000001ff\r\n",
              Commands::split },
            { "long_records_segment", recordLine (0, 2, { 0x10, 0x00 }) + recordLine (0xfff0, 0, bytes40) + recordLine (0, 3, { 0, 0, 1, 0 }) + recordLine (0, 4, { 0x00, 0x02 }) + recordLine (0x0000, 0, bytes32) + ":00000001ff\r\n",
              Commands::split },
        };
    }

    class ImageWrittenWhole : public EngineTest,
                              public ::testing::WithParamInterface<WholeImage>
    {
    };
} // namespace

// The device ends up holding what the file says. Windows' hidapi fails a write longer than one
// report, which would pass for silence: every command frame, report id included, fits 65 bytes,
// and two records share a command only when they fit together; no record is cut.
TEST_P (ImageWrittenWhole, AsTheFileSays)
{
    const auto& c = GetParam();
    start (c.image);

    ASSERT_TRUE (runUntil ([this] { return owner.ended(); }, 60000));
    ASSERT_EQ (owner.lastOutcome(), AttemptOutcome::Kind::succeeded) << owner.statuses.joinIntoString (" | ");
    EXPECT_TRUE (flashHoldsImage (c.image));
    EXPECT_TRUE (sim.log().recordErrors.empty());
    EXPECT_EQ (owner.progressValues.back(), 1.0);

    size_t longest = 0;

    for (const auto& w : sim.log().writes)
    {
        longest = std::max (longest, w.bytes.size());
        EXPECT_TRUE (w.accepted);
    }

    EXPECT_LE (longest, (size_t) FrameCodec::maxFrameLength);

    if (c.commands == Commands::split)
        return; // the flash is the judge

    // The program payloads, back to back, are the image's records whole and in order.
    const auto records = recordBytes (c.image);
    std::vector<juce::uint8> sent, expected;
    int programs = 0;

    for (const auto& command : sim.log().commands)
    {
        if (command.code == BootLoader::Program)
        {
            sent.insert (sent.end(), command.payload.begin(), command.payload.end());
            ++programs;
        }
    }

    for (const auto& r : records)
        expected.insert (expected.end(), r.begin(), r.end());

    EXPECT_EQ (sent, expected);

    if (c.commands == Commands::inPairs)
    {
        EXPECT_EQ (programs, (int) (records.size() + 1) / 2);
    }
    else
    {
        // Two of the 40 escaped records never fit one report together.
        EXPECT_GE (programs, 40);
        EXPECT_LT (programs, (int) records.size()) << "records that fit together were not paired";
    }
}

INSTANTIATE_TEST_SUITE_P (Engine, ImageWrittenWhole, ::testing::ValuesIn (wholeImages()), [] (const auto& testInfo) { return std::string (testInfo.param.name); });
