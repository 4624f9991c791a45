#pragma once

#include "core/src/DataView.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace FileInf {

// The largest text field the handlers take from a file. Texts in headers are short; a
// longer length field is damage or hostile and only its first part is kept.
inline constexpr std::uint32_t kMaxFieldBytes = 65536;

// The bytes of a field that a file says is `length` bytes long at `offset`, as far as the
// data before `limit` (the end of what the file holds) reaches, and at most maxBytes of
// them. The field is read in small pieces, so a large length never becomes one large
// request. Throws Utils::DataAccessError when the view cannot serve bytes before limit.
std::string readFieldBytes(Utils::DataView& view, std::uint64_t offset, std::uint64_t length, std::uint64_t limit,
                           std::uint32_t maxBytes = kMaxFieldBytes);

// The part of the bytes before the first zero byte (all of them when there is none).
std::string_view upToFirstZero(std::string_view bytes);

} // namespace FileInf
