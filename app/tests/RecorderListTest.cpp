// The global controller's list of writable recorders and their property maps.

#include "AppTestSupport.h"
#include "app/src/DiscRec/DriveService.h"

#include <filesystem>

namespace {

using namespace AppTest;

TEST(RecorderList, WritableRecordersGetPropertyMaps)
{
    KvTest::TempFolder discs("recorder-list");
    DiscRec::DriveService& service = DiscRec::DriveService::instance();
    std::string error;
    ASSERT_EQ(service.addPseudoRecorder("stdio:" + discs.path() + ",sectors=900,type=BDRE", error), Utils::resOK);
    Machine machine;
    machine.standard({});
    std::string failure;
    std::unique_ptr<KVController> controller = start(machine, failure);
    ASSERT_TRUE(controller) << failure;

    const std::string id = "stdio:" + discs.path();
    // The map is empty until it is built.
    const Translation::VariableSet* properties = controller->findRecorderProperties(id);
    ASSERT_NE(properties, nullptr);
    EXPECT_TRUE(properties->getVariables().empty());
    EXPECT_EQ(controller->findRecorderProperties("/dev/no-such-recorder"), nullptr);

    for (const auto& entry : controller->getRecorderEntries())
        controller->buildRecorderProperties(*entry);
    properties = controller->findRecorderProperties(id);
    ASSERT_NE(properties, nullptr);
    EXPECT_EQ(properties->find("ID"), id);
    EXPECT_EQ(properties->find("MediaLoadState"), "LoadedBlank");
    EXPECT_EQ(properties->find("MediaType"), "BDRE");
    EXPECT_EQ(properties->find("MountPoints"), "");

    // A written disc in the tray shows in the rebuilt map.
    writeText(discs.file("disc-001.iso"), "written");
    for (const auto& entry : controller->getRecorderEntries())
        controller->buildRecorderProperties(*entry);
    EXPECT_EQ(controller->findRecorderProperties(id)->find("MediaLoadState"), "LoadedNotBlank");

    // A recorder that is gone after a refresh has no map any more.
    service.removePseudoRecorders();
    controller->refreshRecorders();
    EXPECT_EQ(controller->findRecorderProperties(id), nullptr);
}

} // namespace
