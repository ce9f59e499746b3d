// Frames that are no answer to the command in flight, on the real worker thread and engine time: a
// stale check-device answer, unknown and Verify codes, a failing check answer and an erase answer
// in the middle of programming. Whatever arrives, the attempt ends in one outcome within its
// schedule, a success means the device holds the image, and nothing is written after the end.

#include "EngineFixture.h"

#include <devicesim/SimFrameCodec.h>

namespace
{
    struct Stray
    {
        std::string name;
        std::function<void (zel::devicesim::SimulatedBootloader&)> setUp;
        std::vector<uint8_t> injected; // code and data of a frame sent once programming is under way; empty: none
        bool smallImage = false;
    };

    void PrintTo (const Stray& stray, std::ostream* os) { *os << stray.name; }

    const char* const fourRecords = ":020000040000fa\r\n:0400000001020304f2\r\n:0400040005060708de\r\n:00000001ff\r\n";

    std::vector<Stray> strays()
    {
        std::vector<Stray> rows;

        // The first check answer comes so late that it meets the erase, the program commands, the
        // last of them waiting for its answer, the finish, or nothing at all.
        for (int ms = 240; ms <= 420; ms += 20)
            rows.push_back ({ "late_check_answer_" + std::to_string (ms),
                              [ms] (auto& s) { s.amend ([&] (auto& c) { c.latencyUs = 20000; }); s.amend ([&] (auto& c) { c.faults.push_back ({ .fault = zel::devicesim::Fault::late, .atCommand = 1, .value = ms }); }); },
                              {},
                              true });

        rows.push_back ({ "unknown_code_mid_programming", [] (auto& s) { s.amend ([&] (auto& c) { c.faults.push_back ({ .fault = zel::devicesim::Fault::unknownCode, .atCommand = 300, .bytes = { 0x7e } }); }); }, {} });
        rows.push_back ({ "verify_code_mid_programming", [] (auto& s) { s.amend ([&] (auto& c) { c.faults.push_back ({ .fault = zel::devicesim::Fault::verify, .atCommand = 300, .bytes = { 0x01, 0xff } }); }); }, {} });
        rows.push_back ({ "failing_check_answer_mid_programming", [] (auto& s) { s.amend ([&] (auto& c) { c.latencyUs = 5000; }); }, { 1, 1, 6 } });
        rows.push_back ({ "passing_check_answer_mid_programming", [] (auto& s) { s.amend ([&] (auto& c) { c.latencyUs = 5000; }); }, { 1, 6, 1 } });
        rows.push_back ({ "erase_answer_mid_programming", [] (auto& s) { s.amend ([&] (auto& c) { c.latencyUs = 5000; }); }, { 2 } });
        return rows;
    }

    class StrayAnswers : public EngineTest,
                         public ::testing::WithParamInterface<Stray>
    {
    };
} // namespace

// On engine time (EngineFixture.h): each stray arrives at the same moment on every run.
TEST_P (StrayAnswers, EndHonestlyAndOnSchedule)
{
    const auto& row = GetParam();
    row.setUp (sim);

    const auto image = row.smallImage ? std::string (fourRecords) : embeddedImage();
    bool injected = false;

    ASSERT_TRUE (runToOutcome (image, [&] {
        if (! injected && ! row.injected.empty() && owner.progressValues.size() > 20)
        {
            sim.injectInputReport (zel::devicesim::SimFrameCodec::encode (row.injected[0], { row.injected.begin() + 1, row.injected.end() }));
            injected = true;
        }
    }));

    EXPECT_EQ (owner.outcomes.size(), 1u);
    EXPECT_EQ ((long) sim.counts().writes, writesAtEnd) << "frames written after the attempt ended";
    EXPECT_EQ (owner.lastOutcome(), AttemptOutcome::Kind::succeeded);
    EXPECT_EQ (judgedByDevice (image), "");

    EXPECT_EQ (commandsOf (BootLoader::Erase), 1);
    EXPECT_TRUE (row.injected.empty() || injected);
}

INSTANTIATE_TEST_SUITE_P (Engine, StrayAnswers, ::testing::ValuesIn (strays()), [] (const auto& testInfo) { return testInfo.param.name; });
