/*
 * Checks two lookup tables: result codes to their names, and operating system error numbers to
 * result codes. The name tests probe the table's contents and edges, then a helper that stores a
 * name in a variable map. The error tests pass in known and unknown numbers and use a log capture
 * to tell them apart, since an unknown number must leave a log line and a known one must not. The
 * last test takes its numbers from errno after system calls that really fail, so the mapping is
 * tied to kernel behaviour.
 */
#include "core/src/ErrorMap.h"
#include "core/src/Result.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <unistd.h>

using namespace Utils;

TEST(ResultName, CoversTheWholeTableAndNothingElse)
{
    EXPECT_STREQ(resultName(resOK), "resOK");
    EXPECT_STREQ(resultName(resDataViewError), "resDataViewError");
    EXPECT_STREQ(resultName(static_cast<Result>(37)), "resNameTooLong");
    // 37 is the last value with a name, so 38 and -1 test the lookup just past both ends of the
    // table.
    EXPECT_STREQ(resultName(static_cast<Result>(38)), "<Unknown>");
    EXPECT_STREQ(resultName(static_cast<Result>(-1)), "<Unknown>");
    // Every value has its own name.
    std::map<std::string, int> seen;
    // emplace reports false when the name is already a key, so two values sharing a name fail
    // here, and so would a second value that falls back to the unknown text.
    for (int i = 0; i < kResultCount; ++i)
        EXPECT_TRUE(seen.emplace(resultName(static_cast<Result>(i)), i).second) << i;
}

TEST(ResultName, SetResultVariableInsertsWithoutOverwriting)
{
    std::map<std::string, std::string> variables;
    setResultVariable(variables, "ErrorCode", resAccessDenied);
    setResultVariable(variables, "ErrorCode", resIOError);
    EXPECT_EQ(variables.at("ErrorCode"), "resAccessDenied");
}

TEST(ErrorMap, KnownCodesMapWithoutLogging)
{
    KvTest::LogCapture capture;
    // Zero is in the table because a caller may ask after a failure that set no errno; it maps to
    // an internal error, not to success.
    const std::pair<int, Result> table[] = {
        {0, resInternalError},         {ENOENT, resNotFound},          {ENOTDIR, resDirectoryNotFound},
        {EACCES, resAccessDenied},     {EPERM, resAccessDenied},       {EINVAL, resInvalidParameter},
        {ENOSPC, resOutOfSpace},       {EIO, resIOError},              {ENOTTY, resInvalidRequestType},
        {EOPNOTSUPP, resInvalidRequestType}, {EBUSY, resSharingViolation}, {EROFS, resReadOnly},
        {EEXIST, resAlreadyExists},    {ENOTEMPTY, resNotEmpty},       {ENAMETOOLONG, resNameTooLong},
        {ENOMEDIUM, resNotReady},      {ENXIO, resNotReady},
    };
    for (const auto& [code, expected] : table)
        EXPECT_EQ(ErrorMap::mapOSError(code), expected) << code;
    EXPECT_TRUE(capture.lines().empty());
}

TEST(ErrorMap, UnknownCodesLogOneErrorLine)
{
    for (const int code : {ECHILD, -5, 99999}) {
        // A new capture for each code keeps the count of one line from including the lines of
        // earlier codes.
        KvTest::LogCapture capture;
        EXPECT_EQ(ErrorMap::mapOSError(code), resUnhandledOSError);
        ASSERT_EQ(capture.lines().size(), 1u) << code;
        EXPECT_EQ(capture.levels()[0], 5);
        const std::string expected = "Could not map OS error " + std::to_string(code) + " (";
        EXPECT_NE(capture.lines()[0].find(") src/ErrorMap:"), std::string::npos);
        EXPECT_NE(capture.lines()[0].find(expected), std::string::npos) << capture.lines()[0];
    }
}

TEST(ErrorMap, TextsAndDescriptions)
{
    EXPECT_EQ(ErrorMap::getOSErrorText(ENOENT), "No such file or directory");
    EXPECT_EQ(ErrorMap::getOSErrorText(99999), "");
    EXPECT_EQ(ErrorMap::describeOSError(99999), " (99999)");
    EXPECT_EQ(ErrorMap::describeOSError(ENOENT), "No such file or directory (2)");
    // The cast makes the number negative, and it is expected in hexadecimal, while 2 and 99999
    // above appear in decimal.
    EXPECT_EQ(ErrorMap::describeOSError(static_cast<int>(0x80004005u)), " (80004005)");
}

// Real failing system calls give the errno values the map turns into the right results.
TEST(ErrorMap, RealFailuresMapToTheRightResults)
{
    // Cleared first so that a value left by an earlier call cannot pass for this one's error.
    errno = 0;
    EXPECT_EQ(open("/nonexistent-kelvane-test/file", O_RDONLY), -1);
    EXPECT_EQ(ErrorMap::mapOSError(errno), resNotFound);

    errno = 0;
    EXPECT_EQ(open("/etc/passwd/below", O_RDONLY), -1); // a path through a regular file
    EXPECT_EQ(ErrorMap::mapOSError(errno), resDirectoryNotFound);

    const int full = open("/dev/full", O_WRONLY);
    // Has to stop the test: writing to descriptor -1 would set EBADF instead of the ENOSPC that
    // /dev/full gives.
    ASSERT_GE(full, 0);
    const char byte = 1;
    errno = 0;
    EXPECT_EQ(write(full, &byte, 1), -1);
    EXPECT_EQ(ErrorMap::mapOSError(errno), resOutOfSpace);
    close(full);
}
