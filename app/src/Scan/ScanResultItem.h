#pragma once

#include "app/src/Scan/ScanImageCache.h"
#include "scratch/src/FindName.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Files {
class File;
}
namespace FileInf {
class FileInfo;
}

namespace KVApp {

class ScanResult;
class ScanThreadEventFileRecoveryCompleted;

// One found file of a scan: its display name (unique in the result, ignoring case; the
// file name it is saved under), its scratch file, its file-information record, whether it
// is to be saved, and the state of its thumbnail and preview. GUI thread only. Destroying
// an item is the only way to take it out of its result.
class ScanResultItem {
public:
    enum ImageState : std::int32_t { isNone = 0, isRequested = 1, isUnsupported = 2, isFailed = 3, isLoaded = 4 };
    enum Status : std::int32_t { stRecovering = 0, stCompleted = 1, stCancelled = 2 };
    ScanResultItem(ScanResult& owner, std::string scratchPath);
    ~ScanResultItem();
    ScanResultItem(const ScanResultItem&) = delete;
    ScanResultItem& operator=(const ScanResultItem&) = delete;

    ScanBitmapRef getThumbnail();
    // May ask for the preview of a completed item.
    ScanBitmapRef getPreview();
    void requestThumbnail();
    void cancelThumbnail();
    void requestPreview();
    void cancelPreview();

    bool setSelected(bool selected);
    // No other item holds the name, nor, for an item in doubt, the name with the suffix.
    bool isNameAvailable(const std::string& name) const;
    // The user's own name for the file: no file found later takes it from the item.
    bool rename(const std::string& name);
    // Lets go of the scratch file: it stays on disk past the item (the save takes it, or
    // a driver keeps it).
    void closeScratchFile();
    // The item's file is now the saved copy at newPath: the scratch file goes, the item
    // counts as saved.
    void deleteScratchFile(const std::string& newPath);

    void setStatus(Status status);
    void setCompleted(ScanThreadEventFileRecoveryCompleted& event);

    void* viewEntry = nullptr;
    const std::string& getImageKey() const { return m_imageKey; }
    const std::string& getScratchPath() const { return m_scratchPath; }
    const std::string& getFileSystemName() const { return m_fileSystemName; }
    const std::string& getTypeExtension() const { return m_typeExtension; }
    const std::string& getDisplayName() const { return m_displayName; }
    // The file name it is saved under: a file whose bytes are not whole is marked so
    // (FindName::savedName).
    std::string getSavedName() const { return FindName::savedName(m_displayName, !isInDoubt()); }
    std::uint64_t getSize() const { return m_size; }
    bool isFoundByContent() const { return m_foundByContent; }
    // What is known of its bytes: whole, in doubt (contradicted, or not verified), or
    // pending while its check runs.
    const FileInf::FindVerdict& getVerdict() const { return m_verdict; }
    // Its bytes are not whole: saved, but never as a whole file.
    bool isInDoubt() const { return m_verdict.isInDoubt(); }
    bool isSelected() const { return m_selected; }
    // Saved by a save run: its file is the saved copy, no longer a scratch file.
    bool isSaved() const { return m_saved; }
    std::uint32_t getFileType() const { return m_fileType; }
    ImageState getThumbnailState() const { return m_thumbnailState; }
    ImageState getPreviewState() const { return m_previewState; }
    Status getStatus() const { return m_status; }
    const FileInf::FileInfo& getFileInfo() const { return *m_fileInfo; }
    bool hasScratchFile() const { return m_scratchFile != nullptr; }
    std::uint32_t getCategory() const;

private:
    friend class ScanResult;

    void setThumbnailState(ImageState state);
    void setPreviewState(ImageState state);
    void deliverImage(bool thumbnail, std::int32_t outcome, const ScanImageView* image);
    void expireImage(bool thumbnail);

    ScanResult& m_owner;
    const std::string m_imageKey;
    std::string m_scratchPath;
    std::string m_fileSystemName;
    std::string m_typeExtension;
    std::uint64_t m_size = 0;
    bool m_foundByContent = false;
    FileInf::FindVerdict m_verdict;
    bool m_selected = true;
    bool m_saved = false;
    std::uint32_t m_fileType = 0;
    ImageState m_thumbnailState = isNone;
    ImageState m_previewState = isNone;
    Status m_status = stRecovering;
    ScanBitmapRef m_previewBitmap;
    ScanBitmapRef m_thumbnailBitmap;
    std::unique_ptr<FileInf::FileInfo> m_fileInfo;
    std::unique_ptr<Files::File> m_scratchFile;
    std::string m_displayName;
    // The display name was given through rename, not made from the found name.
    bool m_userNamed = false;
    bool m_registered = false;
};

} // namespace KVApp
