// Binding the key-hook component: its path from the registry, its entries, the shared memory
// and the events it created.
#pragma once

#include "usb/device.h"

namespace zpxusb {

// Binds the component and opens its memory and events; false when anything is missing.
bool LoadKeyhook(CZelkHid& dev);
// Frees the component and closes the memory and the events.
void CloseKeyhook(CZelkHid& dev);

// The application object's state the exports reach.
void set_callback(void (*fn)(std::int32_t));
bool library_started();
// Why the start-up failed, in words for the technician: what is missing and where it is set.
void set_start_failure(const std::string& reason);
std::string start_failure();

}  // namespace zpxusb
