/*
 * Parses the options, starts a controller on a Linux device manager built from them, and prints
 * what that controller lists. The options flow into two places: the startup options go to the
 * controller, the system context to the device manager. Image files are added after the device
 * refresh and before printing, so they can appear in both listings. The manager is lent to the
 * controller by address and has to outlive it.
 */
#include "ListedDevicesCommand.h"

#include "app/src/Devices/DeviceIconRule.h"
#include "app/src/Devices/DeviceProperties.h"
#include "app/src/Devices/DevicePropertyList.h"
#include "app/src/HeadlessSession.h"
#include "app/src/StartupRunner.h"
#include "devices/Linux/src/DeviceManagerImpl.h"
#include "engine/src/DeviceReference.h"

#include <cstdio>
#include <iostream>
#include <memory>

namespace KvTool {

namespace {

struct ListedOptions {
    Application::StartupOptions startup;
    std::vector<std::string> images;
    Devices::Linux::SystemContext context = Devices::Linux::SystemContext::host();
    // Set by any of the three options that redirect the system context; runListedDevicesCommand
    // then drops the context's transport.
    bool fixture = false;
};

int usage()
{
    std::cerr << "usage: kvtool devices --listed [--branding FILE] [--lng DIR] [--image PATH]...\n"
                 "                      [--sys-root DIR] [--dev-root DIR] [--mountinfo FILE]\n";
    return 2;
}

bool parse(const std::vector<std::string>& args, ListedOptions& options)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Each option takes a value, so a last argument standing alone is refused, whatever it is.
        if (i + 1 >= args.size())
            return false;
        const std::string& value = args[++i];
        if (arg == "--branding")
            options.startup.brandingFile = value;
        else if (arg == "--lng")
            options.startup.translationFolder = value;
        else if (arg == "--image")
            options.images.push_back(value);
        else if (arg == "--sys-root")
            options.context.sysRoot = value, options.fixture = true;
        else if (arg == "--dev-root")
            options.context.devRoot = value, options.fixture = true;
        else if (arg == "--mountinfo")
            options.context.mountInfoPath = value, options.fixture = true;
        else
            return false;
    }
    return true;
}

// Texts from media and hardware may hold line breaks and control characters: printed
// escaped, so that one line stays one property.
std::string printable(const std::string& text)
{
    std::string out;
    // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and fall
    // under the 0x20 test, so UTF-8 text would come out escaped.
    for (const unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void printDevice(KVController& controller, const KV::DeviceReference& device)
{
    KVApp::DevicePropertyList properties;
    KVApp::getDeviceProperties(device, properties);
    // May be null; an empty line is printed then.
    const char* identifier = device.getIdentifier();
    std::cout << printable(identifier ? identifier : "") << '\n';
    const KVApp::DeviceIconRule* rule = controller.getDeviceIcons().findRule(device);
    std::cout << "  icon rule: " << (rule ? printable(rule->getName()) : std::string("(none)")) << '\n';
    for (const auto& [name, text] : properties.getEntries())
        std::cout << "  " << name << ": " << printable(text) << '\n';
}

} // namespace

int runListedDevicesCommand(const std::vector<std::string>& args)
{
    ListedOptions options;
    if (!parse(args, options))
        return usage();

    // Fixture trees describe machines that do not exist: no command reaches a drive.
    if (options.fixture)
        options.context.transport.reset();
    // Built from the context as it stands now, so the fixture paths and the transport reset have
    // to be in place before this line.
    Devices::Linux::DeviceManagerImpl manager(options.context);
    // The startup options hold a plain pointer. The manager is declared before the controller and
    // so is destroyed after it.
    options.startup.deviceManager = &manager;

    Application::HeadlessSession session;
    std::string failure;
    std::unique_ptr<KVController> controller = KVApp::startController(options.startup, UISeams{}, failure);
    if (!controller)
        return 1;

    bool ok = true;
    controller->refreshDevices();
    // An image that fails to open does not end the run: the listing is still printed, and the
    // failure shows in the exit code 1.
    for (const std::string& image : options.images)
        if (!controller->addImageFileDevice(image)) {
            std::cerr << "kvtool devices: cannot open the image file '" << image << "'\n";
            ok = false;
        }

    std::cout << "listed devices: " << controller->getListedDevices().size() << '\n';
    for (const KV::DeviceReference* device : controller->getListedDevices())
        printDevice(*controller, *device);
    std::cout << "all devices: " << controller->getAllDevices().size() << '\n';
    for (const KV::DeviceReference* device : controller->getAllDevices()) {
        const char* identifier = device->getIdentifier();
        std::cout << "  " << printable(identifier ? identifier : "") << " ("
                  << KVApp::deviceClassText(device->getDeviceClass()) << ")\n";
    }
    // Releases the controller while the session and the device manager it was started with still
    // exist.
    controller.reset();
    return ok ? 0 : 1;
}

} // namespace KvTool
