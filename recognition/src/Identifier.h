#pragma once

#include <cstdint>
#include <memory>

namespace Utils {
class DataView;
class RandomAccessStream;
} // namespace Utils

namespace FileInf {

class FileInfo;

// The identifier: decides the file type of one whole file and fills a new record with
// what the file says about itself. It tries the handlers whose signatures match the
// file's first bytes, in the order of the signature groups (FileTypeSignatures.h); the
// first that accepts the file fills the record. Never null. The view must cover the file
// from its first byte; fileSize is the file's true length (the view may be rounded up).
std::unique_ptr<FileInfo> identifyFile(Utils::DataView& view, std::uint64_t fileSize);

// identifyFile, then the record's FileSize is set to fileSize.
std::unique_ptr<FileInfo> identifyView(Utils::DataView& view, std::uint64_t fileSize);

// identifyFile over a stream view of the stream (whole 512-byte units, zeros after the
// end), then the record's FileSize is set to the stream's size as it is afterwards. The
// stream stays with the caller. Each thread reads through one window of its own, kept
// from call to call, so that identifying file after file maps no new memory.
std::unique_ptr<FileInfo> identifyStream(Utils::RandomAccessStream& stream);

} // namespace FileInf
