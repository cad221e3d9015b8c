/*
 * Resolves a session into the typed pointers a view works with, and supplies the scale, naming,
 * caption and placement rules around it. TBaseInfo::Bind is the one place that fills those
 * pointers, and IsBoundTo compares a session with what Bind stored. Captions and placement are
 * computed from the arguments alone, without shared state, and view kinds are looked up in a
 * constant table.
 */
#include "views/ChildWinBase.h"

#include <cmath>
#include <utility>

#include "data/QMJ_DataManagement.h"
#include "data/Tavro_DataManagement.h"
#include "data/VKP_DataManagement.h"
#include "data/ZRV_SensorDM.h"
#include "sessions/Tavro_Sessions.h"
#include "sessions/YDW_Sessions.h"
#include "sessions/ZRV_SensorSession.h"
#include "sessions/ZRV_Sessions.h"

namespace zrv {

// ---- TBaseInfo ----

void TBaseInfo::Bind(std::shared_ptr<TSessionItem> session) {
  // Everything is reset before the null check, so binding null or another kind of session leaves
  // no pointer to the former one. Removed, Changed and OpenString are left alone; ClearFlags
  // resets them. The raw pointers refer to the session object and hold only as long as Session
  // keeps it alive.
  SessionIndex = -1;
  Session = std::move(session);
  SessionKind = 255;
  DataManagement.reset();
  TavroSession = nullptr;
  TavroData.reset();
  CounterSession = nullptr;
  QMJData.reset();
  VKPData.reset();
  YDWSession = nullptr;
  SensorSession = nullptr;
  SensorData.reset();
  if (!Session) return;
  SessionIndex = static_cast<int32_t>(Session->GetIndex());
  SessionKind = static_cast<uint8_t>(Session->GetSessionType());
  DataManagement = Session->GetDataManagement();
  if (TTavro_SessionItem* tavro = Session->AsTavro_SessionItem()) {
    TavroSession = tavro;
    // The cast gives null when the data management is of another class, so TavroSession may be set
    // while TavroData is empty.
    TavroData = std::dynamic_pointer_cast<TTavro_DataManagement>(tavro->GetTavroDataManagement());
  }
  if (TTavroSessionItem* counter = Session->AsTavroSessionItem()) {
    CounterSession = counter;
    QMJData = counter->GetQMJData();
    VKPData = counter->GetVKPData();
  }
  YDWSession = dynamic_cast<TYDW_SessionItem*>(Session.get());
  if (TSensorSessionItem* sensor = Session->AsSensorSessionItem()) {
    SensorSession = sensor;
    SensorData = sensor->GetSensorDM();
  }
}

void TBaseInfo::ClearFlags() {
  Removed = false;
  Changed = false;
  OpenString.clear();
}

bool TBaseInfo::IsBoundTo(const TSessionItem& session) const {
  // The index was stored at Bind time, whereas the copy flag is asked of the bound session now.
  return Session && static_cast<int32_t>(session.GetIndex()) == SessionIndex &&
         session.IsCopy() == Session->IsCopy();
}

// ---- TScaleInfo ----

void TScaleInfo::SetScale(int32_t mantissa, int32_t exponent) {
  Mantissa = mantissa;
  Exponent = exponent;
  // Mantissa 5 with exponent -3 gives 0.005; the power is taken in long double and rounded to
  // double once, at the end.
  Value = static_cast<double>(mantissa * std::pow(10.0L, static_cast<long double>(exponent)));
}

bool TScaleInfo::SetStoredScale(int32_t mantissa, int32_t exponent, int32_t defMantissa,
                                int32_t defExponent) {
  const long double value = mantissa * std::pow(10.0L, static_cast<long double>(exponent));
  const auto asDouble = static_cast<double>(value);
  // The test uses the double because that is what SetScale keeps: exponent 400 becomes infinite
  // and -400 becomes 0, even where long double could hold them. The defaults are applied without
  // such a test.
  if (!IsValidMantissa(mantissa) || !std::isfinite(asDouble) || asDouble == 0) {
    SetScale(defMantissa, defExponent);
    return false;
  }
  SetScale(mantissa, exponent);
  return true;
}

// ---- View kinds ----

namespace {

// The lookup returns the first match, so each id may appear only once.
constexpr TViewKindInfo kViewKinds[] = {
    {vkGraphic, "TGraphicChild", "GraphicChild_"},
    {vkAllan, "TAllanChild", "AllanChild_"},
    {vkText, "TTextChild", "TextChild_"},
    {vkRaw, "TRawChild", "RawChild_"},
    {vkTextAllan, "TTextAllanChild", "AllanTextChild_"},
    {vkVkp, "TVkpChild", "VkpChild_"},
    {vkTextSensor, "TTextSensorChild", "TextSensor_"},
    {vkMessage, "TMessageChild", "MessageChild_"},
    {vkLRT, "TLRTChild", "LRTChild_"},
    {vkDebug, "TDebugChild", "DebugChild_"},
    {vkStatistic, "TStatisticChild", "StatisticChild_"},
};

}  // namespace

const TViewKindInfo* FindViewKind(int32_t id) {
  for (const TViewKindInfo& k : kViewKinds) {
    if (k.Id == id) return &k;
  }
  return nullptr;
}

// Tag 3 of vkRaw gives "RawChild_3"; an unknown id gives an empty name.
std::string ViewComponentName(int32_t id, int32_t tag) {
  const TViewKindInfo* kind = FindViewKind(id);
  return kind ? std::string(kind->Prefix) + std::to_string(tag) : std::string();
}

std::string ViewSettingsPrefix(int32_t n) {
  return "View_" + std::to_string(n) + "_";
}

// ---- Captions ----

std::string BuildChildCaption(char letter, const std::string& friendlyName, const std::string& kindName) {
  // With letter A and kind "Raw", no friendly name gives "[A] Raw", and "Lab" gives "[A: Lab]
  // Raw".
  if (friendlyName.empty()) return std::string("[") + letter + "] " + kindName;
  return std::string("[") + letter + ": " + friendlyName + "] " + kindName;
}

std::string CaptionWithNumber(const std::string& captionText, int32_t sameCaptionNumber) {
  if (sameCaptionNumber <= 0) return captionText;
  return captionText + "   (" + std::to_string(sameCaptionNumber) + ")";
}

std::vector<int32_t> NumberSameCaptions(const std::vector<std::string>& captionTexts) {
  std::vector<int32_t> numbers(captionTexts.size(), 0);
  for (std::size_t i = 0; i < captionTexts.size(); ++i) {
    int32_t next = 1;
    for (std::size_t j = i + 1; j < captionTexts.size(); ++j) {
      // A caption already numbered by an earlier match is skipped. For X, Y, X, X the first pass
      // sets 2 and 3 on the later ones and then 1 on the first, giving 1, 0, 2, 3; the 0 means no
      // number is shown.
      if (numbers[j] <= 0 && captionTexts[j] == captionTexts[i]) numbers[j] = ++next;
    }
    if (next > 1) numbers[i] = 1;
  }
  return numbers;
}

// ---- Placement ----

TChildBounds ApplyChildOffset(TChildBounds b, int32_t offset, uint32_t anchors) {
  if (offset == 0) return b;
  // The shift goes away from the anchored edge, and the size never changes. With both opposite
  // anchors set, the two steps cancel out.
  if (anchors & akLeft) b.Left += offset;
  if (anchors & akRight) b.Left -= offset;
  if (anchors & akTop) b.Top += offset;
  if (anchors & akBottom) b.Top -= offset;
  return b;
}

TChildBounds ApplyDefaultPos(TChildBounds b, TChildPoint defaultPos) {
  // The corner is added, not used as a limit: Left 67 with X 200 becomes 267, while 250 stays. For
  // a Left of 0 or more the result is never left of the corner.
  if (b.Left < defaultPos.X) b.Left += defaultPos.X;
  if (b.Top < defaultPos.Y) b.Top += defaultPos.Y;
  return b;
}

}  // namespace zrv
