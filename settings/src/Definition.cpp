/*
 * Reads and writes a framed branding tree, holding one Group root that is never null. Both
 * directions wrap the stream once and hand that reader or writer to Group's recursive record code.
 */
#include "settings/src/Definition.h"

#include "settings/src/Group.h"
#include "settings/src/RecordReader.h"
#include "settings/src/RecordWriter.h"

namespace OEM {

Definition::Definition() : m_root(std::make_unique<Group>()) {}

Definition::~Definition() = default;

bool Definition::read(Utils::SequentialInStream& in)
{
    // An empty root goes in first, so each early return below leaves that and not the old tree.
    m_root = std::make_unique<Group>();
    RecordReader reader(in);
    if (!reader.expectTag(kOpeningText, kFramingLength))
        return false;
    // Read into a separate group, so a record that fails halfway never reaches m_root.
    auto root = std::make_unique<Group>();
    char closing[kFramingLength];
    if (!root->read(reader) || !reader.readExact(closing, kFramingLength))
        return false;
    m_root = std::move(root);
    return true;
}

void Definition::setRoot(std::unique_ptr<Group> root)
{
    if (root)
        m_root = std::move(root);
}

bool Definition::write(Utils::SequentialOutStream& out) const
{
    if (!m_root->isWritable())
        return false;
    RecordWriter writer(out);
    return writer.writeExact(kOpeningText, kFramingLength) && m_root->write(writer) &&
           writer.writeExact(kClosingText, kFramingLength);
}

} // namespace OEM
