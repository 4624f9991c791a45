/*
 * Forwards the scan result's image requests to one pipeline cache and carries the cache's answers
 * back. Requests go out by key, and the cache replies through the two private event methods, which
 * pass the reply on to the scan result. The adapter is the cache's event handler from its
 * constructor to its destructor. Replies are dropped while no result is set.
 */
#include "app/src/Scan/ImageCacheAdapter.h"

#include "app/src/Images/ImageData.h"
#include "app/src/Scan/ScanResult.h"

#include <algorithm>

namespace KVApp {

ImageCacheAdapter::ImageCacheAdapter(std::unique_ptr<Image::ImageCache> cache, std::uint64_t budgetBytes)
    : m_cache(std::move(cache))
{
    // Rounds up to whole MiB: 0x100000 bytes give 1, one byte more gives 2.
    m_cache->setBudgetMB((budgetBytes + 0xFFFFF) >> 20);
    m_cache->setEventHandler(this);
}

ImageCacheAdapter::~ImageCacheAdapter()
{
    // Detaches first, as the members go only after this body and the cache must not call a
    // half-destroyed handler.
    m_cache->setEventHandler(nullptr);
}

void ImageCacheAdapter::addImage(const std::string& key, const std::string& path, std::uint32_t fileType)
{
    m_cache->addImage(key, path, fileType);
}

void ImageCacheAdapter::removeImage(const std::string& key)
{
    m_cache->removeImage(key);
}

void ImageCacheAdapter::setImageFile(const std::string& key, const std::string& path)
{
    m_cache->setImageFile(key, path);
}

void ImageCacheAdapter::requestImageData(const std::string& key)
{
    m_cache->requestImageData(key);
}

void ImageCacheAdapter::cancelImageData(const std::string& key)
{
    m_cache->cancelImageData(key);
}

bool ImageCacheAdapter::touchItem(const std::string& key)
{
    Image::ImageCache::Item* item = m_cache->findItem(key);
    // False covers both an unknown key and an item that holds no image.
    if (!item || !item->image)
        return false;
    m_cache->touchItem(*item);
    return true;
}

void ImageCacheAdapter::handleImageData()
{
    m_cache->handleImageData();
}

std::uint32_t ImageCacheAdapter::getImageWidth() const
{
    // A negative maximum becomes 0; cast directly, -1 would read as 4294967295.
    return static_cast<std::uint32_t>(std::max(m_cache->getMaxWidth(), 0));
}

std::uint32_t ImageCacheAdapter::getImageHeight() const
{
    return static_cast<std::uint32_t>(std::max(m_cache->getMaxHeight(), 0));
}

std::uint64_t ImageCacheAdapter::getBudgetBytes() const
{
    return m_cache->getBudgetMB() << 20;
}

void ImageCacheAdapter::imageDataAvailable(Image::ImageCache&, const std::string& key, Image::EImageParseResult result,
                                           const Image::ImageData* image)
{
    if (!m_result)
        return;
    // A decode without pixels is still reported, with its parse result and a null view.
    if (!image || !image->hasPixels()) {
        m_result->imageDataAvailable(this, key, static_cast<std::int32_t>(result), nullptr);
        return;
    }
    // The view is a local over the image's own pixels, so the receiver must not keep a pointer to
    // it.
    ScanImageView view;
    view.width = image->getWidth();
    view.height = image->getHeight();
    view.bitsPerPixel = image->getBitsPerPixel();
    view.rowSize = image->getRowSize();
    view.pixels = image->getPixels();
    m_result->imageDataAvailable(this, key, static_cast<std::int32_t>(result), &view);
}

void ImageCacheAdapter::imageDataExpired(Image::ImageCache&, const std::string& key)
{
    if (m_result)
        m_result->imageDataExpired(this, key);
}

} // namespace KVApp
