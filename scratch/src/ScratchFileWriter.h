#pragma once

#include "engine/src/FileWriter.h"
#include "scratch/src/FindRecord.h"

#include <memory>
#include <string>

namespace FileInf {
class FileInfo;
}

namespace Files {
class File;
}

namespace KVApp {

class ScratchFileSource;

// What a writer asks of its scan when the scratch disk is full: pause the scan for lack of
// space and wait until it is resumed (true) or stopped (false). The scan is also told once
// when the writer is done with its bytes (finished or discarded), so that it knows which
// files are still being written.
class OutOfSpaceGate {
public:
    virtual ~OutOfSpaceGate() = default;
    virtual bool waitOutOfSpace() = 0;
    virtual void writerDone() {}
};

// The destination of one found file: its scratch file. Used by the engine's writer thread.
// A write that runs out of room pauses the scan and writes the rest of its piece once
// the scan is resumed, so a full scratch disk never loses a file.
//
// The scratch file is open only while its bytes are written: closed when the writer takes
// it, opened again at the first piece and closed at the finish. A scan finds files far
// faster than they are written, and each one waiting for the writer thread, or found and
// not yet saved, would otherwise hold a descriptor: a card of a few thousand files would
// run out of them.
class ScratchFileWriter : public KV::FileWriter {
public:
    // Takes the scratch file (open or not) and closes it; the bytes go from its start.
    // With source (the one that made the file): the find is recorded there the moment it is
    // whole, as find says (and in doubt when its bytes have holes), and a file let go before
    // that goes back to it, to be removed.
    ScratchFileWriter(std::unique_ptr<Files::File> file, OutOfSpaceGate* gate, ScratchFileSource* source = nullptr,
                      FindRecord::Find find = {});
    // Discards: a writer still holding its file deletes it.
    ~ScratchFileWriter() override;
    ScratchFileWriter(const ScratchFileWriter&) = delete;
    ScratchFileWriter& operator=(const ScratchFileWriter&) = delete;

    bool write(const std::uint8_t* data, std::uint32_t length) override;
    // A full scratch disk ends the copy; write then meets it and waits for room.
    std::uint64_t copyFromFile(int descriptor, std::uint64_t offset, std::uint64_t length) override;
    // Closes and deletes the scratch file (through its source, when it has one).
    void discard() override;
    // Records the find as whole (or in doubt) with its source, unless its verdict waits for
    // its check, then identifies the finished file from its scratch file and closes it; it
    // stays on disk for the scan thread to take over.
    void finish() override;
    // The engine read unreadable blocks of the file as zeros: its bytes are not whole.
    void markHoles() override { m_holes = true; }
    // The scratch file read back, for the check of a find whose verdict waits for it.
    Utils::UniqueFd openWritten() override;
    // The verdict of a find that waited for its check: recorded now (at the length it cuts
    // the find to, before the file is cut), the file cut to that length and identified anew
    // when it is cut.
    void judged(const FileInf::FindVerdict& verdict, std::uint64_t length) override;
    // The find's verdict waits for its check: finish does not record it as whole or in
    // doubt (its line as begun keeps it in doubt should the run be killed meanwhile);
    // judged does.
    void waitForVerdict() { m_verdictPending = true; }
    bool hasHoles() const { return m_holes; }

    std::unique_ptr<Files::File> takeFile();
    // What finish made of the file's bytes; null when it could not read them.
    std::unique_ptr<FileInf::FileInfo> takeFileInfo();
    bool hasFile() const { return m_file != nullptr; }
    // The engine wrote every piece it had for the file (it was not discarded).
    bool isFinished() const { return m_finished; }
    const std::string& getPath() const { return m_path; }

private:
    // Opens the scratch file for writing at the first piece; false when it cannot be.
    bool openForWriting();
    // Tells the gate, once, that this writer is done with its bytes.
    void tellDone();
    // Reads what the file is from its bytes, into m_fileInfo, and closes it.
    void identify();

    std::unique_ptr<Files::File> m_file;
    std::unique_ptr<FileInf::FileInfo> m_fileInfo;
    std::string m_path;
    OutOfSpaceGate* m_gate;
    ScratchFileSource* m_source;
    FindRecord::Find m_find;
    // Why the file could not be opened again for its bytes (an errno); 0 when it could.
    int m_openError = 0;
    bool m_begun = false;
    // Its source could not record it as begun: none of its bytes are written.
    bool m_unrecorded = false;
    bool m_holes = false;
    bool m_finished = false;
    bool m_verdictPending = false;
    bool m_toldDone = false;
};

} // namespace KVApp
