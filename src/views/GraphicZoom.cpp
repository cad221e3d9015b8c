#include "views/GraphicZoom.h"

#include <algorithm>

namespace zrv {

namespace {

int32_t Wrap(int64_t index) {
  return static_cast<int32_t>(index & TDataManagement::kRingMask);
}

// The ring, the column position and the count of columns written.
class TEmitter {
 public:
  TEmitter(TZoomRing& ring, int32_t z) : ring_(ring), z_(Wrap(z)) {}
  void Emit(int32_t d) {
    ring_[static_cast<std::size_t>(z_)] = d;
    ++cols_;
    z_ = Wrap(z_ + 1);
  }
  int32_t Cols() const { return cols_; }
  int32_t Z() const { return z_; }

 private:
  TZoomRing& ring_;
  int32_t z_;
  int32_t cols_ = 0;
};

// I1 <= I2: one second-source value covers one or more columns.
void ZoomSlower(TZoomState& st, const TZoomInput& in, int64_t ms1, int64_t ms2, int32_t& d, int32_t last,
                TEmitter& out, int32_t& read2) {
  const int64_t i1 = in.I1, i2 = in.I2;
  int64_t acc = 0;
  int64_t r = st.Rest;
  if (r > 0) {
    ms2 = ms2 - i2 + r;
    acc = i2 - r;
  } else if (r < 0) {
    while (-r >= i1) {
      ms1 += i1;
      r += i1;
    }
    st.Rest = r;
    if (r < 0) {
      ms2 += r;
      acc = -r;
    }
  }
  while (ms1 > 0 && ms2 > 0) {
    acc += i1;
    ms1 -= i1;
    ms2 -= i1;
    out.Emit(d);
    if (acc >= i2) {
      acc -= i2;
      d = Wrap(d + 1);
      ++read2;
    }
  }
  if (in.SensorFollows && ms1 > 0) {
    if (last < d) d = last;
    while (ms1 > 0) {
      ms1 -= i1;
      out.Emit(d);
    }
    ms2 = 0;
  }
  if (in.SensorFollows && ms2 >= i1) {
    while (ms2 >= i2) {
      ms2 -= i2;
      ++read2;
    }
  }
  st.Rest = ms2 - ms1;
}

// I1 > I2: several second-source values per column.
void ZoomFaster(TZoomState& st, const TZoomInput& in, int64_t ms1, int64_t ms2, int32_t& d, int32_t last,
                TEmitter& out, int32_t& read2) {
  const int64_t i1 = in.I1, i2 = in.I2;
  int32_t new1 = in.New1, new2 = in.New2;
  int64_t acc = st.Acc;
  bool same = false;
  if (st.Rest < 0) {
    ms2 += st.Rest;
  } else if (acc != 0 && !st.Emit && acc >= i1) {
    acc -= i1;
    st.Emit = true;
  }
  while (ms1 > 0 && ms2 > 0) {
    if (st.Emit) {
      out.Emit(d);
      --new1;
      same = ms1 == ms2;
      st.Emit = false;
    }
    acc += i2;
    ms1 -= i2;
    ms2 -= i2;
    ++read2;
    if (d != last) d = Wrap(d + 1);
    --new2;
    if (acc >= i1 && new1 > 0) {
      out.Emit(d);
      acc -= i1;
      --new1;
      same = ms1 != 0 && ms2 != 0;
    }
  }
  if (in.SensorFollows && new1 > 0) {
    while (acc < i1 && ms1 > 0) {
      acc += i2;
      ms1 -= i2;
      if (new2 > 0) {
        ++read2;
        --new2;
        if (d != last) d = Wrap(d + 1);
      }
    }
    if (acc >= i1) {
      out.Emit(d);
      acc -= i1;
    }
  }
  if (in.SensorFollows && ms2 >= i1) {
    while (ms2 >= i2) {
      ms2 -= i2;
      ++read2;
    }
  }
  st.Acc = acc;
  st.Rest = ms2 - ms1;
  if (same && st.Rest >= 0) {
    if (st.Acc == i1) st.Acc = 0;
    if (st.Acc == 0) st.Emit = true;
  }
}

}  // namespace

TZoomResult CalcZoom(TZoomState& state, const TZoomInput& in, TZoomRing& ring) {
  TZoomResult result;
  if (in.I1 <= 0 || in.I2 <= 0 || in.New1 < 0 || in.New2 < 0) return result;
  const int64_t ms1 = static_cast<int64_t>(in.I1) * in.New1;
  const int64_t ms2 = static_cast<int64_t>(in.I2) * in.New2;
  int32_t d = Wrap(in.D);
  const int32_t last = Wrap(static_cast<int64_t>(d) + in.New2 - 1);
  // A sensor that delivered nothing repeats its last value.
  if (in.SensorFollows && in.New2 == 0) d = last;
  TEmitter out(ring, in.Z);
  if (in.I1 <= in.I2) {
    ZoomSlower(state, in, ms1, ms2, d, last, out, result.Read2);
  } else {
    ZoomFaster(state, in, ms1, ms2, d, last, out, result.Read2);
  }
  result.Cols = out.Cols();
  const int32_t n = std::min(result.Cols, TDataManagement::kRingSize);
  result.ZoomValues.reserve(static_cast<std::size_t>(n));
  for (int32_t i = n; i > 0; --i)
    result.ZoomValues.push_back(ring[static_cast<std::size_t>(Wrap(out.Z() - i))]);
  // The entries run forward from the first (ring-wise), so the values they
  // need end at the farthest of them; counting across the ring's wrap reads
  // no more than that.
  if (!result.ZoomValues.empty()) {
    const int32_t first = result.ZoomValues.front();
    int32_t far = 0;
    for (const int32_t v : result.ZoomValues) far = std::max(far, Wrap(v - first));
    result.Span = far + 1;
  }
  return result;
}

std::vector<double> ZoomResultValues(const std::vector<double>& values, int32_t from,
                                     const std::vector<int32_t>& zoomValues, int32_t& failedAt) {
  failedAt = -1;
  std::vector<double> out;
  out.reserve(zoomValues.size());
  for (std::size_t i = 0; i < zoomValues.size(); ++i) {
    const auto k = static_cast<std::size_t>(Wrap(static_cast<int64_t>(zoomValues[i]) - from));
    if (k >= values.size()) {
      failedAt = static_cast<int32_t>(i);
      break;
    }
    out.push_back(values[k]);
  }
  return out;
}

void TrimCommonStart(TCommonStartBase& b1, TCommonStartBase& b2) {
  // Both QMJ stores start at the same time stamp; a source without a known
  // interval gives nothing to compare.
  if ((b1.QMJ && b2.QMJ) || b1.IntervalMs <= 0 || b2.IntervalMs <= 0) return;
  const auto ms = [](const TCommonStartBase& b) { return static_cast<int64_t>(b.IntervalMs) * b.Count; };
  const auto trim = [](TCommonStartBase& b) {
    --b.Count;
    b.DataX = Wrap(b.DataX + 1);
  };
  // The longer source loses its oldest values while it is ahead by at least
  // one of its intervals.
  const auto trimWhileAhead = [&](TCommonStartBase& longer, const TCommonStartBase& other) {
    while (longer.Count > 0 && ms(longer) - ms(other) >= longer.IntervalMs) trim(longer);
  };
  if (b1.QMJ) {
    trimWhileAhead(b2, b1);
  } else if (b2.QMJ) {
    trimWhileAhead(b1, b2);
  } else if (ms(b1) < ms(b2)) {
    trimWhileAhead(b2, b1);
  } else if (ms(b2) < ms(b1)) {
    trimWhileAhead(b1, b2);
  }
}

}  // namespace zrv
