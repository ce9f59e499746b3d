#include "FrameTrace.h"

#include "DeviceList.h"

FrameTrace::FrameTrace (std::FILE* verboseOut, Clock::time_point start)
    : verbose (verboseOut),
      startedAt (start)
{
}

FrameTrace::~FrameTrace() = default;

bool FrameTrace::openLog (const juce::String& path, juce::String& error)
{
    // Relative to the working directory, as any command-line path; the stream appends.
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (path);
    auto stream = std::make_unique<juce::FileOutputStream> (file);

    if (stream->failedToOpen())
    {
        error = "cannot open the log file " + path + ": " + stream->getStatus().getErrorMessage();
        return false;
    }

    log = std::move (stream);
    return true;
}

juce::String FrameTrace::commandName (juce::uint8 code)
{
    switch (code)
    {
        case 1: return "CheckDevice";
        case 2: return "Erase";
        case 3: return "Program";
        case 4: return "Verify";
        case 5: return "Finish";
        default: return "code " + juce::String::toHexString ((int) code).paddedLeft ('0', 2);
    }
}

void FrameTrace::beginDevice (const juce::String& path, const juce::String& serial)
{
    writeLine ("=== zel-flash " QHZEL_VERSION ", " + juce::Time::getCurrentTime().toISO8601 (true)
                   + ", device " + (path.isEmpty() ? juce::String ("(first found)") : DeviceList::printable (path))
                   + ", serial " + (serial.isEmpty() ? juce::String ("(unknown)") : DeviceList::printable (serial).quoted()),
               false);
}

void FrameTrace::status (const juce::String& text)
{
    writeLine (stamp() + "  status: " + text, false);
}

void FrameTrace::endDevice (const juce::String& outcome, double seconds)
{
    writeLine (stamp() + "  outcome: " + outcome + " after " + juce::String (seconds, 1) + " s", false);
}

void FrameTrace::frameWritten (juce::uint8 code, const juce::uint8* bytes, int length, bool accepted)
{
    frameLine ("->", code, bytes, length, accepted ? "" : "  (write failed)");
}

void FrameTrace::frameRead (const juce::uint8* body, int length, bool ignored)
{
    frameLine (ignored ? "<- ignored" : "<-", length > 0 ? body[0] : 0, body, length, "");
}

void FrameTrace::frameLine (const char* direction, juce::uint8 code, const juce::uint8* bytes, int length, const char* note)
{
    writeLine (stamp() + "  " + direction + " " + commandName (code) + "  "
                   + juce::String::toHexString (bytes, length, 1) + note,
               true);
}

juce::String FrameTrace::stamp() const
{
    const auto seconds = std::chrono::duration<double> (Clock::now() - startedAt).count();
    return juce::String (seconds, 3).paddedLeft (' ', 9) + " s";
}

void FrameTrace::writeLine (const juce::String& line, bool toVerbose)
{
    const juce::ScopedLock sl (lock);

    if (toVerbose && verbose != nullptr)
    {
        std::fprintf (verbose, "%s\n", line.toRawUTF8());
        std::fflush (verbose);
    }

    if (log != nullptr)
    {
        log->writeText (line + "\n", false, false, "\n");
        log->flush();
    }
}
