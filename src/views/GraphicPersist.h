// The persistence envelope of the graphic window, free of the GUI: per base
// and channel a bit buffer of every pixel row the channel's trace passed in
// each x column since the last clear (TPersistInfo), the marking of new
// values with the clamp of off-scale points and the vertical runs between
// successive points, and the column ranges a draw covers at the sweep's wrap.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace zrv {

// One column: bit (y mod 32) of word (y div 32) is row y, counted from the top.
using TPersistColumn = std::vector<int32_t>;
using TPersistBuffer = std::vector<TPersistColumn>;

struct TPersistInfo {
  static constexpr int32_t kChannels = 24;
  std::array<TPersistBuffer, kChannels + 1> Buffers{};  // channels 1..24; empty: never persisted
  std::array<int32_t, kChannels + 1> LastRow{};         // -1: the next point marks one row
  std::array<bool, kChannels + 1> HasData{};            // a point fell on a marked column

  TPersistInfo() { LastRow.fill(-1); }
  bool HasBuffer(int32_t channel) const;
  // Creates a zeroed buffer of columns x (rows div 32 + 1) words.
  void CreateBuffer(int32_t channel, int32_t columns, int32_t rows);
  // Zeroes a buffer in place (size kept) and forgets the last row; HasData stays.
  void Clear(int32_t channel);
  void Release();
};

// Row of pixel offset v (rows above the centre line) of channel j: clamped
// to +-(mitte - j), so off-scale points of several channels stay one row
// apart above or below the scale, then mitte - v, ties to even. -1 for NaN
// or a centre too small for the channel.
int32_t PersistRow(double v, int32_t channel, int32_t mitte);

// Marks row y of column k of a channel: the run from the last row to y (a
// single row after a gap). Columns outside the buffer and rows outside a
// column mark nothing. Sets HasData when the column held marks before.
void PersistMark(TPersistInfo& info, int32_t channel, int32_t k, int32_t y);

// Marks values (pixel offsets) from column x0 on, wrapping at columns. A NaN
// marks nothing and starts a new run.
void PersistMarkValues(TPersistInfo& info, int32_t channel, const std::vector<double>& values, int32_t x0,
                       int32_t columns, int32_t mitte);

// The column ranges (start, count) of a draw of n columns from x0 on a plot
// of columns columns: split at the right end (790 + 20 on 800: 790..799,
// 0..9); never more than columns in all.
std::vector<std::pair<int32_t, int32_t>> PersistDrawRanges(int32_t x0, int32_t n, int32_t columns);

}  // namespace zrv
