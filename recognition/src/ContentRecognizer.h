#pragma once

#include "core/src/DataView.h"
#include "recognition/src/ContentTypeImpl.h"
#include "recognition/src/ContentTypeRecord.h"
#include "recognition/src/ScanMemo.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace ContentRecognition {

// Confirms that a file of one content type starts at a candidate position and measures
// it. The view's offset 0 is the candidate position; reads that the view cannot serve
// throw Utils::DataAccessError, which the analyzer takes as a rejection of the candidate.
// A recognizer lives for one candidate, belongs to one thread and never writes to the
// view.
//
// Recognizers are created at nearly every position for types with one-byte signatures,
// so their memory comes from a small per-thread pool instead of the general heap, and
// their constructors do nothing but store the view and preset the file type.
class ContentRecognizer {
public:
    virtual ~ContentRecognizer() = default;

    ContentRecognizer(const ContentRecognizer&) = delete;
    ContentRecognizer& operator=(const ContentRecognizer&) = delete;

    // Whether the data is a file of this type, judged from more than the signature.
    virtual bool verify() { return false; }
    // The length of the file in bytes; 0 when no file of this type starts here or its
    // length cannot be determined.
    virtual std::uint64_t getSize() { return 0; }

    // The file-type id found (or preset); 0 when none was determined.
    std::uint32_t getFileType() const { return m_fileType; }
    const PropertyMap& getProperties() const { return m_properties; }
    // Why the measured bytes cannot be vouched for as one whole file (a static text), or
    // null: the structure broke before its end and the file was cut there.
    const char* getDoubt() const { return m_doubt; }
    // How far the file's own structure vouches for the measured bytes. A measure that goes
    // on past it came from a search for an end mark or from a length a header claims, and
    // a file that begins in between is another one: the analyzer then ends this find at
    // the proven end when that is a whole file's end (isProvenEndWhole), else where the
    // other file begins, in doubt. At or past the size (the default) the structure
    // vouches for the whole measure.
    std::uint64_t getProvenEnd() const { return m_provenEnd; }
    bool isProvenEndWhole() const { return m_provenEndWhole; }
    // Where the picture the find holds from its first byte ends (past its end of image), for
    // the check that decodes it (FileInf::JpegDecodeCheck); 0 when it holds none to decode.
    std::uint64_t getPictureEnd() const { return m_pictureEnd; }
    void setProperties(const PropertyMap& properties) { m_properties = properties; }
    // What earlier candidates of the same run learned; null outside a run (a recognizer
    // then measures on its own).
    void setMemo(ScanMemo* memo) { m_memo = memo; }

    static void* operator new(std::size_t size);
    static void operator delete(void* pointer, std::size_t size) noexcept;

protected:
    // Presets the file type when the record lists exactly one.
    ContentRecognizer(Utils::DataView& view, const ContentTypeRecord& record);

    PropertyMap m_properties;
    Utils::DataView& m_view;
    std::uint32_t m_fileType;
    ScanMemo* m_memo = nullptr;
    const char* m_doubt = nullptr;
    std::uint64_t m_provenEnd = ~std::uint64_t{0};
    bool m_provenEndWhole = false;
    std::uint64_t m_pictureEnd = 0;
};

// Creates a recognizer of one class over a view; never null (allocation failure throws).
using ContentRecognizerFactory = std::unique_ptr<ContentRecognizer> (*)(Utils::DataView& view);

} // namespace ContentRecognition
