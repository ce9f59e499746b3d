#include "DeviceSimFixture.h"

#include <cstdio>

namespace zel::devicesim::test
{

namespace
{
    Bytes withChecksum (Bytes record)
    {
        unsigned sum = 0;

        for (size_t i = 0; i + 1 < record.size(); ++i)
            sum += record[i];

        record.back() = static_cast<uint8_t> ((0x100 - (sum & 0xFF)) & 0xFF);
        return record;
    }

    Bytes record (uint8_t type, uint16_t offset, const Bytes& data)
    {
        Bytes bytes { static_cast<uint8_t> (data.size()), static_cast<uint8_t> (offset >> 8),
                      static_cast<uint8_t> (offset & 0xFF), type };
        bytes.insert (bytes.end(), data.begin(), data.end());
        bytes.push_back (0);
        return withChecksum (bytes);
    }

    Bytes extendedAddress (uint16_t upper)
    {
        return record (4, 0, { static_cast<uint8_t> (upper >> 8), static_cast<uint8_t> (upper & 0xFF) });
    }

    Bytes operator+ (Bytes first, const Bytes& second)
    {
        first.insert (first.end(), second.begin(), second.end());
        return first;
    }

    std::string hexLine (const Bytes& recordBytes)
    {
        std::string line = ":";
        char digits[3];

        for (auto byte : recordBytes)
        {
            std::snprintf (digits, sizeof (digits), "%02X", byte);
            line += digits;
        }

        return line;
    }

    Bytes counting (size_t count)
    {
        Bytes data;

        for (size_t i = 0; i < count; ++i)
            data.push_back (static_cast<uint8_t> (i));

        return data;
    }
} // namespace

class DeviceSimFlash : public DeviceSimFixture
{
protected:
    void SetUp() override
    {
        DeviceSimFixture::SetUp();
        openBootloader();
    }

    /** Sends one program command and expects the usual answer. */
    void program (const Bytes& payload)
    {
        ASSERT_GT (send (SimulatedBootloader::codeProgram, payload), 0);
        EXPECT_EQ (readAnswer(), (Bytes { SimulatedBootloader::codeProgram }));
    }
};

TEST_F (DeviceSimFlash, DataRunsOnAcrossA64KBoundaryUnderExtendedAddressing)
{
    program (extendedAddress (0x1D00) + record (0, 0xFFFC, counting (16)));

    FlashMap expected;

    for (uint32_t i = 0; i < 16; ++i)
        expected[0x1D00FFFCu + i] = static_cast<uint8_t> (i);

    EXPECT_EQ (sim.flash(), expected); // 0x1D00FFFC..0x1D01000B, no wrap to 0x1D000000
    EXPECT_TRUE (sim.recordErrors().empty());
    EXPECT_EQ (sim.programCommandCount(), 1);
}

TEST_F (DeviceSimFlash, UpperAddressPersistsAcrossCommandsUntilErase)
{
    program (extendedAddress (0x1D00));
    program (record (0, 0x0010, { 0xAA }) + record (0, 0x0020, { 0xBB }));
    program (record (1, 0, {})); // end-of-file is accepted and changes nothing

    EXPECT_EQ (sim.flash(), (FlashMap { { 0x1D000010u, 0xAA }, { 0x1D000020u, 0xBB } }));

    ASSERT_GT (send (SimulatedBootloader::codeErase), 0);
    EXPECT_EQ (readAnswer(), (Bytes { SimulatedBootloader::codeErase }));
    EXPECT_TRUE (sim.flash().empty());

    program (record (0, 0x0030, { 0xCC }));
    EXPECT_EQ (sim.flash(), (FlashMap { { 0x00000030u, 0xCC } }));
}

TEST_F (DeviceSimFlash, SeveralBootloadersHaveTheirOwnFlashAddressingAndBootInfo)
{
    ASSERT_EQ (sim.applyScenario ("devices:2,device-boot:1:5:0"), "");
    EXPECT_EQ (sim.bootloaderPaths(), (std::vector<std::string> { bootloaderPath (0), bootloaderPath (1) }));

    program (extendedAddress (0x1D00) + record (0, 0x0010, { 0xAA }));

    auto* second = hid_open_path (bootloaderPath (1).c_str());
    ASSERT_NE (second, nullptr);
    std::swap (dev, second);
    program (record (0, 0x0020, { 0xBB })); // the first one's upper address does not carry over
    send (SimulatedBootloader::codeCheckDevice);
    EXPECT_EQ (readAnswer(), (Bytes { 0x01, 0x05, 0x00 }));
    std::swap (dev, second);
    send (SimulatedBootloader::codeCheckDevice);
    EXPECT_EQ (readAnswer(), (Bytes { 0x01, 0x06, 0x01 }));

    ASSERT_GT (send (SimulatedBootloader::codeErase), 0); // erases the first one only
    EXPECT_EQ (readAnswer(), (Bytes { SimulatedBootloader::codeErase }));
    hid_close (second);

    EXPECT_TRUE (sim.flash().empty());
    EXPECT_TRUE (sim.flash (bootloaderPath (0)).empty());
    EXPECT_EQ (sim.flash (bootloaderPath (1)), (FlashMap { { 0x00000020u, 0xBB } }));
}

TEST_F (DeviceSimFlash, OddStringsCarryControlCharactersAndEscapeSequences)
{
    ASSERT_EQ (sim.applyScenario ("devices:2,odd-strings:1"), "");
    auto* list = hid_enumerate (SimulatedBootloader::bootloaderVendorId, SimulatedBootloader::bootloaderProductId);
    ASSERT_NE (list, nullptr);
    ASSERT_NE (list->next, nullptr);
    EXPECT_EQ (std::wstring (list->serial_number), L"ZELSIM0");
    EXPECT_EQ (std::wstring (list->next->serial_number), L"ZELSIM1\x1b]0;owned\x07");
    EXPECT_NE (std::wstring (list->next->product_string).find (L'\n'), std::wstring::npos);
    hid_free_enumeration (list);
}

TEST_F (DeviceSimFlash, MalformedRecordsAreReportedWithTheCommandIndexAndNotApplied)
{
    struct Case
    {
        const char* name;
        Bytes payload;
        const char* firstError;
    };

    auto longerThanClaimed = record (0, 0x0100, { 0x11, 0x22, 0x33 });
    longerThanClaimed[0] = 2; // the third data byte now lands where the checksum should be
    longerThanClaimed = withChecksum (longerThanClaimed);
    auto shorterThanClaimed = record (0, 0x0100, { 0x11, 0x22, 0x33 });
    shorterThanClaimed[0] = 4;
    shorterThanClaimed = withChecksum (shorterThanClaimed);
    auto badChecksum = record (0, 0x0100, { 0x11 });
    ++badChecksum.back();

    const Case cases[] = {
        { "length byte above present data", shorterThanClaimed, "length byte says 4 data bytes but 3" },
        { "length byte below present data", longerThanClaimed, "checksum" },
        { "bad checksum", badChecksum, "checksum" },
        { "unsupported type", record (6, 0, { 0x10, 0x00 }), "unsupported record type 0x06" },
        { "short extended address", record (4, 0, { 0x1D }), "instead of 2" },
        { "short segment address", record (2, 0, { 0x1D }), "instead of 2" },
        { "end of file with data", record (1, 0, { 0x00 }), "end-of-file record carries 1" },
        { "truncated record", { 0x00, 0x01, 0x00 }, "shorter than the 5-byte minimum" },
        { "empty payload", {}, "no record" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        sim.clearLogs();
        ASSERT_GT (send (SimulatedBootloader::codeCheckDevice), 0);
        (void) readAnswer();
        program (c.payload);

        const auto errors = sim.recordErrors();
        ASSERT_FALSE (errors.empty());
        EXPECT_EQ (errors[0].commandIndex, sim.commands().back().index);
        EXPECT_NE (errors[0].text.find ("command " + std::to_string (errors[0].commandIndex)), std::string::npos)
            << errors[0].text;
        EXPECT_NE (errors[0].text.find (c.firstError), std::string::npos) << errors[0].text;
        EXPECT_TRUE (sim.flash().empty());
    }
}

TEST_F (DeviceSimFlash, SoundRecordNextToABadOneIsStillApplied)
{
    auto bad = record (0, 0x0200, { 0x22 });
    ++bad.back();
    program (record (0, 0x0100, { 0x11 }) + bad);

    EXPECT_EQ (sim.flash(), (FlashMap { { 0x0100u, 0x11 } }));
    const auto errors = sim.recordErrors();
    ASSERT_EQ (errors.size(), 1u);
    EXPECT_NE (errors[0].text.find ("record 2"), std::string::npos) << errors[0].text;
}

TEST_F (DeviceSimFlash, HexTextParsesToWhatTheDeviceWrites)
{
    const auto ela = extendedAddress (0x1D00);
    const auto run = record (0, 0xFFFC, counting (16));
    const auto tail = record (0, 0x0020, { 0xDE, 0xAD });

    program (ela + run);
    program (tail);

    ASSERT_EQ (hexLine (ela), ":020000041D00DD");
    const auto text = hexLine (ela) + "\r\n" + hexLine (run) + "\r\n" + hexLine (tail) + "\r\n"
                      + ":00000001FF\r\n" + ":0100000055AA\r\n"; // nothing after end-of-file counts

    std::vector<std::string> errors;
    EXPECT_EQ (SimulatedBootloader::parseIntelHex (text.data(), text.size(), &errors), sim.flash());
    EXPECT_TRUE (errors.empty());
}

TEST_F (DeviceSimFlash, HexTextProblemsNameTheLine)
{
    const std::string text = ":0100000055AA\n"
                             ":0100010055A8\n"  // checksum off by one
                             "0100020055A8\n"   // no colon
                             ":01000300G5A7\n"; // not hex

    std::vector<std::string> errors;
    const auto flash = SimulatedBootloader::parseIntelHex (text.data(), text.size(), &errors);

    EXPECT_EQ (flash, (FlashMap { { 0u, 0x55 } }));
    ASSERT_EQ (errors.size(), 3u);
    EXPECT_EQ (errors[0].rfind ("line 2: checksum", 0), 0u) << errors[0];
    EXPECT_EQ (errors[1].rfind ("line 3:", 0), 0u) << errors[1];
    EXPECT_EQ (errors[2].rfind ("line 4:", 0), 0u) << errors[2];
}

} // namespace zel::devicesim::test
