#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>

/**
    A firmware file given on the command line: read whole into memory once, from a file, a pipe
    or standard input ("-"), and checked as the engine checks an image before the erase. The
    update writes this copy, so a file changed or cut short meanwhile changes nothing.
*/
class ImageFile final
{
public:
    ImageFile() = default;

    /** Reads and checks the file named by these bytes ("-": standard input); false, with the
        message to print, when it cannot be used, or when a stop request ended a wait for it
        (a FIFO without a writer). */
    bool load (const std::string& name, juce::String& error);

    const void* getData() const noexcept { return bytes.getData(); }
    size_t getSize() const noexcept { return bytes.getSize(); }

    /** The records of the file, those of them sent as several, and the records the update sends. */
    int getFileRecordCount() const noexcept { return fileRecords; }
    int getSplitRecordCount() const noexcept { return splitRecords; }
    int getRecordCount() const noexcept { return records; }

    /** The file to compare a log file with; empty for standard input. */
    const std::string& getFileName() const noexcept { return fileName; }

    /** Far above any firmware of the device; it only keeps a wrong file from filling memory. */
    static constexpr size_t maxBytes = (size_t) 64 << 20;

private:
    /** Takes everything readSome gives until it gives nothing, within maxBytes. */
    bool read (const std::function<int (void*, int)>& readSome, const juce::String& shownName, juce::String& error);

    juce::MemoryBlock bytes;
    std::string fileName;
    int fileRecords = 0, splitRecords = 0, records = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageFile)
};
