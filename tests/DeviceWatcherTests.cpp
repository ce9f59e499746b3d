/*
 * Checks that DeviceWatcher reports devices coming and going in the right order and on the message
 * thread, and that DeviceList gives each device its port. The watcher tests set up the shared
 * simulated bootloader, then watch() starts a watcher, changes the devices and runs the message
 * loop while the changes come in. These are compared as one line of text, so a missing, extra or
 * misplaced change fails. The simulator is a single instance, so each test configures it first and
 * puts the defaults back at the end.
 */
#include "cli/DeviceList.h"
#include "cli/DeviceWatcher.h"

#include <devicesim/SimulatedBootloader.h>
#include <gtest/gtest.h>

#include <functional>

using zel::devicesim::SimulatedBootloader;

namespace
{
    // The simulator's paths for devices 0 and 1.
    const juce::String first = "devicesim:zel-bootloader/0", second = "devicesim:zel-bootloader/1";

    // Gives for example "-a +a" for a removal of a followed by its return, in the order told.
    juce::String describe (const juce::Array<DeviceWatcher::Change>& changes)
    {
        juce::StringArray lines;

        for (const auto& c : changes)
            lines.add ((c.arrived ? "+" : "-") + c.path);

        return lines.joinIntoString (" ");
    }

    /** Runs the message loop until the watcher has told `expected` changes, or 5 s have passed. */
    juce::String watch (const std::function<void (SimulatedBootloader&)>& act, int expected, bool& notified, bool& onMessageThread)
    {
        juce::Array<DeviceWatcher::Change> seen;
        // One call on another thread turns this false for good. It stays true if no call comes at
        // all, which the comparison of the changes catches.
        onMessageThread = true;
        // Made before act runs, so the devices already present are its starting point and are not
        // told as arrivals. It is declared after seen, which its callback fills, and so is
        // destroyed before it.
        DeviceWatcher watcher (zel::devicesim::bootloaderVendorId, zel::devicesim::bootloaderProductId,
                               [&] (const juce::Array<DeviceWatcher::Change>& changes) {
                                   onMessageThread = onMessageThread && juce::MessageManager::existsAndIsCurrentThread();
                                   seen.addArray (changes);
                               });
        notified = watcher.isNotified();
        act (SimulatedBootloader::instance());

        // Counts changes, not calls, as one call may bring several.
        for (int i = 0; i < 500 && seen.size() < expected; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

        // Anything more would be a change that did not happen.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (60);
        return describe (seen);
    }
} // namespace

TEST (DeviceWatcher, StandInTellsArrivalsAndRemovalsInOrder)
{
    struct Case
    {
        const char* name;
        // How many are plugged in before the watcher starts.
        int devices;
        std::function<void (SimulatedBootloader&)> act;
        juce::String expected;
    };

    const Case cases[] = {
        { "unplugged", 2, [] (SimulatedBootloader& m) { m.unplug(); }, "-" + first + " -" + second },
        { "a second one plugged in", 1, [] (SimulatedBootloader& m) { m.amend ([&] (auto& c) { c.devices = zel::devicesim::SimDevice::bootloaders (2); }); }, "+" + second },
        { "appears after 30 ms", 1, [] (SimulatedBootloader& m) { m.amend ([&] (auto& c) { c.appearAfterMs = 30; }); }, "-" + first + " +" + first },
        // Pulled and plugged back at once: a removal and a new arrival, never nothing.
        { "out and back at once", 1, [] (SimulatedBootloader& m) { m.unplug (0); }, "-" + first + " +" + first },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& sim = SimulatedBootloader::instance();
        // Also brings back what the previous case unplugged.
        sim.configure ({ .devices = zel::devicesim::SimDevice::bootloaders (c.devices) });
        bool notified = false, onMessageThread = false;
        // The paths hold no spaces, so each token is one change: "-first -second" gives 2.
        const auto expectedCount = juce::StringArray::fromTokens (c.expected, " ", {}).size();
        EXPECT_EQ (watch (c.act, expectedCount, notified, onMessageThread), c.expected);
        EXPECT_TRUE (notified);
        EXPECT_TRUE (onMessageThread);
    }

    SimulatedBootloader::instance().configure();
}

TEST (DeviceWatcher, StandInDeviceGoneAndBackIsTold)
{
    // One of two vanishes at its second command and returns 40 ms later, as a unit pulled out
    // and plugged in again does; the other stays.
    auto& sim = SimulatedBootloader::instance();
    sim.configure ({ .devices = zel::devicesim::SimDevice::bootloaders (2),
                     .faults = { { .fault = zel::devicesim::Fault::vanish, .atCommand = 1, .times = 1, .value = 40, .device = 1 } } });

    bool notified = false, onMessageThread = false;
    // Sends one command to the second device, which is number 1, the one the fault waits for. The
    // results of open and write are not looked at: the test is about what the watcher tells.
    const auto seen = watch ([] (SimulatedBootloader& m) {
        std::string error;
        const auto handle = m.open (second.toStdString(), error);
        const uint8_t checkDevice[] = { 0, 0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04 };
        m.write (handle, checkDevice, sizeof (checkDevice), error);
        m.close (handle);
    },
                             2, notified, onMessageThread);
    // The first device must not appear here, although it was listed all along.
    EXPECT_EQ (seen, "-" + second + " +" + second);
    sim.configure();
}

TEST (DeviceList, PortsFromTheStandIn)
{
    auto& sim = SimulatedBootloader::instance();
    zel::devicesim::Config config;
    // Three devices: number 1 gets port 1-2.3, number 2 an empty port, and number 0 keeps its
    // default. An empty result means the text was accepted.
    ASSERT_EQ (config.applyScenario ("devices:3,device-port:1:1-2.3,device-port:2:"), "");
    sim.configure (config);
    const DeviceList devices (zel::devicesim::bootloaderVendorId, zel::devicesim::bootloaderProductId);

    // An assertion, since the lines below index all three entries.
    ASSERT_EQ (devices.getEntries().size(), 3);
    EXPECT_EQ (devices.getEntries()[0].port, "sim-1");
    EXPECT_EQ (devices.getEntries()[1].port, "1-2.3");
    EXPECT_EQ (devices.getEntries()[2].port, "");
    ASSERT_NE (devices.findPort ("1-2.3"), nullptr);
    // The port leads to the device at index 1, not to the first one listed.
    EXPECT_EQ (devices.findPort ("1-2.3")->path, second);
    // A unit the system gives no port is never chosen by an empty one.
    EXPECT_EQ (devices.findPort (""), nullptr);
    sim.configure();
}
