#pragma once

#include "engine/src/FileWriter.h"

#include <memory>
#include <string>

namespace Files {
class File;
}

namespace KVApp {

// What a writer asks of its scan when the scratch disk is full: pause the scan for lack of
// space and wait until it is resumed (true) or stopped (false).
class OutOfSpaceGate {
public:
    virtual ~OutOfSpaceGate() = default;
    virtual bool waitOutOfSpace() = 0;
};

// The destination of one found file: its scratch file. Used by the engine's writer thread.
// A write that runs out of room pauses the scan and writes the rest of its piece once
// the scan is resumed, so a full scratch disk never loses a file.
class FileWriter : public KV::FileWriter {
public:
    // Takes the open scratch file and moves to its start (it comes positioned at its end).
    FileWriter(std::unique_ptr<Files::File> file, OutOfSpaceGate* gate);
    // Discards: a writer still holding its file deletes it.
    ~FileWriter() override;
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    bool write(const std::uint8_t* data, std::uint32_t length) override;
    // A full scratch disk ends the copy; write then meets it and waits for room.
    std::uint64_t copyFromFile(int descriptor, std::uint64_t offset, std::uint64_t length) override;
    // Closes and deletes the scratch file.
    void discard() override;
    // Nothing: the file stays open until the scan thread takes it over.
    void finish() override;

    std::unique_ptr<Files::File> takeFile();
    bool hasFile() const { return m_file != nullptr; }
    const std::string& getPath() const { return m_path; }

private:
    std::unique_ptr<Files::File> m_file;
    std::string m_path;
    OutOfSpaceGate* m_gate;
};

} // namespace KVApp
