#include "CommandLine.h"

namespace KvTool {

bool parseBlockSize(const std::string& text, std::uint32_t& blockSize)
{
    return parseNumber(text, blockSize) && blockSize >= 512 && (blockSize & (blockSize - 1)) == 0;
}

} // namespace KvTool
