#pragma once

#include "engine/src/FileSystems/FileSystemInfo.h"
#include "engine/src/FileSystems/VolumeObjectImpl.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace FileSystems {

// A recovered FAT volume: the layout it was built from, its directory tree, and the
// directories found on the medium that no entry leads to. Owns every object of the tree.
class VolumeImpl {
public:
    explicit VolumeImpl(const FileSystemInfo& layout) : layout(layout) {}
    VolumeImpl(const VolumeImpl&) = delete;
    VolumeImpl& operator=(const VolumeImpl&) = delete;
    ~VolumeImpl();

    // Takes the object when it is a directory (answering null); else hands it back.
    std::unique_ptr<VolumeObjectImpl> addDetachedDirectory(std::unique_ptr<VolumeObjectImpl> object);
    void dump() const;

    // Called by every object of the volume on construction and destruction.
    void addObject(bool isDirectory) { ++(isDirectory ? directoryCount : fileCount); }
    void removeObject(bool isDirectory) { --(isDirectory ? directoryCount : fileCount); }

    FileSystemInfo layout;
    std::unique_ptr<VolumeObjectImpl> root;
    std::vector<std::unique_ptr<VolumeObjectImpl>> detached;
    std::int32_t directoryCount = 0;
    std::int32_t fileCount = 0;
    // Why no file of this volume can be vouched for (a static text), or null.
    const char* doubt = nullptr;
    // Its folders (or its root directory) lie nowhere its geometry puts them, or the chains of
    // its live files do not fit its cluster size.
    bool geometryContradicted = false;
    // Directories whose entries went past the format's limit of 65,536 and were not all read.
    std::uint32_t cutDirectories = 0;
    // The sectors (from the volume's first) of folders whose chains the FAT proves that lie
    // past the end of the medium: an image that ends before its volume. They cannot be read.
    ExtentSet foldersPastMediumEnd;
};

} // namespace FileSystems
