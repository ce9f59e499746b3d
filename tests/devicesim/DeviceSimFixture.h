#pragma once

#include <devicesim/SimFrameCodec.h>
#include <devicesim/SimulatedBootloader.h>
#include "VirtualClock.h"

#include <gtest/gtest.h>
#include <hidapi.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zel::devicesim::test
{

using Bytes = std::vector<uint8_t>;

/** Resets the process-wide model around each test and talks to it through the hid_* API. */
class DeviceSimFixture : public ::testing::Test
{
protected:
    SimulatedBootloader& sim = SimulatedBootloader::instance();
    VirtualClock clock;
    hid_device* dev = nullptr;

    void SetUp() override
    {
        sim.configure();
    }

    void TearDown() override
    {
        if (dev != nullptr)
            hid_close (dev);

        sim.setClock (nullptr);
        sim.configure();
    }

    /** A device's flash never erased: the old firmware, with these cells programmed over it. */
    static FlashMap oldFirmwareWith (const FlashMap& cells)
    {
        SimFlash flash;

        for (const auto& [address, value] : cells)
            flash.program (address, value);

        return flash.cells();
    }

    /** The model on virtual time: exact, and a wait takes no wall time. Before any other setting. */
    void useVirtualClock()
    {
        sim.setClock (&clock);
    }

    /** A scenario (the ZEL_STANDIN items) added to the running model; the problem, when refused. */
    std::string applyScenario (const std::string& scenario)
    {
        auto config = sim.config();
        auto problem = config.applyScenario (scenario);

        if (problem.empty())
            sim.amend ([&config] (Config& c) { c = config; });

        return problem;
    }

    static std::string bootloaderPath (int index = 0)
    {
        return zel::devicesim::SimDevice::bootloader (index).path;
    }

    void openBootloader()
    {
        dev = hid_open_path (bootloaderPath().c_str());
        ASSERT_NE (dev, nullptr);
    }

    /** What a host writes for one command: report id 0, then the frame. */
    static Bytes hostWrite (uint8_t code, const Bytes& payload = {})
    {
        Bytes bytes { 0x00 };
        const auto frame = SimFrameCodec::encode (code, payload);
        bytes.insert (bytes.end(), frame.begin(), frame.end());
        return bytes;
    }

    int write (const Bytes& bytes)
    {
        return hid_write (dev, bytes.data(), bytes.size());
    }

    int send (uint8_t code, const Bytes& payload = {})
    {
        return write (hostWrite (code, payload));
    }

    /** One report (empty on timeout); a read error fails the test. */
    Bytes readReport (int timeoutMs = 1000)
    {
        Bytes buffer (512, 0xEE);
        const auto count = hid_read_timeout (dev, buffer.data(), buffer.size(), timeoutMs);
        EXPECT_GE (count, 0) << "hid_read_timeout failed";
        buffer.resize (static_cast<size_t> (count < 0 ? 0 : count));
        return buffer;
    }

    struct Decoded
    {
        std::vector<Bytes> bodies; // code + data of frames with good CRCs
        int invalid = 0;
    };

    static Decoded decode (const Bytes& stream)
    {
        Decoded result;
        SimFrameCodec decoder;

        for (auto byte : stream)
        {
            const auto outcome = decoder.push (byte);

            if (outcome == SimFrameCodec::Result::frame)
                result.bodies.push_back (decoder.body());
            else if (outcome == SimFrameCodec::Result::invalidFrame)
                ++result.invalid;
        }

        return result;
    }

    /** The single good answer body in the next report, or empty. */
    Bytes readAnswer (int timeoutMs = 1000)
    {
        const auto decoded = decode (readReport (timeoutMs));
        return decoded.bodies.size() == 1 ? decoded.bodies.front() : Bytes {};
    }
};

} // namespace zel::devicesim::test
