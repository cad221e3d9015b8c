/*
 * Assembles one CDC block from packet-sized reads and decides which user gets it. Begin parses the
 * header out of the first read; while the block is incomplete the caller fetches NextReadSize
 * bytes, either straight to WritePosition and counted with Added or copied in by Add, and Payload
 * cuts out the useful part. The classifiers and ChooseCdcUser hold no state: the route names a
 * user or a drop, and carrying it out is the caller's job.
 */
#include "transport_local/Tavro_CdcBlockReader.h"

#include <algorithm>
#include <cstring>

namespace zrv {
namespace {

constexpr size_t kTooManyShort = 21;
constexpr size_t kTooManyLong = 37;
constexpr size_t kConnectedUsersSize = 16;

}  // namespace

// ---- TCdcBlockAssembler ----

TCdcBlockStart TCdcBlockAssembler::Begin(std::string_view firstRead) {
  header_ = TCdcBlockHeader{};
  raw_.fill(0);
  held_ = 0;
  if (firstRead.size() < static_cast<size_t>(CdcHeaderSize)) return TCdcBlockStart::ShortRead;
  // Copied before the check, so RawHeader also shows a header that was refused.
  std::memcpy(raw_.data(), firstRead.data(), CdcHeaderSize);
  const bool valid = ParseCdcHeader(firstRead, header_) == 0;
  if (!valid) return TCdcBlockStart::BadHeader;
  // A first read is one packet at most, so what follows the header fits.
  const std::string_view rest =
      firstRead.substr(CdcHeaderSize, std::min<size_t>(firstRead.size() - CdcHeaderSize, CdcPacketSize));
  std::memcpy(block_.data(), rest.data(), rest.size());
  held_ = static_cast<uint32_t>(rest.size());
  return TCdcBlockStart::Header;
}

uint32_t TCdcBlockAssembler::NextReadSize() const {
  if (Complete()) return 0;
  // Asks for a whole packet even when fewer bytes are missing: with Size 100 and 96 held it asks
  // for 64, buffer room permitting. If 10 arrive, held_ is 106, Overrun is true and Payload stays
  // empty.
  return std::min<uint32_t>(CdcPacketSize, CdcMaxBlockSize - held_);
}

void TCdcBlockAssembler::Added(uint32_t count) {
  held_ += std::min(count, NextReadSize());
}

void TCdcBlockAssembler::Add(std::string_view chunk) {
  const uint32_t n =
      std::min<uint32_t>(static_cast<uint32_t>(std::min<size_t>(chunk.size(), UINT32_MAX)), NextReadSize());
  std::memcpy(WritePosition(), chunk.data(), n);
  Added(n);
}

std::string_view TCdcBlockAssembler::Payload() const {
  if (held_ != header_.Size) return {};
  // The header's checks keep Offset + ByteCount within Size.
  return Block().substr(header_.GetOffset(), header_.ByteCount);
}

// ---- Payload classification ----

bool IsCdcTooManyUsersAnswer(std::string_view payload) {
  // The length test comes first: it keeps the accesses to bytes 2 and 3 in range.
  if (payload.size() != kTooManyShort && payload.size() != kTooManyLong) return false;
  return static_cast<uint8_t>(payload[2]) == 0x7F && static_cast<uint8_t>(payload[3]) == 0xFA &&
         payload.find("Too Many") != std::string_view::npos;
}

std::string_view CdcTooManyUsersConnected(std::string_view payload) {
  if (payload.size() != kTooManyLong) return {};
  return payload.substr(kTooManyShort, kConnectedUsersSize);
}

std::string_view CdcTooManyUsersReport(std::string_view payload) {
  return payload.substr(0, kTooManyShort);
}

// ---- Routing ----

TCdcRoute ChooseCdcUser(const TCdcBlockHeader& header, const TCdcRouteInput& input) {
  TCdcRoute route;
  // Tested before the pointers, so tools data keeps UserID 255 whatever its header says about
  // users.
  if (header.IsToolsData()) {
    route.Kind = TCdcRouteKind::ToolsTarget;
    return route;
  }
  const auto& users = input.NewDevices;
  if (header.GetWritePtr() != 0 || header.GetReadPtr() != 0) {
    const auto id = static_cast<uint8_t>(header.GetUserId());
    route.UserID = id;
    if (input.StartPhase) {
      route.Kind = TCdcRouteKind::Orphan;
      return route;
    }
    if (input.SlotTaken[id]) {
      route.Kind = TCdcRouteKind::Slot;
      return route;
    }
    // A new user: the one the counter gave this id (or that asked for it),
    // else one that asked for no particular id; the latest first.
    for (int i = static_cast<int>(users.size()) - 1; i >= 0; --i) {
      const TCdcUserView& u = users[static_cast<size_t>(i)];
      if (u.CFUserID == id || (u.CFUserID == CdcNoUser && u.RequestedUserID == id)) {
        route.Kind = TCdcRouteKind::BindNew;
        route.NewIndex = i;
        return route;
      }
    }
    // A separate pass, so an exact match early in the list wins over a later user without a
    // request.
    for (int i = static_cast<int>(users.size()) - 1; i >= 0; --i) {
      if (users[static_cast<size_t>(i)].RequestedUserID == CdcNoUser) {
        route.Kind = TCdcRouteKind::BindNew;
        route.NewIndex = i;
        return route;
      }
    }
    route.Kind = TCdcRouteKind::NoSlotUser;
    return route;
  }
  // Both pointers 0: an answer to a user that has no id yet (login, refusal).
  route.UserID = CdcNoUser;
  if (input.StartPhase) {
    route.Kind = TCdcRouteKind::NoUserOwner;
    return route;
  }
  // Searched from the front, unlike the passes above: the earliest user not marked TooManyUsers
  // takes the answer.
  for (size_t i = 0; i < users.size(); ++i) {
    if (!users[i].TooManyUsers) {
      route.Kind = TCdcRouteKind::NoUser;
      route.NewIndex = static_cast<int>(i);
      return route;
    }
  }
  route.Kind = TCdcRouteKind::NoUserDrop;
  return route;
}

}  // namespace zrv
