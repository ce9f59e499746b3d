// The oracle that judges every engine test against the stand-in (fuzz/DeviceOracle.h), fed the
// conversations a device may have had. A lenient oracle lets lies through unseen, so each row
// names the lie it must catch or the honest case it must let pass.

#include "DeviceSimFixture.h"
#include "fuzz/DeviceOracle.h"

namespace zel::devicesim::test
{

namespace
{
    // Four program commands: [address 0, data at 0], [data at 4, address 1], [data at 0x10010,
    // address 0], [data at 8, end].
    const std::string image = ":020000040000fa\r\n"
                              ":0400000001020304f2\r\n"
                              ":0400040005060708de\r\n"
                              ":020000040001f9\r\n"
                              ":02001000beef41\r\n"
                              ":020000040000fa\r\n"
                              ":0400080009101112b8\r\n"
                              ":00000001ff\r\n";

    Bytes payloadOf (std::initializer_list<int> lines)
    {
        const auto records = qhzel::oracle::recordBytes (image);
        Bytes payload;

        for (const auto line : lines)
            payload.insert (payload.end(), records[(size_t) line - 1].begin(), records[(size_t) line - 1].end());

        return payload;
    }

    const Bytes c1 = payloadOf ({ 1, 2 }), c2 = payloadOf ({ 3, 4 }), c3 = payloadOf ({ 5, 6 }), c4 = payloadOf ({ 7, 8 });
    const Bytes address0 = payloadOf ({ 1 }), address1 = payloadOf ({ 4 });

    Bytes operator+ (Bytes first, const Bytes& second)
    {
        first.insert (first.end(), second.begin(), second.end());
        return first;
    }

    struct Row
    {
        const char* name;
        std::vector<Bytes> programs;    // received after the erase, then the finish
        std::vector<Bytes> counterfeit; // answers the engine took for commands never received
        const char* verdict;            // "" or the start of the broken promise
    };

    const Row rows[] = {
        { "every command once", { c1, c2, c3, c4 }, {}, "" },
        { "a command sent again as it is, counted once", { c1, c1, c2, c3, c4 }, {}, "" },
        { "data then an address, sent again as it is: the data written under the new address", { c1, c2, c2, c3, c4 }, {}, "success, but command 4 was carried out again unchanged" },
        { "sent again with the address before it in front, counted once", { c1, c2, address0 + c2, c3, c4 }, {}, "" },
        { "received only when sent again with the address in front", { c1, address0 + c2, c3, c4 }, {}, "" },
        { "sent again with another address in front: data written under it", { c1, c2, address1 + c2, c3, c4 }, {}, "success, but the flash does not hold the image" },
        { "a command never received, not excused", { c1, c3, c4 }, {}, "success, but the flash does not hold the image" },
        { "an excused command missing where it stands", { c2, c3, c4 }, { c1 }, "" },
        // The records of an excused command were once excused wherever they stood, and the flash
        // was not compared at all: here the address record of the third command never arrived.
        { "an excused command does not excuse its records elsewhere", { c2, payloadOf ({ 5 }), c4 }, { c1 }, "success, but the flash does not hold the image" },
        { "an excused command's address missing moves the data after it, as in the image without it", { c1, c3, c4 }, { c2 }, "" },
        { "an excused command does not excuse the next one", { c1, c4 }, { c2 }, "success, but the flash does not hold the image" },
        { "an excused command, and another carried out again unchanged under the address it set", { c2, c2, c3, c4 }, { c1 }, "success, but command 3 was carried out again unchanged" },
        // The device's address differs from the engine's once a command is missing: sent again,
        // the next command carries the engine's, and its data lands under both. Found by the
        // engine fuzzer as soon as commands were sent again with the address in front.
        { "an excused command, then the next sent again with the image's address in front", { c1, c3, address1 + c3, c4 }, { c2 }, "" },
    };
} // namespace

TEST_F (DeviceSimFixture, OracleJudgesByWhatTheDeviceReceived)
{
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        sim.configure();
        openBootloader();
        ASSERT_GT (send (SimulatedBootloader::codeErase), 0);

        for (const auto& payload : row.programs)
            ASSERT_GT (send (SimulatedBootloader::codeProgram, payload), 0);

        ASSERT_GT (send (SimulatedBootloader::codeFinish), 0);
        ASSERT_EQ (sim.log().commands.size(), row.programs.size() + 2);

        const auto verdict = qhzel::oracle::judgeSuccess (image, sim, row.counterfeit);
        EXPECT_EQ (verdict.substr (0, std::string (row.verdict).size()), row.verdict) << verdict;
        EXPECT_EQ (verdict.empty(), std::string (row.verdict).empty()) << verdict;

        hid_close (dev);
        dev = nullptr;
    }
}

} // namespace zel::devicesim::test
