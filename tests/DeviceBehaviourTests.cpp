// What a real link can do to one command or answer, at the first, a middle and the last program
// command, on the real worker thread and engine time: lost on the way either way, stray framing
// bytes, an answer repeated, split, doubled in one report or later than the retry period, and a device
// that vanishes. Judged by what the stand-in received (fuzz/DeviceOracle.h): a success only with
// every record received in order and the finish; one outcome within the schedule; nothing
// written after it; a vanished device named as lost, at its record.

#include "EngineFixture.h"

namespace
{
    using Fault = zel::devicesim::Fault;

    // Four program commands: records 1-2, 3-4, 5-6 and the end record alone.
    const char* const smallImage = ":020000040000fa\r\n"
                                   ":0400000001020304f2\r\n"
                                   ":0400040005060708de\r\n"
                                   ":0400080009101112b8\r\n"
                                   ":020000040001f9\r\n"
                                   ":02001000beef41\r\n"
                                   ":00000001ff\r\n";

    // The second program command writes data and then sets an address: carried out twice (its
    // answer lost, say), it once wrote its data a second time, 64 KiB higher, and success was
    // reported. Sent again, it now carries the address in effect before it in front.
    const char* const dataThenAddressImage = ":020000040000fa\r\n"
                                             ":0400000001020304f2\r\n"
                                             ":0400040005060708de\r\n"
                                             ":020000040001f9\r\n"
                                             ":02001000beef41\r\n"
                                             ":00000001ff\r\n";

    // The same with escapes enough that the second command, sent again with the address in front,
    // would not fit one report: its address record waits for the next command instead.
    const char* const crowdedDataThenAddressImage = ":020000041010da\r\n"
                                                    ":0400000001020304f2\r\n"
                                                    ":1010100010101010101010101010101010101010d0\r\n"
                                                    ":020000040104f5\r\n"
                                                    ":02001000beef41\r\n"
                                                    ":00000001ff\r\n";

    constexpr int firstCommandNumber = 3; // after the check-device and erase commands

    struct Behaviour
    {
        std::string name;
        std::function<void (zel::devicesim::SimulatedBootloader&, int)> setUp; // at this command's number
        bool vanishes = false;
    };

    struct Row
    {
        std::string name;
        std::function<void (zel::devicesim::SimulatedBootloader&)> setUp;
        bool embeddedImage = false;
        int lostAfterRecords = -1; // the device vanishes after answering for this many records
        const char* image = smallImage;
    };

    void PrintTo (const Row& row, std::ostream* os) { *os << row.name; }

    std::vector<Row> rows()
    {
        const auto fault = [] (Fault kind, int value = 0, std::vector<uint8_t> bytes = {}) {
            return [=] (zel::devicesim::SimulatedBootloader& s, int at) { s.amend ([=] (auto& c) { c.faults.push_back ({ .fault = kind, .atCommand = at, .times = 1, .bytes = bytes, .value = value }); }); };
        };

        std::vector<Behaviour> behaviours {
            { "command_lost", [] (auto& s, int at) { s.amend ([&] (auto& c) { c.faults.push_back ({ .fault = zel::devicesim::Fault::lost, .atCommand = at, .times = 1 }); }); } },
            { "answer_lost", fault (Fault::silent) },
            { "answer_repeated", fault (Fault::twice) },
            { "answer_split", fault (Fault::split) },
            { "two_answers_in_one_report", fault (Fault::twoInReport) },
            { "answer_later_than_retry_period", fault (Fault::late, 5500) },
            { "device_vanishes", [] (auto& s, int at) { s.amend ([&] (auto& c) { c.faults.push_back ({ .fault = zel::devicesim::Fault::vanish, .atCommand = at }); }); }, true },
        };

        const std::pair<const char*, uint8_t> strayBytes[] = { { "01", 0x01 }, { "04", 0x04 }, { "10", 0x10 } };
        const std::pair<const char*, int> places[] = { { "alone", 0 }, { "before", 1 }, { "after", 2 } };

        for (const auto& [byteName, byte] : strayBytes)
            for (const auto& [placeName, place] : places)
                behaviours.push_back ({ std::string ("stray_") + byteName + "_" + placeName, fault (Fault::stray, place, { byte }) });

        const std::pair<const char*, int> commands[] = { { "first", 1 }, { "middle", 2 }, { "last", 4 } };
        const int recordsBefore[] = { 0, 0, 2, 4, 6 };
        std::vector<Row> result;

        for (const auto& b : behaviours)
        {
            for (const auto& [where, k] : commands)
            {
                const auto at = firstCommandNumber + k - 1;
                result.push_back ({ b.name + "_at_" + where, [setUp = b.setUp, at] (auto& s) { setUp (s, at); }, false,
                                    b.vanishes ? recordsBefore[k] : -1 });
            }
        }

        // The lie once left: a command lost, then a lone end byte; the end byte took the last
        // answer's place, so the lost command passed for answered.
        for (const auto& [where, k] : commands)
        {
            const auto at = firstCommandNumber + k - 1;
            result.push_back ({ std::string ("command_lost_then_lone_end_byte_at_") + where,
                                [at] (auto& s) { s.amend ([&] (auto& c) { c.faults.push_back ({ .fault = zel::devicesim::Fault::lost, .atCommand = at, .times = 1 }); }); s.amend ([&] (auto& c) { c.faults.push_back ({ .fault = zel::devicesim::Fault::stray, .atCommand = at - 1, .bytes = { 0x04 }, .value = 0 }); }); } });
        }

        // As found: program command 40 answered, 41 lost, a lone end byte in a report of its own.
        result.push_back ({ "command_lost_then_lone_end_byte_at_41_embedded",
                            [] (auto& s) { s.amend ([&] (auto& c) { c.faults.push_back ({ .fault = zel::devicesim::Fault::lost, .atCommand = 43, .times = 1 }); }); s.amend ([&] (auto& c) { c.faults.push_back ({ .fault = zel::devicesim::Fault::stray, .atCommand = 42, .bytes = { 0x04 }, .value = 0 }); }); }, true });

        // A command that writes data and then sets an address, carried out twice or only when sent again.
        for (const auto& b : behaviours)
        {
            if (b.name != "command_lost" && b.name != "answer_lost" && b.name != "answer_later_than_retry_period")
                continue;

            const auto at = firstCommandNumber + 1;
            const auto setUp = [setUp = b.setUp, at] (auto& s) { setUp (s, at); };
            result.push_back ({ b.name + "_at_data_then_address", setUp, false, -1, dataThenAddressImage });
            result.push_back ({ b.name + "_at_crowded_data_then_address", setUp, false, -1, crowdedDataThenAddressImage });
        }

        return result;
    }

    class DeviceBehaviours : public EngineTest,
                             public ::testing::WithParamInterface<Row>
    {
    };
} // namespace

// On engine time (EngineFixture.h): the real schedules, in no wall time, the same on every run.
TEST_P (DeviceBehaviours, JudgedByWhatTheDeviceReceived)
{
    const auto& row = GetParam();
    row.setUp (sim);

    const auto image = row.embeddedImage ? embeddedImage() : std::string (row.image);
    ASSERT_TRUE (runToOutcome (image));
    EXPECT_EQ (judgedByDevice (image), "");

    const auto& outcome = owner.outcomes.front();

    if (row.lostAfterRecords < 0)
    {
        EXPECT_EQ (outcome.kind, AttemptOutcome::Kind::succeeded) << owner.statuses.joinIntoString (" | ");
        EXPECT_FALSE (outcome.deviceLost);
    }
    else
    {
        EXPECT_EQ (outcome.kind, AttemptOutcome::Kind::commandUnanswered);
        EXPECT_EQ (owner.statuses[owner.statuses.size() - 1], "There was no response from device");
        EXPECT_TRUE (outcome.deviceLost);
        EXPECT_EQ (outcome.recordsWritten, row.lostAfterRecords);
        EXPECT_EQ (outcome.totalRecords, 7);
    }
}

INSTANTIATE_TEST_SUITE_P (Engine, DeviceBehaviours, ::testing::ValuesIn (rows()), [] (const auto& testInfo) { return testInfo.param.name; });

// What no engine can tell apart: answers carry no sequence number, so a second answer to one
// program command (here the late original, after its retransmission was answered), arriving
// while the next command, lost, is in flight, passes for that command's answer and its records
// are never written. A repeat that is already waiting when the next command goes out is dropped
// as stale, so the answer must come later than that. Kept disabled as the named open case
// (docs/RELIABILITY.md); run with --gtest_also_run_disabled_tests it fails with "success, but
// the flash does not hold the image": the lost command's two records never arrived.
TEST_F (EngineTest, DISABLED_RepeatedAnswerWithLostCommandCannotBeToldApart)
{
    // The first program command's answer comes after its retransmission was answered; the next
    // command is lost, and that late answer arrives while it is in flight.
    sim.amend ([&] (auto& c) { c.faults.push_back ({ .fault = zel::devicesim::Fault::late, .atCommand = firstCommandNumber, .times = 1, .value = 5500 }); c.faults.push_back ({ .fault = zel::devicesim::Fault::lost, .atCommand = firstCommandNumber + 2, .times = 1 }); });

    const std::string image (smallImage);
    ASSERT_TRUE (runToOutcome (image));
    EXPECT_EQ (judgedByDevice (image), "");
}
