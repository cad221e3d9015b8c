// The Coldfire block reader of the USB thread over a hostile counter: any
// bytes, cut into reads of any length, against any table of users. A block
// must never be held beyond its buffer, a payload never lie outside its
// block, a read never ask for more room than is left, and a block must
// always go to a user that exists or be dropped.
//
// Input: byte 0 chooses how the stream is cut into reads (whole packets or
// lengths taken from the stream), bytes 1..9 describe the users, the rest is
// what the counter sends.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "transport_local/Tavro_CdcBlockReader.h"

using namespace zrv;
using zrv::fuzzing::Check;

namespace {

class Stream {
 public:
  Stream(std::string_view data, bool packets) : data_(data), packets_(packets) {}
  bool Empty() const { return data_.empty(); }
  // One read of at most max bytes: a whole packet, or a length the stream
  // itself chooses (a counter that cuts its transfers anywhere).
  std::string_view Read(uint32_t max) {
    size_t n = max;
    if (!packets_ && !data_.empty()) {
      n = static_cast<uint8_t>(data_[0]) % (max + 1);
      data_.remove_prefix(1);
    }
    const std::string_view r = data_.substr(0, n);
    data_.remove_prefix(r.size());
    return r;
  }

 private:
  std::string_view data_;
  bool packets_;
};

TCdcRouteInput Users(std::string_view config) {
  TCdcRouteInput input;
  auto at = [&](size_t i) { return i < config.size() ? static_cast<uint8_t>(config[i]) : uint8_t{0}; };
  const uint8_t flags = at(0);
  input.StartPhase = (flags & 0x80) != 0;
  for (int i = 1; i <= 4; ++i) input.SlotTaken[static_cast<size_t>(i)] = (flags >> (i - 1)) & 1;
  const int newUsers = (flags >> 4) & 7;
  for (int i = 0; i < newUsers && i < 4; ++i) {
    const uint8_t cf = at(1 + 2 * static_cast<size_t>(i));
    const uint8_t req = at(2 + 2 * static_cast<size_t>(i));
    // Ids as users have them: 1..4 or none, with an odd one now and then.
    auto id = [](uint8_t b) { return (b & 0x07) <= 4 ? static_cast<uint8_t>(b & 0x07) : CdcNoUser; };
    input.NewDevices.push_back({id(cf), id(req), (req & 0x80) != 0});
  }
  return input;
}

void CheckRoute(const TCdcBlockHeader& header, const TCdcRouteInput& input) {
  const TCdcRoute r = ChooseCdcUser(header, input);
  const bool id = r.UserID >= 1 && r.UserID <= 4;
  switch (r.Kind) {
    case TCdcRouteKind::ToolsTarget:
      Check(header.IsToolsData());
      break;
    case TCdcRouteKind::Slot:
      Check(id && input.SlotTaken[r.UserID] && !input.StartPhase);
      break;
    case TCdcRouteKind::BindNew:
      Check(id && !input.SlotTaken[r.UserID] && !input.StartPhase);
      Check(r.NewIndex >= 0 && static_cast<size_t>(r.NewIndex) < input.NewDevices.size());
      break;
    case TCdcRouteKind::NoUser:
      Check(r.NewIndex >= 0 && static_cast<size_t>(r.NewIndex) < input.NewDevices.size());
      Check(!input.NewDevices[static_cast<size_t>(r.NewIndex)].TooManyUsers);
      break;
    case TCdcRouteKind::Orphan:
      Check(id && input.StartPhase);
      break;
    case TCdcRouteKind::NoSlotUser:
      Check(id);
      break;
    case TCdcRouteKind::NoUserOwner:
    case TCdcRouteKind::NoUserDrop:
      Check(r.UserID == CdcNoUser);
      break;
  }
  Check(r.Ignore() == (r.Kind == TCdcRouteKind::Orphan || r.Kind == TCdcRouteKind::NoSlotUser ||
                       r.Kind == TCdcRouteKind::NoUserDrop));
}

void CheckPayload(std::string_view payload) {
  const bool tooMany = IsCdcTooManyUsersAnswer(payload);
  const std::string_view connected = CdcTooManyUsersConnected(payload);
  Check(connected.empty() || connected.size() == 16);
  if (tooMany) {
    Check(payload.size() == 21 || payload.size() == 37);
    Check(CdcTooManyUsersReport(payload).size() == 21);
  }
}

// The read loop of ReadCDCBlock, without the USB: one block per round.
void ReadBlocks(Stream& stream, const TCdcRouteInput& users) {
  TCdcBlockAssembler block;
  for (int round = 0; round < 1000 && !stream.Empty(); ++round) {
    const std::string_view first = stream.Read(CdcPacketSize);
    if (first.empty()) continue;
    const TCdcBlockStart start = block.Begin(first);
    if (start != TCdcBlockStart::Header) {
      Check(block.Held() == 0);
      Check(start == TCdcBlockStart::ShortRead ? first.size() < 32 : !block.Header().IsValid());
      continue;
    }
    const TCdcBlockHeader& h = block.Header();
    Check(h.IsValid());
    Check(block.Held() == first.size() - 32);
    CheckRoute(h, users);
    int empty = 0;
    while (!block.Complete()) {
      const uint32_t room = block.NextReadSize();
      Check(room >= 1 && room <= CdcPacketSize && block.Held() + room <= CdcMaxBlockSize);
      const std::string_view more = stream.Read(room);
      if (more.empty() && (stream.Empty() || ++empty > 5)) break;
      Check(more.size() <= room);
      block.Add(more);
    }
    Check(block.Held() <= CdcMaxBlockSize);
    Check(block.Block().size() == block.Held());
    const std::string_view payload = block.Payload();
    if (block.Held() == h.Size) {
      Check(payload.size() == h.ByteCount);
      Check(payload.data() >= block.Block().data() &&
            payload.data() + payload.size() <= block.Block().data() + block.Held());
      CheckPayload(payload);
    } else {
      Check(payload.empty());
      Check(block.Overrun() == (block.Held() > h.Size));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.size() < 10) {
    Stream s(input, true);
    ReadBlocks(s, TCdcRouteInput{});
    return 0;
  }
  const bool packets = (static_cast<uint8_t>(input[0]) & 1) == 0;
  const TCdcRouteInput users = Users(input.substr(1, 9));
  const std::string_view bytes = input.substr(10);
  Stream s(bytes, packets);
  ReadBlocks(s, users);
  // Behind a magic, so that the size fields are reached more often.
  const std::string magic = std::string(CdcBlockMagic) + std::string(bytes);
  Stream m(magic, true);
  ReadBlocks(m, users);
  CheckPayload(bytes);
  return 0;
}
