/*
 * Loads a firmware image from a file, or from standard input when the path is "-", and checks it
 * by parsing it. Both sources pass through read, which collects them in chunks up to a size limit,
 * and HexImageReader then parses the bytes. The record counts are set only after a valid parse;
 * otherwise load returns false with a reason.
 */
#include "ImageFile.h"

#include "ConsolePlatform.h"
#include "device/FrameCodec.h"
#include "firmware/HexImageReader.h"

bool ImageFile::load (const juce::String& path, juce::String& error)
{
    // Dropped before anything can fail. For standard input, file stays empty.
    bytes.reset();
    file = juce::File();
    const auto name = path == "-" ? juce::String ("standard input") : path;

    if (path == "-")
    {
        if (! read ([] (void* buffer, int count) { return ConsolePlatform::readStandardInput (buffer, count); }, name, error))
            return false;
    }
    else
    {
        const auto named = juce::File::getCurrentWorkingDirectory().getChildFile (path);

        if (named.isDirectory())
        {
            error = path + ": is a directory";
            return false;
        }

        if (! named.exists())
        {
            error = path + ": no such file";
            return false;
        }

        // Pipes, FIFOs and process substitution are read like files, to their end.
        juce::FileInputStream in (named);

        if (in.failedToOpen())
        {
            error = path + ": cannot be read: " + in.getStatus().getErrorMessage();
            return false;
        }

        if (! read ([&in] (void* buffer, int count) { return in.read (buffer, count); }, path, error))
            return false;

        // read stops alike at the end and on an error, so only the stream's status tells a broken
        // read from a complete one.
        if (in.getStatus().failed())
        {
            error = path + ": cannot be read: " + in.getStatus().getErrorMessage();
            return false;
        }

        file = named;
    }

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

bool ImageFile::read (const std::function<int (void*, int)>& readSome, const juce::String& path, juce::String& error)
{
    juce::MemoryOutputStream out (bytes, false);
    juce::HeapBlock<char> buffer (65536);

    for (;;)
    {
        const auto count = readSome (buffer, 65536);

        if (count <= 0)
            break;

        // Checked before the chunk is stored, so the block never takes in more than the limit. The
        // shift turns bytes into MiB: 16777216 would read as 16.
        if (out.getDataSize() + (size_t) count > maxBytes)
        {
            error = path + ": larger than " + juce::String ((int) (maxBytes >> 20)) + " MiB, more than any firmware image";
            return false;
        }

        out.write (buffer, (size_t) count);
    }

    out.flush();
    // The stream can grow its block ahead of the data, so it is cut to the bytes actually read.
    bytes.setSize (out.getDataSize());
    return true;
}
