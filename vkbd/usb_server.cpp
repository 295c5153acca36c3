#include "vkbd/usb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <sstream>
#include <vector>

#include "platform/named.h"
#include "platform/private_files.h"
#include "vkbd/usb_wire.h"

namespace vkbd {

namespace w = usb_wire;

struct UsbServer::Peer {
  int fd = -1;
  std::mutex send;
  std::thread thread;
  std::atomic<bool> done{false};
  // Joined by whoever drops it from the list of peers, never by itself.
  ~Peer() {
    if (fd >= 0) ::close(fd);
  }
};

namespace {

sockaddr_un address_of(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  path.copy(a.sun_path, sizeof a.sun_path - 1);
  return a;
}

// A server answers on the path.
bool served(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un a = address_of(path);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Why the folder may not hold the socket: it must be a folder of the user that nobody else may
// enter, so that nobody else can put a socket of theirs at our name or reach ours. Empty when it
// may.
std::string folder_problem(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return dir + ": " + std::strerror(errno);
  std::string why = platform::private_object_problem(fd, dir);
  ::close(fd);
  return why;
}

// The folder of the socket, made private to the user when it is missing.
std::string private_folder(const std::string& path) {
  const std::string dir = path.substr(0, path.rfind('/'));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return dir + ": " + std::strerror(errno);
  return folder_problem(dir);
}

// Removes a socket file left by an ended server of the user; a file of another user is not
// touched. Empty when the name is free.
std::string free_name(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (st.st_uid != ::geteuid()) return path + " belongs to " + platform::user_text(st.st_uid);
  if (!S_ISSOCK(st.st_mode)) return path + " is not a socket";
  ::unlink(path.c_str());
  return {};
}

// A socket listening on the path, private to the user.
int listen_on(const std::string& path, std::string* error) {
  if (served(path)) {
    *error = "a keyboard is already served on " + path;
    return -1;
  }
  std::string why = private_folder(path);
  if (why.empty()) why = free_name(path);
  if (!why.empty()) {
    *error = why + ": not opened";
    return -1;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a = address_of(path);
  // The socket file gets its mode after bind and before listen: until the socket listens no one
  // can connect, whatever mode the process's mask gave the file (the mask is left alone, other
  // threads of the process create files with it).
  const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  const bool private_file = bound && ::chmod(path.c_str(), 0600) == 0;
  if (!private_file || ::listen(fd, 16) != 0) {
    *error = "cannot listen on " + path;
    if (bound) ::unlink(path.c_str());
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// A key code in hexadecimal with an optional "e0" before it.
bool key_code(std::istringstream& in, std::uint8_t& code, bool& extended) {
  std::string a, b;
  in >> a >> b;
  extended = a == "e0" || a == "E0";
  const std::string& hex = extended ? b : a;
  if (hex.empty() || hex.size() > 2 || (!extended && !b.empty())) return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(hex.c_str(), &end, 16);
  code = static_cast<std::uint8_t>(v);
  return *end == '\0';
}

std::vector<std::string> tracks_of(const std::string& text) {
  std::vector<std::string> t(3);
  std::size_t i = 0;
  for (char c : text) {
    if (c == '|' && i < 2)
      ++i;
    else
      t[i] += c;
  }
  return t;
}

}  // namespace

std::string usb_socket_path() {
  const std::string name = "zpx-kbdsim-" + std::to_string(::getuid()) + "-" +
                           platform::named_object_namespace() + ".sock";
  // The user's runtime folder when it is private to the user, else a folder of the user's own
  // in /tmp.
  const char* runtime = platform::trusted_env("XDG_RUNTIME_DIR");
  std::string dir = runtime && *runtime && folder_problem(runtime).empty()
                        ? std::string(runtime)
                        : "/tmp/zpx-" + std::to_string(::geteuid());
  if (dir.size() + name.size() + 1 >= sizeof(sockaddr_un::sun_path))
    dir = "/tmp/zpx-" + std::to_string(::geteuid());
  return dir + "/" + name;
}

std::unique_ptr<UsbServer> UsbServer::open(Config config, std::string state_path,
                                           std::string* error) {
  std::string why;
  std::unique_ptr<UsbServer> s(new UsbServer);
  auto objects = UsbObjects::create(&why);
  if (objects) s->path_ = usb_socket_path();
  if (objects) s->listen_ = listen_on(s->path_, &why);
  if (s->listen_ < 0 || ::pipe2(s->wake_, O_CLOEXEC) != 0) {
    if (error) *error = why.empty() ? "cannot make a pipe" : why;
    return nullptr;
  }
  UsbServer* self = s.get();
  s->station_ =
      std::make_unique<UsbStation>(std::move(config), std::move(state_path), std::move(objects),
                                   [self](std::uint8_t b) { self->typed(b); });
  return s;
}

UsbServer::~UsbServer() {
  shut_down();
  station_.reset();
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

void UsbServer::stop() {
  const char c = 0;
  if (wake_[1] >= 0) (void)!::write(wake_[1], &c, 1);
}

void UsbServer::serve(int input, std::ostream& errors) {
  acceptor_ = std::thread([this] { accept_peers(); });
  std::string pending;
  for (;;) {
    pollfd p[2] = {{wake_[0], POLLIN, 0}, {input, POLLIN, 0}};
    if (::poll(p, input >= 0 ? 2 : 1, -1) < 0) continue;
    if (p[0].revents) break;
    if (p[1].revents && !read_lines(input, pending, errors)) break;
  }
  shut_down();
}

// Performs the complete lines that arrived; false after "quit". At the end of the input the
// reading ends (input becomes -1), the serving does not.
bool UsbServer::read_lines(int& input, std::string& pending, std::ostream& errors) {
  char buf[512];
  const ssize_t n = ::read(input, buf, sizeof buf);
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) {
    input = -1;
    return true;
  }
  pending.append(buf, static_cast<std::size_t>(n));
  for (std::size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
    std::string line = pending.substr(0, eol);
    pending.erase(0, eol + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const Line r = perform(line);
    if (r == Line::kQuit) return false;
    if (r == Line::kBad) errors << "zpx-kbdsim: not understood: " << line << std::endl;
  }
  return true;
}

UsbServer::Line UsbServer::perform(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  std::uint8_t code = 0;
  bool ext = false;
  if (verb.empty() || verb[0] == '#') return Line::kDone;
  if (verb == "quit") return Line::kQuit;
  if (verb == "key" || verb == "release" || verb == "tap") {
    if (!key_code(in, code, ext)) return Line::kBad;
    if (verb != "release") station_->press_key(code, ext);
    if (verb != "key") station_->release_key(code, ext);
  } else if (verb == "card") {
    std::string rest;
    std::getline(in >> std::ws, rest);
    auto t = tracks_of(rest);
    station_->swipe(t[0], t[1], t[2]);
  } else if (verb == "keylock") {
    int n = 0;
    std::string more;
    if (!(in >> n) || (in >> more)) return Line::kBad;
    station_->turn_keylock(n);
  } else if (verb == "scan" || verb == "replug") {
    verb == "scan" ? station_->scan() : station_->replug();
  } else if (verb == "rekey") {
    int n = 0;
    std::string more;
    if (!(in >> n) || (in >> more) || n < 0 || n > 15) return Line::kBad;
    station_->request_rekey(static_cast<std::uint8_t>(n));
  } else if (verb == "renew" || verb == "handshake") {
    verb == "renew" ? station_->renew_box() : station_->request_handshake();
  } else {
    return Line::kBad;
  }
  return Line::kDone;
}

void UsbServer::accept_peers() {
  for (;;) {
    const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // shut down
    }
    if (!w::same_user(fd)) {
      ::close(fd);
      continue;
    }
    auto peer = std::make_shared<Peer>();
    peer->fd = fd;
    std::lock_guard lock(mutex_);
    peers_.remove_if([](const std::shared_ptr<Peer>& p) {
      if (!p->done) return false;
      p->thread.join();
      return true;
    });
    peers_.push_back(peer);
    peer->thread = std::thread([this, peer] { serve_peer(peer); });
  }
}

void UsbServer::serve_peer(const std::shared_ptr<Peer>& peer) {
  std::uint8_t type = 0;
  std::vector<std::uint8_t> bytes;
  while (w::read_frame(peer->fd, type, bytes)) {
    if (type != w::kCommand) continue;
    // The scan codes typed in answer go to this peer: the next command waits until they are out.
    std::lock_guard one(command_);
    {
      std::lock_guard lock(mutex_);
      sender_ = peer;
    }
    const std::uint8_t result = station_->command(bytes.data(), bytes.size()) ? 0 : 1;
    {
      std::lock_guard lock(peer->send);
      if (!w::write_frame(peer->fd, w::kResult, &result, 1)) break;
    }
    station_->wait_reported();
  }
  peer->done = true;
}

void UsbServer::typed(std::uint8_t scan) {
  std::shared_ptr<Peer> to;
  {
    std::lock_guard lock(mutex_);
    to = sender_;
  }
  if (!to || to->done) return;
  std::lock_guard lock(to->send);
  w::write_frame(to->fd, w::kTyped, &scan, 1);
}

void UsbServer::shut_down() {
  if (listen_ >= 0) {
    ::shutdown(listen_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    ::close(listen_);
    listen_ = -1;
    ::unlink(path_.c_str());
  }
  std::list<std::shared_ptr<Peer>> peers;
  {
    std::lock_guard lock(mutex_);
    peers.swap(peers_);
    sender_.reset();
  }
  for (auto& p : peers) ::shutdown(p->fd, SHUT_RDWR);
  for (auto& p : peers)
    if (p->thread.joinable()) p->thread.join();
}

}  // namespace vkbd
