/*
 * Builds Intel HEX records as bytes, sends them in program commands and compares the resulting
 * flash, cell by cell, with the addresses and values the records stand for. Small helpers make
 * records with correct checksums, which some tests then damage on purpose. The SimFlash test works
 * on the memory model directly, the fixture tests go through the device, and the last two hold a
 * separate file reader against the device and against broken files. Flash contents, the upper
 * address and the logs live on between commands, so the order of the sends matters, and an erase
 * is what clears the first two.
 */
#include "DeviceSimFixture.h"
#include "fuzz/ImageBytes.h"

#include <cstdio>
#include <set>

namespace zel::devicesim::test
{

namespace
{
    // Overwrites the last byte with the two's complement of the sum of the others, so that the
    // whole record adds up to 0 modulo 256. For 02 00 00 04 1D 00 the sum is 0x23 and the checksum
    // 0xDD. The record must not be empty, and its last byte must be the checksum's place.
    Bytes withChecksum (Bytes record)
    {
        unsigned sum = 0;

        for (size_t i = 0; i + 1 < record.size(); ++i)
            sum += record[i];

        // The outer mask matters when the low byte of the sum is 0: 0x100 then becomes 0x00.
        record.back() = static_cast<uint8_t> ((0x100 - (sum & 0xFF)) & 0xFF);
        return record;
    }

    // Lays out length, offset (high byte first), type, data and checksum. The length is a single
    // byte, so data may hold at most 255 bytes.
    Bytes record (uint8_t type, uint16_t offset, const Bytes& data)
    {
        Bytes bytes { static_cast<uint8_t> (data.size()), static_cast<uint8_t> (offset >> 8),
                      static_cast<uint8_t> (offset & 0xFF), type };
        bytes.insert (bytes.end(), data.begin(), data.end());
        // Holds the place of the checksum; without it withChecksum would overwrite the last data
        // byte.
        bytes.push_back (0);
        return withChecksum (bytes);
    }

    // A type 4 record, which supplies the upper 16 bits for the data records after it: 0x1D00
    // makes offset 0x0010 mean 0x1D000010.
    Bytes extendedAddress (uint16_t upper)
    {
        return record (4, 0, { static_cast<uint8_t> (upper >> 8), static_cast<uint8_t> (upper & 0xFF) });
    }

    // Joins records into one command payload. The left side is taken by value, so a named record
    // can be used again afterwards.
    Bytes operator+ (Bytes first, const Bytes& second)
    {
        first.insert (first.end(), second.begin(), second.end());
        return first;
    }

    std::string hexLine (const Bytes& recordBytes)
    {
        std::string line = ":";
        // Two digits and the terminator that snprintf writes.
        char digits[3];

        for (auto byte : recordBytes)
        {
            std::snprintf (digits, sizeof (digits), "%02X", byte);
            line += digits;
        }

        return line;
    }

    // The values 0, 1, 2 and so on, wrapping after 255, so that a byte landing in the wrong cell
    // shows up.
    Bytes counting (size_t count)
    {
        Bytes data;

        for (size_t i = 0; i < count; ++i)
            data.push_back (static_cast<uint8_t> (i));

        return data;
    }
} // namespace

TEST (SimFlash, ProgrammingClearsBitsAndRecordsCellsWrittenAgain)
{
    SimFlash flash;
    // The lowest address of the old firmware. The cell right below it is not part of that image
    // and reads as erased, 0xFF.
    const auto oldCell = 0x1D009000u;
    const auto held = *SimFlash::oldFirmwareByte (oldCell);

    EXPECT_EQ (flash.read (oldCell), held);
    EXPECT_EQ (flash.read (0x1D008FFFu), 0xFF);
    flash.program (oldCell, 0x5A); // over the old firmware, without an erase
    EXPECT_EQ (flash.read (oldCell), held & 0x5A);

    flash.erase();
    EXPECT_TRUE (flash.cells().empty());
    EXPECT_TRUE (flash.overwrites().empty());
    EXPECT_EQ (flash.read (oldCell), 0xFF);

    // Programming can clear bits but not set them: 0x55 and 0x0F leave 0x05. The overwrite entry
    // keeps the value held before and the value asked for, not the result, and it is made even
    // when both are equal. The first write to an erased cell makes none.
    flash.program (0x10u, 0x55);
    flash.program (0x10u, 0x0F); // the AND of both
    flash.program (0x11u, 0x33);
    flash.program (0x11u, 0x33); // the same again: what a command carried out twice leaves
    EXPECT_EQ (flash.cells(), (FlashMap { { 0x10u, 0x05 }, { 0x11u, 0x33 } }));
    EXPECT_EQ (flash.overwrites(), (std::vector<SimFlash::Overwrite> { { 0x10u, 0x55, 0x0F }, { 0x11u, 0x33, 0x33 } }));
}

TEST_F (DeviceSimFixture, ANewDeviceHoldsAnOldFirmwareUntilItsErase)
{
    openBootloader();
    const auto old = sim.log().flash();
    // A new SimFlash already contains the old firmware, which is also what oldFirmwareWith()
    // builds on.
    EXPECT_EQ (old, SimFlash().cells());
    // The older image's program memory and its configuration words, and code-like bytes in them.
    EXPECT_EQ (old.begin()->first, 0x1D009000u);
    EXPECT_EQ (old.rbegin()->first, 0x1FC02FFFu);
    std::set<uint8_t> values;

    for (const auto& cell : old)
        values.insert (cell.second);

    EXPECT_GT (values.size(), 200u);

    // 0x00 to 0x1D009000, over the old firmware.
    const Bytes upper { 0x02, 0x00, 0x00, 0x04, 0x1D, 0x00, 0xDD };
    const Bytes zeroAt9000 { 0x01, 0x90, 0x00, 0x00, 0x00, 0x6F };
    // Both records travel in one command: the first sets the upper address 0x1D00, the second puts
    // 0x00 at offset 0x9000. Zero is the result whatever the cell held before.
    Bytes payload = upper;
    payload.insert (payload.end(), zeroAt9000.begin(), zeroAt9000.end());
    ASSERT_GT (send (SimulatedBootloader::codeProgram, payload), 0);
    EXPECT_EQ (readAnswer(), (Bytes { SimulatedBootloader::codeProgram }));
    EXPECT_EQ (sim.log().flash().at (0x1D009000u), 0x00);
    EXPECT_EQ (sim.log().overwrites(), (std::vector<SimFlash::Overwrite> { { 0x1D009000u, old.at (0x1D009000u), 0x00 } }));

    ASSERT_GT (send (SimulatedBootloader::codeErase), 0);
    EXPECT_EQ (readAnswer(), (Bytes { SimulatedBootloader::codeErase }));
    EXPECT_TRUE (sim.log().flash().empty());
    EXPECT_TRUE (sim.log().overwrites().empty());
}

class DeviceSimFlash : public DeviceSimFixture
{
protected:
    // On an erased device, so that each case sees only what it programs.
    void SetUp() override
    {
        DeviceSimFixture::SetUp();
        openBootloader();
        ASSERT_GT (send (SimulatedBootloader::codeErase), 0);
        // The answer has to be taken here, or the first readAnswer() of a test would get this one
        // instead of its own.
        EXPECT_EQ (readAnswer(), (Bytes { SimulatedBootloader::codeErase }));
    }

    /** Sends one program command and expects the usual answer. */
    void program (const Bytes& payload)
    {
        // The answer names the command code and nothing more. It comes for malformed records too,
        // so a test must look at recordErrors or the flash to learn whether the data was applied.
        ASSERT_GT (send (SimulatedBootloader::codeProgram, payload), 0);
        EXPECT_EQ (readAnswer(), (Bytes { SimulatedBootloader::codeProgram }));
    }
};

TEST_F (DeviceSimFlash, DataRunsOnAcrossA64KBoundaryUnderExtendedAddressing)
{
    // Four bytes fit below the boundary, at 0xFFFC to 0xFFFF, and the other twelve go on at
    // 0x1D010000.
    program (extendedAddress (0x1D00) + record (0, 0xFFFC, counting (16)));

    FlashMap expected;

    for (uint32_t i = 0; i < 16; ++i)
        expected[0x1D00FFFCu + i] = static_cast<uint8_t> (i);

    EXPECT_EQ (sim.log().flash(), expected); // 0x1D00FFFC..0x1D01000B, no wrap to 0x1D000000
    EXPECT_TRUE (sim.log().recordErrors.empty());
    EXPECT_EQ (sim.counts().programCommands, 1);
}

TEST_F (DeviceSimFlash, UpperAddressPersistsAcrossCommandsUntilErase)
{
    program (extendedAddress (0x1D00));
    program (record (0, 0x0010, { 0xAA }) + record (0, 0x0020, { 0xBB }));
    program (record (1, 0, {})); // end-of-file is accepted and changes nothing

    EXPECT_EQ (sim.log().flash(), (FlashMap { { 0x1D000010u, 0xAA }, { 0x1D000020u, 0xBB } }));

    ASSERT_GT (send (SimulatedBootloader::codeErase), 0);
    EXPECT_EQ (readAnswer(), (Bytes { SimulatedBootloader::codeErase }));
    EXPECT_TRUE (sim.log().flash().empty());

    // The erase has also dropped the upper address, so offset 0x0030 now means 0x00000030 and not
    // 0x1D000030.
    program (record (0, 0x0030, { 0xCC }));
    EXPECT_EQ (sim.log().flash(), (FlashMap { { 0x00000030u, 0xCC } }));
}

TEST_F (DeviceSimFlash, SeveralBootloadersHaveTheirOwnFlashAddressingAndBootInfo)
{
    // The scenario is added to the running model, so the handle opened in SetUp and the erased
    // state of the first device stay as they are.
    ASSERT_EQ (applyScenario ("devices:2,device-boot:1:5:0"), "");
    EXPECT_EQ (sim.log().bootloaderPaths, (std::vector<std::string> { bootloaderPath (0), bootloaderPath (1) }));

    program (extendedAddress (0x1D00) + record (0, 0x0010, { 0xAA }));

    auto* second = hid_open_path (bootloaderPath (1).c_str());
    ASSERT_NE (second, nullptr);
    // The helpers talk to whatever dev points to, so swapping directs them to the second device.
    // The later swap back leaves the first handle for TearDown to close.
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

    EXPECT_TRUE (sim.log().flash().empty());
    EXPECT_TRUE (sim.log().flash (bootloaderPath (0)).empty());
    EXPECT_EQ (sim.log().flash (bootloaderPath (1)), oldFirmwareWith ({ { 0x00000020u, 0xBB } })); // never erased
}

TEST_F (DeviceSimFlash, OddStringsCarryControlCharactersAndEscapeSequences)
{
    ASSERT_EQ (applyScenario ("devices:2,odd-strings:1"), "");
    auto* list = hid_enumerate (zel::devicesim::bootloaderVendorId, zel::devicesim::bootloaderProductId);
    ASSERT_NE (list, nullptr);
    ASSERT_NE (list->next, nullptr);
    EXPECT_EQ (std::wstring (list->serial_number), L"ZELSIM0");
    // ESC ] 0 ; up to BEL is the sequence with which terminals set their window title. It must
    // come through enumeration unchanged.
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
    // The length now says 2, so 0x33 is read as the checksum, while 02 01 00 00 11 22 calls for
    // 0xCA. The recomputed last byte keeps the length as the one thing wrong with the record.
    longerThanClaimed[0] = 2; // the third data byte now lands where the checksum should be
    longerThanClaimed = withChecksum (longerThanClaimed);
    auto shorterThanClaimed = record (0, 0x0100, { 0x11, 0x22, 0x33 });
    // The reverse: 4 data bytes claimed, 3 present before the checksum.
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
        // The error log grows over the cases, so only the entries added after this count belong to
        // the current one.
        const auto errorsBefore = sim.log().recordErrors.size();
        // A check between the program commands keeps the command index apart from a count of
        // program commands: in the first case the erase is 1, the check 2 and the program command
        // 3.
        ASSERT_GT (send (SimulatedBootloader::codeCheckDevice), 0);
        (void) readAnswer();
        program (c.payload);

        const auto all = sim.log().recordErrors;
        const std::vector<SimLog::RecordError> errors (all.begin() + (std::ptrdiff_t) errorsBefore, all.end());
        ASSERT_FALSE (errors.empty());
        EXPECT_EQ (errors[0].commandIndex, sim.log().commands.back().index);
        EXPECT_NE (errors[0].text.find ("command " + std::to_string (errors[0].commandIndex)), std::string::npos)
            << errors[0].text;
        EXPECT_NE (errors[0].text.find (c.firstError), std::string::npos) << errors[0].text;
        EXPECT_TRUE (sim.log().flash().empty());
    }
}

TEST_F (DeviceSimFlash, SoundRecordNextToABadOneIsStillApplied)
{
    auto bad = record (0, 0x0200, { 0x22 });
    ++bad.back();
    program (record (0, 0x0100, { 0x11 }) + bad);

    EXPECT_EQ (sim.log().flash(), (FlashMap { { 0x0100u, 0x11 } }));
    const auto errors = sim.log().recordErrors;
    ASSERT_EQ (errors.size(), 1u);
    // Records are numbered from 1 within their command, so the bad second one is "record 2".
    EXPECT_NE (errors[0].text.find ("record 2"), std::string::npos) << errors[0].text;
}

// The tests' own reading of a file, which the engine tests expect in the flash, agrees with what
// the device makes of the same records (tests/fuzz/check_image_bytes.py holds it against IntelHex).
TEST_F (DeviceSimFlash, TheTestsReadingOfAFileMatchesWhatTheDeviceWrites)
{
    const auto ela = extendedAddress (0x1D00);
    const auto run = record (0, 0xFFFC, counting (16));
    const auto tail = record (0, 0x0020, { 0xDE, 0xAD });

    program (ela + run);
    program (tail);

    // Pins the text form to a literal, so that the comparison below does not rest on hexLine
    // alone.
    ASSERT_EQ (hexLine (ela), ":020000041D00DD");
    const auto text = hexLine (ela) + "\r\n" + hexLine (run) + "\r\n" + hexLine (tail) + "\r\n"
                    + ":00000001FF\r\n" + ":0100000055AA\r\n"; // nothing after end-of-file counts

    const auto image = qhzel::oracle::readImageBytes (text);
    EXPECT_EQ (image.problem, "");
    EXPECT_EQ (image.bytes, sim.log().flash());
}

TEST (ImageBytes, RefusesAFileWithABadLineAndNamesTheLine)
{
    const char* const files[][2] = {
        { ":0100000055AA\n:0100010055A8\n", "line 2: checksum" },
        { ":0100000055AA\n\n0100020055A8\n", "line 3: not a record" },
        { ":0100000055AA\r:01000300G5A7\r", "line 2: not a hex digit" },
        { ":0100000055AA\r\n:0100000066\r\n", "line 2: length" },
        { ":0100000055AA\r\n:0100000066\x39\x39\r\n", "line 2: a byte placed twice" },
    };

    for (const auto& file : files)
    {
        const auto image = qhzel::oracle::readImageBytes (file[0]);
        // rfind with position 0 tests for a prefix, so the message may go on after the expected
        // text.
        EXPECT_EQ (image.problem.rfind (file[1], 0), 0u) << file[0] << " -> " << image.problem;
        EXPECT_TRUE (image.bytes.empty());
    }
}

} // namespace zel::devicesim::test
