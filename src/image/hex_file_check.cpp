// SPDX-License-Identifier: Apache-2.0
#include "image/hex_file_check.h"

#include <algorithm>

#include <fmt/format.h>

#include "image/hex_addressing.h"
#include "image/hex_pairs.h"
#include "image/window_crc.h"

namespace flashgate {
namespace {

constexpr char kCtrlZ = 0x1A;
constexpr std::size_t kMinRecordBytes = 5;

bool IsBlankChar(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool IsBlank(std::string_view line) { return std::all_of(line.begin(), line.end(), IsBlankChar); }

std::string_view TrimTrailingBlanks(std::string_view line) {
  while (!line.empty() && IsBlankChar(line.back())) line.remove_suffix(1);
  return line;
}

struct CDataSpan {
  std::uint64_t start;
  std::uint64_t end;
  std::uint32_t line;
  std::uint32_t fileStart;  // as the file gives it, for messages
};

class CChecker {
 public:
  CChecker(CHexRecords& out, std::string& error) : m_out(out), m_error(error) {}

  bool Line(std::string_view line, std::uint32_t number);
  bool Finish();

 private:
  bool Fail(std::uint32_t line, const std::string& message) {
    m_error = fmt::format("line {}: {}", line, message);
    return false;
  }
  bool Decode(std::string_view hex, std::uint32_t number, std::uint8_t& sum);
  bool FailOnCharacter(std::string_view hex, std::uint32_t number);
  bool CheckRecord(const std::uint8_t* record, std::size_t size, std::uint8_t sum, std::uint32_t number);
  void Account(const std::uint8_t* record, std::uint32_t number);
  void CollectSpansSoFar();
  std::uint32_t LineOfRecord(std::size_t index) const;

  CHexRecords& m_out;
  std::string& m_error;
  CHexAddressing m_addressing;
  // Records that rise in address cannot overlap, so most files need no span list at all: it is
  // made when the first record goes back, from the records decoded so far.
  bool m_collectSpans = false;
  std::uint64_t m_highestEnd = 0;
  // The data's addresses as the file gives them, for a file that lies elsewhere.
  std::uint64_t m_lowestFile = UINT64_MAX;
  std::uint64_t m_highestFileEnd = 0;
  std::vector<CDataSpan> m_spans;
  std::uint32_t m_endOfFileLine = 0;
  std::uint32_t m_lastLine = 0;
  std::size_t m_used = 0;  // decoded bytes written; the buffer is sized once for the whole text
  CWindowCrc m_windowCrc;
};

// Decodes and sums in the one pass: sum is every byte of the record added up, checksum included.
bool CChecker::Decode(std::string_view hex, std::uint32_t number, std::uint8_t& sum) {
  if (hex.size() % 2 != 0) return Fail(number, "odd number of hex digits");
  const CDecodedPairs decoded = DecodeHexDigitPairs(hex.data(), hex.size() / 2, m_out.bytes.data() + m_used);
  if (!decoded.allHex) [[unlikely]] return FailOnCharacter(hex, number);
  sum = static_cast<std::uint8_t>(decoded.sum);
  m_used += hex.size() / 2;
  return true;
}

bool CChecker::FailOnCharacter(std::string_view hex, std::uint32_t number) {
  std::size_t bad = 0;
  while (IsHexDigit(hex[bad])) ++bad;
  const unsigned char c = static_cast<unsigned char>(hex[bad]);
  const std::string shown =
      c >= 0x20 && c < 0x7F ? fmt::format("'{}'", static_cast<char>(c)) : fmt::format("0x{:02X}", c);
  return Fail(number, fmt::format("invalid character {} at column {}", shown, bad + 2));
}

bool CChecker::CheckRecord(const std::uint8_t* record, std::size_t size, std::uint8_t sum, std::uint32_t number) {
  if (size < kMinRecordBytes) {
    return Fail(number, fmt::format("record too short ({} bytes, at least 5)", size));
  }
  const std::size_t dataCount = size - kMinRecordBytes;
  if (record[0] != dataCount) {
    return Fail(number, fmt::format("byte count 0x{:02X} does not match the {} data bytes",
                                    record[0], dataCount));
  }
  // A good record's bytes add up to zero, its checksum with them.
  const std::uint8_t expected = static_cast<std::uint8_t>(record[size - 1] - sum);
  if (sum != 0) {
    return Fail(number, fmt::format("checksum mismatch (expected 0x{:02X}, found 0x{:02X})",
                                    expected, record[size - 1]));
  }
  const std::uint8_t type = record[3];
  if (type > HEX_START_LINEAR) return Fail(number, fmt::format("unknown record type 0x{:02X}", type));
  if ((type == HEX_EXTENDED_SEGMENT || type == HEX_EXTENDED_LINEAR) && dataCount != 2) {
    return Fail(number, fmt::format("address record of type 0x{:02X} needs 2 data bytes, has {}",
                                    type, dataCount));
  }
  if ((type == HEX_START_SEGMENT || type == HEX_START_LINEAR) && dataCount != 4) {
    return Fail(number, fmt::format("start address record of type 0x{:02X} needs 4 data bytes, has {}",
                                    type, dataCount));
  }
  if (m_endOfFileLine != 0) {
    return Fail(number, fmt::format("record after the end-of-file record of line {}",
                                    m_endOfFileLine));
  }
  if (type == HEX_END_OF_FILE) m_endOfFileLine = number;
  return true;
}

void CChecker::Account(const std::uint8_t* record, std::uint32_t number) {
  CHexSummary& summary = m_out.summary;
  ++summary.records;
  if (!m_addressing.Apply(record)) return;
  const std::uint32_t count = record[0];
  const std::uint64_t start = m_addressing.DataAddress(record[1], record[2]);
  const std::uint64_t end = start + count;
  ++summary.dataRecords;
  summary.dataBytes += count;
  if (count != 0) {
    if (!m_collectSpans && start < m_highestEnd) CollectSpansSoFar();
    if (m_collectSpans) m_spans.push_back({start, end, number, m_addressing.FileAddress(record[1], record[2])});
    m_highestEnd = std::max(m_highestEnd, end);
    const std::uint64_t fileStart = m_addressing.FileAddress(record[1], record[2]);
    m_lowestFile = std::min(m_lowestFile, fileStart);
    m_highestFileEnd = std::max(m_highestFileEnd, fileStart + count);
  }
  const CWindowSlice slice = ClipToWindow(static_cast<std::uint32_t>(start), count);
  if (slice.inside) m_windowCrc.Add(slice, record + 4);
  const std::uint64_t inWindow = slice.count;
  // Only the device's 12 KiB of boot flash is boot flash; anything else outside the window is
  // named as what it is.
  const std::uint64_t bootStart = std::max(start, std::uint64_t{kBootFlashBase});
  const std::uint64_t boot = std::max(std::min(end, kBootFlashEnd), bootStart) - bootStart;
  summary.bootFlashBytes += boot;
  summary.windowBytes += inWindow;
  summary.outsideBytes += count - boot - inWindow;
}

// The spans of the records accepted before this one, as Account would have kept them.
void CChecker::CollectSpansSoFar() {
  m_collectSpans = true;
  CHexAddressing addressing;
  for (std::size_t i = 0; i + 1 < m_out.offsets.size(); ++i) {
    const std::uint8_t* record = m_out.bytes.data() + m_out.offsets[i];
    if (!addressing.Apply(record) || record[0] == 0) continue;
    const std::uint64_t start = addressing.DataAddress(record[1], record[2]);
    m_spans.push_back({start, start + record[0], LineOfRecord(i), addressing.FileAddress(record[1], record[2])});
  }
}

std::uint32_t CChecker::LineOfRecord(std::size_t index) const { return m_out.LineOf(index); }

bool CChecker::Line(std::string_view line, std::uint32_t number) {
  m_lastLine = number;
  if (line.empty() || line.front() != ':') {
    if (IsBlank(line)) {
      m_out.blankLines.push_back(static_cast<std::uint32_t>(m_out.offsets.size() - 1));
      return true;
    }
    return Fail(number, "not a record: a record line starts with ':'");
  }
  const std::size_t first = m_used;
  std::uint8_t sum = 0;
  if (!Decode(TrimTrailingBlanks(line.substr(1)), number, sum)) return false;
  const std::uint8_t* record = m_out.bytes.data() + first;
  // A refused line leaves nothing behind, so that it can be read again by the general path.
  if (!CheckRecord(record, m_used - first, sum, number)) {
    m_used = first;
    return false;
  }
  if (record[3] == HEX_DATA && m_addressing.Segmented() && (record[1] << 8 | record[2]) + record[0] > 0x10000) {
    // The format wraps such a record within its segment, but the device reads the records
    // itself and may not: refusing is the one answer that cannot flash the wrong place.
    m_used = first;
    return Fail(number, fmt::format("data record at offset 0x{:04X} with {} bytes crosses the end of its 64 KiB "
                                    "segment (extended segment address)",
                                    record[1] << 8 | record[2], record[0]));
  }
  Account(record, number);
  m_out.offsets.push_back(static_cast<std::uint32_t>(m_used));
  return true;
}

bool CChecker::Finish() {
  m_out.bytes.resize(m_used);
  m_out.window = m_windowCrc.Range();
  if (m_out.summary.records > 0 && m_endOfFileLine == 0) {
    // A copy interrupted on its way to the station looks like a good file that ends early.
    m_error = fmt::format("the file ends at line {} without an end-of-file record: it may have been cut short",
                          m_lastLine);
    return false;
  }
  if (m_out.summary.dataRecords == 0) {
    m_error = "the file has no data records";
    return false;
  }
  auto byStart = [](const CDataSpan& a, const CDataSpan& b) { return a.start < b.start; };
  if (!std::is_sorted(m_spans.begin(), m_spans.end(), byStart)) {
    std::stable_sort(m_spans.begin(), m_spans.end(), byStart);
  }
  for (std::size_t i = 1, widest = 0; i < m_spans.size(); ++i) {
    if (m_spans[i].start < m_spans[widest].end) {
      const CDataSpan& later = m_spans[i].line > m_spans[widest].line ? m_spans[i] : m_spans[widest];
      const CDataSpan& earlier = &later == &m_spans[i] ? m_spans[widest] : m_spans[i];
      // The file's own address; where the two lines name the same flash by two addresses (one
      // cached, one not), the other one too.
      const std::uint32_t overlapAt = later.fileStart;
      const std::int64_t alias = static_cast<std::int64_t>(earlier.fileStart) - static_cast<std::int64_t>(earlier.start);
      const std::int64_t ownAlias = static_cast<std::int64_t>(later.fileStart) - static_cast<std::int64_t>(later.start);
      return Fail(later.line, fmt::format("data at 0x{:08X} overlaps data from line {}{}", overlapAt, earlier.line,
                                          alias == ownAlias ? std::string()
                                                            : fmt::format(" (the same flash, which that line names at "
                                                                          "0x{:08X})",
                                                                          static_cast<std::uint32_t>(
                                                                              static_cast<std::int64_t>(later.start) + alias))));
    }
    if (m_spans[i].end > m_spans[widest].end) widest = i;
  }
  if (m_out.summary.windowBytes == 0) {
    // The device would be asked to verify an empty range, which proves nothing. Where the data
    // is, as the file gives it, tells an operator what the file was built for.
    m_error = fmt::format("no data byte lies in the program-flash window 0x{:08X}-0x{:08X}; nothing could be verified",
                          kFlashBase, kFlashEnd - 1);
    if (m_highestFileEnd > m_lowestFile) {
      m_error += fmt::format(": its data lies at 0x{:08X}-0x{:08X}", m_lowestFile, m_highestFileEnd - 1);
      constexpr std::uint64_t kUncached = 0xBD000000;
      if (m_lowestFile >= kUncached && m_lowestFile < kUncached + kFlashSize) {
        m_error += fmt::format(", which is program flash seen uncached (0x{:08X} is 0x{:08X} in the window): build it for "
                               "the cached addresses",
                               m_lowestFile, m_lowestFile - kUncached + kFlashBase);
      } else if (m_out.summary.bootFlashBytes == m_out.summary.dataBytes) {
        m_error += ", boot flash only, which the device cannot verify";
      } else {
        m_error += ": built for another part?";
      }
    }
    return false;
  }
  return true;
}

// The length of the usual record line at the start of text: a ':' and as many hex digits as its
// byte count asks for, followed right there by the line break or the end of the text. 0 for any
// other line (trailing blanks, a short or long line, a Ctrl-Z), which the general path reads.
std::size_t RecordLineLength(std::string_view text, std::size_t& lineBreak) {
  if (text.size() < 3 || text[0] != ':') return 0;
  std::uint8_t count = 0;
  if (!DecodeHexDigitPairs(text.data() + 1, 1, &count).allHex) return 0;
  const std::size_t length = 1 + 2 * (std::size_t{count} + kMinRecordBytes);
  if (length > text.size()) return 0;
  lineBreak = 0;
  if (length == text.size()) return length;
  if (text[length] == '\n') lineBreak = 1;
  if (text[length] == '\r' && length + 1 < text.size() && text[length + 1] == '\n') lineBreak = 2;
  return lineBreak == 0 ? 0 : length;
}

// Checks every line of text, front to back; false at the first fault. ended: a Ctrl-Z ended the
// file, and nothing after it is read.
bool CheckLines(std::string_view text, CChecker& checker, std::uint32_t& number, bool& ended,
                const ConsumedFunction& consumed) {
  const char* reported = text.data();
  while (!text.empty()) {
    ++number;
    if (consumed && text.data() - reported >= static_cast<std::ptrdiff_t>(kConsumedStep)) {
      reported = text.data();
      consumed(reported);
    }
    std::size_t lineBreak = 0;
    // A line the usual path refuses is read again by the general one, whose words name the fault.
    if (const std::size_t length = RecordLineLength(text, lineBreak);
        length != 0 && checker.Line(text.substr(0, length), number)) {
      text.remove_prefix(length + lineBreak);
      continue;
    }
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
    // Ctrl-Z ends the file, wherever it stands; no line that the usual path read holds one.
    if (const std::size_t stop = line.find(kCtrlZ); stop != std::string_view::npos) {
      line = line.substr(0, stop);
      ended = true;
      text = {};
      if (line.empty()) break;  // nothing before it on its line: the text ended with the line before
    } else if (newline != std::string_view::npos && !line.empty() && line.back() == '\r') {
      // Text mode: a CR right before the LF belongs to the line break, not to the line.
      line.remove_suffix(1);
    }
    if (!checker.Line(line, number)) return false;
  }
  return true;
}

// The records of a text of up to textBytes bytes.
void PrepareRecords(CHexRecords& out, std::size_t textBytes) {
  out = CHexRecords{};
  // About 44 characters a line for the usual 16-byte records: reserve once rather than regrow.
  out.bytes.resize(textBytes / 2);  // every decoded byte takes two characters
  out.offsets.reserve(textBytes / 40 + 2);
  out.offsets.push_back(0);
}

}  // namespace

// Every line is a record or blank (any other ends the check), so a record's line is its place
// among the records plus the blank lines before it.
std::uint32_t CHexRecords::LineOf(std::size_t index) const {
  const auto blanksBefore = std::upper_bound(blankLines.begin(), blankLines.end(), index) - blankLines.begin();
  return static_cast<std::uint32_t>(index + 1 + static_cast<std::size_t>(blanksBefore));
}

bool CheckHexText(std::string_view fileBytes, CHexRecords& out, std::string& error, const ConsumedFunction& consumed) {
  PrepareRecords(out, fileBytes.size());
  CChecker checker(out, error);
  std::uint32_t number = 0;
  bool ended = false;
  return CheckLines(fileBytes, checker, number, ended, consumed) && checker.Finish();
}

bool CheckHexPieces(std::string_view start, std::size_t textBytes, const ReadFunction& read, CHexRecords& out,
                    std::string& error) {
  PrepareRecords(out, textBytes);
  CChecker checker(out, error);
  std::uint32_t number = 0;
  bool ended = false;
  // Lines are checked as they complete; what follows the last line break waits for the next
  // piece. A line longer than the buffer doubles it, within the text's own size; a small text
  // takes a buffer of its own size (and one byte to see its end), not a whole piece. What was
  // read already is checked where it lies, and only its unfinished last line is copied.
  const std::size_t startBreak = start.rfind('\n');
  const std::size_t startLines = startBreak == std::string_view::npos ? 0 : startBreak + 1;
  if (!CheckLines(start.substr(0, startLines), checker, number, ended, {})) return false;
  const std::string_view unfinished = start.substr(startLines);
  std::vector<char> buffer(std::max({std::min(kPieceBytes, textBytes + 1), 2 * unfinished.size(), std::size_t{1}}));
  std::copy(unfinished.begin(), unfinished.end(), buffer.begin());
  std::size_t filled = unfinished.size();
  bool atEnd = false;
  while (!ended && !atEnd) {
    if (filled == buffer.size()) buffer.resize(buffer.size() * 2);
    std::size_t got = 0;
    if (!read(buffer.data() + filled, buffer.size() - filled, got, error)) return false;
    filled += got;
    atEnd = got == 0;
    const std::string_view text(buffer.data(), filled);
    const std::size_t lastBreak = text.rfind('\n');
    const std::size_t complete = atEnd ? filled : lastBreak == std::string_view::npos ? 0 : lastBreak + 1;
    if (!CheckLines(text.substr(0, complete), checker, number, ended, {})) return false;
    std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(complete), buffer.begin() + static_cast<std::ptrdiff_t>(filled),
              buffer.begin());
    filled -= complete;
  }
  return checker.Finish();
}

}  // namespace flashgate
