#include "core/src/UniqueFd.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

bool isOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

int openNull()
{
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

TEST(UniqueFd, ClosesWhatItOwnsExactlyOnce)
{
    int fd = openNull();
    ASSERT_GE(fd, 0);
    {
        Utils::UniqueFd owner(fd);
        EXPECT_TRUE(owner.valid());
        EXPECT_EQ(owner.get(), fd);
    }
    EXPECT_FALSE(isOpen(fd));

    // A moved-from owner closes nothing: the descriptor lives as long as its new owner.
    fd = openNull();
    ASSERT_GE(fd, 0);
    Utils::UniqueFd target;
    {
        Utils::UniqueFd source(fd);
        target = std::move(source);
        EXPECT_FALSE(source.valid());
    }
    EXPECT_TRUE(isOpen(fd));
    Utils::UniqueFd constructed(std::move(target));
    EXPECT_EQ(constructed.get(), fd);
    EXPECT_TRUE(isOpen(fd));

    // Taking another descriptor closes the one held.
    const int second = openNull();
    ASSERT_GE(second, 0);
    constructed.reset(second);
    EXPECT_FALSE(isOpen(fd));
    EXPECT_TRUE(isOpen(second));
    constructed = Utils::UniqueFd();
    EXPECT_FALSE(isOpen(second));
}

TEST(UniqueFd, ReleaseHandsTheDescriptorOverOpen)
{
    const int fd = openNull();
    ASSERT_GE(fd, 0);
    {
        Utils::UniqueFd owner(fd);
        EXPECT_EQ(owner.release(), fd);
        EXPECT_FALSE(owner.valid());
    }
    EXPECT_TRUE(isOpen(fd));
    ::close(fd);
}

TEST(UniqueFd, CloseReportsTheErrorOfAFailedClose)
{
    const int fd = openNull();
    ASSERT_GE(fd, 0);
    Utils::UniqueFd owner(fd);
    EXPECT_EQ(owner.close(), 0);
    EXPECT_FALSE(owner.valid());
    EXPECT_FALSE(isOpen(fd));
    EXPECT_EQ(owner.close(), 0); // nothing held: nothing to close

    // A number that names no open descriptor (far above any process's limit, so that no
    // other thread's descriptor can be closed by mistake).
    Utils::UniqueFd stale(1 << 30);
    EXPECT_EQ(stale.close(), EBADF);
    EXPECT_FALSE(stale.valid());
}

} // namespace
