/*
 * Publishes one process-wide kit pointer without owning it; release and acquire make its setup
 * visible to other threads.
 */
#include "app/src/Images/ImageKit.h"

#include <atomic>

namespace Image {

namespace {

std::atomic<ImageKit*> g_installedKit{nullptr};

} // namespace

void ImageKit::install(ImageKit* kit)
{
    g_installedKit.store(kit, std::memory_order_release);
}

ImageKit* ImageKit::getInstalled()
{
    return g_installedKit.load(std::memory_order_acquire);
}

} // namespace Image
