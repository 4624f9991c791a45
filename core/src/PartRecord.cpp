#include "core/src/PartRecord.h"

#include "core/src/FileSystemUtils.h"
#include "core/src/HeldFolder.h"
#include "core/src/LogEntry.h"
#include "core/src/PartFileLock.h"
#include "core/src/TextUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <map>
#include <string_view>

namespace Files {

namespace {

constexpr const char* kLogTag = "src/PartRecord";
constexpr std::string_view kRecordPrefix = ".kvparts-";
constexpr std::string_view kHeader = "Kelvane part record 1";
constexpr std::size_t kHexDigits = 16;
// A record is cut back to its first line, once no part it noted is open, from this size on.
constexpr std::uint64_t kCompactBytes = 1 << 20;

// Bytes below "!", "%" and DEL as "%XX": the fields of a line are apart by blanks.
std::string escape(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F || c == '%') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool unescape(std::string_view text, std::string& out)
{
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (text.size() - i < 3 || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0)
            return false;
        out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
        i += 2;
    }
    return true;
}

template <class T>
bool parseNumber(std::string_view text, T& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

std::vector<std::string_view> fieldsOf(std::string_view line)
{
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start <= line.size()) {
        const std::size_t blank = std::min(line.find(' ', start), line.size());
        fields.push_back(line.substr(start, blank - start));
        start = blank + 1;
    }
    return fields;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether name in the folder is, without following a link, the file open as fd.
bool isAtName(int folder, const std::string& name, int fd)
{
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           sameFile(opened, named);
}

std::string headerOf(const struct stat& info)
{
    std::string header(kHeader);
    header += ' ';
    header += std::to_string(info.st_dev);
    header += ' ';
    header += std::to_string(info.st_ino);
    header += '\n';
    return header;
}

// The names in the folder (its descriptor) that a record is given.
std::vector<std::string> recordNames(int folder)
{
    std::vector<std::string> names;
    const int listing = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!dir) {
        if (listing >= 0)
            ::close(listing);
        return names;
    }
    // The copy of the descriptor shares its position with the held one: from the start.
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir))
        if (PartRecord::isRecordName(entry->d_name))
            names.emplace_back(entry->d_name);
    ::closedir(dir);
    return names;
}

// A part a record noted and never saw end.
struct NotedPart {
    std::vector<std::string> folders; // below the root
    std::string name;
    PartRecord::Identity identity;
};

// "<seconds>.<nanoseconds>"
bool parseBirth(std::string_view text, PartRecord::Identity& identity)
{
    const std::size_t dot = text.find('.');
    return dot != std::string_view::npos && parseNumber(text.substr(0, dot), identity.bornSeconds) &&
           parseNumber(text.substr(dot + 1), identity.bornNanoseconds) && identity.bornNanoseconds < 1000000000u;
}

bool sameIdentity(const PartRecord::Identity& a, const PartRecord::Identity& b)
{
    // A birth time the record or the file system does not know tells nothing.
    const bool births = (a.bornSeconds != 0 || a.bornNanoseconds != 0) && (b.bornSeconds != 0 || b.bornNanoseconds != 0);
    return a.device == b.device && a.inode == b.inode &&
           (!births || (a.bornSeconds == b.bornSeconds && a.bornNanoseconds == b.bornNanoseconds));
}

// Reads the record open as fd, whose own file is info, line by line: the parts it notes. False
// when its first line does not name it (no record this program made). unread counts the
// whole lines it could not read: parts they name may lie there unproven, so the record stays.
bool readRecord(int fd, const struct stat& info, std::map<std::uint64_t, NotedPart>& open, std::size_t& unread)
{
    std::string pending;
    std::vector<char> block(1 << 20);
    bool first = true;
    bool proven = false;
    const auto take = [&](std::string_view line) {
        if (first) {
            first = false;
            proven = std::string(line) + "\n" == headerOf(info);
            return;
        }
        const std::vector<std::string_view> fields = fieldsOf(line);
        std::uint64_t number = 0;
        // A part said to end was about to take its name or to go; killed before it did, it
        // is still the very file made, under its part name, and as much a leftover as one
        // never said to end (a part that took its name is no longer there). So it stays
        // noted: the identity decides.
        if (fields.size() == 2 && fields[0] == "end" && parseNumber(fields[1], number))
            return;
        NotedPart part;
        std::string folder;
        // Only what a part of this program can be: one of its part names, in a folder of
        // plain names below the root.
        if (fields.size() != 7 || fields[0] != "part" || !parseNumber(fields[1], number) ||
            !parseNumber(fields[2], part.identity.device) || !parseNumber(fields[3], part.identity.inode) ||
            !parseBirth(fields[4], part.identity) || !unescape(fields[5], folder) ||
            !unescape(fields[6], part.name) || !HeldFolder::isOneComponent(part.name) ||
            HeldFolder::partOwner(part.name) == 0 || !PartRecord::folderNames(folder, part.folders)) {
            ++unread;
            return;
        }
        open[number] = std::move(part);
    };
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, block.data(), block.size(), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        at += n;
        pending.append(block.data(), static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
            take(std::string_view(pending).substr(start, end - start));
        pending.erase(0, start);
        if (!first && !proven)
            return false;
    }
    // A last line without its end was cut by the kill: it says nothing.
    return proven;
}

// The folder a part lay in, reached from the root without following a link: its descriptor,
// or invalid with errno set.
Utils::UniqueFd openFolder(int root, const std::vector<std::string>& folders)
{
    Utils::UniqueFd folder(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    for (const std::string& name : folders) {
        if (!folder.valid())
            break;
        folder = Utils::UniqueFd(::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return folder;
}

std::string joined(const std::vector<std::string>& folders, const std::string& name)
{
    std::string path;
    for (const std::string& folder : folders)
        path += folder + "/";
    return path + name;
}

} // namespace

PartRecord::~PartRecord()
{
    close();
}

bool PartRecord::identify(int folder, const std::string& name, Identity& identity, mode_t* mode)
{
    struct statx info {};
    const int flags = AT_SYMLINK_NOFOLLOW | (name.empty() ? AT_EMPTY_PATH : 0);
    if (::statx(folder, name.c_str(), flags, STATX_TYPE | STATX_INO | STATX_BTIME, &info) != 0)
        return false;
    identity.device = makedev(info.stx_dev_major, info.stx_dev_minor);
    identity.inode = info.stx_ino;
    const bool born = (info.stx_mask & STATX_BTIME) != 0;
    identity.bornSeconds = born ? info.stx_btime.tv_sec : 0;
    identity.bornNanoseconds = born ? info.stx_btime.tv_nsec : 0;
    if (mode)
        *mode = info.stx_mode;
    return true;
}

bool PartRecord::folderNames(const std::string& folder, std::vector<std::string>& names)
{
    names.clear();
    // "." (or "") is the root; a "/" at either end or doubled names no folder of its own.
    if (folder == ".")
        return true;
    std::size_t start = 0;
    while (start <= folder.size()) {
        const std::size_t slash = std::min(folder.find('/', start), folder.size());
        std::string name = folder.substr(start, slash - start);
        start = slash + 1;
        if (name.empty())
            continue;
        if (!HeldFolder::isOneComponent(name))
            return false;
        names.push_back(std::move(name));
    }
    return true;
}

bool PartRecord::isRecordName(const std::string& name)
{
    if (name.size() != kRecordPrefix.size() + kHexDigits || name.compare(0, kRecordPrefix.size(), kRecordPrefix) != 0)
        return false;
    for (std::size_t i = kRecordPrefix.size(); i < name.size(); ++i)
        if (hexValue(name[i]) < 0 || (name[i] >= 'A' && name[i] <= 'F'))
            return false;
    return true;
}

int PartRecord::open(const HeldFolder& root)
{
    close();
    std::lock_guard<std::mutex> guard(m_lock);
    if (!root.isOpen())
        return EBADF;
    Utils::UniqueFd folder(::fcntl(root.descriptor(), F_DUPFD_CLOEXEC, 0));
    if (!folder.valid())
        return errno;
    for (int draw = 0; draw < 16; ++draw) {
        const std::uint64_t random = Utils::random64();
        const std::string name = std::string(kRecordPrefix) + Utils::toHex(&random, sizeof random);
        Utils::UniqueFd file(
            ::openat(folder.get(), name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.valid()) {
            if (errno == EEXIST)
                continue;
            return errno;
        }
        struct stat info {};
        // Locked for its life; one a clean-up took in the moment before is given up to it.
        if (!PartFileLock::lockNew(folder.get(), name, file.get()) || ::fstat(file.get(), &info) != 0)
            continue;
        const std::string header = headerOf(info);
        if (const int error = Utils::writeAll(file.get(), header.data(), header.size()); error != 0) {
            ::unlinkat(folder.get(), name.c_str(), 0);
            return error;
        }
        m_root = std::move(folder);
        m_file = std::move(file);
        m_name = name;
        m_next = 1;
        m_open = 0;
        m_headerSize = m_size = header.size();
        m_failed = false;
        return 0;
    }
    return EEXIST;
}

bool PartRecord::isOpen() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_file.valid();
}

bool PartRecord::writeLine(const std::string& line)
{
    if (m_failed)
        return false;
    if (Utils::writeAll(m_file.get(), line.data(), line.size()) == 0) {
        m_size += line.size();
        return true;
    }
    // A record that misses a line could name as open a part that has gone, and a later file
    // in its place: it is cut to nothing, so that it proves nothing. The parts a stop leaves
    // from now on stay.
    m_failed = true;
    if (::ftruncate(m_file.get(), 0) != 0) {
        KV_LOG(kLogTag, Log::kError) << "Cannot empty the record of part files " << m_name << " after a failed write";
    }
    KV_LOG(kLogTag, Log::kWarning) << "Cannot write the record of part files " << m_name
                                   << "; part files a stop leaves will stay";
    return false;
}

std::uint64_t PartRecord::made(const std::string& folder, const std::string& name, const Identity& identity)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_file.valid() || identity.inode == 0)
        return 0;
    // The folder as the clean-up reads it: its names apart by one "/", "." for the root.
    std::vector<std::string> names;
    if (!folderNames(folder, names) || !HeldFolder::isOneComponent(name)) {
        KV_LOG(kLogTag, Log::kError) << "Not a part file's place: " << folder << " " << name;
        return 0;
    }
    std::string written;
    for (const std::string& component : names)
        written += (written.empty() ? "" : "/") + component;
    const std::uint64_t number = m_next++;
    if (!writeLine("part " + std::to_string(number) + " " + std::to_string(identity.device) + " " +
                   std::to_string(identity.inode) + " " + std::to_string(identity.bornSeconds) + "." +
                   std::to_string(identity.bornNanoseconds) + " " + escape(written.empty() ? "." : written) + " " +
                   escape(name) + "\n"))
        return 0;
    ++m_open;
    return number;
}

void PartRecord::ended(std::uint64_t number)
{
    if (number == 0)
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_file.valid())
        return;
    if (m_open > 0)
        --m_open;
    writeLine("end " + std::to_string(number) + "\n");
    // With no part open the record says nothing but its head: a long run keeps it short.
    if (m_open == 0 && !m_failed && m_size >= kCompactBytes &&
        ::ftruncate(m_file.get(), static_cast<off_t>(m_headerSize)) == 0)
        m_size = m_headerSize;
}

void PartRecord::close()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_file.valid())
        return;
    // Removed while still locked, and only the file made under its name. One cut to nothing
    // goes too: it proves nothing, and it is this run's own.
    if ((m_open == 0 || m_failed) && isAtName(m_root.get(), m_name, m_file.get()))
        ::unlinkat(m_root.get(), m_name.c_str(), 0);
    m_file.reset();
    m_root.reset();
    m_name.clear();
}

std::vector<std::string> PartRecord::removeLeftParts(const HeldFolder& root)
{
    std::vector<std::string> removed;
    if (!root.isOpen())
        return removed;
    for (const std::string& name : recordNames(root.descriptor())) {
        const Utils::UniqueFd record(
            ::openat(root.descriptor(), name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat info {};
        if (!record.valid() || ::fstat(record.get(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        // A run still writing holds its record: its parts are alive. Without locks on this
        // file system nothing proves a run gone.
        int locked = 0;
        while ((locked = ::flock(record.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
        }
        if (locked != 0 || !isAtName(root.descriptor(), name, record.get()))
            continue;
        std::map<std::uint64_t, NotedPart> open;
        std::size_t unread = 0;
        if (!readRecord(record.get(), info, open, unread))
            continue;
        // A line it cannot read may name a part that lies there still: the record stays.
        bool allGone = unread == 0;
        if (unread > 0)
            KV_LOG(kLogTag, Log::kWarning) << "The record of part files " << root.getPath() << "/" << name << " holds "
                                           << unread << " lines that cannot be read; it stays";
        for (const auto& [number, part] : open) {
            const Utils::UniqueFd folder = openFolder(root.descriptor(), part.folders);
            if (!folder.valid()) {
                // A folder gone, or one put in its place that is no folder (a link): the part
                // cannot be reached there, and nothing is followed to it.
                allGone = allGone && (errno == ENOENT || errno == ENOTDIR || errno == ELOOP);
                continue;
            }
            Identity named;
            mode_t mode = 0;
            if (!identify(folder.get(), part.name, named, &mode)) {
                allGone = allGone && errno == ENOENT;
                continue;
            }
            // Another file took its name: it is not the part, and stays.
            if (!S_ISREG(mode) || !sameIdentity(named, part.identity))
                continue;
            const int error = PartFileLock::removeIfUnheld(folder.get(), part.name);
            if (error == 0) {
                removed.push_back(joined(part.folders, part.name));
                KV_LOG(kLogTag, Log::kInfo) << "Removed " << root.getPath() << "/" << removed.back()
                                            << ", left by a run that was stopped";
            } else if (error != ENOENT) {
                allGone = false;
            }
        }
        if (allGone && isAtName(root.descriptor(), name, record.get()))
            ::unlinkat(root.descriptor(), name.c_str(), 0);
    }
    return removed;
}

} // namespace Files
