#include "devicesim/SharedModel.h"

#include <hidapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if ! defined(_WIN32)
 #include <cerrno>
 #include <csignal>
 #include <fcntl.h>
 #include <poll.h>
 #include <sys/socket.h>
 #include <sys/un.h>
 #include <thread>
 #include <unistd.h>
#endif

namespace zel::devicesim
{

std::optional<std::string> SharedModel::folder()
{
    // Read once: every hid_* call of the process goes the same way.
    static const std::optional<std::string> named = []() -> std::optional<std::string> {
#if defined(_WIN32)
        return std::nullopt;
#else
        const char* value = std::getenv ("ZEL_STANDIN_SHARED");
        return value != nullptr && *value != '\0' ? std::optional<std::string> (value) : std::nullopt;
#endif
    }();

    return named;
}

#if defined(_WIN32)

int SharedModel::serve (const std::string&)
{
    return 2;
}
std::vector<SimulatedBootloader::DeviceEntry> SharedModel::enumerate (uint16_t, uint16_t) { return {}; }
int SharedModel::open (const std::string&, std::string& error)
{
    error = "No shared model on Windows";
    return -1;
}
void SharedModel::close (int) {}
int SharedModel::write (int, const uint8_t*, size_t, std::string&) { return -1; }
int SharedModel::read (int, uint8_t*, size_t, std::optional<int>, std::string&) { return -1; }
int SharedModel::setNonBlocking (int, bool, std::string&) { return -1; }
std::optional<SimulatedBootloader::DeviceEntry> SharedModel::entryFor (int) { return std::nullopt; }

#else

namespace
{
    // The first byte of a request; answers carry no kind, since each follows its request on the
    // same connection. A new kind needs a value here, a case in serveConnection and a client
    // function that reads the answer in the order it was written.
    enum Request : uint8_t
    {
        enumerateRequest = 'E',
        openRequest = 'O',
        writeRequest = 'W',
        readRequest = 'R',
        nonBlockingRequest = 'N',
        entryRequest = 'I'
    };

    // Size of the receive buffers on both sides. A packet must fit in these 65,536 bytes, because
    // the socket drops whatever exceeds the buffer of one recv.
    constexpr size_t maxMessage = 1 << 16;
    constexpr int followHandleMode = -2; // a read's timeout: as the handle's mode says

    /** One request or answer: one packet of a SOCK_SEQPACKET connection. */
    struct Message
    {
        std::vector<uint8_t> bytes;

        // Least significant byte first: 0x12345678 becomes 78 56 34 12. Negative results travel as
        // their two's complement, so -1 is FF FF FF FF and turns back into -1 when cast to
        // int32_t.
        void u32 (uint32_t value)
        {
            for (int shift = 0; shift < 32; shift += 8)
                bytes.push_back (static_cast<uint8_t> (value >> shift));
        }

        // The length goes first, so "ab" sent through text takes six bytes: 02 00 00 00 61 62.
        void blob (const uint8_t* data, size_t size)
        {
            u32 (static_cast<uint32_t> (size));
            bytes.insert (bytes.end(), data, data + size);
        }

        void text (const std::string& value) { blob (reinterpret_cast<const uint8_t*> (value.data()), value.size()); }

        // The count is in characters, not bytes, and each character takes four bytes, so two
        // characters make 12 bytes in all.
        void wide (const std::wstring& value)
        {
            u32 (static_cast<uint32_t> (value.size()));

            for (auto c : value)
                u32 (static_cast<uint32_t> (c));
        }

        // Reader::entry must read these fields in exactly this order; nothing in the packet names
        // them.
        void entry (const SimulatedBootloader::DeviceEntry& e)
        {
            text (e.path);
            u32 (e.vendorId);
            u32 (e.productId);
            wide (e.serial);
            wide (e.manufacturer);
            wide (e.product);
            // Bit 16 marks that boot info is present, which keeps the pair {0, 0} apart from none.
            // The pair {2, 5} becomes 0x10205, and no pair becomes 0.
            u32 (e.bootInfo ? 0x10000u | static_cast<uint32_t> ((*e.bootInfo)[0] << 8 | (*e.bootInfo)[1]) : 0u);
        }
    };

    /** Reads a Message; a short one reads as zeros and empty values, and ok turns false. */
    struct Reader
    {
        Reader (const uint8_t* bytes, size_t size) : data (bytes), left (size) {}

        // Not owned: the buffer must outlive the Reader, which is why callers keep the answer in a
        // variable of its own.
        const uint8_t* data;
        size_t left;
        bool ok = true;

        // On a short message left drops to 0, so all later reads that need bytes fail as well.
        // Callers can read a whole sequence and check ok once at the end.
        uint32_t u32()
        {
            if (left < 4)
            {
                ok = false;
                left = 0;
                return 0;
            }

            uint32_t value = 0;

            for (int i = 0; i < 4; ++i)
                value |= static_cast<uint32_t> (data[i]) << (8 * i);

            data += 4;
            left -= 4;
            return value;
        }

        std::vector<uint8_t> blob()
        {
            const size_t size = u32();

            // Checked before anything is allocated, so a wrong length cannot cause a read past the
            // packet or a huge vector.
            if (size > left)
            {
                ok = false;
                left = 0;
                return {};
            }

            std::vector<uint8_t> value (data, data + size);
            data += size;
            left -= size;
            return value;
        }

        std::string text()
        {
            const auto bytes = blob();
            return { bytes.begin(), bytes.end() };
        }

        std::wstring wide()
        {
            std::wstring value;
            const auto size = u32();

            // Testing ok ends the loop at the first missing character, however large the announced
            // count is.
            for (uint32_t i = 0; i < size && ok; ++i)
                value.push_back (static_cast<wchar_t> (u32()));

            return value;
        }

        SimulatedBootloader::DeviceEntry entry()
        {
            SimulatedBootloader::DeviceEntry e;
            e.path = text();
            e.vendorId = static_cast<uint16_t> (u32());
            e.productId = static_cast<uint16_t> (u32());
            e.serial = wide();
            e.manufacturer = wide();
            e.product = wide();

            // Undoes the packing of Message::entry: 0x10205 has bit 16 set, the shift and cast
            // leave 2, and the low byte gives 5.
            if (const auto boot = u32(); (boot & 0x10000u) != 0)
                e.bootInfo = std::array<uint8_t, 2> { static_cast<uint8_t> (boot >> 8), static_cast<uint8_t> (boot) };

            return e;
        }
    };

    std::string socketPath (const std::string& folder) { return folder + "/model.socket"; }

    bool fillAddress (const std::string& path, sockaddr_un& address)
    {
        address = {};
        address.sun_family = AF_UNIX;

        // The >= keeps room for the terminator. On Linux sun_path holds 108 bytes, so the longest
        // path is 107 characters, of which "/model.socket" takes 13.
        if (path.size() >= sizeof (address.sun_path))
            return false;

        std::memcpy (address.sun_path, path.c_str(), path.size() + 1);
        return true;
    }

    // The caller owns the returned descriptor. -1 covers a missing folder, a path that is too long
    // and a model process that is not listening; exchange accepts it and returns an empty answer.
    int connectToModel()
    {
        const auto folder = SharedModel::folder();
        sockaddr_un address;

        if (! folder || ! fillAddress (socketPath (*folder), address))
            return -1;

        const auto fd = ::socket (AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);

        if (fd >= 0 && ::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
        {
            ::close (fd);
            return -1;
        }

        return fd;
    }

    // MSG_NOSIGNAL turns a vanished peer into a failed send; without it SIGPIPE would end the
    // process by default.
    bool sendMessage (int fd, const Message& message)
    {
        return ::send (fd, message.bytes.data(), message.bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t> (message.bytes.size());
    }

    /** The answer to a request; empty when the model process is gone. */
    std::vector<uint8_t> exchange (int fd, const Message& request)
    {
        if (fd < 0 || ! sendMessage (fd, request))
            return {};

        // Sized for the largest packet, then cut to what arrived. A closed connection or an error
        // leaves it empty, which makes a Reader's first u32 fail and clears ok.
        std::vector<uint8_t> answer (maxMessage);

        for (;;)
        {
            const auto n = ::recv (fd, answer.data(), answer.size(), 0);

            if (n < 0 && errno == EINTR)
                continue;

            answer.resize (n > 0 ? static_cast<size_t> (n) : 0);
            return answer;
        }
    }

    //==============================================================================================
    // The model process

    volatile std::sig_atomic_t stopRequested = 0;

    // Only sets a flag, as little else is allowed in a signal handler; the loop in serve notices
    // it and does the shutdown work.
    void requestStop (int) { stopRequested = 1; }

    /** One connection: a process's enumeration, or one device it opened, until it closes. */
    void serveConnection (int fd)
    {
        auto& model = SimulatedBootloader::instance();
        // 0 until an open succeeds. The handle stays on this side: the client knows only its
        // connection.
        uint64_t handle = 0;
        std::vector<uint8_t> buffer (maxMessage);

        for (;;)
        {
            const auto n = ::recv (fd, buffer.data(), buffer.size(), 0);

            if (n < 0 && errno == EINTR)
                continue;

            // Zero means the client closed its end. Past this point n is at least 1, so the kind
            // byte exists and n - 1 below cannot wrap round.
            if (n <= 0)
                break;

            Reader in { buffer.data() + 1, static_cast<size_t> (n) - 1 };
            Message out;
            std::string error;

            switch (buffer[0])
            {
                case enumerateRequest:
                {
                    const auto vendorId = static_cast<uint16_t> (in.u32());
                    const auto productId = static_cast<uint16_t> (in.u32());
                    const auto entries = model.enumerate (vendorId, productId, false);
                    out.u32 (static_cast<uint32_t> (entries.size()));

                    for (const auto& entry : entries)
                        out.entry (entry);

                    break;
                }

                case openRequest:
                {
                    const auto path = in.text();

                    // A connection holds at most one device. A repeated open keeps the first
                    // handle and answers success, whatever path it names; a failed one may be
                    // tried again.
                    if (handle == 0)
                        handle = model.open (path, error);

                    out.u32 (handle != 0 ? 1 : 0);
                    out.text (error);
                    break;
                }

                case writeRequest:
                {
                    const auto bytes = in.blob();
                    out.u32 (static_cast<uint32_t> (model.write (handle, bytes.data(), bytes.size(), error)));
                    out.text (error);
                    break;
                }

                case readRequest:
                {
                    // Limited to 32,768 bytes, so that the report, its length fields and the error
                    // text fit in one answer packet.
                    std::vector<uint8_t> report (std::min<size_t> (in.u32(), maxMessage / 2));
                    const auto timeout = static_cast<int32_t> (in.u32());
                    // May wait inside the model for as long as the timeout allows. That holds up
                    // only this connection, since each has its own thread.
                    const auto result = model.read (handle, report.data(), report.size(),
                                                    timeout == followHandleMode ? std::nullopt : std::optional<int> (timeout), error);
                    out.u32 (static_cast<uint32_t> (result));
                    // Sends only the bytes actually read: a result of 0 or -1 carries an empty
                    // blob.
                    out.blob (report.data(), result > 0 ? static_cast<size_t> (result) : 0);
                    out.text (error);
                    break;
                }

                case nonBlockingRequest:
                    out.u32 (static_cast<uint32_t> (model.setNonBlocking (handle, in.u32() != 0, error)));
                    out.text (error);
                    break;

                case entryRequest:
                {
                    const auto entry = model.entryFor (handle);
                    out.u32 (entry ? 1 : 0);

                    if (entry)
                        out.entry (*entry);

                    break;
                }

                // An unknown kind is answered with an empty packet, so the client does not wait
                // for ever; its Reader sees a short message.
                default:
                    break;
            }

            if (! sendMessage (fd, out))
                break;
        }

        // The process closed the device or ended, killed or not: its handle goes with it.
        if (handle != 0)
            model.close (handle);

        ::close (fd);
    }

    // Writes first, then commands, so the file does not show how the two interleaved. A write line
    // ends in 1 when accepted and 0 when not; a command with code 5 and payload 0A FF reads "C 5
    // 0aff".
    void writeReceived (const std::string& name, const SimulatedBootloader& model)
    {
        // What reached the device, for a test to judge by: every write and every command.
        auto* file = std::fopen (name.c_str(), "w");

        if (file == nullptr)
            return;

        for (const auto& write : model.writes())
            std::fprintf (file, "W %s %d\n", write.path.c_str(), write.accepted ? 1 : 0);

        for (const auto& command : model.commands())
        {
            std::fprintf (file, "C %d ", command.code);

            for (auto byte : command.payload)
                std::fprintf (file, "%02x", byte);

            std::fprintf (file, "\n");
        }

        std::fclose (file);
    }
} // namespace

int SharedModel::serve (const std::string& folder)
{
    auto& model = SimulatedBootloader::instance();
    model.ensureScenarioApplied();

    // Each bootloader is a file in the folder, as a device is a node in /dev.
    auto entries = model.deviceEntries();
    int index = 0;

    for (auto& entry : entries)
    {
        if (entry.vendorId != SimulatedBootloader::bootloaderVendorId || entry.productId != SimulatedBootloader::bootloaderProductId)
            continue;

        entry.path = folder + "/zel-bootloader-" + std::to_string (index++);
        const auto fd = ::open (entry.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);

        if (fd < 0)
        {
            std::perror (entry.path.c_str());
            return 1;
        }

        ::close (fd);
    }

    model.setDevices (entries);

    struct sigaction action
    {
    };
    action.sa_handler = requestStop;
    ::sigaction (SIGINT, &action, nullptr);
    ::sigaction (SIGTERM, &action, nullptr);

    sockaddr_un address;
    const auto path = socketPath (folder);
    const auto listener = ::socket (AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);

    if (listener < 0 || ! fillAddress (path, address) || ::bind (listener, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0
        || ::listen (listener, 16) != 0)
    {
        std::perror (path.c_str());
        return 1;
    }

    // Without SA_RESTART, a stop signal ends the wait.
    while (stopRequested == 0)
    {
        pollfd waiting { listener, POLLIN, 0 };

        if (::poll (&waiting, 1, -1) <= 0)
            continue;

        const auto connection = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);

        if (connection >= 0)
            std::thread (serveConnection, connection).detach();
    }

    ::close (listener);
    ::unlink (path.c_str());
    writeReceived (folder + "/received.log", model);
    hid_exit(); // writes ZEL_STANDIN_FLASH_FILE

    // Connections may still be inside a read: end without waiting for them.
    std::fflush (nullptr);
    std::_Exit (0);
}

std::vector<SimulatedBootloader::DeviceEntry> SharedModel::enumerate (uint16_t vendorId, uint16_t productId)
{
    const auto fd = connectToModel();
    // The inner braces make a one-byte vector holding the kind; the fields are appended after it.
    Message request { { enumerateRequest } };
    request.u32 (vendorId);
    request.u32 (productId);
    const auto answer = exchange (fd, request);

    if (fd >= 0)
        ::close (fd);

    Reader in { answer.data(), answer.size() };
    std::vector<SimulatedBootloader::DeviceEntry> entries;

    for (auto count = in.u32(); count > 0 && in.ok; --count)
        entries.push_back (in.entry());

    // A list cut short is dropped whole, so the caller gets either every device or none. A model
    // process that is not running also gives an empty list.
    if (! in.ok)
        entries.clear();

    return entries;
}

// On success the connection stays open and its descriptor becomes the device handle, to be
// released with close. On failure it is closed here and error says why.
int SharedModel::open (const std::string& path, std::string& error)
{
    const auto fd = connectToModel();
    Message request { { openRequest } };
    request.text (path);
    const auto answer = exchange (fd, request);
    Reader in { answer.data(), answer.size() };
    const auto opened = in.u32() == 1;
    // ok is still true when the model answered and refused, so its own reason is passed on; it is
    // false when no answer came.
    error = in.ok ? in.text() : "The shared device model is not running";

    if (opened && in.ok)
        return fd;

    if (fd >= 0)
        ::close (fd);

    return -1;
}

// No request is sent: the model process sees the connection end and closes its handle for it.
void SharedModel::close (int connection)
{
    if (connection >= 0)
        ::close (connection);
}

int SharedModel::write (int connection, const uint8_t* data, size_t size, std::string& error)
{
    Message request { { writeRequest } };
    request.blob (data, size);
    const auto answer = exchange (connection, request);
    Reader in { answer.data(), answer.size() };
    const auto result = static_cast<int32_t> (in.u32());
    // Tested before the text is read; the return below tests ok again, so an answer cut off inside
    // the text also counts as a failure.
    error = in.ok ? in.text() : "Device disconnected";
    return in.ok ? result : -1;
}

// The wait takes place in the model process, which applies the timeout; this side blocks in recv
// until the answer arrives.
int SharedModel::read (int connection, uint8_t* data, size_t size, std::optional<int> timeoutMs, std::string& error)
{
    Message request { { readRequest } };
    request.u32 (static_cast<uint32_t> (size));
    request.u32 (static_cast<uint32_t> (timeoutMs ? *timeoutMs : followHandleMode));
    const auto answer = exchange (connection, request);
    Reader in { answer.data(), answer.size() };
    const auto result = static_cast<int32_t> (in.u32());
    const auto report = in.blob();
    error = in.ok ? in.text() : "Device disconnected";

    // Protects the caller's buffer: a report longer than the requested size is refused, not cut.
    if (! in.ok || report.size() > size)
        return -1;

    // With nothing to copy, data may be null, as hid_read allows for length 0, and memcpy must not
    // be given a null pointer.
    if (! report.empty())
        std::memcpy (data, report.data(), report.size());

    return result;
}

// The mode is kept with the model's handle, not here; a later read without a timeout sends
// followHandleMode to make use of it.
int SharedModel::setNonBlocking (int connection, bool nonBlocking, std::string& error)
{
    Message request { { nonBlockingRequest } };
    request.u32 (nonBlocking ? 1 : 0);
    const auto answer = exchange (connection, request);
    Reader in { answer.data(), answer.size() };
    const auto result = static_cast<int32_t> (in.u32());
    error = in.ok ? in.text() : "Device disconnected";
    return in.ok ? result : -1;
}

std::optional<SimulatedBootloader::DeviceEntry> SharedModel::entryFor (int connection)
{
    const auto answer = exchange (connection, Message { { entryRequest } });
    Reader in { answer.data(), answer.size() };

    // Covers both an answer of 0, no entry for the handle, and a lost connection, where the short
    // read gives 0.
    if (in.u32() != 1)
        return std::nullopt;

    auto entry = in.entry();
    return in.ok ? std::optional (entry) : std::nullopt;
}

#endif

} // namespace zel::devicesim
