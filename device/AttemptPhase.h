#pragma once

/**
    Where an update attempt stands. The worker owns it; the last three are terminal: once one is
    reached the engine writes nothing more, ignores every frame and closes the device.
*/
enum class AttemptPhase
{
    searching, // looking for the device
    checking,  // the device is open; its boot information is asked for
    erasing,
    programming,
    finishing, // every record is written; the finish command goes out next
    succeeded, // the finish command was written
    failed,    // see the outcome for why
    unanswered // a command went unanswered after all its transmissions
};

constexpr bool isTerminal (AttemptPhase phase) noexcept
{
    return phase == AttemptPhase::succeeded || phase == AttemptPhase::failed || phase == AttemptPhase::unanswered;
}
