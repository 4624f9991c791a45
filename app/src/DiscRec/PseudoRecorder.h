#pragma once

#include "app/src/DiscRec/DiscRecTypes.h"
#include "core/src/Result.h"
#include "core/src/UniqueFd.h"

#include <cstdint>
#include <string>

namespace DiscRec {

// A recorder without hardware: each "disc" is an image file DIR/disc-NNN.iso (NNN from 001)
// written through a libburn stdio: drive. The disc is blank while its file is absent (or
// an empty regular file); anything else under that name, a link too, is a written disc. An
// eject of a written disc moves on to the next number, and for a few media queries after
// any eject the tray reads empty, as a disc swap would. Not thread-safe: the drive service
// guards it.
class PseudoRecorder {
public:
    struct Config {
        std::string folder;                  // DIR, without a trailing "/"
        std::uint64_t sectors = 0;           // capacity of every disc, 2048-byte sectors
        EMediaType mediaType = mtDVDPlusR;
    };

    // Media queries that read NoMedia after an eject.
    static constexpr int kEjectPolls = 2;

    // "stdio:DIR,sectors=N[,type=T]" (T a media type name such as CDR or DVDPlusR).
    // resInvalidParameter with a message for anything else (missing or zero sectors, an
    // unknown key or type, a relative or empty folder).
    static Utils::Result parse(const std::string& spec, Config& config, std::string& error);

    explicit PseudoRecorder(Config config);

    // "stdio:DIR": the recorder ID.
    std::string getId() const { return "stdio:" + m_config.folder; }
    const Config& getConfig() const { return m_config; }
    // The image file of the disc now in the tray.
    std::string getCurrentDiscPath() const;
    // Opens the disc's image file for writing, relative to the folder and following no
    // link: made new, or an empty regular file left there. None (errno set) otherwise.
    Utils::UniqueFd openCurrentDisc() const;
    unsigned getDiscNumber() const { return m_discNumber; }

    // Counts down the empty-tray polls after an eject.
    EMediaState queryMediaState();
    EMediaType getMediaType() const { return m_config.mediaType; }
    std::uint64_t getFreeSectors() const;
    void eject();

private:
    std::string getCurrentDiscName() const;
    bool isCurrentDiscWritten() const;

    Config m_config;
    unsigned m_discNumber = 1;
    int m_emptyPolls = 0;
};

} // namespace DiscRec
