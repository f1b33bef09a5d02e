// SPDX-License-Identifier: Apache-2.0
#include "image/verify_plan.h"

#include <algorithm>

#include "checksum/crc16.h"

namespace flashgate {

// Lists the file's whole range and, on request, its consecutive blocks, each with a CRC over the
// file's own bytes.
std::vector<CVerifyRange> VerifyPlan(const CHexImageFile& file, bool blocks) {
  const CVerifyRange whole = file.Range();
  std::vector<CVerifyRange> plan = {whole};
  if (!blocks || whole.length <= kVerifyBlockSize) return plan;
  for (std::uint32_t done = 0; done < whole.length; done += kVerifyBlockSize) {
    CVerifyRange block;
    block.start = whole.start + done;
    // The last block takes what is left: 10,000 bytes give 4,092, 4,092 and 1,816.
    block.length = std::min(kVerifyBlockSize, whole.length - done);
    block.crc = Crc16(file.RangeBytes().data() + done, block.length);
    plan.push_back(block);
  }
  return plan;
}

}  // namespace flashgate
