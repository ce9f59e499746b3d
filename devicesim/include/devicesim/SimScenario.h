#pragma once

#include <string>

namespace zel::devicesim
{

class SimulatedBootloader;

/**
    Reads a comma separated scenario such as "silent-at:5,latency:2" (the ZEL_STANDIN values,
    listed in README.md) and configures the model with it.
*/
class SimScenario final
{
public:
    /** Returns an empty string on success, otherwise the offending item; nothing is applied
        unless every item is understood. */
    static std::string apply (const std::string& scenario, SimulatedBootloader& model);

    SimScenario() = delete;
};

} // namespace zel::devicesim
