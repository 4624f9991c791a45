/*
 * Forwards each call unchanged to a ChildProcessImpl that the object owns, which keeps the process
 * handling and its state out of the public header. The constructor creates it and m_impl is not
 * replaced afterwards, so the forwarders use it without a null check.
 */
#include "core/src/ChildProcess.h"

#include "core/src/ChildProcessImpl.h"

namespace Utils {

ChildProcess::ChildProcess() : m_impl(std::make_unique<ChildProcessImpl>()) {}

// Defined here because destroying m_impl needs the complete ChildProcessImpl, which the public
// header only declares.
ChildProcess::~ChildProcess() = default;

void ChildProcess::setProgram(const std::string& path) { m_impl->setProgram(path); }
void ChildProcess::addArgument(const std::string& text) { m_impl->addArgument(text); }
void ChildProcess::setWorkingDirectory(const std::string& path) { m_impl->setWorkingDirectory(path); }
void ChildProcess::setTimeLimit(std::uint64_t milliseconds) { m_impl->setTimeLimit(milliseconds); }
void ChildProcess::setOutputLimit(std::uint64_t bytes) { m_impl->setOutputLimit(bytes); }
bool ChildProcess::start() { return m_impl->start(); }
bool ChildProcess::isRunning() { return m_impl->isRunning(); }
std::size_t ChildProcess::readOutput(std::uint8_t* buffer, std::size_t n) { return m_impl->readOutput(buffer, n); }
bool ChildProcess::readOutputLine(std::string& text) { return m_impl->readOutputLine(text); }
bool ChildProcess::readErrorLine(std::string& text) { return m_impl->readErrorLine(text); }
void ChildProcess::wait() { m_impl->wait(); }
bool ChildProcess::waitFor() { return m_impl->waitFor(); }
void ChildProcess::terminate() { m_impl->terminate(); }
std::uint32_t ChildProcess::getExitCode() const { return m_impl->getExitCode(); }
bool ChildProcess::hasTimedOut() const { return m_impl->hasTimedOut(); }
bool ChildProcess::hasReachedOutputLimit() const { return m_impl->hasReachedOutputLimit(); }

} // namespace Utils
