// Device icons decoded by the GUI toolkit (run under xvfb-run): a picture made by
// ImageMagick becomes a bitmap of its size once, and a picture that does not decode gives
// its rule a null icon.

#include "AppTestSupport.h"
#include "gui/src/WXDeviceIconDecoder.h"

#include "engine/src/DeviceReference.h"
#include "testsupport/Prerequisites.h"

#include <wx/image.h>

namespace {

using namespace AppTest;

// Takes two image file devices through a started controller, one for each icon rule of the
// branding: good.img reaches the orange picture and broken.img the one that cannot be decoded.
TEST(WXDeviceIcons, BrandingPicturesBecomeBitmapsOnce)
{
    if (KvTest::findTool("convert").empty())
        KV_SKIP_OR_FAIL() << "ImageMagick is not installed (scripts/setup.sh installs it)";
    // Image handlers are global to the process, so one is added only if no earlier code did;
    // wxImage then owns it.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    Machine machine;
    fs::create_directories(machine.path("prog"));
    ASSERT_EQ(KvTest::runTool("convert", {"-size", "24x16", "xc:orange", machine.path("prog/orange.png")}).exitCode, 0);
    // The eight signature bytes are those of a real PNG, but plain text follows instead of chunks,
    // so the file looks like a PNG and holds no picture.
    writeText(machine.path("prog/broken.png"), std::string("\x89PNG\r\n\x1a\n", 8) + "truncated");
    BrandingRecipe recipe;
    // The order of the groups matters: the first rule asks for "broken" in the file name, and the
    // second has no condition, so it takes good.img, which the first lets pass.
    recipe.extra = "    group DeviceList\n"
                   "      group Icons\n"
                   "        group \"1 Broken\"\n"
                   "          blob Image broken.png\n"
                   "          string FileName \"broken\"\n"
                   "        group \"2 Any\"\n"
                   "          blob Image orange.png\n";
    machine.standard(recipe);
    std::string failure;
    std::unique_ptr<KVController> controller = start(machine, failure);
    ASSERT_TRUE(controller) << failure;
    WXDeviceIconDecoder decoder;
    controller->setDeviceIconDecoder(&decoder);

    KvTest::TempFolder folder("kv-icons");
    // Both images hold the same 512 zero bytes, so only their names can lead them to different
    // rules.
    std::ofstream(folder / "good.img", std::ios::binary) << std::string(512, '\0');
    std::ofstream(folder / "broken.img", std::ios::binary) << std::string(512, '\0');
    const KV::DeviceReference* good = controller->addImageFileDevice(folder / "good.img");
    const KV::DeviceReference* broken = controller->addImageFileDevice(folder / "broken.img");
    ASSERT_TRUE(good && broken);

    const auto icon = controller->getDeviceIcon(*good);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->getWidth(), 24);
    EXPECT_EQ(icon->getHeight(), 16);
    const auto* bitmap = dynamic_cast<const WXDeviceIconBitmap*>(icon.get());
    ASSERT_NE(bitmap, nullptr);
    EXPECT_TRUE(bitmap->getBitmap().IsOk());
    // This compares the handles and not the pixels: a second decoding would give another object of
    // the same size.
    EXPECT_EQ(controller->getDeviceIcon(*good), icon) << "decoded once, then shared";
    EXPECT_EQ(controller->getDeviceIcon(*broken), nullptr) << "the first rule matches; its picture does not decode";
}

} // namespace
