/*
 * Computes a SHA-256 digest over data that arrives in pieces: the constructor starts a libcrypto
 * context, update feeds it and finishHex ends it. An object serves one digest, and a moved-from
 * one holds no context.
 */
#include "Sha256.h"

#include "core/src/TextUtils.h"

#include <openssl/evp.h>

#include <new>

namespace KvTool {

namespace {

// Fetched once: a fetch per file would take libcrypto's provider locks every time.
const EVP_MD* sha256Method()
{
    // The method is kept for the life of the process and never freed; a failed fetch stays null,
    // and each constructor then throws.
    static EVP_MD* const method = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return method;
}

} // namespace

void Sha256::ContextDeleter::operator()(evp_md_ctx_st* context) const
{
    EVP_MD_CTX_free(context);
}

Sha256::Sha256() : m_context(EVP_MD_CTX_new())
{
    if (!m_context || !sha256Method() || EVP_DigestInit_ex(m_context.get(), sha256Method(), nullptr) != 1)
        throw std::bad_alloc();
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t length)
{
    // Cannot fail for a set-up context.
    if (length > 0)
        EVP_DigestUpdate(m_context.get(), data, length);
}

std::string Sha256::finishHex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // On failure toHex gets zero bytes and not an unfilled buffer; on success 32 bytes become 64
    // digits.
    if (EVP_DigestFinal_ex(m_context.get(), digest, &length) != 1)
        length = 0;
    return Utils::toHex(digest, length);
}

std::string Sha256::hex(const void* data, std::size_t length)
{
    Sha256 sha;
    sha.update(data, length);
    return sha.finishHex();
}

} // namespace KvTool
