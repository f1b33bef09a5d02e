-- SPDX-License-Identifier: Apache-2.0
-- Wireshark dissector for the KT84LINK's UDP frames: the application's reboot request on port
-- 6231 and the boot loader's commands on port 6232, with the replies to them, also those a
-- device sends from a port of its own. A frame is SOH, the data with its CRC-16 (XMODEM, low
-- byte first) behind DLE stuffing, and EOT; the dissector undoes the stuffing, checks the CRC
-- (an expert note on a bad one) and names each command's fields.
--
-- Load it for one run:  tshark -X lua_script:/usr/share/flashgate/wireshark/kt84link.lua -r run.pcap
-- or for good:          cp /usr/share/flashgate/wireshark/kt84link.lua ~/.local/lib/wireshark/plugins/
-- Filter:               kt84link, kt84link.command == 3, kt84link.verify.crc == 0x1234

local APP_PORT = 6231
local LOADER_PORT = 6232
local SOH, EOT, DLE = 0x01, 0x04, 0x10

local kt84link = Proto("kt84link", "KT84LINK loader protocol")

local commands = { [1] = "info", [2] = "erase", [3] = "program", [4] = "verify", [5] = "run" }
local record_types = {
  [0] = "data", [1] = "end of file", [2] = "extended segment address", [3] = "start segment address",
  [4] = "extended linear address", [5] = "start linear address",
}

local f = {
  direction = ProtoField.string("kt84link.direction", "Direction"),
  command = ProtoField.uint8("kt84link.command", "Command", base.DEC, commands),
  reboot = ProtoField.string("kt84link.reboot", "Reboot text"),
  data = ProtoField.bytes("kt84link.data", "Frame data"),
  crc = ProtoField.uint16("kt84link.crc", "Frame CRC", base.HEX),
  stuffed = ProtoField.uint16("kt84link.stuffed", "Stuffed bytes", base.DEC),
  record = ProtoField.none("kt84link.record", "Record"),
  record_length = ProtoField.uint8("kt84link.record.length", "Length", base.DEC),
  record_address = ProtoField.uint16("kt84link.record.address", "Address", base.HEX),
  record_type = ProtoField.uint8("kt84link.record.type", "Type", base.DEC, record_types),
  record_data = ProtoField.bytes("kt84link.record.data", "Data"),
  record_checksum = ProtoField.uint8("kt84link.record.checksum", "Checksum", base.HEX),
  records = ProtoField.uint8("kt84link.records", "Records", base.DEC),
  verify_start = ProtoField.uint32("kt84link.verify.start", "Range start", base.HEX),
  verify_length = ProtoField.uint32("kt84link.verify.length", "Range length", base.DEC),
  verify_expected = ProtoField.uint16("kt84link.verify.expected", "Expected CRC", base.HEX),
  verify_crc = ProtoField.uint16("kt84link.verify.crc", "Device's CRC", base.HEX),
  version = ProtoField.string("kt84link.version", "Boot loader version"),
}
kt84link.fields = {
  f.direction, f.command, f.reboot, f.data, f.crc, f.stuffed, f.record, f.record_length, f.record_address,
  f.record_type, f.record_data, f.record_checksum, f.records, f.verify_start, f.verify_length, f.verify_expected,
  f.verify_crc, f.version,
}

local bad_crc = ProtoExpert.new("kt84link.crc.bad", "Frame CRC does not match its data", expert.group.CHECKSUM,
                                expert.severity.ERROR)
local bad_frame = ProtoExpert.new("kt84link.frame.bad", "No whole frame in this datagram", expert.group.MALFORMED,
                                  expert.severity.WARN)
local bad_record = ProtoExpert.new("kt84link.record.bad", "Record runs past the frame or has a bad checksum",
                                   expert.group.MALFORMED, expert.severity.WARN)
kt84link.experts = { bad_crc, bad_frame, bad_record }

local udp_srcport = Field.new("udp.srcport")
local udp_dstport = Field.new("udp.dstport")

-- CRC-16/XMODEM: polynomial 0x1021, initial value 0.
local function crc16(bytes, count)
  local crc = 0
  for i = 0, count - 1 do
    crc = bit32.bxor(crc, bit32.lshift(bytes:get_index(i), 8))
    for _ = 1, 8 do
      if bit32.band(crc, 0x8000) ~= 0 then
        crc = bit32.band(bit32.bxor(bit32.lshift(crc, 1), 0x1021), 0xFFFF)
      else
        crc = bit32.band(bit32.lshift(crc, 1), 0xFFFF)
      end
    end
  end
  return crc
end

-- The bytes between SOH and EOT with the stuffing undone, and how many were stuffed; nil where
-- the datagram holds no whole frame.
local function unstuff(tvb)
  local hex = {}
  local started, escaped, stuffed = false, false, 0
  for i = 0, tvb:len() - 1 do
    local byte = tvb(i, 1):uint()
    if escaped then
      hex[#hex + 1] = string.format("%02x", byte)
      escaped = false
    elseif byte == SOH then
      hex = {}
      started, stuffed = true, 0
    elseif byte == EOT and started then
      return ByteArray.new(table.concat(hex)), stuffed
    elseif byte == DLE and started then
      escaped = true
      stuffed = stuffed + 1
    elseif started then
      hex[#hex + 1] = string.format("%02x", byte)
    end
  end
  return nil, 0
end

local function le16(frame, at) return frame(at, 2):le_uint() end

local function is_text(frame, count, text)
  return count == #text and frame:raw(0, count) == text
end

-- A program request's records: length, address, type, data and checksum, back to back.
local function add_records(frame, size_of_data, tree)
  local at, count = 1, 0
  while at < size_of_data do
    local length = frame(at, 1):uint()
    local size = 5 + length
    if at + size > size_of_data then
      tree:add_proto_expert_info(bad_record)
      break
    end
    local sum = 0
    for i = at, at + size - 1 do sum = sum + frame(i, 1):uint() end
    local record = tree:add(f.record, frame(at, size))
    record:add(f.record_length, frame(at, 1))
    record:add(f.record_address, frame(at + 1, 2))
    record:add(f.record_type, frame(at + 3, 1))
    if length > 0 then record:add(f.record_data, frame(at + 4, length)) end
    record:add(f.record_checksum, frame(at + 4 + length, 1))
    if bit32.band(sum, 0xFF) ~= 0 then record:add_proto_expert_info(bad_record) end
    record:append_text(string.format(": %s, 0x%04X, %d bytes", record_types[frame(at + 3, 1):uint()] or "type ?",
                                     frame(at + 1, 2):uint(), length))
    at = at + size
    count = count + 1
  end
  tree:add(f.records, count):set_generated()
  return count
end

-- What a frame of data (its first count bytes) says, by its direction and port.
local function describe(frame, count, tree, request, app)
  if app and (is_text(frame, count, "Reboot") or is_text(frame, count, "ROK")) then
    tree:add(f.reboot, frame(0, count))
    return request and "reboot request" or "reboot answer"
  end
  local code = frame(0, 1):uint()
  tree:add(f.command, frame(0, 1))
  local name = commands[code] or string.format("code %d", code)
  local info = name .. (request and " request" or " reply")
  if code == 3 and request then
    info = info .. string.format(", %d records", add_records(frame, count, tree))
  elseif code == 4 and request and count >= 11 then
    tree:add_le(f.verify_start, frame(1, 4))
    tree:add_le(f.verify_length, frame(5, 4))
    tree:add_le(f.verify_expected, frame(9, 2))
    info = info .. string.format(", start 0x%08X, length %d", frame(1, 4):le_uint(), frame(5, 4):le_uint())
  elseif code == 4 and not request and count >= 3 then
    tree:add_le(f.verify_crc, frame(1, 2))
    info = info .. string.format(", CRC 0x%04X", le16(frame, 1))
  elseif code == 1 and not request and count >= 3 then
    local version = string.format("%d.%d", frame(1, 1):uint(), frame(2, 1):uint())
    tree:add(f.version, frame(1, 2), version)
    info = info .. ", version " .. version
  end
  return info
end

local function dissect(tvb, pinfo, root)
  local body, stuffed = unstuff(tvb)
  pinfo.cols.protocol = "KT84LINK"
  local tree = root:add(kt84link, tvb(), "KT84LINK")
  if body == nil or body:len() < 3 then
    tree:add_proto_expert_info(bad_frame)
    pinfo.cols.info = "KT84LINK: no whole frame"
    return tvb:len()
  end
  local frame_tvb = body:tvb("Unstuffed frame")
  local count = body:len() - 2
  local dst, src = udp_dstport(), udp_srcport()
  local request = dst ~= nil and (dst.value == APP_PORT or dst.value == LOADER_PORT)
  local app = (dst ~= nil and dst.value == APP_PORT) or (src ~= nil and src.value == APP_PORT)
  tree:add(f.direction, request and "request" or "reply"):set_generated()
  tree:add(f.stuffed, stuffed):set_generated()
  tree:add(f.data, frame_tvb(0, count))
  local crc_item = tree:add_le(f.crc, frame_tvb(count, 2))
  if le16(frame_tvb, count) ~= crc16(body, count) then
    crc_item:add_proto_expert_info(bad_crc)
  end
  local info = describe(frame_tvb, count, tree, request, app)
  tree:append_text(": " .. info)
  pinfo.cols.info = info
  return tvb:len()
end

function kt84link.dissector(tvb, pinfo, root) return dissect(tvb, pinfo, root) end

-- A reply from a port of the device's own: taken where the datagram is a whole frame whose CRC
-- holds, which a datagram of another protocol almost never is.
local function heuristic(tvb, pinfo, root)
  if tvb:len() < 5 or tvb(0, 1):uint() ~= SOH then return false end
  local body = unstuff(tvb)
  if body == nil or body:len() < 3 then return false end
  local count = body:len() - 2
  local crc = body:get_index(count) + body:get_index(count + 1) * 256
  if crc ~= crc16(body, count) then return false end
  dissect(tvb, pinfo, root)
  return true
end

local udp_port = DissectorTable.get("udp.port")
udp_port:add(APP_PORT, kt84link)
udp_port:add(LOADER_PORT, kt84link)
kt84link:register_heuristic("udp", heuristic)
