// The pooled attachments of a database user: one that broke is not handed out again, many
// texts are read right, a stopping pool hands out nothing.
#include "appserver/AppDatabase.h"
#include "appserver/AttachmentPool.h"

#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

class AttachmentPoolTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<AppDatabase> db;

    std::unique_ptr<AttachmentPool> pool(const QString& user) const {
        return std::make_unique<AttachmentPool>(db->settings(), user, QString(), 1, 1);
    }

    static qint64 connectionOf(Attachment& attachment) {
        return attachment.read("SELECT CURRENT_CONNECTION FROM RDB$DATABASE")
            .rows[0][0]
            .toLongLong();
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        DbSettings settings;
        settings.location = dir.filePath("pool.fdb");
        AppDatabase::create(settings);
        db = std::make_unique<AppDatabase>(settings);
    }

    void cleanupTestCase() { db->closeThreadConnections(); }

    void brokenIsDiscarded_data() {
        QTest::addColumn<QString>("user");
        QTest::newRow("owner") << db->settings().user;
        QTest::newRow("query user") << db->settings().queryUser;
    }
    void brokenIsDiscarded() {
        QFETCH(QString, user);
        const std::unique_ptr<AttachmentPool> attachments = pool(user);
        const qint64 first = connectionOf(**attachments->take());
        // The engine shuts that attachment down, as when its connection is lost.
        QSqlQuery kill(db->owner());
        QVERIFY(kill.exec(
            QString("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = %1").arg(first)));
        QVERIFY_THROWS_EXCEPTION(DatabaseError, connectionOf(**attachments->take()));
        const qint64 second = connectionOf(**attachments->take());
        QVERIFY(second != first);
        QCOMPARE(attachments->opened(), 1);
    }

    // More texts than an attachment keeps prepared: the oldest are dropped, all still read.
    void manyStatements() {
        const std::unique_ptr<AttachmentPool> attachments = pool(db->settings().user);
        const std::unique_ptr<AttachmentPool::Lease> lease = attachments->take();
        for (int round = 0; round < 2; ++round)
            for (int i = 0; i < 100; ++i)
                QCOMPARE((*lease)
                             ->read(QString("SELECT %1 FROM RDB$DATABASE").arg(i))
                             .rows[0][0]
                             .toInt(),
                         i);
    }

    void stoppingHandsOutNothing() {
        const std::unique_ptr<AttachmentPool> attachments = pool(db->settings().queryUser);
        attachments->cancelAll();
        QVERIFY_THROWS_EXCEPTION(DatabaseError, attachments->take());
    }
};

QTEST_GUILESS_MAIN(AttachmentPoolTest)
#include "tst_attachmentpool.moc"
