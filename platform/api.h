// Visibility of the platform layer's interface: everything else in the library stays hidden.
// A class marked ZPX_PLATFORM_API exports its out-of-line members; private ones that callers
// never reach are marked ZPX_PLATFORM_INTERNAL so that they stay out of the interface.
#pragma once

#define ZPX_PLATFORM_API __attribute__((visibility("default")))
#define ZPX_PLATFORM_INTERNAL __attribute__((visibility("hidden")))
