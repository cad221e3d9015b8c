// Log files under failure: a full disk, another writer, a folder that cannot
// hold the file.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "logging/App_MultiSamplerFile.h"
#include "logging/MultiSamplerFileTestSupport.h"

namespace zrv {
namespace {

using testing::MultiSamplerFileTest;
using testing::WriteText;
using Strings = std::vector<std::string>;

// A disk that takes a fixed number of bytes more, storing the last write in
// part, and then refuses with ENOSPC as Linux does.
class FullDisk {
 public:
  TMultiSamplerDefinition::TWriteFunc Func() {
    return [this](int fd, const char* data, std::size_t size) -> ssize_t {
      ++calls;
      if (room == 0) {
        errno = ENOSPC;
        return -1;
      }
      const std::size_t n = std::min(size, room);
      const ssize_t written = ::write(fd, data, n);
      if (written > 0) room -= static_cast<std::size_t>(written);
      return written;
    };
  }
  std::size_t room = std::numeric_limits<std::size_t>::max();
  int calls = 0;
};

class MultiSamplerFileErrorsTest : public MultiSamplerFileTest {
 protected:
  FullDisk disk;
};

TEST_F(MultiSamplerFileErrorsTest, FullDiskEndsTheFileAtAWholeLineAndCountsLostLines) {
  auto file = Make(Path("run.csv"), true);
  file->SetWriteFunc(disk.Func());
  WriteLine(*file, "1.5");
  const std::string good = Read("run_250324_1.csv");
  disk.room = 3;  // part of the next line fits
  WriteLine(*file, "2.5");
  EXPECT_FALSE(file->IsOpen());
  // The partial line was taken off again.
  EXPECT_EQ(Read("run_250324_1.csv"), good);
  ASSERT_EQ(sampler.Messages.size(), 2u);
  EXPECT_EQ(sampler.Messages[1].Text,
            "Log closed (Write failed: No space left on device): " + Path("run_250324_1.csv"));
  EXPECT_EQ(sampler.Messages[1].Code, 92);
  EXPECT_EQ(sampler.Messages[1].Kind, mkError);
  EXPECT_EQ(file->LostLines(), 1);

  // While the disk stays full each line is counted, without new messages
  // and without files left behind.
  WriteLine(*file, "3.5");
  WriteLine(*file, "4.5");
  EXPECT_EQ(file->LostLines(), 3);
  EXPECT_EQ(sampler.Messages.size(), 2u);
  EXPECT_EQ(Files(), (Strings{"run_250324_1.csv"}));

  disk.room = std::numeric_limits<std::size_t>::max();
  WriteLine(*file, "5.5");
  // The amount stands where the lines are missing.
  EXPECT_EQ(Read("run_250324_2.csv"),
            "#Filename:  " + Path("run.csv") +
                "\r\n#Message:   Write failed: No space left on device\r\nT # # Log resumed, 3 lines lost "
                "#\r\nT 5.5\r\n");
  EXPECT_EQ(sampler.Texts(),
            (Strings{"Log opened " + Path("run_250324_1.csv"),
                     "Log closed (Write failed: No space left on device): " + Path("run_250324_1.csv"),
                     "Log opened " + Path("run_250324_2.csv"),
                     "Log resumed, 3 lines lost: " + Path("run_250324_2.csv")}));
  EXPECT_EQ(file->LostLines(), 0);

  // A second outage is told again.
  disk.room = 0;
  WriteLine(*file, "6.5");
  EXPECT_EQ(sampler.Messages.back().Kind, mkError);
  EXPECT_EQ(file->LostLines(), 1);
}

// A comment is no line of the log: during an outage it is neither written
// nor counted as a lost line (its caller keeps it for the next file), so the
// amount of the outage is the data lines' only.
TEST_F(MultiSamplerFileErrorsTest, CommentsDuringAnOutageAreNoLostLines) {
  auto file = Make(Path("run.csv"), false);
  file->SetWriteFunc(disk.Func());
  WriteLine(*file, "1.5");
  disk.room = 0;
  EXPECT_FALSE(file->WriteDataLine("# # Source A: device time started again at 0 ms #"));
  EXPECT_FALSE(file->IsOpen());
  EXPECT_EQ(file->LostLines(), 0);
  WriteLine(*file, "2.5");
  EXPECT_FALSE(file->WriteDataLine("# # Source A: 3 reports cleared before the log wrote them #"));
  EXPECT_EQ(file->LostLines(), 1);
  disk.room = std::numeric_limits<std::size_t>::max();
  WriteLine(*file, "3.5");
  EXPECT_EQ(Read("run_250324_2.csv"), "T # # Log resumed, 1 lines lost #\r\nT 3.5\r\n");
}

TEST_F(MultiSamplerFileErrorsTest, FullDiskWithoutHeaderDeletesTheEmptyFile) {
  auto file = Make(Path("run.csv"), false);
  file->SetWriteFunc(disk.Func());
  disk.room = 0;
  WriteLine(*file, "1");
  EXPECT_FALSE(file->IsOpen());
  EXPECT_TRUE(Files().empty());
  EXPECT_EQ(file->LostLines(), 1);
  EXPECT_EQ(sampler.Texts(),
            (Strings{"Log opened " + Path("run_250324_1.csv"),
                     "Log closed (Write failed: No space left on device): " + Path("run_250324_1.csv")}));
  disk.room = std::numeric_limits<std::size_t>::max();
  WriteLine(*file, "2");
  EXPECT_EQ(Read("run_250324_1.csv"), "T # # Log resumed, 1 lines lost #\r\nT 2\r\n");
  EXPECT_EQ(sampler.Texts().back(), "Log resumed, 1 lines lost: " + Path("run_250324_1.csv"));
}

// The kernel itself stores a line in part when the file may not grow past a
// limit (and then refuses with EFBIG), as it does on a full disk.
TEST_F(MultiSamplerFileErrorsTest, KernelShortWriteIsTakenBackToTheLastWholeLine) {
  auto file = Make(Path("run.csv"));
  WriteLine(*file, "1.5");
  const auto size = static_cast<rlim_t>(std::filesystem::file_size(file->FileName()));
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = size + 3;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  WriteLine(*file, "2.5");
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(file->IsOpen());
  EXPECT_EQ(Read("run_250324_1.csv"), "T 1.5\r\n");
  EXPECT_EQ(sampler.Texts().back(), "Log closed (Write failed: File too large): " + Path("run_250324_1.csv"));
  WriteLine(*file, "3.5");
  EXPECT_EQ(Read("run_250324_2.csv"), "T # # Log resumed, 1 lines lost #\r\nT 3.5\r\n");
  EXPECT_EQ(sampler.Texts().back(), "Log resumed, 1 lines lost: " + Path("run_250324_2.csv"));
}

TEST_F(MultiSamplerFileErrorsTest, ShortWritesThatCompleteAreNoError) {
  auto file = Make(Path("run.csv"), true);
  int calls = 0;
  file->SetWriteFunc([&calls](int fd, const char* data, std::size_t size) -> ssize_t {
    ++calls;
    if (calls % 3 == 0) {
      errno = EINTR;
      return -1;
    }
    return ::write(fd, data, std::min<std::size_t>(size, 2));
  });
  WriteLine(*file, "1.25");
  EXPECT_TRUE(file->IsOpen());
  EXPECT_EQ(Read("run_250324_1.csv"),
            "#Filename:  " + Path("run.csv") + "\r\n#Message:   First create\r\nT 1.25\r\n");
  EXPECT_EQ(sampler.Messages.size(), 1u);
}

TEST_F(MultiSamplerFileErrorsTest, WriteThatStoresNothingIsAnError) {
  auto file = Make(Path("run.csv"));
  WriteLine(*file, "1");
  file->SetWriteFunc([](int, const char*, std::size_t) -> ssize_t { return 0; });
  WriteLine(*file, "2");
  EXPECT_FALSE(file->IsOpen());
  EXPECT_EQ(file->LostLines(), 1);
  EXPECT_EQ(Read("run_250324_1.csv"), "T 1\r\n");
}

TEST_F(MultiSamplerFileErrorsTest, SecondWriterIsRefusedAndReadersAreNot) {
  auto first = Make(Path("run.csv"));
  WriteLine(*first, "1");
  const std::string name = first->FileName();
  auto second = Make(Path("other.csv"));
  try {
    second->OpenFile(name);
    FAIL() << "a second writer was let in";
  } catch (const ELogFileError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot open file \"" + name + "\". The file is being written by another program");
  }
  EXPECT_FALSE(second->IsOpen());
  // The refused open emptied nothing.
  std::ifstream reader(name, std::ios::binary);
  std::string line;
  std::getline(reader, line);
  EXPECT_EQ(line, "T 1\r");
  WriteLine(*first, "2");
  EXPECT_EQ(Read("run_250324_1.csv"), "T 1\r\nT 2\r\n");
}

// A file that cannot be opened is an outage like a full disk: told once,
// its lines counted, and the amount written and told once a file opens.
TEST_F(MultiSamplerFileErrorsTest, FolderThatCannotBeMadeFailsTheOpenAndTheNextLineTriesAgain) {
  WriteText(Path("blocker"), "a file where the folder should be");
  auto file = Make(Path("blocker/run.csv"));
  EXPECT_THROW(WriteLine(*file, "1"), ELogFileError);
  EXPECT_FALSE(file->IsOpen());
  EXPECT_EQ(file->LostLines(), 1);
  EXPECT_THROW(WriteLine(*file, "2"), ELogFileError);
  EXPECT_EQ(file->LostLines(), 2);
  ASSERT_EQ(sampler.Messages.size(), 1u);
  EXPECT_EQ(sampler.Messages[0].Kind, mkError);
  EXPECT_EQ(
      sampler.Messages[0].Text.rfind("Log closed (Cannot open file \"" + Path("blocker/run_250324_1.csv"), 0),
      0u)
      << sampler.Messages[0].Text;
  std::filesystem::remove(Path("blocker"));
  WriteLine(*file, "3");
  EXPECT_EQ(Read("blocker/run_250324_1.csv"), "T # # Log resumed, 2 lines lost #\r\nT 3\r\n");
  EXPECT_EQ(sampler.Texts().back(), "Log resumed, 2 lines lost: " + Path("blocker/run_250324_1.csv"));
}

TEST_F(MultiSamplerFileErrorsTest, RemovedLogFolderIsMadeAgain) {
  auto file = Make(Path("logs/day/run.csv"));
  WriteLine(*file, "1");
  file->Close(true);
  std::filesystem::remove_all(Path("logs"));
  WriteLine(*file, "2");
  EXPECT_EQ(Read("logs/day/run_250324_1.csv"), "T 2\r\n");
}

TEST_F(MultiSamplerFileErrorsTest, OpenFailingWhileTheDiskIsFullCountsTheLine) {
  auto file = Make(Path("logs/run.csv"));
  file->SetWriteFunc(disk.Func());
  WriteLine(*file, "1");
  disk.room = 0;
  WriteLine(*file, "2");
  ASSERT_EQ(file->LostLines(), 1);
  std::filesystem::remove_all(Path("logs"));
  WriteText(Path("logs"), "");  // the folder cannot be made any more
  EXPECT_THROW(WriteLine(*file, "3"), ELogFileError);
  EXPECT_EQ(file->LostLines(), 2);
}

// A link planted in the log folder under the next name is passed over, and
// never opened: its target stays as it was.
TEST_F(MultiSamplerFileErrorsTest, PlantedLinkIsNeverWrittenThrough) {
  const std::string victim = Path("victim.txt");
  WriteText(victim, "victim");
  std::filesystem::create_symlink(victim, Path("run_250324_1.csv"));
  auto file = Make(Path("run.csv"));
  WriteLine(*file, "1");
  EXPECT_EQ(file->FileName(), Path("run_250324_2.csv"));
  EXPECT_EQ(Read("victim.txt"), "victim");

  auto other = Make(Path("other.csv"));
  try {
    other->OpenFile(Path("run_250324_1.csv"));
    FAIL() << "the link was opened";
  } catch (const ELogFileError& e) {
    EXPECT_NE(std::string(e.what()).find("(a symbolic link, not followed)"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Read("victim.txt"), "victim");
}

}  // namespace
}  // namespace zrv
