#include "QHZELqUpdaterApplication.h"

#include "device/HidSession.h"
#include "ui/ChangelogWindow.h"
#include "resources/ZelProduct.h"
#include "ui/MainComponent.h"

#if JUCE_WINDOWS
 #include "app/WineRepaintDriver.h"
#endif

QHZELqUpdaterApplication::~QHZELqUpdaterApplication()
{
    mainWindow.reset();
}

const juce::String QHZELqUpdaterApplication::getApplicationName()
{
    return "QH ZEL Updater";
}

const juce::String QHZELqUpdaterApplication::getApplicationVersion()
{
    return ZelProduct::version();
}

bool QHZELqUpdaterApplication::moreThanOneInstanceAllowed()
{
    return true;
}

void QHZELqUpdaterApplication::initialise (const juce::String&)
{
    // Before the engine's threads and the first window, which then reads X input in the user's
    // character set too.
    HidSession::setLocaleForDeviceStrings();

    mainWindow = std::make_unique<MainWindow> (getApplicationName());

#if JUCE_WINDOWS
    WineRepaintDriver::start(); // does nothing on real Windows
#endif
}

void QHZELqUpdaterApplication::shutdown()
{
    mainWindow.reset();

    // A changelog window left open belongs to itself; close it with the program.
    auto& desktop = juce::Desktop::getInstance();

    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* changelog = dynamic_cast<ChangelogWindow*> (desktop.getComponent (i)))
            delete changelog;
}

void QHZELqUpdaterApplication::anotherInstanceStarted (const juce::String&)
{
}

void QHZELqUpdaterApplication::systemRequestedQuit()
{
    quit();
}

//==============================================================================
QHZELqUpdaterApplication::MainWindow::MainWindow (const juce::String& name)
    : DocumentWindow (name,
                      // Read before the main screen installs its own look and feel.
                      juce::Desktop::getInstance().getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                      DocumentWindow::allButtons,
                      true)
{
    setUsingNativeTitleBar (true);
    setTitle (name);
    setContentOwned (new MainComponent(), true);
    centreWithSize (getWidth(), getHeight());

    // The window passes the keyboard focus on to the main button, first in the keyboard's order,
    // whenever it becomes the active window, the first time included.
    setWantsKeyboardFocus (false);
    setVisible (true);
}

void QHZELqUpdaterApplication::MainWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}
