// The stand-in's ports: each of its devices names its own.

#include "UsbPorts.h"

#include <devicesim/SimulatedBootloader.h>

#include <map>

using zel::devicesim::SimulatedBootloader;

struct UsbPorts::State
{
    std::map<std::string, std::string> ports; // by path
};

UsbPorts::UsbPorts()
    : state (std::make_unique<State>())
{
    auto& model = SimulatedBootloader::instance();
    model.ensureScenarioApplied();

    for (const auto& entry : model.deviceEntries())
        state->ports[entry.path] = entry.port;
}

UsbPorts::~UsbPorts() = default;

juce::String UsbPorts::portOf (const juce::String& path) const
{
    const auto it = state->ports.find (path.toStdString());
    return it != state->ports.end() ? juce::String::fromUTF8 (it->second.c_str()) : juce::String();
}
