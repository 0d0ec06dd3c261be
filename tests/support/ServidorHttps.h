#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A real HTTPS server on 127.0.0.1 for the tests: tests/support/crm_servidor.py
// (http.server + ssl of the system Python) run as a child process for the
// lifetime of the object. Each request is recorded in Pasta() before the
// answer and read back with Requisicoes().
class TServidorHttps
{
public:
    enum class TModo { Responder201, Responder200, Travar };

    struct TOpcoes {
        QString Certificado;     // server certificate (PEM); empty = plain HTTP

        QString Chave;           // its private key (PEM)
        TModo Modo = TModo::Responder201;
        QString CorpoResposta;   // body of the 200 answer
        int AtrasoMs = 0;        // wait before answering
        int AtrasoConexaoMs = 0; // wait before the TLS handshake of each connection
    };

    struct TRequisicao {
        QString Metodo;
        QString Caminho;
        QList<QPair<QString, QString>> Cabecalhos;   // as sent
        QByteArray Corpo;                            // exactly as received
        // Values of a header (name compared without case).
        QStringList Cabecalho(const QString &ANome) const;
    };

    explicit TServidorHttps(const TOpcoes &AOpcoes);
    ~TServidorHttps();
    TServidorHttps(const TServidorHttps &) = delete;
    TServidorHttps &operator=(const TServidorHttps &) = delete;

    bool Ok() const { return FPorta != 0; }
    QString Erro() const { return FErro; }
    quint16 Porta() const { return FPorta; }
    QString Url() const;                 // "https://127.0.0.1:<port>" ("http://" without a certificate)
    QString Pasta() const { return FDir.path(); }

    // Every request recorded so far, in arrival order.
    QList<TRequisicao> Requisicoes() const;
    // What the server wrote to its standard error (diagnostics).
    QString Diagnostico();

    // A loopback port on which nothing listens (bound, read and released).
    static quint16 PortaFechada();

private:
    QTemporaryDir FDir;
    QProcess FProcesso;
    quint16 FPorta = 0;
    bool FTls = true;
    QString FErro;
};
