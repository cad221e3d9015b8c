/*
 * Replays a recorded file as if it were an instrument. The file is opened exclusively and poured
 * into the receive buffer; text recordings are then read line by line, others through the base
 * device. OpenPort makes the first fill, later ones come from reading lines when the buffer is
 * empty or, for files that are not text, from CheckDeviceClosed, which closes the port when a fill
 * fails. FStreamLock guards the descriptor, the file position and the line buffer, and methods
 * ending in Locked expect it held. The pause has its own FWaitLock, and sleeping happens outside
 * both locks.
 */
#include "transport_local/Tavro_FileDevices.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "foundation/Clock.h"
#include "foundation/LogUnit.h"

namespace zrv {
namespace {

// Every replay takes the next number as its serial number, so that several
// replays are told apart like different instruments.
std::atomic<int32_t> gFileDeviceCount{0};

std::string ErrnoText(int code) {
  return std::system_category().message(code);
}

// Opens the file for reading with no other user; throws with the reason.
int OpenExclusive(const std::string& fileName) {
  // O_CLOEXEC keeps the descriptor, and with it the file lock, from passing to programs this
  // process starts.
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("Cannot open file " + fileName + ": " + ErrnoText(errno));
  struct stat st {};
  // Checked on the open descriptor, so the answer concerns the very file that was opened. The
  // replay needs a size and seeking, which pipes and devices do not offer.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw std::runtime_error("Cannot open file " + fileName + ": not a regular file");
  }
  // LOCK_NB makes a second user fail at once instead of waiting. The lock is advisory: it holds
  // off only those who also call flock, among them another replay of the same file in this
  // process.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because close may overwrite errno.
    const int code = errno;
    ::close(fd);
    if (code == EWOULDBLOCK) throw std::runtime_error("Cannot open file " + fileName + ": file in use");
    throw std::runtime_error("Cannot open file " + fileName + ": " + ErrnoText(code));
  }
  return fd;
}

int64_t FileSize(int fd) {
  struct stat st {};
  // A failed fstat gives -1, which ReadFileIntoBufferLocked handles like an empty file.
  return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Moving by 0 from the current position changes nothing and returns the offset.
int64_t FilePosition(int fd) {
  return static_cast<int64_t>(::lseek(fd, 0, SEEK_CUR));
}

ssize_t ReadSome(int fd, char* out, size_t count) {
  for (;;) {
    const ssize_t n = ::read(fd, out, count);
    // A read interrupted by a signal is repeated; 0 means end of file, and a negative result
    // leaves its reason in errno.
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool IsTimestampLine(const std::string& line) {
  // The report id leads the line; a value that happens to contain the digits is no time stamp.
  return line.rfind("7016", 0) == 0 || line.rfind("7015", 0) == 0;
}

}  // namespace

// Searches the whole path, so a directory name containing one of these texts decides the kind too.
// Any other name counts as a binary recording.
TTavro_ConnectionType TTavro_FileDeviceItem::KindFromFileName(const std::string& fileName) {
  if (fileName.find("Tavro_ReportData.txt") != std::string::npos) return Tavro_TxtFile;
  if (fileName.find("Tavro_RawData.bin") != std::string::npos) return Tavro_RawFile;
  return Tavro_BinFile;
}

// ---------------------------------------------------------------------------
// Creation

TTavro_FileDeviceItem::TTavro_FileDeviceItem(int32_t logId, int32_t sourceId, TTavro_Event* receiveEvent,
                                             bool resetEventWhenEmpty, const std::string& fileName)
    : TTavro_BaseDevice(KindFromFileName(fileName), logId, sourceId, receiveEvent, resetEventWhenEmpty),
      FFileName(fileName) {
  LogInfo(FLogId, "TTavro_FileDeviceItem.Create filename=" + fileName);
  SetDirectCommands(true);
  try {
    FStream = OpenExclusive(fileName);
  } catch (const std::exception& e) {
    SetError(Tavro_DeviceNotFound, e.what());
    LogError(FLogId, std::string("FileDeviceItem: ") + e.what());
    // Rethrown, so no object comes into being and the destructor does not run; OpenExclusive has
    // already closed its descriptor.
    throw;
  }
  // fetch_add returns the old count, so the first replay gets serial number 1.
  const int32_t serial = gFileDeviceCount.fetch_add(1) + 1;
  SetSerialNumberValue(serial);
  LogInfo(FLogId, fmt::format("TTavro_FileDeviceItem.Create SerialNumberValue={:08X}", serial));
}

TTavro_FileDeviceItem::~TTavro_FileDeviceItem() {
  std::lock_guard lock(FStreamLock);
  CloseStreamLocked();
}

std::string TTavro_FileDeviceItem::ToString() const {
  return "Tavro_File: Filename=" + FFileName;
}

void TTavro_FileDeviceItem::DeleteCommands() {}

// Accepts and discards the bytes: a replay has no instrument to send them to.
bool TTavro_FileDeviceItem::DeviceWrite(const std::string& data) {
  (void)data;
  return true;
}

void TTavro_FileDeviceItem::SetLoop(bool on) {
  FLoop.store(on);
}

bool TTavro_FileDeviceItem::HasStream() const {
  std::lock_guard lock(FStreamLock);
  return FStream >= 0;
}

void TTavro_FileDeviceItem::CloseStreamLocked() {
  // With FStream at -1 a repeated close does nothing, so a descriptor number the system has since
  // reused is not closed by mistake.
  if (FStream < 0) return;
  ::close(FStream);  // also drops the lock on the file
  FStream = -1;
}

bool TTavro_FileDeviceItem::SeekLocked(int64_t position) {
  return FStream >= 0 && ::lseek(FStream, static_cast<off_t>(position), SEEK_SET) == position;
}

// ---------------------------------------------------------------------------
// Pouring the file into the receive buffer

bool TTavro_FileDeviceItem::ReadFileIntoBuffer() {
  std::lock_guard lock(FStreamLock);
  return ReadFileIntoBufferLocked();
}

// Fills the receive buffer from the current file position. False means end of file, no stream, or
// a read or buffer error; true does not promise new bytes, since a full buffer or a rewind after a
// shrunken file also returns it.
bool TTavro_FileDeviceItem::ReadFileIntoBufferLocked() {
  if (FStream < 0) return false;
  const int64_t size = FileSize(FStream);
  int64_t remaining = size - FilePosition(FStream);
  if (remaining <= 0) {
    // With looping on, SetEOFLocked would merely rewind and record no error, so an empty file
    // reports its end through EndOfFileLocked directly.
    if (!FLoop.load() || size <= 0) {
      // An empty file never delivers anything, looping or not.
      if (FLoop.load())
        EndOfFileLocked();
      else
        SetEOFLocked();
      LogInfo(FLogId, "FileDevice.ReadFileIntoBuffer: EOF");
      return false;
    }
    SeekLocked(0);
    remaining = size;
  }
  const uint32_t available = ReceiveBuffer().GetFreeSpace();
  // Limited by both sides: with 10000 bytes free and 300 left in the file, 300 are read.
  int64_t n = std::min<int64_t>(available, remaining);
  LogInfo(FLogId, fmt::format("FileDevice.ReadFileIntoBuffer: {} Bytes aus Datei lesen", n));
  auto chunk = std::make_unique<char[]>(ChunkBytes);
  bool poured = false;
  while (n >= 1) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(n, ChunkBytes));
    const ssize_t got = ReadSome(FStream, chunk.get(), want);
    // A short read is logged but is no failure; n drops by what came and the loop asks for the
    // rest.
    if (got < static_cast<ssize_t>(want))
      LogError(FLogId,
               fmt::format("FileDevice.ReadFileIntoBuffer.Read: soll={}, ist={}", want, got < 0 ? 0 : got));
    if (got < 0) {
      const std::string text = "File " + FFileName + " read failed: " + ErrnoText(errno);
      SetError(Tavro_Err_EndOfFile, text);
      LogError(FLogId, "FileDeviceItem.ReadFileIntoBuffer " + text);
      return false;
    }
    if (got == 0) {
      // The file shrank since its size was taken: its end is here.
      if (poured) return true;
      // Without looping SetEOFLocked returns true, so the negation reports that nothing more
      // comes.
      if (!FLoop.load()) return !SetEOFLocked();
      SeekLocked(0);
      return true;
    }
    if (!ReceiveBuffer().WriteAnsi(std::string_view(chunk.get(), static_cast<size_t>(got)))) {
      // Keep the bytes for the next fill rather than losing them.
      ::lseek(FStream, -static_cast<off_t>(got), SEEK_CUR);
      const std::string text = fmt::format("FileDevice.ReadFileIntoBuffer.Write failed: anz={}, Available={}",
                                           got, ReceiveBuffer().GetFreeSpace());
      SetError(Tavro_Err_ReceiveBufferOverflow, text);
      LogError(FLogId, text);
      return false;
    }
    poured = true;
    n -= got;
  }
  return true;
}

bool TTavro_FileDeviceItem::SetEOF() {
  std::lock_guard lock(FStreamLock);
  return SetEOFLocked();
}

// The result says whether the reader has nothing left. Without looping that is true; a looping
// replay rewinds and returns true only while the receive buffer is empty.
bool TTavro_FileDeviceItem::SetEOFLocked() {
  if (FStream < 0) {
    const std::string text = "File " + FFileName + " already closed";
    SetError(Tavro_Err_EndOfFile, text);
    LogError(FLogId, "FileDeviceItem.SetEOF " + text);
    return true;
  }
  if (FLoop.load()) {
    SeekLocked(0);
    return ReceiveBuffer().GetAmount() == 0;
  }
  EndOfFileLocked();
  return true;
}

// Only records the end. The descriptor stays open here, so bytes still buffered can be read before
// the port is closed.
void TTavro_FileDeviceItem::EndOfFileLocked() {
  const std::string text = "File " + FFileName + " EOF reached";
  SetError(Tavro_Err_EndOfFile, text);
  LogInfo(FLogId, fmt::format("FileDeviceItem.SetEOF {}, Bytes left={}", text, ReceiveBuffer().GetAmount()));
}

// ---------------------------------------------------------------------------
// Lines of a text recording

size_t TTavro_FileDeviceItem::ReadRawLineLocked() {
  if (FStream < 0) return 0;
  if (ReceiveBuffer().GetAmount() == 0) {
    LogError(FLogId, "FileDeviceItem.ReadRawLine GetBufferAmount=0");
    // A failed refill does not return early: the amount stays 0, nothing is taken, and the result
    // 0 ends the search in ReadLineLocked.
    if (!ReadFileIntoBufferLocked()) LogError(FLogId, "FileDeviceItem.ReadRawLine failed: EOF");
  }
  std::string piece;
  const uint32_t take = std::min(ReceiveBuffer().GetAmount(), RefillBytes);
  if (take > 0) ReceiveBuffer().ReadAnsiString(piece, take);
  FLineBuffer += piece;
  return piece.size();
}

std::string TTavro_FileDeviceItem::ReadLine() {
  std::lock_guard lock(FStreamLock);
  return ReadLineLocked();
}

std::string TTavro_FileDeviceItem::ReadLineLocked() {
  // Spares searching old bytes again after a refill. With "ab" and a CR held, the next search
  // starts at index 2; when the refill begins with LF, the pair is found there and "ab" is
  // returned.
  size_t searched = 0;  // no CR LF ends before here
  for (;;) {
    const size_t at = FLineBuffer.find("\r\n", searched);
    if (at != std::string::npos) {
      std::string line = FLineBuffer.substr(0, at);
      FLineBuffer.erase(0, at + 2);
      return line;
    }
    // Bounds the memory a recording without line ends can take; what has been collected is
    // returned as a line.
    if (FLineBuffer.size() >= MaxLineBytes) {
      LogError(FLogId, fmt::format("FileDeviceItem.ReadLine: no line end within {} bytes", MaxLineBytes));
      break;
    }
    // A CR at the very end may meet its LF in the next refill.
    searched = FLineBuffer.empty() ? 0 : FLineBuffer.size() - 1;
    if (ReadRawLineLocked() == 0) break;
  }
  std::string line;
  // Hands out what is left, such as a last line without CR LF, and leaves the line buffer empty.
  line.swap(FLineBuffer);
  return line;
}

// ---------------------------------------------------------------------------
// Pauses

void TTavro_FileDeviceItem::SetWaitMs(uint32_t ms) {
  {
    // Length and start change under one lock, so a reader cannot pair a new length with an old
    // start.
    std::lock_guard lock(FWaitLock);
    FWaitMs = ms;
    FWaitStart = GetTickMs();
  }
  LogInfo(FLogId, fmt::format("FileDevice.SetWaitMs {}", ms));
}

uint32_t TTavro_FileDeviceItem::GetRemainingWaitMs() {
  std::lock_guard lock(FWaitLock);
  if (FWaitMs == 0) return 0;
  const uint64_t elapsed = TicksSince(FWaitStart);
  // A pause of 500 ms with 200 elapsed returns 300. The cast loses nothing, because elapsed is
  // below a 32-bit value here.
  if (elapsed < FWaitMs) return FWaitMs - static_cast<uint32_t>(elapsed);
  FWaitMs = 0;
  return 0;
}

void TTavro_FileDeviceItem::SetTimestampReceived(bool on) {
  // exchange lets just the first time stamp be logged; calling with false leaves the flag as it
  // is.
  if (on && !FTimestampReceived.exchange(true)) LogInfo(FLogId, "FileDevice.SetTimestampReceived");
}

// True when the read may go on. Without blocking I/O a running pause returns false at once; with
// it the call sleeps first, up to MaxPauseSleepMs.
bool TTavro_FileDeviceItem::PauseOver(const char* name) {
  const uint32_t w = GetRemainingWaitMs();
  if (w == 0) return true;
  if (!GetBlockingIO()) {
    if (std::string_view(name) == "FileDevice.DeviceRead")
      LogInfo(FLogId, fmt::format("FileDevice.DeviceRead remaining wait [ms] {}", w));
    return false;
  }
  LogInfo(FLogId, fmt::format("{} BlockingIO wait [ms] {}", name, w));
  const uint32_t sleep = std::min(w, MaxPauseSleepMs);
  GetClock().SleepMs(sleep);
  if (sleep < w) return false;  // the rest of a long pause falls to the next reads
  // Cleared outright, so a tick count that lags slightly behind the sleep leaves no remainder for
  // the next call.
  std::lock_guard lock(FWaitLock);
  FWaitMs = 0;
  return true;
}

// ---------------------------------------------------------------------------
// Reads

std::string TTavro_FileDeviceItem::DeviceRead(uint8_t count) {
  // Leaves before CheckDeviceClosed, so an empty result during a pause does not close the port.
  if (!PauseOver("FileDevice.DeviceRead")) return {};
  if (!IsText()) return TTavro_BaseDevice::DeviceRead(count);
  std::string line;
  {
    // Released before CheckDeviceClosed below, which takes FStreamLock itself.
    std::lock_guard lock(FStreamLock);
    line = ReadLineLocked();
  }
  // A blank line in the recording also lands here; the port stays open unless the end of the file
  // has been recorded.
  if (line.empty())
    CheckDeviceClosed();
  else if (IsTimestampLine(line))
    SetTimestampReceived(true);
  return line;
}

// Does not refill: if 8 bytes are asked for and 3 are there, the shortfall is logged and handled
// as the end of the file through SetEOF.
bool TTavro_FileDeviceItem::TextBufferHolds(uint32_t count, const char* name) {
  const uint32_t amount = ReceiveBuffer().GetAmount();
  if (amount >= count) return true;
  if (amount > 0) LogError(FLogId, fmt::format("{}: len={}, amount={}", name, count, amount));
  if (SetEOF()) LogInfo(FLogId, std::string(name) + ": " + GetErrorText());
  return false;
}

std::string TTavro_FileDeviceItem::PeekData(uint32_t count) {
  // Tested before the pause, so a closed replay answers without sleeping.
  if (!HasStream()) return {};
  if (!PauseOver("FileDevice.PeekData")) return {};
  if (IsText() && !TextBufferHolds(count, "FileDevice.PeekData")) return {};
  return TTavro_BaseDevice::PeekData(count);
}

bool TTavro_FileDeviceItem::PeekChar(uint8_t& ch) {
  if (!HasStream()) return false;
  if (!PauseOver("FileDevice.PeekChar")) return false;
  if (IsText() && !TextBufferHolds(1, "FileDevice.PeekChar")) return false;
  return TTavro_BaseDevice::PeekChar(ch);
}

bool TTavro_FileDeviceItem::ConfirmPeekedData(uint32_t count) {
  // Does not call PauseOver, as the peek before it has already dealt with the pause.
  if (!HasStream()) return false;
  if (IsText() && !TextBufferHolds(count, "FileDevice.ConfirmPeekedData")) return false;
  return TTavro_BaseDevice::ConfirmPeekedData(count);
}

// ---------------------------------------------------------------------------
// Open, close, reset

bool TTavro_FileDeviceItem::CheckDeviceClosed() {
  LogInfo(FLogId, "FileDevice.CheckDeviceClosed");
  std::lock_guard lock(FStreamLock);
  if (IsText()) {
    // Text recordings are refilled while reading lines, so the recorded error alone decides here.
    if (GetErrorCode() != Tavro_Err_EndOfFile) return false;
    ClosePortLocked();
    return true;
  }
  // For other files the fill itself is the test: as long as it succeeds the port stays open, and
  // any failure closes it.
  if (ReadFileIntoBufferLocked()) return false;
  ClosePortLocked();
  return true;
}

bool TTavro_FileDeviceItem::ClosePort() {
  std::lock_guard lock(FStreamLock);
  return ClosePortLocked();
}

bool TTavro_FileDeviceItem::ClosePortLocked() {
  // A device whose port was not opened keeps its file and the lock on it; the result is true
  // either way.
  if (GetPortOpened()) {
    LogInfo(FLogId, "### Close FileDevice " + FFileName + " ###");
    CloseStreamLocked();
    SetPortOpened(false);
  } else {
    LogInfo(FLogId, "FileDevice.ClosePort already closed");
  }
  return true;
}

bool TTavro_FileDeviceItem::OpenPort(std::string& errorText) {
  std::lock_guard lock(FStreamLock);
  return OpenPortLocked(errorText);
}

bool TTavro_FileDeviceItem::OpenPortLocked(std::string& errorText) {
  errorText.clear();
  // Happens even when the port is open already, so a partly collected line is dropped.
  FLineBuffer.clear();
  if (GetPortOpened()) return true;
  if (GetErrorCode() == Tavro_DeviceNotFound) return false;
  LogInfo(FLogId, "### Open FileDevice " + FFileName + " ###");
  bool opened = false;
  // The first fill decides: an empty file does not open.
  if (FStream >= 0)
    opened = ReadFileIntoBufferLocked();
  else
    SetEOFLocked();  // a closed replay has lost its file: say so rather than fail without a reason
  SetPortOpened(opened);
  if (opened) {
    // Running since the first open; a looping replay's reopen keeps it.
    if (GetStatistics().RunningSince == 0) RestartRunningSince();
    // An end-of-file error left from an earlier run would make CheckDeviceClosed close a text
    // replay at its next empty line.
    ClearError();
    LogInfo(FLogId, "### Opened FileDevice " + FFileName + " ###");
  } else {
    LogError(FLogId, "### Failed Open FileDevice " + FFileName + " ###");
    // After this failure the file is closed as well, so a later attempt finds no stream and
    // reports it as already closed.
    errorText = GetErrorText();
    CloseStreamLocked();
  }
  return opened;
}

void TTavro_FileDeviceItem::ResetDevice() {
  std::lock_guard lock(FStreamLock);
  if (FStream < 0) return;
  LogInfo(FLogId, "TTavro_FileDeviceItem.ResetDevice");
  SeekLocked(0);
  // The port must count as closed, or OpenPortLocked would return before refilling the buffer.
  SetPortOpened(false);
  // Otherwise bytes from the old position would come out ahead of the start of the file.
  ReceiveBuffer().Clear();
  ReceiveBuffer().TakeBufferCleared();
  std::string errorText;
  OpenPortLocked(errorText);
}

}  // namespace zrv
