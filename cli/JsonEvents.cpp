/*
 * Writes each event as one JSON object on a line of its own. The event methods format just their
 * own fields and pass them to emit, which puts the event name, the time since startedAt and the
 * current device, serial and port in front. setDevice therefore has to come before the events of a
 * device, and its values hold until it is called again. Text values go through quote, which keeps
 * a line break inside a text from splitting the line.
 */
#include "JsonEvents.h"

#include "ArgumentBytes.h"
#include "ConsolePlatform.h"

JsonEvents::JsonEvents (std::FILE* outToUse, Clock::time_point start)
    : out (outToUse),
      startedAt (start)
{
}

void JsonEvents::setDevice (const juce::String& path, const juce::String& serialNumber, const juce::String& usbPort)
{
    device = path;
    serial = serialNumber;
    port = usbPort;
    // Restarts the throttle, so the first progress of the next device is written even within 100
    // ms of the previous device's last one.
    progressShown = false;
}

void JsonEvents::phase (AttemptPhase newPhase)
{
    emit ("phase", "\"phase\":" + quote (phaseName (newPhase)));
}

void JsonEvents::status (const juce::String& text)
{
    emit ("status", "\"text\":" + quote (text));
}

void JsonEvents::progress (int records, int totalRecords)
{
    const auto now = Clock::now();

    // A dropped call does not move lastProgressAt: of calls at 0, 60 and 120 ms, the first and
    // third are written. Nothing is queued, so the last count may never appear as progress;
    // outcome carries its own.
    if (progressShown && now - lastProgressAt < std::chrono::milliseconds (100))
        return;

    progressShown = true;
    lastProgressAt = now;
    emit ("progress", "\"records\":" + juce::String (records) + ",\"total\":" + juce::String (totalRecords), now);
}

void JsonEvents::outcome (const juce::String& name, int records, int totalRecords, double seconds, const juce::String& reason)
{
    emit ("outcome", "\"outcome\":" + quote (name) + ",\"records\":" + juce::String (records) + ",\"total\":"
                         + juce::String (totalRecords) + ",\"seconds\":" + juce::String (seconds, 3)
                         + (reason.isNotEmpty() ? ",\"reason\":" + quote (reason) : juce::String()));
}

void JsonEvents::summary (const juce::Array<UnitOutcome>& units)
{
    juce::StringArray objects;
    int succeeded = 0, alreadyUpdated = 0;

    for (const auto& unit : units)
    {
        // Both names are matched exactly; a unit with any other outcome falls into the failed
        // count below.
        succeeded += unit.outcome == "succeeded" ? 1 : 0;
        alreadyUpdated += unit.outcome == "alreadyUpdated" ? 1 : 0;
        objects.add ("{\"unit\":" + juce::String (unit.unit) + ",\"device\":" + quote (unit.device) + ",\"port\":" + quote (unit.port)
                     + ",\"serial\":" + quote (unit.serial) + ",\"outcome\":" + quote (unit.outcome)
                     + ",\"records\":" + juce::String (unit.records) + ",\"total\":" + juce::String (unit.totalRecords)
                     + ",\"seconds\":" + juce::String (unit.seconds, 3) + "}");
    }

    // The summary belongs to no single device, so its own device, serial and port are written as
    // empty strings instead of those set last.
    setDevice ({}, {}, {});
    // failed is what remains: of 5 units with 3 succeeded and 1 already updated, it is 1.
    emit ("summary", "\"units\":[" + objects.joinIntoString (",") + "],\"succeeded\":" + juce::String (succeeded)
                         + ",\"alreadyUpdated\":" + juce::String (alreadyUpdated)
                         + ",\"failed\":" + juce::String (units.size() - succeeded - alreadyUpdated));
}

void JsonEvents::warning (const juce::String& text)
{
    emit ("warning", "\"text\":" + quote (text));
}

// fields must be ready-made "key":value pairs, at least one and without a leading comma, since
// emit always puts a comma before them. It is inserted as it stands, so callers quote their own
// text.
void JsonEvents::emit (const juce::String& event, const juce::String& fields, Clock::time_point at)
{
    const auto seconds = std::chrono::duration<double> (at - startedAt).count();
    const auto line = "{\"event\":" + quote (event) + ",\"time\":" + juce::String (seconds, 3) + ",\"device\":"
                    + quote (device) + ",\"serial\":" + quote (serial) + ",\"port\":" + quote (port) + "," + fields + "}\n";
    std::fputs (line.toRawUTF8(), out);
    // Flushed after each line, because output to a pipe is usually buffered and a reader would
    // otherwise get the events late.
    ConsolePlatform::flush (out);
}

juce::String JsonEvents::phaseName (AttemptPhase phase)
{
    // Without a default case, a compiler can warn when AttemptPhase gains a value that has no name
    // here; the return below covers a value outside the list.
    switch (phase)
    {
        case AttemptPhase::searching: return "searching";
        case AttemptPhase::checking: return "checking";
        case AttemptPhase::erasing: return "erasing";
        case AttemptPhase::programming: return "programming";
        case AttemptPhase::finishing: return "finishing";
        case AttemptPhase::succeeded: return "succeeded";
        case AttemptPhase::failed: return "failed";
        case AttemptPhase::unanswered: return "unanswered";
    }

    return "unknown";
}

juce::String JsonEvents::quote (const juce::String& text)
{
    juce::String result ("\"");

    // From the bytes the string holds, strictly: JUCE's own decoder would take an invalid byte
    // for some other character (0xFF for U+000F).
    const auto valid = ArgumentBytes::toText (text.toStdString());
    // Points into valid, which has to stay alive and unchanged until the loop ends.
    auto p = valid.getCharPointer();

    while (! p.isEmpty())
    {
        const auto c = p.getAndAdvance();

        // Not a Unicode scalar value (a lone surrogate, past U+10FFFF): not writable as UTF-8.
        if (const auto u = (juce::uint32) c; u > 0x10ffff || (u >= 0xd800 && u <= 0xdfff))
            result << "\\ufffd";
        else if (c == '"' || c == '\\')
            result << "\\" << juce::String::charToString (c);
        else if (c == '\n')
            result << "\\n";
        else if (c == '\r')
            result << "\\r";
        else if (c == '\t')
            result << "\\t";
        // Every other control character (C1 and DEL too, and the line separators JavaScript
        // chokes on) as \u, so that no raw one reaches a terminal or a parser.
        else if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029)
            result << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
        else
            result << juce::String::charToString (c);
    }

    return result + "\"";
}
