#include "scratch/src/FindRecord.h"

#include "core/src/FileSystemUtils.h"
#include "core/src/PathUtils.h"
#include "core/src/TextUtils.h"
#include "scratch/src/ScratchFileRules.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <set>
#include <string_view>

namespace {

constexpr std::string_view kPrefix = ".kvfinds-";
constexpr std::string_view kHeader = "kvfinds 1 ";
// Room reserved ahead for the lines, about a thousand finds at a time.
constexpr std::uint64_t kReserveStep = 64u << 10;
// A line longer than this is no line of a find.
constexpr std::size_t kMaximumLine = 1024;
constexpr std::size_t kMaximumExtension = 16;
// The room the three lines of a find (begun, whole, the name its run gave it) take at most:
// for each, the scratch name, the size, the state, the extension, a name, their blanks, the
// newline and one that ends a torn line (about 330 bytes).
constexpr std::uint64_t kLineRoom = 1024;

bool isUpperHex(std::string_view text)
{
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

bool parseCount(std::string_view text, std::uint64_t& value)
{
    if (text.empty() || text.size() > 20)
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

bool isExtension(std::string_view text)
{
    if (text.empty() || text.size() > kMaximumExtension)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    return true;
}

// The next field of a line up to a blank; false when there is no blank.
bool nextField(std::string_view& line, std::string_view& field)
{
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos)
        return false;
    field = line.substr(0, blank);
    line.remove_prefix(blank + 1);
    return true;
}

// The scratch name a line begins with; empty when it has none.
std::string_view scratchNameOf(std::string_view line)
{
    const std::size_t blank = line.find(' ');
    return blank == std::string_view::npos ? std::string_view() : line.substr(0, blank);
}

constexpr std::string_view kNamedState = "named";

// Whether the line's state (its third field) is the one of a line that names a find.
bool isNamedLine(std::string_view line)
{
    std::string_view field;
    for (int skipped = 0; skipped < 2; ++skipped)
        if (!nextField(line, field))
            return false;
    return nextField(line, field) && field == kNamedState;
}

bool parseLine(std::string_view line, FindRecord::Find& find)
{
    std::string_view scratch, size, state, extension;
    if (!nextField(line, scratch) || !nextField(line, size) || !nextField(line, state) ||
        !nextField(line, extension))
        return false;
    find.scratchName = std::string(scratch);
    if (!ScratchFileRules::isScratchFileName(find.scratchName) || !parseCount(size, find.size))
        return false;
    if (state != "whole" && state != "doubtful" && state != "begun" && state != kNamedState)
        return false;
    find.doubtful = state == "doubtful";
    find.begun = state == "begun";
    find.named = state == kNamedState;
    if (extension != "-" && !isExtension(extension))
        return false;
    find.extension = extension == "-" ? std::string() : std::string(extension);
    find.name = std::string(line);
    // A line that names a find gives it a name.
    if (find.named && find.name.empty())
        return false;
    return find.name.empty() || Utils::isValidFileName(find.name);
}

// Pieces a record is read in, through one buffer, a stop request looked at between them.
constexpr std::size_t kReadPiece = 1u << 20;
// Lines between two looks at a stop request.
constexpr std::size_t kLinesBetweenLooks = 8192;

bool stopRequested(const FindRecord::StopRequest& stop)
{
    return stop && stop();
}

// Whether the record file is a regular file of this user's (info: how it is).
bool isOwnRecord(int folder, const std::string& name, struct stat& info)
{
    return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
           info.st_uid == ::geteuid();
}

// Whether a regular file of the user's, not a link, with one name, is of the size a line
// gives: what a line needs to vouch for it.
bool bearsOut(const struct stat& info, std::uint64_t size)
{
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && info.st_nlink == 1 &&
           static_cast<std::uint64_t>(info.st_size) == size;
}

} // namespace

bool FindRecord::isRecordName(const std::string& name)
{
    return name.size() == kPrefix.size() + 16 && name.compare(0, kPrefix.size(), kPrefix) == 0 &&
           isUpperHex(std::string_view(name).substr(kPrefix.size()));
}

std::string FindRecord::lineOf(const Find& find)
{
    std::string line = find.scratchName + " " + std::to_string(find.size) +
                       (find.named ? " named " : find.begun ? " begun " : find.doubtful ? " doubtful " : " whole ");
    line += find.extension.empty() ? std::string("-") : find.extension;
    line += " " + find.name + "\n";
    return line;
}

bool FindRecord::forEachFind(int folder, const std::string& name, Utils::Time& runStart, Utils::Time& changed,
                             const std::function<bool(std::string_view)>& wanted,
                             const std::function<bool(Find&)>& take, const StopRequest& stop, bool& stopped)
{
    runStart = 0;
    const Utils::UniqueFd file(
        ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    changed = static_cast<Utils::Time>(info.st_mtim.tv_sec > 0 ? info.st_mtim.tv_sec : 0) * 1000000u;
    const std::uint64_t limit = std::min<std::uint64_t>(static_cast<std::uint64_t>(info.st_size), kMaximumBytes);
    bool first = true;
    std::size_t lines = 0;
    // One line; false ends the reading.
    const auto handle = [&](std::string_view line, bool tooLong) {
        if (first && !tooLong && line.substr(0, kHeader.size()) == kHeader) {
            std::uint64_t start = 0;
            if (parseCount(line.substr(kHeader.size()), start))
                runStart = start;
        }
        first = false;
        if (++lines % kLinesBetweenLooks == 0 && stopRequested(stop)) {
            stopped = true;
            return false;
        }
        // A line whose scratch file is not wanted is not parsed further, unless it names a
        // find: the names a run gave count for the run, its files there or not.
        if (tooLong || line.size() > kMaximumLine ||
            (wanted && !wanted(scratchNameOf(line)) && !isNamedLine(line)))
            return true;
        Find find;
        return !parseLine(line, find) || take(find);
    };
    std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(limit, kReadPiece)), '\0');
    // The start of a line that runs on into the next piece; too long to be a find's line
    // once it passes kMaximumLine, and then passed over to its end.
    std::string carried;
    bool carriedTooLong = false;
    for (std::uint64_t offset = 0; offset < limit;) {
        if (stopRequested(stop)) {
            stopped = true;
            return true;
        }
        const ssize_t got = ::pread(file.get(), buffer.data(),
                                    static_cast<std::size_t>(std::min<std::uint64_t>(limit - offset, buffer.size())),
                                    static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        offset += static_cast<std::uint64_t>(got);
        std::string_view rest(buffer.data(), static_cast<std::size_t>(got));
        // Only lines ended by their newline: a last line without one was cut short.
        for (std::size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
            std::string_view line = rest.substr(0, end);
            rest.remove_prefix(end + 1);
            bool tooLong = carriedTooLong;
            if (!carried.empty() && !tooLong) {
                carried.append(line);
                line = carried;
            }
            const bool goOn = handle(line, tooLong);
            carried.clear();
            carriedTooLong = false;
            if (!goOn)
                return true;
        }
        if (!carriedTooLong) {
            carried.append(rest);
            if (carried.size() > kMaximumLine) {
                carried.clear();
                carriedTooLong = true;
            }
        }
    }
    return true;
}

int FindRecord::create(int folder, Utils::Time runStart)
{
    m_folder.reset(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!m_folder.valid())
        return errno;
    constexpr int kNameDraws = 16;
    for (int draw = 0; draw < kNameDraws; ++draw) {
        char name[32];
        std::snprintf(name, sizeof name, "%s%016llX", kPrefix.data(),
                      static_cast<unsigned long long>(Utils::random64()));
        Utils::UniqueFd file(::openat(m_folder.get(), name,
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.valid()) {
            if (errno == EEXIST)
                continue;
            return errno;
        }
        const std::string header = std::string(kHeader) + std::to_string(runStart) + "\n";
        if (const int error = Utils::writeAll(file.get(), header.data(), header.size()); error != 0) {
            ::unlinkat(m_folder.get(), name, 0);
            return error;
        }
        m_file = std::move(file);
        m_name = name;
        m_runStart = runStart;
        m_size = header.size();
        m_reserved = 0;
        m_expected = 0;
        reserve(kReserveStep);
        return 0;
    }
    return EEXIST;
}

int FindRecord::reserve(std::uint64_t needed)
{
    if (m_size + needed <= m_reserved)
        return 0;
    // The file grows over the room, zeros after its last line (a reader takes no line
    // from them): a full disk then still takes the lines, and a line written within the
    // file's size changes no size, which on a journalled file system would wait for the
    // journal beside the scratch files' writes. Some ahead, so that this is asked now and
    // then, not for every line; on a disk almost full, what is needed alone. The zeros go
    // when the lines are made durable (sync).
    for (const std::uint64_t ahead : {kReserveStep, std::uint64_t{0}}) {
        const std::uint64_t end = m_size + needed + ahead;
        if (::fallocate(m_file.get(), 0, 0, static_cast<off_t>(end)) == 0) {
            m_reserved = end;
            return 0;
        }
        // Where the file system cannot reserve, the lines take room as they come.
        if (errno == EOPNOTSUPP || errno == ENOSYS)
            return 0;
    }
    return errno;
}

int FindRecord::expectFind()
{
    if (!m_file.valid())
        return EBADF;
    if (const int error = reserve((m_expected + 1) * kLineRoom); error != 0)
        return error;
    ++m_expected;
    return 0;
}

void FindRecord::forgetExpectedFind()
{
    if (m_expected > 0)
        --m_expected;
}

int FindRecord::add(const Find& find)
{
    if (!m_file.valid())
        return EBADF;
    if (!ScratchFileRules::isScratchFileName(find.scratchName))
        return EINVAL;
    struct stat info {};
    if (::fstatat(m_folder.get(), find.scratchName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (!S_ISREG(info.st_mode))
        return EINVAL;
    Find recorded = find;
    recorded.size = static_cast<std::uint64_t>(info.st_size);
    return addSeen(recorded);
}

int FindRecord::addSeen(const Find& find)
{
    if (!m_file.valid())
        return EBADF;
    if (!ScratchFileRules::isScratchFileName(find.scratchName))
        return EINVAL;
    Find recorded = find;
    if (!recorded.name.empty() && !Utils::isValidFileName(recorded.name))
        recorded.name.clear();
    if (!recorded.extension.empty() && !isExtension(recorded.extension))
        recorded.extension.clear();
    const std::string body = lineOf(recorded);
    if (m_size + body.size() + 1 > kMaximumBytes)
        if (const int error = startNext(); error != 0)
            return error;
    // A piece of a line that could not be taken back is ended first, so that this one
    // does not run on from it.
    const std::string line = (m_torn ? "\n" : "") + body;
    // No room for it: nothing of it is written.
    if (const int error = reserve(line.size()); error != 0)
        return error;
    // One write for the line, so that a kill leaves it whole or not at all; one cut short
    // (a full disk) is taken back.
    const ssize_t written = ::pwrite(m_file.get(), line.data(), line.size(), static_cast<off_t>(m_size));
    if (written == static_cast<ssize_t>(line.size())) {
        m_size += line.size();
        m_torn = false;
        // The room reserved for the find is spent with its last line.
        if (!recorded.begun && !recorded.named)
            forgetExpectedFind();
        return 0;
    }
    const int error = written < 0 ? errno : ENOSPC;
    if (written > 0) {
        if (::ftruncate(m_file.get(), static_cast<off_t>(m_size)) == 0) {
            m_reserved = std::min(m_reserved, m_size);
        } else {
            m_size += static_cast<std::uint64_t>(written);
            m_torn = true;
        }
    }
    return error;
}

int FindRecord::addName(const std::string& scratchName, const std::string& name)
{
    if (!Utils::isValidFileName(name))
        return EINVAL;
    Find named;
    named.scratchName = scratchName;
    named.name = name;
    named.named = true;
    return addSeen(named);
}

int FindRecord::sync()
{
    if (!m_file.valid())
        return 0;
    // The room reserved ahead goes with the zeros in it: no more finds come.
    if (m_reserved > m_size && ::ftruncate(m_file.get(), static_cast<off_t>(m_size)) == 0)
        m_reserved = m_size;
    return ::fdatasync(m_file.get()) == 0 ? 0 : errno;
}

int FindRecord::startNext()
{
    FindRecord next;
    if (const int error = next.create(m_folder.get(), m_runStart); error != 0)
        return error;
    next.m_filled = std::move(m_filled);
    next.m_filled.push_back(m_name);
    next.m_expected = m_expected;
    next.reserve(m_expected * kLineRoom);
    *this = std::move(next);
    return 0;
}

bool FindRecord::removeIfSpent()
{
    if (!m_file.valid())
        return true;
    bool spent = true;
    for (const std::string& name : m_filled)
        spent = removeIfSpent(m_folder.get(), name) && spent;
    if (!removeIfSpent(m_folder.get(), m_name) || !spent)
        return false;
    m_file.reset();
    m_folder.reset();
    return true;
}

FindRecord::Listing FindRecord::list(int folder, const StopRequest& stop)
{
    Listing listing;
    Utils::UniqueFd copy(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    DIR* dir = copy.valid() ? ::fdopendir(copy.get()) : nullptr;
    if (!dir)
        return listing;
    copy.release();
    ::rewinddir(dir);
    std::size_t entries = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (++entries % kLinesBetweenLooks == 0 && stopRequested(stop)) {
            listing.complete = false;
            break;
        }
        const std::string name = entry->d_name;
        if (ScratchFileRules::isScratchFileName(name)) {
            listing.scratchNames.insert(name);
        } else if (isRecordName(name)) {
            // A record is read only when it is a regular file, never through a link.
            struct stat info {};
            if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
                listing.records.push_back(name);
        }
    }
    ::closedir(dir);
    return listing;
}

FindRecord::Reading FindRecord::read(int folder, const Listing& listing, const StopRequest& stop)
{
    Reading reading;
    // Each scratch file a line names is looked at once: how it is, or that it is no longer.
    std::map<std::string, struct stat, std::less<>> seenFiles;
    std::set<std::string, std::less<>> vouched;
    const auto bornOut = [&](const Find& find) {
        auto seen = seenFiles.find(find.scratchName);
        if (seen == seenFiles.end()) {
            struct stat info {};
            if (::fstatat(folder, find.scratchName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                info = {};
            seen = seenFiles.emplace(find.scratchName, info).first;
        }
        return bearsOut(seen->second, find.size);
    };
    // Finds whose bytes were begun, by name, until a line says them whole.
    std::map<std::string, Vouched, std::less<>> begun;
    // The last name a line gave each scratch file of the listing.
    std::map<std::string, std::string, std::less<>> givenNames;
    std::vector<std::string> begunOrder;
    std::map<std::string, Utils::Time> runStarts;
    const Utils::Time now = Utils::getTimeMicroseconds();
    const auto inListing = [&listing](std::string_view name) { return listing.scratchNames.count(name) != 0; };
    for (const std::string& record : listing.records) {
        if (stopRequested(stop)) {
            reading.complete = false;
            return reading;
        }
        // No scratch file in the folder: the record vouches for nothing, and need not be
        // read to know it.
        if (listing.scratchNames.empty()) {
            struct stat info {};
            if (isOwnRecord(folder, record, info))
                reading.named[record];
            continue;
        }
        // Only what the files bear out is kept.
        std::set<std::string, std::less<>> named;
        const std::size_t first = reading.vouched.size();
        bool stopped = false;
        Utils::Time runStart = 0;
        Utils::Time changed = 0;
        std::set<std::string> given;
        const bool read = forEachFind(
            folder, record, runStart, changed, inListing,
            [&](Find& find) {
                if (find.named) {
                    given.insert(Utils::utf8ToLower(find.name));
                    if (inListing(find.scratchName)) {
                        named.insert(find.scratchName);
                        givenNames[find.scratchName] = find.name;
                    }
                    return true;
                }
                named.insert(find.scratchName);
                if (vouched.count(find.scratchName) != 0)
                    return true;
                if (find.begun) {
                    if (begun.emplace(find.scratchName, Vouched{find, 0, record}).second)
                        begunOrder.push_back(find.scratchName);
                    return true;
                }
                if (bornOut(find)) {
                    vouched.insert(find.scratchName);
                    begun.erase(find.scratchName);
                    reading.vouched.push_back(Vouched{std::move(find), 0, record});
                }
                return true;
            },
            stop, stopped);
        if (stopped) {
            reading.complete = false;
            return reading;
        }
        if (!read)
            continue;
        if (runStart == 0 || runStart > now)
            runStart = changed;
        for (std::size_t i = first; i < reading.vouched.size(); ++i)
            reading.vouched[i].runStart = runStart;
        runStarts[record] = runStart;
        reading.named[record].assign(named.begin(), named.end());
        reading.namesGiven[runStart].insert(given.begin(), given.end());
    }
    // Begun and never said whole (a run killed between its last byte and its line): in
    // doubt, but its bytes may be all there, so it is kept, not removed.
    for (const std::string& name : begunOrder) {
        const auto left = begun.find(name);
        if (left == begun.end() || vouched.count(name) != 0 || !bornOut(left->second.find))
            continue;
        Vouched inDoubt = std::move(left->second);
        inDoubt.find.begun = false;
        inDoubt.find.doubtful = true;
        inDoubt.runStart = runStarts[inDoubt.record];
        vouched.insert(name);
        reading.vouched.push_back(std::move(inDoubt));
    }
    // The names their run gave them, whichever record gave them.
    for (Vouched& find : reading.vouched) {
        const auto given = givenNames.find(find.find.scratchName);
        if (given == givenNames.end())
            continue;
        find.find.name = given->second;
        find.find.named = true;
    }
    return reading;
}

std::vector<std::string> FindRecord::recordsIn(int folder)
{
    return list(folder).records;
}

bool FindRecord::vouchesFor(int folder, const Find& find)
{
    struct stat info {};
    return ScratchFileRules::isScratchFileName(find.scratchName) &&
           ::fstatat(folder, find.scratchName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && bearsOut(info, find.size);
}

std::vector<FindRecord::Vouched> FindRecord::vouchedIn(int folder)
{
    return read(folder, list(folder)).vouched;
}

bool FindRecord::removeIfSpent(int folder, const std::string& name, const std::vector<std::string>& named)
{
    struct stat info {};
    if (!isRecordName(name) || ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISREG(info.st_mode))
        return false;
    for (const std::string& scratchName : named) {
        struct stat file {};
        if (::fstatat(folder, scratchName.c_str(), &file, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
            return false;
    }
    return ::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT;
}

bool FindRecord::removeIfSpent(int folder, const std::string& name)
{
    struct stat info {};
    if (!isRecordName(name) || ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISREG(info.st_mode))
        return false;
    // The folder listed once: a line whose file the listing has keeps the record; with no
    // scratch file in the folder the record is not read at all.
    const Listing listing = list(folder);
    bool spent = true;
    if (!listing.scratchNames.empty()) {
        bool stopped = false;
        Utils::Time runStart = 0;
        Utils::Time changed = 0;
        if (!forEachFind(
                folder, name, runStart, changed,
                [&listing](std::string_view scratchName) { return listing.scratchNames.count(scratchName) != 0; },
                [&spent, &listing](const Find& find) {
                    // A name given to a find no longer here says nothing of the files.
                    if (find.named && listing.scratchNames.count(find.scratchName) == 0)
                        return true;
                    spent = false;
                    return false;
                },
                {}, stopped))
            return false;
    } else if (!isOwnRecord(folder, name, info)) {
        return false;
    }
    return spent && (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT);
}
