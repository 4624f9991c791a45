/*
 * Forks a child that makes the part files and their record, sends the paths back through a pipe
 * and leaves by _exit. The parent reads until the pipe closes, then reaps the child and accepts
 * the list only with exit status 0 and one path per folder. Parts made before a failed check stay
 * on disk although the answer is then empty.
 */
#include "testsupport/KilledRunParts.h"

#include "core/src/HeldFolder.h"
#include "core/src/PartRecord.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

namespace KvTest {

std::vector<std::string> partsOfAKilledRun(const std::string& root, const std::vector<std::string>& folders,
                                           std::size_t endedFirst)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return {};
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        return {};
    }
    if (child == 0) {
        ::close(pipeEnds[0]);
        // The run: its record, and a part in each folder; then gone, as a kill leaves it
        // (no destructor runs, every lock goes with the process).
        auto* held = new Files::HeldFolder;
        auto record = std::make_shared<Files::PartRecord>();
        if (held->open(root, true) != 0 || record->open(*held) != 0)
            ::_exit(1);
        held->recordPartsIn(record, "");
        std::string names;
        for (const std::string& folder : folders) {
            auto* in = held;
            if (!folder.empty()) {
                in = new Files::HeldFolder;
                std::filesystem::create_directories(root + "/" + folder);
                if (in->open(root + "/" + folder, false) != 0)
                    ::_exit(1);
                in->recordPartsIn(record, folder);
            }
            std::string name;
            std::uint64_t recorded = 0;
            // release() leaves a bare descriptor that nothing here closes, so the part is still
            // open when the process ends.
            const int part = in->createPart(name, recorded).release();
            if (part < 0 || recorded == 0 || ::write(part, "half a file", 11) != 11)
                ::_exit(1);
            // Counts down in the child's own copy: with 2 and three folders, the first two parts
            // are recorded as ended and the third is not.
            if (endedFirst > 0) {
                --endedFirst;
                record->ended(recorded);
            }
            names += (folder.empty() ? root : root + "/" + folder) + "/" + name + "\n";
        }
        if (::write(pipeEnds[1], names.data(), names.size()) != static_cast<ssize_t>(names.size()))
            ::_exit(1);
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    // Reading comes before waitpid because a child with more names than the pipe holds would block
    // in its write while the parent waited for its exit.
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    std::vector<std::string> paths;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        paths.push_back(text.substr(start, end - start));
    return paths.size() == folders.size() ? paths : std::vector<std::string>{};
}

} // namespace KvTest
