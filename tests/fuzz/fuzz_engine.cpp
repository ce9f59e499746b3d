// The update engine's answer handling: BootLoader against the device stand-in, with arbitrary
// frames, faults and read errors in any order (EngineScript.h), its steps run on this thread
// through BootLoaderProbe; what a success must mean is in EngineHarness.h.

#include "EngineHarness.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

// The engine's worker thread is refused at its creation (this target links with
// -Wl,--wrap=pthread_create): starting, ending and waiting for a thread per input cost more than
// the rest of the input. The engine is then as after a worker that found no device.
extern "C" int __real_pthread_create (pthread_t*, const pthread_attr_t*, void* (*) (void*), void*);
extern "C" int __wrap_pthread_create (pthread_t*, const pthread_attr_t*, void* (*) (void*), void*);

namespace
{
bool refuseThreads = false;
}

extern "C" int __wrap_pthread_create (pthread_t* thread, const pthread_attr_t* attributes, void* (*entry) (void*), void* argument)
{
    if (refuseThreads)
        return EAGAIN;

    return __real_pthread_create (thread, attributes, entry, argument);
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The engine's timer wants a message thread and JUCE's timer thread, made here once; its
    // callbacks are run by hand.
    juce::MessageManager::getInstance();

    struct Idle final : public juce::Timer
    {
        void timerCallback() override {}
    } idle;

    idle.startTimer (1000);
    idle.stopTimer();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto problem = qhzel::fuzz::runEngineInput (data, size, [] (bool constructing) { refuseThreads = constructing; });

    // An attempt that ended posted its outcome to the message queue, where it waits in vain (the
    // probe's timer tick handed it over); emptied here, or millions of them would pile up.
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }

    if (! problem.empty())
    {
        // A finding: libFuzzer keeps the input.
        std::fprintf (stderr, "engine finding: %s\n", problem.c_str());
        std::abort();
    }

    return 0;
}
