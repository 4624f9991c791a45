/*
 * Turns a directory search into a simple cursor: opening or stepping has the search load a record,
 * which is then copied into the iterator's own fields. An empty name marks the end, and both
 * stepping and path building test it.
 */
#include "core/src/DirectoryIterator.h"

#include "core/src/TextUtils.h"

namespace Utils {

DirectoryIterator::DirectoryIterator(const std::string& directoryPath)
{
    open(directoryPath);
}

// A path that is not well-formed UTF-16 names no folder and lists nothing.
DirectoryIterator::DirectoryIterator(const std::u16string& directoryPath)
{
    open(wideToUtf8Strict(directoryPath).value_or(std::string()));
}

DirectoryIterator::~DirectoryIterator() = default;

void DirectoryIterator::open(const std::string& directoryPath)
{
    m_directoryPath = directoryPath;
    // Entry names are appended directly, so "/a" becomes "/a/". An empty path stays empty; a slash
    // would turn it into the root.
    if (!m_directoryPath.empty() && m_directoryPath.back() != '/')
        m_directoryPath += '/';
    clearEntry();
    m_search = std::make_unique<DirectorySearch>(m_directoryPath);
    m_search->start();
    loadEntry();
}

void DirectoryIterator::next()
{
    if (m_name.empty() || !m_search)
        return;
    m_search->next();
    loadEntry();
}

std::string DirectoryIterator::entryPath() const
{
    return m_name.empty() ? std::string() : m_directoryPath + m_name;
}

void DirectoryIterator::clearEntry()
{
    m_name.clear();
    m_size = 0;
    m_modificationTime = m_creationTime = m_accessTime = 0;
    m_isDirectory = m_isFile = m_isReparsePoint = false;
}

void DirectoryIterator::loadEntry()
{
    const DirectorySearch::Entry& entry = m_search->current();
    if (entry.name.empty()) {
        clearEntry();
        return;
    }
    m_name = entry.name;
    m_size = entry.size;
    m_modificationTime = entry.modificationTime;
    m_creationTime = entry.creationTime;
    m_accessTime = entry.accessTime;
    m_isDirectory = entry.isDirectory;
    // Only directories are excluded, so links, sockets and devices count as files too.
    m_isFile = !entry.isDirectory;
    m_isReparsePoint = entry.isSymbolicLink;
}

} // namespace Utils
