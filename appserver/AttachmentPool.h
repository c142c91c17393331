#pragma once

#include "appserver/Attachment.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

// Attachments of one database user shared by the client connections: a call takes one for
// its length and gives it back. Some are opened ahead, so that no call waits for an
// attachment to open; more are opened under load, up to a limit, then calls wait their turn.
// An attachment given back after a failure is checked, and closed when it cannot be used.
class AttachmentPool {
public:
    AttachmentPool(DbSettings settings, QString user, QString password, int ready, int limit);

    // An attachment for the holder alone, given back when the lease ends.
    class Lease {
    public:
        Lease(AttachmentPool& pool, std::unique_ptr<Attachment> attachment);
        ~Lease();
        Lease(Lease&&) = delete;
        Attachment& operator*() const { return *attachment_; }
        Attachment* operator->() const { return attachment_.get(); }

    private:
        AttachmentPool& pool_;
        std::unique_ptr<Attachment> attachment_;
        const int exceptions_; // in flight when the lease began
    };

    // Waits while all attachments are taken and the limit is reached; DatabaseError when
    // none comes free in time, a new one cannot be opened or the pool is stopping.
    std::unique_ptr<Lease> take();
    int opened() const;
    // Cancels what runs on the attachments taken now; later takes are refused.
    void cancelAll();

private:
    std::unique_ptr<Attachment> open();
    void giveBack(std::unique_ptr<Attachment> attachment, bool failed);

    const DbSettings settings_;
    const QString user_;
    const QString password_;
    const int limit_;
    mutable std::mutex mutex_;
    std::condition_variable returned_;
    std::vector<std::unique_ptr<Attachment>> idle_;
    std::set<Attachment*> taken_;
    int opened_ = 0;
    bool stopping_ = false;
};
