/*
 * Holds the status text and passes each change on to assistive technology. The accessibility
 * objects keep a reference to the box and read its text when asked, so there is no second copy to
 * update. setText stores the text, then notifies the handler if there is one, then calls announce.
 */
#include "StatusBox.h"

namespace
{
    class TextValue final : public juce::AccessibilityTextValueInterface
    {
    public:
        explicit TextValue (const StatusBox& box) : statusBox (box) {}

        bool isReadOnly() const override { return true; }
        juce::String getCurrentValueAsString() const override { return statusBox.getText(); }
        void setValueAsString (const juce::String&) override {}

    private:
        const StatusBox& statusBox;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TextValue)
    };

    class StatusBoxHandler final : public juce::AccessibilityHandler
    {
    public:
        explicit StatusBoxHandler (StatusBox& box)
            : AccessibilityHandler (box, juce::AccessibilityRole::staticText, {}, { std::make_unique<TextValue> (box) }),
              statusBox (box)
        {
        }

        juce::String getTitle() const override { return statusBox.getText(); }

    private:
        const StatusBox& statusBox;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StatusBoxHandler)
    };
} // namespace

StatusBox::StatusBox()
    : announce ([] (const juce::String& s) { juce::AccessibilityHandler::postAnnouncement (s, juce::AccessibilityHandler::AnnouncementPriority::medium); })
{
    // Clicks pass through to whatever lies beneath, for this component and any children.
    setInterceptsMouseClicks (false, false);
    setWantsKeyboardFocus (false);
}

StatusBox::~StatusBox() = default;

void StatusBox::setText (const juce::String& newText)
{
    // The engine may hand over a text that is already shown; a screen reader should not repeat it.
    if (newText == text)
        return;

    // Must come before the notifications, because a listener may respond by reading the title or
    // value straight back through getText.
    text = newText;

    // JUCE returns null while the component is not in a window; the text is still kept and
    // announced.
    if (auto* handler = getAccessibilityHandler())
    {
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::titleChanged);
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
    }

    // The member is public and may be empty, and calling an empty std::function throws.
    if (announce != nullptr)
        announce (text);
}

std::unique_ptr<juce::AccessibilityHandler> StatusBox::createAccessibilityHandler()
{
    return std::make_unique<StatusBoxHandler> (*this);
}
