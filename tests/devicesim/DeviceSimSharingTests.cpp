#include "DeviceSimFixture.h"

namespace zel::devicesim::test
{

namespace
{
    class DeviceSimSharing : public DeviceSimFixture
    {
    protected:
        void TearDown() override
        {
            for (auto* other : { second, elsewhere })
                if (other != nullptr)
                    hid_close (other);

            DeviceSimFixture::TearDown();
        }

        static Bytes readFrom (hid_device* handle)
        {
            Bytes buffer (512, 0);
            const auto count = hid_read_timeout (handle, buffer.data(), buffer.size(), 1000);
            buffer.resize (static_cast<size_t> (count < 0 ? 0 : count));
            return buffer;
        }

        hid_device* second = nullptr;
        hid_device* elsewhere = nullptr;
    };
} // namespace

// As on a hidraw node: every handle open on the device gets every answer, whoever wrote, and the
// device receives the reports of all its handles as one stream.
TEST_F (DeviceSimSharing, EveryHandleGetsEveryAnswerAndEveryWriteReachesTheDevice)
{
    sim.amend ([&] (auto& c) { c.devices = zel::devicesim::SimDevice::bootloaders (2); });
    openBootloader();
    second = hid_open_path (bootloaderPath().c_str());
    elsewhere = hid_open_path (bootloaderPath (1).c_str());
    ASSERT_NE (second, nullptr);
    ASSERT_NE (elsewhere, nullptr);

    ASSERT_GT (send (SimulatedBootloader::codeCheckDevice), 0);
    const Bytes answer { SimulatedBootloader::codeCheckDevice, 6, 1 };
    EXPECT_EQ (readAnswer(), answer);
    EXPECT_EQ (decode (readFrom (second)).bodies, std::vector<Bytes> { answer });

    // A frame begun through one handle and ended through the other is one command.
    const auto frame = hostWrite (SimulatedBootloader::codeErase);
    ASSERT_EQ (write (Bytes (frame.begin(), frame.begin() + 3)), 3);
    Bytes rest { 0x00 };
    rest.insert (rest.end(), frame.begin() + 3, frame.end());
    ASSERT_EQ (hid_write (second, rest.data(), rest.size()), static_cast<int> (rest.size()));

    EXPECT_EQ (readAnswer(), Bytes { SimulatedBootloader::codeErase });
    EXPECT_EQ (decode (readFrom (second)).bodies, std::vector<Bytes> { Bytes { SimulatedBootloader::codeErase } });
    EXPECT_EQ (sim.counts().commands, 2u);

    // The other device heard nothing of it.
    Bytes nothing (64, 0);
    EXPECT_EQ (hid_read_timeout (elsewhere, nothing.data(), nothing.size(), 0), 0);
}

} // namespace zel::devicesim::test
