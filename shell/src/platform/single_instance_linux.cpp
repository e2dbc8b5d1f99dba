// One running copy per user and identifier. The lock file plays the named mutex: whoever
// holds it is the running copy. The running copy listens on a local socket, and a second copy
// hands its text over there and waits until it was handled.

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "glib/gobject_ptr.hpp"
#include "platform.hpp"
#include "shell/handover.hpp"

namespace shell::platform {
namespace {

using glib::GErrorOut;
using glib::GErrorPtr;
using glib::GObjectPtr;

// How long either side waits for the other before giving up on a hand-over.
constexpr unsigned handover_timeout_seconds = 5;
// The single byte the running copy writes back once the receiver has taken the text. hand_over
// counts any other reply, or none, as failure.
constexpr char acknowledgement = 1;

// Owns a descriptor and closes it on destruction; -1 means none. A move leaves the source at -1.
// Move-assignment swaps, so the old descriptor is closed when the moved-from object goes.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Reads errno, so call it straight after the failing system call, before anything else can change
// errno.
std::string system_error(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Appends the four bytes lowest first: 0x01020304 becomes 04 03 02 01.
void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The last byte is widened to 32 bits before its shift by 24, so the shifted value is computed as
// unsigned and not in a promoted int.
std::uint32_t get_u32(const std::uint8_t* bytes) {
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (std::uint32_t{bytes[3]} << 24);
}

// A message on the socket: the tag and the length (each 32 bits, little-endian), then the text.
std::string frame_handover(const std::string& text) {
  // The header is always 8 bytes, matching Connection::header, so a 3-byte text gives an 11-byte
  // frame.
  std::string frame;
  put_u32(frame, handover_tag);
  put_u32(frame, static_cast<std::uint32_t>(text.size()));
  return frame + text;
}

// Sends the hand-over and waits for the running copy's word that it was handled.
bool hand_over(const std::string& socket_path, std::string_view handover) {
  FileDescriptor socket_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket_fd) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must hold the path and its NUL. A path that needs more makes the hand-over fail
  // instead of connecting to a cut-short name.
  if (socket_path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  if (::connect(socket_fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return false;
  // Both timeouts bound the hand-over. If the running copy accepts but never reads or answers,
  // send or recv fail after 5 seconds instead of blocking this copy.
  timeval timeout{handover_timeout_seconds, 0};
  ::setsockopt(socket_fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(socket_fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);

  const std::string frame = frame_handover(std::string(handover));
  std::size_t sent = 0;
  while (sent < frame.size()) {
    // send can write part of the frame, so the loop resumes where it stopped. MSG_NOSIGNAL keeps a
    // closed peer from raising SIGPIPE.
    const auto n = ::send(socket_fd.get(), frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  char reply = 0;
  // Only a one-byte reply equal to acknowledgement counts. A closed connection, a timeout or
  // another byte returns false, and the caller then runs alone.
  return ::recv(socket_fd.get(), &reply, 1, 0) == 1 && reply == acknowledgement;
}

class LinuxGuard;

// One accepted connection, read without blocking the main loop and dropped on any oddity.
// GIO's callbacks own it between the reads; finish() ends it.
struct Connection {
  // The connection is retained, not adopted, because the incoming signal does not hand its
  // reference over. This keeps it open after on_incoming returns.
  Connection(LinuxGuard* owner, GSocketConnection* connection)
      : owner(owner), connection(GObjectPtr<GSocketConnection>::retain(connection)) {}
  LinuxGuard* owner;
  GObjectPtr<GSocketConnection> connection;
  // Each connection has its own cancellable, so on_timeout can stop whichever of the two reads is
  // pending.
  GObjectPtr<GCancellable> cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  std::array<std::uint8_t, 8> header{};
  std::vector<std::uint8_t> text;
  // GLib source id of the timeout. It is 0 once the timeout has fired or been removed, so finish
  // removes it only while it is still pending.
  guint timeout_source = 0;
};

// Holds the lock file, and with it the running copy's role, for as long as it lives. It listens on
// the socket and passes each hand-over's text to the receiver from GIO's callbacks.
class LinuxGuard final : public InstanceGuard {
 public:
  LinuxGuard(FileDescriptor lock, HandoverReceiver receiver)
      : receiver_(std::move(receiver)), lock_(std::move(lock)) {}

  // The body runs before the members are destroyed. The service stops and the socket file goes
  // before lock_ closes, so a new copy can claim only after this one has stopped listening.
  ~LinuxGuard() override {
    if (service_) g_socket_service_stop(service_.get());
    if (!socket_path_.empty()) ::unlink(socket_path_.c_str());
  }

  Result<void> listen(const std::string& socket_path) {
    // Under the lock, a socket file left behind is a dead copy's.
    ::unlink(socket_path.c_str());
    GErrorPtr error;
    auto address =
        GObjectPtr<GSocketAddress>::adopt(g_unix_socket_address_new(socket_path.c_str()));
    service_ = GObjectPtr<GSocketService>::adopt(g_socket_service_new());
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service_.get()), address.get(),
                                       G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, nullptr,
                                       nullptr, GErrorOut(error)))
      return fail("cannot listen on " + socket_path + ": " + error->message);
    ::chmod(socket_path.c_str(), 0600);
    // Recorded only once listening worked, so the destructor unlinks only a socket this guard set
    // up.
    socket_path_ = socket_path;
    // The handler receives this guard as its data, so the guard must outlive the service. The
    // destructor stops the service for that reason.
    g_signal_connect(service_.get(), "incoming", G_CALLBACK(on_incoming), this);
    g_socket_service_start(service_.get());
    return {};
  }

  static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*,
                              gpointer data) {
    auto* self = static_cast<LinuxGuard*>(data);
    // Only the same user's copies may hand over.
    GErrorPtr error;
    GObjectPtr<GCredentials> peer = GObjectPtr<GCredentials>::adopt(
        g_socket_get_credentials(g_socket_connection_get_socket(connection), GErrorOut(error)));
    // A peer whose credentials cannot be read counts as another user. Returning TRUE claims the
    // connection without reading anything from it.
    if (!peer || g_credentials_get_unix_user(peer.get(), nullptr) != ::getuid()) return TRUE;

    // The Connection is released to the callbacks, and finish is the only place that deletes it.
    auto* pending = std::make_unique<Connection>(self, connection).release();
    // The timeout runs across both reads, so a peer that sends less than it announced is cut off
    // after 5 seconds.
    pending->timeout_source = g_timeout_add_seconds(handover_timeout_seconds, on_timeout, pending);
    g_input_stream_read_all_async(
        g_io_stream_get_input_stream(G_IO_STREAM(connection)), pending->header.data(),
        pending->header.size(), G_PRIORITY_DEFAULT, pending->cancellable.get(), on_header, pending);
    return TRUE;
  }

 private:
  // Cancelling makes the pending read complete with an error, and its callback then calls finish.
  // The id is zeroed first because returning G_SOURCE_REMOVE already removes the source.
  static gboolean on_timeout(gpointer data) {
    auto* pending = static_cast<Connection*>(data);
    pending->timeout_source = 0;
    g_cancellable_cancel(pending->cancellable.get());
    return G_SOURCE_REMOVE;
  }

  // Takes back ownership and frees the Connection on return. The timeout is removed first so
  // on_timeout can never run on a deleted Connection.
  static void finish(Connection* pending) {
    std::unique_ptr<Connection> owned(pending);
    if (owned->timeout_source) g_source_remove(owned->timeout_source);
    g_io_stream_close(G_IO_STREAM(owned->connection.get()), nullptr, nullptr);
  }

  // read_all fails on an error or a cancellation, and a short count means the peer closed early.
  // Either case ends the connection.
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
    // The header is checked before anything is allocated. A wrong tag, an empty text or a length
    // above max_handover_bytes drops the connection, so no buffer larger than that bound is ever
    // reserved.
    if (tag != handover_tag || length == 0 || length > max_handover_bytes) return finish(pending);
    pending->text.resize(length);
    g_input_stream_read_all_async(G_INPUT_STREAM(stream), pending->text.data(), length,
                                  G_PRIORITY_DEFAULT, pending->cancellable.get(), on_text, pending);
  }

  static void on_text(GObject* stream, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<Connection*>(data);
    if (!read_complete(stream, result, pending->text.size())) return finish(pending);
    // The receiver runs before the acknowledgement is written, so the second copy ends only after
    // its text has been handled.
    pending->owner->receiver_(pending->text);
    // The second copy waits for this word before it ends.
    g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(pending->connection.get())),
                              &acknowledgement, 1, nullptr, nullptr, nullptr);
    finish(pending);
  }

  HandoverReceiver receiver_;
  FileDescriptor lock_;
  GObjectPtr<GSocketService> service_;
  std::string socket_path_;
};

}  // namespace

Result<InstanceClaim> claim_single_instance(const InstanceNames& names, std::string_view handover,
                                            HandoverReceiver receiver) {
  // The lock and the socket sit side by side in the user's runtime folder, under names.guard and
  // names.receiver.
  const std::string base = std::string(g_get_user_runtime_dir()) + "/";
  const std::string lock_path = base + names.guard;
  const std::string socket_path = base + names.receiver;

  // O_NOFOLLOW refuses a link placed at the lock's path. Only the file's lock matters; its
  // contents are never read.
  FileDescriptor lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return fail(system_error("cannot open " + lock_path));
  // LOCK_NB makes a held lock fail at once with EWOULDBLOCK, meaning another copy runs. Any other
  // error fails the claim.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return fail(system_error("cannot lock " + lock_path));
    // Another copy runs. Without its socket this copy goes on alone, with none of its own.
    if (hand_over(socket_path, handover))
      return InstanceClaim{InstanceClaim::Outcome::handed_over, nullptr};
    return InstanceClaim{InstanceClaim::Outcome::alone, nullptr};
  }
  // The lock moves into the guard, so the claim lasts as long as the returned guard. A failed
  // listen drops the guard and with it the lock.
  auto guard = std::make_unique<LinuxGuard>(std::move(lock), std::move(receiver));
  if (auto listening = guard->listen(socket_path); !listening)
    return std::unexpected(listening.error());
  return InstanceClaim{InstanceClaim::Outcome::first, std::move(guard)};
}

}  // namespace shell::platform
