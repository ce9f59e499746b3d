#include "EngineFixture.h"

namespace
{
    /** Keeps what JUCE logs, such as a thread being killed by force. */
    struct CapturingLogger final : public juce::Logger
    {
        void logMessage (const juce::String& message) override
        {
            const juce::ScopedLock sl (lock);
            messages.add (message);
        }

        juce::StringArray taken()
        {
            const juce::ScopedLock sl (lock);
            return messages;
        }

        juce::CriticalSection lock;
        juce::StringArray messages;
    };

    /** An image long enough that loading it keeps the worker busy for far longer than a tick. */
    std::string longImage (int records)
    {
        std::string text;
        text.reserve ((size_t) records * 45 + 16);

        for (int i = 0; i < records; ++i)
            text += ":10000000000102030405060708090A0B0C0D0E0F78\r\n";

        return text + ":00000001FF\r\n";
    }
} // namespace

// The worker may be in a long step (a slow hidapi call on a real device; here, loading a very
// long image after the check-device answer) when its owner drops the engine. Destruction must
// wait for it: a worker killed by force goes on using the port and the engine after they are
// freed.
TEST_F (EngineTest, DestructionWaitsForABusyWorker)
{
    useRealTime(); // a shutdown race: the real clock and the real threads
    CapturingLogger logger;
    juce::Logger::setCurrentLogger (&logger);

    start (longImage (1000000));
    ASSERT_TRUE (runUntil ([this] { return commandsOf (BootLoader::CheckDevice) > 0; }, 5000));
    pump (20);
    bootLoader.reset();

    juce::Logger::setCurrentLogger (nullptr);

    for (const auto& message : logger.taken())
        EXPECT_FALSE (message.containsIgnoreCase ("kill")) << message;

    // The worker finished its step and then closed the device itself.
    EXPECT_EQ (sim.counts().openHandles, 0);
    const auto calls = sim.log().apiCalls;
    ASSERT_GE (calls.size(), 2u);
    EXPECT_EQ (calls[calls.size() - 2].kind, zel::devicesim::ApiCallKind::close);
    EXPECT_EQ (calls.back().kind, zel::devicesim::ApiCallKind::exit);
}
