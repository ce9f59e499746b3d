#pragma once

#include "ChangelogComponent.h"

/** A small always-on-top window showing the changelog; it deletes itself when closed. */
class ChangelogWindow final : public juce::DocumentWindow
{
public:
    ChangelogWindow();
    ~ChangelogWindow() override;

    bool keyPressed (const juce::KeyPress& key) override;
    void closeButtonPressed() override;

    ChangelogComponent& getChangelogComponent() noexcept { return changelogComponent; }

private:
    void close();

    ChangelogComponent changelogComponent;
    juce::Component::SafePointer<juce::Component> focusBefore;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChangelogWindow)
};
