#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/**
    The status box as screen readers see it: an element over the box whose title and value are
    the current status text. It paints nothing (the main screen draws the box) and takes no
    clicks. Each new text is announced once.
*/
class StatusBox final : public juce::Component
{
public:
    StatusBox();
    ~StatusBox() override;

    /** Takes the text now shown; announces it unless it is the text already shown. */
    void setText (const juce::String& newText);
    const juce::String& getText() const noexcept { return text; }

    /** Speaks a new text; replaceable so that tests can count what would be said. */
    std::function<void (const juce::String&)> announce;

private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    juce::String text;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StatusBox)
};
