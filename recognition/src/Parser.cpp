#include "recognition/src/Parser.h"

#include "core/src/DataAccessError.h"
#include "core/src/LogEntry.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

namespace FileInf {

namespace {
constexpr const char* kLogTag = "src/Parser";
}

Parser::Range Parser::effectiveRange(Utils::DataView& source, std::uint64_t begin, std::uint64_t end)
{
    const std::uint64_t extent = source.getExtent();
    const std::uint64_t effectiveEnd = std::min(end, extent);
    // Start an impossible range at the source's end, where the source has nothing to give.
    if (begin > effectiveEnd)
        return Range{extent, extent};
    return Range{begin, effectiveEnd};
}

Parser::Parser(Utils::DataView& source, std::uint64_t begin, std::uint64_t end)
    : Parser(source, effectiveRange(source, begin, end))
{
}

Parser::Parser(Utils::DataView& source, Range range) : Utils::SubsetDataView(source, range.begin, range.end)
{
}

EParseResult Parser::parse(std::uint32_t level)
{
    m_level = level;
    m_size = 0;
    m_fileType = ftNotDetermined;
    reset();
    // Every failure ends this attempt only. Missing bytes are how a parser meets a file
    // that is not its own; anything else may be a fault in the parser and is logged.
    try {
        return parseBody();
    } catch (const Utils::DataAccessError& error) {
        KV_LOG(kLogTag, Log::kDebug) << "parse ended: DataAccessError " << error;
    } catch (const std::bad_alloc&) {
        KV_LOG(kLogTag, Log::kWarning) << "parse failed: out of memory";
    } catch (const std::exception& error) {
        KV_LOG(kLogTag, Log::kWarning) << "parse failed: " << error.what();
    } catch (...) {
        KV_LOG(kLogTag, Log::kWarning) << "parse failed with an unknown exception";
    }
    return prFailed;
}

} // namespace FileInf
