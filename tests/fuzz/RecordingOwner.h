#pragma once

#include "device/BootLoader.h"

#include "../VirtualClock.h"

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

/** Records what a BootLoader hands its owner; every call arrives on the message thread, and
    any call after the outcome is counted (the outcome is the last call an attempt makes).
    succeeded and failed count as the window's two reports do: an unanswered command is neither.
    Shared by the engine tests, the engine fuzzer and the corpus replays: those give it the engine
    to own, and it destroys it when the attempt ends, as the app does. */
struct RecordingOwner final : public BootLoaderOwner
{
    using Clock = std::chrono::steady_clock;

    void showStatusText (const juce::String& text) override
    {
        callsAfterEnd += ended() ? 1 : 0;
        statuses.add (text);
    }

    void phaseChanged (AttemptPhase phase) override
    {
        callsAfterEnd += ended() ? 1 : 0;
        phases.push_back (phase);
    }

    void progressChanged (int written, int total) override
    {
        callsAfterEnd += ended() ? 1 : 0;
        progressValues.push_back ((double) written / (double) total);
        totalRecords = total;
    }

    void attemptEnded (const AttemptOutcome& outcome) override
    {
        callsAfterEnd += ended() ? 1 : 0;
        outcomes.push_back (outcome);
        endedAt = clock != nullptr ? clock->now() : Clock::now();

        if (onEnded)
            onEnded (outcome);

        if (outcome.succeeded())
        {
            ++succeeded;
            succeededAt = endedAt;

            if (onSucceeded)
                onSucceeded();
        }
        else if (outcome.kind != AttemptOutcome::Kind::commandUnanswered)
        {
            ++failed;
            failedAt = endedAt;
        }

        engine.reset(); // the caller touches nothing of itself after this
    }

    bool ended() const { return ! outcomes.empty(); }
    AttemptOutcome::Kind lastOutcome() const { return outcomes.back().kind; }

    juce::StringArray statuses;
    std::vector<double> progressValues;
    std::vector<AttemptPhase> phases;
    std::vector<AttemptOutcome> outcomes;
    int totalRecords = 0;
    int succeeded = 0;
    int failed = 0;
    int callsAfterEnd = 0;
    Clock::time_point succeededAt, failedAt, endedAt;
    std::function<void (const AttemptOutcome&)> onEnded; // before the counts and onSucceeded
    std::function<void()> onSucceeded;
    std::unique_ptr<BootLoader> engine;  // when given, destroyed at the end
    const VirtualClock* clock = nullptr; // the engine's time, when virtual
};
