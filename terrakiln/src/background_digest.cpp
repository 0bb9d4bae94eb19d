/*
 * Hashes queued stretches of bytes on a worker thread that the constructor starts. add() appends
 * views under the lock and wakes the worker, which takes them in order and feeds them to one
 * running SHA-256 outside the lock. finish() closes the queue and joins the thread before it
 * touches the hash or the failure, because the worker uses both without the lock.
 */
#include "background_digest.hpp"

#include <utility>

namespace terrakiln {

BackgroundDigest::BackgroundDigest() {
    auto sha = Sha256::start();
    if (sha) {
        sha_.emplace(std::move(sha).value());
    } else {
        failure_ = sha.error();
    }
    thread_ = std::thread([this] { run(); });
}

BackgroundDigest::~BackgroundDigest() {
    {
        const std::lock_guard lock(lock_);
        closed_ = true;
        abandoned_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void BackgroundDigest::add(ByteView bytes) {
    {
        const std::lock_guard lock(lock_);
        queue_.push_back(bytes);
    }
    wake_.notify_one();
}

Result<std::string> BackgroundDigest::finish() {
    {
        const std::lock_guard lock(lock_);
        closed_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
    if (failure_) {
        return *failure_;
    }
    auto hex = sha_->finish_hex();
    if (!hex) {
        failure_ = hex.error();  // a second call must not reuse the spent computation
    }
    return hex;
}

void BackgroundDigest::run() {
    while (true) {
        ByteView next;
        {
            std::unique_lock lock(lock_);
            wake_.wait(lock, [this] { return !queue_.empty() || closed_; });
            // Closing alone does not end the loop while views are queued, so finish() gets a
            // digest of all of them.
            if (abandoned_ || queue_.empty()) {
                return;
            }
            next = queue_.front();
            queue_.pop_front();
        }
        // After a failure the rest is drained unhashed: finish() reports the failure.
        if (!failure_) {
            if (auto fed = sha_->update(next); !fed) {
                failure_ = fed.error();
            }
        }
    }
}

}  // namespace terrakiln
