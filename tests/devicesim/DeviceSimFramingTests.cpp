/*
 * Checks the wire format between host and device: CRC, escapes, padding, report size, and when an
 * answer becomes readable. Several tests write frames byte by byte instead of using the codec, so
 * that an error made alike in encoding and decoding cannot cancel out. Each write starts with
 * report id 0, which counts towards the length hid_write returns but is not part of the frame.
 * Timing is tested once on a virtual clock, where waits are exact, and once with a real second
 * thread.
 */
#include "DeviceSimFixture.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace zel::devicesim::test
{

using DeviceSimFraming = DeviceSimFixture;
using Clock = std::chrono::steady_clock;

TEST (DeviceSimCrc, MatchesXmodemCheckValueAndProtocolExamples)
{
    const std::string check = "123456789";
    EXPECT_EQ (SimFrameCodec::crc16 (reinterpret_cast<const uint8_t*> (check.data()), check.size()), 0x31C3);

    // The same values appear in the literal frames, low byte first: code 5 gives 0x50A5, sent as
    // A5 50.
    for (auto [code, crc] : { std::pair<uint8_t, uint16_t> { 1, 0x1021 }, { 2, 0x2042 }, { 5, 0x50A5 } })
        EXPECT_EQ (SimFrameCodec::crc16 (&code, 1), crc) << int (code);
}

TEST_F (DeviceSimFraming, LiteralCommandsGetLiteralAnswersInFullReports)
{
    openBootloader();

    // After the report id: 01 opens the frame, 10 01 is the escaped code, 21 the low CRC byte, 10
    // 10 the escaped high byte 0x10, and 04 closes it.
    const Bytes checkDevice { 0x00, 0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04 };
    const Bytes erase { 0x00, 0x01, 0x02, 0x42, 0x20, 0x04 };

    ASSERT_EQ (write (checkDevice), int (checkDevice.size()));
    // Body 01 06 01, CRC 0x8DB7 low byte first; the code and second info byte are escaped.
    Bytes expected { 0x01, 0x10, 0x01, 0x06, 0x10, 0x01, 0xB7, 0x8D, 0x04 };
    expected.resize (64, 0);
    EXPECT_EQ (readReport(), expected);

    ASSERT_EQ (write (erase), int (erase.size()));
    expected = { 0x01, 0x02, 0x42, 0x20, 0x04 };
    expected.resize (64, 0);
    EXPECT_EQ (readReport(), expected);

    const auto commands = sim.log().commands;
    ASSERT_EQ (commands.size(), 2u);
    EXPECT_EQ (commands[0].code, 1);
    EXPECT_TRUE (commands[0].payload.empty());
    EXPECT_EQ (commands[1].code, 2);
}

TEST_F (DeviceSimFraming, FinishAndUnknownCodesAreLoggedButNeverAnswered)
{
    openBootloader();
    ASSERT_EQ (write ({ 0x00, 0x01, 0x05, 0xA5, 0x50, 0x04 }), 6);
    // Control bytes in the payload travel escaped and must arrive intact.
    ASSERT_GT (send (0x09, { 0x01, 0x04, 0x10, 0x00, 0xFF }), 0);

    EXPECT_TRUE (readReport (40).empty());

    const auto commands = sim.log().commands;
    ASSERT_EQ (commands.size(), 2u);
    EXPECT_EQ (commands[0].code, 5);
    EXPECT_EQ (commands[1].code, 9);
    EXPECT_EQ (commands[1].payload, (Bytes { 0x01, 0x04, 0x10, 0x00, 0xFF }));
}

TEST_F (DeviceSimFraming, FrameAndEscapeStateCarryAcrossWrites)
{
    openBootloader();

    // The escape is the last byte of the first write; the escaped 0x01 opens the second.
    ASSERT_EQ (write ({ 0x00, 0x01, 0x10 }), 3);
    // The leading 0x00 is the report id and must not reach the decoder. The pending escape would
    // swallow it, and the 0x01 after it would then open a new frame.
    ASSERT_EQ (write ({ 0x00, 0x01, 0x21, 0x10, 0x10, 0x04 }), 6);

    EXPECT_EQ (readAnswer(), (Bytes { 0x01, 0x06, 0x01 }));
    EXPECT_EQ (sim.counts().invalidFrames, 0);
}

TEST_F (DeviceSimFraming, PaddingAndNoiseAroundFramesAreHarmless)
{
    openBootloader();

    auto padded = hostWrite (SimulatedBootloader::codeErase);
    // The largest write accepted: the report id and 64 bytes.
    padded.resize (65, 0);
    ASSERT_EQ (write (padded), 65);
    // Bytes before an unescaped 0x01 are dropped when it restarts the body.
    ASSERT_EQ (write ({ 0x00, 0x77, 0x33, 0x01, 0x02, 0x42, 0x20, 0x04, 0x00, 0x00 }), 10);

    EXPECT_EQ (readAnswer(), (Bytes { 0x02 }));
    EXPECT_EQ (readAnswer(), (Bytes { 0x02 }));
    EXPECT_EQ (sim.log().commands.size(), 2u);
}

TEST_F (DeviceSimFraming, BadOrShortFramesAreIgnoredAndTheNextFrameStillWorks)
{
    openBootloader();

    ASSERT_EQ (write ({ 0x00, 0x01, 0x10, 0x01, 0x21, 0x11, 0x04 }), 7); // CRC high byte wrong
    // The body is the single byte 0x05, which leaves no room for the two CRC bytes.
    ASSERT_EQ (write ({ 0x00, 0x01, 0x05, 0x04 }), 4);                   // too short
    EXPECT_TRUE (readReport (40).empty());
    EXPECT_TRUE (sim.log().commands.empty());
    EXPECT_EQ (sim.counts().invalidFrames, 2);

    ASSERT_GT (send (SimulatedBootloader::codeCheckDevice), 0);
    EXPECT_EQ (readAnswer(), (Bytes { 0x01, 0x06, 0x01 }));
}

TEST_F (DeviceSimFraming, RejectsWritesARealReportCouldNotCarry)
{
    openBootloader();

    Bytes tooLong (66, 0);
    EXPECT_EQ (write (tooLong), -1);
    // A sound erase frame follows the wrong id, so the empty command log shows that the id alone
    // was enough to refuse it.
    EXPECT_EQ (write ({ 0x02, 0x01, 0x02, 0x42, 0x20, 0x04 }), -1); // report id must be 0

    // Refused writes are logged too, marked as not accepted.
    const auto writes = sim.log().writes;
    ASSERT_EQ (writes.size(), 2u);
    EXPECT_FALSE (writes[0].accepted);
    EXPECT_FALSE (writes[1].accepted);
    EXPECT_TRUE (sim.log().commands.empty());
}

TEST_F (DeviceSimFraming, ReadCopiesAtMostOneReportAndReturnsTheCount)
{
    openBootloader();
    ASSERT_EQ (hid_set_nonblocking (dev, 1), 0);

    Bytes buffer (200, 0xEE);
    EXPECT_EQ (hid_read (dev, buffer.data(), buffer.size()), 0);

    ASSERT_GT (send (SimulatedBootloader::codeErase), 0);
    ASSERT_GT (send (SimulatedBootloader::codeErase), 0);
    // Reads no longer wait in nonblocking mode, so both answers need time to become readable
    // first.
    std::this_thread::sleep_for (std::chrono::milliseconds (20));

    // A short read uses up its whole report: the next one returns the second answer, not the other
    // 61 bytes of the first. The 0xEE at index 3 shows that nothing was written past the requested
    // count.
    EXPECT_EQ (hid_read (dev, buffer.data(), 3), 3);
    EXPECT_EQ (Bytes (buffer.begin(), buffer.begin() + 4), (Bytes { 0x01, 0x02, 0x42, 0xEE }));
    EXPECT_EQ (hid_read (dev, buffer.data(), buffer.size()), 64);
    EXPECT_EQ (hid_read (dev, buffer.data(), buffer.size()), 0);
}

// On virtual time: the latency and the waits are exact, and take no wall time.
TEST_F (DeviceSimFraming, AnswersBecomeReadableOnlyAfterTheLatency)
{
    using std::chrono::milliseconds;
    // The clock is set before the latency and before the device is opened, as the fixture asks.
    useVirtualClock();
    sim.amend ([&] (auto& c) { c.latencyUs = 80000; });
    openBootloader();
    Bytes buffer (64);

    const auto start = clock.now();
    ASSERT_GT (send (SimulatedBootloader::codeCheckDevice), 0);
    EXPECT_EQ (hid_read_timeout (dev, buffer.data(), buffer.size(), 0), 0);
    EXPECT_EQ (clock.now(), start);
    EXPECT_EQ (hid_read_timeout (dev, buffer.data(), buffer.size(), 20), 0);
    EXPECT_EQ (clock.now() - start, milliseconds (20)); // a read that found nothing waited its timeout

    // The time is counted from start, not added to the 20 ms already waited: 1 ms before the
    // answer is due there must still be nothing.
    clock.advanceTo (start + milliseconds (79));
    EXPECT_EQ (hid_read_timeout (dev, buffer.data(), buffer.size(), 0), 0);

    // Blocking mode is the default: hid_read waits for the answer, and no longer.
    EXPECT_EQ (hid_read (dev, buffer.data(), buffer.size()), 64);
    EXPECT_EQ (clock.now() - start, milliseconds (80));
    EXPECT_EQ (sim.log().writes.front().time, start);
}

TEST_F (DeviceSimFraming, BlockingReadOnAnotherThreadWakesForTheAnswer)
{
    openBootloader();
    constexpr int rounds = 100;
    // Both are shared with the host thread, which counts in one and signals its end through the
    // other.
    std::atomic<int> answered { 0 };
    std::atomic<bool> done { false };

    std::thread host ([this, &answered, &done] {
        for (int i = 0; i < rounds; ++i)
        {
            Bytes buffer (64);

            if (send (SimulatedBootloader::codeCheckDevice) <= 0
                || hid_read (dev, buffer.data(), buffer.size()) != 64)
                break;

            if (decode (buffer).bodies.size() == 1)
                ++answered;
        }

        // Set after a break as well, so that the loop below ends even when a round fails; answered
        // then falls short of rounds.
        done = true;
    });

    // Inspecting while the host thread works must be safe.
    while (! done.load())
    {
        (void) sim.log().writes;
        (void) sim.counts().openHandles;
    }

    // The totals are compared once the host thread has ended and nothing changes them any more.
    host.join();
    EXPECT_EQ (answered.load(), rounds);
    EXPECT_EQ (sim.log().commands.size(), size_t (rounds));
}

} // namespace zel::devicesim::test
