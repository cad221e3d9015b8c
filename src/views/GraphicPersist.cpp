/*
 * Keeps one bit per pixel row and column for the trace of each channel. PersistMarkValues turns
 * each value into a row with PersistRow and hands it to PersistMark, which sets the bits through
 * SetRow. LastRow links these steps: it carries a channel's previous row from point to point, also
 * from one call to the next and across the wrap, so that neighbouring points join into a vertical
 * run.
 */
#include "views/GraphicPersist.h"

#include <algorithm>
#include <cmath>

namespace zrv {

namespace {

bool ValidChannel(int32_t channel) {
  return channel >= 1 && channel <= TPersistInfo::kChannels;
}

bool ColumnHasMarks(const TPersistColumn& column) {
  return std::any_of(column.begin(), column.end(), [](int32_t w) { return w != 0; });
}

// Row 70 is bit 6 of word 2. The OR is done unsigned because bit 31 is the sign bit of the stored
// word.
void SetRow(TPersistColumn& column, int32_t y) {
  const auto word = static_cast<std::size_t>(y / 32);
  if (y < 0 || word >= column.size()) return;
  column[word] = static_cast<int32_t>(static_cast<uint32_t>(column[word]) | (1u << (y % 32)));
}

}  // namespace

bool TPersistInfo::HasBuffer(int32_t channel) const {
  return ValidChannel(channel) && !Buffers[static_cast<std::size_t>(channel)].empty();
}

void TPersistInfo::CreateBuffer(int32_t channel, int32_t columns, int32_t rows) {
  if (!ValidChannel(channel)) return;
  // 600 rows give 19 words, room for 608; a multiple of 32 gets a spare word, so row 640 of 640
  // still fits.
  const auto words = static_cast<std::size_t>(std::max(rows, 0) / 32 + 1);
  Buffers[static_cast<std::size_t>(channel)].assign(static_cast<std::size_t>(std::max(columns, 0)),
                                                    TPersistColumn(words, 0));
  LastRow[static_cast<std::size_t>(channel)] = -1;
}

void TPersistInfo::Clear(int32_t channel) {
  if (!ValidChannel(channel)) return;
  for (TPersistColumn& column : Buffers[static_cast<std::size_t>(channel)])
    std::fill(column.begin(), column.end(), 0);
  LastRow[static_cast<std::size_t>(channel)] = -1;
}

void TPersistInfo::Release() {
  for (TPersistBuffer& b : Buffers) TPersistBuffer().swap(b);
  LastRow.fill(-1);
}

int32_t PersistRow(double v, int32_t channel, int32_t mitte) {
  const int32_t limit = mitte - channel;
  // Both tests must precede the clamp: std::clamp needs a lower bound not above the upper one, and
  // NaN has no integer value.
  if (std::isnan(v) || limit < 0) return -1;
  // With mitte 300 and channel 2 the limit is 298, so a value of 1000 ends in row 2.
  v = std::clamp(v, -static_cast<double>(limit), static_cast<double>(limit));
  return static_cast<int32_t>(std::nearbyint(static_cast<double>(mitte) - v));
}

void PersistMark(TPersistInfo& info, int32_t channel, int32_t k, int32_t y) {
  if (!ValidChannel(channel)) return;
  const auto c = static_cast<std::size_t>(channel);
  TPersistBuffer& buffer = info.Buffers[c];
  int32_t& last = info.LastRow[c];
  // A plot wider than the buffer (a window stretched over a larger monitor
  // than the ones at creation) leaves the columns beyond it unmarked.
  if (k < 0 || static_cast<std::size_t>(k) >= buffer.size()) {
    // The row is still remembered, so the next point inside the buffer joins on to it.
    last = y;
    return;
  }
  TPersistColumn& column = buffer[static_cast<std::size_t>(k)];
  // Has to be tested before the new bits are set, or this point's own marks would count.
  if (ColumnHasMarks(column)) info.HasData[c] = true;
  if (last == -1) {
    SetRow(column, y);
  } else {
    for (int32_t r = std::min(last, y); r <= std::max(last, y); ++r) SetRow(column, r);
  }
  last = y;
}

void PersistMarkValues(TPersistInfo& info, int32_t channel, const std::vector<double>& values, int32_t x0,
                       int32_t columns, int32_t mitte) {
  if (!ValidChannel(channel) || columns <= 0) return;
  int32_t k = x0 < 0 || x0 >= columns ? 0 : x0;
  for (const double v : values) {
    const int32_t y = PersistRow(v, channel, mitte);
    if (y < 0) {
      info.LastRow[static_cast<std::size_t>(channel)] = -1;
    } else {
      PersistMark(info, channel, k, y);
    }
    if (++k >= columns) k = 0;
  }
}

std::vector<std::pair<int32_t, int32_t>> PersistDrawRanges(int32_t x0, int32_t n, int32_t columns) {
  std::vector<std::pair<int32_t, int32_t>> ranges;
  if (columns <= 0 || n <= 0) return ranges;
  // 1000 columns from 10 on a plot of 800 are cut to 800 and become 790 from column 10 and 10 from
  // column 0.
  n = std::min(n, columns);
  if (x0 < 0 || x0 >= columns) x0 = 0;
  if (x0 + n > columns) {
    ranges.emplace_back(x0, columns - x0);
    ranges.emplace_back(0, n - (columns - x0));
  } else {
    ranges.emplace_back(x0, n);
  }
  return ranges;
}

}  // namespace zrv
