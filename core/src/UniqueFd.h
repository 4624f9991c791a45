#pragma once

namespace Utils {

// Owns one open file descriptor and closes it when it goes, like a unique_ptr of a
// descriptor. -1 means none. Movable, not copyable.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept;
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Gives the descriptor up without closing it.
    int release();
    // Closes the descriptor held (its close error is lost) and takes fd.
    void reset(int fd = -1);
    // Closes the descriptor held now: 0, or the errno of a failed close. The descriptor is
    // gone either way (EINTR included: Linux has closed it).
    int close();

private:
    int m_fd = -1;
};

} // namespace Utils
