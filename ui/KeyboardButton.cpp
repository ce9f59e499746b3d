/*
 * Tracks whether the keyboard or the mouse was used last, in one flag shared by the buttons, and
 * draws the focus ring from it.
 */
#include "KeyboardButton.h"

KeyboardButton::KeyboardButton() = default;

KeyboardButton::~KeyboardButton() = default;

bool KeyboardButton::isShowingFocusCue() const noexcept
{
    return keyboardInUse && hasKeyboardFocus (false);
}

bool KeyboardButton::keyPressed (const juce::KeyPress& key)
{
    // Any key that reaches the button (Tab included, before it moves the focus) means the
    // keyboard is in use.
    keyboardInUse = true;
    repaint();

    // Matches Space without modifiers; other keys go to the base class, which handles Enter.
    if (isEnabled() && key == juce::KeyPress (juce::KeyPress::spaceKey))
    {
        triggerClick();
        return true;
    }

    return TextButton::keyPressed (key);
}

void KeyboardButton::paintOverChildren (juce::Graphics& g)
{
    if (! isShowingFocusCue())
        return;

    g.setColour (juce::Colours::white);
    g.drawRect (getLocalBounds().reduced (1), 2);
}

void KeyboardButton::mouseDown (const juce::MouseEvent& e)
{
    keyboardInUse = false;
    repaint();
    TextButton::mouseDown (e);
}

void KeyboardButton::focusGained (FocusChangeType cause)
{
    // Other causes leave the flag alone, so when code moves the focus after a key press, the newly
    // focused button shows the ring too.
    if (cause == focusChangedByTabKey)
        keyboardInUse = true;
    else if (cause == focusChangedByMouseClick)
        keyboardInUse = false;

    TextButton::focusGained (cause);
}
