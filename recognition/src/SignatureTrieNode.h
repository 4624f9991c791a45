#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ContentRecognition {

// One signature of one content type: the type's index and the signature's position in
// the type's list.
struct SignatureRef {
    std::uint32_t typeIndex = 0;
    std::uint32_t signatureIndex = 0;
};

// A node of the trie of the signatures that stand at the candidate position itself. The
// nodes live in one vector; children are indices into it, 0 meaning none (the root, node
// 0, is never anyone's child). A node's entries are the signatures whose bytes lead
// exactly from the root to it, in insertion order. Links are 16 bits wide: the trie has
// at most one node per signature byte of the table (49 types × 12 signatures × 16 bytes
// is below 65,536), and a smaller node is less new memory to touch when a scan starts.
struct SignatureTrieNode {
    static constexpr std::int32_t kMaxEntries = 32;
    static constexpr std::size_t kMaxNodes = 65536;

    std::array<std::uint16_t, 256> children{};
    std::int32_t count = 0;
    std::array<SignatureRef, kMaxEntries> entries{};
};

} // namespace ContentRecognition
