/*
 * Translates a scan mode into its log name and into calls on the engine's setters. Both functions
 * switch over the enum and have an answer for a value outside it.
 */
#include "engine/src/ScanMode.h"

#include "engine/src/Kelvane.h"

namespace KV {

const char* getScanModeName(EScanMode mode)
{
    switch (mode) {
    case smContentNonOverlapping:
        return "ContentNonOverlapping";
    case smContentOverlapping:
        return "ContentOverlapping";
    case smFileSystemUndelete:
        return "FileSystemUndelete";
    case smFileSystemNormal:
        return "FileSystemNormal";
    case smFileSystemExtended:
        return "FileSystemExtended";
    }
    return "<Unknown>";
}

Utils::Result applyScanMode(Kelvane& engine, EScanMode mode)
{
    Utils::Result result = Utils::resOK;
    // Keeps the first answer that is not resOK. The setters after a failure still run, because
    // each call is evaluated before its answer gets here.
    const auto apply = [&result](Utils::Result answer) {
        if (result == Utils::resOK)
            result = answer;
    };
    switch (mode) {
    case smContentNonOverlapping:
    case smContentOverlapping:
        // The content modes differ only in the overlap flag and leave the file-system settings as
        // they were.
        apply(engine.setFileSystemScan(0));
        apply(engine.setContentOverlapping(mode == smContentOverlapping));
        return result;
    case smFileSystemUndelete:
        apply(engine.setFileSystemScan(1));
        apply(engine.setOnlyDeletedFiles(true));
        apply(engine.setFileSystemScanLevel(0));
        apply(engine.setFileSystemOption(0));
        return result;
    case smFileSystemNormal:
    case smFileSystemExtended: {
        // Normal gives 1 and Extended 2, used for both the level and the option.
        const int level = mode == smFileSystemNormal ? 1 : 2;
        apply(engine.setFileSystemScan(1));
        apply(engine.setOnlyDeletedFiles(false));
        apply(engine.setFileSystemScanLevel(level));
        apply(engine.setFileSystemOption(level));
        return result;
    }
    }
    // Reached only by a value outside the enum, before any setter has been called.
    return Utils::resInvalidParameter;
}

} // namespace KV
