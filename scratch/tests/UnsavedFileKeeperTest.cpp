// The found files a run could not save, kept for the user: where each one goes, by where
// the scratch folder lies, and that no later clean-up takes them (a run that starts with
// the same scratch folder, the program's work folders), while a scratch file promised to
// nobody is still a leftover.

#include "scratch/src/KeptFindsFolder.h"
#include "scratch/src/SaveFolderName.h"
#include "scratch/src/ScratchFileRules.h"
#include "scratch/src/ScratchFileSource.h"
#include "scratch/src/UnsavedFileKeeper.h"
#include "core/src/FileSystemUtils.h"
#include "core/tests/TestFolders.h"
#include "scratch/tests/WorkFolderTestSupport.h"
#include "testsupport/FileBytes.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

using KvTest::readText;
using KvTest::writeText;

struct KeepCase {
    const char* what;
    std::string saveFolder;
    // The volume whose root holds the scratch folder.
    std::string scratchVolume;
    // Where the kept file is to be found: a folder, or empty when it stays in the scratch
    // folder.
    std::string expectedFolder;
};

TEST(UnsavedFileKeeper, KeptFilesGoWhereTheUserFindsThemAndNoCleanUpTakesThem)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the volumes are small tmpfs mounts, which need root";
    KvTest::SmallTmpfs output("4m", "output");
    KvTest::SmallTmpfs other("4m", "other");
    // Inodes for its root, the scratch folder and two files: no room for one more folder.
    KvTest::SmallTmpfs noRoom("4m,nr_inodes=4", "noroom");
    for (const KvTest::SmallTmpfs* volume : {&output, &other, &noRoom})
        if (!volume->mounted())
            GTEST_SKIP() << volume->why();
    // The output folder as the user named it: through a link.
    KvTest::TempFolder links("keeper");
    const std::string named = links / "out";
    fs::create_directory_symlink(output.path(), named);
    const std::string save = named + "/2024-05-06 07.08";
    const std::vector<KeepCase> cases = {
        // Its folder name is taken by a file: the next free name.
        {"the scratch folder beside the save folder", save, output.path(), save + " unsaved (2)"},
        {"the scratch folder on another volume", save + " (2)", other.path(), other.path() + "/2024-05-06 07.08 (2) unsaved"},
        {"no room for a folder on the scratch folder's volume", save + " (3)", noRoom.path(), ""},
    };
    writeText(save + "/saved.jpg", "saved");
    writeText(save + " unsaved", "a file of the user's");

    for (const KeepCase& test : cases) {
        SCOPED_TRACE(test.what);
        const std::string scratch = test.scratchVolume + "/.kvc.scratch";
        ASSERT_EQ(::mkdir(scratch.c_str(), 0700), 0) << std::strerror(errno);
        const std::string found = scratch + "/KV0000000000000A01";
        const std::string leftover = scratch + "/KV0000000000000B01";
        const std::string bytes = std::string("photo of ") + test.what;
        writeText(found, bytes);
        writeText(leftover, "left by a run that was killed");
        ASSERT_EQ(::chmod(found.c_str(), 0600), 0);
        ASSERT_EQ(::chmod(leftover.c_str(), 0600), 0);

        const Utils::UniqueFd held(::open(scratch.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(held.valid());
        KVApp::UnsavedFileKeeper keeper(test.saveFolder, held.get(), scratch);
        const KVApp::UnsavedFileKeeper::Kept kept = keeper.keep(fs::path(found).filename(), "IMG_0001.JPG");
        const std::vector<std::string> folders = keeper.finish();
        if (test.expectedFolder.empty()) {
            // It stays, under its found name: a rename within its folder needs no inode.
            EXPECT_FALSE(kept.moved);
            EXPECT_EQ(kept.path, scratch + "/IMG_0001.JPG");
            EXPECT_EQ(kept.error, ENOSPC);
            EXPECT_TRUE(kept.marked);
            EXPECT_TRUE(folders.empty());
        } else {
            EXPECT_TRUE(kept.moved) << std::strerror(kept.error);
            EXPECT_EQ(kept.path, test.expectedFolder + "/IMG_0001.JPG");
            EXPECT_EQ(folders, std::vector<std::string>{test.expectedFolder});
            EXPECT_FALSE(fs::exists(found));
            // The user's file now: the mode any new file of the user gets.
            struct stat info {};
            ASSERT_EQ(::stat(kept.path.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, Utils::newFileMode());
        }

        // A later run with the same scratch folder, then the program's clean-up of its work
        // folders at its start and at its end, with this scratch folder among them.
        {
            KVApp::FolderScratchSource nextRun(scratch);
            EXPECT_TRUE(nextRun.holdAndClean()) << nextRun.getRefusal();
        }
        KvTest::TestWorkDirectories work;
        work.roots = {test.scratchVolume};
        work.tempFolder = test.scratchVolume;
        WorkVolume volume;
        volume.mountPoints = {test.scratchVolume};
        work.setVolumes({volume});
        work.refresh();
        work.setScannedDevice();
        work.removeScratchFiles();
        work.removeScratchFolder();

        EXPECT_EQ(readText(kept.path), bytes) << "the kept file is gone or changed";
        EXPECT_FALSE(fs::exists(leftover)) << "a file promised to nobody is a leftover";
        EXPECT_EQ(fs::exists(scratch), test.expectedFolder.empty());
    }
    EXPECT_EQ(readText(save + " unsaved"), "a file of the user's");
    EXPECT_EQ(readText(save + "/saved.jpg"), "saved");
}

// A small volume of a file system made by its own tools on an image file and mounted
// read-write, its root private to the user; why() says why when it could not be.
class ImageVolume {
public:
    // mountName: the folder (made) the volume is mounted on, in a folder of its own.
    ImageVolume(const std::vector<std::string>& make, const std::vector<std::string>& mount,
                const std::string& mountName = "mnt")
        : m_folder("keeper-volume"), m_path(m_folder / mountName)
    {
        fs::create_directories(m_path);
        std::vector<std::string> makeArgs = make;
        makeArgs.push_back(m_folder / "volume.img");
        if (KvTest::runTool({"truncate", "-s", "4M", m_folder / "volume.img"}) != 0 || KvTest::runTool(makeArgs) != 0) {
            m_why = "cannot make the volume";
            return;
        }
        std::vector<std::string> mountArgs = mount;
        mountArgs.insert(mountArgs.end(), {m_folder / "volume.img", m_path});
        const KvTest::ToolResult mounted = KvTest::runToolWith(mountArgs, {});
        m_mounted = mounted.exitCode == 0;
        if (!m_mounted)
            m_why = "cannot mount it here: " + mounted.err;
    }
    ~ImageVolume()
    {
        if (m_mounted)
            ::umount2(m_path.c_str(), MNT_DETACH);
    }
    ImageVolume(const ImageVolume&) = delete;
    ImageVolume& operator=(const ImageVolume&) = delete;

    bool mounted() const { return m_mounted; }
    const std::string& why() const { return m_why; }
    const std::string& path() const { return m_path; }
    // The folder that holds the mount point.
    const std::string& around() const { return m_folder.path(); }

private:
    KvTest::TempFolder m_folder;
    std::string m_path;
    bool m_mounted = false;
    std::string m_why;
};

// A file that cannot be moved out of its scratch folder is marked as kept for the user.
// Some file systems keep no full mode: FAT holds one read-only flag, and NTFS through
// ntfs-3g ignores a change of mode without an error. Where the mark is said to be made, no
// later run and no clean-up of the work folders takes the file.
TEST(UnsavedFileKeeper, AFileIsSaidToBeMarkedKeptOnlyWhereTheMarkHolds)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting the volumes needs root";
    if (const std::string missing = KvTest::firstMissingTool({"mkntfs", "ntfs-3g", "mkfs.vfat"}); !missing.empty())
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs it)";
    KvTest::TempFolder plain("keeper-plain");
    const ImageVolume ntfs({"mkntfs", "-F", "-Q", "-q"}, {"ntfs-3g", "-o", "umask=077"});
    // Only where the kernel mounts FAT.
    const bool fatKnown = readText("/proc/filesystems").find("\tvfat\n") != std::string::npos;
    const std::unique_ptr<ImageVolume> fat =
        fatKnown ? std::make_unique<ImageVolume>(std::vector<std::string>{"mkfs.vfat", "-F", "12"},
                                                 std::vector<std::string>{"mount", "-o", "loop,fmask=022,dmask=077"})
                 : nullptr;
    struct Case {
        const char* what;
        std::string root;
        // Whether the file system keeps the mark.
        bool marks;
    };
    std::vector<Case> cases = {{"a file system that keeps modes", plain.path(), true}};
    if (ntfs.mounted())
        cases.push_back({"NTFS through ntfs-3g, which ignores a change of mode", ntfs.path(), false});
    if (fat && fat->mounted())
        cases.push_back({"FAT, which keeps a read-only flag", fat->path(), true});
    if (cases.size() == 1)
        GTEST_SKIP() << "no NTFS nor FAT volume here: " << ntfs.why();

    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        const std::string scratch = test.root + "/.kvc.scratch";
        ASSERT_EQ(::mkdir(scratch.c_str(), 0700), 0) << std::strerror(errno);
        const std::string name = "KV0000000000000A01";
        const std::string bytes = std::string("photo on ") + test.what;
        writeText(scratch + "/" + name, bytes);
        ASSERT_EQ(::chmod((scratch + "/" + name).c_str(), 0600), 0);

        const int folder = ::open(scratch.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder, 0);
        const int marked = ScratchFileRules::markKeptForUser(folder, name);
        ::close(folder);
        EXPECT_EQ(marked == 0, test.marks) << std::strerror(marked);

        {
            KVApp::FolderScratchSource nextRun(scratch);
            EXPECT_TRUE(nextRun.holdAndClean()) << nextRun.getRefusal();
        }
        KvTest::TestWorkDirectories work;
        work.roots = {test.root};
        work.tempFolder = test.root;
        WorkVolume volume;
        volume.mountPoints = {test.root};
        work.setVolumes({volume});
        work.refresh();
        work.setScannedDevice();
        work.removeScratchFiles();
        if (marked == 0) {
            EXPECT_EQ(readText(scratch + "/" + name), bytes) << "said to be kept, the file was removed";
        }
    }
}

// The clean-ups of a run with the same scratch folder and of the program's work folders,
// after a run kept files in the scratch folder root/.kvc.scratch.
void cleanUpAfterwards(const std::string& root)
{
    {
        KVApp::FolderScratchSource nextRun(root + "/.kvc.scratch");
        EXPECT_TRUE(nextRun.holdAndClean()) << nextRun.getRefusal();
    }
    KvTest::TestWorkDirectories work;
    work.roots = {root};
    work.tempFolder = root;
    WorkVolume volume;
    volume.mountPoints = {root};
    work.setVolumes({volume});
    work.refresh();
    work.setScannedDevice();
    work.removeScratchFiles();
}

// A scratch folder that is a volume of its own (NTFS through ntfs-3g, which ignores a
// change of mode): no file can be moved out of it, so each stays under its found name and
// no mark holds. A found name that looks like a scratch file's, a name given twice, and no
// name at all still leave each file under a name no clean-up takes.
TEST(UnsavedFileKeeper, AFileKeptInItsScratchFolderNeverKeepsAScratchFilesName)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting the volume needs root";
    if (const std::string missing = KvTest::firstMissingTool({"mkntfs", "ntfs-3g"}); !missing.empty())
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs it)";
    const ImageVolume ntfs({"mkntfs", "-F", "-Q", "-q"}, {"ntfs-3g", "-o", "umask=077"}, ".kvc.scratch");
    if (!ntfs.mounted())
        KV_SKIP_OR_FAIL() << ntfs.why();
    const std::string scratch = ntfs.path();
    const std::vector<std::pair<const char*, std::string>> finds = {
        {"a found name like a scratch file's", "KV0123456789ABCDEF"},
        {"a name given twice, first", "IMG_0001.JPG"},
        {"a name given twice, second", "IMG_0001.JPG"},
        {"no name", ""},
    };
    std::vector<std::pair<std::string, std::string>> kept;
    {
        const Utils::UniqueFd held(::open(scratch.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(held.valid());
        KVApp::UnsavedFileKeeper keeper(ntfs.around() + "/2024-05-06 07.08", held.get(), scratch);
        for (std::size_t i = 0; i < finds.size(); ++i) {
            SCOPED_TRACE(finds[i].first);
            const std::string scratchName = "KV000000000000A00" + std::to_string(i);
            const std::string bytes = std::string("photo: ") + finds[i].first;
            writeText(scratch + "/" + scratchName, bytes);
            const KVApp::UnsavedFileKeeper::Kept one = keeper.keep(scratchName, finds[i].second);
            EXPECT_FALSE(one.moved) << "nothing can leave the volume";
            EXPECT_TRUE(one.marked);
            EXPECT_FALSE(ScratchFileRules::isScratchFileName(fs::path(one.path).filename()));
            kept.emplace_back(one.path, bytes);
        }
        keeper.finish();
    }
    cleanUpAfterwards(ntfs.around());
    for (const auto& [path, bytes] : kept)
        EXPECT_EQ(readText(path), bytes) << path << " is gone or changed";
}

// A run whose finds fill its scratch disk before the first is written whole (a scan finds
// files faster than its writer writes them), and which is then killed: each scratch file
// was made only with room for its find's line in the run's record, so the next run with
// that folder keeps every find written whole, bytes and all.
TEST(FolderScratchSource, AKilledRunThatFilledItsScratchDiskLeavesEveryFindToTheNextRun)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a small file system needs a tmpfs mount, which needs root";
    KvTest::SmallTmpfs small("64k", "scratchfs");
    if (!small.mounted())
        GTEST_SKIP() << small.why();
    const std::string folder = small.path() + "/.kvc.scratch";
    std::set<std::string> written;
    {
        KVApp::FolderScratchSource killed(folder);
        ASSERT_TRUE(killed.holdAndClean()) << killed.getRefusal();
        // Found: each gets its scratch file, its room reserved, until the disk is full.
        std::vector<std::unique_ptr<Files::File>> found;
        for (;;) {
            ASSERT_LT(found.size(), 64u) << "the scratch disk never filled";
            Utils::Result result = Utils::resOK;
            std::unique_ptr<Files::File> file = killed.createScratchFile(3000, result);
            if (!file) {
                EXPECT_EQ(result, Utils::resOutOfSpace);
                break;
            }
            found.push_back(std::move(file));
        }
        ASSERT_GT(found.size(), 2u);
        // Then written whole, one after the other, each recorded as it is.
        for (std::size_t i = 0; i < found.size(); ++i) {
            std::string bytes(3000, static_cast<char>('a' + i % 26));
            bytes.replace(0, 4, std::to_string(1000 + i));
            found[i]->seek(0, Utils::RandomAccessStream::seekBegin);
            ASSERT_EQ(found[i]->write(bytes.data(), static_cast<std::uint32_t>(bytes.size())), bytes.size());
            found[i]->close();
            FindRecord::Find find;
            find.extension = "jpg";
            killed.findWhole(*found[i], find);
            written.insert(bytes);
        }
        // Killed here: nothing of the run's end happens.
    }

    KVApp::FolderScratchSource next(folder);
    ASSERT_TRUE(next.holdAndClean()) << next.getRefusal();
    std::set<std::string> kept;
    for (const KVApp::FolderScratchSource::KeptFind& find : next.getKeptFinds())
        kept.insert(readText(find.kept.path));
    EXPECT_EQ(kept.size(), written.size()) << "finds of the killed run were lost";
    EXPECT_EQ(kept, written);
}

// A run killed before it saved: each find it named is kept under the last name the run gave
// it (the user's own included, and the suffix of a find in doubt), and a find it had not
// named yet (the run was killed before it showed it) gets the next counted name past every
// name the run gave, those of finds already saved and gone from the folder too: no kept
// name is one the run gave another find. All of them go into one folder, whose count the
// source tells.
TEST(FolderScratchSource, AKilledRunsFindsAreKeptUnderTheNamesItGaveThem)
{
    KvTest::TempFolder root("keepnames");
    const std::string folder = root / ".kvc.scratch";
    // The name each find gets from the run, in order; empty: never named.
    const std::vector<std::vector<std::string>> given = {
        {"File001.jpg", "Beach.jpg"}, {"File002.jpg"}, {"File003.jpg"}, {}, {"File005.jpg.partial"}, {}};
    std::vector<std::string> paths;
    {
        KVApp::FolderScratchSource killed(folder);
        ASSERT_TRUE(killed.holdAndClean()) << killed.getRefusal();
        for (std::size_t i = 0; i < given.size(); ++i) {
            Utils::Result result = Utils::resOK;
            std::unique_ptr<Files::File> file = killed.createScratchFile(5, result);
            ASSERT_TRUE(file) << Utils::resultName(result);
            const std::string bytes = "find" + std::to_string(i);
            file->seek(0, Utils::RandomAccessStream::seekBegin);
            ASSERT_EQ(file->write(bytes.data(), static_cast<std::uint32_t>(bytes.size())), bytes.size());
            file->close();
            // Named as the run shows it, before or after its bytes are whole.
            if (i % 2 == 0)
                for (const std::string& name : given[i])
                    killed.findNamed(file->getPathUtf8(), name);
            FindRecord::Find find;
            find.extension = "jpg";
            killed.findWhole(*file, find);
            if (i % 2 == 1)
                for (const std::string& name : given[i])
                    killed.findNamed(file->getPathUtf8(), name);
            paths.push_back(file->getPathUtf8());
        }
        // The third was saved: its scratch file went with the save.
        ASSERT_EQ(::unlink(paths[2].c_str()), 0);
        // Killed here: nothing of the run's end happens.
    }

    KVApp::FolderScratchSource next(folder);
    ASSERT_TRUE(next.holdAndClean()) << next.getRefusal();
    std::map<std::string, std::string> keptAs;
    for (const KVApp::FolderScratchSource::KeptFind& find : next.getKeptFinds()) {
        EXPECT_TRUE(find.kept.moved) << find.kept.path;
        keptAs[readText(find.kept.path)] = fs::path(find.kept.path).filename().string();
    }
    const std::map<std::string, std::string> expected = {{"find0", "Beach.jpg"},
                                                         {"find1", "File002.jpg"},
                                                         {"find3", "File004.jpg"},
                                                         {"find4", "File005.jpg.partial"},
                                                         {"find5", "File006.jpg"}};
    EXPECT_EQ(keptAs, expected);
    ASSERT_EQ(next.getKeptFolders().size(), 1u);
    EXPECT_EQ(next.getKeptFolders()[0].count, 5u);
    EXPECT_FALSE(next.getKeptFolders()[0].isScratchFolder);
    EXPECT_EQ(fs::path(next.getKeptFolders()[0].path).parent_path(), fs::path(root.path()))
        << "kept beside the scratch folder";
}

// A save that copies (its folder on another file system) names each copy, then removes the
// scratch files once the names are on disk: a run killed between the two leaves finds that
// were saved with their scratch files still there. The next start keeps only those whose
// very bytes are not in the run's save folder under the name the run gave them; the others'
// scratch files go. A file of the name with other bytes, or a link to the scratch file,
// proves no save.
TEST(FolderScratchSource, FindsAKilledSaveHadCopiedUnderTheirNamesAreNotKeptAgain)
{
    KvTest::TempFolder root("keepsaved");
    const std::string folder = root / ".kvc.scratch";
    const std::string saveDirectory = root / "Pictures";
    std::vector<std::string> paths;
    {
        KVApp::FolderScratchSource killed(folder);
        ASSERT_TRUE(killed.holdAndClean()) << killed.getRefusal();
        for (int i = 0; i < 6; ++i) {
            Utils::Result result = Utils::resOK;
            std::unique_ptr<Files::File> file = killed.createScratchFile(5, result);
            ASSERT_TRUE(file) << Utils::resultName(result);
            const std::string bytes = "find" + std::to_string(i);
            file->seek(0, Utils::RandomAccessStream::seekBegin);
            ASSERT_EQ(file->write(bytes.data(), static_cast<std::uint32_t>(bytes.size())), bytes.size());
            file->close();
            FindRecord::Find find;
            find.extension = "JPG";
            killed.findWhole(*file, find);
            killed.findNamed(file->getPathUtf8(), "File00" + std::to_string(i + 1) + ".JPG");
            paths.push_back(file->getPathUtf8());
        }
    }
    const Utils::UniqueFd held(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::vector<FindRecord::Vouched> vouched = FindRecord::vouchedIn(held.get());
    ASSERT_EQ(vouched.size(), 6u);
    const std::string saveFolder =
        saveDirectory + "/" + KVApp::SaveFolderName::make(Utils::toLocalBrokenDownTime(vouched[0].runStart), 1);
    fs::create_directories(saveFolder);
    // Saved: the first three. The fourth's name holds other bytes; the fifth's is a link to
    // its scratch file; the sixth was never copied.
    for (int i = 0; i < 3; ++i)
        writeText(saveFolder + "/File00" + std::to_string(i + 1) + ".JPG", "find" + std::to_string(i));
    writeText(saveFolder + "/File004.JPG", "other");
    fs::create_symlink(paths[4], saveFolder + "/File005.JPG");

    KVApp::FolderScratchSource next(folder);
    next.setSaveDirectory(saveDirectory);
    ASSERT_TRUE(next.holdAndClean()) << next.getRefusal();
    std::map<std::string, std::string> keptAs;
    for (const KVApp::FolderScratchSource::KeptFind& find : next.getKeptFinds())
        keptAs[readText(find.kept.path)] = fs::path(find.kept.path).filename().string();
    const std::map<std::string, std::string> expected = {
        {"find3", "File004.JPG"}, {"find4", "File005.JPG"}, {"find5", "File006.JPG"}};
    EXPECT_EQ(keptAs, expected);
    ASSERT_EQ(next.getKeptFolders().size(), 1u);
    EXPECT_EQ(next.getKeptFolders()[0].count, 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(fs::exists(paths[i])) << "the scratch file of a saved find stayed";
        EXPECT_EQ(readText(saveFolder + "/File00" + std::to_string(i + 1) + ".JPG"), "find" + std::to_string(i));
    }
    EXPECT_EQ(readText(saveFolder + "/File004.JPG"), "other");
    EXPECT_TRUE(FindRecord::recordsIn(held.get()).empty()) << "a spent record stayed";
}

// The folders of kept finds, found again at every start beside the scratch folders: only
// folders named as the keeper names them (and the scratch folder for the finds that stayed
// in it under their found names), with their files counted; then let go, only regular files,
// a link never. (Their save is KeptFindsSave's.)
TEST(KeptFindsFolder, KeptFoldersAreFoundAgainOrAreLetGo)
{
    KvTest::TempFolder root("keptfolders");
    const std::string cache = root / "cache";
    const std::string kept = cache + "/2024-05-06 07.08 unsaved";
    const std::string second = cache + "/2024-05-06 07.08 unsaved (2)";
    fs::create_directories(kept);
    fs::create_directories(second);
    fs::create_directories(cache + "/2024-05-06 07.08");
    fs::create_directories(cache + "/holiday unsaved");
    ASSERT_EQ(::mkdir((cache + "/.kvc.scratch").c_str(), 0700), 0);
    writeText(kept + "/File004.jpg", "four");
    writeText(kept + "/File005.jpg", "five");
    fs::create_symlink(kept + "/File004.jpg", kept + "/link.jpg");
    writeText(second + "/IMG_0001.JPG", "one");
    writeText(cache + "/2024-05-06 07.08/File009.jpg", "not kept: no folder of kept finds");
    writeText(cache + "/holiday unsaved/File010.jpg", "not kept: the user's folder");
    writeText(cache + "/.kvc.scratch/KV0123456789ABCDEF", "a scratch file");
    writeText(cache + "/.kvc.scratch/.kvfinds-0123456789ABCDEF", "kvfinds 1 0\n");
    writeText(cache + "/.kvc.scratch/IMG_0002.JPG", "stayed");

    const std::vector<KVApp::KeptFindsFolder::Found> found = KVApp::KeptFindsFolder::lookIn(cache);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].path, kept);
    EXPECT_EQ(found[0].count, 2u) << "a link is no kept file";
    EXPECT_EQ(found[1].path, second);
    EXPECT_EQ(found[1].count, 1u);
    EXPECT_EQ(found[2].path, cache + "/.kvc.scratch");
    EXPECT_EQ(found[2].count, 1u) << "scratch files and records are no kept files";
    EXPECT_TRUE(found[2].isScratchFolder);

    // Let go: the kept file of the scratch folder goes, its scratch file and record stay.
    KVApp::KeptFindsFolder::Outcome outcome = KVApp::KeptFindsFolder::letGo(cache + "/.kvc.scratch");
    EXPECT_EQ(outcome.done, 1u);
    EXPECT_FALSE(fs::exists(cache + "/.kvc.scratch/IMG_0002.JPG"));
    EXPECT_TRUE(fs::exists(cache + "/.kvc.scratch/KV0123456789ABCDEF"));
    EXPECT_TRUE(fs::exists(cache + "/.kvc.scratch/.kvfinds-0123456789ABCDEF"));
    EXPECT_EQ(readText(cache + "/holiday unsaved/File010.jpg"), "not kept: the user's folder");
    EXPECT_EQ(KVApp::KeptFindsFolder::lookIn(cache).size(), 2u);
}

// The finds' record this process holds open, its file put aside and /dev/full (which takes no
// byte) put under its descriptor instead, until mended (at the latest when this goes).
class RecordOnDevFull {
public:
    RecordOnDevFull()
    {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
            std::error_code unread;
            if (fs::read_symlink(entry.path(), unread).string().find("/.kvc.scratch/.kvfinds-") != std::string::npos)
                m_descriptor = std::stoi(entry.path().filename().string());
        }
        if (m_descriptor < 0)
            return;
        m_kept = ::dup(m_descriptor);
        const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        m_replaced = m_kept >= 0 && full >= 0 && ::dup2(full, m_descriptor) >= 0;
        if (full >= 0)
            ::close(full);
    }
    ~RecordOnDevFull() { mend(); }
    RecordOnDevFull(const RecordOnDevFull&) = delete;
    RecordOnDevFull& operator=(const RecordOnDevFull&) = delete;

    bool replaced() const { return m_replaced; }
    // Puts the record's file back under its descriptor; whether it is there.
    bool mend()
    {
        if (m_kept < 0)
            return false;
        const bool mended = !m_replaced || ::dup2(m_kept, m_descriptor) >= 0;
        ::close(m_kept);
        m_kept = -1;
        m_replaced = false;
        return mended;
    }

private:
    int m_descriptor = -1;
    int m_kept = -1;
    bool m_replaced = false;
};

// A record whose lines cannot be written (its file replaced, under its descriptor, by
// /dev/full, which takes no byte): the next scratch file is refused, and the scan pauses for
// it. A line of a find still in hand fails after that refusal; the user mends the cause and
// resumes: the first scratch file asked for after the resume is made, not refused for that
// line once more.
TEST(FolderScratchSource, TheFirstScratchFileAfterAResumeTriesTheMendedRecordAnew)
{
    KvTest::TempFolder root("recordmend");
    KVApp::FolderScratchSource source(root / ".kvc.scratch");
    ASSERT_TRUE(source.holdAndClean()) << source.getRefusal();
    Utils::Result result = Utils::resOK;
    std::vector<std::unique_ptr<Files::File>> found;
    for (int i = 0; i < 2; ++i) {
        found.push_back(source.createScratchFile(10, result));
        ASSERT_TRUE(found.back()) << Utils::resultName(result);
    }
    RecordOnDevFull record;
    ASSERT_TRUE(record.replaced()) << "no record is open";

    FindRecord::Find find;
    find.extension = "jpg";
    EXPECT_NE(source.findBegun(*found[0], find), 0) << "a line went into /dev/full";
    EXPECT_FALSE(source.createScratchFile(10, result)) << "a scratch file after a failed line";
    // Paused; a find in hand fails its line meanwhile.
    EXPECT_NE(source.findBegun(*found[1], find), 0);
    // Mended, then resumed.
    ASSERT_TRUE(record.mend());
    source.retryRecords();
    std::unique_ptr<Files::File> next = source.createScratchFile(10, result);
    EXPECT_TRUE(next) << "the first scratch file after the resume was refused: " << Utils::resultName(result);
    if (next) {
        EXPECT_EQ(source.findBegun(*next, find), 0);
    }
    EXPECT_EQ(source.getRecordFailureCount(), 2u) << "each line that failed is counted";
}

// A find whose line as whole fails is whole all the same and stays: its begun line keeps it
// should the run be killed. The failure refuses the next scratch file, as any failed line
// does, but counts no find let go, so the notice does not tell of one that is in the list.
TEST(FolderScratchSource, AWholeLineThatFailsRefusesTheNextFileButLetsNoFindGo)
{
    KvTest::TempFolder root("recordwhole");
    KVApp::FolderScratchSource source(root / ".kvc.scratch");
    ASSERT_TRUE(source.holdAndClean()) << source.getRefusal();
    Utils::Result result = Utils::resOK;
    std::unique_ptr<Files::File> found = source.createScratchFile(10, result);
    ASSERT_TRUE(found) << Utils::resultName(result);
    FindRecord::Find find;
    find.extension = "jpg";
    ASSERT_EQ(source.findBegun(*found, find), 0);
    RecordOnDevFull record;
    ASSERT_TRUE(record.replaced()) << "no record is open";

    source.findWhole(*found, find);
    EXPECT_EQ(source.getRecordFailureCount(), 0u) << "a whole find was counted as let go";
    EXPECT_NE(source.getRecordError(), 0);
    EXPECT_FALSE(source.createScratchFile(10, result)) << "a scratch file after a failed line";
    EXPECT_TRUE(fs::exists(found->getPathUtf8())) << "the whole find was removed";
}

// Finds cancelled one after another (a scan's false starts) each give back the room their
// line in the record had reserved: a small scratch disk takes file after file, where the
// room of the lines that never came used to fill it.
TEST(FolderScratchSource, CancelledFindsLeaveTheirRecordRoomToTheNext)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a small file system needs a tmpfs mount, which needs root";
    KvTest::SmallTmpfs small("64k", "scratchfs");
    if (!small.mounted())
        GTEST_SKIP() << small.why();
    KVApp::FolderScratchSource source(small.path() + "/.kvc.scratch");
    ASSERT_TRUE(source.holdAndClean()) << source.getRefusal();
    for (int find = 0; find < 400; ++find) {
        Utils::Result result = Utils::resOK;
        std::unique_ptr<Files::File> file = source.createScratchFile(4000, result);
        ASSERT_TRUE(file) << "find " << find << ": " << static_cast<int>(result);
        source.letGo(std::move(file), 0);
    }
}

// A scratch file let go before its find was whole is removed only where it is proven the
// file the run made and never whole: in a folder the run holds (the folder renamed since
// included), under its name, with its device and inode. A file put under its name since, a
// find recorded whole, and a name the run never made all stay.
TEST(FolderScratchSource, OnlyAFileTheRunMadeAndNeverFinishedIsRemovedWhenLetGo)
{
    KvTest::TempFolder root("let-go");
    const std::string folder = root / ".kvc.scratch";
    KVApp::FolderScratchSource source(folder);
    ASSERT_TRUE(source.holdAndClean()) << source.getRefusal();
    const auto make = [&source] {
        Utils::Result result = Utils::resOK;
        std::unique_ptr<Files::File> file = source.createScratchFile(100, result);
        EXPECT_TRUE(file) << static_cast<int>(result);
        return file;
    };
    std::unique_ptr<Files::File> unfinished = make(), replaced = make(), whole = make(), moved = make();
    ASSERT_TRUE(unfinished && replaced && whole && moved);
    const std::string replacedName = fs::path(replaced->getPathUtf8()).filename();
    const std::string wholeName = fs::path(whole->getPathUtf8()).filename();
    const std::string movedName = fs::path(moved->getPathUtf8()).filename();
    // Another file under a scratch file's name: not the one the run made.
    replaced->close();
    ASSERT_EQ(::unlink(replaced->getPathUtf8().c_str()), 0);
    writeText(replaced->getPathUtf8(), "the user's");
    whole->close();
    source.findWhole(*whole, FindRecord::Find{});
    const std::string planted = folder + "/KV00000000000000AB";
    writeText(planted, "never made by the run");

    source.letGo(std::move(unfinished), 0);
    source.letGo(std::move(replaced), 0);
    source.letGo(std::move(whole), 0);
    source.letGo(std::make_unique<Files::File>(planted), 0);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (ScratchFileRules::isScratchFileName(entry.path().filename()))
            names.insert(entry.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{replacedName, wholeName, movedName, "KV00000000000000AB"}));
    EXPECT_EQ(readText(folder + "/" + replacedName), "the user's");

    // Its folder renamed: the file is let go where the folder now is, and the run counts it
    // among the finds whose bytes could not be written.
    moved->close();
    fs::rename(folder, root / "renamed");
    source.letGo(std::move(moved), ENOENT);
    EXPECT_FALSE(fs::exists(root / "renamed" + "/" + movedName));
    EXPECT_TRUE(source.wasMovedAway());
    EXPECT_EQ(source.getUnwritten().finds, 1u);
    EXPECT_EQ(source.getUnwritten().removed, 1u);
}

// Runs work on a thread of its own on which statx fails with EPERM, as in a sandbox whose
// seccomp filter does not know the call (the filter stays with that thread and goes with
// it); without the filter when denied is false. False when the filter cannot be set.
bool runWithStatxDenied(bool denied, const std::function<void()>& work)
{
    bool filtered = !denied;
    std::thread thread([&] {
        if (denied) {
            sock_filter filter[] = {
                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_statx, 0, 1),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            };
            sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
            filtered = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                       ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
        }
        if (filtered)
            work();
    });
    thread.join();
    return filtered;
}

// Where statx fails (a sandbox's seccomp filter, EPERM; an old kernel) the run looks at its
// scratch files through fstat, which tells no birth time: where the file system may keep
// one, nothing proves a file the one the run made, whether statx failed when the file was
// made, after, or throughout. A find let go before it was whole then stays rather than go
// unproven, and a find written whole, its run killed, is still kept by the next run, bytes
// and all (in doubt, its line "begun" the one that vouches for it).
TEST(FolderScratchSource, WhereStatxFailsNoFileIsRemovedUnprovenAndAKilledRunsFindIsKept)
{
    struct Row {
        const char* what;
        bool deniedWhileMade;
        bool deniedAfter;
    };
    for (const Row& row : {Row{"denied throughout", true, true}, Row{"denied while the files were made", true, false},
                           Row{"denied after the files were made", false, true}}) {
        SCOPED_TRACE(row.what);
        KvTest::TempFolder root("statx-denied");
        const std::string folder = root / ".kvc.scratch";
        const std::string whole(3000, 'w');
        std::string cancelledName;
        {
            KVApp::FolderScratchSource killed(folder);
            ASSERT_TRUE(killed.holdAndClean()) << killed.getRefusal();
            std::unique_ptr<Files::File> found, cancelled;
            // Made, and the first of their bytes written, as the scan's writer does.
            const auto make = [&] {
                for (std::unique_ptr<Files::File>* file : {&found, &cancelled}) {
                    Utils::Result result = Utils::resOK;
                    *file = killed.createScratchFile(whole.size(), result);
                    if (!*file)
                        return;
                    FindRecord::Find find;
                    find.extension = "jpg";
                    killed.findBegun(**file, find);
                    (*file)->seek(0, Utils::RandomAccessStream::seekBegin);
                    (*file)->write(whole.data(), 1000);
                }
            };
            if (!runWithStatxDenied(row.deniedWhileMade, make))
                GTEST_SKIP() << "no seccomp filter can be set here";
            ASSERT_TRUE(found && cancelled);
            cancelledName = fs::path(cancelled->getPathUtf8()).filename();
            // The one written whole and said so; the other let go, never whole.
            ASSERT_TRUE(runWithStatxDenied(row.deniedAfter, [&] {
                found->write(whole.data() + 1000, static_cast<std::uint32_t>(whole.size() - 1000));
                found->close();
                FindRecord::Find find;
                find.extension = "jpg";
                killed.findWhole(*found, find);
                killed.letGo(std::move(cancelled), 0);
            }));
            EXPECT_TRUE(fs::exists(folder + "/" + cancelledName)) << "removed, though nothing proved it the run's";
            // Killed here: nothing of the run's end happens.
        }

        KVApp::FolderScratchSource next(folder);
        ASSERT_TRUE(next.holdAndClean()) << next.getRefusal();
        std::multiset<std::string> kept;
        for (const KVApp::FolderScratchSource::KeptFind& find : next.getKeptFinds())
            kept.insert(readText(find.kept.path));
        EXPECT_EQ(kept.count(whole), 1u) << "the find the killed run wrote whole was lost";
    }
}

} // namespace
