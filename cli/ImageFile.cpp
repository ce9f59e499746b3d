/*
 * Reads a whole input into one memory block and has HexImageReader judge that copy. load opens the
 * source and gives read a callback that pulls from it; read fills bytes and enforces the size
 * limit. The record counts are stored last, so they describe the image only after load has
 * returned true.
 */
#include "ImageFile.h"

#include "ArgumentBytes.h"
#include "ConsolePlatform.h"
#include "device/FrameCodec.h"
#include "firmware/HexImageReader.h"

#include <cerrno>
#include <cstring>

bool ImageFile::load (const std::string& path, juce::String& error)
{
    bytes.reset();
    fileName.clear();
    const auto name = path == "-" ? juce::String ("standard input") : ArgumentBytes::shown (path);
    const auto reason = [] { return ArgumentBytes::toText (std::strerror (errno)); };

    if (path != "-" && ConsolePlatform::isDirectory (path))
    {
        error = name + ": is a directory";
        return false;
    }

    // Pipes, FIFOs and process substitution are read like files, to their end.
    const auto file = ConsolePlatform::openForReading (path);

    if (file < 0)
    {
        error = name + (errno == ENOENT ? juce::String (": no such file") : ": cannot be read: " + reason());
        return false;
    }

    // Kept from inside the callback, because closing the file may overwrite errno before the
    // message is built.
    auto readError = 0;
    const auto taken = read ([file, &readError] (void* buffer, int count) {
        const auto got = ConsolePlatform::readSome (file, buffer, count);
        readError = got < 0 ? errno : 0;
        return got;
    },
                             name, error);
    ConsolePlatform::close (file);

    // read returns false only for an oversized input and has then set error. A failed read ends
    // its loop as the end of input does, so readError tells the two apart.
    if (! taken)
        return false;

    if (readError != 0)
    {
        error = name + ": cannot be read: " + ArgumentBytes::toText (std::strerror (readError));
        return false;
    }

    if (path != "-")
        fileName = path;

    HexImageReader reader (bytes.getData(), bytes.getSize(), FrameCodec::maxRecordLength);
    reader.load();

    if (! reader.isValid())
    {
        const auto& problem = reader.getProblem();
        error = name + (problem.line > 0 ? ": line " + juce::String (problem.line) : juce::String()) + ": " + problem.reason;
        return false;
    }

    fileRecords = reader.getFileRecordCount();
    splitRecords = reader.getSplitRecordCount();
    records = reader.getRecordCount();
    return true;
}

bool ImageFile::read (const std::function<int (void*, int)>& readSome, const juce::String& shownName, juce::String& error)
{
    juce::MemoryOutputStream out (bytes, false);
    juce::HeapBlock<char> buffer (65536);

    for (;;)
    {
        const auto count = readSome (buffer, 65536);

        if (count <= 0)
            break;

        // Tested before the write, so bytes never holds more than maxBytes; an input of exactly 64
        // MiB still passes.
        if (out.getDataSize() + (size_t) count > maxBytes)
        {
            error = shownName + ": larger than " + juce::String ((int) (maxBytes >> 20)) + " MiB, more than any firmware image";
            return false;
        }

        out.write (buffer, (size_t) count);
    }

    // The stream may enlarge the block ahead of the data, so it is cut back to the bytes received.
    out.flush();
    bytes.setSize (out.getDataSize());
    return true;
}
