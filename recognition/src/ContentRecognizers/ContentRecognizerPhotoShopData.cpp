/*
 * Works out a document's length from where its image data starts and how that data is stored. Raw
 * data ends where the header's own calculation puts it, while PackBits data needs its table of row
 * counts added up. Any other compression gives 0. The finished length then decides which of the
 * two file types is reported.
 */
#include "recognition/src/ContentRecognizers/ContentRecognizerPhotoShopData.h"

#include "recognition/src/ContentTypeTable.h"
#include "recognition/src/PhotoshopHeader.h"

namespace ContentRecognition {

ContentRecognizerPhotoShopData::ContentRecognizerPhotoShopData(Utils::DataView& view)
    : ContentRecognizer(view, contentTypeRecordAt(ctPhotoShopData))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerPhotoShopData::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerPhotoShopData>(view);
}

std::uint64_t ContentRecognizerPhotoShopData::getSize()
{
    m_fileType = FileInf::ftPSD;
    const FileInf::PhotoshopHeader header = FileInf::PhotoshopHeader::read(m_view);

    std::uint64_t size = 0;
    if (header.compression == FileInf::PhotoshopHeader::kRaw) {
        size = header.rawImageEnd();
    } else if (header.compression == FileInf::PhotoshopHeader::kPackBits) {
        const std::uint64_t entries = header.rowCountEntries();
        // Each row count takes 2 bytes: with image data at 1000 and 300 entries, the packed rows
        // start at 1600.
        const std::uint64_t countsEnd = header.imageData + 2 * entries;
        // The row counts alone reach past the type's maximum: no accepted size is possible.
        if (countsEnd > contentTypeRecordAt(ctPhotoShopData).maximumSize)
            return countsEnd;
        size = countsEnd + FileInf::sumPhotoshopRowCounts(m_view, header.imageData, entries);
    } else {
        return 0;
    }
    if (FileInf::isSinarCS1Length(size))
        m_fileType = FileInf::ftCS1;
    return size;
}

} // namespace ContentRecognition
