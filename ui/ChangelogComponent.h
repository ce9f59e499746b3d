/*
 * Holds the changelog's text, the editor that shows it and the button; the two accessors hand out
 * references that are valid only as long as the component itself.
 */
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The changelog window's content: the embedded changelog, read-only, and a "Close" button. */
class ChangelogComponent final : public juce::Component
{
public:
    ChangelogComponent();
    ~ChangelogComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::TextButton& getCloseButton() noexcept { return closeButton; }
    juce::TextEditor& getTextEditor() noexcept { return textEditor; }

private:
    juce::TextButton closeButton { "Close" };
    juce::String changelogText;
    /* Starts empty; the constructor fills it from changelogText. */
    juce::TextEditor textEditor { juce::String() };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChangelogComponent)
};
