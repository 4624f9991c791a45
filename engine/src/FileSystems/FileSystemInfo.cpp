/*
 * Renders a layout as one line of text, either into a caller's stream or as a string built by the
 * same formatter.
 */
#include "engine/src/FileSystems/FileSystemInfo.h"

#include <iomanip>
#include <sstream>

namespace FileSystems {

void FileSystemInfo::describe(std::ostream& stream) const
{
    // std::fixed and the precision stay set on a stream, so the caller's settings are kept for
    // restoring after the score; 0.5 prints as 0.500000.
    const std::ios_base::fmtflags flags = stream.flags();
    const std::streamsize precision = stream.precision();
    stream << fileSystemKindName(kind) << " Sectors [" << start << " - " << end << "]"
           << " Score " << std::fixed << std::setprecision(6) << score;
    stream.flags(flags);
    stream.precision(precision);
    stream << " RelativeDataSector " << relativeDataSector << " BlockSize " << blockSize << " BlockCount " << blockCount
           << " SR " << SR;
    // FAT12 and FAT16 have a root region with offset and length; a FAT32 root is a cluster chain,
    // known by its first cluster.
    if (kind == fsFAT12 || kind == fsFAT16) {
        stream << " NumberOfFATs " << numberOfFATs << " LengthOfFAT " << fat.lengthOfFAT << " OffsetOfFirstFAT "
               << fat.offsetOfFirstFAT << " OffsetOfRootDirectory " << fat.offsetOfRootDirectory
               << " LengthOfRootDirectory " << fat.lengthOfRootDirectory;
    } else if (kind == fsFAT32) {
        stream << " NumberOfFATs " << numberOfFATs << " LengthOfFAT " << fat32.lengthOfFAT << " OffsetOfFirstFAT "
               << fat32.offsetOfFirstFAT << " RootDirectoryCluster " << fat32.rootDirectoryCluster;
    }
    if (unconfirmed)
        stream << " Unconfirmed";
    if (overlapsProvenVolume)
        stream << " OverlapsProvenVolume";
}

std::string FileSystemInfo::description() const
{
    // A fresh stream has default formatting, so no caller's flags affect this text.
    std::ostringstream text;
    describe(text);
    return text.str();
}

} // namespace FileSystems
