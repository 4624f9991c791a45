#pragma once

#include <memory>

namespace Utils {
class SequentialInStream;
class SequentialOutStream;
} // namespace Utils

namespace OEM {

class Group;

// Holder of one branding tree and the reader and writer of the branding file: the
// opening text "QXOEMB0", the root group record, a closing text of 7 bytes.
class Definition {
public:
    static constexpr char kOpeningText[] = "QXOEMB0";
    static constexpr char kClosingText[] = "QXOEME0";
    static constexpr unsigned kFramingLength = 7;

    // An empty, unnamed root.
    Definition();
    ~Definition();

    Definition(const Definition&) = delete;
    Definition& operator=(const Definition&) = delete;

    // Replaces the tree by the one in the stream. On failure the holder keeps an empty
    // root (never the tree it held before) and the result is false.
    bool read(Utils::SequentialInStream& in);
    // The whole file; false at the first incomplete write, and without writing anything
    // when the tree holds something the format cannot carry back unchanged.
    bool write(Utils::SequentialOutStream& out) const;

    // Installs a tree built elsewhere (the branding packer's); a null root is ignored.
    void setRoot(std::unique_ptr<Group> root);

    Group& getRoot() { return *m_root; }
    const Group& getRoot() const { return *m_root; }

private:
    std::unique_ptr<Group> m_root;
};

} // namespace OEM
