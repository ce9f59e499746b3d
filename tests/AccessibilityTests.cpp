#include "EngineFixture.h"
#include "NativeWindow.h"
#include "app/QHZELqUpdaterApplication.h"
#include "ui/MainComponent.h"

namespace
{
    struct Element
    {
        juce::AccessibilityRole role;
        juce::String title;
        juce::String value;  // empty without a value interface
        double number = 0.0; // a ranged value's number
    };

    void collect (const juce::AccessibilityHandler& handler, std::vector<Element>& into)
    {
        for (auto* child : handler.getChildren())
        {
            Element e { child->getRole(), child->getTitle(), {} };

            if (auto* value = child->getValueInterface())
            {
                e.value = value->getCurrentValueAsString();
                e.number = value->getCurrentValue();
            }

            into.push_back (e);
            collect (*child, into);
        }
    }

    const Element* find (const std::vector<Element>& elements, juce::AccessibilityRole role)
    {
        for (const auto& e : elements)
            if (e.role == role)
                return &e;

        return nullptr;
    }

    /** The real main window, with the main screen's announcements counted instead of spoken. */
    class AccessibilityTest : public EngineTest
    {
    protected:
        void SetUp() override
        {
            EngineTest::SetUp();
            window = std::make_unique<QHZELqUpdaterApplication::MainWindow> ("QH ZEL Updater");
            main = dynamic_cast<MainComponent*> (window->getContentComponent());
            ASSERT_NE (main, nullptr);

            // A window on the screen, as the X server sees it: not only JUCE's account of one.
            auto* peer = window->getPeer();
            ASSERT_NE (peer, nullptr);
            ASSERT_TRUE (runUntil ([peer] { return NativeWindow::isViewable (peer->getNativeHandle()); }, 5000))
                << "no viewable X window " << juce::pointer_sized_uint (peer->getNativeHandle());
            main->getStatusBox().announce = [this] (const juce::String& text) { announced.add (text); };
        }

        void TearDown() override
        {
            window.reset();
            EngineTest::TearDown();
        }

        std::vector<Element> tree() const
        {
            std::vector<Element> elements;

            if (auto* handler = window->getAccessibilityHandler())
                collect (*handler, elements);

            return elements;
        }

        std::unique_ptr<QHZELqUpdaterApplication::MainWindow> window;
        MainComponent* main = nullptr;
        juce::StringArray announced;
    };
} // namespace

// In each step a screen reader finds the status text, the progress while the bar shows, and the
// buttons under their captions.
TEST_F (AccessibilityTest, TreeInEveryStep)
{
    using Role = juce::AccessibilityRole;
    sim.amend ([&] (auto& c) { c.devices = zel::devicesim::SimDevice::bootloaders (0); }); // step 7 stays at "Connecting..."

    for (auto step : { 1, 6, 7, 8, 5 })
    {
        main->setStep (step);
        const auto elements = tree();

        const auto* status = find (elements, Role::staticText);
        ASSERT_NE (status, nullptr) << step;
        EXPECT_EQ (status->title, main->getStatusText()) << step;
        EXPECT_EQ (status->value, main->getStatusText()) << step;

        const auto* bar = find (elements, Role::progressBar);
        EXPECT_EQ (bar != nullptr, step == 7) << step;

        if (bar != nullptr)
        {
            EXPECT_EQ (bar->title, "Progress");
            EXPECT_EQ (bar->number, -1.0); // not known yet
        }

        juce::StringArray buttons;

        for (const auto& e : elements)
            if (e.role == Role::button)
                buttons.add (e.title);

        const juce::StringArray expected = step == 7 ? juce::StringArray { "SHOW CHANGELOG" }
                                                     : juce::StringArray { main->getMainButton().getButtonText(), "SHOW CHANGELOG" };
        EXPECT_EQ (buttons, expected) << step;
    }

    EXPECT_EQ (window->getAccessibilityHandler()->getTitle(), "QH ZEL Updater");
}

// A whole update: each new status text is announced once, in the order shown, however many
// timer ticks carry it; the bar reports the fraction programmed.
TEST_F (AccessibilityTest, WholeUpdateAnnouncesEachTextOnce)
{
    sim.amend ([&] (auto& c) { c.latencyUs = 1000; });
    main->setStep (6);
    announced.clear();

    juce::StringArray shown { main->getStatusText() };
    std::vector<double> barValues;

    main->getMainButton().triggerClick();
    ASSERT_TRUE (runUntil ([&] {
        if (shown[shown.size() - 1] != main->getStatusText())
            shown.add (main->getStatusText());

        // The tree is kept while its element is read.
        const auto elements = tree();

        if (const auto* bar = find (elements, juce::AccessibilityRole::progressBar))
            barValues.push_back (bar->number);

        return main->getStep() == 5;
    },
                           60000));

    // Every text seen on the screen was announced, in the order shown. Sampling every few
    // milliseconds can miss a text that lasted less than that, so the samples are a subsequence.
    shown.remove (0); // the step 6 text, shown before counting began
    int next = 0;

    for (const auto& text : shown)
    {
        while (next < announced.size() && announced[next] != text)
            ++next;

        EXPECT_LT (next++, announced.size()) << "shown but not announced in order: " << text;
    }

    EXPECT_TRUE (announced.contains ("Connecting..."));
    EXPECT_TRUE (announced.contains ("Programming..."));
    EXPECT_TRUE (announced[announced.size() - 1].startsWith ("Your Quorvenhall ZEL is up-to-date!"));

    for (int i = 1; i < announced.size(); ++i)
        EXPECT_NE (announced[i], announced[i - 1]) << "repeated: " << announced[i];

    ASSERT_FALSE (barValues.empty());
    EXPECT_EQ (barValues.front(), -1.0);
    EXPECT_TRUE (std::any_of (barValues.begin(), barValues.end(), [] (double v) { return v > 0.0 && v < 1.0; }));
}

TEST (StatusBox, AnnouncesChangesOnly)
{
    StatusBox box;
    juce::StringArray announced;
    box.announce = [&] (const juce::String& text) { announced.add (text); };

    for (const auto* text : { "Connecting...", "Connecting...", "Checking device...", "Checking device...", "Connecting..." })
        box.setText (text);

    EXPECT_EQ (announced, (juce::StringArray { "Connecting...", "Checking device...", "Connecting..." }));
}

// The changelog window is found by its title, and its text can be read whole.
TEST_F (AccessibilityTest, ChangelogIsReadable)
{
    main->getChangelogButton().triggerClick();
    ASSERT_TRUE (runUntil ([this] { return main->getChangelogWindow() != nullptr; }, 2000));
    auto* changelog = main->getChangelogWindow();

    auto* handler = changelog->getAccessibilityHandler();
    ASSERT_NE (handler, nullptr);
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::window);
    EXPECT_EQ (handler->getTitle(), "Changelog");

    const juce::AccessibilityHandler* textHandler = nullptr;

    for (auto* child : handler->getChildren())
        if (child->getTextInterface() != nullptr)
            textHandler = child;

    ASSERT_NE (textHandler, nullptr);
    auto* text = textHandler->getTextInterface();
    EXPECT_TRUE (text->isReadOnly());
    EXPECT_EQ (text->getText ({ 0, text->getTotalNumCharacters() }),
               changelog->getChangelogComponent().getTextEditor().getText());
    EXPECT_TRUE (text->getText ({ 0, text->getTotalNumCharacters() }).startsWith ("* firmware version 1.1"));

    delete changelog;
}
