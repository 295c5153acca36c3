// The interface selection: ids 1 to 4 by zpx_set_interface, the automatic choice by the running
// system, and the opening and closing of the interface named by the caller's interface string
// that every keyboard operation goes through.
#pragma once

#include <cstdint>

namespace zpxi {

// 0 set, 1 unknown identifier (every flag clear, the interface-set flag too).
int set_interface(int id);
// The first selected id in the order 1, 2, 3, 4; 0 when none.
int get_interface();
// The id the running system gives for id 0: 2 for NT 4.0, 3 for 2000/XP and later, else 1.
int automatic_interface();
// Runs set_interface(0) when nothing has been selected yet.
void select_if_unset();

bool selected(int id);

// Results 0 or the codes of the result table (-10 unknown interface, -47 USB, -31..-23 serial).
int OpenInterface();
int CloseInterface();

}  // namespace zpxi
