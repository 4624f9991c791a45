#pragma once

#include "core/src/Time.h"
#include "core/src/UniqueFd.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The record a run keeps in its scratch folder of the files it has found whole, so that
// the finds of a run that was killed (a kill, a crash, a power cut) are never taken for
// leftovers: a clean-up that holds the folder alone keeps every scratch file a record
// vouches for and removes only the others.
//
// One file per run and folder, ".kvfinds-" and 16 upper-case hexadecimal digits, mode 0600.
// Its first line is "kvfinds 1 <start of the run, microseconds since 1970>"; then the lines
// of the finds:
//   <scratch file name> <size> whole|doubtful|begun <extension, or -> <name, or nothing>
// the name being the one the find would be saved under: "begun" just before the first of
// its bytes is written, "whole" (or "doubtful", its bytes in doubt) as soon as the last is.
// A line "<scratch file name> 0 named - <name>" gives the file name the run gave the find
// (the one its save writes, unique in the run), as the run names it or renames it; the last
// such line of a find counts. Readers that know no "named" line pass it over.
// Each line goes in with one write of its own, so a run that is killed leaves every line it
// wrote whole; a line cut short (a power cut) is not read. A find whose bytes were begun and
// never said whole (a kill between its last byte and its line) is vouched for as one in
// doubt: its bytes may all be there, and they are kept, never taken for a leftover. Room for
// the lines of each find is reserved before its scratch file is made, so that a scratch disk
// that fills up with finds still takes their lines.
//
// A record is data on disk that anything of this user's could have planted or cut: a line
// counts only when it parses whole, and it vouches for a scratch file only when that is a
// regular file of this user's, not a link, with one name, of the size the line gives.
//
// Reading the records of a folder costs what its files cost, not what the records hold: the
// folder is listed once, each record read once, and a line is looked at further only when
// the listing has its scratch file; each such file is looked at once, however many lines
// name it. A reading asked to stop ends within a moment, having decided nothing.
class FindRecord {
public:
    struct Find {
        // The scratch file's name in its folder.
        std::string scratchName;
        // Its size in bytes.
        std::uint64_t size = 0;
        // Its bytes are not vouched for: saved, it gets the suffix of a file in doubt.
        bool doubtful = false;
        // Its bytes are begun, not yet whole.
        bool begun = false;
        // The extension of its type; empty when it has none.
        std::string extension;
        // The name it would be saved under; empty when it has none of its own.
        std::string name;
        // The name is the one its run gave it, the exact file name it is saved under (a
        // "named" line, or a find such a line named).
        bool named = false;
    };
    // A find a record of the folder vouches for, with the record's run.
    struct Vouched {
        Find find;
        // The start of the run that recorded it; when its record does not say (or says a
        // time to come), the record's last change.
        Utils::Time runStart = 0;
        // The record's file name.
        std::string record;
    };

    // How much of one record file is read at most; what lies beyond is not.
    static constexpr std::uint64_t kMaximumBytes = 64u << 20;

    // Asked now and then during a long reading: true ends it.
    using StopRequest = std::function<bool()>;
    // A folder's scratch files and records (regular files, not links), listed once.
    struct Listing {
        std::set<std::string, std::less<>> scratchNames;
        std::vector<std::string> records;
        // False when a stop ended the listing early.
        bool complete = true;
    };
    // What the records of a listing say, each read once.
    struct Reading {
        // The finds they vouch for, each scratch name once, in the order each record has them.
        std::vector<Vouched> vouched;
        // For each record read, the scratch files of the listing its lines name.
        std::map<std::string, std::vector<std::string>> named;
        // For each run (by its start), the names it gave its finds (lower case), those of
        // finds no longer in the folder (saved) too: a name kept for one of its finds it
        // did not name must not be one of them.
        std::map<Utils::Time, std::set<std::string>> namesGiven;
        // False when a stop ended the reading early: then nothing it holds is to be acted on.
        bool complete = true;
    };

    FindRecord() = default;
    FindRecord(const FindRecord&) = delete;
    FindRecord& operator=(const FindRecord&) = delete;
    FindRecord(FindRecord&&) noexcept = default;
    FindRecord& operator=(FindRecord&&) noexcept = default;

    // Starts a record in the folder (a descriptor, duplicated) for a run that began at
    // runStart. 0, or the errno.
    int create(int folder, Utils::Time runStart);
    bool isOpen() const { return m_file.valid(); }
    // Reserves room for the line of one more find, before its scratch file takes room in
    // the folder: a disk that the finds fill up still takes the line of each. 0, or the
    // errno (ENOSPC, EDQUOT: no room for it); 0 also where the file system reserves
    // nothing, the lines then taking room as they come.
    int expectFind();
    // A find expected will not come (its scratch file was let go before it was whole): its
    // line no longer counts in the room the next ones reserve.
    void forgetExpectedFind();
    // Adds the line of a find whose scratch file is in the folder, its size read from the
    // file now. 0, or the errno (ENOENT: no such file here); nothing is added then. A line
    // that would take the record beyond what a reader reads (kMaximumBytes) goes into the
    // next record of the run, made for it in the same folder.
    int add(const Find& find);
    // Adds the line of a find the caller has just seen in the folder as a regular file of
    // find.size bytes. 0, or the errno. As add otherwise.
    int addSeen(const Find& find);
    // Adds the line that gives a find of the folder the file name its run gave it (one file
    // name). 0, or the errno; nothing is added then, and no room reserved for the finds is
    // spent.
    int addName(const std::string& scratchName, const std::string& name);
    // Makes the lines written so far durable, giving up the room reserved ahead (after the
    // last find). 0, or the errno.
    int sync();
    // At the run's end: removes the record files of the run unless a file they name is
    // still in the folder under its scratch name (one the run has neither saved nor kept).
    // Whether they are gone.
    bool removeIfSpent();

    // Whether a file name is one of a record.
    static bool isRecordName(const std::string& name);
    // Lists the folder once.
    static Listing list(int folder, const StopRequest& stop = {});
    // Reads each record of the listing once.
    static Reading read(int folder, const Listing& listing, const StopRequest& stop = {});
    // The record files in the folder (regular files, not links), by name.
    static std::vector<std::string> recordsIn(int folder);
    // The finds the records of the folder vouch for, each scratch name once, in the order
    // each record has them.
    static std::vector<Vouched> vouchedIn(int folder);
    // Whether the scratch file of the find is what its line says.
    static bool vouchesFor(int folder, const Find& find);
    // Removes the record file name of the folder (a regular file, not a link) unless a file
    // it names is still there under its scratch name. Whether it is gone.
    static bool removeIfSpent(int folder, const std::string& name);
    // The same for a record of a reading, whose lines name the files named (of the listing
    // the reading was made from): each is looked at once, the record is not read again.
    static bool removeIfSpent(int folder, const std::string& name, const std::vector<std::string>& named);

private:
    // Reads the record file name of the folder piecewise through one buffer, up to
    // kMaximumBytes, and hands take each line that parses whole and whose scratch name
    // wanted takes, in order, until take answers false or a stop is requested (stopped is
    // then set). runStart: the run's start (0 when the first line does not give it);
    // changed: the file's last change. False when it is no regular file of this user's.
    static bool forEachFind(int folder, const std::string& name, Utils::Time& runStart, Utils::Time& changed,
                            const std::function<bool(std::string_view)>& wanted,
                            const std::function<bool(Find&)>& take, const StopRequest& stop, bool& stopped);
    // A find's line, with its newline.
    static std::string lineOf(const Find& find);
    // Reserves room for needed bytes more than the file holds, and some ahead, when what
    // is reserved is short. 0, or the errno of a file system without the room.
    int reserve(std::uint64_t needed);
    // Goes on in a new record of the run in the same folder, the lines expected with it.
    // 0, or the errno.
    int startNext();

    Utils::UniqueFd m_folder;
    Utils::UniqueFd m_file;
    std::string m_name;
    // The run's records filled before this one, by name.
    std::vector<std::string> m_filled;
    Utils::Time m_runStart = 0;
    std::uint64_t m_size = 0;
    std::uint64_t m_reserved = 0;
    // Lines expected (expectFind) and not written yet.
    std::uint64_t m_expected = 0;
    // The file ends in a piece of a line.
    bool m_torn = false;
};
