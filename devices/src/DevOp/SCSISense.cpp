/*
 * Decodes the sense bytes of a SCSI command into fields and prints them for logs. The constructor
 * copies the bytes and calls decode, which picks the fixed or the descriptor layout by response
 * code; the descriptor layout is then walked one descriptor at a time. Decoding happens only once,
 * at construction, and the getters read the stored results. Data that is too short or of an
 * unknown format clears the decoded flag, and the raw bytes are kept for printing.
 */
#include "devices/src/DevOp/SCSISense.h"

#include "core/src/LogEntry.h"

#include <sstream>

namespace DevOp {

namespace {
constexpr const char* kTag = "src/DevOp/SCSISense";
} // namespace

SCSISense::SCSISense(const std::uint8_t* data, std::size_t length, std::uint32_t scsiStatus) : m_scsiStatus(scsiStatus)
{
    // Null or zero-length input skips decoding and leaves the decoded flag at its initial true,
    // which is how the printer tells empty sense from undecodable sense.
    if (data && length) {
        m_data.assign(data, data + length);
        decode();
    }
}

bool SCSISense::isATAInformationAvailable() const
{
    return m_decoded && m_senseKey == 1 && m_asc == 0x00 && m_ascq == 0x1D;
}

void SCSISense::decode()
{
    // Set first and withdrawn by the default case or by a decoder that finds too few bytes.
    m_decoded = true;
    // The top bit is not part of the code: 0xF0 gives response code 0x70, and decodeFixed reads
    // that bit as the valid flag.
    m_responseCode = m_data[0] & 0x7F;
    switch (m_responseCode) {
    case 0x71:
        m_deferred = true;
        [[fallthrough]];
    case 0x70:
        decodeFixed();
        break;
    case 0x73:
        m_deferred = true;
        [[fallthrough]];
    case 0x72:
        decodeDescriptors();
        break;
    default:
        m_decoded = false;
        break;
    }
}

void SCSISense::decodeFixed()
{
    const std::size_t length = m_data.size();
    // Byte 17 is the highest one read unconditionally below, hence at least 18 bytes.
    if (length < 18) {
        m_decoded = false;
        KV_LOG(kTag, Log::kError) << "Fixed sense data too short: " << length << " bytes";
        return;
    }
    const std::uint8_t* d = m_data.data();
    m_valid = (d[0] & 0x80) != 0;
    m_senseKey = d[2] & 0x0F;
    m_asc = d[12];
    m_ascq = d[13];
    m_fm = (d[2] & 0x80) != 0;
    m_eom = (d[2] & 0x40) != 0;
    m_ili = (d[2] & 0x20) != 0;
    m_additionalLength = d[7];
    m_sksv = (d[15] & 0x80) != 0;
    m_senseKeySpecific = {static_cast<std::uint8_t>(d[15] & 0x7F), d[16], d[17]};
    if (m_additionalLength == 0)
        return;
    // The additional length counts from byte 8, so a value of 10 promises 18 bytes in all. A
    // shortfall is only logged, since the fields above have already been read within bounds.
    if (length < m_additionalLength + 8) {
        KV_LOG(kTag, Log::kError) << "Sense data too short, expected " << (m_additionalLength + 8) << ", provided "
                                  << length;
    }
    // Takes what actually arrived after byte 17, not what the additional length promised.
    if (length >= 19)
        m_additionalBytes.assign(m_data.begin() + 18, m_data.end());
}

void SCSISense::decodeDescriptors()
{
    const std::size_t length = m_data.size();
    if (length < 8) {
        m_decoded = false;
        KV_LOG(kTag, Log::kError) << "Descriptor sense data too short: " << length << " bytes";
        return;
    }
    const std::uint8_t* d = m_data.data();
    m_senseKey = d[1] & 0x0F;
    m_asc = d[2];
    m_ascq = d[3];
    m_additionalLength = d[7];
    // Unlike the fixed format, a shortfall ends decoding here without reading descriptors. The
    // sense key and codes above stay usable and the data still counts as decoded.
    if (length < m_additionalLength + 8) {
        KV_LOG(kTag, Log::kError) << "Additional sense data too short:" << m_additionalLength << " expected, "
                                  << (length - 8) << " provided";
        return;
    }
    std::size_t offset = 8;
    // The body is empty because decodeDescriptor moves the offset itself, by at least 2 on
    // success, so the loop ends.
    while (offset < length && decodeDescriptor(offset)) {
    }
}

bool SCSISense::decodeDescriptor(std::size_t& offset)
{
    const std::size_t length = m_data.size();
    // Both the type and the length byte must be present before they are read.
    if (offset + 1 >= length)
        return false;
    const std::uint8_t* d = m_data.data() + offset;
    const std::uint32_t type = d[0];
    const std::size_t n = d[1];
    // The length byte does not count the two header bytes. At offset 8 with n = 12 the descriptor
    // ends at 22, so 22 bytes of data suffice and 21 are refused.
    if (offset + n + 2 > length) {
        KV_LOG(kTag, Log::kError) << "Sense data at " << offset << " indicates " << n << " expected bytes, only "
                                  << (length - offset - 2) << " available";
        return false;
    }
    // An unknown type is only logged; its length is still used to step over it, so later
    // descriptors are reached.
    if (type > 9) {
        KV_LOG(kTag, Log::kError) << "Unhandled sense data descriptor type " << type;
    }
    if (type == 2) {
        // Too short a descriptor holds no sense-key-specific bytes: skipped.
        if (n >= 6) {
            m_sksv = (d[4] & 0x80) != 0;
            m_senseKeySpecific = {static_cast<std::uint8_t>(d[4] & 0x7F), d[5], d[6]};
        }
    } else if (type == 9) {
        // Exactly 12 makes the descriptor 14 bytes long, so d[13], the status, is the last byte it
        // holds.
        if (n == 12) {
            m_ataReturn = true;
            m_ataCurrent = {d[3], d[5], d[7], d[9], d[11], d[12], d[13]};
            m_ataExtend = (d[2] & 0x01) != 0;
            // The high-order values are taken only when the extend bit is set. Error, device and
            // status have none, so indexes 0, 5 and 6 are not written.
            if (m_ataExtend) {
                m_ataPrevious[1] = d[4];
                m_ataPrevious[2] = d[6];
                m_ataPrevious[3] = d[8];
                m_ataPrevious[4] = d[10];
            }
        } else {
            KV_LOG(kTag, Log::kError) << "Unexpected length " << n << " of ATA return sense data";
        }
    }
    offset += n + 2;
    return true;
}

std::string SCSISense::toString() const
{
    std::ostringstream out;
    out << *this;
    return out.str();
}

std::ostream& operator<<(std::ostream& out, const SCSISense& sense)
{
    const auto& data = sense.getData();
    if (sense.isDecoded() && data.empty())
        return out << "Empty sense data";
    if (sense.isDecoded()) {
        // The casts make the two byte-sized codes print as numbers instead of characters; 0x1D
        // appears as 29 on a stream in decimal mode.
        out << getSenseFormatName(sense.getResponseCode()) << " ASC " << static_cast<unsigned>(sense.getASC())
            << " ASQ " << static_cast<unsigned>(sense.getASCQ()) << " SK " << getSenseKeyName(sense.getSenseKey())
            << " Data: ";
        writeHexBytes(out, data.data(), data.size());
        return out;
    }
    out << "Not decoded: ";
    writeHexBytes(out, data.data(), data.size());
    return out;
}

const char* getSenseFormatName(std::uint32_t responseCode)
{
    switch (responseCode) {
    case 0x70: return "CURRENT FIXED";
    case 0x71: return "DEFERRED FIXED";
    case 0x72: return "CURRENT DESCRIPTOR";
    case 0x73: return "DEFERRED DESCRIPTOR";
    case 0x7F: return "VENDOR SPECIFIC";
    default: return "<UNKNOWN>";
    }
}

const char* getSenseKeyName(std::uint32_t senseKey)
{
    static const char* const names[] = {"NO SENSE",        "RECOVERED ERROR", "NOT READY",       "MEDIUM ERROR",
                                        "HARDWARE ERROR",  "ILLEGAL REQUEST", "UNIT ATTENTION",  "DATA PROTECT",
                                        "BLANK CHECK",     "VENDOR SPECIFIC", "COPY ABORTED",    "ABORTED COMMAND",
                                        "<UNKNOWN>",       "VOLUME OVERFLOW", "MISCOMPARE",      "<UNKNOWN>"};
    // Keys 12 and 15 have no name in the table, and the bound covers callers that pass an unmasked
    // value.
    return senseKey < 16 ? names[senseKey] : "<UNKNOWN>";
}

void writeHexBytes(std::ostream& out, const std::uint8_t* data, std::size_t length)
{
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < length; ++i) {
        if (i)
            out << ' ';
        out << digits[data[i] >> 4] << digits[data[i] & 0x0F];
    }
}

} // namespace DevOp
