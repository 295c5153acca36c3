// A keyboard that asks for every seventh byte again (FEh; on USB the byte fails): the keyboard
// ports of NT 4.0 and 2000/XP send such a byte again and every operation goes through; the
// Windows 95/98/ME port sends no byte twice, so each operation fails, and its text says why.
// The serial line and USB are tested beside their transports (serial_test, usb_test).
#include <cstring>

#include "common/tests/keytable_image.h"
#include "interface/entries.h"
#include "rig.h"

namespace zpxi::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A keytable and the keyboard memory that holds it with its checksum.
struct Table {
  Bytes file = zpx_test::keytable_image(zpx_test::kSmallestTestKeytable);
  Bytes memory;
  Table() {
    unsigned sum = 0;
    for (std::size_t i = 4; i < file.size(); ++i) sum += file[i];
    memory = file;
    memory[0] = 0x01, memory[1] = 0x30;
    memory[2] = static_cast<std::uint8_t>(sum >> 8);
    memory[3] = static_cast<std::uint8_t>(sum);
  }
};

constexpr char kResendFaults[] = "[Keyboard]\nIdentity = ,\n[Faults]\nResendEvery = 7\n";

class Resend : public UnitTest {
 protected:
  void SetUp() override { rig.service(ZPX_OUT_DIR); }
};

TEST_F(Resend, KeyboardPortsThatRepeatAndOneThatDoesNot) {
  struct Row {
    const char* system;
    bool repeats;
  };
  const Table t;
  const std::string path =
      write_file(rig.dir / "table.zpx", std::string(t.file.begin(), t.file.end()));
  const std::string note =
      "The keyboard asked for a byte again (resend, FEh); the Windows 95/98/ME keyboard port does "
      "not repeat bytes. Check the keyboard's cable and plug, then try again.";
  for (const Row& r : {Row{"NT4", true}, Row{"XP", true}, Row{"95", false}}) {
    SCOPED_TRACE(r.system);
    reset();
    rig.system(r.system);
    char iface[260];

    rig.memory({}, kResendFaults);
    std::strcpy(iface, "AT / PS2 check");
    const int written = download(path.c_str(), iface, nullptr);
    const vkbd::Memory kept = rig.kbd->memory();
    if (r.repeats) {
      EXPECT_EQ(written, static_cast<int>(t.file.size())) << iface;
      EXPECT_TRUE(std::equal(t.file.begin() + 4, t.file.end(), kept.bytes().begin() + 4));
    } else {
      EXPECT_EQ(written, -5);
      const std::string text = iface;
      // the failure, what it left in the keyboard, and why
      EXPECT_NE(text.find(" Download not possible (0x01) "), std::string::npos) << text;
      EXPECT_NE(text.find("write it again. " + note), std::string::npos) << text;
    }

    reset();
    rig.memory(t.memory, kResendFaults);
    const std::string out = (rig.dir / "out.zpx").string();
    std::filesystem::remove(out);
    std::strcpy(iface, "AT / PS2 check");
    const int read = upload_entry(out.c_str(), iface, nullptr);
    if (r.repeats) {
      EXPECT_EQ(read, static_cast<int>(t.file.size())) << iface;
      EXPECT_EQ(read_file(out).substr(4), std::string(t.file.begin() + 4, t.file.end()));
    } else {
      EXPECT_LT(read, 0);
      EXPECT_EQ(std::string(iface), "Upload Error. " + note + "\n");
      EXPECT_FALSE(std::filesystem::exists(out));
    }

    reset();
    rig.memory(t.memory, kResendFaults);
    std::strcpy(iface, "AT / PS2 CHECK");
    std::uint8_t header[8] = {};
    const int head = get_header(header, iface);
    if (r.repeats) {
      EXPECT_EQ(head, 0) << iface;
      EXPECT_TRUE(std::equal(header, header + 8, t.memory.begin()));
    } else {
      EXPECT_EQ(head, 1);
      EXPECT_EQ(std::string(iface), note);
    }
  }
}

}  // namespace
}  // namespace zpxi::test
