// Visibility of the virtual keyboard's interface (libzpxvkbd.so): everything else stays hidden.
#pragma once

#define ZPX_VKBD_API __attribute__((visibility("default")))
// Private members of an exported class that callers never reach stay out of the interface.
#define ZPX_VKBD_INTERNAL __attribute__((visibility("hidden")))
