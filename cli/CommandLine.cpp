/*
 * Reads the arguments in two passes. A first scan over all of them settles the mode question: two
 * modes are refused, and help or version ends the reading there. Otherwise a loop takes the
 * options one by one, moving its index over the values they use, and a last check looks at how
 * they go together. Option names are compared as decoded text, while values are cut from the raw
 * bytes, so that file names keep theirs. A refusal sets the mode to invalid, which stops the later
 * steps, so the error kept is the first one found.
 */
#include "CommandLine.h"

#include "ArgumentBytes.h"

namespace
{
    // Has to name each option the constructor reads through takeValue: refuseTwoModes would take
    // the value of one left out for an option. --wait is missing because its number is optional;
    // it is tested separately.
    bool takesValue (const juce::String& name)
    {
        return name == "--device" || name == "--serial" || name == "--port" || name == "--settle" || name == "--log" || name == "--image"
            || name == "--check-image";
    }

    /** What can only be meant as --wait's number, though it starts with a dash: "-1", "-0.5". */
    bool looksLikeNumber (const juce::String& text)
    {
        // Leading signs are dropped and the first character left decides: "-0.5" leaves "0.5" and
        // counts, "-v" leaves "v" and does not, a lone "-" leaves nothing. The number need not be
        // valid: takeSeconds then refuses it with a message about --wait instead of one about an
        // unknown option.
        const auto digits = text.trimCharactersAtStart ("+-");
        return digits.isNotEmpty() && (juce::CharacterFunctions::isDigit (digits[0]) || digits[0] == '.');
    }

    /** The mode an argument asks for, or empty. */
    juce::String modeOf (const juce::String& argument)
    {
        // Both spellings give one name, so "-h --help" is a single mode.
        if (argument == "--help" || argument == "-h")
            return "--help";

        if (argument == "--version" || argument == "-V")
            return "--version";

        if (argument == "--list" || argument == "--list-tsv")
            return argument;

        // Only this mode takes a value, so only here is the part from the equals sign cut off;
        // "--list=x" is no mode and ends up as an unknown option.
        return argument.upToFirstOccurrenceOf ("=", false, false) == "--check-image" ? "--check-image" : "";
    }
} // namespace

CommandLine::CommandLine (const std::vector<std::string>& arguments)
    : bytes (arguments)
{
    // texts and bytes share their indexes: the parsing below relies on texts[i] being the decoded
    // bytes[i].
    for (const auto& argument : bytes)
        texts.add (ArgumentBytes::toText (argument));

    json = texts.contains ("--json"); // so that even refused arguments end in a JSON line

    // --help and --version answer whatever other options are given, as most tools do, but no
    // two modes are taken together: one of them would be dropped in silence.
    if (refuseTwoModes())
        return;

    // A refusal ends the loop at its next test, before a further argument could replace the error.
    for (size_t i = 0; i < bytes.size() && mode != Mode::invalid; ++i)
    {
        const auto& argument = texts[(int) i];
        const auto name = argument.upToFirstOccurrenceOf ("=", false, false);

        if (name == "--wait")
        {
            if (wait)
            {
                refuse ("--wait cannot be combined with another --wait");
                break;
            }

            wait = true;

            // The next argument is used as the number unless it starts with a dash and does not
            // look like one: "--wait 30" and "--wait -1" both reach takeSeconds, while "--wait
            // --all" leaves --all for the next round. "--wait=" hands on an empty text, which is
            // refused.
            if (argument.containsChar ('='))
                takeSeconds (ArgumentBytes::shown (bytes[i].substr (bytes[i].find ('=') + 1)));
            else if (i + 1 < bytes.size() && (! texts[(int) i + 1].startsWith ("-") || looksLikeNumber (texts[(int) i + 1])))
                takeSeconds (ArgumentBytes::shown (bytes[++i]));
        }
        else if (name == "--settle")
        {
            std::string given;

            // takeValue reports a missing value itself, so the mode is tested again before the
            // range check, or its message would be replaced. At most two digits are taken: "60"
            // passes, "61" is too large and "060" too long, while "05" is read as 5.
            if (settleGiven)
                refuse ("--settle given twice");
            else if (const auto value = takeValue (i, given) ? ArgumentBytes::shown (given) : juce::String();
                     mode != Mode::invalid && ! (value.length() <= 2 && value.containsOnly ("0123456789") && value.getIntValue() <= maxSettleSeconds))
                refuse ("--settle takes a whole number of seconds from 0 to " + juce::String (maxSettleSeconds) + ", not '" + value + "'");

            // Also reached after a refusal; the mode is invalid by then and the loop ends.
            settleGiven = true;
            settleSeconds = juce::String (given).getIntValue();
        }
        else if (argument == "--list" || argument == "--list-tsv")
        {
            // refuseTwoModes has already ruled out a different mode, so none is overwritten here.
            // A repeated "--list" passes.
            mode = Mode::list;
            tabSeparatedList = argument == "--list-tsv";
        }
        else if (argument == "--all")
        {
            all = true;
        }
        else if (argument == "--verbose" || argument == "-v")
        {
            verbose = true;
        }
        else if (argument == "--json")
        {
            // Already set before the loop; this branch keeps --json from being refused as unknown.
            json = true;
        }
        else if (name == "--log" || name == "--image" || name == "--check-image")
        {
            // --image and --check-image fill the same field, so a second of either is refused,
            // mixed pairs included. As takeValue accepts no empty value, an empty field means not
            // given yet.
            auto& value = name == "--log" ? logFile : imageFile;

            if (! value.empty())
            {
                refuse (name + " given twice");
                break;
            }

            if (! takeValue (i, value))
                break;

            // Set only after takeValue has succeeded: after a refusal this assignment would turn
            // invalid back into a working mode.
            if (name == "--check-image")
                mode = Mode::checkImage;
        }
        else if (name == "--device" || name == "--serial" || name == "--port")
        {
            auto& value = name == "--device" ? devicePath : name == "--serial" ? serial
                                                                               : port;
            std::string given;

            if (value.isNotEmpty())
            {
                refuse (name + " given twice");
                break;
            }

            if (! takeValue (i, given))
                break;

            // Held as Unicode, unlike the file names: each byte of an invalid sequence becomes
            // U+FFFD, as in the strings shown from a device.
            value = ArgumentBytes::toText (given);
        }
        else if (argument.startsWith ("-"))
        {
            // Also reached by an option that takes no value but was given one, such as "--json=1",
            // since those are compared whole.
            refuse ("unknown option '" + ArgumentBytes::shown (bytes[i]) + "'");
        }
        else
        {
            refuse ("unexpected argument '" + ArgumentBytes::shown (bytes[i]) + "'");
        }
    }

    if (mode != Mode::invalid)
        checkCombinations();
}

// Returns true when the constructor has nothing more to read: two modes were refused, or help or
// version was chosen. Other options beside those two are therefore not checked, and "--help
// --bogus" still selects the help.
bool CommandLine::refuseTwoModes()
{
    juce::StringArray modes;

    for (size_t i = 0; i < bytes.size(); ++i)
    {
        const auto& argument = texts[(int) i];
        const auto name = argument.upToFirstOccurrenceOf ("=", false, false);

        // Asked before the test for an equals sign, or "--check-image=FILE" would not count as a
        // mode. Names are added once, so "--list --list" is one mode.
        if (const auto asked = modeOf (argument); asked.isNotEmpty())
            modes.addIfNotAlreadyThere (asked);

        // A value is no option: "--image --list" names a file.
        if (argument.containsChar ('='))
            continue;

        // Steps over a value by the same rules as the constructor and takeValue. If they drifted
        // apart, a file named --list could count as a mode, or a real mode be missed.
        if (takesValue (name) || (name == "--wait" && i + 1 < bytes.size() && (! texts[(int) i + 1].startsWith ("-") || looksLikeNumber (texts[(int) i + 1]))))
            ++i;
    }

    if (modes.size() > 1)
    {
        refuse (modes.joinIntoString (" and ") + " cannot be combined: choose one of --list, --list-tsv, --check-image, --help and --version");
        return true;
    }

    // At most one mode is left here. Listing and checking an image return false and are set by the
    // constructor's loop, which still has to read the other arguments.
    if (modes.contains ("--help") || modes.contains ("--version"))
    {
        mode = modes.contains ("--help") ? Mode::help : Mode::version;
        return true;
    }

    return false;
}

// When the value is the next argument, i is moved onto it, so that the caller's loop goes on
// behind it. value must be empty on entry: if the option comes last nothing is assigned, and that
// emptiness is what gets reported as a missing value.
bool CommandLine::takeValue (size_t& i, std::string& value)
{
    const auto& argument = bytes[i];
    const auto name = texts[(int) i].upToFirstOccurrenceOf ("=", false, false);

    // Split at the first equals sign, so "--image=a=b.hex" names a=b.hex. A next argument is taken
    // whatever it looks like, which lets "--image -" name standard input.
    if (const auto equals = argument.find ('='); equals != std::string::npos)
        value = argument.substr (equals + 1);
    else if (i + 1 < bytes.size())
        value = bytes[++i];

    if (value.empty())
        refuse (name + " needs a value");

    return ! value.empty();
}

// Runs once all arguments are read, so the order of the options does not matter. The tests form
// one chain and give at most one message.
void CommandLine::checkCombinations()
{
    const auto selections = (devicePath.isNotEmpty() ? 1 : 0) + (serial.isNotEmpty() ? 1 : 0) + (port.isNotEmpty() ? 1 : 0) + (all ? 1 : 0);

    // --settle needs no mention in the two mode tests: they refuse --wait, so without it the last
    // test finds all && wait false and refuses --settle there. The --check-image test leaves out
    // imageFile, which holds that option's own file.
    if (selections > 1)
        refuse ("choose one of --device, --serial, --port and --all");
    else if (mode == Mode::list && (wait || selections > 0 || ! imageFile.empty() || json || verbose || ! logFile.empty()))
        refuse ("--list takes no other option");
    else if (mode == Mode::checkImage && (wait || selections > 0 || json || verbose || ! logFile.empty()))
        refuse ("--check-image takes no other option");
    else if (settleGiven && ! (all && wait))
        refuse ("--settle is for station mode: give it with --all --wait");
}

// A later call replaces the reason, so callers must stop after the first. The constructor goes by
// the mode set here and ignores what takeSeconds returns.
void CommandLine::refuse (const juce::String& why)
{
    mode = Mode::invalid;
    error = why;
}

bool CommandLine::takeSeconds (const juce::String& text)
{
    // Nine digits fit an int, so getIntValue cannot overflow. Text that is no plain number, such
    // as "", "-1" or "1.5", becomes 0 and falls to the same range test that refuses a real 0.
    // "007" is read as 7, and 604800, seven days, is the highest taken.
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

// The numbers in this text are typed in, not taken from the constants: the settle range and its
// default have to be changed together with maxSettleSeconds and defaultSettleSeconds. A new option
// also belongs in the constructor, in takesValue if it needs a value, and in modeOf if it is a
// mode.
juce::String CommandLine::getUsage()
{
    return "Usage: zel-flash [--device PATH | --serial SERIAL | --port PORT | --all] [--wait [SECONDS]]\n"
           "                 [--settle SECONDS] [--image FILE.hex] [--verbose] [--log FILE] [--json]\n"
           "       zel-flash --list | --list-tsv | --check-image FILE.hex | --help | --version\n"
           "\n"
           "Writes the firmware built into this program (or FILE.hex) to a Quorvenhall ZEL in its\n"
           "bootloader (USB HID 04D8:F061), just as the QH ZEL Updater window does. To start the\n"
           "bootloader, press ON/STBY to turn the ZEL off, then press ON/STBY and GAIN together.\n"
           "\n"
           "  (no option)        one attempt: the bootloader must answer within 2 seconds; with two\n"
           "                     or more connected, choose one with --device, --serial or --port,\n"
           "                     or --all\n"
           "  --wait [SECONDS]   keep looking until the bootloader appears, then update;\n"
           "                     give up after SECONDS (default: keep looking). With --all:\n"
           "                     station mode (below)\n"
           "  --device PATH      update the bootloader at this path (as --list shows it)\n"
           "  --serial SERIAL    update the bootloader with this serial number\n"
           "  --port PORT        update the bootloader in this USB port (as --list shows it, e.g.\n"
           "                     1-2.3: bus 1, port 2 of the computer, port 3 of the hub there)\n"
           "  --all              update every connected bootloader, all at once, each on its own,\n"
           "                     then print a summary (device, port, serial, outcome, records,\n"
           "                     time); exit 0 only when every one succeeded. On a terminal one\n"
           "                     live line per device, otherwise plain lines that begin with the\n"
           "                     device's USB port (its path when the system gives none).\n"
           "                     With --wait [SECONDS], station mode: the USB ports are the\n"
           "                     station's slots, and every arrival of a bootloader (a node not\n"
           "                     there at the last look) is a unit, numbered, and is written,\n"
           "                     whatever its serial: two with one serial are two units, and one\n"
           "                     plugged in again is written again. Lines name each unit by\n"
           "                     arrival and port (\"unit 3 on 1-2.3\"). Not written, and shown so:\n"
           "                     a unit that stays connected after its update, and one back on\n"
           "                     its port with its serial within the settle time of its success\n"
           "                     (\"already updated\": the ZEL restarting after the update). Units\n"
           "                     that share a serial get a warning naming it. Stop at Ctrl+C, or\n"
           "                     after SECONDS without a new unit, and print the summary, one row\n"
           "                     for every unit seen; exit 0 only when each was written or is\n"
           "                     already updated\n"
           "  --settle SECONDS   station mode: the settle time, 0 to 60 (default 3; 0: off, every\n"
           "                     arrival is written). A unit without a serial is always written\n"
           "  --image FILE.hex   write this Intel HEX file instead of the built-in firmware; '-'\n"
           "                     reads standard input. The file is read once, checked whole before\n"
           "                     any device is looked at and refused with the line and the reason;\n"
           "                     data records too long for one command are sent split\n"
           "  --check-image FILE.hex  only check the file, and say how many of its records are split\n"
           "  --verbose, -v      print every frame written and read on standard error: the time\n"
           "                     since the start, the direction, the command and the bytes in hex\n"
           "  --log FILE         append the same trace, a header and the outcome to FILE (not the\n"
           "                     image file); if it cannot be written, a warning says so.\n"
           "                     With --all every device's lines go to this one file, each\n"
           "                     tagged with its device's path in brackets\n"
           "  --json             print one JSON object per line on standard output instead of text\n"
           "  --list             list connected bootloaders: path, serial, manufacturer, product,\n"
           "                     USB port ((none) where the system names none)\n"
           "  --list-tsv         the same for scripts: one line each, the five fields separated\n"
           "                     by tabs, an empty field for a missing string, no line when none\n"
           "  --help, -h         show this text\n"
           "  --version, -V      show the version\n"
           "\n"
           "JSON lines (--json), each with \"event\", \"time\" (seconds since the start), \"device\"\n"
           "(path), \"serial\" and \"port\" (the USB port, empty where the system names none):\n"
           "  {\"event\":\"phase\",\"phase\":P}        P: searching, checking, erasing, programming,\n"
           "                                     finishing, succeeded, failed, unanswered\n"
           "  {\"event\":\"status\",\"text\":T}        the status text the window would show\n"
           "  {\"event\":\"progress\",\"records\":N,\"total\":M}   at most 10 per second\n"
           "  {\"event\":\"warning\",\"text\":T}       the log file could not be written, or units\n"
           "                                     share a serial (T names it)\n"
           "  {\"event\":\"outcome\",\"outcome\":O,\"records\":N,\"total\":M,\"seconds\":S,\"reason\":R}\n"
           "                                     the last line, also when the run ends before any\n"
           "                                     device is written. O: succeeded, noDevice, noAccess,\n"
           "                                     wrongBootInformation, commandUnanswered,\n"
           "                                     disconnected, invalidImage, busy (another updater\n"
           "                                     is writing to this ZEL), interrupted, badUsage\n"
           "                                     (refused arguments), severalDevices (none chosen),\n"
           "                                     logUnwritable (the log file cannot be opened),\n"
           "                                     noMessageLoop (Windows: no window for the\n"
           "                                     message loop); with --all --wait also\n"
           "                                     alreadyUpdated (not written: back within the\n"
           "                                     settle time of its success).\n"
           "                                     R, only when it failed: the message on stderr\n"
           "  {\"event\":\"summary\",\"units\":[U...],\"succeeded\":N,\"alreadyUpdated\":K,\"failed\":M}\n"
           "                                     with --all, the last line, after one outcome line\n"
           "                                     per unit. U: {\"unit\",\"device\",\"port\",\"serial\",\n"
           "                                     \"outcome\",\"records\",\"total\",\"seconds\"} for each\n"
           "                                     unit, \"unit\" its arrival from 1\n"
           "\n"
           "Images: lines end at LF, CR LF or CR; blank lines, white space after a record and a\n"
           "UTF-8 byte-order mark at the start are skipped; every record must have the length its\n"
           "type gives it (types 00 to 05), address records (02 to 05) a zero address field; no\n"
           "data may overlap earlier data, a second start address must repeat the first, and the\n"
           "end-of-file record must come last, after at least one data record. Files of up to\n"
           "64 MiB are taken.\n"
           "\n"
           "One updater per device: the device is locked before it is opened, until the attempt\n"
           "ends. A second updater on the same ZEL writes nothing and ends at once with \"another\n"
           "updater is writing to this ZEL\" (busy, exit 1), also with --wait.\n"
           "\n"
           "Exit status: 0 updated, 1 update failed, no device, busy, bad image or log file, 2 bad\n"
           "usage or several bootloaders and none chosen, 3 standard output could not be written\n"
           "(a full disk, a closed pipe: the update still ran to its end, and stderr says how it\n"
           "ended), 130 interrupted (Ctrl+C, SIGTERM or a hang-up, also while waiting for a FIFO).\n"
           "--list and --list-tsv exit 1 when none is found. Strings from the device are shown as\n"
           "valid UTF-8, an invalid sequence as U+FFFD. File names are opened by their bytes and\n"
           "shown with \\xNN for each byte of an invalid sequence or a control character, and \\\\\n"
           "for a backslash.\n";
}
