#pragma once

#include "core/src/DataView.h"
#include "core/src/Guid.h"
#include "core/src/SubsetDataView.h"
#include "recognition/src/FileTypes.h"

#include <cstdint>

namespace FileInf {

// What a parse is asked to find; the bits may be combined.
enum EParseLevel : std::uint32_t {
    plMetadata = 1, // the properties the format offers (dimensions, times, tags, ...)
    plFileType = 2, // the exact file type among those the format can be
    plSize = 4,     // the full length of the file; without it a body may stop early
};

enum EParseResult : std::uint32_t {
    prComplete = 0, // found what the level asked for
    prPartial = 1,  // a usable result, but the whole file could not be confirmed
    prFailed = 2,   // not a file of this format, or unreadable
};

// Base of the format parsers. A parser is a view of the range of its source that holds
// the file it examines, so every offset it reads is relative to the file's first byte,
// and it cannot read past the range's end.
// parse runs the format's body and turns every failure inside it into prFailed.
//
// Use: construct over the source, call parse once with the level needed, treat prFailed
// as "not this format", then read getSize, getFileType and the subclass's getters. A
// parser belongs to one thread and never owns its source.
class Parser : public Utils::SubsetDataView {
public:
    static constexpr std::uint64_t kToEndOfSource = ~std::uint64_t{0};

    // Covers [begin, min(end, source extent)) of the source, which must outlive the
    // parser. A begin beyond that end gives a parser through which every read fails.
    explicit Parser(Utils::DataView& source, std::uint64_t begin = 0, std::uint64_t end = kToEndOfSource);
    ~Parser() override = default;

    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    EParseResult parse(std::uint32_t level);

    // A parser's reads end where its range ends, to the byte: the bytes after it belong to
    // whatever follows the file, and a subset view would serve them from its parent. Its
    // extent is the exact length of the range (unit size 1), and a request that runs past
    // it has no answer, so typed reads throw Utils::DataAccessError there.
    std::uint32_t getUnitSize() override { return 1; }
    std::uint64_t getUnitCount() override { return rangeLength(); }
    const std::uint8_t* getData(std::uint64_t offset, std::uint32_t size) override
    {
        const std::uint64_t length = rangeLength();
        if (offset > length || size > length - offset)
            return nullptr;
        return Utils::SubsetDataView::getData(offset, size);
    }

    // The measured length of the file and its type, as the last parse left them;
    // meaningless after prFailed. Before any parse: 0 and ftNotDetermined.
    std::uint64_t getSize() const { return m_size; }
    FileTypeId getFileType() const { return m_fileType; }

protected:
    // The format's parse. Reads through this view with typed reads (which throw
    // Utils::DataAccessError for missing bytes) and sets m_size, m_fileType and the
    // subclass's own results as far as m_level asks.
    virtual EParseResult parseBody() = 0;
    // Clears the subclass's own results, so that a parser can parse more than once.
    virtual void reset() = 0;

    std::uint64_t m_size = 0;
    FileTypeId m_fileType = ftNotDetermined;
    std::uint32_t m_level = 0;

private:
    std::uint64_t rangeLength() const { return getEnd() > getBegin() ? getEnd() - getBegin() : 0; }

    struct Range {
        std::uint64_t begin;
        std::uint64_t end;
    };
    static Range effectiveRange(Utils::DataView& source, std::uint64_t begin, std::uint64_t end);
    Parser(Utils::DataView& source, Range range);
};

} // namespace FileInf
