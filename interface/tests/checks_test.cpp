// The keyboard checks of ids 1, 2 and 3 against the virtual keyboard, end to end through the
// answer capture of a service library: the stand-in, and the real libzpxfunc.so of the output
// folder once it is built in this tree.
#include "interface/driver.h"
#include "interface/nt4.h"
#include "interface/port95.h"
#include "interface/selection.h"
#include "interface/settings.h"
#include "rig.h"

namespace zpxi::test {
namespace {

class CheckTest : public UnitTest, public ::testing::WithParamInterface<ServiceFolder> {
 protected:
  void SetUp() override {
    UnitTest::SetUp();
    rig.service(GetParam().path);
  }
};

struct System {
  const char* version;
  int (*check)();
  const char* silent_text;
};

const System kSystems[] = {
    {"95", check_w95, "No Zelk Keyboard detected: check_w95()n fail\n"},
    {"NT4", check_nt4, "No Zelk Keyboard detected: check_nt4() fail\n"},
    {"XP", check_w2000, "No Zelk Keyboard detected: check_w2000() XPn fail\n"},
};

struct Identity {
  char answer;
  int bNewDownloadMode;
  int bVerifyBlock;
};

// '2' is a USB keyboard's answer: on the keyboard port it counts as any other.
const Identity kIdentities[] = {{'0', 0, 0}, {'1', 1, 1}, {'2', 0, 0}, {',', 1, 0}};

int zpx_check(const std::string& system) { return system == "95" ? check_w95() : check_nt4(); }

void reset_flags() {
  state().bNewDownloadMode = 0;
  state().bVerifyBlock = 0;
}

TEST_P(CheckTest, EachIdIdentifiesTheKeyboard) {
  for (const System& sys : kSystems) {
    for (const Identity& id : kIdentities) {
      SCOPED_TRACE(std::string(sys.version) + " identity " + id.answer);
      rig.system(sys.version);
      set_interface(0);
      rig.identity(id.answer);
      reset_flags();
      EXPECT_EQ(sys.check(), 0);
      EXPECT_EQ(state().bNewDownloadMode, id.bNewDownloadMode);
      EXPECT_EQ(state().bVerifyBlock, id.bVerifyBlock);
      EXPECT_FALSE(keyboard_open());
      EXPECT_TRUE(rig.boxes.empty());
    }
  }
}

TEST_P(CheckTest, SilentKeyboardGivesTheTexts) {
  for (const System& sys : kSystems) {
    SCOPED_TRACE(sys.version);
    rig.system(sys.version);
    set_interface(0);
    rig.silent();
    state().status.clear();
    EXPECT_EQ(sys.check(), 1);
    EXPECT_EQ(state().status, sys.silent_text);
    EXPECT_FALSE(keyboard_open());
    EXPECT_EQ(state().timer, 0u);
  }
}

TEST_P(CheckTest, PresetAnswers) {
  // CHECKW95: the preset is applied, then the keyboard is asked all the same and its answer
  // wins where it says something. CHECKNT has no effect at all.
  struct Row {
    const char* system;
    const char* value;
    char keyboard;
    int bNewDownloadMode;
    int bVerifyBlock;
  };
  const Row rows[] = {
      {"95", "\"CHECKW95\"=dword:00000030", '1', 1, 1},
      {"95", "\"CHECKW95\"=dword:00000031", '0', 0, 1},
      {"95", "\"CHECKW95\"=dword:0000002c", '2', 0, 0},
      {"95", "\"CHECKW95\"=dword:00000031", ',', 1, 1},
      {"NT4", "\"CHECKNT\"=dword:00000031", '0', 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.value) + " keyboard " + r.keyboard);
    rig.system(r.system);
    set_interface(0);
    rig.registry(r.value);
    read_settings();
    rig.identity(r.keyboard);
    reset_flags();
    EXPECT_EQ(zpx_check(r.system), 0);
    EXPECT_EQ(state().bNewDownloadMode, r.bNewDownloadMode);
    EXPECT_EQ(state().bVerifyBlock, r.bVerifyBlock);
    EXPECT_FALSE(rig.host_bytes().empty());
  }
  // A silent keyboard with a preset is still reported missing.
  rig.system("95");
  set_interface(0);
  rig.silent();
  EXPECT_EQ(check_w95(), 1);

  // CHECKXP replaces asking: nothing is loaded and nothing sent, whatever the keyboard.
  rig.system("XP");
  set_interface(0);
  rig.service(rig.no_service());
  for (const Identity& id : kIdentities) {
    if (id.answer == '2') continue;  // not a preset answer
    SCOPED_TRACE(id.answer);
    rig.registry(format("\"CHECKXP\"=dword:%08x", id.answer));
    read_settings();
    rig.silent();
    reset_flags();
    EXPECT_EQ(check_w2000(), 0);
    EXPECT_EQ(state().bNewDownloadMode, id.bNewDownloadMode);
    EXPECT_EQ(state().bVerifyBlock, id.bVerifyBlock);
    EXPECT_EQ(rig.host_bytes(), "");
  }
  EXPECT_TRUE(rig.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Service, CheckTest,
                         ::testing::Values(ServiceFolder{"double", double_folder()},
                                           ServiceFolder{"real", ZPX_OUT_DIR}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zpxi::test
