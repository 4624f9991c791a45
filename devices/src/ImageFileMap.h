#pragma once

#include "core/src/Result.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Devices {

// The map a device-to-image copy leaves beside its image (BackupThread, ImageCopyMap), read
// back whenever the image is scanned. The blocks the copy could not read are zeros in the
// image: they are no data of the medium, and a scan of the copy must take them for what
// they were on the medium, unreadable, or it would save those zeros as a file's own bytes.
// So every block the map does not call copied (unreadable, and in a copy not yet finished
// also failed and untried) is unreadable in the image.
//
// A map that does not fit its image is refused, never passed over: one that is not such a
// map (damaged, cut short), one of another size, one of a copy that is not finished beside
// a finished image, or one whose image digest (ImageSampleDigest) is not this image's. The
// map is input like any other file: its numbers are checked before they are used.
class ImageFileMap {
public:
    // Bytes [begin, end) of the image file.
    struct ByteRange {
        std::uint64_t begin = 0;
        std::uint64_t end = 0;
        bool operator==(const ByteRange&) const = default;
    };

    // Where the map of the image at imagePath lies: "<image>.map"; beside a partial copy
    // "<name>.partial" without a map of that name, the copy's own "<name>.map".
    static std::string pathFor(const std::string& imagePath);

    // Reads and checks the map of the image at imagePath, open as fd and size bytes long.
    // resOK when there is none (nothing is unreadable then) and when it fits;
    // resInvalidConfiguration when there is one that does not fit or cannot be read, with
    // the reason in getProblem().
    Utils::Result read(const std::string& imagePath, int fd, std::uint64_t size);
    // The same on a map's text: the image is size bytes long, partial when it is a copy's
    // partial image, and imageDigest gives its ImageSampleDigest (empty, with the errno, when
    // it cannot be read); it is asked only when the map holds a digest.
    Utils::Result take(const std::string& text, std::uint64_t size, bool partialImage,
                       const std::function<std::string(int&)>& imageDigest);

    // Why the map beside the image at imagePath is refused, for a caller whose image was
    // refused (resInvalidConfiguration); empty when it fits, when there is none, or when
    // the image cannot be opened.
    static std::string problemOf(const std::string& imagePath);

    // A map was read and fits.
    bool exists() const { return m_exists; }
    // The map's path, when one was found (read or refused).
    const std::string& getPath() const { return m_path; }
    // Why the map was refused, as the end of a sentence that names it ("'X.map' ...").
    const std::string& getProblem() const { return m_problem; }
    // The bytes of the image that hold nothing read from the medium, ascending and apart.
    const std::vector<ByteRange>& getUnreadable() const { return m_unreadable; }
    // The blocks the map lists as not copied, in its own block size.
    std::uint64_t getUnreadableBlockCount() const { return m_unreadableBlocks; }

    // Whether any of the ranges (ascending and apart) meets bytes [begin, end).
    static bool touches(const std::vector<ByteRange>& ranges, std::uint64_t begin, std::uint64_t end);

private:
    Utils::Result refuse(std::string problem);

    bool m_exists = false;
    std::string m_path;
    std::string m_problem;
    std::vector<ByteRange> m_unreadable;
    std::uint64_t m_unreadableBlocks = 0;
};

} // namespace Devices
