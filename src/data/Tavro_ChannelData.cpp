/*
 * Keeps the per-channel record of a channel set and turns colours into shades. Every colour goes
 * through SetColor, which resolves system colours, moves the lightness in ShadeColor and stores
 * both shades, so the shades are derived and not saved. The flags have their own path: once
 * ReadFlags or SaveFlags has linked a settings store, each flag setter and Init rewrite both flag
 * strings through WriteFlags. Ids, names and colours travel separately, through ReadSettings and
 * SaveSettings. The only state shared between records is the system colour table, guarded by
 * systemColorsLock.
 */
#include "data/Tavro_ChannelData.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/Tavro_Convert.h"

namespace zrv {

const std::array<TColor, 24> ChannelPalette = {
    0x3F3F3F, 0x00FF00, 0x0000FF, 0xFF0000, 0xFFFF00, 0x22B14C, 0x0080FF, 0xFF8000,
    0x808000, 0x008040, 0x8080FF, 0xFF00FF, 0xFFC90E, 0x00FF80, 0x00FFFF, 0xFF80C0,
    0xFFFF80, 0x00C000, 0x0000A0, 0xFF0080, 0xEFC4B0, 0x30C090, 0xC8BFE7, 0x800080,
};

namespace {

constexpr const char* kAllEnabled = "111111111111111111111111";
constexpr const char* kNonePersisted = "000000000000000000000000";

// Where each table kind starts in the palette.
int32_t PaletteOffset(int32_t kind) {
  // Added to n - 1 and taken modulo 24 by ChannelPaletteColor. For ctkSensor, channel 1 gets
  // palette entry 12 and channel 13 gets (12 + 12) % 24 = 0.
  switch (kind) {
    case ctkSensor:
      return 12;
    case ctkVKP:
      return 8;
    case ctkVirtual:
      return 16;
    case ctkVirtualVKP:
      return 20;
    default:
      return 0;
  }
}

// The usual light theme, in the order of the widget library's system colour
// indices (scroll bar, desktop, captions, menu, window, frame, texts, ...).
constexpr TSystemColorTable kLightTheme = {
    0xC8C8C8, 0x000000, 0xD1B499, 0xDBCDBF, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000,
    0x000000, 0x000000, 0xB4B4B4, 0xFCF7F4, 0xABABAB, 0xD77800, 0xFFFFFF, 0xF0F0F0,
    0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000,
    0xE1FFFF, 0xF0F0F0, 0xCC6600, 0xEAD1B9, 0xF2E4D7, 0xFF9933, 0xF0F0F0, 0xF0F0F0,
};
// Stands in for a system colour index beyond the table, so ResolveColor cannot read past its 32
// entries.
constexpr std::size_t kBtnFaceIndex = 15;

// Written by the GUI thread, read by any thread that sets a colour.
std::mutex systemColorsLock;
TSystemColorTable systemColors = kLightTheme;

struct THls {
  int H, L, S;  // each 0..255
};

// Pure red 0x0000FF gives H 0, L 128 (127.5 rounded) and S 255; pure green gives H 85 and pure
// blue H 170.
THls RGBToHLS(uint32_t rgb) {
  const double r = rgb & 0xFF;
  const double g = (rgb >> 8) & 0xFF;
  const double b = (rgb >> 16) & 0xFF;
  const double cmax = std::max({r, g, b});
  const double cmin = std::min({r, g, b});
  const double l = (cmax + cmin) / 2.0;
  // Greys must leave here: delta is 0, and for black and white the saturation divisor would be 0
  // as well.
  if (cmax == cmin) return {0, static_cast<int>(std::lround(l)), 0};
  const double delta = cmax - cmin;
  const double s = l <= 127.5 ? delta / (cmax + cmin) : delta / (510.0 - cmax - cmin);
  double h = 0.0;
  if (cmax == r) {
    h = (g - b) / delta;
  } else if (cmax == g) {
    h = 2.0 + (b - r) / delta;
  } else {
    h = 4.0 + (r - g) / delta;
  }
  // Until here h counts sixths of the colour circle, from -1 to 5; 42.5 is 255 / 6. Hues between
  // magenta and red come out negative and are moved up by a full turn of 255.
  h *= 42.5;
  if (h < 0) h += 255.0;
  return {static_cast<int>(std::lround(h)) % 256, static_cast<int>(std::lround(l)),
          static_cast<int>(std::lround(s * 255.0))};
}

// Height of one colour component at hue h, where a full turn is 1: it climbs from m1 to m2 in the
// first sixth, stays at m2 up to one half, falls back by two thirds and rests at m1. The caller
// shifts h by a third for red and blue, hence the wrap first.
double HueToChannel(double m1, double m2, double h) {
  if (h < 0) h += 1.0;
  if (h > 1) h -= 1.0;
  if (h * 6.0 < 1.0) return m1 + (m2 - m1) * h * 6.0;
  if (h * 2.0 < 1.0) return m2;
  if (h * 3.0 < 2.0) return m1 + (m2 - m1) * (2.0 / 3.0 - h) * 6.0;
  return m1;
}

uint32_t HLSToRGB(const THls& hls) {
  const double h = hls.H / 255.0;
  const double l = hls.L / 255.0;
  const double s = hls.S / 255.0;
  double r = l;
  double g = l;
  double b = l;
  if (s != 0.0) {
    const double m2 = l <= 0.5 ? l * (1.0 + s) : l + s - l * s;
    const double m1 = 2.0 * l - m2;
    r = HueToChannel(m1, m2, h + 1.0 / 3.0);
    g = HueToChannel(m1, m2, h);
    b = HueToChannel(m1, m2, h - 1.0 / 3.0);
  }
  // Rounding can land just outside a byte; without the clamp the excess bits would spill into the
  // neighbouring component.
  const auto byte = [](double v) {
    return static_cast<uint32_t>(std::clamp(std::lround(v * 255.0), 0L, 255L));
  };
  return byte(r) | byte(g) << 8 | byte(b) << 16;
}

bool ValidChannel(int32_t n) {
  return n >= 1 && n <= TTavro_ChannelData::kChannels;
}

// Slot n goes to character n - 1, since slot 0 of the flags is unused: channel 1 is the first
// character. ReadFlags uses the same shift.
std::string FlagText(const std::array<bool, TTavro_ChannelData::kChannels + 1>& flags) {
  std::string text(TTavro_ChannelData::kChannels, '0');
  for (int n = 1; n <= TTavro_ChannelData::kChannels; ++n) {
    if (flags[static_cast<std::size_t>(n)]) text[static_cast<std::size_t>(n - 1)] = '1';
  }
  return text;
}

}  // namespace

// kClBtnFace has low byte 15 and so gives entry 15, 0xF0F0F0 in the light theme. A plain RGB
// colour returns before the lock and loses only its top byte.
uint32_t ResolveColor(TColor color) {
  const auto value = static_cast<uint32_t>(color);
  if ((value & 0x80000000u) == 0) return value & 0xFFFFFFu;
  std::size_t index = value & 0xFFu;
  if (index >= systemColors.size()) index = kBtnFaceIndex;
  std::lock_guard<std::mutex> hold(systemColorsLock);
  return systemColors[index] & 0xFFFFFFu;
}

void SetSystemColorTable(const TSystemColorTable& table) {
  std::lock_guard<std::mutex> hold(systemColorsLock);
  systemColors = table;
}

const TSystemColorTable& DefaultSystemColorTable() {
  return kLightTheme;
}

// With a comma and two spaces, "a,  b" first becomes "a, b" and, found again at the same position,
// "a,b".
std::string ListSafeText(const std::string& text) {
  std::string safe = text;
  // Search again from the same place: ",  " would otherwise leave a ", ".
  for (std::size_t pos = safe.find(", "); pos != std::string::npos; pos = safe.find(", ", pos)) {
    safe.erase(pos + 1, 1);
  }
  return safe;
}

TColor ChannelPaletteColor(int32_t kind, int32_t n) {
  if (!ValidChannel(n)) return kClBtnFace;
  return ChannelPalette[static_cast<std::size_t>((n - 1 + PaletteOffset(kind)) % 24)];
}

TColor ShadeColor(TColor color, int32_t delta) {
  THls hls = RGBToHLS(ResolveColor(color));
  // The % operator keeps the sign, so 256 is added before the second modulo. Black with delta -50
  // gets -50 + 256 = 206, a light grey 0xCECECE; red (L 128) gets 78 and becomes 0x00009C.
  hls.L = ((hls.L + delta) % 256 + 256) % 256;
  return static_cast<TColor>(HLSToRGB(hls));
}

// On a record that is already linked this overwrites the stored flags with the defaults, so stored
// flags survive only when Init runs before ReadFlags.
void TTavro_ChannelData::Init(int32_t kind) {
  Selected = 0;
  Count = kChannels;
  for (int32_t n = 1; n <= kChannels; ++n) {
    const auto i = static_cast<std::size_t>(n);
    Enabled[i] = true;
    SetColor(n, ChannelPaletteColor(kind, n));
    Persist[i] = false;
    Names[i] = (kind == ctkLinComb ? "LC_" : "Channel_") + std::to_string(n);
    Ids[i] = std::to_string(n);
  }
  // One write after the loop; going through SetEnabled and SetPersist would write the store 48
  // times.
  if (Settings) WriteFlags();
}

bool TTavro_ChannelData::GetEnabled(int32_t n) const {
  // Count is a public field, so it is capped at 24 here to keep the index inside the array.
  return n >= 1 && n <= std::min(Count, kChannels) && Enabled[static_cast<std::size_t>(n)];
}

void TTavro_ChannelData::SetEnabled(int32_t n, bool value) {
  if (ValidChannel(n)) Enabled[static_cast<std::size_t>(n)] = value;
  if (Settings) WriteFlags();
}

bool TTavro_ChannelData::GetPersist(int32_t n) const {
  return GetEnabled(n) && Persist[static_cast<std::size_t>(n)];
}

void TTavro_ChannelData::SetPersist(int32_t n, bool value) {
  if (ValidChannel(n)) Persist[static_cast<std::size_t>(n)] = value;
  if (Settings) WriteFlags();
}

TColor TTavro_ChannelData::GetColor(int32_t n) const {
  return ValidChannel(n) ? Colors[static_cast<std::size_t>(n)] : kClBtnFace;
}

TColor TTavro_ChannelData::GetDarkColor(int32_t n) const {
  return ValidChannel(n) ? DarkColors[static_cast<std::size_t>(n)] : kClBtnFace;
}

TColor TTavro_ChannelData::GetLightColor(int32_t n) const {
  return ValidChannel(n) ? LightColors[static_cast<std::size_t>(n)] : kClBtnFace;
}

void TTavro_ChannelData::SetColor(int32_t n, TColor color) {
  if (!ValidChannel(n)) return;
  const auto i = static_cast<std::size_t>(n);
  Colors[i] = color;
  DarkColors[i] = ShadeColor(color, kDarkShade);
  LightColors[i] = ShadeColor(color, kLightShade);
}

std::string TTavro_ChannelData::GetId(int32_t n) const {
  return ValidChannel(n) ? Ids[static_cast<std::size_t>(n)] : std::string();
}

void TTavro_ChannelData::SetId(int32_t n, const std::string& id) {
  if (ValidChannel(n)) Ids[static_cast<std::size_t>(n)] = ListSafeText(id);
}

std::string TTavro_ChannelData::GetName(int32_t n) const {
  return ValidChannel(n) ? Names[static_cast<std::size_t>(n)] : std::string();
}

void TTavro_ChannelData::SetName(int32_t n, const std::string& name) {
  if (ValidChannel(n)) Names[static_cast<std::size_t>(n)] = ListSafeText(name);
}

// Replaces the link even with a null pointer, which unlinks the record and leaves its flags alone.
// Nothing is written back.
void TTavro_ChannelData::ReadFlags(std::shared_ptr<TAppSettings> settings, const std::string& prefix) {
  Settings = std::move(settings);
  Prefix = prefix;
  if (!Settings) return;
  const std::string enabled = Settings->ReadString(Prefix, kAllEnabled);
  const std::string persist = Settings->ReadString(Prefix + "Persist", kNonePersisted);
  for (std::size_t n = 1; n <= kChannels; ++n) {
    // A character other than "1", or one missing from a short text, reads as false: "11" enables
    // channels 1 and 2 and disables the rest.
    Enabled[n] = n <= enabled.size() && enabled[n - 1] == '1';
    Persist[n] = n <= persist.size() && persist[n - 1] == '1';
  }
}

void TTavro_ChannelData::SaveFlags(std::shared_ptr<TAppSettings> settings, const std::string& prefix) {
  Settings = std::move(settings);
  Prefix = prefix;
  if (Settings) WriteFlags();
}

// Settings must be set; each caller tests it first. The bracket spans both writes, so the two
// strings belong to one update.
void TTavro_ChannelData::WriteFlags() {
  TAppSettingsUpdate bracket(*Settings);
  Settings->WriteString(Prefix, FlagText(Enabled));
  Settings->WriteString(Prefix + "Persist", FlagText(Persist));
}

bool TTavro_ChannelData::ReadSettings(TAppSettings& settings, const std::string& prefix) {
  for (int32_t n = 1; n <= kChannels; ++n) Ids[static_cast<std::size_t>(n)] = std::to_string(n);
  bool allColorsRead = true;
  if (settings.GetIniVersion() > 0) {
    const char* const suffixes[3] = {"Ids", "Names", "Colors"};
    for (int list = 0; list < 3; ++list) {
      const std::string text = settings.ReadString(prefix + suffixes[list], "");
      // An absent list leaves names and colours as they are; the ids were already reset above.
      if (text.empty()) continue;
      std::vector<std::string> items;
      SplitString(text, ", ", items);
      // The position in the list is the channel number, and items past 24 are dropped. A shorter
      // list leaves the later channels unchanged.
      const std::size_t count = std::min<std::size_t>(items.size(), kChannels);
      for (std::size_t k = 0; k < count; ++k) {
        const auto n = static_cast<int32_t>(k + 1);
        int32_t color = 0;
        if (list == 0) {
          SetId(n, items[k]);
        } else if (list == 1) {
          SetName(n, items[k]);
        } else if (TryStrToInt32(items[k], color)) {
          SetColor(n, color);
        } else {
          allColorsRead = false;
        }
      }
    }
    return allColorsRead;
  }
  for (int32_t n = 1; n <= kChannels; ++n) {
    const std::string key = std::to_string(n);
    SetName(n, settings.ReadString(prefix + "Name_" + key, GetName(n)));
    // The try surrounds a single channel, so one unreadable colour does not stop the channels
    // after it.
    try {
      SetColor(n, settings.ReadInteger(prefix + "Color_" + key, GetColor(n)));
    } catch (const ESettingsConvertError&) {
      allColorsRead = false;
    }
  }
  return allColorsRead;
}

void TTavro_ChannelData::SaveSettings(TAppSettings& settings, const std::string& prefix) const {
  TAppSettingsUpdate bracket(settings);
  // Done before the early return below, so ReadSettings will look for the lists even when none
  // were written.
  settings.RaiseIniVersion(1);
  bool anyName = false;
  // One named channel is enough to write all 24 items; empty names are written too, as they hold
  // the places of the others.
  for (int32_t n = 1; n <= kChannels; ++n) anyName = anyName || !Names[static_cast<std::size_t>(n)].empty();
  if (!anyName) return;
  std::string ids;
  std::string names;
  std::string colors;
  for (std::size_t n = 1; n <= kChannels; ++n) {
    // The fields are public: a text written past the setters is made safe here.
    ids += ListSafeText(Ids[n]) + ", ";
    names += ListSafeText(Names[n]) + ", ";
    colors += std::to_string(Colors[n]) + ", ";
  }
  settings.WriteString(prefix + "Ids", ids);
  settings.WriteString(prefix + "Names", names);
  settings.WriteString(prefix + "Colors", colors);
}

}  // namespace zrv
