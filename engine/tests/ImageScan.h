#pragma once

// Content scans of an image file through a whole engine, for tests that put files on a
// card image and look for them again.

#include "RecordingListener.h"

#include "engine/src/Kelvane.h"
#include "engine/src/ScanMode.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace KvTest {

// Scans the image file through an engine with a device manager of its own (an image file
// needs no hardware) and returns the listener's record.
inline Utils::Result scanImage(const std::string& path, KV::EScanMode mode, RecordingListener& listener,
                               const std::function<void(KV::Kelvane&)>& configure = {})
{
    std::unique_ptr<KV::Kelvane> engine = KV::Kelvane::create();
    EXPECT_EQ(engine->addVirtualDevice(path), Utils::resOK);
    EXPECT_EQ(engine->refreshDevices(), Utils::resOK);
    KV::DeviceReference* image = engine->findVirtualDevice(path.c_str());
    if (!image)
        return Utils::resNotFound;
    EXPECT_TRUE(image->isImageFile());
    EXPECT_EQ(KV::applyScanMode(*engine, mode), Utils::resOK);
    if (configure)
        configure(*engine);
    engine->setEventHandler(&listener);
    const Utils::Result result = engine->scan(image);
    engine->setEventHandler(nullptr);
    return result;
}

// The files that came out complete.
inline std::multiset<std::vector<std::uint8_t>> recovered(const RecordingListener& listener)
{
    std::multiset<std::vector<std::uint8_t>> out;
    for (const OfferedFile& file : listener.files)
        if (file.completions == 1 && file.writer)
            out.insert(file.writer->bytes);
    return out;
}

} // namespace KvTest
