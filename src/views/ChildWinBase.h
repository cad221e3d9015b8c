// The Qt-free part of the view window base (ChildWin.h): the binding of a
// view to a source and its stores (TBaseInfo), the per-channel scale record
// of the graphic window (TScaleInfo), the eleven view kinds with their
// component prefixes, the caption rule, the same-caption numbering the main
// window applies, and the placement of a view from its stored bounds.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/App_DataManagement.h"
#include "sessions/App_Sessions.h"

namespace zrv {

class TTavro_DataManagement;
class TQMJ_DataManagement;
class TVKP_DataManagement;
class TZRV_SensorDM;
class TYDW_SessionItem;

// One base of a view: the source it shows and that source's stores. The
// session list owns the sessions; a base shares them (so a source that the
// main window drops stays readable until the view lets it go), and the typed
// pointers stay valid as long as Session is held.
struct TBaseInfo {
  bool Removed = false;    // the main window is about to remove the source
  std::string OpenString;  // open string when Removed or a change was noted ("nil": none)
  bool Changed = false;    // the source was replaced or changed
  int32_t SessionIndex = -1;
  std::shared_ptr<TSessionItem> Session;
  uint8_t SessionKind = 255;  // session type of the source, 255 = none
  std::shared_ptr<TDataManagement> DataManagement;
  TTavro_SessionItem* TavroSession = nullptr;
  std::shared_ptr<TTavro_DataManagement> TavroData;
  TTavroSessionItem* CounterSession = nullptr;
  std::shared_ptr<TQMJ_DataManagement> QMJData;
  std::shared_ptr<TVKP_DataManagement> VKPData;
  TYDW_SessionItem* YDWSession = nullptr;
  TSensorSessionItem* SensorSession = nullptr;
  std::shared_ptr<TZRV_SensorDM> SensorData;

  // Fills everything from SessionIndex on; leaves Removed, OpenString and
  // Changed alone. Null unbinds.
  void Bind(std::shared_ptr<TSessionItem> session);
  void ClearFlags();
  // Whether session is the source of this base (index and copy flag).
  bool IsBoundTo(const TSessionItem& session) const;
};

// Scale of one channel of the graphic window: Value = Mantissa x 10^Exponent
// units per division. The graphic window gives the other fields their use.
struct TScaleInfo {
  double AvgValue = 0;    // sensor centre value
  int32_t OffsetDiv = 0;  // sensor offset of the centre line in divisions
  double CenterLine = 0;  // sensor value drawn on the centre line
  double Center = 0;      // counter centre value
  int32_t Mantissa = 0;   // 1, 2 or 5
  int32_t Exponent = 0;
  double Value = 0;
  std::string UnitText;

  void SetScale(int32_t mantissa, int32_t exponent);
  // For a scale read from the settings: a mantissa other than 1, 2 or 5, or
  // an exponent whose value is 0 or not finite, takes the default scale
  // instead (false), so no scale of 0 ever reaches the pixel conversion.
  bool SetStoredScale(int32_t mantissa, int32_t exponent, int32_t defMantissa, int32_t defExponent);
  static bool IsValidMantissa(int32_t mantissa) { return mantissa == 1 || mantissa == 2 || mantissa == 5; }
};
using TScaleInfoArray = std::array<TScaleInfo, 25>;  // [0] unused; channels 1..24

// ---- View kinds of the view factory (stored as "Id") ----
enum TViewKind : int32_t {
  vkGraphic = 1,
  vkAllan = 2,
  vkText = 3,
  vkRaw = 4,
  vkTextAllan = 5,
  vkVkp = 6,
  vkTextSensor = 7,
  vkMessage = 8,
  vkLRT = 9,
  vkDebug = 10,
  vkStatistic = 11,
};
struct TViewKindInfo {
  TViewKind Id;
  std::string_view ClassName;
  std::string_view Prefix;  // component name = Prefix + Tag
};
// The entry of a kind; null outside 1..11.
const TViewKindInfo* FindViewKind(int32_t id);
// The component name of view index tag of a kind; empty for an unknown kind.
std::string ViewComponentName(int32_t id, int32_t tag);
// Settings prefix of saved view n: "View_" + n + "_". The message window
// uses kViewMessagePrefix.
std::string ViewSettingsPrefix(int32_t n);
inline constexpr std::string_view kViewMessagePrefix = "ViewMessage_";

// "[L: F] KindName", or "[L] KindName" without a friendly name.
std::string BuildChildCaption(char letter, const std::string& friendlyName, const std::string& kindName);
// The window caption: the caption text, with "   (n)" behind it for n > 0.
std::string CaptionWithNumber(const std::string& captionText, int32_t sameCaptionNumber);
// Same-caption numbers for views in child-array order: later views with the
// same text get 2, 3, ... and the first of them 1; a text of its own keeps 0.
std::vector<int32_t> NumberSameCaptions(const std::vector<std::string>& captionTexts);

// ---- Placement ----
struct TChildBounds {
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;
  bool operator==(const TChildBounds&) const = default;
};
struct TChildPoint {
  int32_t X = 0, Y = 0;
};
enum TChildAnchor : uint32_t { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
// Shifts a view that never saved its settings by offset along its anchors (a
// form anchored top-left moves down and right).
TChildBounds ApplyChildOffset(TChildBounds b, int32_t offset, uint32_t anchors);
// Keeps such a view right of and below the main window's corner.
TChildBounds ApplyDefaultPos(TChildBounds b, TChildPoint defaultPos);

}  // namespace zrv
