// The message window on Qt's offscreen platform: the one instance, its
// caption, rows with their colours, new errors and warnings showing the
// hidden window (infos not), closing only hiding it, and its keys under
// "ViewMessage_".
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QTableWidget>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/Format.h"
#include "sessions/SessionTestSupport.h"
#include "views/MessageWin.h"
#include "views/Tavro_Colors.h"

namespace zrv {
namespace {

// Feeds a hand-built message list to real message windows and checks what they show, when they
// come up and which keys they write. A test adds entries stamped from a manual clock, passes the
// whole list to the window, then reads the table or the settings back. The list only grows during
// a test, because the window judges by the grown count whether there are new entries that should
// show it.
class MessageWinTest : public testing::SessionSettingsTest {
 protected:
  void SetUp() override {
    SessionSettingsTest::SetUp();
    settings = LoadSettings("");
  }
  // The returned reference points into the vector, so use it at once: the next Add may reallocate.
  // Each entry is a second later than the one before, so no row's time repeats the row above.
  TMessageItem& Add(const std::string& text, uint8_t kind, int32_t code = 5) {
    TMessageItem item;
    item.Source = 1;
    item.Colour = 0x0000FF;  // red source
    item.Text = text;
    item.Kind = kind;
    item.Code = code;
    item.Time = Now();
    clock.AdvanceMs(1000);
    items.push_back(item);
    return items.back();
  }
  // The span list lives only for this call; the window can keep showing its rows afterwards
  // because they are copies.
  void Show(TMessageChild& w) {
    const TMessageSpanList list(items);
    w.UpdateDisplay(&list);
  }
  std::string Key(const std::string& name) { return Value(*settings, name); }

  ManualClock clock{46000.5};
  // Declared after the clock it refers to, so it is destroyed first.
  ScopedClock scoped{clock};
  std::shared_ptr<TZRVSettings> settings;
  std::vector<TMessageItem> items;
  std::vector<std::pair<int32_t, int32_t>> events;
};

TEST_F(MessageWinTest, OneHiddenWindowComesUpForErrorsAndWarnings) {
  // A QPointer, not an owner: it turns null if the window deletes itself, which the closing step
  // below relies on.
  QPointer<TMessageChild> w(TMDIChild::CreateChild<TMessageChild>(3, nullptr, [this](int32_t e, int32_t i) {
    events.push_back({e, i});
  }));
  EXPECT_EQ(TMessageChild::Instance(), w.data());
  EXPECT_EQ(w->Caption(), "Tavro  ZRV : Messages");
  EXPECT_EQ(w->GetDebugName(), "TMessageChild[3]");
  EXPECT_EQ(w->Limit(), 100);
  EXPECT_EQ(w->KindMask(), 7);
  EXPECT_FALSE(w->isVisible());

  w->UpdateDisplay(nullptr);
  EXPECT_EQ(w->LastCount(), 0);
  Add("started", mkInfo);
  Show(*w);
  EXPECT_FALSE(w->isVisible());  // an info leaves it hidden
  // One date row and one message.
  EXPECT_EQ(w->ListView()->rowCount(), 2);
  Add("no reply", mkWarning);
  Show(*w);
  EXPECT_TRUE(w->isVisible());

  // Closing hides; the window stays for the next message.
  w->close();
  // Carries out any pending deleteLater, so a close that deleted the window would show up as a
  // null pointer here.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_FALSE(w.isNull());
  EXPECT_FALSE(w->isVisible());
  EXPECT_TRUE(events.empty());
  Add("lost", mkError);
  Show(*w);
  EXPECT_TRUE(w->isVisible());

  delete w.data();
  EXPECT_EQ(TMessageChild::Instance(), nullptr);
  ASSERT_EQ(events.size(), 1u);
  // Only destruction reports an event, code 0 with the window's number 3; the close above reported
  // none.
  EXPECT_EQ(events[0], std::make_pair(0, 3));
}

TEST_F(MessageWinTest, RowsShowLettersColoursAndBold) {
  std::unique_ptr<TMessageChild> w(TMDIChild::CreateChild<TMessageChild>(1, nullptr, nullptr));
  Add("device gone", mkError);
  Add("slow", mkWarning).RepeatCount = 2;
  Add("special", mkInfo, kBoldMessageCode);
  Show(*w);
  QTableWidget& list = *w->ListView();
  ASSERT_EQ(list.rowCount(), 4);
  EXPECT_EQ(list.item(0, 2)->text().toStdString(), MessageDateText(items[0].Time));
  // Row 0 is the date row, so messages start at row 1. Source 1 gives the letter B.
  EXPECT_EQ(list.item(1, 0)->text(), QStringLiteral("B"));
  // The low byte of a source colour is red: 0x0000FF becomes (255, 0, 0).
  EXPECT_EQ(list.item(1, 0)->background().color(), QColor(255, 0, 0));
  EXPECT_EQ(list.item(1, 0)->foreground().color(), QColor(255, 255, 255));  // on red
  EXPECT_EQ(list.item(1, 2)->foreground().color(), QColor(255, 0, 0));
  EXPECT_EQ(list.item(2, 2)->foreground().color(), QColor(0, 0, 255));
  EXPECT_EQ(list.item(2, 2)->text(), QStringLiteral("slow (2)"));
  EXPECT_TRUE(list.item(3, 2)->font().bold());
  EXPECT_FALSE(list.item(2, 2)->font().bold());
  EXPECT_EQ(list.columnWidth(0), 20);
  EXPECT_EQ(list.columnWidth(1), 70);

  // Rows are dropped from the top: of date, error, warning and info, the last two stay.
  w->SetLimit(2);
  EXPECT_EQ(list.rowCount(), 2);
  EXPECT_EQ(list.item(1, 2)->text(), QStringLiteral("special"));
  w->ScrollToLast();
}

TEST_F(MessageWinTest, Settings) {
  std::unique_ptr<TMessageChild> w(TMDIChild::CreateChild<TMessageChild>(1, nullptr, nullptr));
  // With empty settings the defaults apply and are written back, and the window is shown. This
  // read also sets the key prefix under which SetSaveFileName then writes at once.
  w->ReadSettings(settings, "ViewMessage_");
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->KeyPrefix(), "ViewMessage_");
  EXPECT_EQ(Key("ViewMessage_Visible"), "True");
  EXPECT_EQ(Key("ViewMessage_AutoSave"), "False");
  EXPECT_EQ(Key("ViewMessage_SaveFileName"), "");
  EXPECT_EQ(Key("ViewMessage_Columns"), "");
  w->SetSaveFileName("/tmp/messages.txt");
  EXPECT_EQ(Key("ViewMessage_SaveFileName"), "/tmp/messages.txt");

  w->hide();
  w->ListView()->setColumnWidth(1, 90);
  w->SaveSettings(settings, "ViewMessage_");
  EXPECT_EQ(Key("ViewMessage_Visible"), "False");
  // The widths of the first two columns, each followed by a blank.
  EXPECT_EQ(Key("ViewMessage_Columns"), "20 90 ");
  EXPECT_EQ(Key("ViewMessage_AutoSave"), "False");
  EXPECT_EQ(Key("ViewMessage_DefaultSettings"), "False");

  struct Case {
    const char* text;
    int width0, width1;
  };
  // Widths that are not taken over stay at a new window's 20 and 70, not at the 90 set on the
  // window above.
  const Case cases[] = {
      {"35 x ", 35, 70},  // a part that is no number keeps its width
      {"44 ", 20, 70},    // a single number changes nothing
      {"30 80 ", 30, 80},
      {"-5 60", 20, 60},  // no negative width
  };
  for (const Case& c : cases) {
    settings->WriteString("ViewMessage_Columns", c.text);
    settings->WriteBool("ViewMessage_AutoSave", true);
    std::unique_ptr<TMessageChild> r(TMDIChild::CreateChild<TMessageChild>(2, nullptr, nullptr));
    r->ReadSettings(settings, "ViewMessage_");
    // Hidden because the save above stored Visible as False.
    EXPECT_FALSE(r->isVisible());
    EXPECT_EQ(r->SaveFileName(), "/tmp/messages.txt");
    // Stays off although True was stored just before the read; the file name does come back.
    EXPECT_FALSE(r->AutoSave());
    EXPECT_EQ(r->ListView()->columnWidth(0), c.width0) << c.text;
    EXPECT_EQ(r->ListView()->columnWidth(1), c.width1) << c.text;
  }
}

}  // namespace
}  // namespace zrv
