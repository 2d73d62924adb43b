#pragma once

#include <QFuture>
#include <QNetworkProxy>
#include <QProcessEnvironment>
#include <QUrl>

#include <optional>

// Which proxy a connection to the service goes through, the same for pairing and for the
// bridge: the proxy variables as command-line tools read them (https_proxy / HTTPS_PROXY for
// https: and wss:, http_proxy for http: and ws:, then all_proxy / ALL_PROXY; no_proxy /
// NO_PROXY excludes hosts), and when none of the proxy variables is set at all, the desktop's
// proxy settings as Qt reads them. The user's own computer (loopback) is never reached through
// a proxy.
namespace ProxyChoice {

QNetworkProxy
forUrl(const QUrl& target,
       const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

// The same without ever holding up the caller: where the environment decides, the answer is
// ready at once; the desktop's settings are looked up on another thread (they may name a proxy
// auto-configuration script that has to be fetched first).
QFuture<QNetworkProxy> lookUp(const QUrl& target);

// A proxy variable's value ("http://user:password@proxy:3128", "proxy:3128",
// "socks5://proxy"), or nothing usable.
std::optional<QNetworkProxy> parse(const QString& value);

// Whether no_proxy's value exempts `host` ("*", a name and its subdomains, an address or a
// network such as 10.0.0.0/8).
bool exempt(const QString& host, const QString& noProxy);

} // namespace ProxyChoice
