#pragma once

#include "app/src/Images/ImageCache.h"
#include "app/src/Images/ImageCacheEventHandler.h"
#include "app/src/Scan/ScanImageCache.h"

#include <memory>

namespace KVApp {

class ScanResult;

// The scan result's view of one of the image pipeline's caches: it registers, asks for
// and withdraws images by key, and on the GUI thread's tick hands every finished decode
// to the scan result as a view of the pipeline's own pixels (the result makes the
// toolkit bitmap there, on the GUI thread; no toolkit image crosses between threads).
// GUI thread only.
class ImageCacheAdapter : public ScanImageCache, private Image::ImageCacheEventHandler {
public:
    // budgetBytes: the memory the cache may hold (rounded up to whole MiB, at least 4).
    ImageCacheAdapter(std::unique_ptr<Image::ImageCache> cache, std::uint64_t budgetBytes);
    ~ImageCacheAdapter() override;

    // Where finished decodes go; set once the result exists (null: nowhere).
    void setResult(ScanResult* result) { m_result = result; }
    Image::ImageCache& getCache() { return *m_cache; }

    void addImage(const std::string& key, const std::string& path, std::uint32_t fileType) override;
    void removeImage(const std::string& key) override;
    void setImageFile(const std::string& key, const std::string& path) override;
    void requestImageData(const std::string& key) override;
    void cancelImageData(const std::string& key) override;
    bool touchItem(const std::string& key) override;
    void handleImageData() override;
    std::uint32_t getImageWidth() const override;
    std::uint32_t getImageHeight() const override;
    std::uint64_t getBudgetBytes() const override;

private:
    void imageDataAvailable(Image::ImageCache& cache, const std::string& key, Image::EImageParseResult result,
                            const Image::ImageData* image) override;
    void imageDataExpired(Image::ImageCache& cache, const std::string& key) override;

    std::unique_ptr<Image::ImageCache> m_cache;
    ScanResult* m_result = nullptr;
};

} // namespace KVApp
