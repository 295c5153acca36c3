// A second process using the key-hook component, for the tests: loads the component named by its
// argument, initialises it and registers for keys, prints "ready", then answers lines on its
// input: "take" prints the next key-down notification ("down XX", hexadecimal, or "none"),
// "release" releases the component and prints "released". Ends at the end of its input.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/library.h"
#include "vkbd/keyhook/tests/usb_reader.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  auto component = platform::Library::load(argv[1]);
  auto init = component.bind<std::int32_t (*)()>("InitKeyhook");
  auto release = component.bind<std::int32_t (*)()>("ReleaseKeyhook");
  auto insert = component.bind<std::int32_t (*)()>("InsertKeyboard");
  if (!init || !release || !insert || init() == 0) return 1;
  insert();
  zpx_test::UsbReader reader;
  std::cout << (reader.ok() ? "ready" : "no objects") << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "take") {
      auto code = reader.take(zpx_test::UsbReader::kDown, 100000);
      char text[16] = "none";
      if (code) std::snprintf(text, sizeof text, "down %02x", *code);
      std::cout << text << std::endl;
    } else if (line == "release") {
      release();
      std::cout << "released" << std::endl;
    }
  }
  return 0;
}
