#pragma once

#include "recognition/src/FileTypes.h"

#include <cstdint>
#include <map>
#include <string>

namespace FileInf {

class TiffParser;
class TiffTag;

// Decides which of the TIFF-based file types (TIFF, DNG and the camera raws built on a
// TIFF structure) a parsed TIFF tree is, and how long the file is. Raw files carry data
// beyond what their TIFF structure describes (previews, maker blocks, trailers), so the
// length follows camera-specific rules; both answers are fixed at construction.
//
// Ends are offsets in the parser's view. Everything read is hostile: every rule works in
// 64 bits and keeps its result within the 32-bit range a TIFF can address.
class TiffAnalyzer {
public:
    // The parser's parse must not have failed; it must outlive the analyzer.
    explicit TiffAnalyzer(TiffParser& parser);
    ~TiffAnalyzer();

    TiffAnalyzer(const TiffAnalyzer&) = delete;
    TiffAnalyzer& operator=(const TiffAnalyzer&) = delete;

    bool isClassified() const { return m_classified; }
    bool isSized() const { return m_sized; }
    FileTypeId getFileType() const { return m_fileType; }
    std::uint64_t getEnd() const { return m_end; }

    const std::string& getMake() const { return m_make; }
    const std::string& getModel() const { return m_model; }
    const std::string& getSoftware() const { return m_software; }
    const std::string& getCanonicalMake() const { return m_canonicalMake; }
    // The path of decisions the last classification of a plain TIFF walked, for logs and
    // tests ("NoDNGVersion::C5D8" and the like).
    const std::string& getDecisionPath() const { return m_decisionPath; }

    // The maker's canonical name for a Make text.
    static std::string normalizeMake(const std::string& make);

private:
    void classify();
    bool classifyBySignature();
    void buildDecisionTable();
    void walkDecisionPath();
    void classifyPanasonic();
    bool computeEnd();

    std::string getTagText(std::uint16_t id);
    TiffTag* findRootTag(std::uint16_t id) const;

    bool findTrailerSignature(std::uint64_t window);
    bool skipEmbeddedJpegs(std::uint64_t start, std::uint64_t window, std::uint32_t maximum);
    void skipCanonJpegs();
    void skipPhaseOneTrailer();
    void skipCanonOptionalData();
    bool addStripByteCount();
    bool endOfSonyRaw();
    void endOfKodakKdc();
    void endOfKodakDcr();
    void endOfHasselbladRaw();
    void endOfOlympusRaw();
    bool endOfPanasonicRaw();

    struct StripBlock {
        std::uint64_t offset = 0;
        std::uint64_t count = 0;
        bool found = false;
    };
    StripBlock largestStripBlock(std::uint32_t compression);

    TiffParser& m_parser;
    bool m_classified = false;
    bool m_sized = false;
    FileTypeId m_fileType = ftTIFF;
    std::uint64_t m_end = 0;
    std::string m_make;
    std::string m_model;
    std::string m_software;
    std::string m_canonicalMake;
    std::string m_decisionPath;
    std::map<std::string, FileTypeId> m_decisionTable;
};

} // namespace FileInf
