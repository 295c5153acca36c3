// Output files that a user names (keytables, listings, transcripts, support logs). A name may be a
// link to a file of the user and is written through, as a user expects; but a link that somebody
// else put into a folder others can write (a link planted in /tmp) is not followed, as the kernel
// itself refuses to follow it there, so that nobody can steer a write into a file of their choice.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/api.h"

namespace platform {

// Why writing to path may not follow its links: a link of the chain that starts at path belongs
// neither to the running user nor to the owner of its folder, and others may write that folder
// ("/tmp/k.zpx is a link of nobody (uid 65534) in a folder others can write"). Empty when nothing
// stands in the way; then target (when given) gets the name the chain ends at (path itself when
// it is no link), which is where a file written beside and renamed into place belongs.
ZPX_PLATFORM_API std::string foreign_link_problem(const std::string& path,
                                                  std::string* target = nullptr);

// open(2) of an output file with flags and mode (O_CLOEXEC is added): a foreign link as above is
// refused with -1, errno EPERM and the reason in problem (when given). Links of the user are
// followed as usual.
ZPX_PLATFORM_API int open_output(const std::string& path, int flags, mode_t mode,
                                 std::string* problem = nullptr);

}  // namespace platform
