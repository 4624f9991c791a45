/*
 * Gives the tests fixed absolute paths of command-line tools and one helper that turns a file's
 * path into the identifier's result. A test first asks toolExists about a path, then makes a
 * sample with runTool and hands the sample's path to identifyPath. Apart from the constants there
 * is no shared state, so the order in which tests use the header does not matter.
 */
#pragma once

// What the tests on tool-made files share: where scripts/setup.sh installs the tools, and
// identifying a file on disk.

#include "core/src/File.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/Identifier.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace KvTest {

// As inline variables these are one object each for the whole test program, not a copy per
// including source.
inline const std::string kAbc2midi = "/usr/bin/abc2midi";
inline const std::string kArj = "/usr/bin/arj";
inline const std::string kChmcmd = "/usr/bin/chmcmd";
inline const std::string kCjpeg = "/usr/bin/cjpeg";
inline const std::string kConvert = "/usr/bin/convert";
inline const std::string kExiftool = "/usr/bin/exiftool";
inline const std::string kEyeD3 = "/usr/bin/eyeD3";
inline const std::string kFfmpeg = "/usr/bin/ffmpeg";
inline const std::string kFfprobe = "/usr/bin/ffprobe";
inline const std::string kGcab = "/usr/bin/gcab";
inline const std::string kGs = "/usr/bin/gs";
inline const std::string kGsf = "/usr/bin/gsf";
inline const std::string kId3v2 = "/usr/bin/id3v2";
inline const std::string kIdentify = "/usr/bin/identify";
inline const std::string kJar = "/usr/bin/jar";
inline const std::string kJpegtran = "/usr/bin/jpegtran";
inline const std::string kLame = "/usr/bin/lame";
inline const std::string kMcopy = "/usr/bin/mcopy";
inline const std::string kMdel = "/usr/bin/mdel";
inline const std::string kMid3v2 = "/usr/bin/mid3v2";
inline const std::string kMkfsVfat = "/usr/sbin/mkfs.vfat";
inline const std::string kPandoc = "/usr/bin/pandoc";
inline const std::string kPython = "/usr/bin/python3";
inline const std::string kQpdf = "/usr/bin/qpdf";
inline const std::string kSox = "/usr/bin/sox";
inline const std::string kSoxi = "/usr/bin/soxi";
inline const std::string kTar = "/usr/bin/tar";
inline const std::string kTiffcp = "/usr/bin/tiffcp";
inline const std::string kTiffdump = "/usr/bin/tiffdump";
inline const std::string kZip = "/usr/bin/zip";
inline const std::string kZipInfo = "/usr/bin/zipinfo";

// The file's type and properties as the identifier reads them from its first bytes.
inline std::unique_ptr<FileInf::FileInfo> identifyPath(const std::string& path)
{
    Files::File file(path);
    // EXPECT and not ASSERT, since a fatal assertion returns without a value and this function
    // must return a pointer. A failed open is therefore recorded with the path, and identification
    // still runs.
    EXPECT_TRUE(file.open(false)) << path;
    return FileInf::identifyStream(file);
}

} // namespace KvTest
