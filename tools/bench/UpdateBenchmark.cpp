// Times a whole update of the embedded image against the device stand-in, measures what the
// worker thread costs while it sits connected and idle, and times reading and checking a 20 MB
// image file as zel-flash does. Prints figures; asserts nothing.

#include "cli/ImageFile.h"
#include "device/BootLoader.h"
#include "device/FrameCodec.h"
#include "firmware/HexImageReader.h"
#include "resources/ZelProduct.h"

#include <devicesim/SimulatedBootloader.h>
#include <juce_events/juce_events.h>

#include <pthread.h>
#include <sys/resource.h>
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

    /** An image of about the given size in 32-byte data records, as several toolchains write them,
        under an extended linear address per 64 KiB block. */
    juce::String largeImage (size_t bytes)
    {
        juce::MemoryOutputStream text;
        juce::Random random (1);

        const auto line = [&text] (int address, int type, const juce::uint8* data, int length)
        {
            juce::uint8 record[40] { (juce::uint8) length, (juce::uint8) (address >> 8), (juce::uint8) address, (juce::uint8) type };
            std::copy (data, data + length, record + 4);
            int sum = 0;

            for (int i = 0; i < 4 + length; ++i)
                sum += record[i];

            record[4 + length] = (juce::uint8) -sum;
            text << ":" << juce::String::toHexString (record, length + 5, 0).toUpperCase() << "\r\n";
        };

        for (int address = 0; text.getDataSize() < bytes; address += 32)
        {
            if ((address & 0xffff) == 0)
            {
                const juce::uint8 upper[] = { (juce::uint8) (address >> 24), (juce::uint8) (address >> 16) };
                line (0, 4, upper, 2);
            }

            juce::uint8 data[32];

            for (auto& b : data)
                b = (juce::uint8) random.nextInt (256);

            line (address & 0xffff, 0, data, 32);
        }

        line (0, 1, nullptr, 0);
        return text.toString();
    }

    long peakMemoryKiB()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    }

    bool benchmarkLargeImage()
    {
        const auto file = juce::File::createTempFile (".hex");
        const auto text = largeImage ((size_t) 20 << 20);

        if (! file.replaceWithText (text, false, false, nullptr))
        {
            std::printf ("20 MB image: cannot write %s\n", file.getFullPathName().toRawUTF8());
            return false;
        }

        const auto memoryBefore = peakMemoryKiB();
        const auto startedAt = Clock::now();
        ImageFile image;
        juce::String problem;
        const auto loaded = image.load (file.getFullPathName(), problem);
        const auto readAndCheckedAt = Clock::now();
        file.deleteFile();

        if (! loaded)
        {
            std::printf ("20 MB image: refused: %s\n", problem.toRawUTF8());
            return false;
        }

        // The engine's own check and split, as at the check-device answer.
        HexImageReader reader (image.getData(), image.getSize(), FrameCodec::maxRecordLength);
        const auto engineStartedAt = Clock::now();
        reader.load();
        const auto engineCheckedAt = Clock::now();

        const auto ms = [] (Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli> (b - a).count(); };
        std::printf ("20 MB image: %.1f MB, %d records to send, %d split\n", (double) image.getSize() / 1.0e6, image.getRecordCount(),
                     image.getSplitRecordCount());
        std::printf ("20 MB image: zel-flash read and check %.1f ms\n", ms (startedAt, readAndCheckedAt));
        std::printf ("20 MB image: engine check and split %.1f ms\n", ms (engineStartedAt, engineCheckedAt));
        std::printf ("20 MB image: peak memory grew by %.1f MB\n", (double) (peakMemoryKiB() - memoryBefore) / 1024.0);
        return reader.isValid();
    }
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;

    bool ok = true;

    for (auto latencyMs : { 0, 1 })
        ok = benchmarkUpdate (latencyMs) && ok;

    ok = benchmarkIdleAfterFailedCheck() && ok;
    ok = benchmarkLargeImage() && ok;
    return ok ? 0 : 1;
}
