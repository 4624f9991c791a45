/*
 * Keeps one found file's state from its recovery to its saved copy and answers the window's
 * requests for its two images. A request goes to one of the owner's caches under the item's image
 * key and moves that image's state to requested; the outcome returns through deliverImage, or is
 * undone later by expireImage. Changes made through the two state setters reach the owner's
 * listener, if it has one. Completion hands the item its scratch file, verdict and file
 * information, and from then on the item's destruction deletes that file unless closeScratchFile
 * or deleteScratchFile let go of it first.
 */
#include "app/src/Scan/ScanResultItem.h"

#include "app/src/Scan/ScanResult.h"
#include "app/src/Scan/ScanResultEventHandler.h"
#include "app/src/Scan/ScanThreadEvent.h"
#include "core/src/File.h"
#include "core/src/TextUtils.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypes.h"

namespace KVApp {

// The key is copied from the path before the path is moved from: m_imageKey is declared ahead of
// m_scratchPath, and members are initialised in that order. Being const, it keeps the first path
// even after deleteScratchFile sets another.
ScanResultItem::ScanResultItem(ScanResult& owner, std::string scratchPath)
    : m_owner(owner), m_imageKey(scratchPath), m_scratchPath(std::move(scratchPath)),
      m_fileInfo(std::make_unique<FileInf::FileInfo>())
{
}

ScanResultItem::~ScanResultItem()
{
    // Leaves the result first, while every member is still intact for the owner to read.
    m_owner.removeItem(this);
    if (m_scratchFile) {
        if (m_scratchFile->isOpen())
            m_scratchFile->close();
        m_scratchFile->deleteFile();
    }
}

std::uint32_t ScanResultItem::getCategory() const
{
    // The range test comes before the table lookup, so a type the table does not hold gives
    // category 6 instead of a read past its end.
    return m_fileType < FileInf::kFileTypeCount ? FileInf::getFileTypeInfo(m_fileType).category : 6;
}

// Only reports: unlike getPreview it starts no request, so an item in isNone shows the generating
// placeholder until requestThumbnail is called.
ScanBitmapRef ScanResultItem::getThumbnail()
{
    const std::uint32_t category = getCategory();
    switch (m_thumbnailState) {
    case isNone:
    case isRequested:
        return m_owner.getPlaceholder(ScanResult::phThumbnailGenerating, category);
    case isUnsupported:
        return m_owner.getPlaceholder(ScanResult::phThumbnailUnsupported, category);
    case isFailed:
        return m_owner.getPlaceholder(ScanResult::phThumbnailFailed, category);
    case isLoaded:
        if (ScanImageCache* cache = m_owner.getThumbnailCache())
            cache->touchItem(m_imageKey);
        return m_thumbnailBitmap;
    }
    return nullptr;
}

ScanBitmapRef ScanResultItem::getPreview()
{
    const std::uint32_t category = getCategory();
    // Until the item is completed no preview is asked for here, whatever its preview state.
    if (m_status != stCompleted)
        return m_owner.getPlaceholder(ScanResult::phPreviewGenerating, category);
    switch (m_previewState) {
    case isNone:
        if (ScanImageCache* cache = m_owner.getPreviewCache()) {
            cache->requestImageData(m_imageKey);
            // Set directly, since setPreviewState would call the listener in the middle of this
            // get. Without a cache the state stays isNone, and the next call tries again.
            m_previewState = isRequested;
        }
        return m_owner.getPlaceholder(ScanResult::phPreviewGenerating, category);
    case isRequested:
        return m_owner.getPlaceholder(ScanResult::phPreviewGenerating, category);
    case isUnsupported:
        return m_owner.getPlaceholder(ScanResult::phPreviewUnsupported, category);
    case isFailed:
        return m_owner.getPlaceholder(ScanResult::phPreviewFailed, category);
    case isLoaded:
        if (ScanImageCache* cache = m_owner.getPreviewCache())
            cache->touchItem(m_imageKey);
        return m_previewBitmap;
    }
    return nullptr;
}

void ScanResultItem::requestThumbnail()
{
    // Repeated calls ask the cache once. A failed or unsupported image is not asked for again
    // until something sets its state back to isNone.
    if (m_thumbnailState != isNone)
        return;
    if (ScanImageCache* cache = m_owner.getThumbnailCache()) {
        cache->requestImageData(m_imageKey);
        m_thumbnailState = isRequested;
    }
}

void ScanResultItem::cancelThumbnail()
{
    // Only a pending request is withdrawn; a loaded bitmap or a failure stays as it is.
    if (m_thumbnailState != isRequested)
        return;
    if (ScanImageCache* cache = m_owner.getThumbnailCache())
        cache->cancelImageData(m_imageKey);
    m_thumbnailState = isNone;
}

void ScanResultItem::requestPreview()
{
    if (m_previewState != isNone)
        return;
    if (ScanImageCache* cache = m_owner.getPreviewCache()) {
        cache->requestImageData(m_imageKey);
        m_previewState = isRequested;
    }
}

void ScanResultItem::cancelPreview()
{
    if (m_previewState != isRequested)
        return;
    if (ScanImageCache* cache = m_owner.getPreviewCache())
        cache->cancelImageData(m_imageKey);
    m_previewState = isNone;
}

bool ScanResultItem::setSelected(bool selected)
{
    m_selected = selected;
    return true;
}

bool ScanResultItem::isNameAvailable(const std::string& name) const
{
    // The item's own name in another case is accepted without asking the owner: "a.jpg" may become
    // "A.jpg".
    if (Utils::utf8ToLower(name) == Utils::utf8ToLower(m_displayName))
        return true;
    const auto isFree = [this](const std::string& candidate) {
        const ScanResultItem* holder = m_owner.getNameHolder(candidate);
        return holder == nullptr || holder == this;
    };
    // An item in doubt is saved under the suffixed name, so both the plain and the suffixed one
    // must be free or already its own.
    return isFree(name) && (!isInDoubt() || isFree(FindName::savedName(name, false)));
}

bool ScanResultItem::rename(const std::string& name)
{
    // Compares exactly, so a change of case alone still goes through below.
    if (name == m_displayName)
        return true;
    if (!isNameAvailable(name))
        return false;
    // The names are let go while m_displayName is still the old one, and held again once it is the
    // new one. The listener hears of it last, when both agree.
    m_owner.releaseNames(this);
    m_displayName = name;
    m_userNamed = true;
    m_owner.holdNames(this);
    if (ScanResultEventHandler* handler = m_owner.getEventHandler())
        handler->itemRenamed(this);
    return true;
}

void ScanResultItem::closeScratchFile()
{
    if (!m_scratchFile)
        return;
    if (m_scratchFile->isOpen())
        m_scratchFile->close();
    // With no file object left, the destructor finds nothing to delete.
    m_scratchFile.reset();
}

void ScanResultItem::deleteScratchFile(const std::string& newPath)
{
    if (m_scratchFile) {
        if (m_scratchFile->isOpen())
            m_scratchFile->close();
        m_scratchFile->deleteFile();
        m_scratchFile.reset();
    }
    // Path and saved mark are set before the state resets below, whose listener calls then see the
    // new values.
    m_scratchPath = newPath;
    m_saved = true;
    // The caches know the image by its old key, so they are given the new path under that key.
    if (ScanImageCache* cache = m_owner.getPreviewCache())
        cache->setImageFile(m_imageKey, newPath);
    if (ScanImageCache* cache = m_owner.getThumbnailCache())
        cache->setImageFile(m_imageKey, newPath);
    // A decode that failed on the old file (it may have been moved under it) is tried again
    // on the new one when next asked for.
    if (m_thumbnailState == isFailed)
        setThumbnailState(isNone);
    if (m_previewState == isFailed)
        setPreviewState(isNone);
}

void ScanResultItem::setThumbnailState(ImageState state)
{
    if (state == m_thumbnailState)
        return;
    // Stored before the call, so a listener that reads the state gets the new one.
    m_thumbnailState = state;
    if (ScanResultEventHandler* handler = m_owner.getEventHandler())
        handler->thumbnailChanged(this);
}

void ScanResultItem::setPreviewState(ImageState state)
{
    if (state == m_previewState)
        return;
    m_previewState = state;
    if (ScanResultEventHandler* handler = m_owner.getEventHandler())
        handler->previewChanged(this);
}

void ScanResultItem::setStatus(Status status)
{
    if (status == m_status)
        return;
    m_status = status;
    if (status == stCancelled) {
        setThumbnailState(isFailed);
        setPreviewState(isFailed);
    }
    // Comes last, with no member touched after it: the listener's itemChanged may destroy the
    // item.
    m_owner.updateItem(this);
}

// Moves the scratch file and any file information out of the event. For a cancelled item both stay
// in the event, which deletes its scratch file.
void ScanResultItem::setCompleted(ScanThreadEventFileRecoveryCompleted& event)
{
    // Only a file still being recovered completes: a cancelled item stays cancelled.
    if (m_status == stCancelled)
        return;
    // Its check (or blocks of it the medium would not give) may have put it in doubt since
    // it was found: it is never saved as whole.
    if (event.size != 0)
        m_size = event.size;
    // A find in doubt when it was found stays so.
    if (!isInDoubt()) {
        // A doubt that arises only now also needs the suffixed name, which the item did not hold
        // so far.
        m_verdict = event.verdict;
        if (isInDoubt())
            m_owner.holdSavedName(this);
    }
    m_scratchFile = std::move(event.scratchFile);
    if (event.fileInfo)
        m_fileInfo = std::move(event.fileInfo);
    // m_fileInfo is not null here: the constructor makes one, and an event without one leaves it
    // in place. A file found by name whose content gave no type takes the item's own type.
    if (m_fileInfo->fileType == 0 && !m_foundByContent) {
        m_fileInfo->setFileType(m_fileType);
        m_fileInfo->setPresent(FileInf::fipFileType);
        m_fileInfo->setPresent(FileInf::fipCategory);
    }
    // A type beyond the table counts as type 0 for the lookup.
    const FileInf::FileTypeId type = m_fileInfo->fileType < FileInf::kFileTypeCount ? m_fileInfo->fileType : 0;
    if (FileInf::getFileTypeInfo(type).category != FileInf::fcImage) {
        setThumbnailState(isUnsupported);
        setPreviewState(isUnsupported);
    }
    // A second completion does not announce the item again.
    if (m_status != stCompleted) {
        m_status = stCompleted;
        m_owner.updateItem(this);
    }
}

void ScanResultItem::deliverImage(bool thumbnail, std::int32_t outcome, const ScanImageView* image)
{
    ImageState state;
    switch (outcome) {
    case sioSuccess: {
        ScanBitmapMaker* maker = m_owner.getBitmapMaker();
        // A missing image, missing pixels or a missing bitmap maker all end as no bitmap, and so
        // as isFailed.
        ScanBitmapRef bitmap = image && image->pixels && maker ? maker->toBitmap(*image) : nullptr;
        if (!bitmap) {
            // A success without an image is no image at all.
            state = isFailed;
            break;
        }
        (thumbnail ? m_thumbnailBitmap : m_previewBitmap) = std::move(bitmap);
        state = isLoaded;
        break;
    }
    case sioUnsupported:
        state = isUnsupported;
        break;
    case sioFailed:
        state = isFailed;
        break;
    case sioCanceled:
        // Back to isNone, so the image can be requested again.
        state = isNone;
        break;
    default:
        // An unknown outcome leaves state and bitmap as they were.
        return;
    }
    if (thumbnail)
        setThumbnailState(state);
    else
        setPreviewState(state);
}

void ScanResultItem::expireImage(bool thumbnail)
{
    (thumbnail ? m_thumbnailBitmap : m_previewBitmap).reset();
    // The bitmap is gone before the listener hears of the change; if it then calls getPreview on a
    // completed item, the image is requested anew.
    if (thumbnail) {
        if (m_thumbnailState != isNone)
            setThumbnailState(isNone);
    } else if (m_previewState != isNone) {
        setPreviewState(isNone);
    }
}

} // namespace KVApp
