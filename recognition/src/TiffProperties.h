#pragma once

#include <cstdint>

namespace Utils {
class DataView;
}

namespace FileInf {

class FileInfo;
class TiffIFD;
class TiffNode;

// The tag an IFD hangs under: its parent tag, or the tag above the structure root it
// belongs to; 0 for the IFDs of the top-level chains and of nested roots.
std::uint16_t getParentTagId(const TiffIFD& ifd);

// Fills a file-information record from a TIFF tree: camera brand and model, the largest
// image size, f-number, exposure time, ISO speed and the time the picture was taken.
// Visits every IFD below node in pre-order (tags, then child IFDs, then nested
// structures); the first IFD with a value wins, except that the file's modification time
// (DateTime) counts only when no IFD has a capture time. reader is the view of the parser that read the outermost structure.
// Values that cannot be read are left out; nothing here throws for a short file.
void readTiffProperties(const TiffNode& node, Utils::DataView& reader, FileInfo& info);

// The properties of one IFD (its own entries only), the modification time excepted.
void readTiffIFDProperties(const TiffIFD& ifd, Utils::DataView& reader, FileInfo& info);

// The exposure time that an APEX shutter-speed value stands for, as a fraction: 1/t for
// short exposures (t = 2^v rounded), t/1 for exposures of a second or more. False when the
// value is out of any camera's range.
bool exposureFromShutterSpeed(double apexValue, std::uint64_t& numerator, std::uint64_t& denominator);

} // namespace FileInf
