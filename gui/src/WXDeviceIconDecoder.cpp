#include "gui/src/WXDeviceIconDecoder.h"

#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>

std::shared_ptr<const KVApp::DeviceIconBitmap> WXDeviceIconDecoder::decode(const std::uint8_t* data, std::size_t size)
{
    if (!data || size == 0)
        return nullptr;
    // A picture that does not decode gives no icon; the toolkit's own message box stays shut.
    wxLogNull quiet;
    wxMemoryInputStream stream(data, size);
    wxImage image;
    if (!image.LoadFile(stream, wxBITMAP_TYPE_ANY) || !image.IsOk())
        return nullptr;
    wxBitmap bitmap(image);
    if (!bitmap.IsOk())
        return nullptr;
    return std::make_shared<WXDeviceIconBitmap>(bitmap);
}
