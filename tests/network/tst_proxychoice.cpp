// Which proxy the companion takes for the service, from the proxy variables as command-line
// tools read them. The variables are set in this process too: where ProxyChoice finds nothing
// it asks Qt, which reads the process's own environment, and that must come to the same answer.

#include "ProxyChoice.h"

#include <QTest>

namespace {

using Variables = QList<QPair<QByteArray, QString>>;

const QStringList proxyNames{QStringLiteral("http_proxy"),  QStringLiteral("HTTP_PROXY"),
                             QStringLiteral("https_proxy"), QStringLiteral("HTTPS_PROXY"),
                             QStringLiteral("all_proxy"),   QStringLiteral("ALL_PROXY"),
                             QStringLiteral("no_proxy"),    QStringLiteral("NO_PROXY")};

// "http host:port user:password", "socks5 host:port", or "none".
QString describe(const QNetworkProxy& proxy) {
    switch (proxy.type()) {
    case QNetworkProxy::NoProxy:
        return QStringLiteral("none");
    case QNetworkProxy::HttpProxy:
    case QNetworkProxy::Socks5Proxy: {
        QString text = QStringLiteral("%1 %2:%3")
                           .arg(proxy.type() == QNetworkProxy::HttpProxy ? QStringLiteral("http")
                                                                         : QStringLiteral("socks5"),
                                proxy.hostName())
                           .arg(proxy.port());
        if (!proxy.user().isEmpty() || !proxy.password().isEmpty()) {
            text += QStringLiteral(" %1:%2").arg(proxy.user(), proxy.password());
        }
        return text;
    }
    default:
        return QStringLiteral("other type %1").arg(int(proxy.type()));
    }
}

// The variables, set both in the environment handed to ProxyChoice and in this process's own.
class ScopedVariables {
public:
    explicit ScopedVariables(const Variables& variables) {
        for (const auto& [name, value] : variables) {
            m_environment.insert(QString::fromLatin1(name), value);
            qputenv(name.constData(), value.toUtf8());
        }
    }
    ~ScopedVariables() {
        for (const QString& name : proxyNames) {
            qunsetenv(name.toLatin1().constData());
        }
    }
    ScopedVariables(const ScopedVariables&) = delete;
    ScopedVariables& operator=(const ScopedVariables&) = delete;

    const QProcessEnvironment& environment() const { return m_environment; }

private:
    QProcessEnvironment m_environment;
};

QString choose(const QString& url, const Variables& variables) {
    const ScopedVariables scoped(variables);
    return describe(ProxyChoice::forUrl(QUrl(url), scoped.environment()));
}

} // namespace

class ProxyChoiceTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Whatever the machine running the tests has set must not take part.
        for (const QString& name : proxyNames) {
            qunsetenv(name.toLatin1().constData());
        }
    }

    void eachVariableForEachScheme_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<Variables>("variables");
        QTest::addColumn<QString>("expected");
        const QString a = QStringLiteral("http://a.example:3001");
        const QString b = QStringLiteral("http://b.example:3002");
        const QString c = QStringLiteral("http://c.example:3003");
        const QString d = QStringLiteral("http://d.example:3004");
        const QString aProxy = QStringLiteral("http a.example:3001");
        const QString bProxy = QStringLiteral("http b.example:3002");
        const QString cProxy = QStringLiteral("http c.example:3003");
        const QString dProxy = QStringLiteral("http d.example:3004");
        const QString none = QStringLiteral("none");

        for (const QString& secure :
             {QStringLiteral("https://svc.example/x"), QStringLiteral("wss://svc.example/x")}) {
            const QByteArray s = secure.section(u':', 0, 0).toLatin1();
            auto row = [&](const char* name) -> QTestData& {
                return QTest::addRow("%s: %s", s.data(), name);
            };
            row("https_proxy") << secure << Variables{{"https_proxy", a}} << aProxy;
            row("HTTPS_PROXY") << secure << Variables{{"HTTPS_PROXY", a}} << aProxy;
            row("https_proxy before HTTPS_PROXY")
                << secure << Variables{{"HTTPS_PROXY", b}, {"https_proxy", a}} << aProxy;
            row("all_proxy") << secure << Variables{{"all_proxy", c}} << cProxy;
            row("ALL_PROXY") << secure << Variables{{"ALL_PROXY", c}} << cProxy;
            row("all_proxy before ALL_PROXY")
                << secure << Variables{{"ALL_PROXY", d}, {"all_proxy", c}} << cProxy;
            row("https_proxy before all_proxy")
                << secure << Variables{{"all_proxy", c}, {"https_proxy", a}} << aProxy;
            row("HTTPS_PROXY before all_proxy")
                << secure << Variables{{"all_proxy", c}, {"HTTPS_PROXY", b}} << bProxy;
            row("http_proxy is not for it") << secure << Variables{{"http_proxy", a}} << none;
            row("HTTP_PROXY is not for it") << secure << Variables{{"HTTP_PROXY", a}} << none;
            row("http_proxy is passed over for all_proxy")
                << secure << Variables{{"http_proxy", a}, {"all_proxy", c}} << cProxy;
            row("blank https_proxy counts as unset")
                << secure << Variables{{"https_proxy", QStringLiteral("  ")}, {"all_proxy", c}}
                << cProxy;
            row("nothing") << secure << Variables{} << none;
        }
        for (const QString& plain :
             {QStringLiteral("http://svc.example/x"), QStringLiteral("ws://svc.example/x")}) {
            const QByteArray s = plain.section(u':', 0, 0).toLatin1();
            auto row = [&](const char* name) -> QTestData& {
                return QTest::addRow("%s: %s", s.data(), name);
            };
            row("http_proxy") << plain << Variables{{"http_proxy", a}} << aProxy;
            row("HTTP_PROXY in capitals is ignored")
                << plain << Variables{{"HTTP_PROXY", a}} << none;
            row("HTTP_PROXY in capitals gives way to all_proxy")
                << plain << Variables{{"HTTP_PROXY", a}, {"all_proxy", c}} << cProxy;
            row("https_proxy is not for it") << plain << Variables{{"https_proxy", a}} << none;
            row("HTTPS_PROXY is not for it") << plain << Variables{{"HTTPS_PROXY", a}} << none;
            row("all_proxy") << plain << Variables{{"all_proxy", c}} << cProxy;
            row("ALL_PROXY") << plain << Variables{{"ALL_PROXY", d}} << dProxy;
            row("http_proxy before all_proxy")
                << plain << Variables{{"all_proxy", c}, {"http_proxy", a}} << aProxy;
            row("nothing") << plain << Variables{} << none;
        }
    }
    void eachVariableForEachScheme() {
        QFETCH(QString, url);
        QFETCH(Variables, variables);
        QFETCH(QString, expected);
        QCOMPARE(choose(url, variables), expected);
    }

    void noProxyForms_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("noProxy");
        QTest::addColumn<bool>("exempt");
        auto row = [](const char* name, const char* url, const char* noProxy, bool exempt) {
            QTest::newRow(name) << QString::fromLatin1(url) << QString::fromLatin1(noProxy)
                                << exempt;
        };
        row("star", "https://svc.example", "*", true);
        row("star among others", "https://svc.example", "other.example,*", true);
        row("exact host", "https://svc.example", "svc.example", true);
        row("exact host in other case", "https://SVC.Example", "svc.EXAMPLE", true);
        row("another host", "https://svc.example", "other.example", false);
        row("suffix", "https://api.svc.example", "svc.example", true);
        row("suffix, leading dot", "https://api.svc.example", ".svc.example", true);
        row("leading dot, the domain itself", "https://svc.example", ".svc.example", true);
        row("suffix only at a dot", "https://badsvc.example", "svc.example", false);
        row("leading dot only at a dot", "https://badsvc.example", ".svc.example", false);
        row("a host is not its own suffix's parent", "https://example", "svc.example", false);
        row("IP address", "https://192.0.2.7:8443", "192.0.2.7", true);
        row("another IP address", "https://192.0.2.8", "192.0.2.7", false);
        row("CIDR", "https://192.0.2.99", "192.0.2.0/24", true);
        row("outside the CIDR", "https://192.0.3.1", "192.0.2.0/24", false);
        row("IPv6 address", "https://[2001:db8::5]", "2001:db8::5", true);
        row("IPv6 network", "https://[2001:db8::5]", "2001:db8::/32", true);
        row("an address is no name's suffix", "https://192.0.2.7", "0.2.7", false);
        row("several with blanks", "https://svc.example", " one.example , svc.example ,two", true);
        row("several, none", "https://svc.example", " one.example , ,two.example", false);
        row("empty entries only", "https://svc.example", " , ,", false);
    }
    void noProxyForms() {
        QFETCH(QString, url);
        QFETCH(QString, noProxy);
        QFETCH(bool, exempt);
        const QUrl target(url);
        QCOMPARE(ProxyChoice::exempt(target.host(), noProxy), exempt);
        const QString proxy = QStringLiteral("http://proxy.example:3128");
        for (const char* name : {"no_proxy", "NO_PROXY"}) {
            const QString expected =
                exempt ? QStringLiteral("none") : QStringLiteral("http proxy.example:3128");
            QCOMPARE(choose(url, {{"https_proxy", proxy}, {QByteArray(name), noProxy}}), expected);
        }
    }

    void lowerCaseNoProxyComesFirst() {
        const Variables variables{{"https_proxy", QStringLiteral("http://proxy.example:3128")},
                                  {"NO_PROXY", QStringLiteral("svc.example")},
                                  {"no_proxy", QStringLiteral("other.example")}};
        QCOMPARE(choose(QStringLiteral("https://svc.example"), variables),
                 QStringLiteral("http proxy.example:3128"));
        QCOMPARE(choose(QStringLiteral("https://other.example"), variables),
                 QStringLiteral("none"));
    }

    void noProxyExemptsFromAllProxyToo() {
        QCOMPARE(choose(QStringLiteral("ws://svc.example"),
                        {{"all_proxy", QStringLiteral("socks5://proxy.example")},
                         {"no_proxy", QStringLiteral(".example")}}),
                 QStringLiteral("none"));
    }

    void proxyValues_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        auto row = [](const char* value, const char* expected) {
            QTest::newRow(value) << QString::fromUtf8(value) << QString::fromUtf8(expected);
        };
        row("http://proxy.example:3128", "http proxy.example:3128");
        row("HTTP://Proxy.Example:3128", "http proxy.example:3128");
        row("http://proxy.example", "http proxy.example:1080");
        row("http://proxy.example:3128/", "http proxy.example:3128");
        row("proxy.example:3128", "http proxy.example:3128");
        row("proxy.example", "http proxy.example:1080");
        row("  proxy.example:3128  ", "http proxy.example:3128");
        row("192.0.2.1:8080", "http 192.0.2.1:8080");
        row("http://[2001:db8::1]:3128", "http 2001:db8::1:3128");
        row("socks5://proxy.example:1081", "socks5 proxy.example:1081");
        row("socks5://proxy.example", "socks5 proxy.example:1080");
        row("socks5h://proxy.example:9050", "socks5 proxy.example:9050");
        row("http://ann:secret@proxy.example:3128", "http proxy.example:3128 ann:secret");
        row("ann:secret@proxy.example:3128", "http proxy.example:3128 ann:secret");
        row("http://a%40b.example:p%3Ass%2Fw%25rd%23@proxy.example:3128",
            "http proxy.example:3128 a@b.example:p:ss/w%rd#");
        row("http://%C3%A9mile:caf%C3%A9@proxy.example:3128",
            "http proxy.example:3128 \xc3\xa9mile:caf\xc3\xa9");
        row("socks5://ann:s%20t@proxy.example", "socks5 proxy.example:1080 ann:s t");
        // Garbage: no proxy at all rather than a guess.
        row("ftp://proxy.example:21", "none");
        row("socks4://proxy.example:1080", "none");
        row("http://", "none");
        row("http://:3128", "none");
        row("::::", "none");
        row("http://proxy.example:99999", "none");
        row("http://proxy example:3128", "none");
        row("http://proxy.example:port", "none");
    }
    void proxyValues() {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        const std::optional<QNetworkProxy> parsed = ProxyChoice::parse(value);
        QCOMPARE(parsed ? describe(*parsed) : QStringLiteral("none"), expected);
        // The same through the variables, for a service that is not exempt.
        QCOMPARE(choose(QStringLiteral("https://svc.example"), {{"https_proxy", value}}), expected);
    }

    void garbageIsNotReplacedByAnotherVariable() {
        // A value that is set is the user's choice, even when it cannot be used.
        QCOMPARE(choose(QStringLiteral("https://svc.example"),
                        {{"https_proxy", QStringLiteral("ftp://x")},
                         {"all_proxy", QStringLiteral("http://proxy.example:3128")}}),
                 QStringLiteral("none"));
    }

    void loopbackIsNeverProxied_data() {
        QTest::addColumn<QString>("url");
        for (const char* url :
             {"https://localhost:8443", "http://LOCALHOST", "wss://app.localhost/x",
              "ws://127.0.0.1:8080", "https://127.9.9.9", "https://[::1]:8443", "http://[::1]"}) {
            QTest::newRow(url) << QString::fromLatin1(url);
        }
    }
    void loopbackIsNeverProxied() {
        QFETCH(QString, url);
        const QString proxy = QStringLiteral("http://proxy.example:3128");
        QCOMPARE(choose(url, {{"https_proxy", proxy},
                              {"http_proxy", proxy},
                              {"all_proxy", proxy},
                              {"ALL_PROXY", proxy}}),
                 QStringLiteral("none"));
    }

    void namesThatOnlyLookLikeLoopbackAreProxied() {
        const QString proxy = QStringLiteral("http://proxy.example:3128");
        for (const char* url : {"https://localhost.example", "https://mylocalhost",
                                "https://127.0.0.1.example", "https://quillmar.test"}) {
            QCOMPARE(choose(QString::fromLatin1(url), {{"https_proxy", proxy}}),
                     QStringLiteral("http proxy.example:3128"));
        }
    }
};

QTEST_GUILESS_MAIN(ProxyChoiceTest)
#include "tst_proxychoice.moc"
