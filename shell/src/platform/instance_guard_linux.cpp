// The guard on Linux. A lock file plays the named mutex: whoever holds it is the running copy,
// which listens on a Unix socket beside it. Both live in the user's runtime folder, which no
// other user may enter; on top of that each side checks the other's user id, so a hand-over
// (directory and arguments) never reaches, or comes from, someone else. Every wait for the
// other side is bounded, and when anything is odd the later copy runs alone rather than not
// at all.

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "file_descriptor.hpp"
#include "gobject_ptr.hpp"
#include "instance_guard.hpp"
#include "shell/handover.hpp"
#include "user_runtime_dir.hpp"

namespace shell::platform {
namespace {

using glib::GErrorOut;
using glib::GErrorPtr;
using glib::GObjectPtr;
using Clock = std::chrono::steady_clock;

constexpr char handled = 1;
constexpr char refused = 2;

std::string system_error(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint32_t get_u32(const std::uint8_t* bytes) {
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (std::uint32_t{bytes[3]} << 24);
}

// A message on the socket: the tag and the length (each 32 bits, little-endian), then the text.
std::string frame_handover(const std::string& text) {
  std::string frame;
  put_u32(frame, handover_tag);
  put_u32(frame, static_cast<std::uint32_t>(text.size()));
  return frame + text;
}

// Sets the socket's time limit for `option` to what is left until `deadline`; false when
// nothing is left (a zero limit would mean none at all).
bool limit_to(int fd, int option, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  timeval limit{static_cast<time_t>(left.count() / 1'000'000),
                static_cast<suseconds_t>(left.count() % 1'000'000)};
  return ::setsockopt(fd, SOL_SOCKET, option, &limit, sizeof limit) == 0;
}

// The later copy's side: reach the running copy, make sure it is the same user's, send, and
// wait for its word. The send limit also bounds connect(), which on a Unix socket waits for
// room in the listener's queue.
GuardClaim hand_over(const std::string& socket_path, const std::string& text,
                     std::chrono::milliseconds time_limit) {
  if (text.size() > max_handover_bytes)
    return HandoverRefused{"the hand-over is longer than any copy accepts"};
  const auto deadline = Clock::now() + time_limit;
  FileDescriptor socket_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket_fd) return RunAlone{system_error("cannot make a socket")};
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof address.sun_path)
    return RunAlone{"the socket path " + socket_path + " is too long"};
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  if (!limit_to(socket_fd.get(), SO_SNDTIMEO, deadline) ||
      ::connect(socket_fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      return RunAlone{"the running copy did not take the connection on " + socket_path +
                      " in time"};
    return RunAlone{system_error("the running copy cannot be reached on " + socket_path)};
  }

  ucred peer{};
  socklen_t peer_size = sizeof peer;
  if (::getsockopt(socket_fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0)
    return RunAlone{system_error("cannot tell who listens on " + socket_path)};
  if (peer.uid != ::getuid())
    return RunAlone{"the copy listening on " + socket_path + " belongs to another user"};

  const std::string frame = frame_handover(text);
  std::size_t sent = 0;
  while (sent < frame.size()) {
    if (!limit_to(socket_fd.get(), SO_SNDTIMEO, deadline))
      return RunAlone{"the running copy did not read the hand-over in time"};
    const auto n = ::send(socket_fd.get(), frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return RunAlone{"the running copy did not read the hand-over in time"};
    if (n <= 0) break;  // it may have turned the hand-over down halfway; its word says
    sent += static_cast<std::size_t>(n);
  }
  char reply = 0;
  if (!limit_to(socket_fd.get(), SO_RCVTIMEO, deadline))
    return RunAlone{"the running copy did not answer the hand-over in time"};
  if (::recv(socket_fd.get(), &reply, 1, 0) != 1)
    return RunAlone{"the running copy did not answer the hand-over"};
  if (reply == refused) return HandoverRefused{"the running copy turned the hand-over down"};
  if (reply != handled) return RunAlone{"the running copy gave an unknown answer"};
  return HandedOver{};
}

class LinuxGuard;

// One accepted connection, read without blocking the main loop and dropped on any oddity.
// GIO's callbacks own it between the reads; finish() ends it.
struct Connection {
  Connection(LinuxGuard* owner, GSocketConnection* connection)
      : owner(owner), connection(GObjectPtr<GSocketConnection>::retain(connection)) {}
  LinuxGuard* owner;
  GObjectPtr<GSocketConnection> connection;
  GObjectPtr<GCancellable> cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  std::array<std::uint8_t, 8> header{};
  std::vector<std::uint8_t> text;
  guint timeout_source = 0;
};

// The running copy's side: the held lock and the listening socket.
class LinuxGuard final : public InstanceGuard {
 public:
  LinuxGuard(FileDescriptor lock, HandoverReceiver receive, std::chrono::milliseconds time_limit)
      : lock_(std::move(lock)), receive_(std::move(receive)), time_limit_(time_limit) {}

  ~LinuxGuard() override {
    if (service_) g_socket_service_stop(service_.get());
    if (!socket_path_.empty()) ::unlink(socket_path_.c_str());
  }

  std::optional<std::string> listen(const std::string& socket_path) {
    // Under the lock, a socket file left behind is a dead copy's.
    ::unlink(socket_path.c_str());
    GErrorPtr error;
    auto address =
        GObjectPtr<GSocketAddress>::adopt(g_unix_socket_address_new(socket_path.c_str()));
    service_ = GObjectPtr<GSocketService>::adopt(g_socket_service_new());
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service_.get()), address.get(),
                                       G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, nullptr,
                                       nullptr, GErrorOut(error)))
      return "cannot listen on " + socket_path + ": " + error->message;
    ::chmod(socket_path.c_str(), 0600);
    socket_path_ = socket_path;
    g_signal_connect(service_.get(), "incoming", G_CALLBACK(on_incoming), this);
    g_socket_service_start(service_.get());
    return std::nullopt;
  }

 private:
  static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*,
                              gpointer data) {
    auto* self = static_cast<LinuxGuard*>(data);
    // Only the same user's copies may hand over.
    GErrorPtr error;
    GObjectPtr<GCredentials> peer = GObjectPtr<GCredentials>::adopt(
        g_socket_get_credentials(g_socket_connection_get_socket(connection), GErrorOut(error)));
    if (!peer || g_credentials_get_unix_user(peer.get(), nullptr) != ::getuid()) return TRUE;

    auto* pending = std::make_unique<Connection>(self, connection).release();
    pending->timeout_source =
        g_timeout_add(static_cast<guint>(self->time_limit_.count()), on_timeout, pending);
    g_input_stream_read_all_async(
        g_io_stream_get_input_stream(G_IO_STREAM(connection)), pending->header.data(),
        pending->header.size(), G_PRIORITY_DEFAULT, pending->cancellable.get(), on_header, pending);
    return TRUE;
  }

  static gboolean on_timeout(gpointer data) {
    auto* pending = static_cast<Connection*>(data);
    pending->timeout_source = 0;
    g_cancellable_cancel(pending->cancellable.get());
    return G_SOURCE_REMOVE;
  }

  static void answer(Connection* pending, char word) {
    g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(pending->connection.get())),
                              &word, 1, nullptr, nullptr, nullptr);
  }

  static void finish(Connection* pending) {
    std::unique_ptr<Connection> owned(pending);
    if (owned->timeout_source) g_source_remove(owned->timeout_source);
    g_io_stream_close(G_IO_STREAM(owned->connection.get()), nullptr, nullptr);
  }

  static bool read_complete(GObject* stream, GAsyncResult* result, std::size_t wanted) {
    gsize read = 0;
    return g_input_stream_read_all_finish(G_INPUT_STREAM(stream), result, &read, nullptr) &&
           read == wanted;
  }

  static void on_header(GObject* stream, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<Connection*>(data);
    if (!read_complete(stream, result, pending->header.size())) return finish(pending);
    const auto tag = get_u32(pending->header.data());
    const auto length = get_u32(pending->header.data() + 4);
    if (tag != handover_tag || length == 0 || length > max_handover_bytes) {
      // A copy of ours that is told no ends instead of running beside us.
      answer(pending, refused);
      return finish(pending);
    }
    pending->text.resize(length);
    g_input_stream_read_all_async(G_INPUT_STREAM(stream), pending->text.data(), length,
                                  G_PRIORITY_DEFAULT, pending->cancellable.get(), on_text, pending);
  }

  static void on_text(GObject* stream, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<Connection*>(data);
    if (!read_complete(stream, result, pending->text.size())) return finish(pending);
    if (pending->owner->receive_) pending->owner->receive_(pending->text);
    // The later copy waits for this word before it ends.
    answer(pending, handled);
    finish(pending);
  }

  FileDescriptor lock_;
  HandoverReceiver receive_;
  std::chrono::milliseconds time_limit_;
  GObjectPtr<GSocketService> service_;
  std::string socket_path_;
};

}  // namespace

GuardClaim claim_instance(std::string_view identifier,
                          const std::function<std::string()>& handover_text,
                          HandoverReceiver receive, std::chrono::milliseconds time_limit) {
  auto folder = user_runtime_dir(identifier);
  if (!folder) return RunAlone{folder.error().text};
  const std::string base = (folder->path / identifier).string();
  const std::string lock_path = base + std::string(guard_suffix);
  const std::string socket_path = base + std::string(channel_suffix);

  // Not through a link: whoever placed one would choose the file we lock and write beside.
  FileDescriptor lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return RunAlone{system_error("cannot open the lock " + lock_path)};
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return RunAlone{system_error("cannot lock " + lock_path)};
    return hand_over(socket_path, handover_text(), time_limit);
  }
  auto guard = std::make_unique<LinuxGuard>(std::move(lock), std::move(receive), time_limit);
  // Dropping the guard lets the lock go, so that a later copy may take it and listen.
  if (auto trouble = guard->listen(socket_path)) return RunAlone{*trouble};
  return guard;
}

}  // namespace shell::platform
