/*
 * Checks the simulated hidapi itself, since tests of the engine and the wizard can be no better
 * than the device they run against. The enumeration tests configure sim and then use the plain
 * hid_ calls, comparing the results with the call log and the counts of open handles and unfreed
 * lists. The scenario tests feed applyScenario with text, which changes the same configuration or
 * returns a message, and then look at the device's behaviour. One test runs on the virtual clock;
 * the restart, swap and late device scenarios sleep in real time, so their delays are kept short.
 */
#include "DeviceSimFixture.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace zel::devicesim::test
{

namespace
{
    constexpr uint16_t bootVid = zel::devicesim::bootloaderVendorId;
    constexpr uint16_t bootPid = zel::devicesim::bootloaderProductId;

    /** Paths listed by hid_enumerate, freeing the lis */
    std::vector<std::string> enumeratePaths (uint16_t vendorId, uint16_t productId)
    {
        std::vector<std::string> paths;
        auto* list = hid_enumerate (vendorId, productId);

        // The paths are copied into strings because freeing the list frees them as well. No match
        // gives a null list, for which the loop does not run.
        for (auto* info = list; info != nullptr; info = info->next)
            paths.emplace_back (info->path);

        hid_free_enumeration (list);
        return paths;
    }
} // namespace

using DeviceSimEnumeration = DeviceSimFixture;
// A class of its own, not an alias like the one above, because it adds a helper that rows of the
// scenario table call through this.
class DeviceSimScenario : public DeviceSimFixture
{
protected:
    /** Erases the first bootloader, finishes, and sees it gone and then back on its path. */
    void finishAndComeBack (bool swapped);
};

TEST_F (DeviceSimEnumeration, FiltersLikeHidapi)
{
    // The second bystander shares the bootloader's vendor id but not its product id: a search by
    // vendor must list it, a search by both must not.
    sim.configure ({ .devices = { SimDevice::bystander (0, 0x046D, 0xC52B), SimDevice::bystander (1, bootVid, 0x003F), SimDevice::bootloader (0), SimDevice::bootloader (1) } });

    const auto boot0 = bootloaderPath (0);
    const auto boot1 = bootloaderPath (1);
    // Only the path is wanted here, and that follows from the index, so the ids may be 0.
    const auto other0 = zel::devicesim::SimDevice::bystander (0, 0, 0).path;
    const auto other1 = zel::devicesim::SimDevice::bystander (1, 0, 0).path;

    struct Case
    {
        uint16_t vendorId, productId;
        std::vector<std::string> expected;
    };

    // As in hidapi, an id of 0 matches anything. With the vendor id alone, the first bystander
    // (0x046D) drops out and three paths remain. The vectors are compared in order, so devices
    // must also be listed in the order they were configured.
    const Case cases[] = {
        { 0, 0, { other0, other1, boot0, boot1 } },
        { bootVid, 0, { other1, boot0, boot1 } },
        { 0, bootPid, { boot0, boot1 } },
        { bootVid, bootPid, { boot0, boot1 } },
        { 0x1234, 0, {} },
    };

    for (const auto& c : cases)
        EXPECT_EQ (enumeratePaths (c.vendorId, c.productId), c.expected) << std::hex << c.vendorId << ":" << c.productId;

    EXPECT_EQ (sim.counts().liveEnumerations, 0);
}

TEST_F (DeviceSimEnumeration, EntriesCarryIdsAndStrings)
{
    sim.amend ([&] (auto& c) { c.devices = zel::devicesim::SimDevice::bootloaders (2); });
    auto* list = hid_enumerate (bootVid, bootPid);
    ASSERT_NE (list, nullptr);
    EXPECT_EQ (list->vendor_id, bootVid);
    EXPECT_EQ (list->product_id, bootPid);
    EXPECT_STREQ (list->serial_number, L"ZELSIM0");
    EXPECT_STRNE (list->manufacturer_string, L"");
    EXPECT_STRNE (list->product_string, L"");
    hid_free_enumeration (list);

    // With two devices of the same ids, the serial number decides: hidapi would otherwise open the
    // first match. The path checked at the end confirms that it is the second.
    dev = hid_open (bootVid, bootPid, L"ZELSIM1");
    ASSERT_NE (dev, nullptr);
    // hidapi takes the length in wide characters, not bytes; 16 leave room for the seven of
    // ZELSIM1 and the terminator.
    wchar_t serial[16] {};
    ASSERT_EQ (hid_get_serial_number_string (dev, serial, 16), 0);
    EXPECT_STREQ (serial, L"ZELSIM1");
    ASSERT_NE (hid_get_device_info (dev), nullptr);
    EXPECT_EQ (std::string (hid_get_device_info (dev)->path), bootloaderPath (1));
}

// On virtual time: the moment it appears is exact, and waiting for it takes no wall time.
TEST_F (DeviceSimEnumeration, DeviceCanAppearLate)
{
    useVirtualClock();
    const auto start = clock.now();
    // Nothing moves the clock between reading start and the first advance, so the 120 ms count
    // from start.
    sim.amend ([&] (auto& c) { c.appearAfterMs = 120; });
    EXPECT_TRUE (enumeratePaths (bootVid, bootPid).empty());
    EXPECT_EQ (hid_open_path (bootloaderPath().c_str()), nullptr);

    // One millisecond before and then exactly on time: at 119 the device is neither listed nor
    // opened, at 120 it is listed.
    clock.advanceTo (start + std::chrono::milliseconds (119));
    EXPECT_TRUE (enumeratePaths (bootVid, bootPid).empty());
    EXPECT_EQ (hid_open_path (bootloaderPath().c_str()), nullptr);

    clock.advanceTo (start + std::chrono::milliseconds (120));
    EXPECT_EQ (enumeratePaths (bootVid, bootPid), std::vector<std::string> { bootloaderPath() });
}

TEST_F (DeviceSimEnumeration, OpenCanFailLikeAPermissionProblem)
{
    sim.amend ([&] (auto& c) { c.openFails = true; });

    EXPECT_EQ (enumeratePaths (bootVid, bootPid).size(), 1u);
    EXPECT_EQ (hid_open_path (bootloaderPath().c_str()), nullptr);
    // A failed open returns no handle to ask, so the reason is read with a null device, as hidapi
    // provides for.
    EXPECT_STREQ (hid_error (nullptr), L"Permission denied");
    EXPECT_EQ (sim.log().count (zel::devicesim::ApiCallKind::openFailed), 1);
    EXPECT_EQ (sim.counts().openHandles, 0);
}

TEST_F (DeviceSimEnumeration, CallLogShowsEveryOpenClosedBeforeExit)
{
    using Kind = zel::devicesim::ApiCallKind;

    ASSERT_EQ (hid_init(), 0);
    hid_free_enumeration (hid_enumerate (bootVid, bootPid));
    openBootloader();
    EXPECT_EQ (sim.counts().openHandles, 1);
    hid_close (dev);
    dev = nullptr;
    EXPECT_EQ (hid_exit(), 0);
    // A second exit in a row succeeds as well, and the log records both.
    EXPECT_EQ (hid_exit(), 0);

    std::vector<Kind> kinds;

    for (const auto& call : sim.log().apiCalls)
        kinds.push_back (call.kind);

    EXPECT_EQ (kinds, (std::vector<Kind> { Kind::init, Kind::enumerate, Kind::freeEnumeration, Kind::open,
                                           Kind::close, Kind::exit, Kind::exit }));
    // Entries 3 and 4 of the sequence above are the open and the close; both must name the same
    // device.
    EXPECT_EQ (sim.log().apiCalls[3].path, bootloaderPath());
    EXPECT_EQ (sim.log().apiCalls[4].path, bootloaderPath());
    EXPECT_EQ (sim.counts().openHandles, 0);
    EXPECT_EQ (sim.counts().liveEnumerations, 0);
}

void DeviceSimScenario::finishAndComeBack (bool swapped)
{
    const auto path = zel::devicesim::SimDevice::bootloader (0).path;
    openBootloader();
    send (SimulatedBootloader::codeErase);
    EXPECT_EQ (readAnswer(), (Bytes { 0x02 }));
    EXPECT_GT (send (SimulatedBootloader::codeFinish), 0); // the finish itself goes through
    // The handle is still open, but its device has left to restart, so the write fails. The handle
    // is closed by the loop that runs the scenarios.
    EXPECT_EQ (send (SimulatedBootloader::codeCheckDevice), -1);
    // Must come within the 30 ms that both scenarios give the restart, or the device would be back
    // already.
    EXPECT_TRUE (enumeratePaths (bootVid, bootPid).empty());

    // Real time: 40 ms outlast the 30 ms of the scenarios, with 10 to spare.
    std::this_thread::sleep_for (std::chrono::milliseconds (40));
    EXPECT_EQ (enumeratePaths (bootVid, bootPid), std::vector<std::string> { path });
    // The same device comes back with the flash that was erased above and never programmed, so it
    // is empty. A swapped one brings firmware of its own.
    EXPECT_EQ (sim.log().flash (path).empty(), ! swapped) << "erased, or a new device's old firmware";
    EXPECT_EQ (sim.log().swapped[path].size(), swapped ? 1u : 0u);
}

TEST_F (DeviceSimScenario, AcceptsEveryDocumentedItemAndRejectsTheRest)
{
    // Holds edges as well as ordinary values: no text at all, blanks around items, the highest
    // device count (127, while 128 is refused below), and settings for device 1 where only device
    // 0 is configured.
    for (const char* good : { "", "present", "healthy", "absent", "two-devices", "other-devices", "appear-after:100",
                              "open-fails", "wrong-boot", "boot:6:2", "boot:0x06:0x01", "latency:2", "latency-us:500", "silent-at:5",
                              "silent-code:3", "late-at:4:500", "bad-crc:2", "unknown-answer", "unknown-answer:3",
                              "verify-answer", "verify-answer:3", "verify-answer:3:0x12:0x34", "split", "split:2",
                              "garbage", "garbage:1", "twice", "twice:2", "read-errors:3", "long-reports",
                              "long-reports:100", "unplug-after:300", " silent-at:5 , latency:2 ", "devices:3",
                              "odd-strings", "odd-strings:1", "device-boot:1:5:0", "devices:127", "device-serial:1:0", "no-serial:0",
                              "device-appear-after:1:300", "device-restart:0:20", "device-swap:0:20" })
    {
        sim.configure();
        EXPECT_EQ (applyScenario (good), "") << good;
    }

    // Covers unknown names, missing, surplus and non-numeric arguments, and values out of range,
    // such as 256 or 300 for one byte.
    for (const char* bad : { "bogus", "silent-at", "silent-at:x", "silent-at:0", "latency:-1", "boot:300:1",
                             "boot:6", "verify-answer:1:2", "absent:1", "late-at:4", "absent,bogus", "devices:128",
                             "devices", "device-boot:1:5", "device-boot:0:256:0", "device-serial:1", "no-serial",
                             "device-restart:0:0", "device-swap:0" })
    {
        sim.configure();
        EXPECT_NE (applyScenario (bad), "") << bad;
        // In "absent,bogus" the first item is valid and alone would leave no device. Still finding
        // one shows that a text with a bad item is refused as a whole.
        EXPECT_EQ (enumeratePaths (bootVid, bootPid).size(), 1u) << bad << " applied part of itself";
    }
}

TEST_F (DeviceSimScenario, ItemsConfigureTheModel)
{
    struct Case
    {
        const char* scenario;
        // Some checks capture this and others nothing, so their types differ; std::function lets
        // them share a table.
        std::function<void()> check;
    };

    const Case cases[] = {
        { "absent", [] { EXPECT_TRUE (enumeratePaths (bootVid, bootPid).empty()); } },
        { "two-devices,other-devices", [] { EXPECT_EQ (enumeratePaths (0, 0).size(), 4u); } },
        { "wrong-boot", [this] {
             openBootloader();
             send (SimulatedBootloader::codeCheckDevice);
             EXPECT_EQ (readAnswer(), (Bytes { 0x01, 0x05, 0x00 }));
         } },
        { "boot:6:2,silent-at:1", [this] {
             // Two commands, one answer: silent-at:1 swallows one of them, and the second read
             // must come back empty.
             openBootloader();
             send (SimulatedBootloader::codeCheckDevice);
             send (SimulatedBootloader::codeCheckDevice);
             EXPECT_EQ (readAnswer(), (Bytes { 0x01, 0x06, 0x02 }));
             EXPECT_TRUE (readReport (40).empty());
         } },
        { "latency-us:200000", [this] {
             // 200000 us are 200 ms, so the short read gives up before the answer is due, and the
             // next one receives it.
             openBootloader();
             send (SimulatedBootloader::codeCheckDevice);
             EXPECT_TRUE (readReport (10).empty());
             EXPECT_EQ (readAnswer(), (Bytes { 0x01, 0x06, 0x01 }));
         } },
        { "unplug-after:0", [this] {
             // The check does not count towards the 0: it is still answered, and the first program
             // command finds the device gone.
             openBootloader();
             send (SimulatedBootloader::codeCheckDevice);
             EXPECT_EQ (readAnswer(), (Bytes { 0x01, 0x06, 0x01 }));
             EXPECT_EQ (send (SimulatedBootloader::codeProgram, { 0x01, 0x00, 0x00, 0x00, 0x55, 0xAA }), -1);
         } },
        // After the finish the device restarts: gone, then on its path again, itself (its erased
        // flash) or another (a flash of its own, the first one's kept aside).
        { "device-restart:0:30", [this] { finishAndComeBack (false); } },
        { "device-swap:0:30", [this] { finishAndComeBack (true); } },
        { "devices:2,device-serial:1:0,no-serial:0,device-appear-after:1:30", [this] {
             // The second device appears after 30 ms, so one is listed now and two after the
             // sleep. It was given serial number 0 and keeps it, although device 0 ends up with
             // none.
             EXPECT_EQ (enumeratePaths (bootVid, bootPid).size(), 1u);
             std::this_thread::sleep_for (std::chrono::milliseconds (40));
             const auto entries = sim.config().devices;
             EXPECT_EQ (enumeratePaths (bootVid, bootPid).size(), 2u);
             EXPECT_EQ (entries[0].serial, L"");
             EXPECT_EQ (entries[1].serial, L"ZELSIM0");
         } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.scenario);
        sim.configure();
        ASSERT_EQ (applyScenario (c.scenario), "");
        c.check();

        if (dev != nullptr)
            hid_close (dev);

        dev = nullptr;
    }
}

TEST_F (DeviceSimScenario, EnvironmentAppliesOnlyUntilATestConfigures)
{
    ::setenv ("ZEL_STANDIN", "absent", 1);

    sim.configureFromEnvironment();
    EXPECT_TRUE (enumeratePaths (bootVid, bootPid).empty());

    // The variable is still set at this point, so finding the device again shows that configure
    // does not read it. It is removed only afterwards, to keep it from later tests in this
    // process.
    sim.configure();
    EXPECT_EQ (enumeratePaths (bootVid, bootPid).size(), 1u);

    ::unsetenv ("ZEL_STANDIN");
}

} // namespace zel::devicesim::test
