// Visibility of the virtual keyboard's interface (libzpxvkbd.so): everything else stays hidden.
#pragma once

#define ZPX_VKBD_API __attribute__((visibility("default")))
