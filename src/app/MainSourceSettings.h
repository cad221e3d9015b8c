// The source settings actions of the main window (TMainForm's
// Source...Execute handlers, bodies in MainSourceSettings.cpp): channel
// colours and names, clock warnings, digital-input names, nominal
// frequencies, the Allan configuration, restart and clearing of its
// min/max values, sensor warnings and virtual channels. Each opens its
// dialog for the source whose index stands in bits 8..15 of the sender's
// "Tag" property and hands the result to the session, its store, the
// multi-sampler and the views.
//
// What the actions need of units that come with the session and view
// management is reached through hooks, set once at start-up. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class QDialog;

namespace zrv {

class TMainForm;
class TSessionItem;

struct TSourceSettingsHooks {
  // The main window's UpdateSession: info window, menus and views of the session.
  std::function<void(TSessionItem& session)> UpdateSession;
  // Every graphic window showing the source as its first or second source clears its plot.
  std::function<void(int32_t sessionIndex)> ClearGraphs;
  // Shows a dialog modally and returns its result; exec() unless replaced (tests).
  std::function<int(QDialog& dialog)> ExecDialog;
};

// The hooks of main's settings actions (kept by the window).
TSourceSettingsHooks& SourceSettingsHooks(TMainForm& main);

// One template action: its object name, caption and Tag.
struct TSourceSettingsActionDef {
  const char* Name;
  const char* Caption;
  int32_t Tag;
};
// "SourceChannel" .. "SourceVirtualVKPChannels", in menu order.
const TSourceSettingsActionDef* SourceSettingsActionDefs(std::size_t& count);

// The template name of an action or of its per-source copy: "Name_3" -> "Name".
std::string SourceActionTemplateName(const std::string& objectName);

}  // namespace zrv
