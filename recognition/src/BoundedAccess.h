#pragma once

#include "core/src/DataView.h"
#include "core/src/FindInDataView.h"

#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace FileInf {

// Reads that stay inside a view's extent (unit size × unit count). A subset view hands on
// requests past its end to its parent, so a parser that must not look beyond the range it
// was given (a recognizer bounds it by its type's largest size) reads through these.
// getWithin answers null, requireWithin throws Utils::DataAccessError, when any of the
// bytes lie outside the extent or the view cannot serve them.
inline const std::uint8_t* getWithin(Utils::DataView& view, std::uint64_t offset, std::uint32_t size)
{
    const std::uint64_t extent = view.getExtent();
    if (offset > extent || size > extent - offset)
        return nullptr;
    return view.getData(offset, size);
}

inline const std::uint8_t* requireWithin(Utils::DataView& view, std::uint64_t offset, std::uint32_t size)
{
    const std::uint8_t* data = getWithin(view, offset, size);
    if (!data)
        throw Utils::DataAccessError(offset, size);
    return data;
}

// Where the earliest of several byte patterns begins in [start, end) of a view, and which
// pattern it is (its position in the list). Used where a file's end is found by a search:
// a search for an end token also looks for the start of the next file of the same kind,
// so that it stops there instead of running into that file.
struct FirstMatch {
    std::uint64_t offset = Utils::kNotFound;
    std::size_t pattern = 0;

    bool found() const { return offset != Utils::kNotFound; }
};

// Each pattern after the first is only looked for before the best match so far, so the
// view is read about once per pattern up to the earliest match. Ties go to the pattern
// listed first.
FirstMatch findFirstOf(Utils::DataView& view, std::initializer_list<std::string_view> patterns, std::uint64_t start,
                       std::uint64_t end);

} // namespace FileInf
