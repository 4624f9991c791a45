/*
 * Identifies one drive and prints what it answers. The command line yields a single path; a device
 * manager is built on it and opened, and the device kind it then reports decides whether an ATA
 * identify or a SCSI inquiry is sent through the same manager. Both helpers print the transport
 * result first, then check the drive's own status, and read the data buffer only when both are
 * good. Their return value becomes the exit code, so a failed open or a kind with no matching
 * command ends in 1.
 */
#include "IdentifyCommand.h"

#include "CommandLine.h"
#include "core/src/LogDispatcher.h"
#include "devices/Linux/src/DeviceOperationManagerLinux.h"
#include "devices/src/DevOp/ATACommandIdentifyDevice.h"
#include "devices/src/DevOp/ATAIdentify.h"
#include "devices/src/DevOp/DeviceOperationManager.h"
#include "devices/src/DevOp/SCSICommandInquiry.h"

#include <iostream>
#include <memory>

namespace KvTool {

namespace {

// Installed as the process-wide dispatcher only with --verbose.
class StderrLog : public Log::LogDispatcher {
protected:
    void write(const Log::LogEntry& entry) override { Log::writeToStderr(entry); }
};

const char* kindName(DevOp::DeviceKind kind)
{
    // There is no default case, so a compiler that checks enum switches can point out a newly
    // added kind; a value outside the list falls through to "<unknown>".
    switch (kind) {
    case DevOp::dkNone: return "dkNone";
    case DevOp::dkVolume: return "dkVolume";
    case DevOp::dkATA: return "dkATA";
    case DevOp::dkSCSI: return "dkSCSI";
    case DevOp::dkATAOverSCSI: return "dkATAOverSCSI";
    }
    return "<unknown>";
}

const char* methodName(DevOp::AccessMethod method)
{
    switch (method) {
    case DevOp::amUnknown: return "none (no probe ran)";
    case DevOp::amATAPassThroughDirect: return "amATAPassThroughDirect";
    case DevOp::amATAPassThrough: return "amATAPassThrough";
    case DevOp::amSCSIPassThroughDirect: return "amSCSIPassThroughDirect";
    case DevOp::amATAOverSCSI: return "amATAOverSCSI";
    case DevOp::amNone: return "amNone";
    }
    return "<unknown>";
}

// Printable ASCII of a fixed INQUIRY field.
std::string inquiryText(const std::uint8_t* data, std::size_t from, std::size_t to)
{
    std::string text;
    // The range is half-open, from included and to excluded. Bytes outside 0x20 to 0x7E, NUL
    // padding included, become spaces, so "AB", NUL, "C", NUL gives "AB C" once the trailing
    // blanks are cut.
    for (std::size_t i = from; i < to; ++i)
        text += data[i] >= 0x20 && data[i] < 0x7F ? static_cast<char>(data[i]) : ' ';
    // A field of nothing but blanks has no last character to keep and yields an empty string.
    const auto last = text.find_last_not_of(' ');
    return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

int identifyATA(DevOp::DeviceOperationManager& front)
{
    DevOp::ATACommandIdentifyDevice identify;
    const Utils::Result result = front.execute(identify);
    std::cout << "identify: " << Utils::resultName(result) << "\n";
    if (result != Utils::resOK)
        return 1;
    // The casts make byte-sized values print as numbers instead of characters. std::hex stays set
    // on the stream, so std::dec has to follow or later numbers would come out in hex.
    std::cout << "status: 0x" << std::hex << static_cast<unsigned>(identify.getStatus()) << " error: 0x"
              << static_cast<unsigned>(identify.getError()) << std::dec << "\n";
    const std::uint8_t* data = identify.getBuffer();
    // A result of resOK is not enough: the drive may still have reported an error, or the data may
    // not be usable, and then none of the fields below may be printed.
    if (identify.hasError() || !DevOp::isUsableIdentifyData(data)) {
        std::cout << "identify data: unusable\n";
        return 1;
    }
    // Offsets and lengths count 16-bit words: the model starts at word 27 and takes 20 words,
    // which is 40 characters.
    std::cout << "model: " << DevOp::ataIdentifyString(data, 27, 20) << "\n"
              << "serial: " << DevOp::ataIdentifyString(data, 10, 10) << "\n"
              << "firmware: " << DevOp::ataIdentifyString(data, 23, 4) << "\n"
              << "major version: " << DevOp::ataMajorVersionName(DevOp::identifyWord(data, 80)) << "\n"
              << "minor version: " << DevOp::ataMinorVersionName(DevOp::identifyWord(data, 81)) << "\n";
    return 0;
}

int inquire(DevOp::DeviceOperationManager& front)
{
    DevOp::SCSICommandInquiry inquiry;
    const Utils::Result result = front.execute(inquiry);
    std::cout << "inquiry: " << Utils::resultName(result) << "\n";
    if (result != Utils::resOK)
        return 1;
    std::cout << "sense: " << inquiry.getSense().toString() << "\n";
    // The revision field ends at byte 36, so a shorter answer would make the reads below run past
    // the buffer. Any sense key other than 0 also counts as no answer.
    if (inquiry.getSense().getSenseKey() != 0 || inquiry.getBufferSize() < 36)
        return 1;
    const std::uint8_t* data = inquiry.getBuffer();
    std::cout << "vendor: " << inquiryText(data, 8, 16) << "\n"
              << "product: " << inquiryText(data, 16, 32) << "\n"
              << "revision: " << inquiryText(data, 32, 36) << "\n";
    return 0;
}

} // namespace

int runIdentifyCommand(const std::vector<std::string>& args)
{
    bool verbose = false;
    std::vector<std::string> positional;
    if (!parseCommandLine("identify", args, {flagOption("--verbose", verbose)}, &positional))
        return 2;
    if (positional.size() != 1 || positional[0].empty()) {
        std::cerr << "usage: kvtool identify DEVICE [--verbose]\n";
        return 2;
    }
    const std::string& path = positional[0];
    StderrLog log;
    if (verbose)
        Log::setDispatcher(&log);

    // front takes ownership of the manager below; the raw pointer is kept for the two values that
    // are read from the Linux class itself, and is valid only while front lives.
    auto impl = std::make_unique<DevOp::DeviceOperationManagerLinux>(Devices::Linux::SystemContext::host());
    const DevOp::DeviceOperationManagerLinux* manager = impl.get();
    int exitCode = 1;
    {
        // The inner block destroys front before the dispatcher is taken away, so messages logged
        // during its destruction still reach standard error.
        DevOp::DeviceOperationManager front(std::move(impl), path);
        std::cout << "device: " << path << "\n"
                  << "open: " << Utils::resultName(front.getPersistentResult()) << "\n";
        if (front.getPersistentResult() == Utils::resOK) {
            std::cout << "device kind: " << kindName(front.getDeviceKind()) << "\n"
                      << "access method: " << methodName(manager->getAccessMethod()) << "\n"
                      << "smart available: " << (front.isSMARTAvailable() ? "yes" : "no") << "\n"
                      << "preset device number: " << manager->getPresetDeviceNumber() << "\n"
                      << "write access: " << (front.hasWriteAccess() ? "yes" : "no") << "\n";
            switch (front.getDeviceKind()) {
            case DevOp::dkATA:
            case DevOp::dkATAOverSCSI: exitCode = identifyATA(front); break;
            case DevOp::dkSCSI: exitCode = inquire(front); break;
            // Volumes and unknown kinds get no command, and the exit code stays 1.
            default: break;
            }
        }
    }
    // The dispatcher points at the local log, so it must be unset before this function returns.
    if (verbose)
        Log::setDispatcher(nullptr);
    return exitCode;
}

} // namespace KvTool
