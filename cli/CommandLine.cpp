#include "CommandLine.h"

CommandLine::CommandLine (const juce::StringArray& arguments)
{
    // --help and --version answer whatever else is given, as most tools do.
    for (const auto& argument : arguments)
    {
        if (argument == "--help" || argument == "-h")
        {
            mode = Mode::help;
            return;
        }

        if (argument == "--version" || argument == "-V")
        {
            mode = Mode::version;
            return;
        }
    }

    for (int i = 0; i < arguments.size() && mode != Mode::invalid; ++i)
    {
        const auto& argument = arguments[i];

        if (argument == "--wait" || argument.startsWith ("--wait="))
        {
            if (wait || mode == Mode::list)
            {
                refuse ("--wait cannot be combined with " + juce::String (wait ? "another --wait" : "--list"));
                break;
            }

            wait = true;

            if (argument.containsChar ('='))
                takeSeconds (argument.fromFirstOccurrenceOf ("=", false, false));
            else if (i + 1 < arguments.size() && ! arguments[i + 1].startsWith ("-"))
                takeSeconds (arguments[++i]);
        }
        else if (argument == "--list")
        {
            if (wait)
                refuse ("--list cannot be combined with --wait");
            else
                mode = Mode::list;
        }
        else if (argument.startsWith ("-"))
        {
            refuse ("unknown option '" + argument + "'");
        }
        else
        {
            refuse ("unexpected argument '" + argument + "'");
        }
    }
}

void CommandLine::refuse (const juce::String& why)
{
    mode = Mode::invalid;
    error = why;
}

bool CommandLine::takeSeconds (const juce::String& text)
{
    const auto isWholeNumber = text.isNotEmpty() && text.length() <= 9 && text.containsOnly ("0123456789");
    const auto seconds = isWholeNumber ? text.getIntValue() : 0;

    if (seconds < 1 || seconds > maxWaitSeconds)
    {
        refuse ("--wait takes a whole number of seconds from 1 to " + juce::String (maxWaitSeconds) + ", not '" + text + "'");
        return false;
    }

    waitSeconds = seconds;
    return true;
}

juce::String CommandLine::getUsage()
{
    return "Usage: zel-flash [--wait [SECONDS]]\n"
           "       zel-flash --list | --help | --version\n"
           "\n"
           "Writes the firmware built into this program to a Quorvenhall ZEL in its bootloader\n"
           "(USB HID 04D8:F061), just as the QH ZEL Updater window does. To start the bootloader,\n"
           "press ON/STBY to turn the ZEL off, then press ON/STBY and GAIN together.\n"
           "\n"
           "  (no option)      one attempt: the bootloader must answer within 2 seconds\n"
           "  --wait [SECONDS] keep looking until the bootloader appears, then update;\n"
           "                   give up after SECONDS (default: keep looking)\n"
           "  --list           list connected bootloaders: path, serial, manufacturer, product\n"
           "  --help           show this text\n"
           "  --version        show the version\n"
           "\n"
           "Exit status: 0 updated, 1 update failed or no device, 2 bad usage, 130 interrupted.\n";
}
