// Journeys an operator takes through the main window's menus, each started
// from the menu entry: a second "DemoData" source with its default windows,
// windows opened and changed through the Window menu, a source removed and
// reopened, a hidden view brought back, the persistence envelope switched
// on, numbered captions, and the one message window with its buttons.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QRadioButton>
#include <algorithm>

#include "app/ActionTestSupport.h"
#include "dialogs/GraphicViewSelection.h"
#include "dialogs/PersistSelection.h"
#include "dialogs/TextViewSelection.h"
#include "sessions/ZRV_Sessions.h"
#include "views/GraphicWin.h"
#include "views/MessageWin.h"
#include "views/Tavro_Channels.h"
#include "views/Tavro_Plot.h"
#include "views/TextWin.h"
#include "views/VkpWin.h"

namespace zrv {
namespace {

using testing::ProcessEventsUntil;

class OperatorJourneysTest : public testing::TActionTest {
 protected:
  // The next view dialog answers with mode on a new graphic window.
  void AnswerGraphicMode(int32_t mode) {
    answer = [mode](QDialog& d) {
      auto* graphic = dynamic_cast<TFormGraphicViewSelection*>(&d);
      if (graphic != nullptr) graphic->ClickMode(mode);
      return graphic != nullptr;
    };
  }
  TGraphicChild* NewGraphic(int32_t mode) {
    const auto before = Windows<TGraphicChild>();
    AnswerGraphicMode(mode);
    Click("cmdGraphic");
    answer = nullptr;
    for (TGraphicChild* g : Windows<TGraphicChild>())
      if (std::find(before.begin(), before.end(), g) == before.end()) return g;
    return nullptr;
  }
  // The dialogs offer what the device reports: its first values are shown.
  void WaitForValues(const std::shared_ptr<TSessionItem>& session) {
    const auto grids = Windows<TTextChild>(session);
    ASSERT_FALSE(grids.empty());
    ASSERT_TRUE(ProcessEventsUntil([&] { return HasDigit(grids.front()->Model().Cell(1, 1)); }));
  }
  static bool HasDigit(const std::string& text) {
    return text.find_first_of("0123456789") != std::string::npos;
  }
};

TEST_F(OperatorJourneysTest, ASecondDemoSourceGetsItsDefaultWindowsAndMenus) {
  Start();
  const std::shared_ptr<TSessionItem> a = AddDemoSource();
  ASSERT_NE(a, nullptr);
  const std::size_t entriesOfA = ViewEntries().size();
  const std::shared_ptr<TSessionItem> b = AddDemoSource();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetIndex(), 1u);
  EXPECT_TRUE(b->IsOpened());
  // Value grid, VKP grid, frequency graphic and VKP-difference graphic.
  EXPECT_EQ(Windows<TTextChild>(b).size(), 1u);
  EXPECT_EQ(Windows<TVkpChild>(b).size(), 1u);
  EXPECT_EQ(Windows<TGraphicChild>(b).size(), 2u);
  for (TMDIChild* w : form->ViewChildren()) {
    if (w->GetSession() != b && w->GetSession() != GetSessionCopy(1)) continue;
    EXPECT_TRUE(w->isVisible());
    ASSERT_NE(ViewEntry(w), nullptr);
    EXPECT_EQ(ViewEntry(w)->text().toStdString(), w->Caption());
  }
  EXPECT_EQ(ViewEntries().size(), entriesOfA + 4);
  // Both sources now have submenus of their own.
  EXPECT_NE(form->FindMenuEntry("cmdSource_0"), nullptr);
  EXPECT_NE(form->FindMenuEntry("cmdSource_1"), nullptr);
  EXPECT_NE(form->FindMenuEntry("cmdSourceRemove_1"), nullptr);
}

TEST_F(OperatorJourneysTest, GraphicAndValueGridFromTheWindowMenuShowData) {
  Start();
  const std::shared_ptr<TSessionItem> a = AddDemoSource();
  ASSERT_NE(a, nullptr);
  // The dialogs offer what the device reports: wait for its first values.
  ASSERT_TRUE(
      ProcessEventsUntil([&] { return HasDigit(Windows<TTextChild>(a).front()->Model().Cell(1, 1)); }));
  TGraphicChild* graphic = NewGraphic(2);
  ASSERT_NE(graphic, nullptr);
  EXPECT_EQ(graphic->GraphicMode(), gmFreqRel);
  EXPECT_TRUE(graphic->isVisible());
  EXPECT_EQ(form->ViewActiveChild(), graphic);
  EXPECT_TRUE(Entry("cmdGraphCenter")->isEnabled());
  // "Center Values..." opens the centre dialog (answered with Cancel).
  const int rejected = modalsRejected;
  Click("cmdGraphCenter");
  EXPECT_EQ(modalsRejected, rejected + 1);

  const auto textsBefore = Windows<TTextChild>();
  answer = [](QDialog& d) {
    auto* text = dynamic_cast<TFormTextViewSelection*>(&d);
    if (text != nullptr) text->ClickColumn(3, true);
    return text != nullptr;
  };
  Click("cmdText");
  answer = nullptr;
  const auto texts = Windows<TTextChild>();
  ASSERT_EQ(texts.size(), textsBefore.size() + 1);
  TTextChild* grid = texts.back();
  EXPECT_FALSE(Entry("cmdGraphCenter")->isEnabled());
  EXPECT_TRUE(Entry("cmdChangeView")->isEnabled());

  // The display tick carries the demo values into both.
  const THorizontalScale hs = graphic->GetHScale();
  EXPECT_TRUE(ProcessEventsUntil(
      [&] { return graphic->GetModel().PlotX(1, hs) > 0 && HasDigit(grid->Model().Cell(1, 1)); }));
}

TEST_F(OperatorJourneysTest, WindowSettingsChangeThroughTheMenuAndTheCornerCell) {
  Start();
  const std::shared_ptr<TSessionItem> a = AddDemoSource();
  ASSERT_NE(a, nullptr);
  WaitForValues(a);
  TGraphicChild* graphic = NewGraphic(1);
  ASSERT_NE(graphic, nullptr);
  AnswerGraphicMode(2);
  Click("cmdChangeView");
  EXPECT_EQ(graphic->GraphicMode(), gmFreqRel);
  EXPECT_EQ(Windows<TGraphicChild>().size(), 3u);  // two defaults and this one

  // The value grid's corner cell opens the text dialog for that grid.
  TTextChild* grid = Windows<TTextChild>().front();
  TMDIChild* changed = nullptr;
  answer = [&](QDialog& d) {
    auto* text = dynamic_cast<TFormTextViewSelection*>(&d);
    if (text == nullptr) return false;
    changed = grid;
    text->ClickColumn(1, true);
    return true;
  };
  const std::size_t before = form->ViewChildren().size();
  grid->DataGridHeaderClick(true, 0);
  answer = nullptr;
  EXPECT_EQ(changed, grid);
  EXPECT_EQ(form->ViewChildren().size(), before);
  EXPECT_TRUE(grid->GetColumns()[0]);
}

TEST_F(OperatorJourneysTest, ASourceIsReopenedAndRemovedThroughItsMenu) {
  Start();
  ASSERT_NE(AddDemoSource(), nullptr);
  const std::shared_ptr<TSessionItem> b = AddDemoSource();
  ASSERT_NE(b, nullptr);
  Click("cmdSourceReOpen_1");
  EXPECT_TRUE(b->IsOpened());

  const std::size_t entries = ViewEntries().size();
  const std::size_t ofB = Windows<TMDIChild>(b).size() + Windows<TMDIChild>(GetSessionCopy(1)).size();
  ASSERT_EQ(ofB, 4u);
  Click("cmdSourceRemove_1");
  // The display tick removes it, then its windows end.
  EXPECT_TRUE(ProcessEventsUntil(
      [&] { return GetSessionItem(1) == nullptr && ViewEntries().size() == entries - ofB; }));
  EXPECT_EQ(form->FindMenuEntry("cmdSource_1"), nullptr);
  EXPECT_NE(GetSessionItem(0), nullptr);
  // The ended windows left the saved workspace too.
  EXPECT_EQ(settings->ReadInteger("SessionCount", -1), 1);
}

TEST_F(OperatorJourneysTest, AHiddenViewComesBackFromTheWindowMenu) {
  Start();
  ASSERT_NE(AddDemoSource(), nullptr);
  TMessageChild* messages = form->MessageWindow(true);
  ASSERT_NE(messages, nullptr);
  messages->close();  // closing only hides it
  ASSERT_FALSE(messages->isVisible());
  ViewEntry(messages)->trigger();
  EXPECT_TRUE(messages->isVisible());

  TGraphicChild* graphic = Windows<TGraphicChild>().front();
  graphic->showMinimized();
  ViewEntry(graphic)->trigger();
  EXPECT_FALSE(graphic->isMinimized());
  EXPECT_TRUE(graphic->isVisible());
}

TEST_F(OperatorJourneysTest, ThePersistenceEnvelopeIsSwitchedOnAndDrawn) {
  Start();
  const std::shared_ptr<TSessionItem> a = AddDemoSource();
  ASSERT_NE(a, nullptr);
  WaitForValues(a);
  // Fast values so that the sweep soon passes its columns again.
  form->Actions()->Find("ModeFrequency")->trigger();
  form->Actions()->Find("Rate10ms")->trigger();
  ASSERT_TRUE(ProcessEventsUntil([] { return GetSessionItem(0)->GetIntervalMs() == 10; }));
  // Each change empties the counter's store, the rate's perhaps only after
  // the mode's values came: until frequencies come again the dialog offers
  // only the VKP part. As an operator would, the dialog is cancelled and
  // opened again until it offers the QMJ frequencies.
  auto* counter = dynamic_cast<TTavroSessionItem*>(a.get());
  ASSERT_NE(counter, nullptr);
  ASSERT_TRUE(ProcessEventsUntil([&] { return counter->GetMode() == 2; }));
  TGraphicChild* graphic = nullptr;
  answer = [](QDialog& d) {
    auto* dialog = dynamic_cast<TFormGraphicViewSelection*>(&d);
    if (dialog == nullptr) return false;
    QRadioButton* qmj = dialog->SourceButton(TGraphicViewModel::sbQMJ);
    if (!qmj->isEnabled()) return false;
    qmj->click();
    dialog->ModeButton(1)->click();
    return dialog->OkButton()->isEnabled();
  };
  ASSERT_TRUE(ProcessEventsUntil(
      [&] {
        const auto before = Windows<TGraphicChild>();
        Click("cmdGraphic");
        for (TGraphicChild* g : Windows<TGraphicChild>())
          if (std::find(before.begin(), before.end(), g) == before.end()) graphic = g;
        return graphic != nullptr;
      },
      50));
  answer = nullptr;
  EXPECT_EQ(static_cast<int>(graphic->GraphicMode()), static_cast<int>(gmFreqAbs));
  // The mode and rate change emptied the store: the dialog offers the
  // channels the window has taken from the new values.
  ASSERT_TRUE(ProcessEventsUntil([&] {
    return graphic->GetLeftChannels()->GetMaxChannels() > 0 &&
           graphic->GetModel().Info(1).GetChannelCount(false) > 0;
  }));
  answer = [](QDialog& d) {
    auto* persist = dynamic_cast<TFormPersistSelection*>(&d);
    if (persist == nullptr) return false;
    persist->PersistOnOff()->SetChannelPersist(1, true);
    return true;
  };
  auto* persistButton = graphic->findChild<QPushButton*>("BtnGraphPersist");
  ASSERT_NE(persistButton, nullptr);
  persistButton->click();
  answer = nullptr;
  EXPECT_TRUE(graphic->GetLeftChannels()->GetChannelPersist(1));
  TGraphicModel& model = graphic->GetModel();
  // The envelope's buffer comes with the next display tick.
  ASSERT_TRUE(ProcessEventsUntil([&] { return model.PersistInfo[0].HasBuffer(1); }));
  const TTavro_ChannelData channels = graphic->GetLeftChannels()->ChannelData();
  const TColor shade =
      channels.GetColor(1) == 0x3F3F3F ? channels.GetLightColor(1) : channels.GetDarkColor(1);
  const QRgb wanted = qRgb(static_cast<int>(shade & 0xFF), static_cast<int>((shade >> 8) & 0xFF),
                           static_cast<int>((shade >> 16) & 0xFF));
  const auto drawn = [&] {
    const QImage& image = graphic->GetPlot()->GetImage();
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if ((image.pixel(x, y) & 0xFFFFFF) == (wanted & 0xFFFFFF)) return true;
    return false;
  };
  EXPECT_TRUE(ProcessEventsUntil([&] { return model.Persist(1).HasData[1] && drawn(); }, 50));
}

TEST_F(OperatorJourneysTest, TwoGraphicWindowsOfOneSourceCarryNumberedCaptions) {
  Start();
  const std::shared_ptr<TSessionItem> a = AddDemoSource();
  ASSERT_NE(a, nullptr);
  WaitForValues(a);
  TGraphicChild* first = nullptr;
  for (TGraphicChild* g : Windows<TGraphicChild>())
    if (g->GraphicMode() == gmFreqAbs) first = g;
  ASSERT_NE(first, nullptr);
  // The dialog offers the channels the windows have taken from the values.
  ASSERT_TRUE(ProcessEventsUntil([&] {
    return first->GetLeftChannels()->GetMaxChannels() > 0 &&
           first->GetModel().Info(1).GetChannelCount(false) > 0;
  }));
  TGraphicChild* second = NewGraphic(1);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(first->GetCaptionText(), second->GetCaptionText());
  EXPECT_EQ(first->SameCaptionNumber(), 1);
  EXPECT_EQ(second->SameCaptionNumber(), 2);
  EXPECT_NE(first->Caption(), second->Caption());
  EXPECT_EQ(ViewEntry(second)->text().toStdString(), second->Caption());
  EXPECT_EQ(ViewEntry(first)->text().toStdString(), first->Caption());

  const std::string secondKey = "View_" + std::to_string(second->Tag() - 1) + "_Id";
  EXPECT_TRUE(settings->HasKey(secondKey));
  second->close();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The workspace is saved when a view ends.
  EXPECT_FALSE(settings->HasKey(secondKey));
  EXPECT_TRUE(ProcessEventsUntil([&] { return first->SameCaptionNumber() == 0; }));
  EXPECT_EQ(ViewEntry(first)->text().toStdString(), first->GetCaptionText());
}

TEST_F(OperatorJourneysTest, OneMessageWindowWithItsButtons) {
  Start();
  ASSERT_NE(AddDemoSource(), nullptr);
  Click("cmdMessages");
  TMessageChild* messages = form->MessageWindow(false);
  ASSERT_NE(messages, nullptr);
  EXPECT_EQ(form->ChildArray()[0].Window, messages);
  messages->showMinimized();
  Click("cmdMessages");
  EXPECT_EQ(form->MessageWindow(false), messages);
  EXPECT_FALSE(messages->isMinimized());
  EXPECT_TRUE(messages->isVisible());
  EXPECT_EQ(form->ActiveChild(), messages->Tag());
  EXPECT_TRUE(Entry("cmdMsgClear")->isEnabled());
  EXPECT_FALSE(Entry("cmdGraphCenter")->isEnabled());
  EXPECT_FALSE(Entry("cmdChangeView")->isEnabled());

  form->AddInfo(0, 1, 0, "a message to clear");
  ASSERT_FALSE(form->MessageItems().empty());
  // Another window active: the button makes its own window the active one.
  form->SetActiveChild(Windows<TGraphicChild>().front()->Tag());
  EXPECT_FALSE(Entry("cmdMsgClear")->isEnabled());
  messages->BtnClear()->click();
  EXPECT_TRUE(form->MessageItems().empty());
  messages->BtnSave()->click();
  const auto shown = boxes.ShownBoxes();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back().Text, "No message to save");
}

TEST_F(OperatorJourneysTest, DigitalInputWindowsFollowTheCounters) {
  Start();
  EXPECT_FALSE(Entry("cmdLRT")->isEnabled());
  const std::shared_ptr<TSessionItem> a = AddDemoSource();
  ASSERT_NE(a, nullptr);
  WaitForValues(a);
  // Enabled exactly while a counter reports digital-input cards: the menus
  // follow the counter at their next update (a data reset of the counter
  // may take its cards back until its next report, say).
  EXPECT_TRUE(ProcessEventsUntil(
      [&] { return Entry("cmdLRT")->isEnabled() == (a->AsTavroSessionItem()->GetLRTCards() > 0); }));
  EXPECT_EQ(UserInputLog().find("no handler for"), std::string::npos);
}

}  // namespace
}  // namespace zrv
