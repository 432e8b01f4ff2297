// Pieces of the Linux single-instance service, exposed for tests: the
// runtime folder, the instance lock, the hand-off listener and sender.
//
// The lock file <runtime dir>/<identifier>-sim is flock()ed by the first
// instance and never deleted. The first instance listens on the Unix stream
// socket <runtime dir>/<identifier>-sic. A message is dwData (8 bytes,
// little-endian), cbData (4 bytes, little-endian) and cbData payload bytes;
// the receiver answers one byte, 1, after its callback has run.
#pragma once

#include <glib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "common/handoff_payload.h"
#include "common/result.h"

namespace velmora::platform::single_instance {

// A bigger announced payload is refused without reading it.
inline constexpr std::uint32_t kMaxPayload = kMaxHandoffPayloadBytes;

// `dir` as a private folder of this user: created with mode 0700 when
// missing, refused unless it is a real folder (not a symbolic link) owned by
// this user; group/other bits on it are removed.
Result<std::filesystem::path> private_folder(const std::filesystem::path& dir);

// Calls `use` with each folder usable for the lock and the socket, best
// first, until it returns true (then true): `xdg_runtime_dir` when it is set,
// absolute, a folder owned by this user and of mode 0700;
// <tmp_base>/<identifier>-<uid> as a private folder; and, because anyone may
// have created that name first, <data_folder>/instance as a private folder.
// A folder is created only when the ones before it were of no use.
bool first_usable_runtime_dir(const char* xdg_runtime_dir, const std::filesystem::path& tmp_base,
                              const Result<std::filesystem::path>& data_folder, std::string_view identifier,
                              const std::function<bool(const std::filesystem::path&)>& use);

std::filesystem::path lock_path(const std::filesystem::path& dir, std::string_view identifier);
std::filesystem::path socket_path(const std::filesystem::path& dir, std::string_view identifier);

// An exclusive flock() on the lock file, taken without waiting.
struct LockAttempt {
    int fd = -1;                  // held by this process when >= 0
    bool held_elsewhere = false;  // another process holds it
};
Result<LockAttempt> try_lock(const std::filesystem::path& path);
void release_lock(int fd);

// True when the peer of a connected Unix socket runs as this process's user.
bool peer_is_own_user(int fd);

// The first instance's end: accepts connections of this user's processes,
// reads one message from each (bounded in size and in time), decodes it and
// hands it to `deliver` on the thread that runs `context`, then answers 1.
class HandoffListener {
public:
    using Deliver = std::function<void(Handoff)>;

    // Removes a stale socket file (the caller holds the lock), binds,
    // listens and attaches to `context` (nullptr: the default context, which
    // the UI thread runs). While `accepting` says false (the instance is
    // closing), a message is answered 0 and not delivered.
    static Result<std::shared_ptr<HandoffListener>> start(const std::filesystem::path& socket_path, Deliver deliver,
                                                          GMainContext* context = nullptr,
                                                          std::function<bool()> accepting = nullptr);

    // Any thread; idempotent. Detaches from the loop, closes every
    // connection and the socket and removes the socket file.
    void close();
    ~HandoffListener();

    struct Impl;

private:
    explicit HandoffListener(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

struct SendTiming {
    int connect_tries = 40;
    std::chrono::milliseconds connect_interval{25};
    std::chrono::milliseconds answer_timeout{10000};
};

// The second instance's end: connects (retrying), sends one message and
// waits for the answer byte; an answer other than 1 (the running instance
// is closing) is a failure too. The error text is the warning-level
// diagnostic.
Result<void> send_handoff(const std::filesystem::path& socket_path, std::uint64_t dw_data, std::string_view payload,
                          const SendTiming& timing = {});

}  // namespace velmora::platform::single_instance
