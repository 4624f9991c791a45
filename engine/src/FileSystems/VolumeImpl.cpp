/*
 * Keeps a recovered volume's objects, the tree under root and the detached directories, and
 * handles their dumping and release. Objects report to the counters as they come and go, so the
 * volume must outlive them.
 */
#include "engine/src/FileSystems/VolumeImpl.h"

#include "core/src/LogEntry.h"

namespace FileSystems {

namespace {

constexpr const char* kLogTag = "VolumeImpl";

} // namespace

// The counters are declared after root and detached, so implicit destruction would end them before
// the trees that still update them.
VolumeImpl::~VolumeImpl()
{
    // The objects uncount themselves here, while the counters still exist.
    root.reset();
    detached.clear();
}

std::unique_ptr<VolumeObjectImpl> VolumeImpl::addDetachedDirectory(std::unique_ptr<VolumeObjectImpl> object)
{
    if (!object || !object->isDirectory)
        return object;
    detached.push_back(std::move(object));
    return nullptr;
}

void VolumeImpl::dump() const
{
    KV_LOG(kLogTag, Log::kDebug) << "      ==== Volume dump begin ====";
    if (root) {
        KV_LOG(kLogTag, Log::kDebug) << "      Volume root directory:";
        root->dump(1);
    }
    for (std::size_t i = 0; i < detached.size(); ++i) {
        KV_LOG(kLogTag, Log::kDebug) << "      Detached directory " << i;
        detached[i]->dump(1);
    }
    KV_LOG(kLogTag, Log::kDebug) << "      ==== Volume dump end ====";
}

} // namespace FileSystems
