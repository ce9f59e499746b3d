#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    A text button that Enter and Space press while it has the keyboard focus, and that shows a
    focus ring only once the keyboard is in use: a mouse user sees the plain button.
*/
class KeyboardButton final : public juce::TextButton
{
public:
    KeyboardButton();
    ~KeyboardButton() override;

    /** True while the focus ring is drawn. */
    bool isShowingFocusCue() const noexcept;

    bool keyPressed (const juce::KeyPress& key) override;
    void paintOverChildren (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void focusGained (FocusChangeType cause) override;

private:
    // One person at one keyboard and mouse for the whole program; message thread only.
    static inline bool keyboardInUse = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeyboardButton)
};
