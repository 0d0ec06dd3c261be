#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

// Real file servers on 127.0.0.1 for the delivery tests, each living as long
// as its object. Passwords go to the servers through the environment.

// FTP / FTPS: tests/support/ftp_servidor.py (pyftpdlib of the system Python).
class TServidorFtp
{
public:
    struct TOpcoes {
        QString Certificado;     // with Chave: explicit TLS offered and required
        QString Chave;
        qint64 CairApos = 0;     // > 0: the server process dies after this many bytes of an upload
        int DiscoKb = 0;         // > 0: the server's root is a tmpfs of this size (needs root)
        QString Raiz;            // empty: a folder of its own
        QStringList SomenteLeitura;   // folders under the root the account may list but not write
    };
    static inline const QString KUsuario = u"lumivo"_s;
    static inline const QString KSenha = u"S3nh@ FTP;teste"_s;

    explicit TServidorFtp(const TOpcoes &AOpcoes);
    ~TServidorFtp();
    TServidorFtp(const TServidorFtp &) = delete;
    TServidorFtp &operator=(const TServidorFtp &) = delete;

    bool Ok() const { return FPorta != 0; }
    QString Erro() const { return FErro; }
    quint16 Porta() const { return FPorta; }
    QString Raiz() const { return FRaiz; }
    bool Rodando() const { return FProcesso.state() != QProcess::NotRunning; }
    // Whether a tmpfs can be mounted here (root in a mount namespace).
    static bool DiscoPequenoDisponivel();

private:
    QTemporaryDir FDir;
    QProcess FProcesso;
    QString FRaiz;
    quint16 FPorta = 0;
    QString FErro;
};

// SFTP. Key login: OpenSSH's sshd with its own configuration, host key and
// authorized key, run as the current user. Password login: sshd cannot
// check one without a system account, so tests/support/sftp_servidor.py
// (paramiko) serves it with the same host key.
class TServidorSftp
{
public:
    enum class TModo { ChaveOpenSsh, SenhaPython };
    static inline const QString KSenha = u"S3nh@ SFTP;teste"_s;
    static inline const QString KFraseChave = u"frase da chave"_s;

    explicit TServidorSftp(TModo AModo);
    ~TServidorSftp();
    TServidorSftp(const TServidorSftp &) = delete;
    TServidorSftp &operator=(const TServidorSftp &) = delete;

    bool Ok() const { return FPorta != 0; }
    QString Erro() const { return FErro; }
    quint16 Porta() const { return FPorta; }
    // User to log in with: the current user (sshd) or "lumivo" (paramiko).
    QString Usuario() const;
    // Fingerprint of the host key as OpenSSH prints it ("SHA256:…").
    QString ImpressaoDigital() const { return FImpressao; }
    QString ArquivoChaveCliente() const;     // private key (with KFraseChave)
    QString Pasta() const { return FDir.path(); }   // a folder the tests may use as remote root

    // Stops the server and starts it again on the same port with a new host key.
    bool TrocarChaveHost();
    void Parar();

private:
    bool Iniciar();

    TModo FModo;
    QTemporaryDir FDir;
    QProcess FProcesso;
    quint16 FPorta = 0;
    QString FImpressao;
    QString FErro;
};
