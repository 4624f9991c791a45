#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace Utils {
class DataView;
class RandomAccessStream;
} // namespace Utils

namespace FileInf {

class FileInfo;

// The vocabulary by which the whole system names the format of a file. Ids 0..106 have a
// row in the catalogue; 0 is "Unknown". ftNotDetermined (107) is what a parser reports
// while it has not decided the type; it has no row.
using FileTypeId = std::uint32_t;

inline constexpr FileTypeId kFileTypeCount = 107;
inline constexpr FileTypeId ftUnknown = 0;
inline constexpr FileTypeId ftNotDetermined = 107;

using FileCategory = std::uint32_t;

inline constexpr FileCategory fcImage = 0;
inline constexpr FileCategory fcVideo = 1;
inline constexpr FileCategory fcAudio = 2;
inline constexpr FileCategory fcText = 3;
inline constexpr FileCategory fcDocument = 4;
inline constexpr FileCategory fcArchive = 5;
inline constexpr FileCategory fcOther = 6;

// One catalogue row. The texts are constants of the program; rows never own them.
// The extension is upper case without a dot.
struct FileTypeInfo {
    FileCategory category;
    const char* shortName;
    const char* description;
    const char* extension;
};

// The whole catalogue, indexed by id. It is a constant table: it needs no filling and
// is safe to read from any thread at any time.
const std::array<FileTypeInfo, kFileTypeCount>& getFileTypeTable();

// Checks that every row has a description and an extension and logs an error
// ("Missing definition for <id>") for one that has not. Runs its check once per process;
// later calls do nothing. The table is constant, so this only guards against a row
// forgotten by an edit.
void initFileTypeTable();

// The row of an id; an id outside the catalogue (ftNotDetermined included) gets row 0,
// "Unknown", rather than a read past the table.
const FileTypeInfo& getFileTypeInfo(FileTypeId id);

// The short name of 0..106 ("Unknown" for 0), "<Unknown>" for any other id.
const char* getFileTypeName(FileTypeId id);

// "Image", "Video", "Audio", "Text", "Document", "Archive", "Other"; "<Unknown>" otherwise.
const char* getFileCategoryName(FileCategory category);

// The category of the record's file type; fcOther for an id without a row.
FileCategory getFileTypeCategory(const FileInfo& info);

// The lowest id whose extension equals the argument upper-cased (ASCII letters only, so
// the answer does not depend on the locale); 0 when none does. A leading dot or spaces
// are not removed.
FileTypeId findFileTypeByExtension(const std::string& extension);

// The identifier: decides the file type of one whole file and fills a new record with
// what the file says about itself. Never null. The view must cover the file from its
// first byte; fileSize is the file's true length (the view may be rounded up).
std::unique_ptr<FileInfo> identifyFile(Utils::DataView& view, std::uint64_t fileSize);

// identifyFile, then the record's FileSize is set to fileSize.
std::unique_ptr<FileInfo> identifyView(Utils::DataView& view, std::uint64_t fileSize);


} // namespace FileInf
