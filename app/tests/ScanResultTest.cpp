// The scan result: items from scan events, their names, states and scratch files.

#include "app/src/Scan/ScanResult.h"
#include "app/src/Scan/ScanResultEventHandler.h"
#include "app/src/Scan/ScanThreadEvent.h"
#include "core/src/File.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypes.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using KVApp::ScanResult;
using KVApp::ScanResultItem;

// Records what the result asks of a cache.
class RecordingCache : public KVApp::ScanImageCache {
public:
    // Only the key is kept in the record; the other arguments are dropped, so tests compare
    // entries such as "add /s/photo".
    void addImage(const std::string& key, const std::string&, std::uint32_t) override { calls.push_back("add " + key); }
    void removeImage(const std::string& key) override { calls.push_back("remove " + key); }
    void setImageFile(const std::string& key, const std::string& path) override
    {
        calls.push_back("file " + key + " " + path);
    }
    void requestImageData(const std::string& key) override { calls.push_back("request " + key); }
    void cancelImageData(const std::string& key) override { calls.push_back("cancel " + key); }
    // Reports success without leaving an entry, so touches never show up in the call lists that
    // tests compare whole.
    bool touchItem(const std::string&) override { return true; }
    void handleImageData() override {}
    std::uint32_t getImageWidth() const override { return 96; }
    std::uint32_t getImageHeight() const override { return 72; }
    // The default of 4u << 20 is 4,194,304 bytes, or 4 MiB; the field is public, so a test may set
    // another value.
    std::uint64_t getBudgetBytes() const override { return budget; }
    std::vector<std::string> calls;
    std::uint64_t budget = 4u << 20;
};

// Keeps just the width of the image it was made from, which is enough for a test to tell that its
// own view reached the maker.
class StandInBitmap : public KVApp::ScanBitmap {
public:
    explicit StandInBitmap(std::uint32_t width) : width(width) {}
    std::uint32_t width;
};

// Builds the bitmap from the view's width alone and does not read the pixels, so no graphics
// toolkit is needed here.
class StandInMaker : public KVApp::ScanBitmapMaker {
public:
    KVApp::ScanBitmapRef toBitmap(const KVApp::ScanImageView& image) override
    {
        return std::make_shared<StandInBitmap>(image.width);
    }
};

// Writes each event as a word and the item's display name at the moment of the call. A "renamed"
// entry therefore holds the new name if the name changes before the handler is told, which the
// tests rely on. The item must still be alive during itemRemoved, since its name is read there
// too.
struct Log : KVApp::ScanResultEventHandler {
    void itemAdded(ScanResultItem* item) override { add("added", item); }
    void itemChanged(ScanResultItem* item) override { add("changed", item); }
    void thumbnailChanged(ScanResultItem* item) override { add("thumbnail", item); }
    void previewChanged(ScanResultItem* item) override { add("preview", item); }
    void itemRemoved(ScanResultItem* item) override { add("removed", item); }
    void itemRenamed(ScanResultItem* item) override { add("renamed", item); }
    void add(const std::string& what, ScanResultItem* item) { calls.push_back(what + " " + item->getDisplayName()); }
    std::vector<std::string> calls;
};

// Puts a result together with recording caches and a log, and feeds it scan events through short
// helpers. The scratch path serves as the key throughout: the helpers look the item up by it, and
// complete() names the same path to reach an item found earlier.
struct ResultRig {
    ResultRig()
    {
        auto thumbs = std::make_unique<RecordingCache>();
        auto previews = std::make_unique<RecordingCache>();
        // The plain pointers are taken before the caches are moved into the result. The result
        // owns the caches from then on, so these pointers are good only as long as it lives.
        thumbnails = thumbs.get();
        previewCache = previews.get();
        result = std::make_unique<ScanResult>(std::move(thumbs), std::move(previews), &maker);
        result->setEventHandler(&log);
    }
    // A find by content has a type and a size but no name, so the result has to make one up. The
    // new item is fetched back by its path.
    ScanResultItem* content(std::uint32_t type, const std::string& path)
    {
        KVApp::ScanThreadEventFileRecoverableContent event;
        event.fileType = static_cast<std::int32_t>(type);
        event.scratchPath = path;
        event.size = 10;
        result->handleEvent(event);
        return result->findItem(path);
    }
    // A find with a name from the file system. The verdict is left at its default, which the tests
    // below count as a whole file, in contrast to doubtful().
    ScanResultItem* named(const std::string& name, const std::string& path)
    {
        KVApp::ScanThreadEventFileRecoverableFileSystem event;
        event.name = name;
        event.scratchPath = path;
        result->handleEvent(event);
        return result->findItem(path);
    }
    // Found by name, with bytes the engine could not vouch for.
    ScanResultItem* doubtful(const std::string& name, const std::string& path)
    {
        KVApp::ScanThreadEventFileRecoverableFileSystem event;
        event.name = name;
        event.scratchPath = path;
        event.verdict = FileInf::FindVerdict::notVerified("its volume is not confirmed");
        result->handleEvent(event);
        return result->findItem(path);
    }
    // Finishes the copy of a file found earlier under the same path. The event takes ownership of
    // file through its unique pointer, so the caller must pass one made with new and must not
    // delete it. With holes set, the verdict turns against the file even if it was found without
    // doubt.
    void complete(const std::string& path, FileInf::FileTypeId type, Files::File* file = nullptr, bool holes = false)
    {
        KVApp::ScanThreadEventFileRecoveryCompleted event;
        event.scratchPath = path;
        if (holes)
            event.verdict = FileInf::FindVerdict::contradicted(FileInf::FindVerdict::kUnknown, "some of its blocks could not be read");
        event.fileInfo = std::make_unique<FileInf::FileInfo>();
        event.fileInfo->setFileType(type);
        event.scratchFile.reset(file);
        result->handleEvent(event);
    }
    // The order of these members matters. They are destroyed from last to first, so the result
    // goes while the maker and the log it points to still exist.
    StandInMaker maker;
    RecordingCache* thumbnails;
    RecordingCache* previewCache;
    Log log;
    std::unique_ptr<ScanResult> result;
};

// The number counts per extension, not per file type: JFIF and Exif files share JPG, so the third
// find is File002.JPG, while the PNG between them has its own File001. The loop adds 998 more to
// those two, 1000 in all, and shows that the three digits are a minimum width and not a limit.
TEST(ScanResultNames, ContentFindsAreNumberedPerExtension)
{
    ResultRig rig;
    EXPECT_EQ(rig.content(FileInf::ftJFIFJPEG, "/s/1")->getDisplayName(), "File001.JPG");
    EXPECT_EQ(rig.content(FileInf::ftPNG, "/s/2")->getDisplayName(), "File001.PNG");
    EXPECT_EQ(rig.content(FileInf::ftExifJPEG, "/s/3")->getDisplayName(), "File002.JPG");
    for (int i = 4; i <= 1001; ++i)
        rig.content(FileInf::ftJFIFJPEG, "/s/" + std::to_string(i));
    EXPECT_EQ(rig.result->findItem("/s/1001")->getDisplayName(), "File1000.JPG");
}

// All cases go through one result, so their order counts. "PHOTO.JPG" clashes with "photo.jpg"
// whatever the case and gets " (1)", but keeps its own letters. A leading "?" is filled in when
// the rest of the name fits a known camera pattern: "?VI_0007" becomes AVI for an .AVI file, but
// only "_" for a .MOV. Shell characters stay as they are. Each broken byte becomes one "_", while
// the two-byte control character becomes a single one. The last "?" turns into "_", which ".."
// already took, hence "_ (1)".
TEST(ScanResultNames, FoundNamesAreRepairedMadeUniqueAndKeptInsideTheFolder)
{
    const struct {
        const char* found;
        const char* shown;
    } cases[] = {
        {"photo.jpg", "photo.jpg"},
        {"PHOTO.JPG", "PHOTO (1).JPG"},
        {"photo.jpg", "photo (2).jpg"},
        {"?MG_0001.JPG", "IMG_0001.JPG"},
        {"?SC00042.JPG", "DSC00042.JPG"},
        {"?VI_0007.AVI", "AVI_0007.AVI"},
        {"?VI_0007.MOV", "_VI_0007.MOV"},
        {"..", "_"},
        {".bashrc", "_bashrc"},
        {"a\\b.jpg", "a_b.jpg"},
        {"a/b", "a_b"},
        {"${X}.jpg", "${X}.jpg"},
        {"$(rm -rf x).png", "$(rm -rf x).png"},
        {"tab\there.txt", "tab_here.txt"},
        {"bad\xff\xfe.jpg", "bad__.jpg"},
        {"c1\xc2\x85.jpg", "c1_.jpg"},
        {"", "File001"},
        {"?", "_ (1)"},
    };
    ResultRig rig;
    int n = 0;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.found);
        // A new path for each case makes each find an item of its own, even where the found name
        // repeats.
        ScanResultItem* item = rig.named(test.found, "/s/" + std::to_string(++n));
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->getDisplayName(), test.shown);
        EXPECT_EQ(item->getDisplayName().find('/'), std::string::npos);
    }
}

TEST(ScanResultNames, ALongNameIsCutTo255BytesKeepingItsExtension)
{
    ResultRig rig;
    // 305 bytes in all, so the stem has to lose at least 50 for the name to fit into 255.
    const std::string longName = std::string(300, 'a') + ".jpeg";
    const std::string first = rig.named(longName, "/s/1")->getDisplayName();
    const std::string second = rig.named(longName, "/s/2")->getDisplayName();
    EXPECT_LE(first.size(), 255u);
    EXPECT_LE(second.size(), 255u);
    EXPECT_EQ(first.substr(first.size() - 5), ".jpeg");
    // The number goes between the stem and the extension, so the stem is cut further to make room
    // for it: " (1).jpeg" is 9 bytes.
    EXPECT_EQ(second.substr(second.size() - 9), " (1).jpeg");
    // Cut on a character boundary: a 2-byte character across the limit goes whole.
    std::string wide;
    // 200 characters of two bytes each make 400 bytes. With ".txt" taking 4, 251 bytes are left
    // for the stem, an odd number: a cut by bytes alone would split a character. The stem must
    // therefore have an even length, 250 at most.
    for (int i = 0; i < 200; ++i)
        wide += "\xc3\xa4";
    const std::string cut = rig.named(wide + ".txt", "/s/3")->getDisplayName();
    EXPECT_LE(cut.size(), 255u);
    EXPECT_EQ(cut.substr(cut.size() - 4), ".txt");
    EXPECT_EQ((cut.size() - 4) % 2, 0u);
    // Files in doubt are saved with ".partial" added: that name fits too, however far the
    // series has gone.
    const std::string doubtName = std::string(300, 'd') + ".jpeg";
    // 120 finds of one name carry the series into three digits, where the number itself takes more
    // room. ".partial" is 8 bytes, so the shown name may have no more than 247.
    for (int i = 0; i < 120; ++i) {
        const std::string shown = rig.doubtful(doubtName, "/s/d" + std::to_string(i))->getDisplayName();
        ASSERT_LE(shown.size() + std::strlen(".partial"), 255u) << shown;
    }
}

// Deleting an item takes it out of the result and gives its name back. The lowest free number is
// used next: after File001 goes, the next PNG gets 001, and the one after that 003, since 002 is
// still held.
TEST(ScanResultNames, FreedNamesAreUsedAgainAndRenamesFollowTheNameIndex)
{
    ResultRig rig;
    ScanResultItem* one = rig.content(FileInf::ftPNG, "/s/1");
    rig.content(FileInf::ftPNG, "/s/2");
    delete one;
    EXPECT_EQ(rig.content(FileInf::ftPNG, "/s/3")->getDisplayName(), "File001.PNG");
    EXPECT_EQ(rig.content(FileInf::ftPNG, "/s/4")->getDisplayName(), "File003.PNG");

    ScanResultItem* item = rig.result->findItem("/s/4");
    EXPECT_TRUE(item->rename("file003.png")) << "its own name in other letters";
    // A refused rename changes nothing: the item keeps the name from the rename before it.
    EXPECT_FALSE(item->rename("FILE002.PNG")) << "another item's name in any case";
    EXPECT_EQ(item->getDisplayName(), "file003.png");
    EXPECT_TRUE(item->rename("holiday.png"));
    // The rename to holiday.png gave up 003, and 001 and 002 are held, so the new find gets 003
    // again.
    EXPECT_EQ(rig.content(FileInf::ftPNG, "/s/5")->getDisplayName(), "File003.PNG");
}

// The name a file is saved under: NAME.partial for a file in doubt. No two items may end
// up with the same one, whatever the order they come in; a file's own found name wins over
// a name made by adding the suffix, and a name passed over only for its suffixed form stays
// free for the next file. The plain name goes to a whole file, whether it comes before or
// after the files in doubt of that name.
TEST(ScanResultNames, SavedNamesOfFilesInDoubtAreUniqueToo)
{
    // One find of a case. The shown name is the one held at the end, which may differ from the one
    // given at first, because a later find can move an earlier file.
    struct Find {
        const char* found;
        bool doubtful; // when found; "holes" comes in doubt only when its copy is done
        bool holes;
        const char* shown; // after every find of the case
    };
    // In the case of two files in doubt and a whole one, the first takes A.JPG and the second A
    // (1).JPG. When the whole file comes, it gets A.JPG, and the first moves to A (2).JPG because
    // (1) is taken. That gives one rename event, with the new name. The list renamed holds these
    // events in order; where it is empty, the files in doubt got their final names at once.
    const struct {
        const char* what;
        std::vector<Find> finds;
        std::vector<std::string> renamed;
    } cases[] = {
        {"a found name moves a doubtful file out of the way",
         {{"IMG.JPG", true, false, "IMG (1).JPG"}, {"IMG.JPG.partial", false, false, "IMG.JPG.partial"}},
         {"renamed IMG (1).JPG"}},
        {"a doubtful file passes a taken saved name, and the plain name stays free",
         {{"IMG.JPG.partial", false, false, "IMG.JPG.partial"},
          {"img.jpg", true, false, "img (1).jpg"},
          {"IMG.JPG", false, false, "IMG.JPG"}},
         {}},
        {"a file that comes in doubt once copied moves",
         {{"IMG.JPG", false, true, "IMG (1).JPG"}, {"IMG.JPG.partial", false, false, "IMG.JPG.partial"}},
         {"renamed IMG (1).JPG"}},
        {"two files in doubt of one name, and a whole one",
         {{"A.JPG", true, false, "A (2).JPG"}, {"A.JPG", true, false, "A (1).JPG"}, {"A.JPG", false, false, "A.JPG"}},
         {"renamed A (2).JPG"}},
        {"a file in doubt never takes the plain name from a whole one",
         {{"A.JPG", false, false, "A.JPG"}, {"a.jpg", true, false, "a (1).jpg"}, {"A.JPG", false, false, "A (2).JPG"}},
         {}},
        {"a whole file that comes in doubt once copied keeps its name until a whole one comes",
         {{"A.JPG", false, true, "A (2).JPG"}, {"A.JPG", true, false, "A (1).JPG"}, {"A.JPG", false, false, "A.JPG"}},
         {"renamed A (2).JPG"}},
        {"a doubtful file's saved name beside its own suffixed name in doubt",
         {{"B.JPG", true, false, "B (1).JPG"}, {"B.JPG.partial", true, false, "B.JPG.partial"}},
         {"renamed B (1).JPG"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        ResultRig rig;
        std::vector<ScanResultItem*> items;
        for (const Find& find : test.finds) {
            const std::string path = "/s/" + std::to_string(items.size());
            items.push_back(find.doubtful ? rig.doubtful(find.found, path) : rig.named(find.found, path));
            ASSERT_NE(items.back(), nullptr);
            // Completed in order of finding, the one in doubt once copied with holes.
            rig.complete(path, FileInf::ftJFIFJPEG, nullptr, find.holes);
        }
        std::set<std::string> saved;
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i]->getDisplayName(), test.finds[i].shown) << test.finds[i].found;
            // Builds the name a save would use and lowers its letters, so that two names differing
            // only in case count as the same file. The cast to unsigned char is needed because
            // tolower is undefined for negative values.
            std::string name = items[i]->getDisplayName() + (items[i]->isInDoubt() ? ".partial" : "");
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            EXPECT_TRUE(saved.insert(name).second) << "saved twice as " << name;
        }
        // The log also holds other events, so only entries that begin with "renamed " are
        // compared.
        std::vector<std::string> renamed;
        for (const std::string& call : rig.log.calls)
            if (call.rfind("renamed ", 0) == 0)
                renamed.push_back(call);
        EXPECT_EQ(renamed, test.renamed);
    }
}

// A name the user gave a file in doubt stays his: no file found later takes it, whether it
// was the plain name of a whole file or that name with the suffix.
TEST(ScanResultNames, AUsersNameIsNotTakenByAFileFoundLater)
{
    ResultRig rig;
    // Three files in doubt whose names would normally give way to a whole file. The renames below
    // turn them into names chosen by the user, which hold their place.
    ScanResultItem* holiday = rig.doubtful("A.JPG", "/s/1");
    ScanResultItem* ownName = rig.doubtful("B.JPG", "/s/2");
    ScanResultItem* suffixed = rig.doubtful("C.JPG", "/s/3");
    ASSERT_TRUE(holiday->rename("holiday.jpg"));
    // Even a change of letter case alone counts as the user's choice: the whole B.JPG found later
    // has to become B (1).JPG.
    ASSERT_TRUE(ownName->rename("b.jpg")) << "its own name in other letters";
    ASSERT_TRUE(suffixed->rename("D.JPG"));
    // Emptied here so that the check at the end sees only what the later finds bring about.
    rig.log.calls.clear();

    EXPECT_EQ(rig.named("HOLIDAY.JPG", "/s/4")->getDisplayName(), "HOLIDAY (1).JPG");
    EXPECT_EQ(rig.named("B.JPG", "/s/5")->getDisplayName(), "B (1).JPG");
    // D.JPG in doubt is saved as D.JPG.partial, so that name is taken as well. The found file's
    // extension is ".partial", and the number goes in front of it.
    EXPECT_EQ(rig.named("D.JPG.partial", "/s/6")->getDisplayName(), "D.JPG (1).partial");
    EXPECT_EQ(holiday->getDisplayName(), "holiday.jpg");
    EXPECT_EQ(ownName->getDisplayName(), "b.jpg");
    EXPECT_EQ(suffixed->getDisplayName(), "D.JPG");
    for (const std::string& call : rig.log.calls)
        EXPECT_NE(call.rfind("renamed ", 0), 0u) << call;
}

// Renames keep the saved names apart as well, and a file in doubt that goes frees both names.
TEST(ScanResultNames, RenamesAndRemovalsFollowTheSavedNamesOfFilesInDoubt)
{
    ResultRig rig;
    ScanResultItem* doubtful = rig.doubtful("IMG.JPG", "/s/1");
    ScanResultItem* whole = rig.named("DSC.JPG", "/s/2");
    ScanResultItem* other = rig.named("X.JPG.partial", "/s/3");
    EXPECT_FALSE(whole->rename("img.jpg.PARTIAL")) << "the saved name of a file in doubt";
    EXPECT_FALSE(doubtful->rename("X.JPG")) << "its saved name would be another file's";
    EXPECT_EQ(doubtful->getDisplayName(), "IMG.JPG");
    // The item's own entries do not stand in its way. From here its saved name is
    // IMG.JPG.partial.partial.
    EXPECT_TRUE(doubtful->rename("IMG.JPG.partial")) << "its own saved name, with the suffix once more";
    // Moves both entries of the item at once: Y.JPG and Y.JPG.partial are now held, and the IMG
    // names are free for the next rename.
    EXPECT_TRUE(doubtful->rename("Y.JPG"));
    EXPECT_TRUE(whole->rename("IMG.JPG.partial")) << "given up by the rename";
    EXPECT_FALSE(other->rename("y.jpg.partial"));
    delete doubtful;
    EXPECT_TRUE(other->rename("Y.JPG.partial")) << "given up by the removal";
    // The plain name was freed by the removal too. The other file's Y.JPG.partial is no obstacle,
    // since a whole file is saved without the suffix.
    EXPECT_EQ(rig.named("Y.JPG", "/s/4")->getDisplayName(), "Y.JPG");
}

// Follows an image through its states: none after completion, failed, loaded, and none again once
// its data expires. A sound file is marked unsupported as soon as its type is known from the
// completion.
TEST(ScanResult, CompletionRegistersImagesAndNonImagesAreUnsupported)
{
    ResultRig rig;
    ScanResultItem* photo = rig.content(FileInf::ftJFIFJPEG, "/s/photo");
    ScanResultItem* sound = rig.content(FileInf::ftWAV, "/s/sound");
    rig.complete("/s/photo", FileInf::ftJFIFJPEG);
    rig.complete("/s/sound", FileInf::ftWAV);
    EXPECT_EQ(photo->getStatus(), ScanResultItem::stCompleted);
    EXPECT_EQ(photo->getThumbnailState(), ScanResultItem::isNone);
    EXPECT_EQ(sound->getThumbnailState(), ScanResultItem::isUnsupported);
    EXPECT_EQ(sound->getPreviewState(), ScanResultItem::isUnsupported);
    // Asking for a preview normally may lead to a request to the cache; for an unsupported item
    // the list below must hold the two "add" entries and no "request".
    sound->getPreview();
    EXPECT_EQ(rig.previewCache->calls, (std::vector<std::string>{"add /s/photo", "add /s/sound"}))
        << "no decode is asked for a non-image";

    // Decoder outcomes; a success without an image is a failure, not a crash.
    photo->requestThumbnail();
    rig.result->imageDataAvailable(rig.thumbnails, "/s/photo", KVApp::sioSuccess, nullptr);
    EXPECT_EQ(photo->getThumbnailState(), ScanResultItem::isFailed);
    // 4 x 3 x 2 gives 24 bytes. The view only points into this buffer, so the vector has to
    // outlive the calls that use it.
    std::vector<std::uint8_t> pixels(4 * 3 * 2);
    KVApp::ScanImageView view{4, 2, 24, 12, pixels.data()};
    // A failure is not final: a later success with an image replaces it.
    rig.result->imageDataAvailable(rig.thumbnails, "/s/photo", KVApp::sioSuccess, &view);
    EXPECT_EQ(photo->getThumbnailState(), ScanResultItem::isLoaded);
    ASSERT_TRUE(photo->getThumbnail());
    EXPECT_EQ(static_cast<const StandInBitmap&>(*photo->getThumbnail()).width, 4u);
    // Expired data is not an error, so the state goes back to none and not to failed.
    rig.result->imageDataExpired(rig.thumbnails, "/s/photo");
    EXPECT_EQ(photo->getThumbnailState(), ScanResultItem::isNone);
    // A key without an item has to be ignored. There is no expectation here; the test passes if
    // the call returns.
    rig.result->imageDataAvailable(rig.thumbnails, "/s/unknown", KVApp::sioSuccess, &view);
}

// A file with blocks the medium would not give holds zeros there: whatever found it, it is
// never taken for whole (the save then writes it as NAME.partial and counts it apart).
TEST(ScanResult, AFileWithUnreadableBlocksIsNotVerified)
{
    ResultRig rig;
    ScanResultItem* whole = rig.content(FileInf::ftJFIFJPEG, "/s/whole");
    ScanResultItem* holed = rig.content(FileInf::ftJFIFJPEG, "/s/holed");
    ScanResultItem* named = rig.named("IMG_0001.JPG", "/s/named");
    rig.complete("/s/whole", FileInf::ftJFIFJPEG);
    rig.complete("/s/holed", FileInf::ftJFIFJPEG, nullptr, true);
    rig.complete("/s/named", FileInf::ftJFIFJPEG, nullptr, true);
    EXPECT_FALSE(whole->isInDoubt());
    EXPECT_TRUE(holed->isInDoubt());
    EXPECT_TRUE(named->isInDoubt());
    // Doubt and status are separate: the copy did finish, though its content has gaps.
    EXPECT_EQ(holed->getStatus(), ScanResultItem::stCompleted);
}

TEST(ScanResult, ACancelledItemFailsItsImagesAndItsDestructionDeletesTheScratchFile)
{
    // Declared before the rig, so the folder goes last, after the result has dropped its items and
    // their scratch files.
    KvTest::TempFolder folder("kv-result");
    ResultRig rig;
    const std::string path = folder / "KV0000000000000001";
    // Handed over through complete() below, after which the result side owns it and this function
    // must not delete it.
    auto* file = new Files::File(path);
    ASSERT_TRUE(file->createNew());
    ScanResultItem* kept = rig.content(FileInf::ftPNG, path);
    rig.complete(path, FileInf::ftPNG, file);
    EXPECT_TRUE(kept->hasScratchFile());

    ScanResultItem* failed = rig.content(FileInf::ftPNG, "/s/failed");
    // A cancelled copy leaves nothing to decode, so both images fail without any answer from a
    // cache.
    KVApp::ScanThreadEventFileRecoveryCanceled cancel;
    cancel.scratchPath = "/s/failed";
    rig.result->handleEvent(cancel);
    EXPECT_EQ(failed->getStatus(), ScanResultItem::stCancelled);
    EXPECT_EQ(failed->getThumbnailState(), ScanResultItem::isFailed);
    EXPECT_EQ(failed->getPreviewState(), ScanResultItem::isFailed);

    struct stat info {};
    // Shows that the file is there before the clear; otherwise its absence afterwards would prove
    // nothing.
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    rig.result->clear();
    EXPECT_NE(::stat(path.c_str(), &info), 0) << "clearing deletes scratch files never saved";
    EXPECT_EQ(rig.result->getItemCount(), 0u);
    EXPECT_EQ(rig.thumbnails->calls.back(), "remove " + path);
}

TEST(ScanResult, BudgetsAndProducerCountsUse64BitSizes)
{
    // A 64-bit type, so the products below are 64-bit as well: 4096 MiB is 2 to the power of 32,
    // one more than 32 bits can hold, and would wrap to 0.
    constexpr std::uint64_t MiB = 1u << 20;
    // The first argument works as a lower bound in MiB. Here the images need more: 32 x 800 x 600
    // is 15,360,000 bytes, about 14.6 MiB, which matches the expected 14 when cut to whole MiB.
    EXPECT_EQ(ScanResult::previewBudgetBytes(8, 800, 600), 14 * MiB);
    EXPECT_EQ(ScanResult::thumbnailBudgetBytes(2, 200, 150), 4 * MiB);
    EXPECT_EQ(ScanResult::thumbnailBudgetBytes(64, 96, 72), 64 * MiB);
    // 4096 x 4096 previews: 32 of them are 512 MiB, beyond 32-bit products.
    EXPECT_EQ(ScanResult::previewBudgetBytes(4096, 4096, 4096), 4096 * MiB);
    EXPECT_EQ(ScanResult::previewBudgetBytes(8, 4096, 4096), 512 * MiB);
    // One less than the given count, but not below one: 8 gives 7, while 1 stays 1 so that there
    // is still a producer.
    EXPECT_EQ(ScanResult::thumbnailProducerCount(1), 1u);
    EXPECT_EQ(ScanResult::thumbnailProducerCount(8), 7u);
}

} // namespace
