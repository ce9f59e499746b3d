// Times a whole update of the embedded image against the device stand-in and measures what the
// worker thread costs while it sits connected and idle. Prints figures; asserts nothing.

#include "device/BootLoader.h"
#include "resources/ZelProduct.h"

#include <devicesim/SimulatedBootloader.h>
#include <juce_events/juce_events.h>

#include <pthread.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

namespace
{
    using Sim = zel::devicesim::SimulatedBootloader;
    using Clock = std::chrono::steady_clock;

    constexpr int vendorId = ZelProduct::vendorId;
    constexpr int productId = ZelProduct::productId;
    constexpr int idleMeasureMs = 2000;

    struct BenchOwner final : public BootLoaderOwner
    {
        void showStatusText (const juce::String&) override {}
        void progressChanged (int, int) override {}

        void attemptEnded (const AttemptOutcome& outcome) override
        {
            if (outcome.succeeded())
                succeededAt = Clock::now();

            succeeded = outcome.succeeded();
            failed = ! outcome.succeeded();
        }

        bool succeeded = false;
        bool failed = false;
        Clock::time_point succeededAt;
    };

    bool runUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

        while (! condition())
        {
            if (Clock::now() > deadline)
                return false;

            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }

        return true;
    }

    double cpuMs (clockid_t clock)
    {
        timespec ts {};
        clock_gettime (clock, &ts);
        return (double) ts.tv_sec * 1000.0 + (double) ts.tv_nsec / 1.0e6;
    }

    /** CPU milliseconds per second of the worker alone and of the whole process, while the
        message loop keeps running (as it would in the app). */
    void printIdleCpu (const char* label, BootLoader& bootLoader)
    {
        clockid_t workerClock {};

        if (pthread_getcpuclockid ((pthread_t) bootLoader.getThreadId(), &workerClock) != 0)
        {
            std::printf ("%s: idle worker CPU n/a (no thread clock)\n", label);
            return;
        }

        const auto worker0 = cpuMs (workerClock);
        const auto process0 = cpuMs (CLOCK_PROCESS_CPUTIME_ID);
        const auto wall0 = Clock::now();

        juce::MessageManager::getInstance()->runDispatchLoopUntil (idleMeasureMs);

        const auto seconds = std::chrono::duration<double> (Clock::now() - wall0).count();
        std::printf ("%s: idle worker CPU %.1f ms/s\n", label, (cpuMs (workerClock) - worker0) / seconds);
        std::printf ("%s: idle process CPU %.1f ms/s\n", label, (cpuMs (CLOCK_PROCESS_CPUTIME_ID) - process0) / seconds);
    }

    bool benchmarkUpdate (int latencyMs)
    {
        auto& sim = Sim::instance();
        sim.reset();
        sim.setLatency (latencyMs);

        BenchOwner owner;
        const auto startedAt = Clock::now();
        auto bootLoader = std::make_unique<BootLoader> (owner, vendorId, productId, ZelProduct::firmwareImage(), ZelProduct::firmwareImageSize());

        if (! runUntil ([&] { return owner.succeeded || owner.failed; }, 300000) || owner.failed)
        {
            std::printf ("latency %d ms: update did not succeed\n", latencyMs);
            return false;
        }

        // Every command but the final one is answered.
        int exchanges = 0;

        for (const auto& c : sim.commands())
            exchanges += c.code != Sim::codeFinish ? 1 : 0;

        const auto wallMs = std::chrono::duration<double, std::milli> (owner.succeededAt - startedAt).count();
        std::printf ("latency %d ms: update wall time %.1f ms\n", latencyMs, wallMs);
        std::printf ("latency %d ms: exchanges %d\n", latencyMs, exchanges);

        if (latencyMs > 0)
            std::printf ("latency %d ms: wall time / latency floor %.2f\n", latencyMs, wallMs / (exchanges * latencyMs));
        else
            std::printf ("latency %d ms: wall time / latency floor n/a\n", latencyMs);

        const auto label = "latency " + std::to_string (latencyMs) + " ms, after the update";
        printIdleCpu (label.c_str(), *bootLoader);
        return true;
    }

    bool benchmarkIdleAfterFailedCheck()
    {
        auto& sim = Sim::instance();
        sim.reset();
        sim.setBootInfo (5, 0);

        BenchOwner owner;
        auto bootLoader = std::make_unique<BootLoader> (owner, vendorId, productId, ZelProduct::firmwareImage(), ZelProduct::firmwareImageSize());

        if (! runUntil ([&] { return owner.failed; }, 10000))
        {
            std::printf ("failed check-device: no failure reported\n");
            return false;
        }

        printIdleCpu ("after a failed check-device", *bootLoader);
        return true;
    }
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;

    bool ok = true;

    for (auto latencyMs : { 0, 1 })
        ok = benchmarkUpdate (latencyMs) && ok;

    ok = benchmarkIdleAfterFailedCheck() && ok;
    return ok ? 0 : 1;
}
