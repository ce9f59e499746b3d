#pragma once

#include "device/BootLoader.h"

#include <functional>
#include <memory>

namespace qhzel::fuzz
{

/** Owns the engine of a real-threads run and, as the app does, destroys it when it ends. */
struct EngineOwner final : public BootLoaderOwner
{
    void showStatusText (const juce::String&) override {}
    void progressChanged (int, int) override {}

    void attemptEnded (const AttemptOutcome& outcome) override
    {
        ++(outcome.succeeded() ? succeeded : failed);

        if (onEnded)
            onEnded();

        engine.reset(); // the caller touches nothing of itself after this
    }

    std::unique_ptr<BootLoader> engine;
    std::function<void()> onEnded;
    int succeeded = 0;
    int failed = 0;
};

} // namespace qhzel::fuzz
