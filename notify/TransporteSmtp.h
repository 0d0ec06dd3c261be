#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// One message to deliver over SMTP: where to connect, how to log in, the
// envelope and the finished message (headers + body, CRLF line ends).
struct TEnvioSmtp {
    QString Servidor;          // host name or IP address
    int Porta = 587;
    bool Ssl = false;          // true: STARTTLS is mandatory, peer verified
    QString Usuario;           // empty: no login
    QString Senha;
    QString Remetente;         // MAIL FROM
    QStringList Destinatarios; // RCPT TO, in order
    QByteArray Mensagem;
};

// Thin layer over libcurl's SMTP client.
class TTransporteSmtp
{
public:
    // Delivers the message. Raises EErroLumivo with libcurl's reason, its
    // error buffer and the last SMTP reply code; the password never goes
    // into the text.
    static void Enviar(const TEnvioSmtp &AEnvio);

    // "smtp://host:port", with IPv6 literals in brackets.
    static QByteArray Url(const QString &AServidor, int APorta);

    // Time limits of one delivery.
    static constexpr long TempoConexaoMs = 30000;
    static constexpr long TempoTotalMs = 120000;
};
