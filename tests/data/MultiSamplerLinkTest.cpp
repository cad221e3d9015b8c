// The link to the multi-sampler: a null link until one is installed, and a
// removed link that stays alive for a caller still holding it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "data/MultiSamplerLink.h"

namespace zrv {
namespace {

class TRecordingLink : public TNullMultiSamplerLink {
 public:
  void UpdateSession(int32_t sessionIndex, bool stringClass, int32_t event,
                     const std::string& text) override {
    events.push_back(std::to_string(sessionIndex) + "/" + (stringClass ? "1" : "0") + ":" +
                     std::to_string(event) + ":" + text);
  }
  std::vector<std::string> events;
};

class MultiSamplerLinkTest : public ::testing::Test {
 protected:
  void TearDown() override { SetMultiSamplerLink(nullptr); }
};

TEST_F(MultiSamplerLinkTest, NullLinkUntilOneIsInstalled) {
  auto link = MultiSamplerLink();
  ASSERT_NE(link, nullptr);
  link->UpdateSession(0, false, seClosed, "");  // does nothing, and does not fail
  link->BaseAddStrings(0, false, TMultiSamplerStrings{}, -1);

  auto recording = std::make_shared<TRecordingLink>();
  SetMultiSamplerLink(recording);
  MultiSamplerLink()->UpdateSession(2, true, seDataCleared, "");
  EXPECT_EQ(recording->events, std::vector<std::string>{"2/1:4:"});
}

TEST_F(MultiSamplerLinkTest, RemovedLinkLivesOnWhileHeld) {
  auto recording = std::make_shared<TRecordingLink>();
  std::weak_ptr<TRecordingLink> watch = recording;
  SetMultiSamplerLink(std::move(recording));
  auto held = MultiSamplerLink();  // a report-thread call in progress
  SetMultiSamplerLink(nullptr);    // shut-down removes it meanwhile
  ASSERT_FALSE(watch.expired());
  held->UpdateSession(1, false, seText, "late");
  EXPECT_EQ(watch.lock()->events, std::vector<std::string>{"1/0:5:late"});
  held.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_NE(dynamic_cast<TNullMultiSamplerLink*>(MultiSamplerLink().get()), nullptr);
}

}  // namespace
}  // namespace zrv
