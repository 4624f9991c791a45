/*
 * Answers volume, space and identity queries by looking them up in public maps that a test fills
 * beforehand. A missing entry means something different to each query: a volume probe still
 * succeeds with an empty result, a space query returns false, and an identity read returns an
 * error code. No lock guards the maps or the list of probed paths, so calls must not overlap.
 */
#pragma once

#include "devices/Linux/src/SystemProbe.h"

#include <map>
#include <string>
#include <vector>

namespace KvTest {

// Answers the device layer's system queries from tables filled by the test.
class FakeSystemProbe : public Devices::Linux::SystemProbe {
public:
    std::map<std::string, Devices::Linux::VolumeProbeResult> volumes; // by path
    std::map<std::string, int> probeErrors;                          // path -> errno
    std::map<std::string, Devices::Linux::SpaceInfo> spaces;          // by mount point
    std::map<std::string, std::string> spaceDevices;                  // mount point -> "major:minor" it lies on
    std::map<std::string, Devices::Linux::IdentifyData> identities;   // by device path
    std::vector<std::string> probedPaths;

    bool probeVolume(const std::string& path, std::uint64_t, std::uint64_t, Devices::Linux::VolumeProbeResult& result,
                     int& error) override
    {
        // Recorded before the lookups, so probes that fail are listed too.
        probedPaths.push_back(path);
        result = {};
        error = 0;
        // A listed error wins over a volume entry for the same path, and the caller gets false
        // with an emptied result.
        if (auto it = probeErrors.find(path); it != probeErrors.end()) {
            error = it->second;
            return false;
        }
        if (auto it = volumes.find(path); it != volumes.end())
            result = it->second;
        return true;
    }

    bool querySpace(const std::string& mountPoint, std::uint32_t major, std::uint32_t minor,
                    Devices::Linux::SpaceInfo& space) override
    {
        const auto device = spaceDevices.find(mountPoint);
        // The numbers must match the mount point's entry: with "8:17" listed, a query for 8 and 16
        // fails and leaves space untouched.
        if (device == spaceDevices.end() || device->second != std::to_string(major) + ":" + std::to_string(minor))
            return false;
        const auto it = spaces.find(mountPoint);
        if (it == spaces.end())
            return false;
        space = it->second;
        return true;
    }

    Utils::Result readIdentity(const std::string& devicePath, Devices::Linux::IdentifyData& data) override
    {
        const auto it = identities.find(devicePath);
        if (it == identities.end())
            return Utils::resInvalidRequestType;
        data = it->second;
        return Utils::resOK;
    }

    // IDENTIFY DEVICE data with the given strings in their ATA places (two characters per
    // word, the first in the high byte).
    static Devices::Linux::IdentifyData makeIdentity(const std::string& model, const std::string& serial,
                                                     const std::string& firmware)
    {
        Devices::Linux::IdentifyData data{};
        auto put = [&](std::size_t word, std::size_t words, const std::string& text) {
            std::string padded = text;
            // Pads short text with spaces and cuts long text, so a string cannot spill into the
            // next field.
            padded.resize(words * 2, ' ');
            for (std::size_t i = 0; i < words; ++i) {
                // Serial "S3..." at word 10 puts 'S' in byte 21 and '3' in byte 20.
                data[2 * (word + i) + 1] = static_cast<std::uint8_t>(padded[2 * i]);
                data[2 * (word + i)] = static_cast<std::uint8_t>(padded[2 * i + 1]);
            }
        };
        put(10, 10, serial);
        put(23, 4, firmware);
        put(27, 20, model);
        return data;
    }
};

} // namespace KvTest
