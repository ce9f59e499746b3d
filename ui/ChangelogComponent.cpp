#include "ChangelogComponent.h"

#include "BinaryData.h"

ChangelogComponent::ChangelogComponent()
{
    using namespace juce;

    addAndMakeVisible (closeButton);

    // Closes the window the way the window system would, so the window decides what closing means.
    closeButton.onClick = [this] {
        if (auto* peer = getPeer())
            peer->handleUserClosingWindow();
    };

    MemoryInputStream changelogStream (BinaryData::ZEL_changelog_txt, (size_t) BinaryData::ZEL_changelog_txtSize, true);
    changelogText = changelogStream.readEntireStreamAsString();

    textEditor.setMultiLine (true);
    textEditor.setReadOnly (true);
    textEditor.setCaretVisible (false);
    textEditor.setFont (Font (15.0f));
    textEditor.setText (changelogText);
    addAndMakeVisible (textEditor);

    setSize (100, 100);
}

ChangelogComponent::~ChangelogComponent() = default;

void ChangelogComponent::paint (juce::Graphics&)
{
    // The window's background shows through.
}

void ChangelogComponent::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();

    textEditor.setBounds (10, 10, w - 20, h - 80);
    closeButton.setBounds (w / 2 - 80, h - 50, 150, 30);
}
