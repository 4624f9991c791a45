#pragma once

#include <cstdint>

namespace KV {

// The destination of one found file's bytes, handed out by the scan listener. The writer
// thread calls write for consecutive pieces of the file in file order, then exactly one
// of discard (a read or write failed, or the scan stopped) or finish. A writer whose job
// was dropped at a stop gets neither. The engine hands the writer back to the listener,
// which deletes it.
class FileWriter {
public:
    virtual ~FileWriter() = default;
    // False refuses the piece: the file is then discarded.
    virtual bool write(const std::uint8_t* data, std::uint32_t length) = 0;
    virtual void discard() = 0;
    virtual void finish() = 0;
    // Called before finish when some of the file's bytes come from blocks that could not
    // be read (handed on as zeros): the file is not whole and must not pass for it.
    virtual void markHoles() {}
};

} // namespace KV
