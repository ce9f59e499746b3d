#include "EngineFixture.h"

#include <utility>

namespace
{
    const char* const fourRecords = ":020000040000fa\r\n:0400000001020304f2\r\n:0400040005060708de\r\n:00000001ff\r\n";
} // namespace

// On engine time a case runs the same way every time: every frame written at the same moment, the
// outcome at the same moment. This is what makes each row of the fault matrix, the device
// behaviours and the soak reproducible from its seed. The faults chosen make the worker and the
// timer meet at many moments: a late answer, bad CRCs, and a lost command sent again 5 s later.
TEST_F (EngineTest, EngineTimeRunsACaseTheSameEveryTime)
{
    using Writes = std::vector<std::pair<Clock::duration, Bytes>>;

    const auto runOnce = [this] {
        sim.configure();
        owner = {};
        sim.amend ([&] (auto& c) { c.latencyUs = 3000; c.faults.push_back ({ .fault = zel::devicesim::Fault::late, .atCommand = 1, .value = 260 }); c.faults.push_back ({ .fault = zel::devicesim::Fault::badCrc, .times = 2 }); c.faults.push_back ({ .fault = zel::devicesim::Fault::lost, .atCommand = 4, .times = 1 }); });
        start (fourRecords);
        EXPECT_TRUE (runUntil ([this] { return owner.ended(); }, 30000));

        Writes writes;

        for (const auto& w : sim.log().writes)
            writes.emplace_back (w.time - startedAt, w.bytes);

        return std::make_pair (writes, owner.endedAt - startedAt);
    };

    const auto first = runOnce();
    ASSERT_EQ (owner.lastOutcome(), AttemptOutcome::Kind::succeeded);
    EXPECT_TRUE (flashHoldsImage (fourRecords));
    EXPECT_GT (first.second, std::chrono::seconds (5)); // the real schedule ran, in no wall time

    for (int run = 2; run <= 4; ++run)
        EXPECT_TRUE (runOnce() == first) << "run " << run << " differs from the first";
}
