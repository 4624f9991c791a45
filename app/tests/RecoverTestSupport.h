#pragma once

// What the kvtool recover tests share: the program folder and the run, a run started
// without waiting, what a run prints, the folders it leaves, and cards of many photos.

#include "AppTestSupport.h"

#include "core/src/PartRecord.h"
#include "testsupport/FixtureCache.h"
#include "testsupport/Prerequisites.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace RecoverTest {

using namespace AppTest;

class RecoverFixture {
public:
    RecoverFixture() { machine.standard(); }
    std::string step(const std::vector<std::string>& argv)
    {
        KvTest::ToolOptions options;
        options.workingDir = folder();
        options.environment = {"MTOOLS_SKIP_CHECK=1"};
        const KvTest::ToolResult result = KvTest::runToolWith(argv, options);
        return result.exitCode == 0 ? std::string() : argv[0] + " failed: " + result.err;
    }
    std::string folder() const { return machine.path("card"); }
    KvTest::ToolResult recover(const std::vector<std::string>& args, const std::vector<std::string>& prefix = {},
                               int timeoutSeconds = 120)
    {
        std::vector<std::string> argv = recoverArgv(args);
        argv.insert(argv.begin(), prefix.begin(), prefix.end());
        KvTest::ToolOptions options;
        options.timeoutSeconds = timeoutSeconds;
        return KvTest::runToolWith(argv, options);
    }
    std::vector<std::string> recoverArgv(const std::vector<std::string>& args) const
    {
        std::vector<std::string> argv = {AppTest::kKvtool, "recover"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.end(), {"--branding", machine.path("prog/KV5.OEM"), "--lng", machine.path("prog/lng")});
        return argv;
    }
    Machine machine;
};

// A row of kvtool recover --list: name, type, size, status and SHA-256 of one find.
struct Listed {
    std::string name, type, size, status, sha;
};

inline std::vector<Listed> parseList(const std::string& out, std::string& summary)
{
    std::vector<Listed> rows;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("found ", 0) == 0) {
            summary = line;
            continue;
        }
        std::vector<std::string> cells;
        std::istringstream fields(line);
        std::string cell;
        while (std::getline(fields, cell, '\t'))
            cells.push_back(cell);
        if (cells.size() == 5)
            rows.push_back({cells[0], cells[1], cells[2], cells[3], cells[4]});
    }
    return rows;
}

struct SaveSummary {
    int saved = -1;
    int failed = -1;
    std::string folder;
};

inline SaveSummary parseSave(const std::string& out)
{
    SaveSummary summary;
    std::smatch match;
    static const std::regex line("saved ([0-9]+), failed ([0-9]+), folder (.*), [0-9.]+ s, [0-9.]+ files/s");
    if (std::regex_search(out, match, line)) {
        summary.saved = std::stoi(match[1]);
        summary.failed = std::stoi(match[2]);
        summary.folder = match[3];
    }
    return summary;
}

inline std::set<std::string> digestsIn(const std::string& folder)
{
    std::set<std::string> digests;
    for (const auto& entry : fs::directory_iterator(folder))
        digests.insert(KvTest::firstWordOf("sha256sum '" + entry.path().string() + "'"));
    return digests;
}

// The files a run says it kept for the user ("kept 'NAME' as 'PATH'"), each with its bytes
// as they are now (empty when it is gone).
inline std::map<std::string, std::string> keptFilesOf(const std::string& err)
{
    std::map<std::string, std::string> kept;
    static const std::regex line("kvtool recover: kept '[^\n]*' as '([^'\n]*)'");
    for (auto match = std::sregex_iterator(err.begin(), err.end(), line); match != std::sregex_iterator(); ++match) {
        const std::string path = (*match)[1];
        kept[path] = fs::exists(path) ? readText(path) : std::string();
    }
    return kept;
}

// The folders the run's end names as holding its unsaved files, with their counts.
inline std::map<std::string, int> unsavedFoldersOf(const std::string& err)
{
    std::map<std::string, int> folders;
    static const std::regex line("kvtool recover: ([0-9]+) unsaved files are kept in '([^'\n]*)'");
    for (auto match = std::sregex_iterator(err.begin(), err.end(), line); match != std::sregex_iterator(); ++match)
        folders[(*match)[2]] = std::stoi((*match)[1]);
    return folders;
}

// Photos made distinct by a comment segment after the start marker; the card holds them in
// one folder of a FAT volume, copied there by mtools.
inline constexpr const char* kPhotoComment = "Kelvane test photo ";

inline std::string distinctPhoto(const std::string& base, int number)
{
    char label[32];
    std::snprintf(label, sizeof label, "%s%05d ", kPhotoComment, number);
    // Padding that keeps every photo well above the least size of a find.
    const std::string text = std::string(label) + std::string(600, static_cast<char>('a' + number % 26));
    const std::size_t length = text.size() + 2;
    std::string segment = "\xFF\xFE";
    segment += static_cast<char>(length >> 8);
    segment += static_cast<char>(length & 0xFF);
    segment += text;
    return base.substr(0, 2) + segment + base.substr(2);
}

// Runs a step of making a card in its folder: an empty text when it succeeded, else why not.
inline std::string runCardStep(const std::string& folder, const std::vector<std::string>& argv)
{
    KvTest::ToolOptions options;
    options.workingDir = folder;
    options.environment = {"MTOOLS_SKIP_CHECK=1"};
    const KvTest::ToolResult result = KvTest::runToolWith(argv, options);
    return result.exitCode == 0 ? std::string() : argv[0] + " failed: " + result.err;
}

// A FAT16 card of `count` photos in ::/PHOTOS, made once per build.
inline KvTest::CachedFixture manyPhotoCard(int count)
{
    const std::string recipe = "convert -size 64x48 gradient:red-blue -quality 80 base.jpg; a 600-byte comment "
                               "segment per photo; mkfs.vfat -C card.img 16384; mcopy -s -i card.img PHOTOS ::/; " +
                               std::string("photos ") + std::to_string(count);
    return KvTest::cachedFixture(
        "recover-photos-" + std::to_string(count), recipe, {"convert", "mkfs.vfat", "mcopy"},
        [count](const std::string& folder) -> std::string {
            const auto run = [&folder](const std::vector<std::string>& argv) { return runCardStep(folder, argv); };
            if (std::string problem =
                    run({"convert", "-size", "64x48", "gradient:red-blue", "-quality", "80", "base.jpg"});
                !problem.empty())
                return problem;
            const std::string base = readText(folder + "/base.jpg");
            if (base.size() < 4 || base.compare(0, 2, "\xFF\xD8") != 0)
                return "convert made no JPEG";
            fs::create_directories(folder + "/PHOTOS");
            for (int i = 0; i < count; ++i) {
                char name[16];
                std::snprintf(name, sizeof name, "P%05d.JPG", i);
                writeText(folder + "/PHOTOS/" + name, distinctPhoto(base, i));
            }
            if (std::string problem = run({"mkfs.vfat", "-C", "card.img", "16384"}); !problem.empty())
                return problem;
            return run({"mcopy", "-s", "-i", "card.img", "PHOTOS", "::/"});
        });
}

// The photos of a card by their bytes, each with its name.
inline std::map<std::string, std::string> photosOf(const std::string& cardFolder)
{
    std::map<std::string, std::string> photos;
    for (const auto& entry : fs::directory_iterator(cardFolder + "/PHOTOS"))
        photos[readText(entry.path())] = entry.path().filename();
    return photos;
}

// A FAT volume holding one file of 64 MiB of random bytes, BIG.BIN, made once per build.
inline KvTest::CachedFixture bigFileCard()
{
    return KvTest::cachedFixture(
        "recover-big-file", "head -c 64M /dev/urandom > BIG.BIN; mkfs.vfat -C card.img 81920; mcopy BIG.BIN ::/",
        {"head", "mkfs.vfat", "mcopy"}, [](const std::string& folder) -> std::string {
            KvTest::ToolOptions options;
            options.workingDir = folder;
            options.environment = {"MTOOLS_SKIP_CHECK=1"};
            for (const std::vector<std::string>& argv :
                 {std::vector<std::string>{"head", "-c", "64M", "/dev/urandom"},
                  std::vector<std::string>{"mkfs.vfat", "-C", "card.img", "81920"},
                  std::vector<std::string>{"mcopy", "-i", "card.img", "BIG.BIN", "::/"}}) {
                KvTest::ToolOptions step = options;
                step.maxOutput = 128u << 20;
                const KvTest::ToolResult result = KvTest::runToolWith(argv, step);
                if (result.exitCode != 0)
                    return argv[0] + " failed: " + result.err;
                if (argv[0] == "head")
                    writeText(folder + "/BIG.BIN", result.out);
            }
            return {};
        });
}

// The regular files of a folder (not below it) by their bytes; hidden names apart, and of
// them the records of part files apart again.
struct FolderFiles {
    std::map<std::string, std::string> byBytes;
    std::vector<std::string> hidden;
    std::vector<std::string> records;
    std::size_t count = 0;
};

inline FolderFiles filesIn(const std::string& folder)
{
    FolderFiles files;
    if (!fs::is_directory(folder))
        return files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        const std::string name = entry.path().filename();
        if (Files::PartRecord::isRecordName(name)) {
            files.records.push_back(name);
            continue;
        }
        if (name.front() == '.') {
            files.hidden.push_back(name);
            continue;
        }
        ++files.count;
        files.byBytes[readText(entry.path())] = name;
    }
    return files;
}

inline bool isUnsavedFolderName(const std::string& name)
{
    static const std::regex unsaved(".* unsaved( \\([0-9]+\\))?");
    return std::regex_match(name, unsaved);
}

// The dated save folders below OUTDIR.
inline std::vector<std::string> saveFoldersIn(const std::string& outputFolder)
{
    std::vector<std::string> folders;
    if (!fs::is_directory(outputFolder))
        return folders;
    for (const auto& entry : fs::directory_iterator(outputFolder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory() && name.front() != '.' && !isUnsavedFolderName(name))
            folders.push_back(entry.path());
    }
    return folders;
}

// The folders of unsaved files below OUTDIR.
inline std::vector<std::string> unsavedFoldersIn(const std::string& outputFolder)
{
    std::vector<std::string> folders;
    if (fs::is_directory(outputFolder))
        for (const auto& entry : fs::directory_iterator(outputFolder))
            if (entry.is_directory() && isUnsavedFolderName(entry.path().filename().string()))
                folders.push_back(entry.path());
    return folders;
}

// A shared-memory folder for the run's output: saving there costs no disk syncs.
class ShmOutput {
public:
    ShmOutput()
    {
        char name[] = "/dev/shm/kv-recover-XXXXXX";
        if (::mkdtemp(name))
            m_path = name;
    }
    ~ShmOutput()
    {
        std::error_code error;
        if (!m_path.empty())
            fs::remove_all(m_path, error);
    }
    bool made() const { return !m_path.empty(); }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Starts kvtool recover without waiting, its standard output and error into files.
struct RunningRecover {
    pid_t pid = -1;
    std::string outPath;
    std::string errPath;

    // prefix: words run in front of kvtool (another program that runs it).
    RunningRecover(const RecoverFixture& fixture, const std::vector<std::string>& args, const std::string& logs,
                   const std::vector<std::string>& prefix = {})
        : outPath(logs + "/stdout"), errPath(logs + "/stderr")
    {
        std::vector<std::string> words = fixture.recoverArgv(args);
        words.insert(words.begin(), prefix.begin(), prefix.end());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~RunningRecover()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // The exit code, or minus the signal that ended it; kTimedOut when it had not ended
    // within the limit (it is killed then).
    static constexpr int kTimedOut = -2000;
    int waitWithin(std::chrono::seconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            const pid_t waited = ::waitpid(pid, &status, WNOHANG);
            if (waited == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            }
            if (waited < 0)
                return -1000;
            ::usleep(10000);
        }
        return kTimedOut;
    }
    // The exit code, or minus the signal that ended it.
    int wait()
    {
        int status = 0;
        const pid_t waited = ::waitpid(pid, &status, 0);
        pid = -1;
        if (waited < 0)
            return -1000;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    std::string out() const { return readText(outPath); }
    std::string err() const { return readText(errPath); }
};

} // namespace RecoverTest
