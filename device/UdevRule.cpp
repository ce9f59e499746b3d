/*
 * Looks for the rule file by name in fixed system folders or upwards from the executable, giving
 * the first existing file's path or an empty string.
 */
#include "UdevRule.h"

juce::String UdevRule::findInstalled()
{
    for (const auto* folder : { "/usr/lib/udev/rules.d", "/lib/udev/rules.d", "/etc/udev/rules.d" })
        if (const auto rule = juce::File (folder).getChildFile (fileName); rule.existsAsFile())
            return rule.getFullPathName();

    return {};
}

juce::String UdevRule::findInSourceTree()
{
    // build/zel-flash, or a folder or two further down.
    auto folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();

    // The executable's own folder is not checked; the root, being its own parent, ends the climb
    // early.
    for (int up = 0; up < 4 && folder != folder.getParentDirectory(); ++up)
    {
        folder = folder.getParentDirectory();

        if (const auto rule = folder.getChildFile ("dist/linux").getChildFile (fileName); rule.existsAsFile())
            return rule.getFullPathName();
    }

    return {};
}
