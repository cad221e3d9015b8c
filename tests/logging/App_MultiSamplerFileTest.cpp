/*
 * Drives one log file object through its whole life and checks the outcome in the files on disk,
 * in the messages and source resets recorded by the sampler, and in the object's own state. The
 * first line written opens a numbered, dated file. Later lines go through a check that may close
 * it for size, a new day or a changed decimal separator, and setters such as ChangeDef close it as
 * well. The cause stays in Reason, which the next file's header repeats as its message. The clock
 * is set by hand, so dates in names are fixed, and the last test covers the message builders
 * alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/Tavro_Convert.h"
#include "logging/App_MultiSamplerFile.h"
#include "logging/MultiSamplerFileTestSupport.h"

namespace zrv {
namespace {

using testing::Date;
using testing::MultiSamplerFileTest;
using testing::ReadText;
using testing::WriteText;
using Strings = std::vector<std::string>;

TEST_F(MultiSamplerFileTest, CreateTakesTheFilePartsAndStartsWithFirstCreate) {
  auto file = Make(Path("logs/run.csv"), true);
  EXPECT_EQ(file->Name(), "TMultiSamplerDefinition[0]");
  EXPECT_EQ(file->FileDir(), Path("logs/"));
  EXPECT_EQ(file->FileBaseName(), "run");
  EXPECT_EQ(file->FileExt(), ".csv");
  // The name stays empty because creating the object touches no disk file; the dated name is made
  // when the first line opens one.
  EXPECT_EQ(file->FileName(), "");
  EXPECT_EQ(file->Reason, "First create");
  EXPECT_TRUE(file->HeaderPending);
  // Zero means that no line has shown a decimal separator yet, so the first one seen is accepted
  // whatever it is.
  EXPECT_EQ(file->DecimalSeparator, 0);
  EXPECT_FALSE(file->IsOpen());
}

TEST_F(MultiSamplerFileTest, FileParts) {
  struct Case {
    const char* name;
    std::string dir, base, ext;
  };
  // The extension is looked for after the last slash only, so the dot in v1.2 stays in the folder,
  // and it begins at the last dot, so run.tar.gz gives run.tar and .gz. A missing folder becomes
  // the program's directory and a missing extension .txt, even when the whole name is empty.
  const Case cases[] = {
      {"/data/logs/run.csv", "/data/logs/", "run", ".csv"},
      {"run", GetExeDirectory(), "run", ".txt"},
      {"/data/v1.2/run", "/data/v1.2/", "run", ".txt"},
      {"/data/run.tar.gz", "/data/", "run.tar", ".gz"},
      {"", GetExeDirectory(), "", ".txt"},
  };
  auto file = Make("x");
  for (const Case& c : cases) {
    file->SetFileParts(c.name);
    EXPECT_EQ(file->FileDir(), c.dir) << c.name;
    EXPECT_EQ(file->FileBaseName(), c.base) << c.name;
    EXPECT_EQ(file->FileExt(), c.ext) << c.name;
  }
}

// A name is base, date as yymmdd, and the lowest number from 1 whose file does not exist: 24 March
// 2025 gives 250324, and with 1 and 2 taken the answer is 3. MakeFileName creates nothing, so
// repeated calls can return the same name.
TEST_F(MultiSamplerFileTest, NamesCarryTheDateAndTheFirstFreeNumber) {
  auto file = Make(Path("logs/run.csv"));
  EXPECT_EQ(file->MakeFileName(), Path("logs/run_250324_1.csv"));
  std::filesystem::create_directories(Path("logs"));
  WriteText(Path("logs/run_250324_1.csv"), "old");
  // An empty file takes its number just like a filled one, because existence counts and not
  // content.
  WriteText(Path("logs/run_250324_2.csv"), "");
  EXPECT_EQ(file->MakeFileName(), Path("logs/run_250324_3.csv"));
  // A dangling link is a taken name too.
  std::filesystem::create_symlink(Path("nowhere"), Path("logs/run_250324_3.csv"));
  EXPECT_EQ(file->MakeFileName(), Path("logs/run_250324_4.csv"));
  // Numbering starts again on a new date.
  clock.SetLocalNow(Date(2025, 12, 1, 0, 0, 1));
  EXPECT_EQ(file->MakeFileName(), Path("logs/run_251201_1.csv"));

  // With PrependDate the date and number move in front of the base name. The existing run_250324_
  // files have the other form and do not clash, so numbering is back at 1 for the same day.
  file->LogDefinition().PrependDate = true;
  clock.SetLocalNow(Date(2025, 3, 24));
  EXPECT_EQ(file->MakeFileName(), Path("logs/250324_1_run.csv"));
  // Existing files are never reused.
  EXPECT_EQ(ReadText(Path("logs/run_250324_1.csv")), "old");
}

TEST_F(MultiSamplerFileTest, NameWithoutFolderOrExtensionGoesBesideTheProgram) {
  auto file = Make("run");
  const std::string name = file->MakeFileName();
  // Only the start and the end of the name are compared, since the number depends on what already
  // lies in the program's directory. A result of 0 from rfind at position 0 means the name starts
  // with that text.
  EXPECT_EQ(name.rfind(GetExeDirectory() + "run_250324_", 0), 0u) << name;
  EXPECT_EQ(name.substr(name.size() - 4), ".txt");
}

// The header is written once, ahead of the first data line, and carries the configured path
// instead of the dated one. HeaderPending drops to false when that is done.
TEST_F(MultiSamplerFileTest, FirstLineOpensTheFileWithHeaderAndCrLf) {
  auto file = Make(Path("logs/run.csv"), true);
  file->LineTime = "250324 120000.000 ";
  WriteLine(*file, "1.5 2.5");
  // WriteDataLine goes straight to the file that WriteLine has just opened; it does not open one
  // itself.
  file->WriteDataLine("# # note, with comma #");
  ASSERT_TRUE(file->IsOpen());
  EXPECT_FALSE(file->HeaderPending);
  EXPECT_EQ(file->FileName(), Path("logs/run_250324_1.csv"));
  // A comment line carries the time text of the data line before it.
  EXPECT_EQ(Read("logs/run_250324_1.csv"), "#Filename:  " + Path("logs/run.csv") +
                                               "\r\n#Message:   First create\r\n"
                                               "250324 120000.000 1.5 2.5\r\n"
                                               "250324 120000.000 # # note, with comma #\r\n");
  ASSERT_EQ(sampler.Messages.size(), 1u);
  const TLogFileMessage& m = sampler.Messages[0];
  EXPECT_EQ(m.Code, 91);
  EXPECT_EQ(m.Kind, mkInfo);
  EXPECT_EQ(m.Source, -2);
  EXPECT_TRUE(m.FromThread);
  EXPECT_EQ(m.Text, "Log opened " + Path("logs/run_250324_1.csv"));
  EXPECT_EQ(file->OpenDateTime(), Date(2025, 3, 24));
}

TEST_F(MultiSamplerFileTest, LineWithoutTimeTextTakesTheEnginesOne) {
  auto file = Make(Path("run.csv"));
  sampler.TimeString = "12:00 ";
  WriteLine(*file, "7");
  EXPECT_EQ(Read("run_250324_1.csv"), "12:00 7\r\n");
  // The borrowed time text is stored in LineTime, so comment lines that follow can carry it too.
  EXPECT_EQ(file->LineTime, "12:00 ");
}

// The size is compared before a line is written, so no line is split and a file may pass its
// limit. With 400 bytes a line and a limit of 1000, the third line still finds 800 bytes and
// brings the file to 1200; the fourth finds 1200, closes the file and starts the second one with
// 400.
TEST_F(MultiSamplerFileTest, SizeLimitEndsTheFileWithTheLineThatReachesIt) {
  auto file = Make(Path("run.csv"), false, 1000);
  file->LineTime = std::string(100, 't');
  const std::string line(298, 'v');  // 400 bytes with time text and CR LF
  for (int i = 0; i < 4; ++i) WriteLine(*file, line);
  EXPECT_EQ(std::filesystem::file_size(Path("run_250324_1.csv")), 1200u);
  EXPECT_EQ(std::filesystem::file_size(Path("run_250324_2.csv")), 400u);
  EXPECT_EQ(file->Reason, "File size reached");
  EXPECT_EQ(sampler.Texts(), (Strings{"Log opened " + Path("run_250324_1.csv"),
                                      "Log closed (File size reached): " + Path("run_250324_1.csv"),
                                      "Log opened " + Path("run_250324_2.csv")}));
  EXPECT_EQ(sampler.Messages[1].Code, 92);
  EXPECT_EQ(sampler.Messages[1].Kind, mkInfo);
  // A rollover keeps the sources' positions.
  EXPECT_TRUE(sampler.Resets.empty());
}

TEST_F(MultiSamplerFileTest, LimitOfTwoGigabytesIsALimit) {
  // The limit is 2147483648, one more than a signed 32-bit integer can hold, so both limit and
  // file size need 64 bits.
  auto file = Make(Path("run.csv"), false, int64_t{1} << 31);
  WriteLine(*file, "1");
  ASSERT_TRUE(file->IsOpen());
  // Grow the file sparsely to the limit: the next line starts a new file.
  std::filesystem::resize_file(Path("run_250324_1.csv"), uint64_t{1} << 31);
  // The file was grown through the file system and not by writing lines, so a true answer here
  // needs the real size on disk, not a count of the bytes written.
  EXPECT_TRUE(file->CheckNewFile());
  EXPECT_EQ(file->Reason, "File size reached");
}

// The clock starts at 23:59:59. After 500 ms it is still the same day, and 600 ms more make
// 00:00:00.100 on 25 March, which ends the file.
TEST_F(MultiSamplerFileTest, NewDayOfTheMainSourceStartsANewFile) {
  clock.SetLocalNow(Date(2025, 3, 24, 23, 59, 59));
  auto file = Make(Path("run.csv"), true);
  WriteLine(*file, "1");
  clock.AdvanceMs(500);
  EXPECT_FALSE(file->CheckNewFile());
  clock.AdvanceMs(600);
  // No separate CheckNewFile call is needed: writing the line runs the check first, so the line
  // already lands in the new day's file.
  WriteLine(*file, "2");
  EXPECT_EQ(Read("run_250325_1.csv"),
            "#Filename:  " + Path("run.csv") + "\r\n#Message:   New Day\r\nT 2\r\n");
  EXPECT_EQ(sampler.Texts()[1], "Log closed (New Day): " + Path("run_250324_1.csv"));
  // Time going back to the old day is no new day.
  clock.SetLocalNow(Date(2025, 3, 24, 23, 0, 0));
  EXPECT_FALSE(file->CheckNewFile());
}

// The first line settles on a dot. A line with commas contradicts it, so the file is closed, the
// sources are reset, and the separator goes back to unknown; the next line then opens a second
// file and settles on the comma.
TEST_F(MultiSamplerFileTest, ChangeOfDecimalSeparatorEndsTheFileAndCostsTheLine) {
  auto file = Make(Path("run.csv"), true);
  WriteLine(*file, "1.5 2.5");
  WriteLine(*file, "3 4");  // no separator: no opinion
  WriteLine(*file, "1,5 2,5");
  EXPECT_FALSE(file->IsOpen());
  EXPECT_EQ(file->Reason, "Floating point format changed");
  EXPECT_EQ(file->DecimalSeparator, 0);
  EXPECT_TRUE(file->HeaderPending);
  // The reset names the file's own index, which is 0 here; another index is shown in
  // CloseResetsTheSourcesOnlyWhenAsked.
  EXPECT_EQ(sampler.Resets, (std::vector<int32_t>{0}));
  WriteLine(*file, "1,6 2,6");
  EXPECT_EQ(file->DecimalSeparator, ',');
  const std::string first = Read("run_250324_1.csv");
  const std::string second = Read("run_250324_2.csv");
  // The line that revealed the change is in neither file: it is dropped, not carried over to the
  // new one.
  EXPECT_EQ(first.find("1,5"), std::string::npos);
  EXPECT_EQ(second.find("1,5"), std::string::npos);
  EXPECT_NE(first.find("T 3 4\r\n"), std::string::npos);
  EXPECT_NE(second.find("#Message:   Floating point format changed\r\n"), std::string::npos);
  EXPECT_EQ(sampler.Texts()[1], "Log closed (Floating point format changed): " + Path("run_250324_1.csv"));
}

TEST_F(MultiSamplerFileTest, CommentLinesNeverCloseTheFile) {
  auto file = Make(Path("run.csv"));
  WriteLine(*file, "1.5");
  // Both texts contain a comma, which in a data line could be read as a decimal separator and end
  // this file, whose separator is a dot. The leading # keeps them out of that check.
  for (const char* comment : {"# # Source A: Loss of data, 3 lines #", "# Source B closed, restarting"}) {
    file->WriteDataLine(comment);
    EXPECT_TRUE(file->IsOpen()) << comment;
  }
  EXPECT_EQ(file->DecimalSeparator, '.');
  WriteLine(*file, "2.5");
  EXPECT_EQ(
      Read("run_250324_1.csv"),
      "T 1.5\r\nT # # Source A: Loss of data, 3 lines #\r\nT # Source B closed, restarting\r\nT 2.5\r\n");
}

TEST_F(MultiSamplerFileTest, SwitchingTheHeaderOnEndsTheFile) {
  auto file = Make(Path("run.csv"), false);
  WriteLine(*file, "1");
  // Setting the value it already has must leave the open file alone, or each repeated setting
  // would start another file.
  file->SetAddHeader(false);  // no change
  EXPECT_TRUE(file->IsOpen());
  // A header stands at the top of a file, so the running file is closed and the header goes into
  // the next one.
  file->SetAddHeader(true);
  EXPECT_FALSE(file->IsOpen());
  EXPECT_TRUE(file->LogDefinition().AddHeader);
  EXPECT_EQ(sampler.Texts().back(), "Log closed (Header changed): " + Path("run_250324_1.csv"));
  WriteLine(*file, "2");
  EXPECT_EQ(Read("run_250324_2.csv"),
            "#Filename:  " + Path("run.csv") + "\r\n#Message:   Header changed\r\nT 2\r\n");
}

TEST_F(MultiSamplerFileTest, EnabledAndDisabledBeforeAnyLineLeavesNoFile) {
  auto file = Make(Path("run.csv"), true);
  file->SetEnabled(false, "");
  file->SetEnabled(true, "");
  EXPECT_TRUE(file->LogDefinition().Enabled);
  EXPECT_TRUE(sampler.Messages.empty());
  // An opened file that never got a byte is deleted on closing.
  file->LogDefinition().AddHeader = false;
  // An empty batch still opens a file. With the header switched off nothing is written to it, so
  // it has zero bytes when it is closed.
  file->WriteLines({});
  ASSERT_TRUE(file->IsOpen());
  file->SetEnabled(false, "");
  EXPECT_TRUE(Files().empty());
  // An empty text leaves out the parentheses in the message, and Reason keeps its former value.
  EXPECT_EQ(sampler.Texts().back(), "Log closed " + Path("run_250324_1.csv"));
  EXPECT_EQ(file->Reason, "First create");
}

// The text passed on disabling decides the kind: with one, the close is reported as mkError, while
// a rollover uses the same code 92 with mkInfo.
TEST_F(MultiSamplerFileTest, DisablingWithATextIsAnErrorNotification) {
  auto file = Make(Path("run.csv"));
  WriteLine(*file, "1");
  file->SetEnabled(false, "Source A closed");
  const TLogFileMessage& m = sampler.Messages.back();
  EXPECT_EQ(m.Text, "Log closed (Source A closed): " + Path("run_250324_1.csv"));
  EXPECT_EQ(m.Code, 92);
  EXPECT_EQ(m.Kind, mkError);
  EXPECT_FALSE(file->LogDefinition().Enabled);
}

TEST_F(MultiSamplerFileTest, ChangingTheDefinition) {
  auto file = Make(Path("run.csv"));
  WriteLine(*file, "1");
  // Both flags are set by hand so that their clearing by ChangeDef can be seen; they describe the
  // old definition and must not carry over.
  file->TimeSynchroPending = true;
  file->OffsetsChecked = true;
  file->ChangeDef(Definition(Path("run.csv"), true));
  EXPECT_FALSE(file->IsOpen());
  EXPECT_EQ(file->Reason, "Definition changed");
  EXPECT_TRUE(file->HeaderPending);
  EXPECT_EQ(file->FileName(), "");
  EXPECT_FALSE(file->TimeSynchroPending);
  EXPECT_FALSE(file->OffsetsChecked);
  EXPECT_EQ(sampler.Texts().back(), "Log closed (Definition changed): " + Path("run_250324_1.csv"));

  const std::size_t told = sampler.Messages.size();
  file->ChangeDef(Definition(Path("other/trial.dat")));
  // This definition names another file and nothing is open, so the reason is that of a fresh log
  // and no close message is sent.
  EXPECT_EQ(file->Reason, "First create");
  EXPECT_EQ(file->FileDir(), Path("other/"));
  EXPECT_EQ(file->FileExt(), ".dat");
  EXPECT_EQ(sampler.Messages.size(), told);  // nothing was open
  WriteLine(*file, "2");
  EXPECT_EQ(Read("other/trial_250324_1.dat"), "T 2\r\n");
}

TEST_F(MultiSamplerFileTest, CloseResetsTheSourcesOnlyWhenAsked) {
  auto file = Make(Path("run.csv"));
  file->SetIndex(3);
  EXPECT_EQ(file->Name(), "TMultiSamplerDefinition[0][3]");
  WriteLine(*file, "1");
  file->Close(false);
  EXPECT_TRUE(sampler.Resets.empty());
  // The file is already closed by the call before, yet asking for a reset still resets the
  // sources, under index 3.
  file->Close(true);
  EXPECT_EQ(sampler.Resets, (std::vector<int32_t>{3}));
  EXPECT_FALSE(file->CheckNewFile());  // nothing open
  // Writing into a closed file does nothing.
  file->WriteDataLine("2");
  EXPECT_EQ(Read("run_250324_1.csv"), "T 1\r\n");
}

TEST_F(MultiSamplerFileTest, OffsetsAreCheckedOnlyForDifferentDevices) {
  auto file = Make(Path("run.csv"));
  file->LogDefinition().AddSimple(
      std::make_unique<TSimpleLogDefinition>(1, 2u, false, TLogStringClass::Standard, TLogEnabledMatrix{}));
  EXPECT_TRUE(file->HasAllOffsets());
  // A kept true answer would skip the look at the sources, so the flag is cleared before the
  // definition is switched to different devices.
  file->OffsetsChecked = false;
  file->LogDefinition().DifferentDevices = true;
  sampler.OffsetKnown = {{0, true}, {1, false}};
  EXPECT_FALSE(file->HasAllOffsets());
  // A false answer is not kept, so the next call asks again and notices when the offset of source
  // 1 arrives.
  EXPECT_FALSE(file->OffsetsChecked);
  sampler.OffsetKnown[1] = true;
  EXPECT_TRUE(file->HasAllOffsets());
  // A true answer is kept until the offsets are asked for again.
  sampler.OffsetKnown[1] = false;
  EXPECT_TRUE(file->HasAllOffsets());
}

TEST_F(MultiSamplerFileTest, DestroyClosesTheFile) {
  auto file = Make(Path("run.csv"));
  WriteLine(*file, "1");
  file.reset();
  EXPECT_EQ(Read("run_250324_1.csv"), "T 1\r\n");
  // Destroying the object acts like Close(true): the sources of index 0 are reset as well.
  EXPECT_EQ(sampler.Resets, (std::vector<int32_t>{0}));
}

TEST(LogFileMessageTest, CodesKindsAndTexts) {
  struct Case {
    TLogFileMessage message;
    int32_t code;
    uint8_t kind;
    std::string text;
  };
  // Code 92 covers a close, a close by error and lost lines alike, so only the kind and the text
  // tell these apart.
  const Case cases[] = {
      {LogOpenedMessage("/l/a.txt"), 91, mkInfo, "Log opened /l/a.txt"},
      {LogClosedMessage("/l/a.txt", "New Day"), 92, mkInfo, "Log closed (New Day): /l/a.txt"},
      {LogClosedMessage("/l/a.txt", ""), 92, mkInfo, "Log closed /l/a.txt"},
      {LogClosedErrorMessage("/l/a.txt", "Source A closed"), 92, mkError,
       "Log closed (Source A closed): /l/a.txt"},
      {LogLinesLostMessage("/l/b.txt", 3), 92, mkWarning, "Log resumed, 3 lines lost: /l/b.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.message.Code, c.code) << c.text;
    EXPECT_EQ(c.message.Kind, c.kind) << c.text;
    EXPECT_EQ(c.message.Text, c.text);
    EXPECT_EQ(c.message.Source, -2);
    EXPECT_EQ(c.message.Param, 0);
    EXPECT_TRUE(c.message.FromThread);
  }
}

}  // namespace
}  // namespace zrv
