// The main of the fuzz folder's gtest programs: the test thread is the message thread, and JUCE's
// singletons go before the process ends, so that the leak detector sees only real leaks.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::MessageManager::getInstance(); // this thread is the message thread
    const auto result = RUN_ALL_TESTS();
    juce::DeletedAtShutdown::deleteAll();
    juce::MessageManager::deleteInstance();
    return result;
}
