#pragma once

// The engine fuzzer's input language, shared by the fuzz target (which runs the engine's steps
// itself, on one thread) and the corpus replay (which runs the real worker thread and timer).
//
// Byte 0: bit 0 picks the image with a bad line, bit 1 leaves the device unconnected, bit 2
// moves the bad line to second place in its command, bit 3 picks (for the good image) the one
// whose commands set an address after writing data.
// Then one operation per byte, some followed by argument bytes:
//   0..63     a turn of the worker loop (receive, transmit)
//   64..95    the worker's next single step, so the timer can run between its steps
//   96..127   a timer tick
//   128..143  the retransmission period is over
//   144..175  a well-formed frame arrives: code, data length (0..3) and data, padding flag
//   176..191  raw bytes arrive as one report: length, then bytes (a read of 0..255 bytes)
//   192..223  the stand-in's next command or answer has a fault: kind, code filter, argument
//             bytes (lost on the way, answer lost, bad CRC, other code, Verify frame, split,
//             garbage or a stray 0x01, 0x04 or 0x10 with it, twice, twice in one report, late,
//             the device vanishing)
//   224..235  the next reads fail: count (0..3)
//   236..247  CheckDevice answers with other boot information: two bytes
//   248..249  the device is unplugged
//   250..255  a turn of the worker loop
// The stand-in itself answers every command it receives, with no latency.

#include <devicesim/SimFrameCodec.h>
#include <devicesim/SimulatedBootloader.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qhzel::fuzz
{

inline const std::string goodImage = ":020000040000FA\r\n"
                                     ":0400000001041020C7\r\n"
                                     ":04000400AABBCCDDEA\r\n"
                                     ":08000800001122334455667714\r\n"
                                     ":020000040001F9\r\n"
                                     ":02001000BEEF41\r\n"
                                     ":00000001FF\r\n";

// Two commands write data and then set an address: sent again, they must not write it again
// under the new one.
inline const std::string addressSecondImage = ":020000040000FA\r\n"
                                              ":0400000001041020C7\r\n"
                                              ":04000400AABBCCDDEA\r\n"
                                              ":020000040001F9\r\n"
                                              ":02001000BEEF41\r\n"
                                              ":020000040000FA\r\n"
                                              ":08000800001122334455667714\r\n"
                                              ":00000001FF\r\n";

// A line that is no record, first of its program command's two.
inline const std::string badImage = ":020000040000FA\r\n"
                                    ":0400000001041020C7\r\n"
                                    ":04000400AABBCCDDEA\r\n"
                                    ":08000800001122334455667714\r\n"
                                    "not a record\r\n"
                                    ":02001000BEEF41\r\n"
                                    ":00000001FF\r\n";

// The same line second of its command's two (finding F2, fixed).
inline const std::string badSecondImage = ":020000040000FA\r\n"
                                          ":0400000001041020C7\r\n"
                                          ":04000400AABBCCDDEA\r\n"
                                          "not a record\r\n"
                                          ":020000040001F9\r\n"
                                          ":02001000BEEF41\r\n"
                                          ":00000001FF\r\n";

constexpr int zelVendorId = 0x04d8;
constexpr int zelProductId = 0xf061;

/** Runs the engine, however it is run: synchronously by a probe, or by its own threads. */
struct EngineDriver
{
    virtual ~EngineDriver() = default;
    virtual void workerTurn() = 0;
    virtual void workerStep() = 0;
    virtual void timerTick() = 0;
    virtual void expireRetryPeriod() = 0;
    /** True once the owner was told the attempt succeeded: nothing may run after that. */
    virtual bool finished() const = 0;
};

struct ScriptSettings
{
    bool useBadImage = false;
    bool badLineSecond = false;
    bool addressSecond = false;
    bool connect = true;

    const std::string& image() const
    {
        if (! useBadImage)
            return addressSecond ? addressSecondImage : goodImage;

        return badLineSecond ? badSecondImage : badImage;
    }
};

inline ScriptSettings readSettings (const uint8_t* data, size_t size)
{
    ScriptSettings settings;

    if (size > 0)
    {
        settings.useBadImage = (data[0] & 1) != 0;
        settings.connect = (data[0] & 2) == 0;
        settings.badLineSecond = (data[0] & 4) != 0;
        settings.addressSecond = (data[0] & 8) != 0;
    }

    return settings;
}

/** Plays the operations after the settings byte. */
inline void playScript (const uint8_t* data, size_t size, EngineDriver& driver, zel::devicesim::SimulatedBootloader& sim)
{
    size_t pos = 1;
    const auto next = [&]() -> uint8_t { return pos < size ? data[pos++] : 0; };

    while (pos < size && ! driver.finished())
    {
        const auto op = next();

        if (op < 64 || op >= 250)
        {
            driver.workerTurn();
        }
        else if (op < 96)
        {
            driver.workerStep();
        }
        else if (op < 128)
        {
            driver.timerTick();
        }
        else if (op < 144)
        {
            driver.expireRetryPeriod();
        }
        else if (op < 176)
        {
            const auto code = next();
            std::vector<uint8_t> body (next() % 4u);

            for (auto& b : body)
                b = next();

            auto frame = zel::devicesim::SimFrameCodec::encode (code, body);

            if ((next() & 1) != 0)
                frame.resize (std::max<size_t> (frame.size(), 64), 0);

            sim.injectInputReport (std::move (frame));
        }
        else if (op < 192)
        {
            const size_t length = next();
            const auto end = std::min (size, pos + length);
            sim.injectInputReport (std::vector<uint8_t> (data + pos, data + end));
            pos = end;
        }
        else if (op < 224)
        {
            // The first seven keep the meaning they have in older inputs (a kind byte taken
            // modulo 7 then, and 14 now); the commonest faults of a real link come twice.
            static constexpr zel::devicesim::Fault kinds[] = { zel::devicesim::Fault::silent, zel::devicesim::Fault::badCrc, zel::devicesim::Fault::unknownCode,
                                                               zel::devicesim::Fault::verify, zel::devicesim::Fault::split, zel::devicesim::Fault::garbage,
                                                               zel::devicesim::Fault::twice, zel::devicesim::Fault::late, zel::devicesim::Fault::lost,
                                                               zel::devicesim::Fault::stray, zel::devicesim::Fault::twoInReport, zel::devicesim::Fault::vanish,
                                                               zel::devicesim::Fault::lost, zel::devicesim::Fault::stray };
            static constexpr uint8_t strayBytes[] = { 0x01, 0x04, 0x10 };
            zel::devicesim::FaultRule rule;
            rule.fault = kinds[next() % std::size (kinds)];
            rule.code = (uint8_t) (next() % 4u); // 0: any
            rule.times = 1;
            rule.bytes = { next(), next() };
            rule.value = rule.bytes[0] % 70;

            if (rule.fault == zel::devicesim::Fault::stray)
            {
                rule.value = rule.bytes[0] % 4;
                rule.bytes = { strayBytes[rule.bytes[1] % 3] };
            }

            sim.amend ([&] (auto& c) { c.faults.push_back (rule); });
        }
        else if (op < 236)
        {
            sim.amend ([&] (auto& c) { c.failingReads = next() % 4; });
        }
        else if (op < 248)
        {
            const auto first = next();
            sim.amend ([&] (auto& c) { c.bootInfo = { (uint8_t) (first), (uint8_t) (next()) }; });
        }
        else
        {
            sim.unplug();
        }
    }
}

} // namespace qhzel::fuzz
