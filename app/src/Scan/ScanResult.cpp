/*
 * Turns scan events into items and hands each change on to the caches, the name listener and the
 * event handler. A recoverable event creates an item, picks its name, enters it in the name index
 * and then in the key index; later events find that item by its scratch path and change its state.
 * Naming rests on three maps that must move together: who holds a name, where each name series
 * goes on counting, and which series a handed-out name came from. Removal starts in the item's
 * destructor, which calls back here to undo the entries.
 */
#include "app/src/Scan/ScanResult.h"

#include "app/src/Scan/ScanResultEventHandler.h"
#include "app/src/Scan/ScanThreadEvent.h"
#include "core/src/PathUtils.h"
#include "core/src/TextUtils.h"
#include "scratch/src/FindName.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypes.h"

#include <cstdio>

namespace KVApp {

namespace {

constexpr std::uint64_t kMiB = 1u << 20;
} // namespace

ScanResult::ScanResult(std::unique_ptr<ScanImageCache> thumbnails, std::unique_ptr<ScanImageCache> previews,
                       ScanBitmapMaker* bitmaps)
    : m_thumbnails(std::move(thumbnails)), m_previews(std::move(previews)), m_bitmaps(bitmaps)
{
}

// The order keeps teardown quiet: with the caches gone and the handler null, the removeItem calls
// that clear() sets off neither withdraw images nor report removals to a listener that may be gone
// itself.
ScanResult::~ScanResult()
{
    m_thumbnails.reset();
    m_previews.reset();
    m_handler = nullptr;
    clear();
}

// The area is width times height. At 256 x 256 it is 65536, so the threshold is 7864320 bytes: a
// setting of 4 MiB falls below it and becomes 160 * 65536 = 10 MiB, while 8 MiB stays. The
// replacement is rounded down to whole MiB, and no result is under 4 MiB.
std::uint64_t ScanResult::thumbnailBudgetBytes(std::uint32_t budgetMiB, std::uint32_t width, std::uint32_t height)
{
    const std::uint64_t area = std::uint64_t{width} * height;
    std::uint64_t budget = std::uint64_t{budgetMiB} * kMiB;
    if (budget < 120 * area)
        budget = (160 * area / kMiB) * kMiB;
    return std::max<std::uint64_t>(budget, 4 * kMiB);
}

// At 1024 x 768 the threshold of 20 areas is exactly 15 MiB: a setting of 10 MiB becomes 32 areas,
// 24 MiB, while 15 MiB is kept because the comparison is strict.
std::uint64_t ScanResult::previewBudgetBytes(std::uint32_t budgetMiB, std::uint32_t width, std::uint32_t height)
{
    const std::uint64_t area = std::uint64_t{width} * height;
    std::uint64_t budget = std::uint64_t{budgetMiB} * kMiB;
    if (budget < 20 * area)
        budget = (32 * area / kMiB) * kMiB;
    return std::max<std::uint64_t>(budget, 4 * kMiB);
}

std::uint32_t ScanResult::thumbnailProducerCount(std::uint32_t processors)
{
    // One processor is left over for other work; counts of 0 and 1 both give one producer, so
    // there is no cache without a thread.
    return processors > 1 ? processors - 1 : 1;
}

void ScanResult::handleEvent(ScanThreadEvent& event)
{
    switch (event.kind) {
    case ScanThreadEvent::ekFileRecoverableContent:
    case ScanThreadEvent::ekFileRecoverableFileSystem:
        addItem(static_cast<ScanThreadEventFileRecoverable&>(event));
        break;
    case ScanThreadEvent::ekFileRecoveryCanceled:
        // The key index is searched with the scratch path, so an item's m_imageKey must stay equal
        // to the path its events carry. An event for an item already removed finds nothing and is
        // dropped.
        if (ScanResultItem* item = findItem(static_cast<ScanThreadEventFileRecoveryCanceled&>(event).scratchPath))
            item->setStatus(ScanResultItem::stCancelled);
        break;
    case ScanThreadEvent::ekFileRecoveryCompleted: {
        auto& completed = static_cast<ScanThreadEventFileRecoveryCompleted&>(event);
        if (ScanResultItem* item = findItem(completed.scratchPath))
            item->setCompleted(completed);
        break;
    }
    default:
        break;
    }
}

void ScanResult::addItem(ScanThreadEventFileRecoverable& event)
{
    // A second recoverable event for a scratch path already in use is not a new file.
    if (event.scratchPath.empty() || findItem(event.scratchPath))
        return;
    auto item = std::make_unique<ScanResultItem>(*this, event.scratchPath);
    item->m_fileSystemName = event.name;
    item->m_size = event.size;
    item->m_verdict = event.verdict;
    if (event.kind == ScanThreadEvent::ekFileRecoverableContent) {
        const auto type = static_cast<std::uint32_t>(static_cast<ScanThreadEventFileRecoverableContent&>(event).fileType);
        item->m_foundByContent = true;
        // The cast to unsigned makes a negative type a huge number, so this one test sends values
        // off either end of the type table to 0 before the table is read.
        item->m_fileType = type < FileInf::kFileTypeCount ? type : 0;
        item->m_typeExtension = FileInf::getFileTypeInfo(item->m_fileType).extension;
    } else {
        item->m_foundByContent = false;
        const std::string extension = FindName::extensionOf(event.name);
        item->m_fileType = extension.empty() ? 0 : FileInf::findFileTypeByExtension(extension);
        if (item->m_fileType >= FileInf::kFileTypeCount)
            item->m_fileType = 0;
    }
    // Room is made before the new name is chosen. If a file in doubt shows "photo.jpg" and a whole
    // "photo.jpg" arrives, the first moves to "photo (1).jpg", which steps the series back to 0,
    // and makeItemName then finds the plain name free. A counter name was not found on the disk,
    // so it displaces nobody.
    const NameSeries series = seriesOf(*item);
    if (!series.fileCounter)
        giveWayTo(series.nameAt(0), !item->isInDoubt());
    item->m_displayName = makeItemName(*item);
    ScanResultItem* raw = item.get();
    m_items.push_back(std::move(item));
    // The item is in the list and holds its names before registerItem announces it, so a handler
    // reacting to itemAdded sees a complete result. The name listener hears of the item before the
    // handler does.
    holdNames(raw);
    registerItem(raw);
}

std::string ScanResult::NameSeries::nameAt(std::uint32_t number) const
{
    const std::string dotExtension = extension.empty() ? std::string() : "." + extension;
    if (fileCounter)
        return FindName::counted(number, extension);
    if (number == 0)
        return base + dotExtension;
    return base + " (" + std::to_string(number) + ")" + dotExtension;
}

std::string ScanResult::takeSeriesName(const NameSeries& series, bool inDoubt)
{
    // Lower-casing puts "A.JPG" and "a.jpg" in one series, as the name index does. The zero byte
    // marks where the base ends, so that different splits of the same letters do not share a
    // counter.
    const std::string lowerExtension = Utils::utf8ToLower(series.extension);
    const std::string key = series.fileCounter ? std::string("\x01") + lowerExtension
                                               : Utils::utf8ToLower(series.base) + '\0' + lowerExtension;
    std::uint32_t& next = m_seriesNext.try_emplace(key, series.fileCounter ? 1u : 0u).first->second;
    // The series' lowest number that may be free moves only over names that items hold as
    // their display names: a name held only with a suffix added, or passed over for its
    // suffixed form, may be free for the next item.
    bool allTaken = true;
    // Say number 0 is a display name, 1 is held only as another item's suffixed name, and 2 is
    // free. The search returns 2 but leaves next at 1, so number 1 is tried again for the next
    // item.
    for (std::uint32_t number = next;; ++number) {
        const std::string name = series.nameAt(number);
        const ScanResultItem* holder = getNameHolder(name);
        if (!holder && (!inDoubt || !isNameTaken(FindName::savedName(name, false)))) {
            // This entry lets removeName step the right series back once the name is freed.
            m_seriesOfName[Utils::utf8ToLower(name)] = SeriesEntry{key, number};
            if (allTaken)
                next = number + 1;
            return name;
        }
        allTaken = allTaken && holder && Utils::utf8ToLower(holder->m_displayName) == Utils::utf8ToLower(name);
        if (allTaken)
            next = number + 1;
    }
}

// A name found on the disk is cleaned first; if nothing usable remains, the item falls through to
// the counter series like one found by content.
ScanResult::NameSeries ScanResult::seriesOf(const ScanResultItem& item) const
{
    NameSeries series;
    std::string candidate;
    if (!item.m_foundByContent && !item.m_fileSystemName.empty())
        candidate = FindName::clean(item.m_fileSystemName);
    if (!candidate.empty()) {
        series.extension = FindName::extensionOf(candidate);
        series.base = FindName::baseOf(candidate);
        // Room for the longest " (n)" a series can reach, and for the suffix of a file in
        // doubt (which a file may come to be only once its copy is done).
        constexpr std::size_t kSuffixRoom = 13 + FindName::kNotWholeMarkBytes;
        // The 13 bytes are a space, two brackets and the ten digits of the largest 32-bit number;
        // the further 1 is the dot. Cutting the base here, not the finished name, keeps the number
        // and extension intact and all names of the series on the same base.
        if (series.base.size() + kSuffixRoom + series.extension.size() + 1 > FindName::kMaximumBytes)
            series.base = Utils::cutUtf8(series.base, FindName::kMaximumBytes - kSuffixRoom - series.extension.size() - 1);
        return series;
    }
    series.fileCounter = true;
    series.extension = item.m_typeExtension;
    // The type table stands in when the item has no extension of its own; with type 0 as well, the
    // name stays without one.
    if (series.extension.empty() && item.m_fileType != 0)
        series.extension = FileInf::getFileTypeInfo(item.m_fileType).extension;
    return series;
}

// Choosing a name already advances the series but does not reserve the name: the caller must
// follow with holdNames, or the next item may be given a clashing one.
std::string ScanResult::makeItemName(const ScanResultItem& item)
{
    return takeSeriesName(seriesOf(item), item.isInDoubt());
}

// A holder that has the name just through its suffix moves for any newcomer. One that displays it
// moves only when it is in doubt and the newcomer is whole; between two whole files the first
// keeps the plain name and the second is numbered.
void ScanResult::giveWayTo(const std::string& foundName, bool whole)
{
    ScanResultItem* holder = getNameHolder(foundName);
    // A saved file already lies under its name; a name the user chose is his.
    if (!holder || holder->m_saved || holder->m_userNamed)
        return;
    const bool shown = Utils::utf8ToLower(holder->m_displayName) == Utils::utf8ToLower(foundName);
    if (!shown || (whole && holder->isInDoubt()))
        moveToNextFreeName(holder);
}

void ScanResult::moveToNextFreeName(ScanResultItem* item)
{
    // Chosen while the item still holds its names, so that it does not get them back.
    const std::string name = makeItemName(*item);
    // Must run before m_displayName is overwritten, since the names to release are worked out from
    // it.
    releaseNames(item);
    item->m_displayName = name;
    // The name is the result's choice now, whoever gave the one it had.
    item->m_userNamed = false;
    holdNames(item);
    if (m_handler)
        m_handler->itemRenamed(item);
}

bool ScanResult::isNameTaken(const std::string& name) const
{
    return m_nameIndex.count(Utils::utf8ToLower(name)) != 0;
}

ScanResultItem* ScanResult::getNameHolder(const std::string& name) const
{
    const auto found = m_nameIndex.find(Utils::utf8ToLower(name));
    return found == m_nameIndex.end() ? nullptr : found->second;
}

// The first holder wins: adding a name that is already held changes nothing, so an item cannot
// assume that it holds what it added.
void ScanResult::addName(const std::string& name, ScanResultItem* item)
{
    m_nameIndex.try_emplace(Utils::utf8ToLower(name), item);
}

// If a series stands at 4 and its number 2 is freed, it goes back to 2, and the next search passes
// over 3 again if that is still shown. A name that takeSeriesName did not hand out has no entry
// and moves no counter.
void ScanResult::removeName(const std::string& name)
{
    const std::string lower = Utils::utf8ToLower(name);
    m_nameIndex.erase(lower);
    const auto found = m_seriesOfName.find(lower);
    if (found == m_seriesOfName.end())
        return;
    const auto series = m_seriesNext.find(found->second.series);
    if (series != m_seriesNext.end() && found->second.number < series->second)
        series->second = found->second.number;
    m_seriesOfName.erase(found);
}

void ScanResult::holdNames(ScanResultItem* item)
{
    if (item->m_displayName.empty())
        return;
    addName(item->m_displayName, item);
    if (item->isInDoubt())
        addName(FindName::savedName(item->m_displayName, false), item);
    if (m_nameListener)
        m_nameListener(*item);
}

// The suffixed name is tried whether or not the item is in doubt now, and the holder check keeps a
// name that belongs to another item from being freed.
void ScanResult::releaseNames(ScanResultItem* item)
{
    if (item->m_displayName.empty())
        return;
    for (const std::string& name : {item->m_displayName, FindName::savedName(item->m_displayName, false)})
        if (getNameHolder(name) == item)
            removeName(name);
}

// Call it once isInDoubt() is already true: a move to another name relies on that to test and hold
// the suffixed form too. If the item already holds the suffixed name, nothing happens and nobody
// is told.
void ScanResult::holdSavedName(ScanResultItem* item)
{
    if (item->m_displayName.empty())
        return;
    const std::string saved = FindName::savedName(item->m_displayName, false);
    const ScanResultItem* holder = getNameHolder(saved);
    if (!holder) {
        addName(saved, item);
        // The name it is saved under now has the suffix.
        if (m_nameListener)
            m_nameListener(*item);
    } else if (holder != item) {
        moveToNextFreeName(item);
    }
}

void ScanResult::registerItem(ScanResultItem* item)
{
    m_keyIndex[item->m_imageKey] = item;
    item->m_registered = true;
    if (m_handler)
        m_handler->itemAdded(item);
}

void ScanResult::updateItem(ScanResultItem* item)
{
    // A completed item must have its m_fileInfo, which is read here unchecked. The caches learn of
    // the image before the handler is called, so it can request the image straight away.
    if (item->m_status == ScanResultItem::stCompleted) {
        if (m_thumbnails)
            m_thumbnails->addImage(item->m_imageKey, item->m_scratchPath, item->m_fileInfo->fileType);
        if (m_previews)
            m_previews->addImage(item->m_imageKey, item->m_scratchPath, item->m_fileInfo->fileType);
    }
    if (m_handler)
        m_handler->itemChanged(item);
}

// The m_registered flag makes a second call, or one for an item that was never registered, do
// nothing. Images are withdrawn under the same status test that added them in updateItem.
void ScanResult::removeItem(ScanResultItem* item)
{
    if (!item->m_registered)
        return;
    item->m_registered = false;
    m_keyIndex.erase(item->m_imageKey);
    releaseNames(item);
    for (auto it = m_items.begin(); it != m_items.end(); ++it) {
        if (it->get() == item) {
            // The item is being destroyed by its own destructor: give up ownership.
            it->release();
            m_items.erase(it);
            break;
        }
    }
    if (item->m_status == ScanResultItem::stCompleted) {
        if (m_thumbnails)
            m_thumbnails->removeImage(item->m_imageKey);
        if (m_previews)
            m_previews->removeImage(item->m_imageKey);
    }
    // By now no lookup returns the item, and its destruction is under way, so the handler must
    // drop the pointer before it returns.
    if (m_handler)
        m_handler->itemRemoved(item);
}

ScanResultItem* ScanResult::findItem(const std::string& key) const
{
    const auto found = m_keyIndex.find(key);
    return found == m_keyIndex.end() ? nullptr : found->second;
}

std::size_t ScanResult::countSelectedItems() const
{
    std::size_t count = 0;
    for (const auto& item : m_items)
        count += item->m_selected ? 1 : 0;
    return count;
}

// The loop ends because each deleted item's destructor calls removeItem, which releases the owning
// pointer and erases the entry. Without that callback the front would stay and be deleted again.
void ScanResult::clear()
{
    while (!m_items.empty())
        delete m_items.front().get();
}

void ScanResult::releaseScratchFiles()
{
    for (const auto& item : m_items)
        item->closeScratchFile();
}

void ScanResult::handleImageData()
{
    if (m_thumbnails)
        m_thumbnails->handleImageData();
    if (m_previews)
        m_previews->handleImageData();
}

void ScanResult::imageDataAvailable(ScanImageCache* cache, const std::string& key, std::int32_t outcome,
                                    const ScanImageView* image)
{
    // A decode can finish after its item has gone; the key then finds nothing and the image is
    // dropped. Comparing the cache pointer tells a thumbnail from a preview, and anything but the
    // thumbnail cache counts as a preview.
    if (ScanResultItem* item = findItem(key))
        item->deliverImage(cache == m_thumbnails.get(), outcome, image);
}

void ScanResult::imageDataExpired(ScanImageCache* cache, const std::string& key)
{
    if (ScanResultItem* item = findItem(key))
        item->expireImage(cache == m_thumbnails.get());
}

void ScanResult::setPlaceholder(EPlaceholder table, std::uint32_t category, ScanBitmapRef bitmap)
{
    // Tables 0 to 5 and categories 0 to 6 are stored; anything else is ignored, a negative table
    // included, since the cast makes it huge. The getter answers null for the same range.
    if (static_cast<std::size_t>(table) < kPlaceholderTables && category < kCategoryCount)
        m_placeholders[table][category] = std::move(bitmap);
}

ScanBitmapRef ScanResult::getPlaceholder(EPlaceholder table, std::uint32_t category) const
{
    if (static_cast<std::size_t>(table) < kPlaceholderTables && category < kCategoryCount)
        return m_placeholders[table][category];
    return nullptr;
}

} // namespace KVApp
