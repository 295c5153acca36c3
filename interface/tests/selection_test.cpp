// The interface selection and the interface strings.
#include "interface/selection.h"

#include <cstring>

#include "rig.h"

namespace zpxi::test {
namespace {

using SelectionTest = UnitTest;

// With id 0 the choice follows the system version: 1 on 95, 98 and ME, 2 on NT4, and 3 on 2000 and
// XP.
TEST_F(SelectionTest, AutomaticChoiceBySystem) {
  const std::pair<const char*, int> rows[] = {{"95", 1},  {"98", 1},   {"ME", 1},
                                              {"NT4", 2}, {"2000", 3}, {"XP", 3}};
  for (const auto& [system, id] : rows) {
    SCOPED_TRACE(system);
    rig.system(system);
    EXPECT_EQ(set_interface(0), 0);
    EXPECT_EQ(get_interface(), id);
  }
}

TEST_F(SelectionTest, UnknownIdentifierLeavesNothingSelected) {
  ASSERT_EQ(set_interface(2), 0);
  // An unknown id returns 1 and also drops the id 2 chosen just before, so nothing stays selected.
  EXPECT_EQ(set_interface(5), 1);
  EXPECT_EQ(get_interface(), 0);
  // With the interface-set flag cleared too, the next sender selects afresh.
  EXPECT_FALSE(state().interface_set);
  rig.system("95");
  select_if_unset();
  EXPECT_EQ(get_interface(), 1);
}

// Each row pairs a string with OpenInterface's code, the string it leaves behind, and the bCheck
// flag; nocheck clears bCheck in any case and whether it comes before or after check.
struct OpenRow {
  const char* text;
  int result;
  const char* after;  // the interface string afterwards
  int bCheck;
};

TEST_F(SelectionTest, InterfaceStrings) {
  const OpenRow rows[] = {
      {"AT / PS2", 0, "", 1},
      {"at / ps2 nocheck", 0, "", 0},
      {"AT / PS2 check nocheck", 0, "", 0},
      {"AT / PS2 NOCHECK CHECK", 0, "", 0},
      {"usb check", -47, "Open Zelk USB Keyboard failed", 1},  // no USB device library here
      {"Keyboard", -10, "KEYBOARD", 1},
  };
  for (const OpenRow& r : rows) {
    SCOPED_TRACE(r.text);
    // OpenInterface rewrites the string in place (emptied on success, an error text otherwise), so
    // each row copies its text into a writable buffer of its own.
    char buffer[260];
    std::strcpy(buffer, r.text);
    state().interface_string = buffer;
    state().status.clear();
    EXPECT_EQ(OpenInterface(), r.result);
    EXPECT_STREQ(buffer, r.after);
    EXPECT_EQ(state().bCheck, r.bCheck);
    if (r.result == -10) {
      EXPECT_EQ(state().status, "Unknown interface!");
    }
    // Closing after each row keeps one row's open port from affecting the next.
    CloseInterface();
  }
}

TEST_F(SelectionTest, AtKeepsAnEarlierChoice) {
  char buffer[260] = "AT";
  state().interface_string = buffer;
  // Plain "AT" names no keyboard port, so the id 4 set here survives the open.
  ASSERT_EQ(set_interface(4), 0);
  EXPECT_EQ(OpenInterface(), 0);
  EXPECT_EQ(get_interface(), 4);
}

TEST_F(SelectionTest, SerialPortNamesAndParameters) {
  // A port that does not exist ends the open at once with code 1.
  rig.registry("");
  // COM3 is mapped to a path that does not exist, so both spellings of the name fail with -31 and
  // the same text.
  std::ofstream(rig.dir / "registry.reg", std::ios::app)
      << "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n\"" << (rig.dir / "none").string()
      << "\"=\"COM3\"\n";
  for (const char* text : {"COM 3", "COM3:9600,N,8,1"}) {
    SCOPED_TRACE(text);
    char buffer[260];
    std::strcpy(buffer, text);
    state().interface_string = buffer;
    EXPECT_EQ(OpenInterface(), -31);
    const std::string message = "Can't open COM3. There is no port " + (rig.dir / "none").string() +
                                ": map COM3 to its device in the registry file.";
    EXPECT_EQ(state().status, message);
    EXPECT_EQ(buffer, message);  // the caller gets the text with the code
    EXPECT_FALSE(state().serial);
  }
  struct Row {
    const char* text;
    unsigned baud;
    char parity;
    int bits;
  };
  // Worked cases: parity X becomes O, a baud of 1000 falls back to 9600, and an empty text gives
  // 9600, O, 8.
  const Row rows[] = {{"2400,X,7", 2400, 'O', 7},
                      {"1000,N,8,1", 9600, 'N', 8},
                      {"38400,E,8,1", 38400, 'E', 8},
                      {"", 9600, 'O', 8}};
  for (const Row& r : rows) {
    const SerialParams p = parse_serial_params(r.text);
    EXPECT_EQ(p.baud, r.baud) << r.text;
    EXPECT_EQ(p.parity, r.parity) << r.text;
    EXPECT_EQ(p.data_bits, r.bits) << r.text;
  }
}

}  // namespace
}  // namespace zpxi::test
