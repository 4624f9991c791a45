// PDF documents as editors save them, made at test time by Ghostscript, qpdf and exiftool
// (which saves an edit as an incremental update: new objects, a cross-reference section
// whose trailer names the previous one with /Prev, and a second %%EOF): the check proves
// each through every revision, objects parsed at their offsets and compressed streams
// inflated to their checksums. A foreign piece, a cut, a bent /Prev never passes; what the
// check cannot judge (an encrypted file) stays silent; hostile cross-reference chains end
// within their bounds.

#include "recognition/src/Checks/IntegrityCheck.h"
#include "recognition/src/Checks/PdfXrefCheck.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerPDF.h"
#include "recognition/tests/DamageBytes.h"
#include "recognition/tests/MemoryDataView.h"
#include "recognition/tests/RealFileTools.h"
#include "recognition/tests/ToolRunner.h"

#include "testsupport/FixtureCache.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace FileInf;
using namespace KvTest;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string pageScript()
{
    std::string script = "%!PS\n/Helvetica findfont 11 scalefont setfont\n";
    for (int page = 1; page <= 3; ++page) {
        for (int line = 1; line <= 45; ++line)
            script += "72 " + std::to_string(770 - line * 15) + " moveto (Page " + std::to_string(page) + ", line " +
                      std::to_string(line) + " of the notes kept on the card) show\n";
        script += "showpage\n";
    }
    return script;
}

const CachedFixture& revisedPdfs()
{
    static const CachedFixture fixture = cachedFixture(
        "revised-pdfs", "revised pdfs v2\n" + pageScript(), {kGs, kQpdf, kExiftool, kConvert},
        [](const std::string& folder) -> std::string {
            const std::string text = pageScript();
            if (!writeWholeFile(folder + "/notes.ps", Bytes(text.begin(), text.end())))
                return "cannot write notes.ps";
            const std::string f = folder + "/";
            const std::vector<std::vector<std::string>> steps = {
                {kGs, "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pdfwrite", "-sOutputFile=" + f + "plain.pdf",
                 f + "notes.ps"},
                {kQpdf, "--object-streams=generate", f + "plain.pdf", f + "streams.pdf"},
                // A photo placed on a page: its JPEG data stand in the document as they are.
                {kConvert, "-size", "320x240", "plasma:fractal", "-seed", "41", "-quality", "85", f + "photo.jpg"},
                {kGs, "-q", "-dBATCH", "-dNOPAUSE", "-dNOSAFER", "-sDEVICE=pdfwrite", "-sOutputFile=" + f + "photo.pdf",
                 "viewjpeg.ps", "-c", "(" + f + "photo.jpg) viewJPEG"},
                {kQpdf, "--linearize", f + "plain.pdf", f + "linearized.pdf"},
                {kQpdf, "--encrypt", "user", "owner", "256", "--", f + "plain.pdf", f + "encrypted.pdf"},
                {kPython, "-c", "import shutil,sys; [shutil.copy(sys.argv[1], d) for d in sys.argv[2:]]",
                 f + "plain.pdf", f + "updated.pdf", f + "updated-twice.pdf"},
                {kPython, "-c", "import shutil,sys; shutil.copy(sys.argv[1], sys.argv[2])", f + "streams.pdf",
                 f + "streams-updated.pdf"},
                {kExiftool, "-q", "-overwrite_original", "-Title=Form filled", "-Author=Clerk", f + "updated.pdf"},
                {kExiftool, "-q", "-overwrite_original", "-Title=Form filled", f + "updated-twice.pdf"},
                {kExiftool, "-q", "-overwrite_original", "-Subject=Signed", f + "updated-twice.pdf"},
                {kExiftool, "-q", "-overwrite_original", "-Title=Form filled", f + "streams-updated.pdf"},
            };
            for (const std::vector<std::string>& step : steps) {
                const ToolResult ran = runToolWith(step, {});
                if (ran.exitCode != 0)
                    return step[0] + ": " + ran.err;
            }
            for (const char* name : {"updated.pdf", "updated-twice.pdf", "streams-updated.pdf"}) {
                const ToolResult checked = runToolWith({kQpdf, "--check", f + name}, {});
                if (checked.exitCode != 0)
                    return std::string("qpdf --check fails on ") + name + ": " + checked.out;
            }
            return {};
        });
    return fixture;
}

#define KV_REQUIRE_REVISED_PDFS()                                                                                      \
    for (const std::string& tool : {kGs, kQpdf, kExiftool, kPython, kConvert})                                         \
        if (!toolExists(tool))                                                                                         \
            KV_SKIP_OR_FAIL() << tool << " is not installed (scripts/setup.sh installs it)";                           \
    ASSERT_EQ(revisedPdfs().problem, "")

Bytes pdf(const std::string& name)
{
    return readWholeFile(revisedPdfs().folder + "/" + name);
}

IntegrityOutcome checkPdf(const Bytes& bytes)
{
    MemoryDataView view(bytes, 1);
    return PdfXrefCheck::check(view, bytes.size());
}

// The digits of the integer at offset, replaced by the text, padded with spaces to the same
// length (offsets elsewhere stay).
Bytes withNumberAt(Bytes bytes, std::size_t at, const std::string& text)
{
    std::size_t end = at;
    while (end < bytes.size() && bytes[end] >= '0' && bytes[end] <= '9')
        ++end;
    std::string padded = text;
    padded.resize(std::max(end - at, text.size()), ' ');
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(end));
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), padded.begin(), padded.end());
    return bytes;
}

} // namespace

TEST(PdfRevisions, ToolMadeDocumentsAreProvenThroughEveryRevision)
{
    KV_REQUIRE_REVISED_PDFS();
    for (const char* name : {"plain.pdf", "updated.pdf", "updated-twice.pdf", "streams.pdf", "streams-updated.pdf",
                             "linearized.pdf", "photo.pdf"}) {
        SCOPED_TRACE(name);
        const Bytes bytes = pdf(name);
        const IntegrityOutcome outcome = checkPdf(bytes);
        EXPECT_EQ(outcome.verdict, IntegrityVerdict::Proven) << (outcome.reason ? outcome.reason : "");
        MemoryDataView view(bytes, 1);
        EXPECT_EQ(IntegrityCheck::check(ContentRecognition::ctPDF, ftPDF, view, bytes.size()).verdict,
                  IntegrityVerdict::Proven);
    }
    // An edited document keeps its first revision: both are read.
    const Bytes updated = pdf("updated.pdf");
    EXPECT_NE(findText(updated, "%%EOF"), findLastText(updated, "%%EOF"));

    // The content recognizer measures an updated document to its last %%EOF, with a card's
    // next file behind it.
    for (const char* name : {"updated.pdf", "updated-twice.pdf", "streams-updated.pdf"}) {
        SCOPED_TRACE(name);
        Bytes card = pdf(name);
        const std::size_t size = card.size();
        const Bytes next = seededNoise(4096, 1);
        card.insert(card.end(), next.begin(), next.end());
        MemoryDataView view(card, 1);
        ContentRecognition::ContentRecognizerPDF recognizer(view);
        EXPECT_EQ(recognizer.getSize(), size);
        EXPECT_EQ(recognizer.getDoubt(), nullptr);
    }
}

TEST(PdfRevisions, CorruptOrCutDocumentsAreNeverProven)
{
    KV_REQUIRE_REVISED_PDFS();
    const Bytes updated = pdf("updated.pdf");
    const Bytes streams = pdf("streams-updated.pdf");
    const std::size_t firstStream = findText(updated, "stream\n") + 7;
    const std::size_t lastXref = findLastText(updated, "\nxref") + 1;
    const std::size_t prev = findLastText(updated, "/Prev ") + 6;
    const std::size_t streamsPrev = findLastText(streams, "/Prev ") + 6;
    const std::size_t objectStream = findText(streams, "/Type /ObjStm");
    ASSERT_NE(objectStream, std::string::npos);
    const std::size_t objectStreamData = findText(streams, "stream\n", objectStream) + 7;
    struct Case {
        const char* name;
        Bytes bytes;
        IntegrityVerdict verdict;
    };
    const Bytes noise = seededNoise(512, 2);
    auto withNoise = [&](const Bytes& bytes, std::size_t at) {
        Bytes bent = bytes;
        std::copy(noise.begin(), noise.begin() + 40, bent.begin() + static_cast<std::ptrdiff_t>(at));
        return bent;
    };
    const Bytes photo = pdf("photo.pdf");
    const std::size_t image = findText(photo, "/DCTDecode");
    ASSERT_NE(image, std::string::npos);
    const std::size_t imageData = findText(photo, "stream\n", image) + 7;
    const Case cases[] = {
        {"random bytes inside a photo on a page", withNoise(photo, imageData + 2000), IntegrityVerdict::Contradicted},
        {"random bytes inside a compressed stream", withNoise(updated, firstStream + 30),
         IntegrityVerdict::Contradicted},
        {"random bytes inside an object stream", withNoise(streams, objectStreamData + 20),
         IntegrityVerdict::Contradicted},
        {"random bytes over the update's table", withNoise(updated, lastXref + 10), IntegrityVerdict::Contradicted},
        {"/Prev pointing at nothing", withNumberAt(updated, prev, "17"), IntegrityVerdict::Contradicted},
        {"/Prev pointing past the end", withNumberAt(updated, prev, "99999999"), IntegrityVerdict::Contradicted},
        {"/Prev of a stream pointing at nothing", withNumberAt(streams, streamsPrev, "17"),
         IntegrityVerdict::Contradicted},
        {"/Prev naming itself", withNumberAt(updated, prev, std::to_string(lastXref)), IntegrityVerdict::Contradicted},
        {"cut before the update", Bytes(updated.begin(), updated.begin() + static_cast<std::ptrdiff_t>(lastXref)),
         IntegrityVerdict::Contradicted},
        {"an encrypted document", pdf("encrypted.pdf"), IntegrityVerdict::Silent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const IntegrityOutcome outcome = checkPdf(c.bytes);
        EXPECT_EQ(outcome.verdict, c.verdict) << (outcome.reason ? outcome.reason : "");
        EXPECT_NE(outcome.reason, nullptr);
        EXPECT_LE(outcome.failedAt, c.bytes.size());
    }
    // Cut inside its update, zeros behind: the content recognizer measures the earlier
    // revision, whole in itself, and puts it in doubt, as the document's last one is lost.
    Bytes cut(updated.begin(), updated.begin() + static_cast<std::ptrdiff_t>(findLastText(updated, "%%EOF") - 200));
    cut.resize(cut.size() + 4096, 0);
    {
        MemoryDataView view(cut, 1);
        ContentRecognition::ContentRecognizerPDF recognizer(view);
        EXPECT_LE(recognizer.getSize(), findText(updated, "%%EOF") + 7);
        EXPECT_NE(recognizer.getDoubt(), nullptr);
    }

    // Metadata (XMP, unfiltered) are text: binary bytes there are another file's.
    Bytes binary = updated;
    const std::size_t metadata = findText(binary, "<x:xmpmeta");
    ASSERT_NE(metadata, std::string::npos);
    std::copy(noise.begin(), noise.begin() + 64, binary.begin() + static_cast<std::ptrdiff_t>(metadata + 100));
    EXPECT_EQ(checkPdf(binary).verdict, IntegrityVerdict::Contradicted);
    // Another unfiltered stream may hold binary data of its own: not judged.
    Bytes unfiltered = binary;
    const std::string kind = "/Metadata";
    const auto type = std::find_end(unfiltered.begin(), unfiltered.begin() + static_cast<std::ptrdiff_t>(metadata),
                                    kind.begin(), kind.end());
    ASSERT_NE(type, unfiltered.begin() + static_cast<std::ptrdiff_t>(metadata));
    type[1] = 'N';
    EXPECT_EQ(checkPdf(unfiltered).verdict, IntegrityVerdict::Silent);
}

// Cross-reference chains bent to make the check loop, allocate or read without end: huge
// subsection counts, offsets past the end, sections that name each other, a stream's
// widths, sizes and index beyond what it holds, dictionaries nested without end. Each ends
// within its bounds and proves nothing.
TEST(PdfRevisions, HostileCrossReferenceChainsEndWithinTheirBounds)
{
    auto document = [](const std::string& body, const std::string& tail) {
        std::string text = "%PDF-1.7\n" + body;
        text += tail + "\n%%EOF\n";
        return Bytes(text.begin(), text.end());
    };
    const std::string object = "1 0 obj\n<< /Type /Catalog >>\nendobj\n";
    const std::size_t xref = 9 + object.size();
    const std::string at = std::to_string(xref);
    const std::vector<Bytes> hostile = {
        document(object, "xref\n0 999999999\n0000000009 00000 n \ntrailer\n<< /Size 2 >>\nstartxref\n" + at),
        document(object, "xref\n0 2\n0000000000 65535 f \n0000999999 00000 n \ntrailer\n<< >>\nstartxref\n" + at),
        document(object, "xref\n0 2\n0000000000 65535 f \n0000000009 00000 n \ntrailer\n<< /Prev " + at +
                             " >>\nstartxref\n" + at),
        document(object, "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Prev 9 >>\nstartxref\n" + at),
        document(object, "startxref\n18446744073709551615"),
        document(object, "startxref\n99999999999999999999999"),
        document(object +
                     "2 0 obj\n<< /Type /XRef /W [9 9 9] /Size 4000000000 /Length 0 >>\nstream\n\nendstream\nendobj\n",
                 "startxref\n" + at),
        document(object + "2 0 obj\n<< /Type /XRef /W [1 2 1] /Index [0 4000000000] /Length 0 >>\nstream\n\nendstream\n"
                          "endobj\n",
                 "startxref\n" + at),
        document(object + "2 0 obj\n<< /Type /XRef /W [1 2 1] /Filter /FlateDecode /Length 99999999 >>\nstream\n"
                          "\nendstream\nendobj\n",
                 "startxref\n" + at),
        document("1 0 obj\n" + std::string(100000, '[') + "\nendobj\n",
                 "xref\n0 2\n0000000000 65535 f \n0000000009 00000 n \ntrailer\n<< >>\nstartxref\n" +
                     std::to_string(9 + 16 + 100000)),
        document("1 0 obj\n<< /Length 2 0 R >>\nstream\nabc\nendstream\nendobj\n",
                 "xref\n0 2\n0000000000 65535 f \n0000000009 00000 n \ntrailer\n<< >>\nstartxref\n" +
                     std::to_string(9 + 51)),
        document("", "startxref\n9"),
        document("(((((((((((", "startxref\n9"),
    };
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        SCOPED_TRACE(i);
        const IntegrityOutcome outcome = checkPdf(hostile[i]);
        EXPECT_NE(outcome.verdict, IntegrityVerdict::Proven);
        EXPECT_NE(outcome.reason, nullptr);
    }
    // A small document written by hand, whole: proven, so that the cases above fail for
    // what they bend.
    const std::string content = "BT /F1 12 Tf 72 720 Td (Hello) Tj ET";
    const std::string body = object + "2 0 obj\n<< /Length " + std::to_string(content.size()) + " >>\nstream\n" +
                             content + "\nendstream\nendobj\n";
    const std::size_t second = 9 + object.size();
    const std::size_t table = 9 + body.size();
    char entries[128];
    std::snprintf(entries, sizeof entries, "0000000000 65535 f \n%010zu 00000 n \n%010zu 00000 n \n", std::size_t{9},
                  second);
    EXPECT_EQ(checkPdf(document(body, "xref\n0 3\n" + std::string(entries) +
                                          "trailer\n<< /Size 3 /Root 1 0 R >>\n"
                                          "startxref\n" +
                                          std::to_string(table)))
                  .verdict,
              IntegrityVerdict::Proven);
}

// A document whose objects stand in an object stream (compressed by zlib here), listed by an
// uncompressed cross-reference stream: proven when each object is where its entry says, in
// the stream and at its index; contradicted when the stream's header names another object.
TEST(PdfRevisions, ObjectsInAnObjectStreamAreReadAtTheirIndex)
{
    auto build = [](const std::string& header) {
        const std::string objects = header + "<< /Type /Catalog /Pages 3 0 R >> << /Type /Pages /Kids [] /Count 0 >>";
        Bytes packed(compressBound(static_cast<uLong>(objects.size())));
        uLongf packedSize = static_cast<uLongf>(packed.size());
        compress(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(objects.data()),
                 static_cast<uLong>(objects.size()));
        packed.resize(packedSize);
        std::string text = "%PDF-1.5\n";
        const std::size_t stream = text.size();
        text += "1 0 obj\n<< /Type /ObjStm /N 2 /First " + std::to_string(header.size()) +
                " /Filter /FlateDecode /Length " + std::to_string(packed.size()) + " >>\nstream\n";
        text.append(packed.begin(), packed.end());
        text += "\nendstream\nendobj\n";
        const std::size_t xref = text.size();
        // Rows of W [1 2 1]: object 0 free, 1 the stream at its offset, 2 and 3 in it.
        const std::uint8_t rows[] = {
            0, 0, 0, 0, 1, static_cast<std::uint8_t>(stream >> 8), static_cast<std::uint8_t>(stream), 0, 2, 0, 1, 0,
            2, 0, 1, 1, 1, static_cast<std::uint8_t>(xref >> 8),   static_cast<std::uint8_t>(xref),   0};
        text += "4 0 obj\n<< /Type /XRef /W [1 2 1] /Size 5 /Root 2 0 R /Length " + std::to_string(sizeof rows) +
                " >>\nstream\n";
        text.append(reinterpret_cast<const char*>(rows), sizeof rows);
        text += "\nendstream\nendobj\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        return Bytes(text.begin(), text.end());
    };
    const std::string header = "2 0 3 34 ";
    EXPECT_EQ(checkPdf(build(header)).verdict, IntegrityVerdict::Proven);
    EXPECT_EQ(checkPdf(build("5 0 3 34 ")).verdict, IntegrityVerdict::Contradicted);
    EXPECT_EQ(checkPdf(build("2 0 3 38 ")).verdict, IntegrityVerdict::Contradicted);
}
