#pragma once

#include "core/src/SequentialInStream.h"
#include "core/src/SequentialOutStream.h"
#include "core/src/UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Stateless file-system helpers shared by the higher subsystems. Paths are UTF-8 text with
// "/" separators; each wide form converts its UTF-16 path to UTF-8 and does the same.
// A wide path that is not well-formed UTF-16 names nothing: its queries answer false or 0
// and its operations fail. Failures are reported through the boolean, empty or zero results.
namespace Utils {

// Copies up to count bytes from in to out in pieces of at most 4096 bytes. Stops at the
// end of the input (a short read), when the output is not (or no longer) writable, and at
// the first write that takes fewer bytes than it was given (a full disk). Returns the bytes
// the output accepted, so a result below count always means the copy is incomplete.
std::uint64_t copyStream(SequentialOutStream& out, SequentialInStream& in, std::uint64_t count);

// Writes all size bytes to the descriptor, going on after interrupted and short writes:
// 0, or the errno of the write that failed (EIO for one that wrote nothing).
int writeAll(int fd, const void* data, std::size_t size);

// The permission bits every new file of this process gets: 0666 less the umask. The
// umask is read from /proc/self/status, which leaves it untouched for other threads; when
// that cannot be read, 0600.
unsigned newFileMode();

// Gives the open file the permission bits every new file of this process gets
// (newFileMode): for a recovered file, made private while it was written, once it is whole.
// 0, or the errno.
int giveNewFileMode(int fd);

// Makes the folder name in the folder parent (a descriptor), with the mode every folder this
// program makes for the user's files gets: 0777 less the umask, as for any new folder of
// the user. 0, or the errno (EEXIST when anything has the name).
int makeFolderAt(int parent, const std::string& name);

// The number-th name of a series of folders: the name itself for 1, else "name (number)".
std::string numberedFolderName(const std::string& name, int number);

// Makes a new folder in parent (a descriptor) under the first of name, "name (2)", ...
// "name (count)" that nothing has, never taking one that was there (makeFolderAt): its
// descriptor, opened without following a link, with the name given in given; an invalid
// descriptor with errno set (EEXIST when every name was taken).
UniqueFd makeNumberedFolder(int parent, const std::string& name, int count, std::string& given);

// Starts writing the open file's bytes to the disk now (sync_file_range WRITE), so that a
// later sync finds less to do. A hint: nothing is reported.
void startWriteback(int fd);

// True when the path names something that exists and is not a directory; false when it or
// a folder on the way is missing (ENOENT, ENOTDIR) or the name is too long; true for every
// other reason the path cannot be examined (it may exist).
bool fileExists(const std::string& path);
bool fileExists(const std::u16string& path);

// True for an existing directory; false when the path or a folder on the way is missing or
// the name is too long; true for every other reason the path cannot be examined.
bool isDirectory(const std::string& path);
bool isDirectory(const std::u16string& path);

// The size of an existing file that is not a directory; 0 otherwise.
std::uint64_t getFileSize(const std::string& path);
std::uint64_t getFileSize(const std::u16string& path);

// Creates one directory (mode 0777 less the umask).
bool createDirectory(const std::string& path);
bool createDirectory(const std::u16string& path);

// Creates every missing directory along the path, one level at each "/"; levels that
// exist as directories are passed over. False at the first level that cannot be created
// (for example because a file has its name); levels created before stay.
bool createDirectories(const std::string& path);
bool createDirectories(const std::u16string& path);

// Removes an empty directory.
bool removeDirectory(const std::string& path);
bool removeDirectory(const std::u16string& path);

// Deletes a file (never a directory).
bool deleteFile(const std::string& path);
bool deleteFile(const std::u16string& path);

// The folder for temporary files: $TMPDIR when it is an absolute path to a directory,
// else "/tmp". No trailing "/".
std::string getTempFolder();

// Creates a new empty file in the temporary folder, named after the template with its
// first "%" replaced by 16 random hexadecimal digits, exclusively (O_EXCL|O_NOFOLLOW,
// mode 0600), and returns its path. The name is reserved by the file itself, so nobody
// can put anything under it first. Empty when the template has no "%", holds a "/", or
// no file could be created.
std::string makeTempFileName(const std::string& nameTemplate);
std::u16string makeTempFileName(const std::u16string& nameTemplate);

} // namespace Utils
