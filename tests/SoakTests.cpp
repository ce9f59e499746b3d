#include "EngineFixture.h"

namespace
{
    // A small well-formed image, so that a hundred attempts stay quick.
    std::string smallImage (int records)
    {
        auto line = [] (std::vector<int> bytes) {
            int sum = 0;

            for (auto b : bytes)
                sum += b;

            bytes.push_back ((0x100 - (sum & 0xff)) & 0xff);
            juce::String text (":");

            for (auto b : bytes)
                text << juce::String::toHexString (b).paddedLeft ('0', 2);

            return text.toStdString() + "\r\n";
        };

        std::string image = line ({ 0x02, 0x00, 0x00, 0x04, 0x1d, 0x00 });

        for (int r = 0; r < records; ++r)
        {
            const auto address = r * 16;
            std::vector<int> bytes { 0x10, (address >> 8) & 0xff, address & 0xff, 0x00 };

            for (int i = 0; i < 16; ++i)
                bytes.push_back ((r * 31 + i * 7) & 0xff);

            image += line (bytes);
        }

        return image + ":00000001ff\r\n";
    }
} // namespace

// A hundred attempts in one process: successes, failures, RETRYs, and engines destroyed in every
// phase. Every device opened is closed again, with hidapi shut down right after each close.
// On engine time (EngineFixture.h): each destruction falls at the moment its seed chose.
TEST_F (EngineTest, SoakOfAHundredAttempts)
{
    const auto image = smallImage (60);
    juce::Random random (20221708);
    int successes = 0, failures = 0, destroyed = 0;

    for (int attempt = 0; attempt < 100; ++attempt)
    {
        sim.configure();
        owner = {};

        switch (attempt % 5)
        {
            case 0: // a whole update
            case 1:
                start (image);
                ASSERT_TRUE (runUntil ([this] { return owner.succeeded > 0; }, 10000)) << attempt;
                ASSERT_TRUE (flashHoldsImage (image)) << attempt;
                ++successes;
                break;

            case 2: // a failed check, then RETRY: the failed engine goes before the next starts
                sim.amend ([&] (auto& c) { c.bootInfo = { 5, 0 }; });
                start (image);
                ASSERT_TRUE (runUntil ([this] { return owner.failed > 0; }, 5000)) << attempt;
                sim.amend ([&] (auto& c) { c.bootInfo = { 6, 1 }; });
                bootLoader.reset();
                start (image);
                ASSERT_TRUE (runUntil ([this] { return owner.succeeded > 0; }, 10000)) << attempt;
                ++failures;
                ++successes;
                break;

            default: // destroyed at a random moment: erasing, programming, finishing or idle
                // (a whole update takes 34 commands, 0 to 68 ms of engine time at these latencies)
                sim.amend ([&] (auto& c) { c.latencyUs = (random.nextInt (3)) * 1000; });
                start (image);
                pump (random.nextInt (70));
                bootLoader.reset();
                ++destroyed;
                break;
        }

        ASSERT_EQ (bootLoader, nullptr);
        ASSERT_EQ (sim.counts().openHandles, 0) << attempt;
        ASSERT_EQ (sim.counts().liveEnumerations, 0) << attempt;

        const auto calls = sim.log().apiCalls;
        int opens = 0, closes = 0;

        for (size_t i = 0; i < calls.size(); ++i)
        {
            opens += calls[i].kind == zel::devicesim::ApiCallKind::open ? 1 : 0;

            if (calls[i].kind == zel::devicesim::ApiCallKind::close)
            {
                ++closes;
                ASSERT_LT (i + 1, calls.size()) << attempt;
                ASSERT_EQ (calls[i + 1].kind, zel::devicesim::ApiCallKind::exit) << attempt;
            }
        }

        ASSERT_EQ (opens, closes) << attempt;
    }

    std::cout << "soak: " << successes << " successes, " << failures << " failures followed by RETRY, "
              << destroyed << " engines destroyed part-way\n";
}
