// kvtool's writer of found files: a file carries its final name only once it is whole, a
// file with unreadable blocks is named as such, a size claimed by a damaged header
// reserves nothing until its bytes come, and saved files take the mode of a new file of
// the user.

#include "FileSystemScanListener.h"
#include "ScanFileWriter.h"
#include "ScanListener.h"
#include "TreeFileWriter.h"
#include "core/src/FileSystemUtils.h"
#include "core/src/HeldFolder.h"
#include "core/src/PartFileLock.h"
#include "engine/src/RecoverableFile.h"
#include "engine/src/RecoverableFileInfo.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A scratch directory under gtest's temp folder, named by process id only. Each instance in a
// process therefore gets the same path and empties it first, so no two may live at once: the
// second would wipe the first's files.
class Folder {
public:
    Folder() : m_path(fs::path(::testing::TempDir()) / ("kv-writer-" + std::to_string(::getpid())))
    {
        fs::remove_all(m_path);
        fs::create_directories(m_path);
    }
    ~Folder()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor,
        // which would end the test program.
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    std::string path() const { return m_path.string(); }
    // Hidden names are listed too, which is how the tests see part files. Sorting is needed
    // because directory_iterator promises no order.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(m_path))
            out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // A file that cannot be opened reads as an empty vector, so a comparison with kBytes fails
    // instead of throwing.
    std::vector<std::uint8_t> read(const std::string& name) const
    {
        std::ifstream in(m_path / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    fs::path m_path;
};

// The values repeat every 256 bytes, and 50000 is no multiple of 256: byte 0 is 3 while byte 50000
// is 51. A first half written twice would therefore not compare equal.
const std::vector<std::uint8_t> kBytes = [] {
    std::vector<std::uint8_t> bytes(100000);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
}();

// The umask can only be read by setting it, so it is 0 for a moment. It belongs to the whole
// process: no other thread may create files during this call.
mode_t currentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// The open is checked with EXPECT because gtest's ASSERT macros return without a value and cannot
// be used here. After a failed open the test goes on with the unopened folder.
std::shared_ptr<const Files::HeldFolder> held(const std::string& path)
{
    auto folder = std::make_shared<Files::HeldFolder>();
    EXPECT_EQ(folder->open(path, false), 0);
    return folder;
}

// Writes the first count bytes of kBytes, always from its start, so count may not exceed 100000.
// For 50000 that is six pieces of 8192 and a last one of 848. A failed ASSERT leaves only this
// helper, not the calling test.
void writeAll(KvTool::ScanFileWriter& writer, std::size_t count)
{
    for (std::size_t at = 0; at < count; at += 8192) {
        const auto piece = static_cast<std::uint32_t>(std::min<std::size_t>(8192, count - at));
        ASSERT_TRUE(writer.write(kBytes.data() + at, piece));
    }
}

TEST(HostileFileWriter, AFileTakesItsFinalNameOnlyWhenWhole)
{
    Folder folder;
    {
        KvTool::ScanFileWriter writer(held(folder.path()), "000001.png", 0644);
        // The size announced here is what finish() measures the written bytes against; the cases
        // further down announce as much and write only 1000 bytes.
        ASSERT_TRUE(writer.create(kBytes.size()));
        writeAll(writer, kBytes.size() / 2);
        // Half written: only the hidden part file exists.
        ASSERT_EQ(folder.names().size(), 1u);
        // The owner is worked out from the name alone, so the part's name has to carry the id of
        // the writing process.
        EXPECT_EQ(Files::HeldFolder::partOwner(folder.names()[0]), ::getpid());
        // Continues at byte 50000, where writeAll stopped, which brings the total to exactly the
        // announced 100000.
        ASSERT_TRUE(writer.write(kBytes.data() + kBytes.size() / 2, kBytes.size() - kBytes.size() / 2));
        writer.finish();
        EXPECT_TRUE(writer.isSaved());
        EXPECT_FALSE(writer.isPartial());
        EXPECT_EQ(writer.getPath(), folder.path() + "/000001.png");
    }
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"000001.png"}));
    EXPECT_EQ(folder.read("000001.png"), kBytes);
    struct stat info {};
    ASSERT_EQ(::stat((folder.path() + "/000001.png").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666u & ~currentUmask());

    // Unfinished, short or discarded: nothing is left.
    {
        KvTool::ScanFileWriter dropped(held(folder.path()), "000002.png", 0644);
        ASSERT_TRUE(dropped.create(kBytes.size()));
        // Neither finish() nor discard() follows: the destructor at the end of this block has to
        // remove the part file.
        writeAll(dropped, 1000);
    }
    {
        KvTool::ScanFileWriter shortFile(held(folder.path()), "000003.png", 0644);
        ASSERT_TRUE(shortFile.create(kBytes.size()));
        writeAll(shortFile, 1000);
        shortFile.finish();
        EXPECT_FALSE(shortFile.isSaved());
    }
    {
        KvTool::ScanFileWriter discarded(held(folder.path()), "000004.png", 0644);
        ASSERT_TRUE(discarded.create(kBytes.size()));
        writeAll(discarded, 1000);
        discarded.discard();
    }
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"000001.png"}));

    // A taken final name is never replaced, not even by a whole file.
    KvTool::ScanFileWriter again(held(folder.path()), "000001.png", 0644);
    // The refusal comes from create(), before any byte is written, and the error is kept for
    // getLastError().
    EXPECT_FALSE(again.create(kBytes.size()));
    EXPECT_EQ(again.getLastError(), EEXIST);
    EXPECT_EQ(folder.read("000001.png"), kBytes);
}

TEST(HostileFileWriter, AFileWithUnreadableBlocksIsSavedAsPartial)
{
    Folder folder;
    KvTool::ScanFileWriter writer(held(folder.path()), "000001.jpg", 0644);
    ASSERT_TRUE(writer.create(kBytes.size()));
    writeAll(writer, kBytes.size());
    // All bytes were delivered, so the size alone would pass for a whole file. The mark has to be
    // set before finish(), which gives the file its name.
    writer.markHoles();
    writer.finish();
    EXPECT_TRUE(writer.isPartial());
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"000001.jpg.partial"}));
    // The number stays taken for a whole file as well.
    KvTool::ScanFileWriter whole(held(folder.path()), "000001.jpg", 0644);
    // Only 000001.jpg.partial exists at this point, so create() has to look for that name as well
    // as for the plain one.
    EXPECT_FALSE(whole.create(10));
}

TEST(HostileFileWriter, AClaimedSizeReservesNothingUntilItsBytesCome)
{
    Folder folder;
    KvTool::ScanFileWriter writer(held(folder.path()), "000001.avi", 0644);
    ASSERT_TRUE(writer.create(std::uint64_t{256} << 20)); // what a damaged header says
    struct stat info {};
    ASSERT_EQ(folder.names().size(), 1u);
    const std::string part = folder.path() + "/" + folder.names()[0];
    ASSERT_EQ(::stat(part.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 0);
    writeAll(writer, 75000);
    ASSERT_EQ(::stat(part.c_str(), &info), 0);
    // The size may run ahead of or lag behind the 75000 bytes written, but one reserve step is the
    // limit, far below the claimed 268435456 bytes.
    EXPECT_LE(static_cast<std::uint64_t>(info.st_size), KvTool::ScanFileWriter::kReserveStep);
    writer.finish(); // 75 KB of 256 MiB: not whole
    EXPECT_FALSE(writer.isSaved());
    // The writer is still alive here, so it is finish() itself that removed the short part file,
    // not the destructor.
    EXPECT_TRUE(folder.names().empty());
}

// Both writers of found files: the part file is private (0600) and locked while it is
// written, so that another run's clean-up keeps it; the saved file takes the mode any new
// file of the user gets (0666 less the umask), under the umask 022 and 077.
TEST(FileWriters, APartFileIsPrivateAndLockedWhileWrittenAndTheSavedFileFollowsTheUmask)
{
    // Lets one loop drive two writer classes whose constructors differ. The calls must come in the
    // order create, writeRest, finish: create builds the object and writes the first half, and the
    // other two use that same object.
    struct Writer {
        const char* what;
        std::function<bool(const std::string& folder, std::size_t half)> create;
        std::function<bool()> writeRest;
        std::function<bool()> finish;
    };
    for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
        const mode_t old = ::umask(mask);
        // Declared outside the table because its lambdas capture these pointers by reference and
        // share the writer through them from one call to the next.
        std::unique_ptr<KvTool::ScanFileWriter> scan;
        std::unique_ptr<KvTool::TreeFileWriter> tree;
        const std::size_t half = kBytes.size() / 2;
        const Writer writers[] = {
            {"scan writer",
             [&](const std::string& path, std::size_t count) {
                 // newFileMode() is evaluated when the lambda runs, after the umask of this round
                 // was set, not when the table is built.
                 scan = std::make_unique<KvTool::ScanFileWriter>(held(path), "000001.jpg", Utils::newFileMode());
                 return scan->create(kBytes.size()) && scan->write(kBytes.data(), static_cast<std::uint32_t>(count));
             },
             [&] { return scan->write(kBytes.data() + half, static_cast<std::uint32_t>(kBytes.size() - half)); },
             [&] {
                 scan->finish();
                 return scan->isSaved();
             }},
            {"tree writer",
             [&](const std::string& path, std::size_t count) {
                 tree = std::make_unique<KvTool::TreeFileWriter>(held(path), "", "000001.jpg", kBytes.size(), true,
                                                              Utils::newFileMode());
                 return tree->create() && tree->write(kBytes.data(), static_cast<std::uint32_t>(count));
             },
             [&] { return tree->write(kBytes.data() + half, static_cast<std::uint32_t>(kBytes.size() - half)); },
             [&] {
                 tree->finish();
                 return tree->isSaved();
             }},
        };
        for (const Writer& writer : writers) {
            SCOPED_TRACE(std::string(writer.what) + " umask " + std::to_string(mask));
            // Both writers save 000001.jpg, and a taken name is refused, so each needs an empty
            // folder.
            Folder folder;
            ASSERT_TRUE(writer.create(folder.path(), half));
            ASSERT_EQ(folder.names().size(), 1u);
            const std::string part = folder.names()[0];
            struct stat info {};
            ASSERT_EQ(::stat((folder.path() + "/" + part).c_str(), &info), 0);
            // The umask 022 is the telling round: a part made with the ordinary 0666 would show
            // 0644. Under 077 it would come out as 0600 anyway. The mask 07777 also catches set-id
            // and sticky bits.
            EXPECT_EQ(info.st_mode & 07777, 0600u) << "private while written";
            const int folderFd = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            // The question comes from the writing process itself, so the lock has to conflict
            // within one process too; classic fcntl record locks would not.
            EXPECT_EQ(Files::PartFileLock::removeIfUnheld(folderFd, part), EWOULDBLOCK)
                << "a clean-up could take the part file being written";
            ::close(folderFd);
            ASSERT_TRUE(writer.writeRest());
            ASSERT_TRUE(writer.finish());
            EXPECT_EQ(folder.names(), std::vector<std::string>{"000001.jpg"});
            EXPECT_EQ(folder.read("000001.jpg"), kBytes);
            ASSERT_EQ(::stat((folder.path() + "/000001.jpg").c_str(), &info), 0);
            // Gives 0644 under 022 and 0600 under 077, so finish() has to widen the private part
            // file in the first round.
            EXPECT_EQ(info.st_mode & 07777, 0666u & ~mask);
        }
        ::umask(old);
    }
}

} // namespace

// A run reads the umask once, at its first file: every file of a scan takes the mode of a
// new file of the user under the umask in force when the scan wrote its first file, also
// when the umask changed between the listener's making and that file, and whatever it
// changes to later. Both scans: into numbered files, and into the file-system tree.
TEST(FileWriters, EveryFileOfARunTakesTheModeOfTheUmaskAtItsFirstFile)
{
    // Puts both listeners behind the common KV::EventHandler interface, so that the loop below
    // treats the two scans alike. Each listener comes with the kind of found file it expects.
    struct Scan {
        const char* what;
        // Makes the run's listener for the output folder.
        std::function<std::unique_ptr<KV::EventHandler>(const std::string& folder, int folderFd)> listen;
        // A found file of size bytes, the index-th of the run.
        std::function<std::unique_ptr<KV::RecoverableFile>(int index, std::uint64_t size)> find;
    };
    // The streams and the flag are declared ahead of the loop so that they outlive every listener
    // given them. The flag stays false: no run here is interrupted.
    std::ostringstream manifest;
    std::ostringstream progress;
    const std::atomic<bool> interrupted{false};
    const Scan scans[] = {
        {"content scan",
         [&](const std::string& folder, int) {
             return std::make_unique<KvTool::ScanListener>(folder, progress, interrupted);
         },
         [](int, std::uint64_t size) {
             return std::make_unique<KV::RecoverableFile>(std::make_unique<KV::RecoverableFileInfo>(0, size));
         }},
        {"file-system scan",
         [&](const std::string& folder, int folderFd) {
             return std::make_unique<KvTool::FileSystemScanListener>(folderFd, folder, manifest, progress,
                                                                     interrupted);
         },
         [](int index, std::uint64_t size) {
             // The index keeps the two files of a run apart, as IMG_0.JPG and IMG_1.JPG in the
             // same folder.
             auto info = std::make_unique<KV::RecoverableFileInfo>("FAT32", size, "IMG_" + std::to_string(index) + ".JPG",
                                                                   "DCIM/", false);
             info->setRecoverableSize(size);
             return std::make_unique<KV::RecoverableFile>(std::move(info));
         }},
    };
    struct Umasks {
        mode_t atListener;
        mode_t atFirstFile;
        mode_t atSecondFile;
    };
    // Each change catches a umask read at the wrong time. With 022, 077, 077 both files must be
    // 0600; a read at the listener's making would give 0644. With 022, 022, 077 both must be 0644;
    // a read for each file would give the second 0600.
    const Umasks rows[] = {{077, 077, 077}, {022, 077, 077}, {077, 022, 022}, {022, 022, 077}, {077, 077, 022}};
    const mode_t old = ::umask(022);
    for (const Scan& scan : scans) {
        for (const Umasks& row : rows) {
            std::ostringstream trace;
            trace << scan.what << ": umask " << std::oct << row.atListener << " at the listener, " << row.atFirstFile
                  << " at the first file, " << row.atSecondFile << " at the second";
            SCOPED_TRACE(trace.str());
            Folder folder;
            const int folderFd = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::umask(row.atListener);
            // Made under the row's first umask, and declared after the folder so that it is
            // destroyed before the folder is removed.
            const std::unique_ptr<KV::EventHandler> listener = scan.listen(folder.path(), folderFd);
            for (int index = 0; index < 2; ++index) {
                ::umask(index == 0 ? row.atFirstFile : row.atSecondFile);
                const std::unique_ptr<KV::RecoverableFile> file = scan.find(index, kBytes.size());
                // Filled in by the listener and not deleted here; the test does not use it again
                // after onFileRecoveryCompleted().
                KV::FileWriter* writer = nullptr;
                ASSERT_TRUE(listener->onFileRecoverable(file.get(), writer));
                ASSERT_NE(writer, nullptr);
                ASSERT_TRUE(writer->write(kBytes.data(), static_cast<std::uint32_t>(kBytes.size())));
                // finish() comes before the completion call, so the listener is told of a file
                // that already has its final name.
                writer->finish();
                listener->onFileRecoveryCompleted(file.get(), writer);
            }
            ::umask(022);
            std::vector<std::string> saved;
            // The walk is recursive because the file-system scan saves into subfolders. A manifest
            // is no found file and must not count towards the two.
            for (const auto& entry : fs::recursive_directory_iterator(folder.path()))
                if (entry.is_regular_file() && entry.path().filename() != "manifest.tsv")
                    saved.push_back(entry.path().string());
            ASSERT_EQ(saved.size(), 2u);
            for (const std::string& path : saved) {
                struct stat info {};
                ASSERT_EQ(::stat(path.c_str(), &info), 0);
                // Both files are held to the umask at the first file, whatever it was for the
                // second.
                EXPECT_EQ(info.st_mode & 07777, 0666u & ~row.atFirstFile) << path;
            }
            ::close(folderFd);
        }
    }
    ::umask(old);
}
