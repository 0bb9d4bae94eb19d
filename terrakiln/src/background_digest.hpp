#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "bytes.hpp"
#include "result.hpp"
#include "sha256.hpp"

namespace terrakiln {

// SHA-256 of bytes that are still arriving, computed on a thread of its own: a large archive is
// hashed while the rest of it is read and while it is scanned, so hashing, the slowest step of
// loading, overlaps everything else instead of following it.
class BackgroundDigest {
  public:
    BackgroundDigest();
    BackgroundDigest(const BackgroundDigest&) = delete;
    BackgroundDigest& operator=(const BackgroundDigest&) = delete;
    // Stops without hashing what is still queued and waits for the thread, so the bytes handed
    // over may be freed once the owner is gone.
    ~BackgroundDigest();

    // Queues the next stretch of the input; its bytes must stay valid until finish() returns or
    // the owner is gone.
    void add(ByteView bytes);
    // Waits until everything queued is hashed; the digest as 64 lowercase hex characters.
    Result<std::string> finish();

  private:
    void run();

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<ByteView> queue_;
    bool closed_ = false;     // no more input: finish or abandon
    bool abandoned_ = false;  // the owner is going away: stop at once
    std::optional<Sha256> sha_;
    std::optional<Error> failure_;
    std::thread thread_;  // last: started once everything it uses is built
};

}  // namespace terrakiln
