/*
 * Tests the SCRAM-SHA-256 log-on pieces: a client run against fixed messages, the text form of
 * stored verifiers, full client-server exchanges, and logging on again from kept client keys.
 * ScramServer answers clientFirst with a challenge through serverFirst and checks the proof
 * through serverFinal, reading verifiers from a MemoryCredentialStore. ScramClient must be asked
 * clientFirst, then clientFinal with the challenge, then verifyServerFinal with the server's last
 * message. Steps that refuse return an empty optional, and the client then reports why through
 * error().
 */
#include "rpc/Scram.h"

#include <QTest>

using namespace rpc;

class ScramTest : public QObject {
    Q_OBJECT

private slots:
    void clientMatchesRfc7677Example();
    void verifierTextRoundTrip();
    void verifierTextRejectsGarbage_data();
    void verifierTextRejectsGarbage();
    void exchange_data();
    void exchange();
    void clientRefusesWeakOrForeignChallenge_data();
    void clientRefusesWeakOrForeignChallenge();
    void keptKeysLogOnAgain_data();
    void keptKeysLogOnAgain();
};

void ScramTest::clientMatchesRfc7677Example() {
    // The fixed nonce as third argument makes the client's first message predictable.
    ScramClient client(QStringLiteral("user"), QStringLiteral("pencil"), "rOprNGfwEbeRWgbNEkqO");
    QCOMPARE(client.clientFirst(), QByteArray("n,,n=user,r=rOprNGfwEbeRWgbNEkqO"));
    // clientFinal returns an optional that is empty when the challenge is refused.
    const auto final = client.clientFinal("r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,"
                                          "s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096");
    QVERIFY(final);
    QCOMPARE(*final, QByteArray("c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,"
                                "p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ="));
    // A server signature that differs in one character must be rejected; only the exact one
    // passes.
    QVERIFY(!client.verifyServerFinal("v=7rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4="));
    QVERIFY(client.verifyServerFinal("v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4="));
}

void ScramTest::verifierTextRoundTrip() {
    // A fixed iteration count and salt give a verifier whose text prefix can be compared.
    const ScramVerifier v = makeVerifier(QStringLiteral("pencil"), 4096,
                                         QByteArray::fromBase64("W22ZaJ0SNY7soEsUEjb6gQ=="));
    const QString text = v.toString();
    // The text is method, iterations and base64 salt, then the keys; the password itself must not
    // appear.
    QVERIFY(text.startsWith(u"SCRAM-SHA-256$4096:W22ZaJ0SNY7soEsUEjb6gQ==$"));
    QVERIFY(!text.contains(u"pencil"));
    const auto back = ScramVerifier::fromString(text);
    QVERIFY(back);
    QCOMPARE(back->salt, v.salt);
    QCOMPARE(back->iterations, 4096);
    QCOMPARE(back->storedKey, v.storedKey);
    QCOMPARE(back->serverKey, v.serverKey);
    // Two verifiers of one password differ by their random salt.
    QVERIFY(makeVerifier(QStringLiteral("pencil")).storedKey !=
            makeVerifier(QStringLiteral("pencil")).storedKey);
}

void ScramTest::verifierTextRejectsGarbage_data() {
    QTest::addColumn<QString>("text");
    // Both keys are valid 32-byte base64, so each of the next rows fails only on the part before
    // them.
    const QString keys = QStringLiteral("$") + QByteArray(32, 'k').toBase64() + u':' +
                         QByteArray(32, 's').toBase64();
    QTest::newRow("empty") << QString();
    QTest::newRow("other method") << QStringLiteral("SCRAM-SHA-1$4096:c2FsdA==") + keys;
    QTest::newRow("no iterations") << QStringLiteral("SCRAM-SHA-256$:c2FsdA==") + keys;
    QTest::newRow("bad base64") << QStringLiteral("SCRAM-SHA-256$4096:c2F*dA==") + keys;
    // The prefix is valid but the keys are far shorter than 32 bytes.
    QTest::newRow("short key") << QStringLiteral("SCRAM-SHA-256$4096:c2FsdA==$a2V5:a2V5");
    QTest::newRow("plain password") << QStringLiteral("secret");
}

void ScramTest::verifierTextRejectsGarbage() {
    QFETCH(QString, text);
    QVERIFY(!ScramVerifier::fromString(text));
}

void ScramTest::exchange_data() {
    QTest::addColumn<QString>("storedUser");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("right password") << "7"
                                    << "7"
                                    << "secret" << true;
    QTest::newRow("wrong password") << "7"
                                    << "7"
                                    << "Secret" << false;
    QTest::newRow("empty password") << "7"
                                    << "7"
                                    << "" << false;
    QTest::newRow("unknown user") << "7"
                                  << "8"
                                  << "secret" << false;
    QTest::newRow("name with separators") << "a,b=c"
                                          << "a,b=c"
                                          << "secret" << true;
    QTest::newRow("cyrillic password") << "5"
                                       << "5"
                                       << "парола" << true;
}

void ScramTest::exchange() {
    QFETCH(QString, storedUser);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, accepted);
    MemoryCredentialStore store;
    // Only the cyrillic row stores that password; every other row stores "secret", so "Secret" and
    // "" must fail.
    store.set(storedUser, makeVerifier(QTest::currentDataTag() == QByteArray("cyrillic password")
                                           ? QStringLiteral("парола")
                                           : QStringLiteral("secret")));
    ScramServer server(store, "mock secret");
    ScramClient client(user, password);

    const auto challenge = server.serverFirst(client.clientFirst());
    // An unknown user is therefore refused only at serverFinal, like a wrong password.
    QVERIFY(challenge); // unknown users are challenged too
    QCOMPARE(server.userName(), user);
    const auto proof = client.clientFinal(*challenge);
    QVERIFY(proof);
    const auto final = server.serverFinal(*proof);
    // serverFinal gives a message only when the proof matched the stored verifier.
    QCOMPARE(bool(final), accepted);
    if (accepted)
        QVERIFY(client.verifyServerFinal(*final));
}

void ScramTest::clientRefusesWeakOrForeignChallenge_data() {
    QTest::addColumn<QByteArray>("challenge");
    // The client's nonce is "abc", so a valid challenge nonce must start with it and add to it.
    // Each row breaks one rule: too few iterations, another nonce, no added part, an empty salt,
    // or no fields at all.
    QTest::newRow("one iteration") << QByteArray("r=abcXYZ,s=c2FsdA==,i=1");
    QTest::newRow("other nonce") << QByteArray("r=zzzXYZ,s=c2FsdA==,i=4096");
    QTest::newRow("nonce not extended") << QByteArray("r=abc,s=c2FsdA==,i=4096");
    QTest::newRow("no salt") << QByteArray("r=abcXYZ,s=,i=4096");
    QTest::newRow("garbage") << QByteArray("hello");
}

void ScramTest::clientRefusesWeakOrForeignChallenge() {
    QFETCH(QByteArray, challenge);
    ScramClient client(QStringLiteral("7"), QStringLiteral("secret"), "abc");
    // clientFirst comes first, as in every exchange here, so the client has its nonce before it
    // answers.
    client.clientFirst();
    QVERIFY(!client.clientFinal(challenge));
    QVERIFY(!client.error().isEmpty());
}

void ScramTest::keptKeysLogOnAgain_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("iterations");
    QTest::addColumn<QByteArray>("salt");
    QTest::addColumn<QString>("refusedBy");
    QTest::newRow("same verifier") << "secret" << 4096 << QByteArray("first salt") << "";
    QTest::newRow("password changed") << "other" << 4096 << QByteArray("first salt") << "server";
    QTest::newRow("iterations raised") << "secret" << 8192 << QByteArray("first salt") << "client";
    QTest::newRow("new salt") << "secret" << 4096 << QByteArray("new salt") << "client";
}

void ScramTest::keptKeysLogOnAgain() {
    QFETCH(QString, password);
    QFETCH(int, iterations);
    QFETCH(QByteArray, salt);
    QFETCH(QString, refusedBy);
    MemoryCredentialStore store;
    // The first log-on uses a known salt and iteration count so the kept keys can be checked
    // below.
    store.set("7", makeVerifier("secret", 4096, "first salt"));
    ScramClientKeys keys;
    {
        ScramServer server(store, "mock secret");
        ScramClient first("7", "secret");
        const auto proof = first.clientFinal(*server.serverFirst(first.clientFirst()));
        QVERIFY(proof);
        QVERIFY(first.verifyServerFinal(*server.serverFinal(*proof)));
        // Keys are kept from a successful log-on; the first server and client end with this scope.
        keys = first.keys();
    }
    QCOMPARE(keys.salt, QByteArray("first salt"));
    QCOMPARE(keys.iterations, 4096);

    // Replaces the verifier with the row's password, iterations and salt.
    store.set("7", makeVerifier(password, iterations, salt));
    ScramServer server(store, "mock secret");
    // Built from the kept keys alone, with no password.
    ScramClient again("7", keys);
    const auto proof = again.clientFinal(*server.serverFirst(again.clientFirst()));
    // A changed salt or iteration count no longer matches the kept keys, so the client refuses; a
    // changed password is caught by the server.
    QCOMPARE(!proof, refusedBy == u"client");
    if (!proof) {
        QVERIFY(!again.error().isEmpty());
        return;
    }
    const auto final = server.serverFinal(*proof);
    QCOMPARE(!final, refusedBy == u"server");
    if (final)
        QVERIFY(again.verifyServerFinal(*final));
}

QTEST_GUILESS_MAIN(ScramTest)
#include "tst_scram.moc"
