// The oracle against engines with a fault put in. This binary links with -Wl,--wrap=hid_write,
// the engine's one way to the device, so that a mutation below can change what the device
// receives from the real engine as a faulty engine would have sent it; the product's engine has
// no such seam. Each faulty engine still reports success, and the oracle must refuse it, judged
// by what the device holds: a success without an erase leaves the old firmware, a command sent
// again with other data leaves a cell programmed twice, and a dropped record leaves bytes blank.

#include "EngineHarness.h"

#include <devicesim/SimFrameCodec.h>
#include <gtest/gtest.h>
#include <hidapi.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <functional>

extern "C" int __real_hid_write (hid_device* dev, const unsigned char* data, size_t length);
extern "C" int __wrap_hid_write (hid_device* dev, const unsigned char* data, size_t length);

namespace
{
using Sim = zel::devicesim::SimulatedBootloader;
using Bytes = std::vector<uint8_t>;

/** What the device receives in place of one frame the engine wrote (code and payload): none,
        one or more frames. Empty: the engine as built. */
std::function<std::vector<Bytes> (const Bytes& body)> mutation;

int writeBody (hid_device* dev, const Bytes& body)
{
    Bytes report { 0x00 };
    const auto frame = zel::devicesim::SimFrameCodec::encode (body.front(), Bytes (body.begin() + 1, body.end()));
    report.insert (report.end(), frame.begin(), frame.end());
    report.resize (std::max<size_t> (report.size(), 65), 0);
    return __real_hid_write (dev, report.data(), report.size());
}

// The fuzzer's good image: programs [address 0, 4 bytes at 0], [4 bytes at 4, 8 bytes at 8],
// [address 1, 2 bytes at 0x10010], [end]. A script of no steps: the device answers each
// command at once and the attempt runs to its end.
std::string runHealthyUpdate()
{
    const uint8_t script[] = { 0x00 };
    return qhzel::fuzz::runEngineInput (script, sizeof (script));
}

bool isSecondProgram (const Bytes& body)
{
    static int programs = 0;

    if (Sim::instance().counts().commands == 0)
        programs = 0;

    return body.front() == Sim::codeProgram && ++programs == 2;
}

class OracleMutation : public ::testing::Test
{
protected:
    void TearDown() override
    {
        mutation = nullptr;
        Sim::instance().configure();
    }

    Sim& sim = Sim::instance();
};
} // namespace

extern "C" int __wrap_hid_write (hid_device* dev, const unsigned char* data, size_t length)
{
    zel::devicesim::SimFrameCodec decoder;
    Bytes body;

    for (size_t i = 1; i < length && body.empty(); ++i)
        if (decoder.push (data[i]) == zel::devicesim::SimFrameCodec::Result::frame)
            body = decoder.body();

    if (! mutation || body.empty())
        return __real_hid_write (dev, data, length);

    for (const auto& instead : mutation (body))
        if (writeBody (dev, instead) < 0)
            return -1;

    return (int) length;
}

TEST_F (OracleMutation, TheEngineAsBuiltPasses)
{
    mutation = [] (const Bytes& body) { return std::vector<Bytes> { body }; };
    EXPECT_EQ (runHealthyUpdate(), "");
    EXPECT_TRUE (sim.log().overwrites().empty());
}

TEST_F (OracleMutation, ASuccessWithoutAnEraseFails)
{
    // The erase never goes out, and the engine goes on as if it had been answered.
    mutation = [] (const Bytes& body) {
        if (body.front() != Sim::codeErase)
            return std::vector<Bytes> { body };

        auto answer = zel::devicesim::SimFrameCodec::encode (Sim::codeErase, {});
        answer.resize (64, 0);
        Sim::instance().injectInputReport (answer);
        return std::vector<Bytes> {};
    };

    EXPECT_EQ (runHealthyUpdate(), "success, but the device received no erase");

    // The ground truth: the old firmware is still there beside the image.
    const auto flash = sim.log().flash();
    const auto oldCell = flash.find (0x1D009000u);
    ASSERT_NE (oldCell, flash.end());
    EXPECT_EQ (oldCell->second, *zel::devicesim::SimFlash::oldFirmwareByte (0x1D009000u));
    EXPECT_NE (flash, qhzel::oracle::readImageBytes (qhzel::fuzz::goodImage).bytes);
}

TEST_F (OracleMutation, ACommandSentTwiceWithChangedDataFails)
{
    // The second program command goes out again with its first data byte changed to 0xFF: a cell
    // then keeps the AND of both, which is its first value, so only the record of cells
    // programmed twice shows it. The device leaves that copy unanswered, so the engine's
    // conversation runs on as before.
    mutation = [] (const Bytes& body) {
        if (! isSecondProgram (body))
            return std::vector<Bytes> { body };

        auto changed = body;
        const auto old = changed[5]; // code, length, address (2), type, then the data
        changed[5] = 0xFF;
        changed[changed[1] + 6u - 1] = (uint8_t) (changed[changed[1] + 6u - 1] + old - 0xFF);
        const auto next = (int) Sim::instance().counts().commands + 2;
        Sim::instance().amend ([next] (auto& c) { c.faults.push_back ({ .fault = zel::devicesim::Fault::silent, .atCommand = next, .times = 1 }); });
        return std::vector<Bytes> { body, changed };
    };

    EXPECT_EQ (runHealthyUpdate(), "success, but cell 0x00000004 was programmed again without an erase: 0xFF over 0xAA");
    EXPECT_EQ (sim.log().flash(), qhzel::oracle::readImageBytes (qhzel::fuzz::goodImage).bytes);
    const auto cells = sim.log().overwrites(); // the whole command, carried out twice
    EXPECT_EQ (cells.size(), 12u);
    EXPECT_EQ (std::count_if (cells.begin(), cells.end(), [] (const auto& c) { return c.held != c.programmed; }), 1);
}

TEST_F (OracleMutation, ADroppedRecordFails)
{
    // The second program command goes out with its first record only.
    mutation = [] (const Bytes& body) {
        if (! isSecondProgram (body))
            return std::vector<Bytes> { body };

        return std::vector<Bytes> { Bytes (body.begin(), body.begin() + 1 + body[1] + 5) };
    };

    EXPECT_EQ (runHealthyUpdate(), "success, but the flash does not hold the image");

    const auto flash = sim.log().flash();
    EXPECT_EQ (flash.count (0x0008u), 0u);
    EXPECT_EQ (flash.count (0x0004u), 1u);
}
