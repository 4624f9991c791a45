#pragma once

// Temporary paths and folders below the test temp folder, unique per process and object.

#include <string>

namespace KvTest {

// A path below the test temp folder no other test process or object uses; nothing is created.
std::string uniqueTempPath(const std::string& name);

// A fresh folder, removed with everything in it when the object goes.
class TempFolder {
public:
    explicit TempFolder(const std::string& tag = "kvtest");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    std::string operator/(const std::string& name) const { return file(name); }

private:
    std::string m_path;
};

// A unique file path, removed (if anything made it) when the object goes.
class TempFile {
public:
    explicit TempFile(const std::string& name) : m_path(uniqueTempPath(name)) {}
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return m_path; }
    // Replaces the file's contents.
    void write(const std::string& content) const;

private:
    std::string m_path;
};

} // namespace KvTest
