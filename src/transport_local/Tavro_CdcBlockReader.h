// The decisions of the Coldfire block reader as pure functions over bytes,
// kept apart from the USB thread that reads and delivers, so that they can be
// tested on every split of a stream and fuzzed.
//
// A Coldfire counter sends blocks over the CDC bulk IN endpoint in 64-byte
// packets: a 32-byte header (TCdcBlockHeader) followed by Size block bytes,
// of which ByteCount at Offset are payload. A block starts at a packet
// boundary, so a read that does not start with a valid header is dropped
// whole and the next read is taken as a header again.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/CdcBlockHeader.h"

namespace zrv {

// The bulk packet size: every read of the block reader asks for at most this.
inline constexpr uint32_t CdcPacketSize = 64;
inline constexpr uint8_t CdcNoUser = 255;

enum class TCdcBlockStart : uint8_t {
  Header,     // a valid header; the block's first bytes are held
  BadHeader,  // no valid header (magic, Size or payload bounds)
  ShortRead,  // fewer than 32 bytes: no header can be taken from it
};

// Collects one block: the first read (header and the block bytes behind it),
// then further reads into the space left, until Size bytes are held. The
// buffer holds CdcMaxBlockSize bytes; a valid header never asks for more.
class TCdcBlockAssembler {
 public:
  TCdcBlockStart Begin(std::string_view firstRead);

  const TCdcBlockHeader& Header() const { return header_; }
  // The 32 header bytes as they came (for raw recordings).
  std::string_view RawHeader() const { return {raw_.data(), CdcHeaderSize}; }

  uint32_t Held() const { return held_; }
  bool Complete() const { return held_ >= header_.Size; }
  // How many bytes the next read may ask for: a packet, or less when the
  // buffer has less room; 0 once the block is complete.
  uint32_t NextReadSize() const;
  // Where the next read goes (NextReadSize bytes of room).
  char* WritePosition() { return block_.data() + held_; }
  // Counts count bytes written at WritePosition (at most NextReadSize).
  void Added(uint32_t count);
  // Copies a chunk in (what a read delivered); at most NextReadSize bytes are taken.
  void Add(std::string_view chunk);

  // Every byte held (may exceed Size when the last read brought more).
  std::string_view Block() const { return {block_.data(), held_}; }
  // The last read brought more than the block: the stream lost its place.
  bool Overrun() const { return held_ > header_.Size; }
  // ByteCount bytes at Offset; empty unless exactly Size bytes are held.
  std::string_view Payload() const;

 private:
  TCdcBlockHeader header_;
  std::array<char, CdcHeaderSize> raw_{};
  std::array<char, CdcMaxBlockSize> block_{};
  uint32_t held_ = 0;
};

// ---- Payload classification ----

// The counter's refusal of one user too many: 21 or 37 bytes, bytes 2 and 3
// 7F FA, the text "Too Many" somewhere.
bool IsCdcTooManyUsersAnswer(std::string_view payload);
// With 37 bytes, the 16 bytes of connected users behind the 21-byte answer;
// empty otherwise.
std::string_view CdcTooManyUsersConnected(std::string_view payload);
// What goes into the receive buffer of a too-many-users answer: its first 21 bytes.
std::string_view CdcTooManyUsersReport(std::string_view payload);

// ---- Choosing the user a block belongs to ----

// What the router needs to know of a user of the thread.
struct TCdcUserView {
  uint8_t CFUserID = CdcNoUser;         // user id the counter gave it
  uint8_t RequestedUserID = CdcNoUser;  // user id asked for in its open string
  bool TooManyUsers = false;
};

struct TCdcRouteInput {
  bool StartPhase = false;
  std::array<bool, 5> SlotTaken{};  // index 1..4
  std::vector<TCdcUserView> NewDevices;
};

enum class TCdcRouteKind : uint8_t {
  ToolsTarget,  // tools data: the user that asked for it (the owner when none)
  Slot,         // the user in slot UserID
  BindNew,      // NewDevices[NewIndex] goes into slot UserID and takes the block
  Orphan,       // start phase: a user no one of this thread owns; record, drop
  NoSlotUser,   // a user without slot and no new user to bind: drop
  NoUser,       // both pointers 0: NewDevices[NewIndex] takes it
  NoUserOwner,  // both pointers 0 in the start phase: the owner takes it
  NoUserDrop,   // both pointers 0 and no new user free: drop (the owner is named)
};

struct TCdcRoute {
  TCdcRouteKind Kind = TCdcRouteKind::NoUserDrop;
  uint8_t UserID = CdcNoUser;  // 1..4, or 255 (no user; tools data: the target's own)
  int NewIndex = -1;           // into TCdcRouteInput::NewDevices
  bool Ignore() const {
    return Kind == TCdcRouteKind::Orphan || Kind == TCdcRouteKind::NoSlotUser ||
           Kind == TCdcRouteKind::NoUserDrop;
  }
};

TCdcRoute ChooseCdcUser(const TCdcBlockHeader& header, const TCdcRouteInput& input);

}  // namespace zrv
