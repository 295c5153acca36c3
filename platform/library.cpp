#include "platform/library.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "platform/private_files.h"
#include "platform/process.h"
#include "platform/text_util.h"

namespace platform {

std::string shared_object_name(const std::string& name) {
  std::string base = detail::lower(name);
  if (base.size() > 4 && base.compare(base.size() - 4, 4, ".dll") == 0)
    base.resize(base.size() - 4);
  if (base.size() > 3 && base.compare(base.size() - 3, 3, ".so") == 0) base.resize(base.size() - 3);
  if (base.rfind("lib", 0) != 0) base = "lib" + base;
  return base + ".so";
}

namespace {

// Whether a symbol found through a handle is the library's own, not one of its dependencies'.
bool defined_by(void* handle, void* symbol) {
  link_map* map = nullptr;
  Dl_info info{};
  return dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && dladdr(symbol, &info) &&
         info.dli_fbase && reinterpret_cast<ElfW(Addr)>(info.dli_fbase) == map->l_addr;
}

// Why the library's start-up failed, when it says (zpx_library_start_failure: the reason copied
// and terminated within the buffer); empty otherwise.
std::string start_failure(void* handle) {
  using Failure = int (*)(char* text, int size);
  dlerror();
  void* symbol = dlsym(handle, "zpx_library_start_failure");
  if (!symbol || !defined_by(handle, symbol)) return {};
  char text[1024] = {};
  reinterpret_cast<Failure>(symbol)(text, sizeof text);
  text[sizeof text - 1] = '\0';
  return text;
}

// A library that reports its start-up (zpx_library_started, 0 = failed) is released again when
// the start-up failed: loading it failed, for the reason the library gives.
void* started_or_released(void* handle, const std::string& path, std::string& error) {
  using Started = int (*)();
  dlerror();
  void* symbol = dlsym(handle, "zpx_library_started");
  if (!symbol || !defined_by(handle, symbol) || reinterpret_cast<Started>(symbol)() != 0)
    return handle;
  const std::string reason = start_failure(handle);
  dlclose(handle);
  error = "the start-up of " + path + " failed";
  if (!reason.empty()) error += ": " + reason;
  return nullptr;
}

// Loads a library file of ours (found in our folders or named by a path): only when nobody but
// root or the running user can change the file or its folder, since its code runs in this
// process with this process's rights.
void* try_open(const std::string& path, std::string& error) {
  if (path.find('/') != std::string::npos) {
    if (std::string why = untrusted_file_problem(path); !why.empty()) {
      error = why + ": not loaded";
      return nullptr;
    }
  }
  dlerror();
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* e = dlerror();
    if (error.empty() && e) error = e;
    return nullptr;
  }
  return started_or_released(h, path, error);
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The folder of this library's own file.
std::string platform_library_dir() {
  Dl_info info{};
  static const int anchor = 0;
  if (!dladdr(&anchor, &info) || !info.dli_fname) return {};
  const std::string file = info.dli_fname;
  const std::size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

// The folders a library name is searched in before the system's own search: the running
// program's folder, then ZPX_LIBRARY_PATH, then the platform library's own folder.
std::vector<std::string> search_folders() {
  std::vector<std::string> places;
  if (const std::string exe_dir = executable_dir(); !exe_dir.empty()) places.push_back(exe_dir);
  if (const char* paths = trusted_env("ZPX_LIBRARY_PATH")) {
    std::stringstream ss(paths);
    for (std::string dir; std::getline(ss, dir, ':');)
      if (!dir.empty()) places.push_back(dir);
  }
  // The libraries of the system are installed together: the platform library's own folder is
  // searched by name rather than through the system loader's notion of the calling library,
  // which a program's interposed loader (a sanitizer's, for one) changes.
  if (const std::string own_dir = platform_library_dir(); !own_dir.empty())
    places.push_back(own_dir);
  return places;
}

// The file names of a library in one place: the versioned file (lib<name>.so.<major>, what an
// installed runtime holds) before the plain name (the development link, and libraries that carry
// no version).
using FileNames = std::array<std::string, 2>;
FileNames file_names(const std::string& file) { return {file + "." + ZPX_LIBRARY_SOVERSION, file}; }

// The system's search for the versioned name, then the plain one. A versioned file that is found
// but fails to load is the library, and its failure is reported rather than the plain name's.
void* open_from_system(const FileNames& names, std::string& error) {
  std::string versioned_error;
  if (void* h = try_open(names[0], versioned_error)) return h;
  if (void* h = try_open(names[1], error)) return h;
  if (!versioned_error.empty() && versioned_error.find(std::strerror(ENOENT)) == std::string::npos)
    error = versioned_error;
  if (error.empty()) error = "cannot load " + names[1];
  return nullptr;
}

}  // namespace

Library::~Library() { release(); }

Library::Library(Library&& other) noexcept
    : handle_(other.handle_), error_(std::move(other.error_)) {
  other.handle_ = nullptr;
}

Library& Library::operator=(Library&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = other.handle_;
    error_ = std::move(other.error_);
    other.handle_ = nullptr;
  }
  return *this;
}

Library Library::load(const std::string& name) {
  Library lib;
  if (name.empty()) {
    lib.error_ = "empty library name";
    return lib;
  }
  if (name.find('/') != std::string::npos) {
    lib.handle_ = try_open(name, lib.error_);
    return lib;
  }
  const std::string file = shared_object_name(name);
  // The first file found is the library, as the system the libraries come from loads it: a
  // damaged file there fails the load instead of letting a copy elsewhere stand in for it.
  const FileNames names = file_names(file);
  std::string error;
  for (const std::string& dir : search_folders()) {
    for (const std::string& candidate : names) {
      if (!exists(dir + "/" + candidate)) continue;
      lib.handle_ = try_open(dir + "/" + candidate, error);
      if (!lib.handle_) lib.error_ = error;
      return lib;
    }
  }
  lib.handle_ = open_from_system(names, lib.error_);
  return lib;
}

std::string Library::locate(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return exists(name) ? name : std::string();
  const FileNames names = file_names(shared_object_name(name));
  for (const std::string& dir : search_folders()) {
    for (const std::string& candidate : names) {
      const std::string path = dir + "/" + candidate;
      if (!exists(path)) continue;
      char resolved[4096];
      return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
    }
  }
  return {};
}

void* Library::symbol(const std::string& name) {
  if (!handle_) {
    error_ = "library not loaded";
    return nullptr;
  }
  dlerror();
  void* p = dlsym(handle_, name.c_str());
  if (!p) {
    const char* e = dlerror();
    error_ = e ? e : "symbol " + name + " not found";
  }
  return p;
}

std::string Library::path() const {
  if (!handle_) return {};
  link_map* map = nullptr;
  if (dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return {};
  char resolved[4096];
  if (realpath(map->l_name, resolved)) return resolved;
  return map->l_name;
}

void Library::release() {
  if (handle_) {
    dlclose(handle_);
    handle_ = nullptr;
  }
}

}  // namespace platform
