#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

/** What zel-flash was asked to do, read from its arguments. */
class CommandLine final
{
public:
    enum class Mode
    {
        flash,
        list,
        checkImage,
        help,
        version,
        invalid
    };

    /** The arguments as bytes (ConsolePlatform::arguments): file names stay as they are. */
    explicit CommandLine (const std::vector<std::string>& arguments);

    Mode getMode() const noexcept { return mode; }

    /** True with --wait: attempts are repeated until the device appears. */
    bool shouldWait() const noexcept { return wait; }

    /** Seconds to wait for the device; negative when there is no limit. */
    int getWaitSeconds() const noexcept { return waitSeconds; }

    /** --settle SECONDS: in station mode, a unit back on its port with its serial this soon
        after its update is the same unit restarting, and is not written again (0: never). */
    int getSettleSeconds() const noexcept { return settleSeconds; }

    static constexpr int defaultSettleSeconds = 3;
    static constexpr int maxSettleSeconds = 60;

    /** --device PATH, --serial S and --port PORT; empty when not given. */
    const juce::String& getDevicePath() const noexcept { return devicePath; }
    const juce::String& getSerial() const noexcept { return serial; }
    const juce::String& getPort() const noexcept { return port; }
    bool shouldUpdateAll() const noexcept { return all; }

    /** --list-tsv: the list as tab-separated fields, for scripts such as the shell completion. */
    bool wantsTabSeparatedList() const noexcept { return tabSeparatedList; }

    bool isVerbose() const noexcept { return verbose; }
    bool wantsJson() const noexcept { return json; }
    /** --log FILE, as its bytes; empty when not given. */
    const std::string& getLogFile() const noexcept { return logFile; }

    /** --image or --check-image FILE, as its bytes; empty for the embedded image. */
    const std::string& getImageFile() const noexcept { return imageFile; }

    /** Why the arguments were refused, when the mode is invalid. */
    const juce::String& getError() const noexcept { return error; }

    static juce::String getUsage();

    static constexpr int maxWaitSeconds = 7 * 24 * 3600;

private:
    void refuse (const juce::String& why);
    bool takeSeconds (const juce::String& text);
    bool takeValue (size_t& i, std::string& value);
    bool refuseTwoModes();
    void checkCombinations();

    const std::vector<std::string> bytes;
    juce::StringArray texts; // each argument as Unicode, for the option names

    Mode mode = Mode::flash;
    bool wait = false;
    int waitSeconds = -1;
    int settleSeconds = defaultSettleSeconds;
    bool settleGiven = false;
    juce::String devicePath, serial, port;
    std::string logFile, imageFile;
    bool all = false, verbose = false, json = false, tabSeparatedList = false;
    juce::String error;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CommandLine)
};
