#include "ConnectionProblem.h"

ConnectionProblem::ConnectionProblem(Kind kind, QString detail, int number)
    : m_kind(kind), m_detail(std::move(detail)), m_number(number) {}

ConnectionProblem ConnectionProblem::fromSslErrors(const QList<QSslError>& errors) {
    for (const QSslError& error : errors) {
        switch (error.error()) {
        case QSslError::CertificateExpired:
            return ConnectionProblem(Kind::CertificateInvalid, QStringLiteral("it has expired"));
        case QSslError::CertificateNotYetValid:
            return ConnectionProblem(Kind::CertificateInvalid,
                                     QStringLiteral("it is not valid yet"));
        case QSslError::HostNameMismatch:
            return ConnectionProblem(Kind::CertificateInvalid,
                                     QStringLiteral("it was issued for another address"));
        case QSslError::CertificateRevoked:
            return ConnectionProblem(Kind::CertificateInvalid,
                                     QStringLiteral("it has been revoked"));
        default:
            break;
        }
    }
    if (!errors.isEmpty()) {
        return ConnectionProblem(Kind::CertificateUntrusted, errors.front().errorString());
    }
    return ConnectionProblem(Kind::SecureFailed);
}

QString ConnectionProblem::text() const {
    switch (m_kind) {
    case Kind::None:
        return QString();
    case Kind::HostNotFound:
        return QStringLiteral("Can't find the service's address.");
    case Kind::Refused:
        return QStringLiteral("The service is not accepting connections.");
    case Kind::NoAnswer:
        return QStringLiteral("No answer from the service.");
    case Kind::Broken:
        return QStringLiteral("The connection to the service broke.");
    case Kind::CertificateUntrusted:
        return QStringLiteral("The service's certificate is not trusted.");
    case Kind::CertificateInvalid:
        return QStringLiteral("The service's certificate is not valid for it (%1).").arg(m_detail);
    case Kind::SecureFailed:
        return QStringLiteral("A secure connection to the service could not be made.");
    case Kind::TokenRefused:
        return QStringLiteral("The service refused this computer's token \u2014 pair it again.");
    case Kind::HandshakeRefused:
        return QStringLiteral("The service turned the connection down (HTTP %1).").arg(m_number);
    case Kind::NotWebSocket:
        return QStringLiteral("The address does not answer like the Quillmar service.");
    case Kind::ProxyNotFound:
        return QStringLiteral("Can't find the proxy's address.");
    case Kind::ProxyRefused:
        return QStringLiteral("The proxy did not connect to the service.");
    case Kind::ProxyLoginNeeded:
        return QStringLiteral("The proxy asks for a login: give it in the proxy setting, as "
                              "http://user:password@proxy:port.");
    case Kind::ProxyLoginRefused:
        return QStringLiteral("The proxy did not accept the login.");
    case Kind::ClosedByService:
        return m_detail.isEmpty()
                   ? QStringLiteral("The service closed the connection.")
                   : QStringLiteral("The service closed the connection: %1.").arg(m_detail);
    case Kind::Unreadable:
        return QStringLiteral("The service sent something the companion cannot read.");
    case Kind::TooBig:
        return QStringLiteral("The service sent a message larger than the companion takes.");
    }
    return QString();
}
