#pragma once

#include "recognition/src/PdfObjectReader.h"

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace FileInf {

// An object a cross-reference section lists: where it stands, its number and generation.
struct PdfEntry {
    std::uint64_t offset;
    std::uint64_t number;
    std::uint64_t generation;
    bool operator<(const PdfEntry& other) const
    {
        return offset != other.offset
                   ? offset < other.offset
                   : (number != other.number ? number < other.number : generation < other.generation);
    }
    bool operator==(const PdfEntry& other) const = default;
};

// Bytes a check has read through: [begin, end).
struct PdfSpan {
    std::uint64_t begin;
    std::uint64_t end;
};

// What a PDF's check learned: the first contradiction, or why it cannot prove.
struct PdfVerdict {
    bool contradicted = false;
    std::uint64_t at = 0;
    const char* why = nullptr;
    const char* silence = nullptr; // the first reason it cannot prove

    void contradict(std::uint64_t offset, const char* reason)
    {
        if (!contradicted) {
            contradicted = true;
            at = offset;
            why = reason;
        }
    }
    void silent(const char* reason)
    {
        if (silence == nullptr)
            silence = reason;
    }
    bool stop() const { return contradicted; }
};

// The revisions of one PDF: its cross-reference sections and what they list. The
// sections are read from the medium: their chain, counts and offsets are bounded and
// checked against the file before they are followed.
class PdfCrossReferences {
public:
    PdfCrossReferences(PdfObjectReader& reader, PdfVerdict& verdict) : m_reader(reader), m_verdict(verdict) {}

    // Reads the sections from the last startxref's offset back through /Prev (and a hybrid
    // file's /XRefStm). False when the walk failed (the verdict says why).
    bool walk(std::uint64_t offset);

    const std::vector<PdfEntry>& inUse() const { return m_inUse; }
    // Objects kept in object streams: number, the stream's object number, the index there.
    const std::vector<PdfEntry>& compressed() const { return m_compressed; }
    const std::vector<PdfSpan>& spans() const { return m_spans; }
    bool encrypted() const { return m_encrypted; }
    // The offset of object number's newest definition; kNone when none is listed.
    std::uint64_t offsetOf(std::uint64_t number) const;
    // The cross-reference streams read (already judged whole).
    const std::set<std::uint64_t>& streamSections() const { return m_streamSections; }

    static constexpr std::uint64_t kNone = ~std::uint64_t{0};

private:
    struct Trailer {
        std::uint64_t previous = kNone;
        std::uint64_t xrefStream = kNone;
    };

    bool section(std::uint64_t offset, Trailer& trailer);

    bool addEntry(std::uint64_t number, std::uint64_t offset, std::uint64_t generation, std::uint64_t at);

    bool addCompressed(std::uint64_t number, std::uint64_t stream, std::uint64_t index);

    void readTrailer(const PdfValue& dictionary, Trailer& trailer);

    // The subsections of a table after "xref", then its trailer.
    bool table(std::uint64_t start, Trailer& trailer);

    bool breaksOff(std::uint64_t at);

    // A cross-reference stream: its entries, inflated, in rows of the widths /W gives.
    bool stream(std::uint64_t offset, std::uint64_t number, std::uint64_t generation, Trailer& trailer);

    // A cross-reference stream's data, inflated and unpredicted (PNG predictors by row).
    bool inflateRows(const PdfValue& dictionary, std::uint64_t begin, std::uint64_t end, std::uint64_t rowBytes,
                     std::vector<std::uint8_t>& rows);

    // A cross-reference stream's bytes: inflated, or as they stand when unfiltered (each
    // entry is then seen where its object is read).
    bool streamData(const std::string& filter, bool more, std::uint64_t begin, std::uint64_t end,
                    std::vector<std::uint8_t>& data);

    PdfObjectReader& m_reader;
    PdfVerdict& m_verdict;
    std::vector<PdfEntry> m_inUse;
    std::vector<PdfEntry> m_compressed; // offset: the index in the stream; generation: the stream
    std::unordered_map<std::uint64_t, std::uint64_t> m_newest;
    std::vector<PdfSpan> m_spans;
    std::set<std::uint64_t> m_streamSections;
    std::uint64_t m_entries = 0;
    bool m_encrypted = false;
};

} // namespace FileInf
