/*
 * Drives the updater's main component through its steps against the simulated device and checks
 * what a user would see: step, text, button and progress bar. A test may first change the devices
 * in sim, then enters a step or clicks; step 7 starts an attempt, whose end moves the wizard to
 * step 5 on success or step 8 on failure, and runUntil waits for that move. Some tests leave the
 * device list empty, so that step 7 stands still during the checks. The changelog and the texts
 * for a device that cannot be opened have tests of their own.
 */
#include "EngineFixture.h"
#include "NativeWindow.h"
#include "device/UdevRule.h"
#include "ui/MainComponent.h"

namespace
{
    class WizardTest : public EngineTest
    {
    protected:
        void TearDown() override
        {
            // Destroying the component ends an attempt it may still own, which closes its device
            // and shuts hidapi down. That has to happen before the base fixture takes down its own
            // parts.
            main.reset();
            EngineTest::TearDown();
        }

        // Calls the listener directly: the effect is there on return, without a message loop, and
        // a hidden button can be "clicked" too, which the step 7 check in ClicksWalkTheSteps
        // needs.
        void click (juce::Button& button) { main->buttonClicked (&button); }

        std::unique_ptr<MainComponent> main = std::make_unique<MainComponent>();
    };
} // namespace

TEST_F (WizardTest, StepsTable)
{
    sim.amend ([&] (auto& c) { c.devices = zel::devicesim::SimDevice::bootloaders (0); }); // step 7 must not get anywhere in this test

    const struct
    {
        int step;
        const char* button; // nullptr: hidden
        bool bar;
        const char* textStart;
    } cases[] = {
        { 6, "NEXT", false, "ZEL firmware update:\nPlease follow instrucions bellow:\n\n1. Press \"ON/STBY\" button to turn off device\n" },
        { 7, nullptr, true, "Connecting..." },
        { 8, "RETRY", false, "There is problem with connection:\nPlease try again to follow instrucions below:\n\n" },
        { 5, "CLOSE", false, "Your Quorvenhall ZEL is up-to-date!\nAll you need is to close update app and to turn on ZEL." },
        { 1, "START", false, "Welcome to the Quorvenhall ZEL firmware updater. \n" },
    };

    // The wizard starts in step 1, and entering the current step changes nothing, so the table
    // begins with step 6 and comes to step 1 last. That way each row is a real change of step.
    for (const auto& c : cases)
    {
        main->setStep (c.step);

        EXPECT_EQ (main->getStep(), c.step);
        EXPECT_TRUE (main->getStatusText().startsWith (c.textStart)) << c.step;
        EXPECT_EQ (main->getMainButton().isVisible(), c.button != nullptr) << c.step;
        EXPECT_EQ (main->getProgressBar().isVisible(), c.bar) << c.step;
        EXPECT_TRUE (main->getChangelogButton().isVisible()) << c.step;

        if (c.button != nullptr)
        {
            EXPECT_EQ (main->getMainButton().getButtonText(), c.button) << c.step;
        }
    }

    // The last row left the wizard in step 1, so this is the end of the welcome text.
    EXPECT_TRUE (main->getStatusText().endsWith ("4. Click \"START\" button.\n"));
}

TEST_F (WizardTest, ClicksWalkTheSteps)
{
    sim.amend ([&] (auto& c) { c.devices = zel::devicesim::SimDevice::bootloaders (0); });

    click (main->getMainButton());
    EXPECT_EQ (main->getStep(), 6);

    click (main->getMainButton());
    EXPECT_EQ (main->getStep(), 7);
    EXPECT_EQ (main->getStatusText(), "Connecting...");
    // A JUCE progress bar shows a value outside 0 to 1 as a moving bar without a percentage: the
    // length of the search is unknown.
    EXPECT_EQ (main->getProgress(), -1.0);
    EXPECT_NE (main->getBootLoader(), nullptr);

    // Nothing to click in step 7: the hidden button does nothing.
    const auto* attempt = main->getBootLoader();
    click (main->getMainButton());
    EXPECT_EQ (main->getStep(), 7);
    EXPECT_EQ (main->getBootLoader(), attempt);
}

// Re-entering the current step must not start a second attempt or rewrite the text.
TEST_F (WizardTest, EnteringTheCurrentStepChangesNothing)
{
    sim.amend ([&] (auto& c) { c.devices = zel::devicesim::SimDevice::bootloaders (0); });
    main->setStep (7);
    const auto* attempt = main->getBootLoader();
    // Unlike the "Connecting..." that step 7 writes on entry, so a rewrite by the second setStep
    // would show.
    main->showStatusText ("Checking device...");

    main->setStep (7);
    EXPECT_EQ (main->getBootLoader(), attempt);
    EXPECT_EQ (main->getStatusText(), "Checking device...");
}

// A late report from an old attempt must not move the wizard.
TEST_F (WizardTest, CallbacksOutsideStepSevenAreIgnored)
{
    // Step 7 is left out, being the one in which these callbacks count. A success ends in step 5
    // and a failure in step 8, so in those two the step number alone could hide a report that took
    // effect; hence the comparison of the text.
    for (auto step : { 1, 5, 6, 8 })
    {
        main->setStep (step);
        const auto text = main->getStatusText();

        main->updateFailed();
        main->updateSucceeded();

        EXPECT_EQ (main->getStep(), step);
        EXPECT_EQ (main->getStatusText(), text);
    }
}

TEST_F (WizardTest, SuccessfulAttemptEndsInStepFive)
{
    main->setStep (6);
    click (main->getMainButton());

    ASSERT_TRUE (runUntil ([this] { return main->getStep() == 5; }, 60000));
    // A successful attempt is let go at once, while a failed one stays until RETRY replaces it.
    EXPECT_EQ (main->getBootLoader(), nullptr);
    EXPECT_EQ (main->getMainButton().getButtonText(), "CLOSE");
    EXPECT_FALSE (main->getProgressBar().isVisible());
    EXPECT_EQ (main->getProgress(), 1.0);
    // Compares the simulated flash with the image, so that the wizard's word for success is not
    // the only evidence.
    EXPECT_TRUE (flashHoldsImage (embeddedImage()));
}

// RETRY destroys the failed attempt (closing its device, shutting hidapi down) before the next one searches.
TEST_F (WizardTest, RetryReplacesTheFailedAttempt)
{
    // The order of the two numbers counts: an answer of 1, 6 fails the attempt, while 6, 1, set
    // further down, lets the retry pass.
    sim.amend ([&] (auto& c) { c.bootInfo = { 1, 6 }; });
    main->setStep (6);
    click (main->getMainButton());

    ASSERT_TRUE (runUntil ([this] { return main->getStep() == 8; }, 5000));
    EXPECT_NE (main->getBootLoader(), nullptr); // kept until replaced
    EXPECT_EQ (main->getMainButton().getButtonText(), "RETRY");

    // The ended attempt closes its device at once; nothing more is written to it.
    ASSERT_TRUE (runUntil ([this] { return sim.counts().openHandles == 0; }, 1000));

    sim.amend ([&] (auto& c) { c.bootInfo = { 6, 1 }; });
    click (main->getMainButton());
    EXPECT_EQ (main->getStep(), 7);
    EXPECT_EQ (main->getStatusText(), "Connecting...");
    EXPECT_EQ (main->getProgress(), -1.0);

    ASSERT_TRUE (runUntil ([this] { return main->getStep() == 5; }, 60000));

    std::vector<zel::devicesim::ApiCallKind> order;

    // Freeing a list and initialising hidapi say nothing about whether two attempts overlap, so
    // they are dropped before the comparison.
    for (const auto& call : sim.log().apiCalls)
        if (call.kind != zel::devicesim::ApiCallKind::freeEnumeration && call.kind != zel::devicesim::ApiCallKind::init)
            order.push_back (call.kind);

    using K = zel::devicesim::ApiCallKind;
    // The first exit must stand before the second enumerate: an attempt started before the old one
    // was gone would swap them. The comparison is exact, so a second search or a second open
    // within one attempt fails it too.
    const std::vector<K> expected { K::enumerate, K::open, K::close, K::exit, K::enumerate, K::open, K::close, K::exit };
    EXPECT_EQ (order, expected);
}

TEST_F (WizardTest, ChangelogOpensOnceAndClosesThreeWays)
{
    auto& button = main->getChangelogButton();

    const std::function<void (ChangelogWindow&)> closings[] = {
        [] (ChangelogWindow& w) { w.closeButtonPressed(); },
        [] (ChangelogWindow& w) { w.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)); },
        [] (ChangelogWindow& w) { w.getChangelogComponent().getCloseButton().triggerClick(); },
    };

    for (const auto& close : closings)
    {
        click (button);
        auto* window = main->getChangelogWindow();
        ASSERT_NE (window, nullptr);
        auto* peer = window->getPeer();
        ASSERT_NE (peer, nullptr);
        // The X server maps a window in its own time, so this waits for it to become viewable
        // instead of asking once.
        EXPECT_TRUE (runUntil ([peer] { return NativeWindow::isViewable (peer->getNativeHandle()); }, 5000)) << "no viewable X window";

        click (button);
        // The same pointer shows that the second click neither opened another window nor replaced
        // the first.
        EXPECT_EQ (main->getChangelogWindow(), window);

        EXPECT_EQ (window->getName(), "Changelog");
        EXPECT_EQ (window->getContentComponent()->getWidth(), 500);
        EXPECT_EQ (window->getContentComponent()->getHeight(), 350);
        EXPECT_TRUE (window->isAlwaysOnTop());
        EXPECT_FALSE (window->isResizable());
        EXPECT_TRUE (window->isVisible());

        // Escape with a modifier leaves it open.
        for (auto mods : { juce::ModifierKeys::shiftModifier, juce::ModifierKeys::ctrlModifier, juce::ModifierKeys::altModifier })
            EXPECT_FALSE (window->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, mods, 0)));

        close (*window);
        // The window need not be gone when the closing call returns: triggerClick, for one, only
        // posts its click as a message. The next round needs it gone, or its first click would
        // find the old window.
        runUntil ([this] { return main->getChangelogWindow() == nullptr; }, 2000);
        EXPECT_EQ (main->getChangelogWindow(), nullptr);
        EXPECT_EQ (main->getStep(), 1);
    }
}

TEST_F (WizardTest, ChangelogShowsTheEmbeddedTextReadOnly)
{
    ChangelogComponent content;
    // JUCE lays out the children within setSize, so the bounds can be checked without a window on
    // screen.
    content.setSize (500, 350);

    auto& editor = content.getTextEditor();
    // Four lines, no line end after the last (the editor shows CR LF as one line break).
    EXPECT_EQ (editor.getText(), "* firmware version 1.1 - 17/08/2022 (QH_ZEL_fw_v11_17082022)\n"
                                 "- improved knobs performance\n"
                                 "- \"self changing value encoders\" bug fixed\n"
                                 "- minor bugs fixed");
    EXPECT_TRUE (editor.isReadOnly());
    EXPECT_TRUE (editor.isMultiLine());
    EXPECT_FALSE (editor.isCaretVisible());
    EXPECT_EQ (editor.getFont().getHeight(), 15.0f);

    // In 500 by 350 the text keeps 10 pixels to the left, top and right (10 + 480 + 10 = 500) and
    // ends at 280. The button starts 20 below that, at 300, and ends at 330, 20 above the lower
    // edge.
    EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (10, 10, 480, 270));
    EXPECT_EQ (content.getCloseButton().getBounds(), juce::Rectangle<int> (170, 300, 150, 30));
    EXPECT_EQ (content.getCloseButton().getButtonText(), "Close");
}

// A ZEL that is listed but may not be opened: step 8 with RETRY, and a text that says what helps
// instead of the buttons to press. RETRY starts a new attempt.
TEST_F (WizardTest, DeviceThatCannotBeOpenedIsNamedInStepEight)
{
    sim.amend ([&] (auto& c) { c.openFails = true; });
    main->setStep (6);
    click (main->getMainButton());

    // Waits for the end of step 7, not for step 8, so that an attempt ending in the wrong step
    // fails on the next line with that step's number instead of running into the timeout.
    ASSERT_TRUE (runUntil ([this] { return main->getStep() != 7; }, 5000));
    EXPECT_EQ (main->getStep(), 8);
    EXPECT_EQ (main->getMainButton().getButtonText(), "RETRY");
    EXPECT_TRUE (main->getMainButton().isVisible());
    // The text depends on whether a udev rule is installed on the machine that runs the test, so
    // the expected one is built from the same lookup.
    EXPECT_EQ (main->getStatusText(), MainComponent::noAccessText (false, UdevRule::findInstalled()));
    EXPECT_TRUE (main->getStatusText().startsWith ("The ZEL was found, but this user may not open it.\n")) << main->getStatusText();
    EXPECT_FALSE (main->getStatusText().contains ("ON/STBY")) << main->getStatusText();
    EXPECT_EQ (main->getStatusBox().getText(), main->getStatusText());
    EXPECT_TRUE (sim.log().writes.empty());

    click (main->getMainButton());
    EXPECT_EQ (main->getStep(), 7);
    EXPECT_EQ (main->getStatusText(), "Connecting...");
}

// Each variant names what fixes it and fits the status box line by line at the box's font, so
// that it is drawn neither smaller nor squeezed.
TEST_F (WizardTest, NoAccessTextsFitTheStatusBox)
{
    const auto area = main->getTextArea();
    const juce::Font font (20.0f); // as the box is painted, in the look and feel's typeface
    const auto width = area.getWidth();
    const auto height = area.getHeight() - 20.0f;
    // Widths measured in a substitute typeface would prove nothing about the box, so the test
    // stops here if the font is another one.
    ASSERT_EQ (font.getTypefacePtr()->getName(), "Lato");

    const struct
    {
        const char* name;
        bool onWindows;
        const char* installedRule;
        std::vector<const char*> says;
    } cases[] = {
        { "from the tree", false, "", { "dist/linux/", "70-qh-zel-bootloader.rules to /etc/udev/rules.d", "sudo udevadm control --reload\nsudo udevadm trigger\n" } },
        { "the package's rule", false, "/usr/lib/udev/rules.d/70-qh-zel-bootloader.rules", { "\n/usr/lib/udev/rules.d/70-qh-zel-bootloader.rules\n", "sudo udevadm control --reload\nsudo udevadm trigger\n" } },
        { "a rule put in by hand", false, "/etc/udev/rules.d/70-qh-zel-bootloader.rules", { "\n/etc/udev/rules.d/70-qh-zel-bootloader.rules\n", "udevadm trigger" } },
        { "Windows", true, "", { "another program may be using it", "Close that program" } },
    };

    for (const auto& c : cases)
    {
        // Platform and rule path are arguments, so the Windows text is checked on Linux as well,
        // whatever rule is installed there.
        const auto text = MainComponent::noAccessText (c.onWindows, c.installedRule);

        EXPECT_TRUE (text.startsWith ("The ZEL was found, but ")) << c.name;
        EXPECT_TRUE (text.contains ("reconnect the ZEL")) << c.name;
        EXPECT_TRUE (text.endsWith ("click \"RETRY\".")) << c.name;

        for (const auto* phrase : c.says)
            EXPECT_TRUE (text.contains (phrase)) << c.name << ": no \"" << phrase << "\" in\n"
                                                 << text;

        // Splits at the line breaks in the text only. A line too wide for the box is therefore
        // reported as such, not counted as two. At a font height of 20, ten lines need 200 pixels.
        const auto lines = juce::StringArray::fromLines (text);
        EXPECT_LE ((float) lines.size() * font.getHeight(), height) << c.name << ": " << lines.size() << " lines";

        for (const auto& line : lines)
            EXPECT_LE (font.getStringWidthFloat (line), width) << c.name << ": too wide: " << line;
    }
}
