// SPDX-License-Identifier: Apache-2.0
#include "protocol/wire_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace flashgate {
namespace {

using Bytes = std::vector<std::uint8_t>;

// With room to spare, as the link's own frame buffer has: the quick way.
Bytes Encode(const Bytes& data) {
  Bytes out(MaxEncodedSize(data.size()) + kEncodeSlack);
  out.resize(EncodeFrame(data.data(), data.size(), out));
  return out;
}

TEST(EncodeFrame, WorkedFrames) {
  EXPECT_EQ(Encode({0x01}), (Bytes{0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04}));
  EXPECT_EQ(Encode({0x02}), (Bytes{0x01, 0x02, 0x42, 0x20, 0x04}));
  EXPECT_EQ(Encode({0x05}), (Bytes{0x01, 0x05, 0xA5, 0x50, 0x04}));
  EXPECT_EQ(Encode({'R', 'e', 'b', 'o', 'o', 't'}),
            (Bytes{0x01, 0x52, 0x65, 0x62, 0x6F, 0x6F, 0x74, 0xB8, 0xE7, 0x04}));
}

TEST(EncodeFrame, RefusesAnOutputThatIsTooSmall) {
  const Bytes data(10, 0x10);  // every byte stuffed
  std::vector<std::uint8_t> out(MaxEncodedSize(data.size()) - 3, 0xAA);
  EXPECT_EQ(EncodeFrame(data.data(), data.size(), std::span(out).first(out.size() - 1)), 0u);
  EXPECT_EQ(out.back(), 0xAA) << "nothing written past the given span";
}

// A buffer with room for the worst case is written sixteen bytes at a time; one cut to the
// frame's own length goes the checked way. Both must give the same bytes, whatever the special
// bytes are and wherever they stand in a word.
TEST(EncodeFrame, AnExactlySizedBufferGetsTheSameFrame) {
  const auto pattern = [](auto byteAt) {
    Bytes data;
    for (int i = 0; i < 237; ++i) data.push_back(static_cast<std::uint8_t>(byteAt(i)));
    return data;
  };
  const Bytes cases[] = {
      pattern([](int i) { return i * 7 % 19; }),                                // SOH, EOT and DLE scattered
      pattern([](int) { return DLE; }),                                         // every byte
      pattern([](int i) { return i % 8 == 7 ? EOT : 0x20; }),                   // the last of each word
      pattern([](int i) { return i % 8 < 2 ? SOH : 0x11; }),                    // the first two of each word
      pattern([](int i) { return i % 16 == 12 ? DLE : 0x30; }),                 // one in the second half of sixteen
      pattern([](int i) { return (i * 2654435761u >> 13) % 4 == 0 ? DLE : i; })  // about a quarter, at random
  };
  for (const Bytes& data : cases) {
    const Bytes roomy = Encode(data);
    Bytes exact(roomy.size(), 0xAA);
    ASSERT_LT(exact.size(), MaxEncodedSize(data.size()));
    EXPECT_EQ(EncodeFrame(data.data(), data.size(), exact), roomy.size());
    EXPECT_EQ(exact, roomy);
  }
}

// Counted eight bytes at a time: every value at every place of a word and of the tail, next to
// bytes that differ from SOH, EOT and DLE by one bit.
TEST(StuffingCount, CountsExactlyTheBytesThatNeedADle) {
  for (int value = 0; value < 256; ++value) {
    for (std::size_t at = 0; at < 19; ++at) {
      Bytes bytes(19, 0x81);
      for (std::size_t i = 0; i < bytes.size(); i += 3) bytes[i] = 0x11;
      bytes[at] = static_cast<std::uint8_t>(value);
      std::size_t expected = 0;
      for (const std::uint8_t byte : bytes) expected += NeedsStuffing(byte) ? 1 : 0;
      ASSERT_EQ(StuffingCount(bytes.data(), bytes.size()), expected) << value << " at " << at;
    }
  }
}

struct DecodeCase {
  const char* name;
  std::vector<Bytes> datagrams;
  bool ready;
  Bytes data;
};

Bytes Framed(const Bytes& data) { return Encode(data); }

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes WithCrc(Bytes body) {
  const std::uint16_t crc = Crc16(body.data(), static_cast<std::uint32_t>(body.size()));
  body.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  body.push_back(static_cast<std::uint8_t>(crc >> 8));
  return body;
}

class DecoderCases : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecoderCases, Decode) {
  const DecodeCase& c = GetParam();
  CFrameDecoder decoder;
  for (const Bytes& datagram : c.datagrams) decoder.DecodeBytes(datagram.data(), datagram.size());
  ASSERT_EQ(decoder.FrameReady(), c.ready);
  if (c.ready) {
    EXPECT_EQ(Bytes(decoder.Data().begin(), decoder.Data().end()), c.data);
  }
}

// 41 with its CRC, sent with a needless DLE before 41: the DLE is dropped.
const Bytes kNeedlessDle = [] {
  const Bytes body = WithCrc({0x41});
  Bytes frame{0x01, 0x10, 0x41};
  for (std::size_t i = 1; i < body.size(); ++i) {
    if (NeedsStuffing(body[i])) frame.push_back(0x10);
    frame.push_back(body[i]);
  }
  frame.push_back(0x04);
  return frame;
}();

const Bytes kInfo = Framed({0x01});
const Bytes kBadCrc = {0x01, 0x02, 0x42, 0x21, 0x04};

INSTANTIATE_TEST_SUITE_P(
    Frames, DecoderCases,
    testing::Values(
        DecodeCase{"Plain", {Framed({0x04, 0x34, 0x12})}, true, {0x04, 0x34, 0x12}},
        DecodeCase{"StuffedSohEotDle", {Framed({0x03, 0x01, 0x04, 0x10})}, true, {0x03, 0x01, 0x04, 0x10}},
        DecodeCase{"NeedlessDle", {kNeedlessDle}, true, {0x41}},
        DecodeCase{"DleEndsOneDatagram",
                   {Bytes(kInfo.begin(), kInfo.begin() + 2), Bytes(kInfo.begin() + 2, kInfo.end())},
                   true, {0x01}},
        DecodeCase{"SplitAnywhere",
                   {Bytes(kInfo.begin(), kInfo.begin() + 4), Bytes(kInfo.begin() + 4, kInfo.end())},
                   true, {0x01}},
        DecodeCase{"TwoFramesYieldTheFirst", {Concat(Framed({0x02}), Framed({0x05}))}, true, {0x02}},
        DecodeCase{"BadCrc", {kBadCrc}, false, {}},
        DecodeCase{"BadCrcThenGoodFrame", {kBadCrc, Framed({0x02})}, true, {0x02}},
        DecodeCase{"EotAfterSoh", {{0x01, 0x04}}, false, {}},
        DecodeCase{"EotAfterOneByte", {{0x01, 0x02, 0x04}}, false, {}},
        DecodeCase{"CrcOnlyNeverAccepted", {{0x01, 0x00, 0x00, 0x04}}, false, {}},
        DecodeCase{"BytesBeforeSohDiscarded", {Concat({0x55, 0x66}, Framed({0x02}))}, true, {0x02}},
        DecodeCase{"NoLeadingSohAppends", {{0x01, 0x02}, {0x42, 0x20, 0x04}}, true, {0x02}},
        // 253 stored bytes reset the buffer: the code byte is dropped, the frame cannot complete.
        DecodeCase{"ResetAt253", {Concat(Concat({0x01, 0x02}, Bytes(252, 0x33)), {0x42, 0x20, 0x04})},
                   false, {}},
        DecodeCase{"LongestAccepted", {Framed(Bytes(250, 0x33))}, true, Bytes(250, 0x33)}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(Decoder, RoundTripsSpecialBytesAtEveryPosition) {
  for (const std::uint8_t special : {0x01, 0x04, 0x10}) {
    for (std::size_t at = 0; at < 8; ++at) {
      Bytes data = {0x03, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26};
      data[at] = special;
      CFrameDecoder decoder;
      const Bytes frame = Encode(data);
      decoder.DecodeBytes(frame.data(), frame.size());
      ASSERT_TRUE(decoder.FrameReady()) << int(special) << " at " << at;
      EXPECT_EQ(Bytes(decoder.Data().begin(), decoder.Data().end()), data);
    }
  }
}

TEST(Decoder, NextFrameAfterTaking) {
  CFrameDecoder decoder;
  const Bytes first = Framed({0x02});
  const Bytes second = Framed({0x04, 0x10, 0x01});
  decoder.DecodeBytes(first.data(), first.size());
  ASSERT_TRUE(decoder.FrameReady());
  decoder.DecodeBytes(second.data(), second.size());
  EXPECT_EQ(decoder.Data()[0], 0x02) << "bytes are not looked at while a frame is ready";
  decoder.TakeFrame();
  decoder.DecodeBytes(second.data(), second.size());
  ASSERT_TRUE(decoder.FrameReady());
  EXPECT_EQ(Bytes(decoder.Data().begin(), decoder.Data().end()), (Bytes{0x04, 0x10, 0x01}));
}

}  // namespace
}  // namespace flashgate
