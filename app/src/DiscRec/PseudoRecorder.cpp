#include "app/src/DiscRec/PseudoRecorder.h"

#include "core/src/HeldFolder.h"

#include <fcntl.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>

namespace DiscRec {

namespace {

bool parseCount(const std::string& text, std::uint64_t& value)
{
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && !text.empty();
}

} // namespace

Utils::Result PseudoRecorder::parse(const std::string& spec, Config& config, std::string& error)
{
    static const std::string prefix = "stdio:";
    Config parsed;
    if (spec.compare(0, prefix.size(), prefix) != 0) {
        error = "a pseudo-recorder starts with stdio:";
        return Utils::resInvalidParameter;
    }
    std::size_t pos = prefix.size();
    std::size_t comma = spec.find(',', pos);
    parsed.folder = spec.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    while (parsed.folder.size() > 1 && parsed.folder.back() == '/')
        parsed.folder.pop_back();
    if (parsed.folder.empty() || parsed.folder.front() != '/') {
        error = "the folder of a pseudo-recorder must be an absolute path";
        return Utils::resInvalidParameter;
    }
    bool haveSectors = false;
    while (comma != std::string::npos) {
        pos = comma + 1;
        comma = spec.find(',', pos);
        const std::string item = spec.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        const std::size_t eq = item.find('=');
        const std::string key = item.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
        if (key == "sectors" && parseCount(value, parsed.sectors) && parsed.sectors > 0 &&
            parsed.sectors <= 0x7FFFFFFFu) {
            haveSectors = true;
        } else if (key == "type" && parseMediaTypeName(value, parsed.mediaType)) {
        } else {
            error = "bad pseudo-recorder setting \"" + item + "\" (sectors=N with 0 < N < 2^31, type=MediaType)";
            return Utils::resInvalidParameter;
        }
    }
    if (!haveSectors) {
        error = "a pseudo-recorder needs sectors=N";
        return Utils::resInvalidParameter;
    }
    config = parsed;
    return Utils::resOK;
}

PseudoRecorder::PseudoRecorder(Config config) : m_config(std::move(config)) {}

std::string PseudoRecorder::getCurrentDiscPath() const
{
    return m_config.folder + "/" + getCurrentDiscName();
}

std::string PseudoRecorder::getCurrentDiscName() const
{
    char name[32];
    std::snprintf(name, sizeof name, "disc-%03u.iso", m_discNumber);
    return name;
}

bool PseudoRecorder::isCurrentDiscWritten() const
{
    // Anything but an empty regular file under the disc's name (a link among them, even one
    // that leads nowhere) counts as a written disc.
    struct stat st{};
    return ::lstat(getCurrentDiscPath().c_str(), &st) == 0 && (st.st_size > 0 || !S_ISREG(st.st_mode));
}

Utils::UniqueFd PseudoRecorder::openCurrentDisc() const
{
    // The folder by its real path (a link the user gave as the folder is their choice),
    // held while the disc file is made in it; libburn writes the disc in place, so the
    // disc file carries its name from the start.
    std::error_code error;
    const std::string real = std::filesystem::canonical(m_config.folder, error).string();
    Files::HeldFolder held;
    if (error || held.open(real, false) != 0)
        return Utils::UniqueFd();
    const int folder = held.descriptor();
    const std::string name = getCurrentDiscName();
    Utils::UniqueFd disc(::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!disc.valid() && errno == EEXIST) {
        // An empty disc file left by an earlier attempt is blank still; anything else is not
        // written over.
        disc.reset(::openat(folder, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st{};
        if (disc.valid() && (::fstat(disc.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0)) {
            disc.reset();
            errno = EEXIST;
        }
    }
    return disc;
}

EMediaState PseudoRecorder::queryMediaState()
{
    if (m_emptyPolls > 0) {
        --m_emptyPolls;
        return msNoMedia;
    }
    struct stat st{};
    if (::stat(m_config.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return msNoMedia;
    return isCurrentDiscWritten() ? msLoadedNotBlank : msLoadedBlank;
}

std::uint64_t PseudoRecorder::getFreeSectors() const
{
    return isCurrentDiscWritten() ? 0 : m_config.sectors;
}

void PseudoRecorder::eject()
{
    if (isCurrentDiscWritten())
        ++m_discNumber;
    m_emptyPolls = kEjectPolls;
}

} // namespace DiscRec
