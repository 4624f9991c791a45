#pragma once

#include "FakeDevices.h"
#include "testsupport/Prerequisites.h"
#include "RecordingListener.h"
#include "SampleFiles.h"

#include "engine/src/Kelvane.h"
#include "engine/src/KelvaneImpl.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>

namespace KvTest {

// An engine over a fake card ("LD:card") whose medium the test builds, with a recording
// listener installed.
class ScanFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!SampleFiles::get().missing.empty())
            KV_SKIP_OR_FAIL() << SampleFiles::get().missing;
    }

    const SampleFile& sample(const std::string& name)
    {
        const SampleFile* file = SampleFiles::get().find(name);
        EXPECT_NE(file, nullptr) << name;
        return *file;
    }

    // Attaches the medium as the card and makes the engine.
    KV::DeviceReference* attach(const MediumSpec& medium, bool ready = true)
    {
        FakeDeviceManager::Attached volume;
        volume.identifier = "LD:card";
        volume.medium = medium;
        volume.ready = ready;
        counters = volume.counters;
        manager.volumes.push_back(volume);
        engine = KV::Kelvane::create(&manager);
        engine->setEventHandler(&listener);
        EXPECT_EQ(engine->refreshDevices(), Utils::resOK);
        return engine->findLogicalDevice("LD:card");
    }

    KV::DeviceReference* attach(const MediumBuilder& builder, std::uint32_t delayMilliseconds = 0)
    {
        MediumSpec medium;
        medium.bytes = builder.bytes();
        medium.delayMilliseconds = delayMilliseconds;
        return attach(medium);
    }

    // Runs the scan on a thread of its own.
    std::future<Utils::Result> scanAsync(KV::DeviceReference* reference)
    {
        return std::async(std::launch::async, [this, reference] { return engine->scan(reference); });
    }

    // Every offered file that got a writer came back exactly once; the others never.
    void expectOneResultPerQueuedFile()
    {
        for (std::size_t i = 0; i < listener.files.size(); ++i) {
            SCOPED_TRACE(i);
            const OfferedFile& file = listener.files[i];
            EXPECT_EQ(file.completions + file.cancellations, file.writerGiven ? 1 : 0);
        }
        EXPECT_EQ(listener.strayResults, 0);
    }

    FakeDeviceManager manager;
    std::shared_ptr<MediumCounters> counters;
    RecordingListener listener;
    std::unique_ptr<KV::Kelvane> engine;
};

} // namespace KvTest
