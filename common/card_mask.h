// Card data as a log may show it. A card number is shown with at most its first six and last four
// digits; everything else a track carries (name, expiry, service code, discretionary data) is
// never written anywhere but to the application that asked for it.
#pragma once

#include <string>
#include <string_view>

namespace zpx {

// The track with its card number masked: the start sentinel and format code at the front ("%B",
// ";") stay, the card number (the first run of 6 to 19 digits) keeps its first six and last four
// digits when it has at least 13 and none otherwise, the field separators "^" and "=" stay, and
// every other character becomes "*". The result is as long as the track.
std::string mask_track(std::string_view track);

// A track as the log shows it: its length and its masked form, e.g.
// "len 40 %B411111******1111^*******^**********"; "len 0" for an empty track.
std::string track_log_text(std::string_view track);

// Any text with every run of 13 to 19 digits (a card number may hide in it) masked as above;
// everything else unchanged.
std::string mask_card_numbers(std::string_view text);

}  // namespace zpx
