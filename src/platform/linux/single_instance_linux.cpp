// Linux single-instance service: flock() on a lock file in place of a named
// mutex, a Unix stream socket watched by the GLib main loop in place of the
// hand-off window.
#include "platform/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/files.h"
#include "platform/linux/single_instance_linux.h"
#include "platform/paths.h"

namespace velmora::platform {
namespace single_instance {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kHeaderSize = 12;  // dwData (8) + cbData (4)
constexpr unsigned kReadTimeoutMs = 10000;

bool make_address(const fs::path& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const std::string& s = path.native();
    if (s.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
    return true;
}

std::uint64_t read_le(const unsigned char* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void write_le(std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

Result<fs::path> private_folder(const fs::path& dir) {
    const uid_t uid = getuid();
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail("cannot create " + dir.string() + ": " + system_error_text(errno));
    // O_NOFOLLOW: a symbolic link planted by someone else is refused, not followed.
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail("refusing " + dir.string() + ": " + system_error_text(errno));
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid;
    if (ok && (st.st_mode & 077) != 0) ok = fchmod(fd, 0700) == 0;
    ::close(fd);
    if (!ok) return fail("refusing " + dir.string() + ": not a private folder of this user");
    return dir;
}

bool first_usable_runtime_dir(const char* xdg_runtime_dir, const fs::path& tmp_base, const Result<fs::path>& data_folder,
                              std::string_view identifier, const std::function<bool(const fs::path&)>& use) {
    const uid_t uid = getuid();
    if (xdg_runtime_dir && xdg_runtime_dir[0] == '/') {
        struct stat st {};
        if (stat(xdg_runtime_dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 0777) == 0700 &&
            use(fs::path(xdg_runtime_dir)))
            return true;
    }
    if (auto tmp = private_folder(tmp_base / (std::string(identifier) + "-" + std::to_string(uid))); tmp && use(*tmp))
        return true;
    // Anyone can create the /tmp name first; the data folder is the user's own.
    if (!data_folder || !prepare_data_folder(*data_folder)) return false;
    auto own = private_folder(*data_folder / "instance");
    return own && use(*own);
}

fs::path lock_path(const fs::path& dir, std::string_view identifier) { return dir / (std::string(identifier) + "-sim"); }
fs::path socket_path(const fs::path& dir, std::string_view identifier) { return dir / (std::string(identifier) + "-sic"); }

Result<LockAttempt> try_lock(const fs::path& path) {
    // Close-on-exec everywhere: a server child must never keep the lock (or
    // the socket) alive after this process has gone.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail("cannot open " + path.string() + ": " + system_error_text(errno));
    int rc;
    do rc = flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc == 0) return LockAttempt{fd, false};
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return LockAttempt{-1, true};
    return fail("cannot lock " + path.string() + ": " + system_error_text(err));
}

void release_lock(int fd) {
    if (fd < 0) return;
    flock(fd, LOCK_UN);
    ::close(fd);
}

bool peer_is_own_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
    return cred.uid == getuid();
}

// ---------------------------------------------------------------------------
// Listener. Everything but close() runs on the thread of `context`; close()
// may come from any thread, so all state is under one mutex, and callbacks
// find their connection by id rather than by pointer.

struct Connection {
    int fd = -1;
    std::string buffer;
    std::size_t expected = kHeaderSize;  // grows to header + cbData once the header is in
    GSource* io = nullptr;
    GSource* timer = nullptr;
};

struct HandoffListener::Impl : std::enable_shared_from_this<Impl> {
    std::mutex mutex;
    bool closed = false;
    int listen_fd = -1;
    fs::path path;
    dev_t dev = 0;
    ino_t ino = 0;
    GMainContext* context = nullptr;
    GSource* accept_source = nullptr;
    std::map<std::uint64_t, Connection> connections;
    std::uint64_t next_id = 1;
    Deliver deliver;
    std::function<bool()> accepting;

    void attach(GSource* source, GSourceFunc fn, std::uint64_t id);
    void drop(std::uint64_t id);  // mutex held
    gboolean on_accept();
    gboolean on_readable(std::uint64_t id);
    gboolean on_timeout(std::uint64_t id);
};

namespace {

struct SourceRef {
    std::shared_ptr<HandoffListener::Impl> impl;
    std::uint64_t id;
};

void destroy_source(GSource*& source) {
    if (!source) return;
    g_source_destroy(source);
    g_source_unref(source);
    source = nullptr;
}

}  // namespace

void HandoffListener::Impl::attach(GSource* source, GSourceFunc fn, std::uint64_t id) {
    g_source_set_callback(source, fn, new SourceRef{shared_from_this(), id},
                          [](gpointer p) { delete static_cast<SourceRef*>(p); });
    g_source_attach(source, context);
}

void HandoffListener::Impl::drop(std::uint64_t id) {
    auto it = connections.find(id);
    if (it == connections.end()) return;
    destroy_source(it->second.io);
    destroy_source(it->second.timer);
    ::close(it->second.fd);
    connections.erase(it);
}

gboolean HandoffListener::Impl::on_accept() {
    std::lock_guard lock(mutex);
    if (closed) return G_SOURCE_REMOVE;
    for (;;) {
        int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            break;  // EAGAIN, or out of descriptors: try again on the next wake-up
        }
        // Only our own user may bring the window forward.
        if (!peer_is_own_user(fd)) {
            ::close(fd);
            continue;
        }
        std::uint64_t id = next_id++;
        Connection& c = connections[id];
        c.fd = fd;
        c.io = g_unix_fd_source_new(fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR));
        attach(c.io, G_SOURCE_FUNC(+[](gint, GIOCondition, gpointer p) -> gboolean {
                   auto* ref = static_cast<SourceRef*>(p);
                   return ref->impl->on_readable(ref->id);
               }),
               id);
        // A peer that stalls mid-message is not kept forever.
        c.timer = g_timeout_source_new(kReadTimeoutMs);
        attach(c.timer, +[](gpointer p) -> gboolean {
            auto* ref = static_cast<SourceRef*>(p);
            return ref->impl->on_timeout(ref->id);
        }, id);
    }
    return G_SOURCE_CONTINUE;
}

gboolean HandoffListener::Impl::on_timeout(std::uint64_t id) {
    std::lock_guard lock(mutex);
    drop(id);
    return G_SOURCE_REMOVE;
}

gboolean HandoffListener::Impl::on_readable(std::uint64_t id) {
    std::optional<Handoff> handoff;
    Deliver deliver_copy;
    std::function<bool()> accepting_copy;
    {
        std::lock_guard lock(mutex);
        auto it = connections.find(id);
        if (closed || it == connections.end()) return G_SOURCE_REMOVE;
        Connection& c = it->second;
        while (c.buffer.size() < c.expected) {
            char chunk[65536];
            std::size_t want = std::min(sizeof chunk, c.expected - c.buffer.size());
            ssize_t n = recv(c.fd, chunk, want, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
            if (n <= 0) {  // closed or failed before the message was complete
                drop(id);
                return G_SOURCE_REMOVE;
            }
            c.buffer.append(chunk, static_cast<std::size_t>(n));
            if (c.expected == kHeaderSize && c.buffer.size() == kHeaderSize) {
                auto cb = static_cast<std::uint32_t>(read_le(reinterpret_cast<const unsigned char*>(c.buffer.data()) + 8, 4));
                if (cb > kMaxPayload) {
                    drop(id);
                    return G_SOURCE_REMOVE;
                }
                c.expected = kHeaderSize + cb;
                c.buffer.reserve(c.expected);
            }
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(c.buffer.data());
        handoff = decode_handoff_payload(read_le(bytes, 8), bytes + kHeaderSize, c.buffer.size() - kHeaderSize);
        c.buffer.clear();
        c.buffer.shrink_to_fit();
        // The message is complete: no more reads, no more time limit.
        destroy_source(c.timer);
        deliver_copy = deliver;
        accepting_copy = accepting;
    }
    // Outside the lock: the callback may take its time or close the listener.
    // While the instance closes the hand-off is answered 0, not acted on.
    const bool accepted = !accepting_copy || accepting_copy();
    if (accepted && handoff && deliver_copy) deliver_copy(std::move(*handoff));
    std::lock_guard lock(mutex);
    auto it = connections.find(id);
    if (it != connections.end()) {
        const char answer = accepted ? 1 : 0;
        (void)send(it->second.fd, &answer, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        drop(id);
    }
    return G_SOURCE_REMOVE;
}

Result<std::shared_ptr<HandoffListener>> HandoffListener::start(const fs::path& path, Deliver deliver,
                                                                GMainContext* context, std::function<bool()> accepting) {
    sockaddr_un addr{};
    if (!make_address(path, addr)) return fail("socket path too long: " + path.string());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail("socket: " + system_error_text(errno));
    // Left behind by an instance that crashed; we hold the lock, so no live
    // instance can be using it.
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, SOMAXCONN) != 0) {
        int err = errno;
        ::close(fd);
        return fail("cannot listen on " + path.string() + ": " + system_error_text(err));
    }
    chmod(path.c_str(), 0600);  // the folder is private already; this too
    auto impl = std::make_shared<Impl>();
    impl->listen_fd = fd;
    impl->path = path;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) impl->dev = st.st_dev, impl->ino = st.st_ino;
    impl->context = context;
    impl->deliver = std::move(deliver);
    impl->accepting = std::move(accepting);
    impl->accept_source = g_unix_fd_source_new(fd, G_IO_IN);
    impl->attach(impl->accept_source, G_SOURCE_FUNC(+[](gint, GIOCondition, gpointer p) -> gboolean {
                     return static_cast<SourceRef*>(p)->impl->on_accept();
                 }),
                 0);
    return std::shared_ptr<HandoffListener>(new HandoffListener(std::move(impl)));
}

void HandoffListener::close() {
    std::lock_guard lock(impl_->mutex);
    if (impl_->closed) return;
    impl_->closed = true;
    destroy_source(impl_->accept_source);
    while (!impl_->connections.empty()) impl_->drop(impl_->connections.begin()->first);
    // Remove the file only if it is still the one we bound.
    struct stat st {};
    if (stat(impl_->path.c_str(), &st) == 0 && st.st_dev == impl_->dev && st.st_ino == impl_->ino)
        unlink(impl_->path.c_str());
    ::close(impl_->listen_fd);
    impl_->listen_fd = -1;
    impl_->deliver = nullptr;  // drops what the callback holds (the application handle)
    impl_->accepting = nullptr;
}

HandoffListener::~HandoffListener() { close(); }

// ---------------------------------------------------------------------------
// Sender.

Result<void> send_handoff(const fs::path& path, std::uint64_t dw_data, std::string_view payload,
                          const SendTiming& timing) {
    using Clock = std::chrono::steady_clock;
    const std::string gave_up = "single_instance failed to forward arguments to the running instance within " +
                                std::to_string(timing.answer_timeout.count()) + "ms (error ";
    sockaddr_un addr{};
    int fd = -1;
    if (make_address(path, addr)) {
        for (int attempt = 0; attempt < timing.connect_tries; ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(timing.connect_interval);
            fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) break;
            if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        return fail("single_instance detected an existing instance lock, but the running instance was not reachable within " +
                    std::to_string(timing.connect_tries * timing.connect_interval.count()) + "ms");
    }

    std::string message;
    message.reserve(kHeaderSize + payload.size());
    write_le(message, dw_data, 8);
    write_le(message, static_cast<std::uint32_t>(payload.size()), 4);
    message.append(payload);

    const auto deadline = Clock::now() + timing.answer_timeout;
    auto wait_for = [&](short events) -> int {  // 0 when ready, else an errno value
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return ETIMEDOUT;
            pollfd p{fd, events, 0};
            int rc = poll(&p, 1, static_cast<int>(left));
            if (rc < 0 && errno == EINTR) continue;
            if (rc < 0) return errno;
            if (rc > 0) return 0;
        }
    };

    int err = 0;
    std::size_t sent = 0;
    while (err == 0 && sent < message.size()) {
        ssize_t n = send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n > 0) sent += static_cast<std::size_t>(n);
        else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) err = wait_for(POLLOUT);
        else if (n < 0 && errno != EINTR) err = errno;
    }
    while (err == 0) {
        err = wait_for(POLLIN);
        if (err != 0) break;
        char answer = 0;
        ssize_t n = recv(fd, &answer, 1, 0);
        if (n == 1 && answer != 1) {
            ::close(fd);
            return fail("single_instance: the running instance is closing and did not take the hand-off");
        }
        if (n == 1) break;
        if (n == 0) err = ECONNRESET;  // closed without an answer: refused or gone
        else if (errno != EINTR && errno != EAGAIN) err = errno;
    }
    ::close(fd);
    if (err != 0) return fail(gave_up + std::to_string(err) + ")");
    return {};
}

namespace {

// A start that could not hand over (the running instance is closing, or
// unreachable) waits for it to let go of the lock; false when it does not
// within `limit`.
bool wait_for_lock(const fs::path& path, std::chrono::milliseconds limit, LockAttempt& lock) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto attempt = try_lock(path);
        if (attempt && !attempt->held_elsewhere) {
            lock = *attempt;
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

}  // namespace single_instance

InstanceRole acquire_single_instance(const AppHandle& app, std::string_view identifier,
                                     SecondInstanceCallback on_second_instance, std::chrono::milliseconds lock_wait) {
    using namespace single_instance;
    // The first folder where the lock can be used at all decides; without
    // one there is no way to tell the instances apart.
    fs::path dir;
    std::optional<LockAttempt> lock;
    const auto xdg_runtime_dir = env_var("XDG_RUNTIME_DIR");
    first_usable_runtime_dir(xdg_runtime_dir ? xdg_runtime_dir->c_str() : nullptr, "/tmp", local_data_folder(identifier), identifier,
                             [&](const fs::path& candidate) {
                                 auto attempt = try_lock(lock_path(candidate, identifier));
                                 if (!attempt) return false;
                                 dir = candidate;
                                 lock = *attempt;
                                 return true;
                             });
    if (!lock) return InstanceRole::FirstWithoutLock;

    if (lock->held_elsewhere) {
        auto cwd = current_folder();
        std::string payload = build_handoff_payload(cwd ? cwd->string() : std::string(), command_line());
        // A failed hand-off is not shown to anyone; the exit code stays 0.
        if (send_handoff(socket_path(dir, identifier), kHandoffNulSeparated, payload)) return InstanceRole::HandedOver;
        // Not taken (the running instance is closing, or does not answer):
        // once it has let go of the lock, this start is the first.
        if (!wait_for_lock(lock_path(dir, identifier), lock_wait, *lock)) return InstanceRole::HandedOver;
    }

    auto listener = HandoffListener::start(
        socket_path(dir, identifier),
        [app, callback = std::move(on_second_instance)](Handoff handoff) {
            if (callback) callback(app, handoff.args, handoff.cwd);
        },
        nullptr, [app] { return !app.closing(); });
    // Without a listener later starts find the lock, give up after their
    // connection attempts and end; this instance runs on regardless.
    std::shared_ptr<HandoffListener> held = listener ? *listener : nullptr;
    const int lock_fd = lock->fd;
    // The socket goes first, while the lock still guards its file; the lock
    // last, so that a newer instance never has its socket removed by us.
    app.add_exit_resource([held, lock_fd] {
        if (held) held->close();
        release_lock(lock_fd);
    });
    return InstanceRole::First;
}

}  // namespace velmora::platform
