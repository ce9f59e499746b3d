#pragma once

#include "devicesim/SimulatedBootloader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zel::devicesim
{

/**
    One device model shared by several processes, as a hidraw node is: a model process
    (zel-devicesim-model FOLDER) holds the SimulatedBootloader and listens on FOLDER/model.socket;
    in every process where ZEL_STANDIN_SHARED names that folder, the hid_* functions of this
    library ask it instead of their own model. Each open device is a connection of its own, so a
    process that ends in any way closes its handles, as the kernel closes a dead process's files.

    The model process gives each bootloader a file in FOLDER as its path, so that an updater can
    lock it as it locks a device node. Linux and other POSIX systems only.
*/
class SharedModel final
{
public:
    /** The folder named by ZEL_STANDIN_SHARED, or nullopt when the model is the process's own. */
    static std::optional<std::string> folder();

    /** Runs the model process until SIGINT or SIGTERM; returns the exit status. */
    static int serve (const std::string& folder);

    // The client side, one call per hid_* function; every call is made on a connection.
    static std::vector<SimulatedBootloader::DeviceEntry> enumerate (uint16_t vendorId, uint16_t productId);
    /** A connection that holds the opened device, or -1 with error set. */
    static int open (const std::string& path, std::string& error);
    static void close (int connection);
    static int write (int connection, const uint8_t* data, size_t size, std::string& error);
    static int read (int connection, uint8_t* data, size_t size, std::optional<int> timeoutMs, std::string& error);
    static int setNonBlocking (int connection, bool nonBlocking, std::string& error);
    static std::optional<SimulatedBootloader::DeviceEntry> entryFor (int connection);

    SharedModel() = delete;
};

} // namespace zel::devicesim
