/*
 * Tests message_box against a presenter installed with set_message_presenter, which receives the
 * MsgBox and supplies the answer, and against the fallback used when none is set, which picks an
 * answer per button set and writes to standard error. The fixture clears the presenter after each
 * test, so one test's presenter never answers for the next.
 */
#include "platform/msgbox.h"

#include <gtest/gtest.h>

#include <vector>

using namespace platform;

namespace {

struct MessageBoxTest : testing::Test {
  void TearDown() override { set_message_presenter({}); }
};

}  // namespace

TEST_F(MessageBoxTest, PresenterSeesTheMessageAndAnswers) {
  std::vector<MsgBox> seen;
  set_message_presenter([&](const MsgBox& m) {
    seen.push_back(m);
    return MsgAnswer::Yes;
  });
  EXPECT_EQ(message_box("Gr\xFC\xDF", "Download keytable", MsgButtons::YesNo, MsgIcon::Warning),
            MsgAnswer::Yes);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].text, "Gr\xFC\xDF");  // the bytes as they are: the presenter converts
  EXPECT_EQ(seen[0].caption, "Download keytable");
  EXPECT_EQ(seen[0].buttons, MsgButtons::YesNo);
  EXPECT_EQ(seen[0].icon, MsgIcon::Warning);
  // With no default given, YesNo gets No as its default answer.
  EXPECT_EQ(seen[0].default_answer, MsgAnswer::No);
}

// Without a presenter the safe answer is taken, and the message goes to standard error in UTF-8.
TEST_F(MessageBoxTest, FallbackTakesTheSafeAnswer) {
  const struct {
    MsgButtons buttons;
    MsgAnswer answer;
  } cases[] = {
      {MsgButtons::Ok, MsgAnswer::Ok},
      {MsgButtons::OkCancel, MsgAnswer::Cancel},
      {MsgButtons::YesNo, MsgAnswer::No},
      {MsgButtons::YesNoCancel, MsgAnswer::Cancel},
      {MsgButtons::RetryCancel, MsgAnswer::Cancel},
  };
  testing::internal::CaptureStderr();
  for (const auto& c : cases) EXPECT_EQ(message_box("x", "y", c.buttons), c.answer);
  // An explicit default_answer wins over the fallback's Cancel.
  EXPECT_EQ(message_box(MsgBox{"Can\xB4t go on", "Error", MsgButtons::RetryCancel, MsgIcon::Error,
                               MsgAnswer::Retry}),
            MsgAnswer::Retry);
  std::string err = testing::internal::GetCapturedStderr();
  // The fallback prints "caption: text", and the single byte B4 comes out as the two bytes C2 B4.
  EXPECT_NE(err.find("Error: Can\xC2\xB4t go on\n"), std::string::npos) << err;
}

TEST_F(MessageBoxTest, PresenterMayReplaceItself) {
  // A presenter that removes itself while it runs (a closing window) must not dead-lock.
  int calls = 0;
  set_message_presenter([&](const MsgBox&) {
    ++calls;
    set_message_presenter({});
    return MsgAnswer::Retry;
  });
  EXPECT_EQ(message_box("a", "b", MsgButtons::RetryCancel), MsgAnswer::Retry);
  testing::internal::CaptureStderr();
  // The presenter removed itself, so this call falls back to Cancel; stderr is captured only to
  // keep the output quiet.
  EXPECT_EQ(message_box("a", "b", MsgButtons::RetryCancel), MsgAnswer::Cancel);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(calls, 1);
}
