#include "engine/src/FileSystems/FAT/GuessedExtentProof.h"

namespace FileSystems {

GuessedExtentProof::Verdict GuessedExtentProof::measure(Utils::DataView& view, std::uint64_t size, std::uint64_t tail,
                                                        const std::atomic<bool>* cancel)
{
    return FileInf::WholeFileMeasure::measure(view, size, tail, cancel);
}

} // namespace FileSystems
