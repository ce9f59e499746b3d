#include "MainComponent.h"

#include "BinaryData.h"
#include "device/UdevRule.h"
#include "resources/logo/LogoPathData.h"

namespace
{
#if JUCE_WINDOWS
    constexpr auto windowsBuild = true;
#else
    constexpr auto windowsBuild = false;
#endif
} // namespace

MainComponent::MainComponent()
{
    using namespace juce;

    // The picture is 1200 x 800, for displays of scale 2; it is decoded when first painted.
    setSize (600, 400);

    lookAndFeel = std::make_unique<QuorvenhallLookAndFeel>();
    // JUCE keeps a pointer and does not take ownership, so the member has to hold the object while
    // it is in use.
    LookAndFeel::setDefaultLookAndFeel (lookAndFeel.get());

    MemoryInputStream logoStream (logoPathData, (size_t) logoPathDataSize, false);
    logoPath.loadPathFromStream (logoStream);

    const auto w = getWidth();
    const auto h = getHeight();

    const auto logoBounds = logoPath.getBounds();

    // An empty path has no width to divide by and is left unscaled. Otherwise the logo is fitted
    // to the width less 100 in its own proportions: a path of 200 x 50 has ratio 0.25 and becomes
    // 500 x 125 in a window 600 wide.
    if (logoBounds.getWidth() > 0.0f)
    {
        const auto ratio = logoBounds.getHeight() / logoBounds.getWidth();
        const auto logoWidth = (float) (w - 100);
        logoPath.applyTransform (logoPath.getTransformToScaleToFit (50.0f, 20.0f, logoWidth, ratio * logoWidth, true, Justification::centred));
    }

    // Under every control, so that it changes neither their order nor any click.
    statusBox = std::make_unique<StatusBox>();
    addAndMakeVisible (*statusBox);
    statusBox->setExplicitFocusOrder (1); // a screen reader reads the box, the bar, then the buttons

    mainButton = std::make_unique<KeyboardButton>();
    addAndMakeVisible (*mainButton);
    mainButton->setBounds (w / 2 - 75, h - 42, 150, 30);
    mainButton->setVisible (false);
    mainButton->addListener (this);
    mainButton->setExplicitFocusOrder (3);

    changelogButton = std::make_unique<KeyboardButton>();
    addAndMakeVisible (*changelogButton);
    changelogButton->setBounds (w - 150, h - 42, 125, 30);
    changelogButton->setButtonText ("SHOW CHANGELOG");
    changelogButton->addListener (this);
    changelogButton->setExplicitFocusOrder (4);

    progress = 0.5;
    // The bar keeps a reference to progress and reads it by itself while it is visible, so
    // setProgress() only has to assign the value.
    progressBar = std::make_unique<ProgressBar> (progress);
    addAndMakeVisible (*progressBar);
    progressBar->setBounds (60, h - 120, w - 125, 25);
    progressBar->setVisible (false);
    progressBar->setTitle ("Progress");
    progressBar->setExplicitFocusOrder (2);

    // At 600 x 400 this is 500 x 225 from (50, 150), ending at 375 and so reaching behind the
    // buttons, which start at 358. paint() therefore keeps the text out of the lowest 20 pixels,
    // ending it at 355.
    textArea = Rectangle<float> (50.0f, 150.0f, (float) (w - 100), (float) (h - 175));
    statusBox->setBounds (textArea.toNearestInt());

    // Comes last, as setStep() uses the main button, the progress bar and the status box, which
    // must all exist by now.
    setStep (welcomeStep);
}

MainComponent::~MainComponent()
{
    // An open changelog window is left alone: it belongs to itself.
    mainButton->removeListener (this);
    changelogButton->removeListener (this);
}

void MainComponent::paint (juce::Graphics& g)
{
    using namespace juce;

    // The scale is that of the display being painted on, so the picture is fetched in physical
    // pixels and then drawn into the logical size of the component.
    const auto& background = backgroundFor (g.getInternalContext().getPhysicalPixelScaleFactor());

    if (background.isValid())
        g.drawImage (background, 0, 0, getWidth(), getHeight(), 0, 0, background.getWidth(), background.getHeight());

    DropShadow (Colours::darkgrey, 10, {}).drawForPath (g, logoPath);

    g.setColour (Colours::white);
    g.fillPath (logoPath);

    g.setFont (20.0f);
    g.drawText ("QUORVENHALL ZEL FIRMWARE UPDATER", Rectangle<int> (50, 125, getWidth() - 100, 50), Justification::centredTop, true);

    if (step != noStep)
    {
        g.setColour (Colours::black.withAlpha (0.6f));
        g.fillRoundedRectangle (textArea, 10.0f);
    }

    g.setColour (Colours::white);
    g.setFont (20.0f);
    g.drawFittedText (statusText,
                      Rectangle<int> ((int) textArea.getX(), (int) textArea.getY(), (int) textArea.getWidth(), (int) textArea.getHeight() - 20),
                      Justification::centred,
                      10);
}

const juce::Image& MainComponent::backgroundFor (float scale)
{
    using namespace juce;

    const auto width = roundToInt ((float) getWidth() * scale);
    const auto height = roundToInt ((float) getHeight() * scale);

    // At scale 1.5 the picture is wanted at 900 x 600. It is decoded again only when this size
    // changes, for instance when the window moves to a display of another scale; other repaints
    // use the kept image.
    if (backgroundImage.getWidth() != width || backgroundImage.getHeight() != height)
    {
        // Kept only at the size it is drawn: the full picture is held for no longer than this
        // (not in the image cache). Scaled as drawing it scaled would, so the pixels are the same.
        const auto picture = ImageFileFormat::loadFrom (BinaryData::background_png, BinaryData::background_pngSize);
        backgroundImage = picture.rescaled (width, height, Graphics::mediumResamplingQuality);
    }

    return backgroundImage;
}

void MainComponent::resized()
{
    // The layout is fixed at construction.
}

void MainComponent::buttonClicked (juce::Button* button)
{
    // Handled ahead of the steps, so the changelog opens in each of them and never moves the
    // update on.
    if (button == changelogButton.get())
    {
        openChangelog();
        return;
    }

    switch (step)
    {
        case welcomeStep:
            setStep (prepareStep);
            break;

        case doneStep:
            juce::JUCEApplication::getInstance()->systemRequestedQuit();
            break;

        // Both start an attempt. In the update step the main button is hidden, and the default
        // branch ignores a click.
        case prepareStep:
        case retryStep:
            setStep (updateStep);
            break;

        default:
            break;
    }
}

void MainComponent::setStep (int newStep)
{
    if (newStep == step)
        return;

    mainButton->setTopLeftPosition (getWidth() / 2 - 75, mainButton->getY());

    // The new step's button is where the keyboard is wanted next, as when the window opened.
    const auto focusMainButton = ! mainButton->isVisible() && hasKeyboardFocus (true);

    switch (newStep)
    {
        case welcomeStep:
        case doneStep:
        case prepareStep:
        case retryStep:
            mainButton->setButtonText (newStep == welcomeStep ? "START" : newStep == doneStep  ? "CLOSE"
                                                                      : newStep == prepareStep ? "NEXT"
                                                                                               : "RETRY");
            mainButton->setVisible (true);
            progressBar->setVisible (false);
            break;

        case updateStep:
            progress = -1.0;
            mainButton->setVisible (false);
            progressBar->setVisible (true);

            // One attempt at a time: the old one has closed its device before the next searches.
            bootLoader.reset();
            bootLoader = std::make_unique<BootLoader> (*this, ZelProduct::vendorId, ZelProduct::productId,
                                                       ZelProduct::firmwareImage(), ZelProduct::firmwareImageSize());
            break;

        default:
            break;
    }

    step = newStep;
    updateStepText();

    if (focusMainButton && mainButton->isVisible())
        mainButton->grabKeyboardFocus();
}

void MainComponent::updateStepText()
{
    switch (step)
    {
        case welcomeStep:
            statusText = "Welcome to the Quorvenhall ZEL firmware updater. \n"
                         "Please follow instrucions bellow:\n\n"
                         "1. Turn on Quorvenhall ZEL.\n"
                         "2. Connect Quorvenhall ZEL\n"
                         "to the computer with the USB cable.\n"
                         "3. Be sure that you have only one ZEL\n"
                         "connected to the computer.\n"
                         "4. Click \"START\" button.\n";
            break;

        case doneStep:
            statusText = "Your Quorvenhall ZEL is up-to-date!\n"
                         "All you need is to close update app and to turn on ZEL.";
            break;

        case prepareStep:
            statusText = "ZEL firmware update:\n"
                         "Please follow instrucions bellow:\n\n"
                         "1. Press \"ON/STBY\" button to turn off device\n"
                         "2. Press \"ON/STBY\" and \"GAIN\" button simultaneously\n\n"
                         "3. Update should start automaticly. If not, click \"NEXT\" button.\n";
            break;

        case updateStep:
            statusText = "Connecting...";
            break;

        case retryStep:
            statusText = "There is problem with connection:\n"
                         "Please try again to follow instrucions below:\n\n"
                         "1. Press \"ON/STBY\" button to turn off device\n"
                         "2. Press \"ON/STBY\" and \"GAIN\" button simultaneously\n\n"
                         "3. Update should start automaticly. If not, click \"NEXT\" button.\n";
            break;

        default:
            break;
    }

    statusTextChanged();
}

void MainComponent::statusTextChanged()
{
    statusBox->setText (statusText);
    repaint();
}

void MainComponent::showStatusText (const juce::String& text)
{
    statusText = text;
    statusTextChanged();
}

void MainComponent::progressChanged (int recordsWritten, int totalRecords)
{
    // A total of 0 leaves the bar as it is instead of dividing by zero. The casts keep the
    // fraction: 150 of 600 records give 0.25, where integers would give 0.
    if (totalRecords > 0)
        setProgress ((double) recordsWritten / (double) totalRecords);
}

void MainComponent::attemptEnded (const AttemptOutcome& outcome)
{
    // An unanswered command leaves only its status text; the user can but quit.
    switch (outcome.kind)
    {
        case AttemptOutcome::Kind::succeeded:
            updateSucceeded();
            break;

        case AttemptOutcome::Kind::noDevice:
        case AttemptOutcome::Kind::wrongBootInformation:
        case AttemptOutcome::Kind::invalidImage:
            updateFailed();
            break;

        case AttemptOutcome::Kind::busy:
            updateFailed();

            if (step == retryStep)
                showStatusText ("This ZEL is busy: another updater is writing to this ZEL.\n\n"
                                "Wait until it has finished, then click \"RETRY\".");
            break;

        case AttemptOutcome::Kind::noAccess:
            updateFailed();

            if (step == retryStep)
                showStatusText (noAccessText (windowsBuild, windowsBuild ? juce::String() : UdevRule::findInstalled()));
            break;

        case AttemptOutcome::Kind::commandUnanswered:
            break;
    }
}

juce::String MainComponent::noAccessText (bool onWindows, const juce::String& installedRule)
{
    // Pressing the ZEL's buttons cannot help here: the text says what does.
    if (onWindows)
        return "The ZEL was found, but it could not be opened:\n"
               "another program may be using it.\n\n"
               "Close that program and reconnect the ZEL,\n"
               "then click \"RETRY\".";

    const auto reload = juce::String ("sudo udevadm control --reload\n"
                                      "sudo udevadm trigger\n"
                                      "and reconnect the ZEL. Then click \"RETRY\".");

    if (installedRule.isNotEmpty())
        return "The ZEL was found, but this user may not open it.\nIts udev rule is installed:\n" + installedRule + "\nReload udev with\n" + reload;

    const auto found = juce::String ("The ZEL was found, but this user may not open it.\nIt needs the udev rule: copy dist/linux/\n");
    return found + UdevRule::fileName + " to /etc/udev/rules.d,\nthen reload udev with\n" + reload;
}

void MainComponent::setProgress (double newProgress)
{
    progress = newProgress;
}

void MainComponent::updateSucceeded()
{
    // A success reported outside the update step is ignored, and the engine is kept.
    if (step != updateStep)
        return;

    bootLoader.reset(); // the caller: it touches nothing of itself after this call
    setStep (doneStep);
}

void MainComponent::updateFailed()
{
    // Unlike after a success, the engine is not destroyed here; it stays until the next attempt
    // replaces it or this component goes.
    if (step == updateStep)
        setStep (retryStep);
}

void MainComponent::openChangelog()
{
    if (changelogWindow == nullptr)
    {
        // No owner is kept for the window, as it deletes itself in its close(). While one is open,
        // a further click only raises it.
        changelogWindow = new ChangelogWindow();
        changelogWindow->centreAroundComponent (this, 500, 350);
        changelogWindow->setVisible (true);
    }

    // Also for a window already open, which may lie hidden behind others: Escape then closes it.
    changelogWindow->toFront (true);
}
