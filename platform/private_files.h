// Files and objects that must stay private to the running user, and files that may hold code or
// settings only when nobody else can change them.
//
// Logs are appended without following links, created with mode 0600 and written only when the
// file is a regular file of the running user; a log beyond its size limit is renamed to NAME.1 and
// started anew. Shared objects (shared memory, lock files, sockets) are judged on the open object,
// not on its name: it must belong to the running user and be closed to everybody else. Libraries
// and the settings files that name code or keys are used only when the file and its folder belong
// to root or the running user and neither group nor others may write them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/api.h"

namespace platform {

// The size beyond which a log is rotated unless a setting says otherwise.
inline constexpr std::uint64_t kLogLimitDefault = 10u * 1024u * 1024u;

// "name (uid N)" for a user id, or "uid N" when the system does not know the user.
ZPX_PLATFORM_API std::string user_text(uid_t uid);

// Appends text to the log at path: opened with O_NOFOLLOW, created with mode 0600, refused when it
// is not a regular file of the running user; an own log open to others is made private first.
// When the log would grow beyond limit bytes it is renamed to path + ".1" (or emptied, where the
// rename is not possible) and started anew. A limit of 0 means the default. Returns false and
// says why in error (when given) when nothing was written.
ZPX_PLATFORM_API bool append_private(const std::string& path, std::string_view text,
                                     std::uint64_t limit = 0, std::string* error = nullptr);

// Why the open object fd (named what in the message) may not be used: it belongs to another user,
// or group or others may read or write it. Empty when it is private to the running user.
ZPX_PLATFORM_API std::string private_object_problem(int fd, const std::string& what);

// Why the file at path may not be trusted to hold code or settings: the file or its folder (of the
// path as given and of the file it resolves to) is owned by neither root nor the running user, or
// is writable by group or others, or the file is missing or not a regular file. Empty when it may
// be trusted. The text names the file and the reason ("/x/libzpxkeyhook.so is writable by others").
ZPX_PLATFORM_API std::string untrusted_file_problem(const std::string& path);

// Why a key file may not be used: not a regular file, larger than max_size bytes, not owned by
// the running user or root, or readable or writable by anyone but its owner (the text names the
// file and its mode, "/x/keys is readable by others (mode 0644)"). Checks the open descriptor fd.
ZPX_PLATFORM_API std::string key_file_problem(int fd, const std::string& path,
                                              std::uint64_t max_size);

// secure_getenv: an environment variable that chooses files or code, ignored when the program
// runs with raised privileges. nullptr when unset.
ZPX_PLATFORM_API const char* trusted_env(const char* name);

}  // namespace platform
