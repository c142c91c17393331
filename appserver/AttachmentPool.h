#pragma once

#include "appserver/Attachment.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

// Attachments of one database user shared by the client connections: a call takes one for
// its length and gives it back. Some are opened ahead, so that no call waits for an
// attachment to open; more are opened under load, up to a limit, then calls wait their turn.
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
    };

    // Waits while all attachments are taken and the limit is reached; DatabaseError when
    // none comes free in time or a new one cannot be opened.
    std::unique_ptr<Lease> take();
    int opened() const;

private:
    std::unique_ptr<Attachment> open();
    void giveBack(std::unique_ptr<Attachment> attachment);

    const DbSettings settings_;
    const QString user_;
    const QString password_;
    const int limit_;
    mutable std::mutex mutex_;
    std::condition_variable returned_;
    std::vector<std::unique_ptr<Attachment>> idle_;
    int opened_ = 0;
};
