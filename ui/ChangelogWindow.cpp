/*
 * Shows the changelog in a window that must be created with new, as close() deletes it. Escape and
 * the close button both end there, and the focus then returns to the component that had it.
 */
#include "ChangelogWindow.h"

ChangelogWindow::ChangelogWindow()
    : DocumentWindow ("Changelog", juce::Colour (0xff36383d), DocumentWindow::closeButton, true)
{
    setUsingNativeTitleBar (true);
    setResizable (false, false);
    setContentNonOwned (&changelogComponent, true);
    setAlwaysOnTop (true);
    setTitle ("Changelog");

    // The keyboard goes back where it was when this window closes, so that it stays usable.
    focusBefore = juce::Component::getCurrentlyFocusedComponent();
}

ChangelogWindow::~ChangelogWindow()
{
    // The content is a member, not owned by the base class, so it is detached before it is
    // destroyed.
    clearContentComponent();
}

bool ChangelogWindow::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();

    if (key.getKeyCode() == juce::KeyPress::escapeKey && ! (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown()))
    {
        close();
        return true;
    }

    return false;
}

void ChangelogWindow::closeButtonPressed()
{
    close();
}

void ChangelogWindow::close()
{
    // Both values are copied to locals first: after the delete no member may be touched.
    const auto returnTo = focusBefore;
    const auto hadFocus = hasKeyboardFocus (true);

    delete this;

    if (hadFocus && returnTo != nullptr && returnTo->isShowing())
    {
        returnTo->getTopLevelComponent()->toFront (true);
        returnTo->grabKeyboardFocus();
    }
}
