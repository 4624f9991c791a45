#pragma once

#include <cstdint>
#include <ostream>
#include <stdexcept>

namespace Utils {

// Thrown by the typed reads of a data view when the bytes asked for are not there.
class DataAccessError : public std::exception {
public:
    DataAccessError(std::uint64_t offset, std::uint32_t size) : m_offset(offset), m_size(size) {}
    std::uint64_t getOffset() const { return m_offset; }
    std::uint32_t getSize() const { return m_size; }
    const char* what() const noexcept override { return "DataAccessError"; }

private:
    std::uint64_t m_offset;
    std::uint32_t m_size;
};

// "[offset,size]" in decimal.
std::ostream& operator<<(std::ostream& stream, const DataAccessError& error);

} // namespace Utils
