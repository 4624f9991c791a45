#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace DevOp {

// The sense data a SCSI command returned, decoded from the fixed or the descriptor format,
// with the ATA registers of an ATA Return descriptor. The bytes are hostile input: every
// read is checked against their length. Source-file tag "SCSISense".
class SCSISense {
public:
    SCSISense() = default;
    SCSISense(const std::uint8_t* data, std::size_t length, std::uint32_t scsiStatus);

    const std::vector<std::uint8_t>& getData() const { return m_data; }
    std::size_t getLength() const { return m_data.size(); }
    bool isEmpty() const { return m_data.empty(); }
    std::uint32_t getScsiStatus() const { return m_scsiStatus; }
    std::uint32_t getResponseCode() const { return m_responseCode; }
    std::uint32_t getSenseKey() const { return m_senseKey; }
    std::uint8_t getASC() const { return m_asc; }
    std::uint8_t getASCQ() const { return m_ascq; }
    bool isDecoded() const { return m_decoded; }
    bool isDeferred() const { return m_deferred; }
    bool isValid() const { return m_valid; }
    bool getFM() const { return m_fm; }
    bool getEOM() const { return m_eom; }
    bool getILI() const { return m_ili; }
    std::uint32_t getAdditionalLength() const { return m_additionalLength; }
    bool isSKSV() const { return m_sksv; }
    const std::array<std::uint8_t, 3>& getSenseKeySpecific() const { return m_senseKeySpecific; }
    const std::vector<std::uint8_t>& getAdditionalBytes() const { return m_additionalBytes; }
    // Current block: error, sector count, LBA low, mid, high, device, status. High-order
    // block: -, sector count, LBA low, mid, high, -, -.
    const std::array<std::uint8_t, 7>& getATAReturnCurrent() const { return m_ataCurrent; }
    const std::array<std::uint8_t, 7>& getATAReturnPrevious() const { return m_ataPrevious; }
    // An ATA Return descriptor of the right length was read.
    bool hasATAReturn() const { return m_ataReturn; }
    bool isATAExtend() const { return m_ataExtend; }

    // RECOVERED ERROR with "ATA pass through information available" (00/1D): the SAT layer's
    // way of handing back the registers of a command that succeeded.
    bool isATAInformationAvailable() const;

    std::string toString() const;

private:
    void decode();
    void decodeFixed();
    void decodeDescriptors();
    bool decodeDescriptor(std::size_t& offset);

    std::vector<std::uint8_t> m_data;
    std::uint32_t m_scsiStatus = 0;
    std::uint32_t m_responseCode = 0;
    std::uint32_t m_senseKey = 0;
    std::uint8_t m_asc = 0;
    std::uint8_t m_ascq = 0;
    bool m_deferred = false;
    bool m_decoded = true;
    bool m_valid = false;
    bool m_fm = false;
    bool m_eom = false;
    bool m_ili = false;
    std::uint32_t m_additionalLength = 0;
    bool m_sksv = false;
    std::array<std::uint8_t, 3> m_senseKeySpecific{};
    std::vector<std::uint8_t> m_additionalBytes;
    std::array<std::uint8_t, 7> m_ataCurrent{};
    std::array<std::uint8_t, 7> m_ataPrevious{};
    bool m_ataReturn = false;
    bool m_ataExtend = false;
};

std::ostream& operator<<(std::ostream& out, const SCSISense& sense);

const char* getSenseFormatName(std::uint32_t responseCode);
const char* getSenseKeyName(std::uint32_t senseKey);
// Each byte as two lowercase hexadecimal digits, separated by single blanks.
void writeHexBytes(std::ostream& out, const std::uint8_t* data, std::size_t length);

} // namespace DevOp
