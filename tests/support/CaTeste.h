#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

// A throwaway certification authority for tests of TLS peers, made with the
// openssl command line in its own temporary folder (removed with the object).
// Keys are EC P-256 without passphrase; certificates are valid for two days.
//
//   TCaTeste Ca;                                       // creates the CA
//   auto Srv = Ca.EmitirServidor(u"srv"_s, {u"localhost"_s, u"127.0.0.1"_s});
//   Ca.GravarCaExtraNoIni(iniPath);                    // [Tls] CaExtra=<Ca.CaminhoCertificado()>
class TCaTeste
{
public:
    struct TCertificado {
        bool Ok = false;
        QString Certificado;   // server certificate (PEM)
        QString Chave;         // its private key (PEM)
        QString Cadeia;        // certificate followed by the CA certificate (PEM)
    };

    explicit TCaTeste(const QString &ANomeComum = u"AC de Teste Lumivo"_s);

    bool Ok() const { return FOk; }
    QString Erro() const { return FErro; }
    QString Pasta() const { return FDir.path(); }
    QString CaminhoCertificado() const { return FCertificado; }  // CA certificate (PEM)
    QString CaminhoChave() const { return FChave; }              // CA private key (PEM)

    // Issues a server certificate signed by this CA. Each name becomes a
    // subjectAltName entry: IP addresses as IP, anything else as DNS; the
    // first name is also the subject CN. AArquivo is the base file name
    // inside Pasta() (AArquivo.pem, AArquivo.key, AArquivo-cadeia.pem).
    TCertificado EmitirServidor(const QString &AArquivo, const QStringList &ANomes);

    // Sets [Tls] CaExtra of an installation settings file to this CA's
    // certificate, keeping the other keys of the file.
    bool GravarCaExtraNoIni(const QString &ACaminhoIni) const;

private:
    bool Openssl(const QStringList &AArgumentos);
    bool Gravar(const QString &ANome, const QByteArray &AConteudo);

    QTemporaryDir FDir;
    QString FCertificado;
    QString FChave;
    bool FOk = false;
    QString FErro;
};
