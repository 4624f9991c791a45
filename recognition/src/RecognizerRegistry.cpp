/*
 * Holds the fixed table that pairs each content type's record with the factory of its recognizer
 * class and, for a few types, a quick screen of the leading bytes. The table is built at compile
 * time and a static assertion ties row number to content type index, so a caller can use one index
 * for both. get hands out the whole table for scanning, and createRecognizer turns one row into a
 * working recognizer. Nothing here changes at run time, so there is no set-up step and no shared
 * mutable state.
 */
#include "recognition/src/RecognizerRegistry.h"

#include "recognition/src/ContentRecognizers/ContentRecognizerAIFF.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerAMR.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerARJ.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerAdvancedSystemsFormat.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerAppleQuickTake.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerAutocadDrawing.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerBitmap.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerCHM.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerCabinet.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerCanonCRW.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerDigitalSpeechStandard.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerExifJPEG.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerFLV.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerFoveonX3F.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerFujifilmRAF.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerGenericJPEG.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerGraphicsInterchangeFormat.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerIconCursor.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerJFIFJPEG.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerKodakCommonInfoRAW.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerKodakDC2.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerMPEG.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerMPEG3.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerMTS.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerMXF.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerMinoltaMRW.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerMusicalInstrumentDigitalInterface.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerNikonNDF.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerOLEStream.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerOlympusORF.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerPDF.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerPaintShopPro.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerPanasonicRAW.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerPhaseOneRawTIF.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerPhotoShopData.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerPortableNetworkGraphics.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerQuickTime.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerRTF.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerRealAudio.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerRealMedia.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerResourceInterchangeFileFormat.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerRoshalArchive.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerShockwaveFlash.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerSinarIA.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerTaggedImageFileFormat.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerTapeArchive.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerWindowsMetaFile.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerZIP.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerZSoftPCX.h"
#include "recognition/src/ContentTypeTable.h"

#include <array>
#include <stdexcept>

namespace ContentRecognition {

namespace {

// Builds one row from an index and a factory. The defaults suit types without a screen; the reach
// then has no effect. Four types pass a mayStartWith screen, and of these only ctMTS gives its own
// reach, because its screen looks at a different span than the usual 16 bytes. A screen that reads
// further than its row's reach would run past the bytes promised to it, so the two must be changed
// together.
constexpr RecognizerRegistryEntry entry(ContentTypeIndex index, ContentRecognizerFactory factory,
                                        ContentScreen screen = nullptr, std::uint32_t screenReach = 16)
{
    // Stores the address of the record, not a copy. The order check below relies on this, as it
    // compares addresses to find out which type a row belongs to.
    return {&kContentTypeRecords[index], factory, screen, screenReach};
}

// One row per content type, in index order. A type whose recognizer class is not part of
// this build has no factory yet.
constexpr std::array<RecognizerRegistryEntry, kContentTypeCount> kRegistry = {{
    entry(ctAdvancedSystemsFormat, &ContentRecognizerAdvancedSystemsFormat::create),
    entry(ctAIFF, &ContentRecognizerAIFF::create),
    entry(ctAMR, &ContentRecognizerAMR::create),
    entry(ctAppleQuickTake, &ContentRecognizerAppleQuickTake::create),
    entry(ctARJ, &ContentRecognizerARJ::create),
    entry(ctAutocadDrawing, &ContentRecognizerAutocadDrawing::create),
    entry(ctBitmap, &ContentRecognizerBitmap::create),
    entry(ctCabinet, &ContentRecognizerCabinet::create),
    entry(ctCanonCRW, &ContentRecognizerCanonCRW::create),
    entry(ctCHM, &ContentRecognizerCHM::create),
    entry(ctDigitalSpeechStandard, &ContentRecognizerDigitalSpeechStandard::create),
    entry(ctExifJPEG, &ContentRecognizerExifJPEG::create),
    entry(ctFLV, &ContentRecognizerFLV::create),
    entry(ctFoveonX3F, &ContentRecognizerFoveonX3F::create),
    entry(ctFujifilmRAF, &ContentRecognizerFujifilmRAF::create),
    entry(ctGenericJPEG, &ContentRecognizerGenericJPEG::create),
    entry(ctGraphicsInterchangeFormat, &ContentRecognizerGraphicsInterchangeFormat::create),
    entry(ctIconCursor, &ContentRecognizerIconCursor::create),
    entry(ctJFIFJPEG, &ContentRecognizerJFIFJPEG::create),
    entry(ctKodakCommonInfoRAW, &ContentRecognizerKodakCommonInfoRAW::create),
    entry(ctKodakDC2, &ContentRecognizerKodakDC2::create),
    entry(ctMinoltaMRW, &ContentRecognizerMinoltaMRW::create),
    entry(ctMPEG, &ContentRecognizerMPEG::create),
    entry(ctMPEG3, &ContentRecognizerMPEG3::create, &ContentRecognizerMPEG3::mayStartWith),
    entry(ctMTS, &ContentRecognizerMTS::create, &ContentRecognizerMTS::mayStartWith,
          ContentRecognizerMTS::kScreenReach),
    entry(ctMusicalInstrumentDigitalInterface, &ContentRecognizerMusicalInstrumentDigitalInterface::create),
    entry(ctMXF, &ContentRecognizerMXF::create),
    entry(ctNikonNDF, &ContentRecognizerNikonNDF::create),
    entry(ctOLEStream, &ContentRecognizerOLEStream::create),
    entry(ctOlympusORF, &ContentRecognizerOlympusORF::create),
    entry(ctPaintShopPro, &ContentRecognizerPaintShopPro::create),
    entry(ctPanasonicRAW, &ContentRecognizerPanasonicRAW::create),
    entry(ctPDF, &ContentRecognizerPDF::create),
    entry(ctPhaseOneRawTIF, &ContentRecognizerPhaseOneRawTIF::create),
    entry(ctPhotoShopData, &ContentRecognizerPhotoShopData::create),
    entry(ctPortableNetworkGraphics, &ContentRecognizerPortableNetworkGraphics::create),
    entry(ctQuickTime, &ContentRecognizerQuickTime::create, &ContentRecognizerQuickTime::mayStartWith),
    entry(ctRoshalArchive, &ContentRecognizerRoshalArchive::create),
    entry(ctRealAudio, &ContentRecognizerRealAudio::create),
    entry(ctRealMedia, &ContentRecognizerRealMedia::create),
    entry(ctResourceInterchangeFileFormat, &ContentRecognizerResourceInterchangeFileFormat::create),
    entry(ctRTF, &ContentRecognizerRTF::create),
    entry(ctShockwaveFlash, &ContentRecognizerShockwaveFlash::create),
    entry(ctSinarIA, &ContentRecognizerSinarIA::create),
    entry(ctTapeArchive, &ContentRecognizerTapeArchive::create),
    entry(ctTaggedImageFileFormat, &ContentRecognizerTaggedImageFileFormat::create),
    entry(ctWindowsMetaFile, &ContentRecognizerWindowsMetaFile::create),
    entry(ctZIP, &ContentRecognizerZIP::create),
    entry(ctZSoftPCX, &ContentRecognizerZSoftPCX::create, &ContentRecognizerZSoftPCX::mayStartWith),
}};

// Evaluated by the compiler, so a misplaced row stops the build instead of pairing a type with
// another type's recognizer. Row 1 must point at record 1, which is ctAIFF; if the ctAIFF and
// ctAMR rows were swapped, row 1 would point at record 2 and the answer would be false.
constexpr bool rowsInIndexOrder()
{
    // Also catches a forgotten row: the array has a fixed length, so missing rows are filled at
    // the end with null records, which match no address. Too many rows do not compile at all.
    for (std::uint32_t i = 0; i < kContentTypeCount; ++i)
        if (kRegistry[i].record != &kContentTypeRecords[i])
            return false;
    return true;
}
// When adding a content type, put its row at the place its index has, not where the alphabet would
// put it: ctRoshalArchive, for instance, stands before ctRealAudio.
static_assert(rowsInIndexOrder(), "registry rows must follow the content-type order");

} // namespace

// The span refers to the table itself, which lives as long as the program, so callers may keep it
// and no copy is made. A position in the span is the content type index that createRecognizer
// expects.
std::span<const RecognizerRegistryEntry> RecognizerRegistry::get()
{
    return kRegistry;
}

// The caller owns the returned recognizer. The index alone selects the class, and type supplies
// only the properties; the two are not compared, so the caller must pass the type that belongs to
// the index.
std::unique_ptr<ContentRecognizer> RecognizerRegistry::createRecognizer(std::uint32_t index, const ContentTypeImpl& type,
                                                                        Utils::DataView& view)
{
    // The range is tested first, so that an index past the end never reaches the subscript. Both
    // cases are caller errors and throw std::logic_error: a caller scanning the table should skip
    // rows without a factory before asking for a recognizer.
    if (index >= kRegistry.size() || !kRegistry[index].factory)
        throw std::logic_error("no recognizer for this content type");
    // The view is passed on by reference, and each call makes a new recognizer, so none is shared
    // between callers.
    std::unique_ptr<ContentRecognizer> recognizer = kRegistry[index].factory(view);
    // With no properties set on the type, setProperties is not called and the recognizer stays as
    // its factory made it.
    if (!type.getProperties().empty())
        recognizer->setProperties(type.getProperties());
    return recognizer;
}

} // namespace ContentRecognition
