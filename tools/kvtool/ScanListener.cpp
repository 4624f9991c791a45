#include "ScanListener.h"

#include "ScanFileWriter.h"
#include "core/src/Time.h"
#include "engine/src/RecoverableFile.h"
#include "recognition/src/FileTypes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace KvTool {

namespace {

constexpr std::uint64_t kPrintIntervalMilliseconds = 500;
constexpr int kNameAttempts = 1000;

std::string lowerAscii(const char* text)
{
    std::string out = text ? text : "";
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Errors that concern one file only: the output disk is full for this file, or the file
// is too big for it. Later, smaller files may still fit.
bool isPerFileError(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

} // namespace

ScanListener::ScanListener(std::string outputFolder, std::ostream& progressOut, const std::atomic<bool>& interrupted)
    : m_outputFolder(std::move(outputFolder)), m_progressOut(progressOut), m_interrupted(interrupted)
{
}

bool ScanListener::onProgress(std::uint64_t done, std::uint64_t total, std::uint64_t currentRate, std::uint64_t)
{
    m_done = done;
    m_total = total;
    const std::uint64_t now = Utils::getMonotonicMilliseconds();
    if (!m_printedOnce || now - m_lastPrint >= kPrintIntervalMilliseconds) {
        m_printedOnce = true;
        m_lastPrint = now;
        printProgress(currentRate);
    }
    return !m_interrupted.load() && m_fatalError.empty();
}

void ScanListener::printProgress(std::uint64_t currentRate)
{
    // Under one block a device may report a total of 0: nothing to divide by.
    const double percent = m_total == 0 ? 100.0 : 100.0 * static_cast<double>(m_done) / static_cast<double>(m_total);
    char line[200];
    std::snprintf(line, sizeof line, "scan: %5.1f%%  %.1f of %.1f MB  %.1f MB/s  %llu files", percent,
                  static_cast<double>(m_done) / 1e6, static_cast<double>(m_total) / 1e6,
                  static_cast<double>(currentRate) / 1e6, static_cast<unsigned long long>(m_savedFiles));
    m_progressOut << line << '\n';
    m_progressOut.flush();
}

bool ScanListener::onDefectiveBlocks(std::uint64_t, std::uint32_t blockCount)
{
    m_defectiveBlocks += blockCount;
    return !m_interrupted.load();
}

bool ScanListener::onPosition(std::uint64_t, std::uint32_t)
{
    return !m_interrupted.load();
}

bool ScanListener::onFileRecoverable(KV::RecoverableFile* file, KV::FileWriter*& writer)
{
    if (m_interrupted.load() || !m_fatalError.empty())
        return false;
    const KV::RecoverableFileInfo& info = file->getInfo();
    const std::string extension = lowerAscii(FileInf::getFileTypeInfo(info.getFileType()).extension);
    ++m_offeredFiles;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        char name[40];
        std::snprintf(name, sizeof name, "%06llu.", static_cast<unsigned long long>(m_nextNumber++));
        auto output = std::make_unique<ScanFileWriter>(m_outputFolder, name + extension);
        if (output->create(info.getSize())) {
            if (m_known && m_known->count(info.getDeviceOffset()) != 0) {
                output->enableDigest();
                m_checked[output.get()] = info.getDeviceOffset();
            }
            writer = output.release();
            return true;
        }
        const int error = output->getLastError();
        if (error == EEXIST)
            continue;
        if (isPerFileError(error)) {
            // This file does not fit; smaller ones later may, and what is done stays.
            ++m_failedFiles;
            m_progressOut << "scan: not saved " << output->getPath() << ": " << std::strerror(error) << '\n';
            return true;
        }
        m_fatalError = "cannot create files in the output folder '" + m_outputFolder + "': " + std::strerror(error);
        return false;
    }
    m_fatalError = "no free file name in " + m_outputFolder;
    return false;
}

void ScanListener::onFileRecoveryCompleted(KV::RecoverableFile*, KV::FileWriter* writer)
{
    std::unique_ptr<ScanFileWriter> output(static_cast<ScanFileWriter*>(writer));
    const auto checked = m_checked.find(writer);
    if (checked != m_checked.end()) {
        const auto [first, last] = m_known->equal_range(checked->second);
        m_checked.erase(checked);
        for (auto it = first; it != last; ++it) {
            if (output->isSaved() && !output->isPartial() && it->second == output->getDigest()) {
                // The same file the file-system scan saved under its name.
                std::remove(output->getPath().c_str());
                ++m_knownFiles;
                return;
            }
        }
    }
    if (output->isPartial()) {
        ++m_partialFiles;
    } else if (output->isSaved()) {
        ++m_savedFiles;
        m_savedBytes += output->getBytesWritten();
    } else {
        ++m_failedFiles;
        m_progressOut << "scan: not saved " << output->getPath() << ": " << std::strerror(output->getLastError())
                      << '\n';
    }
}

void ScanListener::onFileRecoveryCanceled(KV::RecoverableFile*, KV::FileWriter* writer)
{
    std::unique_ptr<ScanFileWriter> output(static_cast<ScanFileWriter*>(writer));
    m_checked.erase(writer);
    ++m_failedFiles;
    // A write that failed says why; a file dropped because the scan stopped needs no line.
    if (output->getLastError() != 0)
        m_progressOut << "scan: not saved " << output->getPath() << ": " << std::strerror(output->getLastError())
                      << '\n';
}

} // namespace KvTool
