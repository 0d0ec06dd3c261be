#pragma once

#include "util/ErroLumivo.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

struct TDestinoConfig;

// Server account of a destination row of kind "FTP" (FTP_* columns).
struct TContaFtp {
    QString Host;
    int Porta = 0;              // 0 = 21 for FTP, 22 for SFTP
    QString Usuario;
    QString Senha;
    QString Pasta;              // remote folder; relative = from the login folder
    bool Sftp = false;
    bool Inseguro = false;      // plain FTP accepted when the server has no TLS
    QString ChaveHost;          // accepted SFTP host key, "SHA256:<base64>"
    QString ArquivoChave;       // private key file for SFTP (empty = password login)
    QString SenhaChave;         // its passphrase

    // The account of a destination row.
    static TContaFtp DaConfig(const TDestinoConfig &ALinha);
    int PortaEfetiva() const { return Porta > 0 ? Porta : (Sftp ? 22 : 21); }
    // "host/pasta" for messages (never the user or the password).
    QString Descricao() const;
    // What makes the account unusable, in the user's words; empty when usable.
    QString Invalidez() const;
};

// A failure talking to the server. The message names the host and carries the
// server's reply; it never holds the password.
class EErroFtp : public EErroLumivo
{
public:
    enum class TMotivo { Conexao, Login, Certificado, SemTls, ChaveHostNova, ChaveHostMudou, Pasta, Transferencia,
                         Interrompido, Outro };
    EErroFtp(TMotivo AMotivo, QString AMensagem)
        : EErroLumivo(std::move(AMensagem), u"EErroFtp"_s), FMotivo(AMotivo) {}
    TMotivo Motivo() const { return FMotivo; }

private:
    TMotivo FMotivo;
};

// FTP (explicit TLS, or plain with consent) and SFTP client over libcurl. One
// object keeps one connection across its operations; it is used by one thread.
// Every operation raises EErroFtp on failure.
class TClienteFtp
{
public:
    explicit TClienteFtp(TContaFtp AConta, const std::atomic<bool> *AInterromper = nullptr);
    ~TClienteFtp();
    TClienteFtp(const TClienteFtp &) = delete;
    TClienteFtp &operator=(const TClienteFtp &) = delete;

    // Time limits in seconds: connection (login and TLS included) and the
    // time a transfer may move no byte at all before it is abandoned.
    void DefinirLimites(int AConexaoSeg, int ASemDadosSeg);

    // Sends a local file to the folder under ANome: written under a hidden
    // partial name, its size on the server compared, then renamed over
    // ANome. Missing folders are created. A failure leaves nothing under ANome.
    void Enviar(const QString &AArquivoLocal, const QString &ANome);
    // The same for a few bytes (connection test).
    void EnviarDados(const QByteArray &ADados, const QString &ANome);
    // Names of the entries of the folder (files and folders, no "." / "..").
    QStringList Listar();
    // Size of a file of the folder; -1 when the server does not tell.
    qint64 Tamanho(const QString &ANome);
    void Apagar(const QString &ANome);
    // Downloads a file of the folder to ALocal (replaced).
    void Baixar(const QString &ANome, const QString &ALocal);

    // SHA-256 fingerprint of the SFTP host key seen at the last connection
    // ("SHA256:<base64>"), also when it was refused.
    QString ChaveVista() const { return FChaveVista; }
    // Bytes and seconds of the last upload or download.
    qint64 BytesUltimaTransferencia() const { return FBytes; }
    double SegundosUltimaTransferencia() const { return FSegundos; }

    // Partial name of an upload: ".<nome>.parcial".
    static QString NomeParcial(const QString &ANome);
    // "SHA256:<base64 sem '='>" of a raw host key.
    static QString ImpressaoDigital(const QByteArray &AChave);

private:
    struct TEstado;
    void Preparar(const QString &AUrl);
    void Executar(const QString &AOperacao);
    QString UrlPasta() const;
    QString UrlArquivo(const QString &ANome) const;
    QString CaminhoComando(const QString &ANome);
    void Comandos(const QStringList &AComandos, const QString &AOperacao);
    void EnviarDe(const QString &ANome, qint64 ATamanho, const std::function<size_t(char *, size_t)> &ALer,
                  const QString &AOperacao);

    TContaFtp FConta;
    const std::atomic<bool> *FInterromper;
    std::unique_ptr<TEstado> FEstado;
    QString FChaveVista;
    qint64 FBytes = 0;
    double FSegundos = 0;
    int FConexaoSeg = 30;
    int FSemDadosSeg = 60;
};
