#pragma once

#include <cstddef>
#include <memory>
#include <string>

struct evp_md_ctx_st;

namespace KvTool {

// SHA-256 by OpenSSL's libcrypto, which picks the processor's SHA extensions (or its
// vector units) at run time: the checksums of the scan manifests and `kvtool oem dump`.
class Sha256 {
public:
    // Throws std::bad_alloc when libcrypto cannot set up a digest.
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(const void* data, std::size_t length);
    // The digest as 64 lower-case hex digits; the object is spent afterwards.
    std::string finishHex();

    static std::string hex(const void* data, std::size_t length);

private:
    struct ContextDeleter {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, ContextDeleter> m_context;
};

} // namespace KvTool
