// How the real companion reaches the service, end to end: `quillmar-companion pair CODE` and
// `--headless` as processes in a throwaway home, the dev service behind a TLS front signed by a
// private authority, and an HTTP proxy of the test's own. The service is named quillmar.test,
// which resolves nowhere: only the proxy (which sends every request to 127.0.0.1) can reach it,
// so a pairing or a bridge that works went through the proxy, and the proxy counts them.
//
// Runs inside run_offline.sh: a network namespace with loopback only, where direct.quillmar.test
// is 127.0.0.1 (for the service reached without the proxy) and a name lookup fails at once.

#include "CommandRun.h"
#include "ConnectProxy.h"
#include "DevServiceProcess.h"
#include "HttpJson.h"
#include "LoopbackPort.h"
#include "PairedCompanion.h"
#include "ServiceFront.h"
#include "TestAuthority.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString companionBin = QStringLiteral(QUILLMAR_COMPANION_BIN);
const QString serviceBin = QStringLiteral(QUILLMAR_DEVSERVICE_BIN);
const QString connected = QStringLiteral("Connected to Quillmar");
const QString reconnecting = QStringLiteral("Reconnecting in 2s\u2026");
const QString loginNeeded = QStringLiteral("The proxy asks for a login: give it in the proxy "
                                           "setting, as http://user:password@proxy:port.");
const QString loginRefused = QStringLiteral("The proxy did not accept the login.");
const QString untrusted = QStringLiteral("The service's certificate is not trusted.");
const QString tokenRefused =
    QStringLiteral("The service refused this computer's token \u2014 pair it again.");
const QString hostNotFound = QStringLiteral("Can't find the service's address.");

// The proxy's login, and the same written into a proxy URL.
const QString proxyUser = QStringLiteral("ann@example");
const QString proxyPassword = QStringLiteral("p:ss/w%rd#1");
const QString proxyUserInfo = QStringLiteral("ann%40example:p%3Ass%2Fw%25rd%231");

using Variables = QList<QPair<QString, QString>>;

bool offline() {
    return qEnvironmentVariable("QUILLMAR_OFFLINE") == u"1";
}

} // namespace

class NetworkEndToEndTest : public QObject {
    Q_OBJECT

    TestAuthority authority;
    QTemporaryDir stateDir;
    std::unique_ptr<DevServiceProcess> service;
    std::unique_ptr<ServiceFront> tlsFront;
    std::unique_ptr<HttpJson> agent;

    QString freshCode() {
        const HttpJson::Reply reply =
            agent->post(QStringLiteral("/api/v1/agent/pairing-codes"), QJsonObject{});
        return reply.status == 201 ? reply.json().value(QStringLiteral("code")).toString()
                                   : QString();
    }

    // The service through its TLS front, or plain, under `host`.
    QString secureBase(const QString& host) const {
        return QStringLiteral("https://%1:%2").arg(host).arg(tlsFront->serverPort());
    }
    QString plainBase(const QString& host) const {
        return QStringLiteral("http://%1:%2").arg(host).arg(service->port());
    }

    std::unique_ptr<PairedCompanion> companion(const Variables& variables) {
        auto made = std::make_unique<PairedCompanion>(companionBin);
        for (const auto& [name, value] : variables) {
            made->sandbox().setVariable(name, value);
        }
        return made;
    }

    CommandRun pair(PairedCompanion& companion, const QString& base) {
        const QString code = freshCode();
        return companion.command({QStringLiteral("pair"), code}, base);
    }

    // Waits for `problem` on the line right after a "Reconnecting in 2s…"; empty when it came.
    static QString expectProblem(PairedCompanion& companion, const QString& problem,
                                 int timeoutMs = 20000) {
        const qsizetype at = companion.waitFor(reconnecting, 0, timeoutMs);
        if (at < 0) {
            return QStringLiteral("no reconnection: ") + companion.describe();
        }
        if (companion.waitFor(problem, at + 1, 5000) != at + 1) {
            return QStringLiteral("not the problem expected: ") + companion.describe();
        }
        return QString();
    }

private slots:
    void initTestCase() {
        QVERIFY2(authority.isValid(), qPrintable(authority.problem()));
        QVERIFY(stateDir.isValid());
        service = std::make_unique<DevServiceProcess>(
            serviceBin, stateDir.filePath(QStringLiteral("service.json")));
        QVERIFY2(service->start(), qPrintable(service->describe()));
        agent = std::make_unique<HttpJson>(service->baseUrl());
        tlsFront = std::make_unique<ServiceFront>(service->port());
        QVERIFY(tlsFront->useTls(authority.serverCertificateFile(), authority.serverKeyFile()));
        QVERIFY(tlsFront->listen());
    }

    void cleanupTestCase() {
        tlsFront.reset();
        if (service) {
            service->stop();
        }
    }

    void pairingAndBridgeGoThroughTheProxy_data() {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<bool>("secure");
        QTest::newRow("https_proxy") << QStringLiteral("https_proxy") << true;
        QTest::newRow("HTTPS_PROXY") << QStringLiteral("HTTPS_PROXY") << true;
        QTest::newRow("all_proxy, https") << QStringLiteral("all_proxy") << true;
        QTest::newRow("ALL_PROXY, https") << QStringLiteral("ALL_PROXY") << true;
        QTest::newRow("http_proxy, http") << QStringLiteral("http_proxy") << false;
        QTest::newRow("all_proxy, http") << QStringLiteral("all_proxy") << false;
    }
    void pairingAndBridgeGoThroughTheProxy() {
        QFETCH(QString, variable);
        QFETCH(bool, secure);
        ConnectProxy proxy;
        QVERIFY(proxy.listen());
        const QString host = QStringLiteral("quillmar.test");
        const QString base = secure ? secureBase(host) : plainBase(host);
        const QString target = base.section(u'/', 2);
        auto user = companion(
            {{variable, proxy.url()}, {QStringLiteral("SSL_CERT_FILE"), authority.caFile()}});

        const CommandRun paired = pair(*user, base);
        QVERIFY2(paired.exitCode == 0, qPrintable(paired.describe()));
        // An https claim is tunnelled; a plain one is handed to the proxy whole.
        QCOMPARE(secure ? proxy.tunnels() : proxy.forwarded(), 1);
        QCOMPARE(proxy.requests().front().target, target);

        const int before = proxy.tunnels();
        QVERIFY2(user->start(base), qPrintable(user->describe()));
        // The bridge always tunnels, wss or ws.
        QCOMPARE(proxy.tunnels(), before + 1);
        QCOMPARE(proxy.requests().back().target, target);
        QCOMPARE(proxy.requests().back().method, QByteArray("CONNECT"));
        QCOMPARE(user->stop(), 0);
    }

    void variablesForAnotherSchemeAreLeftAlone_data() {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<bool>("secure");
        // HTTP_PROXY in capitals is what a web server sets from a request's "Proxy:" header.
        QTest::newRow("HTTP_PROXY, http") << QStringLiteral("HTTP_PROXY") << false;
        QTest::newRow("HTTP_PROXY, https") << QStringLiteral("HTTP_PROXY") << true;
        QTest::newRow("http_proxy, https") << QStringLiteral("http_proxy") << true;
        QTest::newRow("https_proxy, http") << QStringLiteral("https_proxy") << false;
    }
    void variablesForAnotherSchemeAreLeftAlone() {
        QFETCH(QString, variable);
        QFETCH(bool, secure);
        if (!offline()) {
            QSKIP("needs run_offline.sh, where direct.quillmar.test resolves");
        }
        ConnectProxy proxy;
        QVERIFY(proxy.listen());
        const QString host = QStringLiteral("direct.quillmar.test");
        const QString base = secure ? secureBase(host) : plainBase(host);
        auto user = companion(
            {{variable, proxy.url()}, {QStringLiteral("SSL_CERT_FILE"), authority.caFile()}});
        const CommandRun paired = pair(*user, base);
        QVERIFY2(paired.exitCode == 0, qPrintable(paired.describe()));
        QVERIFY2(user->start(base), qPrintable(user->describe()));
        QCOMPARE(user->stop(), 0);
        QCOMPARE(proxy.requests().size(), 0);
    }

    void proxyLoginFromTheUrl_data() {
        QTest::addColumn<bool>("secure");
        QTest::addColumn<bool>("closing");
        QTest::newRow("https") << true << false;
        QTest::newRow("http") << false << false;
        QTest::newRow("https, proxy closes after asking") << true << true;
        QTest::newRow("http, proxy closes after asking") << false << true;
    }
    void proxyLoginFromTheUrl() {
        QFETCH(bool, secure);
        QFETCH(bool, closing);
        ConnectProxy proxy;
        QVERIFY(proxy.listen());
        proxy.requireLogin(proxyUser, proxyPassword);
        proxy.setCloseAfterChallenge(closing);
        const QString host = QStringLiteral("quillmar.test");
        const QString base = secure ? secureBase(host) : plainBase(host);
        auto user =
            companion({{secure ? QStringLiteral("https_proxy") : QStringLiteral("http_proxy"),
                        proxy.url(proxyUserInfo)},
                       {QStringLiteral("SSL_CERT_FILE"), authority.caFile()}});

        const CommandRun paired = pair(*user, base);
        QVERIFY2(paired.exitCode == 0, qPrintable(paired.describe()));
        QVERIFY2(user->start(base), qPrintable(user->describe()));
        QCOMPARE(user->stop(), 0);
        QCOMPARE(proxy.tunnels() + proxy.forwarded(), 2);
        for (const ConnectProxy::Request& request : proxy.requests()) {
            if (request.admitted) {
                QCOMPARE(request.login, proxyUser + u':' + proxyPassword);
            }
        }
    }

    void missingProxyLoginIsExplained_data() {
        QTest::addColumn<bool>("secure");
        QTest::addColumn<bool>("closing");
        QTest::newRow("https") << true << false;
        QTest::newRow("http") << false << false;
        QTest::newRow("https, proxy closes after asking") << true << true;
        QTest::newRow("http, proxy closes after asking") << false << true;
    }
    void missingProxyLoginIsExplained() {
        QFETCH(bool, secure);
        QFETCH(bool, closing);
        ConnectProxy proxy;
        QVERIFY(proxy.listen());
        proxy.requireLogin(proxyUser, proxyPassword);
        proxy.setCloseAfterChallenge(closing);
        const QString host = QStringLiteral("quillmar.test");
        const QString base = secure ? secureBase(host) : plainBase(host);
        const QString variable =
            secure ? QStringLiteral("https_proxy") : QStringLiteral("http_proxy");
        auto user = companion(
            {{variable, proxy.url()}, {QStringLiteral("SSL_CERT_FILE"), authority.caFile()}});

        const CommandRun refused = pair(*user, base);
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(QString::fromUtf8(refused.err).contains(loginNeeded),
                 qPrintable(refused.describe()));
        QVERIFY(proxy.challenges() >= 1);
        QCOMPARE(proxy.tunnels() + proxy.forwarded(), 0);

        // Paired with the login, then run without it.
        user->sandbox().setVariable(variable, proxy.url(proxyUserInfo));
        const CommandRun paired = pair(*user, base);
        QVERIFY2(paired.exitCode == 0, qPrintable(paired.describe()));
        user->sandbox().setVariable(variable, proxy.url());
        user->launch(base);
        const QString problem = expectProblem(*user, loginNeeded);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(user->stop(), 0);
    }

    void wrongProxyLoginIsExplained() {
        ConnectProxy proxy;
        QVERIFY(proxy.listen());
        proxy.requireLogin(proxyUser, proxyPassword);
        const QString base = secureBase(QStringLiteral("quillmar.test"));
        auto user = companion({{QStringLiteral("https_proxy"), proxy.url(proxyUserInfo)},
                               {QStringLiteral("SSL_CERT_FILE"), authority.caFile()}});
        const CommandRun paired = pair(*user, base);
        QVERIFY2(paired.exitCode == 0, qPrintable(paired.describe()));

        user->sandbox().setVariable(QStringLiteral("https_proxy"),
                                    proxy.url(QStringLiteral("ann%40example:wrong")));
        const CommandRun refused = pair(*user, base);
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(QString::fromUtf8(refused.err).contains(loginRefused),
                 qPrintable(refused.describe()));

        user->launch(base);
        const QString problem = expectProblem(*user, loginRefused);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(user->stop(), 0);
    }

    void unusableProxyIsExplained_data() {
        QTest::addColumn<QString>("proxyUrl");
        QTest::addColumn<QString>("expected");
        QTest::newRow("unknown name") << QStringLiteral("http://proxy.quillmar.test:3128")
                                      << QStringLiteral("Can't find the proxy's address.");
        QTest::newRow("nothing listening")
            << QStringLiteral("http://127.0.0.1:%1").arg(LoopbackPort::pick())
            << QStringLiteral("The proxy did not connect to the service.");
    }
    void unusableProxyIsExplained() {
        QFETCH(QString, proxyUrl);
        QFETCH(QString, expected);
        if (!offline()) {
            QSKIP("needs run_offline.sh, where a name lookup never leaves the machine");
        }
        ConnectProxy proxy;
        QVERIFY(proxy.listen());
        const QString base = secureBase(QStringLiteral("quillmar.test"));
        auto user = companion({{QStringLiteral("https_proxy"), proxyUrl},
                               {QStringLiteral("SSL_CERT_FILE"), authority.caFile()}});
        const CommandRun refused = pair(*user, base);
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(QString::fromUtf8(refused.err).contains(expected), qPrintable(refused.describe()));

        user->sandbox().setVariable(QStringLiteral("https_proxy"), proxy.url());
        const CommandRun paired = pair(*user, base);
        QVERIFY2(paired.exitCode == 0, qPrintable(paired.describe()));
        user->sandbox().setVariable(QStringLiteral("https_proxy"), proxyUrl);
        user->launch(base);
        const QString problem = expectProblem(*user, expected);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(user->stop(), 0);
    }

    void noProxyExemptsTheService_data() {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");
        QTest::newRow("exact") << QStringLiteral("no_proxy")
                               << QStringLiteral("direct.quillmar.test");
        QTest::newRow("domain") << QStringLiteral("no_proxy") << QStringLiteral("quillmar.test");
        QTest::newRow("leading dot")
            << QStringLiteral("no_proxy") << QStringLiteral(".quillmar.test");
        QTest::newRow("star") << QStringLiteral("no_proxy") << QStringLiteral("*");
        QTest::newRow("in a list")
            << QStringLiteral("no_proxy")
            << QStringLiteral("example.org, direct.quillmar.test ,10.0.0.0/8");
        QTest::newRow("NO_PROXY") << QStringLiteral("NO_PROXY") << QStringLiteral(".quillmar.test");
    }
    void noProxyExemptsTheService() {
        QFETCH(QString, variable);
        QFETCH(QString, value);
        if (!offline()) {
            QSKIP("needs run_offline.sh, where direct.quillmar.test resolves");
        }
        ConnectProxy proxy;
        QVERIFY(proxy.listen());
        const QString base = secureBase(QStringLiteral("direct.quillmar.test"));
        auto user = companion({{QStringLiteral("https_proxy"), proxy.url()},
                               {variable, value},
                               {QStringLiteral("SSL_CERT_FILE"), authority.caFile()}});
        const CommandRun paired = pair(*user, base);
        QVERIFY2(paired.exitCode == 0, qPrintable(paired.describe()));
        QVERIFY2(user->start(base), qPrintable(user->describe()));
        QCOMPARE(user->stop(), 0);
        QCOMPARE(proxy.requests().size(), 0);
    }

    void privateAuthorityIsTrustedWhenNamed_data() {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<bool>("folder");
        QTest::newRow("SSL_CERT_FILE") << QStringLiteral("SSL_CERT_FILE") << false;
        QTest::newRow("SSL_CERT_DIR") << QStringLiteral("SSL_CERT_DIR") << true;
    }
    void privateAuthorityIsTrustedWhenNamed() {
        QFETCH(QString, variable);
        QFETCH(bool, folder);
        // By address: the certificate names 127.0.0.1 too.
        const QString base = secureBase(QStringLiteral("127.0.0.1"));
        auto user = companion({});

        const CommandRun refused = pair(*user, base);
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(QString::fromUtf8(refused.err).contains(untrusted),
                 qPrintable(refused.describe()));

        user->sandbox().setVariable(variable, folder ? authority.caDir() : authority.caFile());
        const CommandRun paired = pair(*user, base);
        QVERIFY2(paired.exitCode == 0, qPrintable(paired.describe()));
        QVERIFY2(user->start(base), qPrintable(user->describe()));
        QCOMPARE(user->stop(), 0);

        user->sandbox().unsetVariable(variable);
        user->launch(base);
        const QString problem = expectProblem(*user, untrusted);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(user->stop(), 0);
    }

    void anotherAuthorityIsNotEnough() {
        const QString base = secureBase(QStringLiteral("127.0.0.1"));
        auto user = companion({{QStringLiteral("SSL_CERT_FILE"), authority.otherCaFile()}});
        const CommandRun refused = pair(*user, base);
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(QString::fromUtf8(refused.err).contains(untrusted),
                 qPrintable(refused.describe()));
    }

    void refusedTokenIsExplained() {
        auto user = companion({});
        const CommandRun paired = pair(*user, service->baseUrl());
        QVERIFY2(paired.exitCode == 0, qPrintable(paired.describe()));
        // Another service, which never paired this computer.
        QTemporaryDir otherState;
        DevServiceProcess other(serviceBin, otherState.filePath(QStringLiteral("other.json")));
        QVERIFY2(other.start(), qPrintable(other.describe()));
        user->launch(other.baseUrl());
        const QString problem = expectProblem(*user, tokenRefused);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(user->stop(), 0);
        other.stop();
    }

    void unknownHostIsExplained() {
        if (!offline()) {
            QSKIP("needs run_offline.sh, where a name lookup never leaves the machine");
        }
        const QString base = QStringLiteral("https://nowhere.quillmar.test");
        auto user = companion({});
        const CommandRun refused = pair(*user, base);
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(QString::fromUtf8(refused.err).contains(hostNotFound),
                 qPrintable(refused.describe()));

        const CommandRun paired = pair(*user, service->baseUrl());
        QVERIFY2(paired.exitCode == 0, qPrintable(paired.describe()));
        user->launch(base);
        const QString problem = expectProblem(*user, hostNotFound);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(user->stop(), 0);
    }

    void theReasonIsSaidForEachLoss() {
        // The service is down at first, then comes up: the reason is said once, and nothing
        // follows "Connected to Quillmar". Each later loss is explained again, even for the
        // same reason: a greeting clears the last one.
        QTemporaryDir otherState;
        DevServiceProcess other(serviceBin, otherState.filePath(QStringLiteral("late.json")));
        // A port of its own below the ephemeral range, free again for the restart.
        QVERIFY2(other.start(LoopbackPort::pick()), qPrintable(other.describe()));
        const QString base = other.baseUrl();
        const quint16 port = other.port();
        auto user = companion({});
        const CommandRun paired =
            user->command({QStringLiteral("pair"), other.pairingCode()}, base);
        QVERIFY2(paired.exitCode == 0, qPrintable(paired.describe()));
        other.stop();
        user->launch(base);
        const QString problem =
            expectProblem(*user, QStringLiteral("The service is not accepting connections."));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY2(other.start(port), qPrintable(other.describe()));
        qsizetype at = user->waitFor(connected, 0, 30000);
        QVERIFY2(at >= 0, qPrintable(user->describe()));
        QTest::qWait(500);
        QCOMPARE(user->lines().size(), at + 1);

        HttpJson otherAgent(base);
        const QString device = otherAgent.get(QStringLiteral("/api/v1/agent/devices"))
                                   .json()
                                   .value(QStringLiteral("devices"))
                                   .toArray()
                                   .at(0)
                                   .toObject()
                                   .value(QStringLiteral("device_id"))
                                   .toString();
        QVERIFY(!device.isEmpty());
        for (int loss = 0; loss < 2; ++loss) {
            const HttpJson::Reply dropped = otherAgent.post(
                QStringLiteral("/api/v1/agent/devices/%1/drop").arg(device), QJsonObject{});
            QCOMPARE(dropped.status, 200);
            const qsizetype waiting = user->waitFor(reconnecting, at + 1);
            QVERIFY2(waiting > at, qPrintable(user->describe()));
            QCOMPARE(user->waitFor(QStringLiteral("The connection to the service broke."),
                                   waiting + 1, 5000),
                     waiting + 1);
            at = user->waitFor(connected, waiting, 30000);
            QVERIFY2(at > waiting, qPrintable(user->describe()));
        }
        QCOMPARE(user->stop(), 0);
        other.stop();
    }
};

QTEST_GUILESS_MAIN(NetworkEndToEndTest)
#include "tst_networkendtoend.moc"
