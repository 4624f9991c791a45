#include "devices/src/ImageSampleDigest.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

namespace Devices {

namespace {

struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Reads length bytes at offset whole: 0, or the errno (EIO when the file ends first).
int readWhole(int fd, std::uint64_t offset, std::uint8_t* buffer, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, buffer + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

} // namespace

std::string ImageSampleDigest::of(int fd, std::uint64_t size, int& error)
{
    error = 0;
    const std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        error = ENOMEM;
        return {};
    }
    // The length first: images that differ only in what lies past the shorter one's end
    // differ here.
    std::uint8_t length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<std::uint8_t>(size >> (8 * i));
    EVP_DigestUpdate(context.get(), length, sizeof length);
    std::vector<std::uint8_t> buffer(kHeadBytes);
    const auto sample = [&](std::uint64_t offset, std::uint64_t bytes) {
        if ((error = readWhole(fd, offset, buffer.data(), static_cast<std::size_t>(bytes))) != 0)
            return false;
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(bytes));
        return true;
    };
    if (!sample(0, std::min(size, kHeadBytes)))
        return {};
    if (size > kHeadBytes) {
        const std::uint64_t bytes = std::min(size, kSampleBytes);
        const std::uint64_t span = size - bytes;
        for (std::uint32_t i = 1; i <= kSamples; ++i) {
            const auto offset = static_cast<std::uint64_t>(static_cast<unsigned __int128>(span) * i / kSamples);
            if (!sample(offset, bytes))
                return {};
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &digestLength) != 1) {
        error = ENOMEM;
        return {};
    }
    std::string hex;
    hex.reserve(2 * digestLength);
    for (unsigned int i = 0; i < digestLength; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

} // namespace Devices
