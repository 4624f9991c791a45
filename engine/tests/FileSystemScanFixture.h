#pragma once

#include "ImageScan.h"
#include "RecordingListener.h"

#include <gtest/gtest.h>

#include <string>

namespace KvTest {

// The file-system scan's tests on tool-made FAT images; its tests of a cut image have a
// file of their own.
class FileSystemScan : public ::testing::Test {};

// Scans the image with the level, option and deleted-only setting.
inline Utils::Result scanFileSystem(const std::string& path, RecordingListener& listener, int level, int option,
                                    bool onlyDeleted = false)
{
    return KvTest::scanImage(path, KV::smFileSystemNormal, listener, [&](KV::Kelvane& engine) {
        EXPECT_EQ(engine.setFileSystemScanLevel(level), Utils::resOK);
        EXPECT_EQ(engine.setFileSystemOption(option), Utils::resOK);
        EXPECT_EQ(engine.setOnlyDeletedFiles(onlyDeleted), Utils::resOK);
    });
}

} // namespace KvTest
