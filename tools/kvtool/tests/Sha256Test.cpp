// The manifests' SHA-256: the published test messages, fed whole and in uneven pieces.
#include "Sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using KvTool::Sha256;

TEST(Sha256, PublishedMessagesGiveTheirDigestsWholeAndInPieces)
{
    // The third message is 56 bytes: with the padding byte and the 8-byte length that makes 65,
    // one more than a 64-byte block, so the padding runs into a second block.
    const struct {
        std::string message;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.message.size());
        EXPECT_EQ(Sha256::hex(test.message.data(), test.message.size()), test.digest);
        // Pieces of 1, 2, 3, ... bytes cross every block border at another place.
        Sha256 pieces;
        std::size_t at = 0;
        for (std::size_t length = 1; at < test.message.size(); ++length) {
            // The remainder makes pieces of 1 to 130 bytes, then one of 0 that must not change the
            // digest, then 1 again. The minimum trims the last piece: 56 bytes go in as 1 to 10,
            // then 1.
            const std::size_t take = std::min(length % 131, test.message.size() - at);
            pieces.update(test.message.data() + at, take);
            at += take;
        }
        EXPECT_EQ(pieces.finishHex(), test.digest);
    }
}

} // namespace
