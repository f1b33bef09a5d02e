// SPDX-License-Identifier: Apache-2.0
#include "image/verify_plan.h"

#include <algorithm>

#include "checksum/crc16.h"

namespace flashgate {

std::vector<CVerifyRange> VerifyPlan(const CVerifyRange& whole, bool blocks,
                                     const std::function<std::uint16_t(std::uint32_t offset, std::uint32_t length)>& crcOf) {
  std::vector<CVerifyRange> plan = {whole};
  if (!blocks || whole.length <= kVerifyBlockSize) return plan;
  for (std::uint32_t done = 0; done < whole.length; done += kVerifyBlockSize) {
    CVerifyRange block;
    block.start = whole.start + done;
    block.length = std::min(kVerifyBlockSize, whole.length - done);
    block.crc = crcOf(done, block.length);
    plan.push_back(block);
  }
  return plan;
}

std::vector<CVerifyRange> VerifyPlan(const CHexImageFile& file, bool blocks) {
  return VerifyPlan(file.Range(), blocks, [&file](std::uint32_t offset, std::uint32_t length) {
    return Crc16(file.RangeBytes().data() + offset, length);
  });
}

}  // namespace flashgate
