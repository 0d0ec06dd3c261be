#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A real SMTP server on 127.0.0.1 for the tests: tests/support/smtp_servidor.py
// (aiosmtpd of the system Python) run as a child process for the lifetime of
// the object. Received messages and AUTH attempts land in Pasta() and are
// read back with Mensagens() / Autenticacoes().
class TServidorSmtp
{
public:
    struct TOpcoes {
        QString Certificado;   // with Chave: STARTTLS offered and required before anything else
        QString Chave;
        QString Usuario;       // not empty: AUTH (LOGIN/PLAIN) required
        QString Senha;         // handed over through the environment, never the command line
    };

    explicit TServidorSmtp(const TOpcoes &AOpcoes = {});
    ~TServidorSmtp();
    TServidorSmtp(const TServidorSmtp &) = delete;
    TServidorSmtp &operator=(const TServidorSmtp &) = delete;

    bool Ok() const { return FPorta != 0; }
    QString Erro() const { return FErro; }
    quint16 Porta() const { return FPorta; }
    QString Pasta() const { return FDir.path(); }

    // Every message accepted so far, in arrival order. Keys: de, para, tls,
    // login, assunto, assunto_bruto, from_nome, from_endereco, to,
    // content_type, charset, cte, mime_version, date, date_valida,
    // message_id, cabecalhos, multiparte, defeitos, corpo, bruto.
    QList<QJsonObject> Mensagens() const;
    // AUTH attempts so far: "<mechanism> <login> <ok|falha>".
    QStringList Autenticacoes() const;
    // Forgets what was received so far.
    void Limpar();
    // What the server wrote to its standard error (diagnostics).
    QString Diagnostico();

    // A loopback port on which nothing listens (bound, read and released).
    static quint16 PortaFechada();

private:
    QTemporaryDir FDir;
    QProcess FProcesso;
    quint16 FPorta = 0;
    QString FErro;
};
