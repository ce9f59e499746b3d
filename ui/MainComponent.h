#pragma once

#include "device/BootLoader.h"
#include "resources/ZelProduct.h"
#include "ui/ChangelogWindow.h"
#include "ui/KeyboardButton.h"
#include "ui/QuorvenhallLookAndFeel.h"
#include "ui/StatusBox.h"

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The main screen and the update wizard: background, logo, title, a status box, the main
    button, "SHOW CHANGELOG" and the progress bar, walked through numbered steps.
*/
class MainComponent final : public juce::Component,
                            public juce::Button::Listener,
                            public BootLoaderOwner
{
public:
    MainComponent();
    ~MainComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void buttonClicked (juce::Button* button) override;

    /** The wizard's steps, numbered as the wizard has always numbered them. */
    enum Step
    {
        noStep = 0,      // while the screen is being built
        welcomeStep = 1, // START
        doneStep = 5,    // up to date; CLOSE
        prepareStep = 6, // put the device into its bootloader; NEXT
        updateStep = 7,  // the attempt runs
        retryStep = 8    // the attempt failed; RETRY
    };

    /** Enters a wizard step; entering the current one changes nothing. */
    void setStep (int newStep);

    void showStatusText (const juce::String& text) override;
    void progressChanged (int recordsWritten, int totalRecords) override;
    void attemptEnded (const AttemptOutcome& outcome) override;

    /** Step 8's text for a ZEL that was found but could not be opened: on Windows another
        program holds it; elsewhere this user lacks the udev rule (installedRule: empty), or the
        installed one is not yet in effect. */
    static juce::String noAccessText (bool onWindows, const juce::String& installedRule);

    void setProgress (double newProgress);
    void updateSucceeded();
    void updateFailed();

    int getStep() const noexcept { return step; }
    const juce::String& getStatusText() const noexcept { return statusText; }
    double getProgress() const noexcept { return progress; }
    juce::TextButton& getMainButton() noexcept { return *mainButton; }
    juce::TextButton& getChangelogButton() noexcept { return *changelogButton; }
    juce::ProgressBar& getProgressBar() noexcept { return *progressBar; }
    StatusBox& getStatusBox() noexcept { return *statusBox; }
    const BootLoader* getBootLoader() const noexcept { return bootLoader.get(); }
    ChangelogWindow* getChangelogWindow() const noexcept { return changelogWindow.getComponent(); }
    juce::Rectangle<float> getTextArea() const noexcept { return textArea; }
    const juce::Path& getLogoPath() const noexcept { return logoPath; }

private:
    void updateStepText();
    void statusTextChanged();
    void openChangelog();
    const juce::Image& backgroundFor (float physicalPixelScale);

    // The look and feel comes first so that it outlives every control that draws with it.
    std::unique_ptr<QuorvenhallLookAndFeel> lookAndFeel;
    int step = noStep;
    juce::Image backgroundImage; // the picture at the size it was last drawn, in physical pixels
    juce::Path logoPath;
    juce::Rectangle<float> textArea;
    std::unique_ptr<juce::ProgressBar> progressBar;
    std::unique_ptr<KeyboardButton> mainButton;
    std::unique_ptr<KeyboardButton> changelogButton;
    std::unique_ptr<StatusBox> statusBox;
    double progress = 0.5;
    juce::String statusText;
    std::unique_ptr<BootLoader> bootLoader;
    juce::Component::SafePointer<ChangelogWindow> changelogWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
