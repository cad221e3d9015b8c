// The table of the 24 channels of one channel set (device channels, VKP
// channels, virtual channels, sensor channels): which channels are in use,
// which are marked for persistence, their short ids, names and colours with
// a darker and a lighter shade, plus the selected channel of a selector and
// an optional link to the settings store. A value type: copied whole.
//
// Colours are 32-bit values 0x00BBGGRR (red in the low byte); a value with
// the top bit set names a system colour (kClBtnFace is the button face, the
// neutral answer for a channel outside 1..24). Channel numbers are 1-based:
// the arrays have 25 slots and slot 0 is unused.
//
// Persisted form under a prefix P: P (24 characters "1"/"0", enabled flags),
// P + "Persist" (24 characters), P + "Ids", P + "Names", P + "Colors" (the 24
// items each followed by ", "; colours as signed decimals); files of format
// version 0 keep P + "Name_" + n and P + "Color_" + n instead.
//
// Main thread only; the record has no lock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/App_Settings.h"

namespace zrv {

using TColor = int32_t;

constexpr TColor kClBtnFace = static_cast<TColor>(0x8000000F);

// The 24 default channel colours in channel order; ChannelPalette[0] is the
// colour of channel 1.
extern const std::array<TColor, 24> ChannelPalette;

// Kinds of channel set, the argument of Init.
enum TChannelTableKind : int32_t {
  ctkChannels = 0,    // a source's device channels, selectors' own tables
  ctkLinComb = 1,     // linear-combination channels ("LC_" + n)
  ctkSensor = 2,      // sensor channels
  ctkVKP = 3,         // VKP channels of a counter source
  ctkVirtual = 4,     // virtual channels of a source
  ctkVirtualVKP = 5,  // virtual VKP channels
};

// Colour of channel n (1..24) in a table of that kind (the palette rotated
// per kind); kClBtnFace outside 1..24.
TColor ChannelPaletteColor(int32_t kind, int32_t n);

// System colours: the low byte of a colour with the top bit set indexes this
// table (window, button face, highlight, ... in the widget library's order).
constexpr int32_t kSystemColorCount = 32;
using TSystemColorTable = std::array<uint32_t, kSystemColorCount>;

// RGB (0x00BBGGRR) of a colour: an RGB colour as it is, a system colour from
// the current table (at first the usual light theme; the GUI installs its
// theme's colours). Any thread may call it.
uint32_t ResolveColor(TColor color);
// Replaces the table of system colours (the GUI does it at start-up, on the
// main thread; shades computed before keep their values).
void SetSystemColorTable(const TSystemColorTable& table);
// The built-in table of the usual light theme.
const TSystemColorTable& DefaultSystemColorTable();

// ", " separates the items of the stored id and name lists, which have no
// escape: it becomes "," in an id or a name, so the list reads back whole.
std::string ListSafeText(const std::string& text);

// The shade rule: colour resolved to RGB (ResolveColor), converted to hue, lightness and saturation on
// 0..255, the lightness moved by delta modulo 256 (it wraps), and converted back.
TColor ShadeColor(TColor color, int32_t delta);
constexpr int32_t kDarkShade = -50;
constexpr int32_t kLightShade = 80;

struct TTavro_ChannelData {
  static constexpr int32_t kChannels = 24;

  std::array<bool, kChannels + 1> Enabled{};
  std::array<TColor, kChannels + 1> Colors{};
  std::array<TColor, kChannels + 1> DarkColors{};
  std::array<TColor, kChannels + 1> LightColors{};
  std::array<bool, kChannels + 1> Persist{};
  int32_t Count = 0;  // channels in use by this set, 1..24
  std::array<std::string, kChannels + 1> Ids{};
  std::array<std::string, kChannels + 1> Names{};
  int32_t Selected = 0;  // 0 none, 1..24 a channel, -1 the whole set
  // Link to the settings store (not owned beyond this shared reference):
  // while set, every change of a flag is written at once under Prefix. A
  // copy of the record carries the link.
  std::shared_ptr<TAppSettings> Settings;
  std::string Prefix;

  // Defaults of a table kind: all 24 channels enabled, not persisted, ids
  // "1".."24", names "Channel_" + n ("LC_" + n for kind 1), palette colours
  // rotated per kind; Selected 0, Count 24. Saves the flags when linked.
  void Init(int32_t kind);

  // False outside 1..Count.
  bool GetEnabled(int32_t n) const;
  // Stores for 1..24; saves the flags when linked (also when n was out of range).
  void SetEnabled(int32_t n, bool value);
  // True only for 1 <= n <= Count with Enabled[n] and Persist[n].
  bool GetPersist(int32_t n) const;
  void SetPersist(int32_t n, bool value);

  // kClBtnFace outside 1..24.
  TColor GetColor(int32_t n) const;
  TColor GetDarkColor(int32_t n) const;
  TColor GetLightColor(int32_t n) const;
  // Colour and both shades; nothing outside 1..24; never saves.
  void SetColor(int32_t n, TColor color);

  // Empty outside 1..24; setters ignore n outside 1..24, store ListSafeText
  // of the text and never save.
  std::string GetId(int32_t n) const;
  void SetId(int32_t n, const std::string& id);
  std::string GetName(int32_t n) const;
  void SetName(int32_t n, const std::string& name);

  // Link the record and read or write both flag strings.
  void ReadFlags(std::shared_ptr<TAppSettings> settings, const std::string& prefix);
  void SaveFlags(std::shared_ptr<TAppSettings> settings, const std::string& prefix);

  // Ids, names and colours (not the flags, count or link). Ids are reset to
  // "1".."24" first. A colour item that is not an integer keeps that
  // channel's colour; the result is then false (the other items are taken).
  bool ReadSettings(TAppSettings& settings, const std::string& prefix);
  // Raises the file's format version to 1; writes nothing else when all 24
  // names are empty.
  void SaveSettings(TAppSettings& settings, const std::string& prefix) const;

 private:
  void WriteFlags();
};

}  // namespace zrv
