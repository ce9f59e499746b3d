#include "EngineFixture.h"

namespace
{
    // How an attempt ended, in the wizard's terms: 5 after updateSucceeded, 8 after updateFailed,
    // 7 while the attempt is left idle with only a status text.
    enum class Flash
    {
        none,      // no device
        untouched, // the old firmware the device came with
        erased,
        partial,
        image
    };

    struct Row
    {
        const char* name;
        std::function<void (zel::devicesim::SimulatedBootloader&)> setUp;
        int step;
        const char* lastStatus;       // nullptr: no status text reached the owner
        int checks, erases, finishes; // frames written; -1: not checked
        Flash flash;
        int programs = -1; // program commands the device received; -1: not checked
        int ignored = -1;  // frames the engine ignored by the end; -1: not checked
        int timeoutMs = 20000;
        const char* image = nullptr; // nullptr: the embedded firmware
    };

    const char* const noResponse = "There was no response from device";

    // Silent at one command and at both of its retransmissions (each is a frame of its own).
    void silentFrom (zel::devicesim::SimulatedBootloader& sim, int index)
    {
        for (int i = index; i < index + 3; ++i)
            sim.amend ([i] (auto& c) { c.faults.push_back ({ .fault = zel::devicesim::Fault::silent, .atCommand = i, .times = 1 }); });
    }

    const Row rows[] = {
        { "no_device", [] (auto& s) { s.amend ([&] (auto& c) { c.devices = zel::devicesim::SimDevice::bootloaders (0); }); }, 8, nullptr, 0, 0, 0, Flash::none, 0 },
        { "two_devices", [] (auto& s) { s.amend ([&] (auto& c) { c.devices = zel::devicesim::SimDevice::bootloaders (2); }); }, 5, "Programming...", 1, 1, 1, Flash::image, 1297, 0 },
        { "other_devices_first", [] (auto& s) { s.configure ({ .devices = { zel::devicesim::SimDevice::bystander (0, 0x04d8, 0x003f), zel::devicesim::SimDevice::bootloader (0) } }); }, 5, "Programming...", 1, 1, 1, Flash::image, 1297, 0 },
        // Anything but 6, 1 fails on the next tick, and nothing is erased.
        { "wrong_boot_information", [] (auto& s) { s.amend ([&] (auto& c) { c.bootInfo = { 1, 6 }; }); }, 8, "Checking device...", 1, 0, 0, Flash::untouched, 0, 0 },
        { "wrong_boot_information_6_0", [] (auto& s) { s.amend ([&] (auto& c) { c.bootInfo = { 6, 0 }; }); }, 8, "Checking device...", 1, 0, 0, Flash::untouched, 0, 0 },
        { "wrong_boot_information_0_1", [] (auto& s) { s.amend ([&] (auto& c) { c.bootInfo = { 0, 1 }; }); }, 8, "Checking device...", 1, 0, 0, Flash::untouched, 0, 0 },
        { "silent_at_check_device", [] (auto& s) { s.amend ([&] (auto& c) { c.faults.push_back ({ .fault = zel::devicesim::Fault::silent, .code = BootLoader::CheckDevice }); }); }, 7, noResponse, 30, 0, 0, Flash::untouched, 0, 0 },
        { "silent_at_erase", [] (auto& s) { s.amend ([&] (auto& c) { c.faults.push_back ({ .fault = zel::devicesim::Fault::silent, .code = BootLoader::Erase }); }); }, 7, noResponse, 1, 3, 0, Flash::erased, 0, 0 },
        { "silent_at_first_program", [] (auto& s) { silentFrom (s, 3); }, 7, noResponse, 1, 1, 0, Flash::erased, 3, 0 }, // its two records are address records,
        { "silent_at_middle_program", [] (auto& s) { silentFrom (s, 600); }, 7, noResponse, 1, 1, 0, Flash::partial, 600, 0 },
        { "bad_crc_then_good", [] (auto& s) { s.amend ([&] (auto& c) { c.faults.push_back ({ .fault = zel::devicesim::Fault::badCrc, .times = 3 }); }); }, 5, "Programming...", 4, 1, 1, Flash::image, 1297 },
        { "garbage_before_frames", [] (auto& s) { s.amend ([&] (auto& c) { c.faults.push_back ({ .fault = zel::devicesim::Fault::garbage }); }); }, 5, "Programming...", 1, 1, 1, Flash::image, 1297 },
        { "split_frames", [] (auto& s) { s.amend ([&] (auto& c) { c.faults.push_back ({ .fault = zel::devicesim::Fault::split }); }); }, 5, "Programming...", 1, 1, 1, Flash::image, 1297 },
        { "reads_of_100_bytes", [] (auto& s) { s.amend ([&] (auto& c) { c.reportSize = 128; }); }, 7, noResponse, 30, 0, 0, Flash::untouched, 0 },
        { "read_errors", [] (auto& s) { s.amend ([&] (auto& c) { c.failingReads = 200; }); }, 5, "Programming...", -1, 1, 1, Flash::image },
        { "read_errors_20", [] (auto& s) { s.amend ([&] (auto& c) { c.failingReads = 20; }); }, 5, "Programming...", -1, 1, 1, Flash::image },
        { "unplugged_mid_programming", [] (auto& s) { s.amend ([&] (auto& c) { c.faults.push_back ({ .fault = zel::devicesim::Fault::vanish, .code = zel::devicesim::SimulatedBootloader::codeProgram, .skip = 300 }); }); }, 7, noResponse, 1, 1, 0, Flash::partial, 300 },
        // No answer to the command in flight (an unknown code, a Verify frame, the answer to
        // another command): ignored, and its retransmission is answered.
        { "unknown_answer_code", [] (auto& s) { s.amend ([&] (auto& c) { c.faults.push_back ({ .fault = zel::devicesim::Fault::unknownCode, .atCommand = 1, .bytes = { 0x7e } }); }); }, 5, "Programming...", 2, 1, 1, Flash::image, 1297, 1 },
        { "verify_answer", [] (auto& s) { s.amend ([&] (auto& c) { c.faults.push_back ({ .fault = zel::devicesim::Fault::verify, .atCommand = 1, .bytes = { 0x01, 0xff } }); }); }, 5, "Programming...", 2, 1, 1, Flash::image, 1297, 1 },
        { "verify_answer_0_0", [] (auto& s) { s.amend ([&] (auto& c) { c.faults.push_back ({ .fault = zel::devicesim::Fault::verify, .atCommand = 1, .bytes = { 0x00, 0x00 } }); }); }, 5, "Programming...", 2, 1, 1, Flash::image, 1297, 1 },
        { "erase_answer_to_check", [] (auto& s) { s.amend ([&] (auto& c) { c.faults.push_back ({ .fault = zel::devicesim::Fault::unknownCode, .atCommand = 1, .bytes = { BootLoader::Erase } }); }); }, 5, "Programming...", 2, 1, 1, Flash::image, 1297, 1 },
        { "finish_answer_to_check", [] (auto& s) { s.amend ([&] (auto& c) { c.faults.push_back ({ .fault = zel::devicesim::Fault::unknownCode, .atCommand = 1, .bytes = { BootLoader::Finish } }); }); }, 5, "Programming...", 2, 1, 1, Flash::image, 1297, 1 },
        { "unknown_code_at_program", [] (auto& s) { s.amend ([&] (auto& c) { c.faults.push_back ({ .fault = zel::devicesim::Fault::unknownCode, .atCommand = 500, .bytes = { 0x7e } }); }); }, 5, "Programming...", 1, 1, 1, Flash::image },
        { "verify_at_program", [] (auto& s) { s.amend ([&] (auto& c) { c.faults.push_back ({ .fault = zel::devicesim::Fault::verify, .atCommand = 500, .bytes = { 0, 0 } }); }); }, 5, "Programming...", 1, 1, 1, Flash::image },
        { "unknown_code_for_ever", [] (auto& s) { s.amend ([&] (auto& c) { c.faults.push_back ({ .fault = zel::devicesim::Fault::unknownCode, .bytes = { 0x7e } }); }); }, 7, noResponse, 30, 0, 0, Flash::untouched, 0 },
        // The check answer that comes after its retransmission's answer is stale: one erase only.
        { "late_answer", [] (auto& s) { s.amend ([&] (auto& c) { c.faults.push_back ({ .fault = zel::devicesim::Fault::late, .atCommand = 1, .value = 300 }); }); }, 5, "Programming...", 2, 1, 1, Flash::image, 1297 },
        { "duplicate_answer", [] (auto& s) { s.amend ([&] (auto& c) { c.faults.push_back ({ .fault = zel::devicesim::Fault::twice, .atCommand = 40 }); }); }, 5, "Programming...", 1, 1, -1, Flash::image },
        { "duplicate_answer_to_check", [] (auto& s) { s.amend ([&] (auto& c) { c.faults.push_back ({ .fault = zel::devicesim::Fault::twice, .atCommand = 1 }); }); }, 5, "Programming...", 1, 1, -1, Flash::image },
        // The image is checked whole before the erase: the device keeps what it had.
        { "bad_line_in_image", [] (auto&) {}, 8, "Not a valid hex file.", 1, 0, 0, Flash::untouched, 0, 0, 20000,
          ":020000040000fa\r\n:0400000001020304f2\r\n:0400040005060708de\r\n:0400080009101112b8\r\nnot a record\r\n:04000c00131415169e\r\n:00000001ff\r\n" },
    };

    void PrintTo (const Row& row, std::ostream* os)
    {
        *os << row.name;
    }

    class FaultMatrix : public EngineTest,
                        public ::testing::WithParamInterface<Row>
    {
    protected:
        int step() const { return owner.succeeded > 0 ? 5 : owner.failed > 0 ? 8
                                                                             : 7; }
    };
} // namespace

// On engine time (EngineFixture.h): the real schedules, in no wall time, the same on every run.
TEST_P (FaultMatrix, EndsAsStated)
{
    const auto& row = GetParam();
    row.setUp (sim);

    if (row.image != nullptr)
        start (row.image);
    else
        start();

    // An attempt that ends in a callback is done then; one left idle is done at its last text.
    const auto done = [&] {
        if (row.step != 7)
            return step() == row.step;

        return owner.statuses.contains (row.lastStatus);
    };

    ASSERT_TRUE (runUntil (done, row.timeoutMs)) << owner.statuses.joinIntoString (" | ");
    pump (300); // nothing further may follow

    EXPECT_EQ (step(), row.step);
    EXPECT_LE (owner.succeeded + owner.failed, 1);

    if (row.lastStatus == nullptr)
    {
        EXPECT_TRUE (owner.statuses.isEmpty());
    }
    else
    {
        EXPECT_EQ (owner.statuses[owner.statuses.size() - 1], row.lastStatus);
    }

    // No row's device sends a text of its own: none reaches the owner.
    EXPECT_FALSE (owner.statuses.joinIntoString ("|").contains ("CRC"));
    EXPECT_FALSE (owner.statuses.contains ("Verification passed successfully"));

    const std::pair<juce::uint8, int> frames[] = { { BootLoader::CheckDevice, row.checks },
                                                   { BootLoader::Erase, row.erases },
                                                   { BootLoader::Finish, row.finishes } };

    for (const auto& [code, expected] : frames)
    {
        if (expected >= 0)
        {
            EXPECT_EQ (writesOf (code), expected) << "frames of code " << (int) code;
        }
    }

    if (row.programs >= 0)
    {
        EXPECT_EQ (commandsOf (BootLoader::Program), row.programs);
    }

    if (row.ignored >= 0)
    {
        EXPECT_EQ (ignoredFrames, row.ignored);
    }

    const auto image = row.image != nullptr ? std::string (row.image) : embeddedImage();
    const auto flash = sim.log().flash();
    const auto holdsImage = flashHoldsImage (image);

    switch (row.flash)
    {
        case Flash::none: EXPECT_TRUE (flash.empty()); break;
        case Flash::untouched: EXPECT_EQ (flash, zel::devicesim::SimFlash().cells()); break;
        case Flash::erased: EXPECT_TRUE (flash.empty()); break;
        case Flash::partial:
            EXPECT_FALSE (flash.empty());
            EXPECT_FALSE (holdsImage);
            break;
        case Flash::image: EXPECT_TRUE (holdsImage); break;
    }

    // Whatever happened: the promises every attempt keeps, judged by what the device received.
    EXPECT_EQ (judgedByDevice (image), "");
}

INSTANTIATE_TEST_SUITE_P (Faults, FaultMatrix, ::testing::ValuesIn (rows), [] (const auto& testInfo) { return std::string (testInfo.param.name); });
