// Device commands and reads of the USB library: the raw byte channel, key numbers, card tracks,
// TCO texts, versions, the keylock, the sounder, the accept LED and the FN layer.
#pragma once

#include <cstdint>

namespace zpxusb {

std::uint8_t snddata(std::int32_t b);
std::uint8_t readdata(std::uint8_t* data, std::uint32_t len, std::uint32_t time);
// The key number a key code of the keyboard stands for (low 8 bits).
std::uint8_t pos_key_number(std::uint32_t code);
std::uint8_t read_pos_key(std::int32_t* key, std::int32_t timeout_ms);
std::uint8_t read_msr(char* track1, std::int32_t limit1, char* track2, std::int32_t limit2,
                      char* track3, std::int32_t limit3, std::int32_t timeout_ms);
std::uint8_t read_version(char* buffer, std::int32_t limit, std::int32_t selector);
std::uint8_t read_tco(char* buffer, std::int32_t limit, std::int32_t timeout_ms);
std::int32_t read_keylock();
std::uint8_t init_sound(std::int32_t f1, std::int32_t f2, std::int32_t f3, std::int32_t v1,
                        std::int32_t v2, std::int32_t v3);
std::uint8_t sound(std::int32_t number);
std::uint8_t accept_led(std::int32_t type);
std::uint8_t set_fn_layer(std::int32_t value);

}  // namespace zpxusb
