/* A medium with unreadable sectors, for tests that run a program on an image file: preloaded
 * (LD_PRELOAD), it makes every read of one file that meets one of the given byte ranges
 * fail with EIO, as a card's bad sectors fail. The rest of the file, and every other file,
 * read as always.
 *
 *   KV_READ_ERRORS=<path>@<offset>+<length>[,<offset>+<length>...]
 *
 * The file is known by its device and inode, taken when the first read comes. pread,
 * preadv, read and readv, and copy_file_range from it, are covered. */

#define _GNU_SOURCE
#undef _FILE_OFFSET_BITS

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#define MAX_RANGES 256

static struct {
    dev_t dev;
    ino_t ino;
    int known;
    int count;
    uint64_t begin[MAX_RANGES];
    uint64_t end[MAX_RANGES];
} failing;

static pthread_once_t once = PTHREAD_ONCE_INIT;

static void setUp(void)
{
    const char* spec = getenv("KV_READ_ERRORS");
    if (!spec)
        return;
    const char* at = strrchr(spec, '@');
    if (!at || at == spec || (size_t)(at - spec) >= 4096)
        return;
    char path[4096];
    memcpy(path, spec, (size_t)(at - spec));
    path[at - spec] = '\0';
    struct stat info;
    if (stat(path, &info) != 0)
        return;
    failing.dev = info.st_dev;
    failing.ino = info.st_ino;
    const char* p = at + 1;
    while (*p && failing.count < MAX_RANGES) {
        char* next = NULL;
        const unsigned long long offset = strtoull(p, &next, 10);
        if (next == p || *next != '+')
            return;
        p = next + 1;
        const unsigned long long length = strtoull(p, &next, 10);
        if (next == p)
            return;
        failing.begin[failing.count] = offset;
        failing.end[failing.count] = offset + length;
        ++failing.count;
        p = *next == ',' ? next + 1 : next;
    }
    failing.known = 1;
}

static int active(void)
{
    pthread_once(&once, setUp);
    return failing.known;
}

/* Whether bytes [offset, offset + length) of the file open as fd meet a failing range. */
static int fails(int fd, uint64_t offset, uint64_t length)
{
    if (!active() || length == 0)
        return 0;
    struct stat info;
    if (fstat(fd, &info) != 0 || info.st_dev != failing.dev || info.st_ino != failing.ino)
        return 0;
    for (int i = 0; i < failing.count; ++i)
        if (offset < failing.end[i] && failing.begin[i] < offset + length)
            return 1;
    return 0;
}

static uint64_t totalLength(const struct iovec* iov, int count)
{
    uint64_t total = 0;
    for (int i = 0; i < count; ++i)
        total += iov[i].iov_len;
    return total;
}

static uint64_t currentOffset(int fd)
{
    const off64_t at = lseek64(fd, 0, SEEK_CUR);
    return at < 0 ? UINT64_MAX : (uint64_t)at;
}

typedef ssize_t (*PreadFn)(int, void*, size_t, off64_t);
typedef ssize_t (*PreadvFn)(int, const struct iovec*, int, off64_t);
typedef ssize_t (*ReadFn)(int, void*, size_t);
typedef ssize_t (*ReadvFn)(int, const struct iovec*, int);
typedef ssize_t (*CopyFn)(int, off64_t*, int, off64_t*, size_t, unsigned int);

/* The function the next library (the C library) defines under the name. */
#define NEXT(name, type) static type real = NULL; if (!real) real = (type)dlsym(RTLD_NEXT, name)

ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset)
{
    NEXT("pread64", PreadFn);
    if (offset >= 0 && fails(fd, (uint64_t)offset, count)) {
        errno = EIO;
        return -1;
    }
    return real(fd, buffer, count, offset);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset)
{
    return pread64(fd, buffer, count, offset);
}

ssize_t preadv64(int fd, const struct iovec* iov, int count, off64_t offset)
{
    NEXT("preadv64", PreadvFn);
    if (offset >= 0 && fails(fd, (uint64_t)offset, totalLength(iov, count))) {
        errno = EIO;
        return -1;
    }
    return real(fd, iov, count, offset);
}

ssize_t preadv(int fd, const struct iovec* iov, int count, off_t offset)
{
    return preadv64(fd, iov, count, offset);
}

ssize_t read(int fd, void* buffer, size_t count)
{
    NEXT("read", ReadFn);
    if (active() && fails(fd, currentOffset(fd), count)) {
        errno = EIO;
        return -1;
    }
    return real(fd, buffer, count);
}

ssize_t readv(int fd, const struct iovec* iov, int count)
{
    NEXT("readv", ReadvFn);
    if (active() && fails(fd, currentOffset(fd), totalLength(iov, count))) {
        errno = EIO;
        return -1;
    }
    return real(fd, iov, count);
}

ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t length, unsigned int flags)
{
    NEXT("copy_file_range", CopyFn);
    if (active() && fails(in, inOffset ? (uint64_t)*inOffset : currentOffset(in), length)) {
        errno = EIO;
        return -1;
    }
    return real(in, inOffset, out, outOffset, length, flags);
}
