#include "ChangelogWindow.h"

ChangelogWindow::ChangelogWindow()
    : DocumentWindow ("Changelog", juce::Colour (0xff36383d), DocumentWindow::closeButton, true)
{
    setUsingNativeTitleBar (true);
    setResizable (false, false);
    setContentNonOwned (&changelogComponent, true);
    setAlwaysOnTop (true);
}

ChangelogWindow::~ChangelogWindow()
{
    clearContentComponent();
}

bool ChangelogWindow::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();

    if (key.getKeyCode() == juce::KeyPress::escapeKey && ! (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown()))
    {
        delete this;
        return true;
    }

    return false;
}

void ChangelogWindow::closeButtonPressed()
{
    delete this;
}
