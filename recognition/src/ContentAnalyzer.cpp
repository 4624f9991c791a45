/*
 * Forwards each call unchanged to a ContentAnalyzerImpl, which holds all state of a run: the queue
 * of finds, the signature index and the first error. Callers of the header thus do not depend on
 * the scanning code's own types.
 */
#include "recognition/src/ContentAnalyzer.h"

#include "recognition/src/ContentAnalyzerImpl.h"

namespace ContentRecognition {

ContentAnalyzer::ContentAnalyzer() : m_impl(std::make_unique<ContentAnalyzerImpl>()) {}

// Defined here because unique_ptr needs the complete ContentAnalyzerImpl to delete it; that
// class's destructor stops an active run.
ContentAnalyzer::~ContentAnalyzer() = default;

Utils::Result ContentAnalyzer::start(Utils::DataView& source, std::uint64_t blockCount, std::uint32_t blockBegin,
                                     std::uint32_t blockEnd)
{
    return m_impl->start(source, blockCount, blockBegin, blockEnd);
}

// After the last block this answers resOK without scanning, so a loop must end on isFinished, not
// on the result.
Utils::Result ContentAnalyzer::step()
{
    return m_impl->step();
}

Utils::Result ContentAnalyzer::stop()
{
    return m_impl->stop();
}

bool ContentAnalyzer::popFound(FoundContent& out)
{
    return m_impl->popFound(out);
}

void ContentAnalyzer::releaseHeld()
{
    m_impl->releaseHeld();
}

std::uint64_t ContentAnalyzer::getOldestUncollected() const
{
    return m_impl->getOldestUncollected();
}

// False again once stop has run, so it is to be asked before.
bool ContentAnalyzer::isFinished() const
{
    return m_impl->isFinished();
}

// Counts whole units of the blocks stepped through, even when only part of each block's offsets is
// examined.
std::uint64_t ContentAnalyzer::getScannedBytes() const
{
    return m_impl->getScannedBytes();
}

Utils::Result ContentAnalyzer::setOverlapping(bool overlapping)
{
    return m_impl->setOverlapping(overlapping);
}

Utils::Result ContentAnalyzer::setCancelFlag(const std::atomic<bool>* cancel)
{
    return m_impl->setCancelFlag(cancel);
}

std::uint64_t ContentAnalyzer::getPosition() const
{
    return m_impl->getPosition();
}

std::uint64_t ContentAnalyzer::getBlockCount() const
{
    return m_impl->getBlockCount();
}

bool ContentAnalyzer::isActive() const
{
    return m_impl->isActive();
}

std::uint32_t ContentAnalyzer::getContentTypeCount() const
{
    return m_impl->getContentTypeCount();
}

ContentType* ContentAnalyzer::getContentType(std::uint32_t index) const
{
    return m_impl->getContentType(index);
}

ContentType* ContentAnalyzer::findContentType(const char* name) const
{
    return m_impl->findContentType(name);
}

const ContentAnalyzerStatistics& ContentAnalyzer::getStatistics() const
{
    return m_impl->getStatistics();
}

} // namespace ContentRecognition
