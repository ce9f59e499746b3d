/*
 * Formats trace lines for two optional sinks: the verbose stream, which gets frames, and the log
 * file, which also gets headers, status texts and outcomes. Every line ends in writeLine(), which
 * serialises the threads and drops the log if writing to it fails. openLog() sets the log without
 * taking that lock, so it has to come before any other thread traces.
 */
#include "FrameTrace.h"

#include "ArgumentBytes.h"
#include "ConsolePlatform.h"
#include "DeviceList.h"

#include <cerrno>
#include <cstring>
#include <utility>

FrameTrace::FrameTrace (std::FILE* verboseOut, Clock::time_point start)
    : verbose (verboseOut),
      startedAt (start)
{
}

FrameTrace::~FrameTrace()
{
    // The verbose stream was handed in by the caller and is not closed here.
    if (log != nullptr)
        std::fclose (log);
}

bool FrameTrace::openLog (const std::string& name, juce::String& error)
{
    // Relative to the working directory, as any command-line path; appended to.
    const auto path = ArgumentBytes::shown (name);

    if (ConsolePlatform::isDirectory (name))
    {
        error = "cannot open the log file " + path + ": is a directory";
        return false;
    }

    auto* opened = ConsolePlatform::openForAppending (name);

    if (opened == nullptr)
    {
        error = "cannot open the log file " + path + ": " + ArgumentBytes::toText (std::strerror (errno));
        return false;
    }

    // Set only once the open has succeeded, so a failure leaves the members as they were.
    log = opened;
    logPath = path;
    return true;
}

juce::String FrameTrace::takeLogProblem()
{
    // A worker may be storing the problem in writeLine() at this moment, hence the lock.
    const juce::ScopedLock sl (lock);
    return std::exchange (logProblem, {});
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
        // Other codes appear as two hex digits: 10 gives "code 0a".
        default: return "code " + juce::String::toHexString ((int) code).paddedLeft ('0', 2);
    }
}

void FrameTrace::beginDevice (const juce::String& path, const juce::String& serial, const juce::String& port)
{
    // The header carries the date because later lines count seconds from the start, and one file
    // may hold several runs. Passing false keeps it off the verbose stream.
    writeLine ("=== zel-flash " QHZEL_VERSION ", " + juce::Time::getCurrentTime().toISO8601 (true)
                   + ", device " + (path.isEmpty() ? juce::String ("(first found)") : DeviceList::printable (path))
                   + ", serial " + (serial.isEmpty() ? juce::String ("(unknown)") : DeviceList::printable (serial).quoted())
                   + ", port " + (port.isEmpty() ? juce::String ("(unknown)") : DeviceList::printable (port)),
               false);
}

void FrameTrace::status (const juce::String& text, const juce::String& tag)
{
    writeLine (stamp (tag) + "  status: " + text, false);
}

void FrameTrace::endDevice (const juce::String& outcome, double seconds, const juce::String& tag)
{
    writeLine (stamp (tag) + "  outcome: " + outcome + " after " + juce::String (seconds, 1) + " s", false);
}

void FrameTrace::frameWritten (juce::uint8 code, const juce::uint8* bytes, int length, bool accepted)
{
    // The listener interface has no tag, so an empty one is passed and the line goes untagged.
    frameWritten ({}, code, bytes, length, accepted);
}

void FrameTrace::frameRead (const juce::uint8* body, int length, bool ignored)
{
    frameRead ({}, body, length, ignored);
}

void FrameTrace::frameWritten (const juce::String& tag, juce::uint8 code, const juce::uint8* bytes, int length, bool accepted)
{
    frameLine (tag, "->", code, bytes, length, accepted ? "" : "  (write failed)");
}

void FrameTrace::frameRead (const juce::String& tag, const juce::uint8* body, int length, bool ignored)
{
    // What is read comes without a separate code, so its first byte names the command. The length
    // check keeps an empty body from being read; it shows as "code 00".
    frameLine (tag, ignored ? "<- ignored" : "<-", length > 0 ? body[0] : 0, body, length, "");
}

void FrameTrace::frameLine (const juce::String& tag, const char* direction, juce::uint8 code, const juce::uint8* bytes, int length, const char* note)
{
    // For example, code 2 with bytes 02 00 and a failed write gives "-> Erase  02 00  (write
    // failed)" after the stamp.
    writeLine (stamp (tag) + "  " + direction + " " + commandName (code) + "  "
                   + juce::String::toHexString (bytes, length, 1) + note,
               true);
}

juce::String FrameTrace::stamp (const juce::String& tag) const
{
    const auto seconds = std::chrono::duration<double> (Clock::now() - startedAt).count();
    // Padding to nine characters keeps the columns aligned up to 99999.999 s; 1.5 seconds becomes
    // "1.500" with four spaces before it.
    return juce::String (seconds, 3).paddedLeft (' ', 9) + " s" + (tag.isEmpty() ? juce::String() : "  [" + tag + "]");
}

void FrameTrace::writeLine (const juce::String& line, bool toVerbose)
{
    // Held across both sinks, so lines from several devices cannot mix and no thread uses the log
    // while another closes it.
    const juce::ScopedLock sl (lock);

    if (toVerbose && verbose != nullptr)
    {
        std::fprintf (verbose, "%s\n", line.toRawUTF8());
        std::fflush (verbose);
    }

    if (log != nullptr)
    {
        // Flushed line by line, so that a trace cut short by a crash still holds its last frames.
        if (std::fputs ((line + "\n").toRawUTF8(), log) < 0 || std::fflush (log) != 0)
        {
            // The reason is built before fclose(), which may change errno. With log null, later
            // lines skip this block, and the message waits for takeLogProblem().
            logProblem = "cannot write the log file " + logPath + ": " + ArgumentBytes::toText (std::strerror (errno))
                       + "; the update goes on without it";
            std::fclose (log);
            log = nullptr;
        }
    }
}
