/*
 * Reads the CI variable to decide whether a lacking prerequisite skips or fails a test, and probes
 * for the corpus and the locale. Outcome and message prefix both ask prerequisitesRequired(), so
 * they agree as long as the variable stays unchanged.
 */
#include "testsupport/Prerequisites.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <locale.h>

namespace KvTest {

bool prerequisitesRequired()
{
    const char* ci = std::getenv("CI");
    return ci && (std::strcmp(ci, "true") == 0 || std::strcmp(ci, "1") == 0 || std::strcmp(ci, "yes") == 0);
}

::testing::TestPartResult::Type missingPrerequisiteOutcome()
{
    return prerequisitesRequired() ? ::testing::TestPartResult::kFatalFailure : ::testing::TestPartResult::kSkip;
}

const char* missingPrerequisitePrefix()
{
    return prerequisitesRequired() ? "CI=true: scripts/setup.sh provides this, so its absence is a failure: " : "";
}

std::string sampleCorpusDir() { return KV_CORPUS_DIR; }

std::string sampleCorpusPath(const std::string& relative) { return sampleCorpusDir() + "/" + relative; }

bool sampleCorpusPresent()
{
    // With the error argument a missing folder gives false and no exception.
    std::error_code error;
    return std::filesystem::is_directory(sampleCorpusDir(), error);
}

bool localeInstalled(const char* name)
{
    // Builds a separate locale object, so the probe leaves the process's current locale alone.
    const locale_t locale = ::newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
    if (!locale)
        return false;
    ::freelocale(locale);
    return true;
}

} // namespace KvTest
