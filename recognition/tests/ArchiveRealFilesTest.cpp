// Archives and documents made at test time by real tools (zip, jar, gsf, arj, gcab,
// ghostscript, qpdf, tar) and the corpus samples, identified through a stream like a
// scratch file, and found by the content analyzer inside disk images with other data
// around them.
#include "core/src/File.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypes.h"
#include "recognition/src/Identifier.h"
#include "recognition/tests/AnalyzerFixtures.h"
#include "recognition/tests/MemoryDataView.h"
#include "recognition/tests/RealFileTools.h"
#include "recognition/tests/ToolRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace FileInf;
using namespace KvTest;

namespace {


// The braces deduce one initializer_list, so the arguments must share a single type; each is then
// turned into a std::string for the check. The expansion ends in the middle of a streamed message,
// so the semicolon after the macro call completes it. Use it before the first tool is run.
#define REQUIRE_TOOLS(...)                                                                                          \
    for (const std::string& tool : {__VA_ARGS__})                                                                   \
        if (!toolExists(tool))                                                                                      \
    KV_SKIP_OR_FAIL() << tool << " is not installed (scripts/setup.sh installs it)"

// The overload without an error code throws when the file is missing, so a tool that reports
// success without writing its output still makes the test fail here.
std::uint64_t sizeOf(const std::string& path)
{
    return std::filesystem::file_size(path);
}

// Runs a tool with its standard input read from a file.
int runToolWithInput(const std::vector<std::string>& argv, const std::string& input)
{
    // The actions are carried out in the child before the program starts: input becomes its
    // standard input, and both of its output streams are discarded. The parent's own streams stay
    // as they are.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    // posix_spawn takes non-const pointers but does not write through them. They point into the
    // strings of argv, which outlive the call.
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // The argument array must end in a null pointer, which is how the child finds its end.
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so args[0] has to be a path to the program. The child
    // inherits the test's working directory, so callers pass archive names built with
    // folder.file() rather than names relative to the tree.
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns an error number directly; without a started child there is no process to
    // wait for.
    if (spawned != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    // A tool ended by a signal has no exit status and gives -1, so comparing the result with 0
    // also catches crashes.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A small tree of members: two folders, text that compresses and bytes that do not.
void makeTree(const TempFolder& folder)
{
    // Creates d and d/sub in one step; the writes below need both to exist.
    std::filesystem::create_directories(folder.file("d/sub"));
    writeWholeFile(folder.file("d/a.txt"), "hello\n");
    std::string numbers;
    // The lines take 2 to 5 bytes: 18 + 270 + 3600 + 10005 = 13893 bytes of repetitive digits,
    // which deflate shrinks well.
    for (int i = 1; i <= 3000; ++i)
        numbers += std::to_string(i) + "\n";
    writeWholeFile(folder.file("d/c.txt"), numbers);
    // A fixed seed gives the same 20000 bytes in each run, since the standard defines the output
    // of mt19937. With the 6, 13893 and 2 bytes of the text files the tree holds 33901 bytes in
    // four files.
    std::mt19937 random(11);
    std::string noise(20000, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    writeWholeFile(folder.file("d/b.bin"), noise);
    writeWholeFile(folder.file("d/sub/e.txt"), "x\n");
}

// Both counts stay 0 when zipinfo fails, which then shows up as a mismatch with the recognizer's
// counts rather than as an error of its own.
struct Listing {
    std::uint32_t files = 0;
    std::uint32_t directories = 0;
};

// Member counts as zipinfo lists them (names ending in "/" are folders).
Listing zipListing(const std::string& path)
{
    std::string out;
    Listing listing;
    if (runTool({kZipInfo, "-1", path}, &out) != 0)
        return listing;
    // Splits the output into lines, accepting a last line without a line break. For "d/" and
    // "d/a.txt" on two lines the result is one folder and one file.
    std::size_t start = 0;
    while (start < out.size()) {
        const std::size_t end = out.find('\n', start);
        // When no line break is left, end is npos and the count is huge; substr cuts it down to
        // the rest of the text, and the check below ends the loop.
        const std::string line = out.substr(start, end - start);
        // The conditional yields the counter itself, not a copy, so the addition changes the
        // chosen field.
        if (!line.empty())
            (line.back() == '/' ? listing.directories : listing.files) += 1;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return listing;
}

std::vector<std::uint8_t> bytesOf(const std::string& path)
{
    return readWholeFile(path);
}

// Finds keyed by their start, for images in which recognizers also find files inside
// others (a ZIP's later local headers in overlapping mode).
std::map<std::uint64_t, Find> findsByStart(const std::vector<Find>& finds)
{
    // emplace leaves an existing key alone, so of several finds with the same start the first one
    // reported is kept.
    std::map<std::uint64_t, Find> byStart;
    for (const Find& f : finds)
        byStart.emplace(f.start, f);
    return byStart;
}

// Text such as deleted documents leave behind: letters, spaces and line breaks.
Bytes slackText(std::size_t length, unsigned seed)
{
    std::mt19937 random(seed);
    const char alphabet[] = "etaoinshrdlu ETAOIN\n";
    Bytes text(length);
    // sizeof counts the terminating zero of the literal, 21 bytes for 20 characters; taking 1 off
    // keeps zero bytes out of the text.
    for (auto& c : text)
        c = static_cast<std::uint8_t>(alphabet[random() % (sizeof alphabet - 1)]);
    return text;
}

// qpdf also returns a nonzero code for mere warnings, so passing means that the file needed no
// repair.
bool qpdfCheckPasses(const std::string& path)
{
    return runTool({kQpdf, "--check", path}) == 0;
}

// The seed fixes the bytes, so an image built from this filler is the same in each run and a
// failure can be repeated.
Bytes noise(std::size_t length, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes bytes(length);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

} // namespace

TEST(RealArchives, ZipArchivesMeasureToTheirLengthAndCountTheirMembers)
{
    REQUIRE_TOOLS(kZip, kZipInfo);
    TempFolder folder;
    makeTree(folder);
    writeWholeFile(folder.file("comment.txt"), "An archive comment of some length.\n");
    const std::string plain = folder.file("plain.zip");
    const std::string commented = folder.file("commented.zip");
    const std::string encrypted = folder.file("encrypted.zip");
    const std::string streamed = folder.file("streamed.zip");
    const std::string fromPipe = folder.file("frompipe.zip");
    const std::string noDirectories = folder.file("flat.zip");
    // Run from inside the temporary folder, so members are stored as d/... and the recursion adds
    // entries for the folders d/ and d/sub/ as well.
    ASSERT_EQ(runTool({kZip, "-q", "-r", plain, "d"}, nullptr, folder.path()), 0);
    ASSERT_EQ(runTool({kZip, "-q", "-r", commented, "d"}, nullptr, folder.path()), 0);
    // -z changes an existing archive and reads the comment from standard input, so the archive has
    // to be made first. The comment lies after the end record's fixed part, and the measured
    // length must include it.
    ASSERT_EQ(runToolWithInput({kZip, "-q", "-z", commented}, folder.file("comment.txt")), 0);
    ASSERT_EQ(runTool({kZip, "-q", "-r", "-P", "secret", encrypted, "d"}, nullptr, folder.path()), 0);
    // Data descriptors after every member and sizes 0 in the local headers.
    ASSERT_EQ(runTool({kZip, "-q", "-r", "-fd", streamed, "d"}, nullptr, folder.path()), 0);
    // Standard input of unknown length: ZIP64 sizes and a ZIP64 end record.
    ASSERT_EQ(runToolWithInput({kZip, "-q", fromPipe, "-"}, folder.file("d/c.txt")), 0);
    // -j drops the folder part of the names, which gives an archive without any folder entry for
    // the empty directory count checked below.
    ASSERT_EQ(runTool({kZip, "-q", "-j", noDirectories, "d/a.txt", "d/c.txt"}, nullptr, folder.path()), 0);

    struct Case {
        std::string path;
        bool encrypted;
    };
    for (const Case& c : {Case{plain, false}, Case{commented, false}, Case{encrypted, true}, Case{streamed, false},
                          Case{fromPipe, false}, Case{noDirectories, false}}) {
        SCOPED_TRACE(c.path);
        const auto info = identifyPath(c.path);
        EXPECT_EQ(info->formatProperty(fipFileType), "ZIP");
        EXPECT_EQ(info->formatProperty(fipCategory), "Archive");
        EXPECT_EQ(info->estimatedFileSize, sizeOf(c.path));
        EXPECT_EQ(info->encrypted, c.encrypted);
        // The expected counts come from an independent reader of the same archive. For the plain
        // one they are 4 files and 2 folders, d/ and d/sub/.
        const Listing listing = zipListing(c.path);
        EXPECT_EQ(info->formatProperty(fipFileCount), std::to_string(listing.files));
        // An archive without folder entries is expected to leave the property empty rather than to
        // show "0".
        EXPECT_EQ(info->formatProperty(fipDirectoryCount),
                  listing.directories == 0 ? std::string() : std::to_string(listing.directories));
    }
    // The uncompressed sizes of the plain archive are the members' own sizes.
    const auto info = identifyPath(plain);
    // 6 + 20000 + 13893 + 2 = 33901 bytes; the folder entries add nothing.
    EXPECT_EQ(info->uncompressedSize, sizeOf(folder.file("d/a.txt")) + sizeOf(folder.file("d/b.bin")) +
                                          sizeOf(folder.file("d/c.txt")) + sizeOf(folder.file("d/sub/e.txt")));
    // The noise in b.bin does not shrink, but the number list saves far more than the other
    // members could cost.
    EXPECT_LT(info->compressedSize, info->uncompressedSize);
}

TEST(RealArchives, DocumentsBuiltOnZipAreTypedByTheirMembers)
{
    REQUIRE_TOOLS(kZip, kJar, kGsf);
    TempFolder folder;
    makeTree(folder);
    // Writes one member below the folder that stands for the document's root, creating folders
    // such as word/ on the way. The bodies are stubs: the three Office trees share
    // [Content_Types].xml and differ in their second member.
    const auto member = [&](const std::string& root, const std::string& name, const std::string& text) {
        const std::filesystem::path path = std::filesystem::path(folder.file(root)) / name;
        std::filesystem::create_directories(path.parent_path());
        writeWholeFile(path.string(), text);
    };
    const std::string types = "<?xml version=\"1.0\"?><Types/>";
    member("docx", "[Content_Types].xml", types);
    member("docx", "word/document.xml", "<w:document/>");
    member("pptx", "[Content_Types].xml", types);
    member("pptx", "ppt/presentation.xml", "<p:presentation/>");
    member("xlsx", "[Content_Types].xml", types);
    member("xlsx", "xl/workbook.xml", "<workbook/>");
    member("odt", "mimetype", "application/vnd.oasis.opendocument.text");
    member("odt", "content.xml", "<office:document-content/>");

    // Zips a tree from inside its own root, so that names start at word/ or mimetype and not at
    // docx/ or odt/. Options in extra go before the archive name.
    const auto zipFolder = [&](const std::string& root, const std::string& archive,
                               const std::vector<std::string>& extra) {
        std::vector<std::string> argv = {kZip, "-q", "-r"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(folder.file(archive));
        argv.push_back(".");
        return runTool(argv, nullptr, folder.file(root));
    };
    ASSERT_EQ(zipFolder("docx", "a.docx", {}), 0);
    ASSERT_EQ(zipFolder("pptx", "a.pptx", {}), 0);
    ASSERT_EQ(zipFolder("xlsx", "a.xlsx", {}), 0);
    // Written as a stream (data descriptors, sizes 0), as office suites write OpenDocument.
    ASSERT_EQ(zipFolder("odt", "streamed.odt", {"-fd"}), 0);
    // The same tree as the streamed one, but with the sizes in the local headers. The table below
    // expects SXC for the streamed file and plain ZIP for this one.
    ASSERT_EQ(zipFolder("odt", "plain.odt", {}), 0);
    // jar adds META-INF/ and a manifest of its own, so the archive has members that the tree does
    // not contain.
    ASSERT_EQ(runTool({kJar, "cf", folder.file("a.jar"), "-C", folder.file("d"), "."}), 0);
    // A second writer for the same document. The members are named one by one, with
    // [Content_Types].xml first, so their order does not depend on how a folder is read.
    ASSERT_EQ(runTool({kGsf, "createzip", folder.file("gsf.docx"), "[Content_Types].xml", "word"}, nullptr,
                      folder.file("docx")),
              0);

    const std::pair<const char*, const char*> cases[] = {
        {"a.docx", "DOCX"},        {"a.pptx", "PPTX"},     {"a.xlsx", "XLSX"}, {"streamed.odt", "SXC"},
        {"plain.odt", "ZIP"},      {"a.jar", "JAR"},       {"gsf.docx", "DOCX"},
    };
    for (const auto& [name, type] : cases) {
        SCOPED_TRACE(name);
        const std::string path = folder.file(name);
        const auto info = identifyPath(path);
        EXPECT_EQ(info->formatProperty(fipFileType), type);
        EXPECT_EQ(info->estimatedFileSize, sizeOf(path));
    }
}

TEST(RealArchives, ArjArchivesWithAndWithoutPassword)
{
    REQUIRE_TOOLS(kArj);
    TempFolder folder;
    makeTree(folder);
    const std::string plain = folder.file("plain.arj");
    const std::string garbled = folder.file("garbled.arj");
    const std::string tree = folder.file("tree.arj");
    ASSERT_EQ(runTool({kArj, "a", "-y", plain, "d/a.txt", "d/c.txt"}, nullptr, folder.path()), 0);
    // The password is joined to the switch: -g followed by "secret".
    ASSERT_EQ(runTool({kArj, "a", "-y", "-gsecret", garbled, "d/a.txt", "d/c.txt"}, nullptr, folder.path()), 0);
    ASSERT_EQ(runTool({kArj, "a", "-y", "-r", tree, "d"}, nullptr, folder.path()), 0);

    struct Case {
        std::string path;
        bool encrypted;
        const char* files;
    };
    // The recursive archive has 4 files, those of the whole tree; the other two hold just the two
    // named ones. A password must change the encrypted flag but neither the type nor the count.
    for (const Case& c : {Case{plain, false, "2"}, Case{garbled, true, "2"}, Case{tree, false, "4"}}) {
        SCOPED_TRACE(c.path);
        const auto info = identifyPath(c.path);
        EXPECT_EQ(info->formatProperty(fipFileType), "ARJ");
        EXPECT_EQ(info->estimatedFileSize, sizeOf(c.path));
        EXPECT_EQ(info->encrypted, c.encrypted);
        EXPECT_EQ(info->formatProperty(fipFileCount), c.files);
    }
    // 6 + 13893 = 13899 bytes, the sizes before compression.
    EXPECT_EQ(identifyPath(plain)->uncompressedSize, sizeOf(folder.file("d/a.txt")) + sizeOf(folder.file("d/c.txt")));
}

TEST(RealArchives, GcabCabinetsStateTheirLengthAndFolders)
{
    REQUIRE_TOOLS(kGcab);
    TempFolder folder;
    makeTree(folder);
    const std::string stored = folder.file("stored.cab");
    const std::string compressed = folder.file("compressed.cab");
    ASSERT_EQ(runTool({kGcab, "-c", stored, "a.txt", "c.txt"}, nullptr, folder.file("d")), 0);
    ASSERT_EQ(runTool({kGcab, "-cz", compressed, "a.txt", "b.bin", "c.txt"}, nullptr, folder.file("d")), 0);
    for (const auto& [path, files] : {std::pair{stored, "2"}, std::pair{compressed, "3"}}) {
        SCOPED_TRACE(path);
        const auto info = identifyPath(path);
        EXPECT_EQ(info->formatProperty(fipFileType), "CAB");
        EXPECT_EQ(info->estimatedFileSize, sizeOf(path));
        EXPECT_EQ(info->formatProperty(fipFileCount), files);
        // A cabinet's folders are groups of files compressed together, not directories. The
        // members here are in no directory, yet the one group gives a count of 1.
        EXPECT_EQ(info->formatProperty(fipDirectoryCount), "1");
    }
    // Without -z gcab stores the data as it is, so the compressed and uncompressed totals are both
    // 13899 bytes.
    const std::uint64_t members = sizeOf(folder.file("d/a.txt")) + sizeOf(folder.file("d/c.txt"));
    const auto info = identifyPath(stored);
    EXPECT_EQ(info->uncompressedSize, members);
    EXPECT_EQ(info->compressedSize, members);
    // Holds in spite of the noise in b.bin, because the number list in the same cabinet compresses
    // well.
    EXPECT_LT(identifyPath(compressed)->compressedSize, identifyPath(compressed)->uncompressedSize);
}

TEST(RealArchives, GsfCompoundFilesAreTypedByTheirStreams)
{
    REQUIRE_TOOLS(kGsf);
    TempFolder folder;
    // A Word stream begins with the file information block: its magic number, and the
    // template flag in bit 0 of byte 10. Large enough to live in ordinary sectors.
    const auto wordStream = [](bool isTemplate) {
        // The explicit length of 10 is needed: the literal contains zero bytes, at which a plain
        // conversion from a C string would stop after the third byte. The flag appended next
        // therefore lands at offset 10.
        std::string fib = std::string("\xEC\xA5\xC1\x00\x00\x00\x00\x00\x00\x00", 10);
        fib += static_cast<char>(isTemplate ? 0x01 : 0x00);
        // Filler up to 9000 bytes, above the 4096-byte limit under which a compound file keeps a
        // stream in its mini stream.
        fib.resize(9000, 'w');
        return fib;
    };
    struct Case {
        const char* file;
        std::vector<std::pair<std::string, std::string>> streams;
        const char* type;
    };
    // small.doc has the template bit set as well, but its 11-byte stream falls under the 4096-byte
    // limit and so lies in the mini stream; the expected type is DOC, not DOT. The last row has no
    // stream name of a known application and must come out as the general type.
    const Case cases[] = {
        {"doc.doc", {{"WordDocument", wordStream(false)}, {"1Table", std::string(700, 't')}}, "DOC"},
        {"dot.dot", {{"WordDocument", wordStream(true)}}, "DOT"},
        {"small.doc", {{"WordDocument", std::string("\xEC\xA5\xC1\x00\x00\x00\x00\x00\x00\x00\x01", 11)}}, "DOC"},
        {"xls.xls", {{"Workbook", std::string(5000, 'x')}}, "XLS"},
        {"ppt.ppt", {{"PowerPoint Document", std::string(20000, 'p')}, {"Pictures", std::string(300, 'q')}}, "PPT"},
        {"pub.pub", {{"Quill", std::string(100, 'q')}}, "PUB"},
        {"other.ole", {{"Contents", std::string(6000, 'c')}}, "OLEStream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Each case gets a folder of its own, since gsf names the streams after the files it is
        // given and the same name, such as WordDocument, occurs in several cases.
        const std::string streams = folder.file(std::string(c.file) + ".d");
        std::filesystem::create_directories(streams);
        std::vector<std::string> argv = {kGsf, "createole", folder.file(c.file)};
        for (const auto& [name, content] : c.streams) {
            writeWholeFile(streams + "/" + name, content);
            argv.push_back(name);
        }
        ASSERT_EQ(runTool(argv, nullptr, streams), 0);
        const auto info = identifyPath(folder.file(c.file));
        EXPECT_EQ(info->formatProperty(fipFileType), c.type);
        EXPECT_EQ(info->estimatedFileSize, sizeOf(folder.file(c.file)));
    }
}

TEST(RealArchives, GhostscriptAndQpdfDocumentsEndAfterTheirLastToken)
{
    REQUIRE_TOOLS(kGs, kQpdf);
    TempFolder folder;
    const std::string page = "/Helvetica findfont 20 scalefont setfont 72 720 moveto (Hello) show "
                             "newpath 10 10 moveto 100 100 lineto stroke showpage";
    // Renders the same page through different output devices. -dNOPAUSE and -dBATCH keep
    // Ghostscript from waiting for a key or for further commands, which would hang the test.
    const auto ghostscript = [&](const std::string& device, const std::string& output) {
        return runTool({kGs, "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=" + device, "-sOutputFile=" + output,
                        "-c", page});
    };
    const std::string pdf = folder.file("a.pdf");
    const std::string eps = folder.file("a.eps");
    const std::string ps = folder.file("a.ps");
    const std::string linearized = folder.file("linearized.pdf");
    const std::string updated = folder.file("updated.pdf");
    ASSERT_EQ(ghostscript("pdfwrite", pdf), 0);
    ASSERT_EQ(ghostscript("eps2write", eps), 0);
    ASSERT_EQ(ghostscript("ps2write", ps), 0);
    // Two end tokens: the first-page section and the rest.
    ASSERT_EQ(runTool({kQpdf, "--linearize", pdf, linearized}), 0);

    // An incremental update, as an editor appends it: a changed object, its cross-reference
    // section and a trailer pointing back to the previous one, and a second end token.
    std::vector<std::uint8_t> bytes = bytesOf(pdf);
    const std::string original(bytes.begin(), bytes.end());
    // The last occurrence is the one that counts in a PDF, hence the search from the end.
    const std::size_t startxref = original.rfind("startxref");
    ASSERT_NE(startxref, std::string::npos);
    // Skips the 9 letters of the keyword and a one-byte line break. With the keyword at 1000 and
    // the next line break at 1014, the number is the 4 characters from 1010.
    const std::string previous = original.substr(startxref + 10, original.find('\n', startxref + 10) - startxref - 10);
    const std::size_t root = original.rfind("/Root ");
    ASSERT_NE(root, std::string::npos);
    // Copies the whole entry with its key: in "/Root 1 0 R" the " R" is found at 9, and 2 more
    // give the 11 characters. The new trailer needs it because readers start from the newest
    // trailer.
    const std::string rootReference = original.substr(root, original.find(" R", root) + 2 - root);
    const std::string object = "99 0 obj\n<< /Producer (an update) >>\nendobj\n";
    // The update is appended directly to the original, so the object's offset is the old file
    // length.
    const std::size_t objectAt = original.size();
    char xref[64];
    // A cross-reference entry must be exactly 20 bytes: ten digits, a space, five digits, a space,
    // the letter, and a two-character ending, here a space and a line break.
    std::snprintf(xref, sizeof xref, "%010zu 00000 n \n", objectAt);
    // /Size is one more than the highest object number, 99. The new startxref points just past the
    // 44-byte object: for an original of 5000 bytes the object is at 5000 and its table at 5044.
    const std::string update = object + "xref\n99 1\n" + xref + "trailer\n<< /Size 100 " + rootReference + " /Prev " + previous +
                               " >>\nstartxref\n" + std::to_string(objectAt + object.size()) + "\n%%EOF\n";
    writeWholeFile(updated, original + update);

    const std::pair<std::string, const char*> cases[] = {
        {pdf, "PDF"}, {eps, "EPS"}, {ps, "AI"}, {linearized, "PDF"}, {updated, "PDF"},
    };
    for (const auto& [path, type] : cases) {
        SCOPED_TRACE(path);
        const auto info = identifyPath(path);
        EXPECT_EQ(info->formatProperty(fipFileType), type);
        EXPECT_EQ(info->estimatedFileSize, sizeOf(path));
    }
    // Confirms with an independent reader that the offsets computed above are right; otherwise the
    // length check would have run on a malformed document.
    EXPECT_TRUE(qpdfCheckPasses(updated)) << "the appended update is not a valid one";
}

TEST(RealArchives, CorpusSamplesIdentifyAndMeasure)
{
    const std::filesystem::path folder = std::filesystem::path(KV_CORPUS_DIR) / "format-samples";
    if (!std::filesystem::is_directory(folder))
        KV_SKIP_OR_FAIL() << "corpus folder " << folder << " is absent";
    const std::pair<const char*, const char*> samples[] = {
        {"ZIP.zip", "ZIP"}, {"OOXML.docx", "DOCX"}, {"OpenDoc.ods", "SXC"},   {"PDF.pdf", "PDF"},
        {"PDF2.pdf", "PDF"}, {"FlashPix.ppt", "PPT"},
    };
    // Counts the samples that were present. A missing one is passed over, and the test is given up
    // at the end when there was none at all.
    int seen = 0;
    for (const auto& [name, type] : samples) {
        SCOPED_TRACE(name);
        const std::string path = (folder / name).string();
        if (!std::filesystem::exists(path))
            continue;
        ++seen;
        const auto info = identifyPath(path);
        EXPECT_EQ(info->formatProperty(fipFileType), type);
        EXPECT_EQ(info->estimatedFileSize, sizeOf(path));
    }
    // The EPS sample is cut short before its trailer: without an end token a document is
    // not recognized; with the trailer's last line added it measures to its end.
    const std::string eps = (folder / "PostScript.eps").string();
    if (std::filesystem::exists(eps)) {
        ++seen;
        EXPECT_NE(identifyPath(eps)->formatProperty(fipFileType), std::string("EPS"));
        Bytes whole = readWholeFile(eps);
        const std::string tail = "%%EOF\r";
        whole.insert(whole.end(), tail.begin(), tail.end());
        // Taken before the padding is added, so the 700 zero bytes that follow are there to be
        // left out of the measured size.
        const std::uint64_t length = whole.size();
        whole.resize(length + 700, 0);
        MemoryDataView view(whole);
        const auto info = identifyView(view, whole.size());
        EXPECT_EQ(info->formatProperty(fipFileType), "EPS");
        EXPECT_EQ(info->estimatedFileSize, length);
    }
    // The RAR sample is of the newer format ("Rar!" 1A 07 01 00), whose blocks this reader
    // does not walk: it must not be taken for an archive of the older one.
    const std::string rar = (folder / "ZIP.rar").string();
    if (std::filesystem::exists(rar)) {
        ++seen;
        EXPECT_EQ(identifyPath(rar)->formatProperty(fipFileType), "Unknown");
    }
    if (seen == 0)
        KV_SKIP_OR_FAIL() << "none of the samples is in " << folder;
}

namespace {

// Where a file was put in the image and what the scan has to report for it; start is counted from
// the beginning of the image.
struct Planted {
    std::string name;
    std::uint64_t start;
    std::uint64_t length;
    const char* contentType;
};

// Lays the files out one after the other, each after gap bytes of filler, and checks that
// a whole scan finds each at its start with its exact length.
void scanAndExpect(const std::vector<std::pair<std::string, Bytes>>& files, const std::vector<Bytes>& gaps,
                   const std::vector<const char*>& contentTypes)
{
    // contentTypes is indexed along with files but not checked here, so it must have an entry for
    // each file. ASSERT_* returns from this function alone, and the calling test goes on.
    ASSERT_EQ(files.size(), gaps.size());
    Bytes image;
    std::vector<Planted> planted;
    for (std::size_t i = 0; i < files.size(); ++i) {
        image.insert(image.end(), gaps[i].begin(), gaps[i].end());
        // The image size at this point, after the gap and before the file, is the file's start;
        // swapping these steps would shift the expected offsets.
        planted.push_back({files[i].first, image.size(), files[i].second.size(), contentTypes[i]});
        image.insert(image.end(), files[i].second.begin(), files[i].second.end());
    }
    // Rounds to whole sectors and leaves 1537 to 2048 zero bytes after the last file. An image of
    // 5000 bytes grows to (9 + 4) * 512 = 6656.
    image.resize((image.size() / 512 + 4) * 512, 0); // free space: zeros to the end
    MemoryDataView view(image);
    // Lookups go from the planted files to the finds, so additional finds at other offsets do not
    // fail the test.
    const std::map<std::uint64_t, Find> finds = findsByStart(scan(view));
    for (const Planted& p : planted) {
        SCOPED_TRACE(p.name);
        const auto found = finds.find(p.start);
        ASSERT_NE(found, finds.end()) << "nothing found at " << p.start;
        EXPECT_EQ(found->second.type, p.contentType);
        // The end of a find is exclusive, the offset of the first byte after the file.
        EXPECT_EQ(found->second.end, p.start + p.length);
    }
}

} // namespace

TEST(ArchiveImages, AStreamedZipAndTheZipRightAfterItAreMeasuredApart)
{
    REQUIRE_TOOLS(kZip, kJar);
    TempFolder folder;
    makeTree(folder);
    ASSERT_EQ(runTool({kZip, "-q", "-r", "-fd", folder.file("streamed.zip"), "d"}, nullptr, folder.path()), 0);
    ASSERT_EQ(runTool({kZip, "-q", "-r", folder.file("plain.zip"), "d"}, nullptr, folder.path()), 0);
    ASSERT_EQ(runTool({kJar, "cf", folder.file("a.jar"), "-C", folder.file("d"), "."}), 0);
    // Planted twice below, once right before another ZIP and once as the last file before free
    // space, so its length must come out the same with different data after it.
    const Bytes streamed = bytesOf(folder.file("streamed.zip"));
    const Bytes plain = bytesOf(folder.file("plain.zip"));
    const Bytes jar = bytesOf(folder.file("a.jar"));
    // Back to back without a gap, then a jar (streamed as well) after free space.
    scanAndExpect({{"streamed.zip", streamed}, {"plain.zip", plain}, {"a.jar", jar}, {"again.zip", streamed}},
                  {noise(3000, 1), Bytes(), Bytes(1024, 0), slackText(777, 2)},
                  {"ZIP Archive", "ZIP Archive", "ZIP Archive", "ZIP Archive"});
}

TEST(ArchiveImages, APdfSlackTextAndASecondPdfAreMeasuredApart)
{
    REQUIRE_TOOLS(kGs, kQpdf);
    TempFolder folder;
    const std::string page = "72 720 moveto /Helvetica findfont 12 scalefont setfont (Page) show showpage";
    const auto ghostscript = [&](const std::string& device, const std::string& output) {
        return runTool({kGs, "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=" + device, "-sOutputFile=" + output,
                        "-c", page});
    };
    ASSERT_EQ(ghostscript("pdfwrite", folder.file("a.pdf")), 0);
    ASSERT_EQ(ghostscript("eps2write", folder.file("a.eps")), 0);
    // The linearized copy has an end token after its first section, so stopping at the first one
    // would report b.pdf too short.
    ASSERT_EQ(runTool({kQpdf, "--linearize", folder.file("a.pdf"), folder.file("b.pdf")}), 0);
    const Bytes a = bytesOf(folder.file("a.pdf"));
    const Bytes b = bytesOf(folder.file("b.pdf"));
    // The scan reports EPS under the same content type as PDF, which is why the expected list
    // below has one name throughout.
    const Bytes eps = bytesOf(folder.file("a.eps"));
    // Text after a document looks like more of it; the next document's start ends it.
    scanAndExpect({{"a.pdf", a}, {"b.pdf", b}, {"a.eps", eps}, {"again.pdf", a}, {"last.pdf", b}},
                  {noise(1000, 3), slackText(5000, 4), Bytes(), slackText(100, 5), Bytes()},
                  {"Portable Document Format", "Portable Document Format", "Portable Document Format",
                   "Portable Document Format", "Portable Document Format"});
}

TEST(ArchiveImages, EveryKindOfArchiveAndDocumentIsFoundAtItsOffset)
{
    REQUIRE_TOOLS(kZip, kArj, kGcab, kGsf, kGs, kTar);
    TempFolder folder;
    makeTree(folder);
    ASSERT_EQ(runTool({kZip, "-q", "-r", folder.file("a.zip"), "d"}, nullptr, folder.path()), 0);
    ASSERT_EQ(runTool({kArj, "a", "-y", "-r", folder.file("a.arj"), "d"}, nullptr, folder.path()), 0);
    ASSERT_EQ(runTool({kGcab, "-cz", folder.file("a.cab"), "a.txt", "c.txt"}, nullptr, folder.file("d")), 0);
    // Neither stream carries the name of an Office one, so in spite of the .doc name the expected
    // type is the general OLE one.
    ASSERT_EQ(runTool({kGsf, "createole", folder.file("a.doc"), "b.bin", "c.txt"}, nullptr, folder.file("d")), 0);
    ASSERT_EQ(runTool({kGs, "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite",
                       "-sOutputFile=" + folder.file("a.pdf"), "-c", "showpage"}),
              0);
    // A tar archive ends in zero blocks, and as the last file it runs straight into the zeros that
    // close the image. Its end must still be found at the file's real length.
    ASSERT_EQ(runTool({kTar, "--format=ustar", "-cf", folder.file("a.tar"), "d"}, nullptr, folder.path()), 0);
    std::vector<std::pair<std::string, Bytes>> files;
    for (const char* name : {"a.zip", "a.arj", "a.cab", "a.doc", "a.pdf", "a.tar"})
        files.emplace_back(name, bytesOf(folder.file(name)));
    // On a disk files start at sector boundaries; between them lies whatever was there.
    std::vector<Bytes> gaps;
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Leaves at least 4096 bytes and rounds up to a sector. After a file ending at 5000, 9607
        // / 512 gives 18 and the next start is 9216, a gap of 4216 bytes.
        const std::uint64_t start = (at + 4096 + 511) / 512 * 512;
        // Binary noise and text take turns as filler, with a different seed for each gap.
        gaps.push_back(i % 2 ? noise(start - at, 10 + i) : slackText(start - at, 20 + i));
        at = start + files[i].second.size();
    }
    // The types follow the order of the names in the loop above; a file added there needs its
    // entry at the same place here.
    scanAndExpect(files, gaps,
                  {"ZIP Archive", "Archived by Quellbarrow", "Microsoft Cabinet", "Microsoft OLE Stream",
                   "Portable Document Format", "Tape Archive"});
}

// The macro ends with this file, so that it does not reach the next file of a unity batch.
#undef REQUIRE_TOOLS
