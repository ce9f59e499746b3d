/*
 * Disturbs the simulated bootloader with a planned fault, a changed setting or an unplug, sends it
 * frames through the hid_* calls and checks what a host would then read. A fault is chosen by
 * command number, command code or how often it may strike, and sim.amend adds it to a model that
 * SetUp has just reset. The tests hold the reports that arrive against the model's own log,
 * counters and flash, because a command can be carried out without being answered. Expected
 * silence is checked with short timeouts, so a passing run waits those out in full.
 */
#include "DeviceSimFixture.h"

#include <chrono>
#include <functional>
#include <thread>

namespace zel::devicesim::test
{

using Clock = std::chrono::steady_clock;

// No command has been sent when a test body starts, so the first checkDevice() is command number 1
// and the atCommand values can be read straight off the order of the sends.
class DeviceSimFaults : public DeviceSimFixture
{
protected:
    // The body of an undisturbed check answer once framing, escapes and CRC are gone: code 0x01,
    // then the two boot info bytes 6 and 1.
    const Bytes checkAnswer { 0x01, 0x06, 0x01 };

    void SetUp() override
    {
        // The reset comes first, so that the handle is opened on the freshly configured model.
        DeviceSimFixture::SetUp();
        openBootloader();
    }

    void checkDevice()
    {
        // A fatal assertion leaves just this helper: the calling test carries on after a failed
        // send.
        ASSERT_GT (send (SimulatedBootloader::codeCheckDevice), 0);
    }
};

TEST_F (DeviceSimFaults, SilentAtOneCommandOnly)
{
    // Numbers start at 1, so 2 hits the middle one of the three commands. The answers are
    // identical, so it is their number, two and then silence, that shows one was held back; the
    // log still counts three.
    sim.amend ([&] (auto& c) { c.faults.push_back ({ .fault = zel::devicesim::Fault::silent, .atCommand = 2 }); });

    for (int i = 0; i < 3; ++i)
        checkDevice();

    EXPECT_EQ (readAnswer(), checkAnswer);
    EXPECT_EQ (readAnswer(), checkAnswer); // the third command's answer
    EXPECT_TRUE (readReport (60).empty());
    EXPECT_EQ (sim.log().commands.size(), 3u);
}

TEST_F (DeviceSimFaults, SilentForACodeStillCarriesTheCommandOut)
{
    sim.amend ([&] (auto& c) { c.faults.push_back ({ .fault = zel::devicesim::Fault::silent, .code = SimulatedBootloader::codeProgram }); });

    // One data record: 1 byte at offset 0x0000, type 0, value 0x55, checksum 0xAA (0x01 + 0x55 +
    // 0xAA = 0x100). The flash must hold it although no answer comes.
    ASSERT_GT (send (SimulatedBootloader::codeProgram, { 0x01, 0x00, 0x00, 0x00, 0x55, 0xAA }), 0);
    EXPECT_TRUE (readReport (60).empty());
    EXPECT_EQ (sim.log().flash(), oldFirmwareWith ({ { 0u, 0x55 } }));

    checkDevice();
    EXPECT_EQ (readAnswer(), checkAnswer);
}

TEST_F (DeviceSimFaults, BadCrcOnlyForTheFirstAnswers)
{
    sim.amend ([&] (auto& c) { c.faults.push_back ({ .fault = zel::devicesim::Fault::badCrc, .times = 2 }); });

    for (int i = 0; i < 3; ++i)
        checkDevice();

    for (int i = 0; i < 2; ++i)
    {
        // A damaged answer still arrives as a whole frame, so the decoder counts exactly one
        // invalid frame instead of finding nothing. After two of them the fault is used up and the
        // third answer is good.
        const auto decoded = decode (readReport());
        EXPECT_TRUE (decoded.bodies.empty());
        EXPECT_EQ (decoded.invalid, 1);
    }

    EXPECT_EQ (readAnswer(), checkAnswer);
}

TEST_F (DeviceSimFaults, AnswerContentFaults)
{
    struct Case
    {
        const char* name;
        std::function<void (SimulatedBootloader&)> configure;
        Bytes expectedBody;
        // Where the frame's opening 0x01 stands in the report: 0 normally, 3 when garbage bytes
        // precede it.
        size_t frameOffset;
    };

    // The first two rows show what .bytes replaces: for unknownCode the code (0x01 becomes 0x7E,
    // the info bytes stay), for verify the data behind code 0x04. The garbage row expects the
    // normal body, as the decoder must skip what precedes the frame.
    const Case cases[] = {
        { "unknown code", [] (auto& s) { s.amend ([&] (auto& c) { c.faults.push_back ({ .fault = zel::devicesim::Fault::unknownCode, .bytes = { 0x7E } }); }); }, { 0x7E, 0x06, 0x01 }, 0 },
        { "verify", [] (auto& s) { s.amend ([&] (auto& c) { c.faults.push_back ({ .fault = zel::devicesim::Fault::verify, .bytes = { 0xAB, 0xCD } }); }); }, { 0x04, 0xAB, 0xCD }, 0 },
        { "garbage first", [] (auto& s) { s.amend ([&] (auto& c) { c.faults.push_back ({ .fault = zel::devicesim::Fault::garbage }); }); }, checkAnswer, 3 },
        { "wrong boot info", [] (auto& s) { s.amend ([&] (auto& c) { c.bootInfo = { 5, 0 }; }); }, { 0x01, 0x05, 0x00 }, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        hid_close (dev);
        dev = nullptr;
        // Each row appends its fault to the configuration, so without this reset the faults of
        // earlier rows would still be in force.
        sim.configure();
        openBootloader();
        c.configure (sim);
        checkDevice();

        const auto report = readReport();
        ASSERT_EQ (report.size(), 64u);
        EXPECT_EQ (report[c.frameOffset], 0x01);
        const auto decoded = decode (report);
        ASSERT_EQ (decoded.bodies.size(), 1u);
        EXPECT_EQ (decoded.bodies[0], c.expectedBody);
    }
}

TEST_F (DeviceSimFaults, SplitAnswerIsWholeOnlyAcrossBothReports)
{
    // Splitting after two bytes leaves the escape for the code at the end of the first report.
    sim.amend ([&] (auto& c) { c.faults.push_back ({ .fault = zel::devicesim::Fault::split, .atCommand = 0, .value = 2 }); });
    checkDevice();

    const auto first = readReport();
    const auto second = readReport();
    ASSERT_EQ (first.size(), 64u);
    ASSERT_EQ (second.size(), 64u);
    // The first part stands at the end of its report, behind the padding. Zeros after the 0x10
    // would be taken as the escaped byte, and the joined stream could not decode.
    EXPECT_EQ (first[62], 0x01);
    EXPECT_EQ (first[63], 0x10);

    EXPECT_TRUE (decode (first).bodies.empty());
    EXPECT_TRUE (decode (second).bodies.empty());

    auto both = first;
    both.insert (both.end(), second.begin(), second.end());
    const auto decoded = decode (both);
    ASSERT_EQ (decoded.bodies.size(), 1u);
    EXPECT_EQ (decoded.bodies[0], checkAnswer);
}

TEST_F (DeviceSimFaults, DoubleAnswerQueuesTheSameReportTwice)
{
    sim.amend ([&] (auto& c) { c.faults.push_back ({ .fault = zel::devicesim::Fault::twice }); });
    checkDevice();

    const auto first = readReport();
    EXPECT_EQ (readReport(), first);
    EXPECT_EQ (decode (first).bodies, std::vector<Bytes> { checkAnswer });
    EXPECT_TRUE (readReport (40).empty());
}

TEST_F (DeviceSimFaults, LateAnswerIsOvertakenByTheNextOne)
{
    sim.amend ([&] (auto& c) { c.faults.push_back ({ .fault = zel::devicesim::Fault::late, .atCommand = 1, .value = 150 }); });
    const auto start = Clock::now();
    checkDevice();
    // The erase is sent while the check answer is still held back for 150 ms, so its answer is
    // read first although its command came second.
    ASSERT_GT (send (SimulatedBootloader::codeErase), 0);

    EXPECT_EQ (readAnswer(), (Bytes { SimulatedBootloader::codeErase }));
    EXPECT_EQ (readAnswer(), checkAnswer);
    EXPECT_GE (Clock::now() - start, std::chrono::milliseconds (150));
}

TEST_F (DeviceSimFaults, FailingReadsThenRecovery)
{
    sim.amend ([&] (auto& c) { c.failingReads = 2; });
    checkDevice();
    // Gives the answer time to be queued, so the two failures that follow are not due to an empty
    // queue. The third read still finds the report: a failed read does not use it up.
    std::this_thread::sleep_for (std::chrono::milliseconds (10));

    Bytes buffer (64);
    EXPECT_EQ (hid_read (dev, buffer.data(), buffer.size()), -1);
    EXPECT_STRNE (hid_error (dev), L"Success");
    EXPECT_EQ (hid_read_timeout (dev, buffer.data(), buffer.size(), 100), -1);
    EXPECT_EQ (hid_read (dev, buffer.data(), buffer.size()), 64);
}

TEST_F (DeviceSimFaults, LongReports)
{
    sim.amend ([&] (auto& c) { c.reportSize = 128; });
    checkDevice();
    checkDevice();

    Bytes buffer (256);
    EXPECT_EQ (hid_read_timeout (dev, buffer.data(), buffer.size(), 1000), 128);
    // A buffer shorter than the report gets as much as fits, here 64 of 128 bytes. Two commands
    // were sent because each read takes one report.
    EXPECT_EQ (hid_read_timeout (dev, buffer.data(), 64, 1000), 64);
}

TEST_F (DeviceSimFaults, UnplugAfterProgramCommands)
{
    // With skip = 2 two program commands are carried out and answered. After that the device is
    // gone for whatever comes next, even the check command, so programCommands stays at 2 and the
    // third record never reaches the flash.
    sim.amend ([&] (auto& c) { c.faults.push_back ({ .fault = zel::devicesim::Fault::vanish, .code = zel::devicesim::SimulatedBootloader::codeProgram, .skip = 2 }); });

    const Bytes records[] = { { 0x01, 0x00, 0x00, 0x00, 0x55, 0xAA },
                              { 0x01, 0x00, 0x10, 0x00, 0x55, 0x9A },
                              { 0x01, 0x00, 0x20, 0x00, 0x55, 0x8A } };

    for (int i = 0; i < 2; ++i)
    {
        ASSERT_GT (send (SimulatedBootloader::codeProgram, records[i]), 0);
        EXPECT_EQ (readAnswer(), (Bytes { SimulatedBootloader::codeProgram }));
    }

    EXPECT_EQ (send (SimulatedBootloader::codeCheckDevice), -1);
    EXPECT_EQ (send (SimulatedBootloader::codeProgram, records[2]), -1);
    Bytes buffer (64);
    EXPECT_EQ (hid_read_timeout (dev, buffer.data(), buffer.size(), 10), -1);

    EXPECT_TRUE (sim.counts().unplugged);
    EXPECT_EQ (sim.counts().programCommands, 2);
    EXPECT_EQ (sim.log().flash(), oldFirmwareWith ({ { 0x00u, 0x55 }, { 0x10u, 0x55 } }));
    EXPECT_EQ (hid_enumerate (zel::devicesim::bootloaderVendorId, zel::devicesim::bootloaderProductId), nullptr);
    EXPECT_EQ (hid_open_path (bootloaderPath().c_str()), nullptr);
}

TEST_F (DeviceSimFaults, UnplugWakesABlockedReader)
{
    int result = 0;
    std::thread reader ([this, &result] {
        Bytes buffer (64);
        result = hid_read (dev, buffer.data(), buffer.size());
    });

    // Lets the reader get into its blocking hid_read before the device goes away; otherwise the
    // wake-up itself would not be exercised.
    std::this_thread::sleep_for (std::chrono::milliseconds (30));
    sim.unplug();
    // The join also makes result readable here without a race.
    reader.join();
    EXPECT_EQ (result, -1);
}

TEST_F (DeviceSimFaults, LostCommandIsNeverSeenButItsRetransmissionIs)
{
    sim.amend ([&] (auto& c) { c.faults.push_back ({ .fault = zel::devicesim::Fault::lost, .atCommand = 2, .times = 1 }); });

    checkDevice();
    EXPECT_EQ (readAnswer(), checkAnswer);
    checkDevice(); // lost: the write succeeds, nothing is carried out or answered
    EXPECT_TRUE (readReport (60).empty());
    checkDevice(); // sent again: it takes the lost one's number
    EXPECT_EQ (readAnswer(), checkAnswer);

    // A lost command has its own counter and uses up no number, so the log holds the commands 1
    // and 2, and 2 is the retransmission.
    EXPECT_EQ (sim.counts().lostCommands, 1);
    ASSERT_EQ (sim.log().commands.size(), 2u);
    EXPECT_EQ (sim.log().commands[1].index, 2);

    // A finish is never lost: no host could tell.
    sim.amend ([&] (auto& c) { c.faults.push_back ({ .fault = zel::devicesim::Fault::lost, .atCommand = 3, .times = 1 }); });
    ASSERT_GT (send (SimulatedBootloader::codeFinish), 0);
    EXPECT_EQ (sim.log().commands.size(), 3u);
}

TEST_F (DeviceSimFaults, StrayBytesAloneBeforeOrAfterTheFrame)
{
    // encode takes the code apart from the payload, so the body is divided after its first byte.
    const auto frame = [] (const Bytes& body) { return SimFrameCodec::encode (body[0], Bytes (body.begin() + 1, body.end())); };
    const auto padded = [] (Bytes bytes) { bytes.resize (64, 0); return bytes; };

    Bytes before { 0x04 };
    const auto answer = frame (checkAnswer);
    before.insert (before.end(), answer.begin(), answer.end());
    auto after = answer;
    after.push_back (0x10);

    // The reports show what each value of where means: 0 puts the byte in a report after the
    // answer, 1 right before the frame, 2 right after it, 3 in a report ahead of the answer.
    const struct
    {
        uint8_t byte;
        int where;
        std::vector<Bytes> reports;
    } cases[] = {
        { 0x04, 0, { padded (answer), padded ({ 0x04 }) } },
        { 0x04, 1, { padded (before) } },
        { 0x10, 2, { padded (after) } },
        { 0x01, 3, { padded ({ 0x01 }), padded (answer) } },
    };

    for (const auto& c : cases)
    {
        hid_close (dev);
        // Configuring anew also restarts the command numbers, which is why atCommand = 1 fits
        // every round.
        sim.configure ({ .faults = { { .fault = Fault::stray, .atCommand = 1, .bytes = { c.byte }, .value = c.where } } });
        openBootloader();
        checkDevice();

        for (const auto& expected : c.reports)
            EXPECT_EQ (readReport (200), expected) << "where " << c.where;

        EXPECT_TRUE (readReport (30).empty());
    }
}

TEST_F (DeviceSimFaults, TwoAnswersInOneReport)
{
    sim.amend ([&] (auto& c) { c.faults.push_back ({ .fault = zel::devicesim::Fault::twoInReport, .atCommand = 1 }); });
    checkDevice();
    // readAnswer() would return an empty body here, since it accepts a report with exactly one
    // good frame.
    EXPECT_EQ (decode (readReport()).bodies, (std::vector<Bytes> { checkAnswer, checkAnswer }));
    EXPECT_TRUE (readReport (30).empty());
}

TEST_F (DeviceSimFaults, VanishAtACommand)
{
    sim.amend ([&] (auto& c) { c.faults.push_back ({ .fault = zel::devicesim::Fault::vanish, .atCommand = 2 }); });
    checkDevice();
    EXPECT_EQ (readAnswer(), checkAnswer);

    // The command that triggers the fault fails as a write and is not logged, so the log keeps the
    // first one alone.
    EXPECT_EQ (send (SimulatedBootloader::codeCheckDevice), -1);
    EXPECT_TRUE (sim.counts().unplugged);
    Bytes buffer (64);
    EXPECT_EQ (hid_read (dev, buffer.data(), buffer.size()), -1);
    EXPECT_EQ (sim.log().commands.size(), 1u);
}

} // namespace zel::devicesim::test
