// Commands reach the logs as hexadecimal text. The login command carries a
// credential (0x85 0x12 followed by an 8-byte token), so every place that
// logs command bytes, whole or one by one, goes through these helpers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zrv {

// 0x85 0x12 ..., also in the form 0x05 0x12 ... that ESP and closed-library
// peers receive once bit 7 of the first byte has been dropped.
bool IsLoginCommand(std::string_view cmd);

// True for the byte at index of cmd that must never be logged: every byte of
// a login command after its first two.
bool IsSecretCommandByte(std::string_view cmd, std::size_t index);

// Upper-case hex pairs of cmd, each secret byte written as "**".
std::string CommandToMaskedHex(std::string_view cmd);

// A transfer unit that carries a command behind its length byte (HID output
// reports, queued transport commands), zero-filled or not: the length byte and
// the bytes after the command as they are, the command masked. A unit whose
// length byte claims more than it holds masks what it holds.
std::string LengthPrefixedToMaskedHex(std::string_view unit);

// Two hex digits of the byte at index of cmd, or "**" when it is secret; for
// logs that follow a command byte by byte (serial transfer and echo).
std::string CommandByteToMaskedHex(std::string_view cmd, std::size_t index);

}  // namespace zrv
