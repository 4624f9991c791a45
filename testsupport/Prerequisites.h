#pragma once

// What a test needs from the machine: tools scripts/setup.sh installs, the de_DE.UTF-8
// locale it makes, and the sample corpus beside the checkout. A test without them skips with
// a message, except under CI=true, where the set-up promised them and their absence is a
// fault: there the same statement fails the test.
//
//     if (!KvTest::toolExists("exiftool"))
//         KV_SKIP_OR_FAIL() << "exiftool is not installed (scripts/setup.sh installs it)";
//
// Things no CI machine has (privileges for mounts, hardware) use GTEST_SKIP() as before.

#include <gtest/gtest.h>

#include <string>

namespace KvTest {

// True under CI=true (also "1" or "yes"): missing prerequisites fail instead of skipping.
bool prerequisitesRequired();
::testing::TestPartResult::Type missingPrerequisiteOutcome();
const char* missingPrerequisitePrefix();

// The sample corpus folder (../shared/corpus beside the checkout unless configured).
std::string sampleCorpusDir();
// A path inside the corpus.
std::string sampleCorpusPath(const std::string& relative);
bool sampleCorpusPresent();

// Whether the C library can switch to the locale (e.g. "de_DE.UTF-8").
bool localeInstalled(const char* name);

} // namespace KvTest

// Leaves the test (or the void function it is in) like GTEST_SKIP(), as a skip normally and
// as a failure under CI=true; stream the reason into it.
#define KV_SKIP_OR_FAIL()                                                                                         \
    GTEST_AMBIGUOUS_ELSE_BLOCKER_                                                                                 \
    return ::testing::internal::AssertHelper(::KvTest::missingPrerequisiteOutcome(), __FILE__, __LINE__,          \
                                             ::KvTest::missingPrerequisitePrefix()) = ::testing::Message()
