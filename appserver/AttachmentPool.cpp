/*
 * Hands out attachments of one user to callers and takes them back, with all counts kept under one
 * mutex. take() reuses an idle attachment, opens a new one while fewer than limit_ exist, or else
 * waits on returned_. Each taken attachment is listed in taken_ so that cancelAll() can reach it.
 * A Lease gives its attachment back through giveBack(), which either keeps it idle or closes it
 * and frees its slot.
 */
#include "appserver/AttachmentPool.h"

#include <chrono>
#include <exception>

namespace {

// Longer than any call should take; a wait this long means the database is stuck.
constexpr std::chrono::seconds longestWait{30};

} // namespace

AttachmentPool::AttachmentPool(DbSettings settings, QString user, QString password, int ready,
                               int limit)
    : settings_(std::move(settings))
    , user_(std::move(user))
    , password_(std::move(password))
    , limit_(std::max(1, limit)) {
    // A ready count above the limit is clipped: ready 5 with limit 3 opens 3. An open that fails
    // here ends construction.
    for (int i = 0; i < std::min(ready, limit_); ++i) {
        idle_.push_back(open());
        ++opened_;
    }
}

std::unique_ptr<Attachment> AttachmentPool::open() {
    return std::make_unique<Attachment>(settings_, user_, password_);
}

std::unique_ptr<AttachmentPool::Lease> AttachmentPool::take() {
    std::unique_lock lock(mutex_);
    if (!returned_.wait_for(lock, longestWait,
                            [this] { return stopping_ || !idle_.empty() || opened_ < limit_; }))
        throw DatabaseError("No database attachment came free in time");
    if (stopping_)
        throw DatabaseError("The server is stopping");
    std::unique_ptr<Attachment> attachment;
    if (!idle_.empty()) {
        attachment = std::move(idle_.back());
        idle_.pop_back();
    } else {
        // The slot is counted before the lock is released, so other callers see it as taken while
        // the slow open runs. If the open fails, the slot is freed and one waiter is woken to try
        // again.
        ++opened_;
        lock.unlock();
        try {
            attachment = open();
        } catch (...) {
            lock.lock();
            --opened_;
            returned_.notify_one();
            throw;
        }
        lock.lock();
    }
    taken_.insert(attachment.get());
    return std::make_unique<Lease>(*this, std::move(attachment));
}

int AttachmentPool::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

void AttachmentPool::cancelAll() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (Attachment* attachment : taken_)
        attachment->cancel();
    returned_.notify_all();
}

void AttachmentPool::giveBack(std::unique_ptr<Attachment> attachment, bool failed) {
    // recover() runs only after a failure or trouble, and it runs outside the mutex because it
    // talks to the engine.
    const bool usable = !(failed || attachment->troubled()) || attachment->recover();
    std::unique_lock lock(mutex_);
    taken_.erase(attachment.get());
    if (usable) {
        idle_.push_back(std::move(attachment));
    } else {
        --opened_;
        lock.unlock();
        attachment.reset();
    }
    returned_.notify_one();
}

AttachmentPool::Lease::Lease(AttachmentPool& pool, std::unique_ptr<Attachment> attachment)
    : pool_(pool)
    , attachment_(std::move(attachment))
    , exceptions_(std::uncaught_exceptions()) {}

// More exceptions in flight than when the lease began means the lease ends during unwinding, so
// the attachment is given back as failed.
AttachmentPool::Lease::~Lease() {
    pool_.giveBack(std::move(attachment_), std::uncaught_exceptions() > exceptions_);
}
