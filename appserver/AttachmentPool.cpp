#include "appserver/AttachmentPool.h"

#include <chrono>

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
    if (idle_.empty() && opened_ < limit_) {
        ++opened_;
        lock.unlock();
        try {
            return std::make_unique<Lease>(*this, open());
        } catch (...) {
            lock.lock();
            --opened_;
            throw;
        }
    }
    if (!returned_.wait_for(lock, longestWait, [this] { return !idle_.empty(); }))
        throw DatabaseError("No database attachment came free in time");
    std::unique_ptr<Attachment> attachment = std::move(idle_.back());
    idle_.pop_back();
    return std::make_unique<Lease>(*this, std::move(attachment));
}

int AttachmentPool::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

void AttachmentPool::giveBack(std::unique_ptr<Attachment> attachment) {
    {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(attachment));
    }
    returned_.notify_one();
}

AttachmentPool::Lease::Lease(AttachmentPool& pool, std::unique_ptr<Attachment> attachment)
    : pool_(pool)
    , attachment_(std::move(attachment)) {}

AttachmentPool::Lease::~Lease() {
    pool_.giveBack(std::move(attachment_));
}
