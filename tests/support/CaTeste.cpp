/*
 * Creates a certification authority and signs server certificates with it by running the openssl
 * program on files in a temporary folder. The constructor makes the CA key and self-signed
 * certificate; EmitirServidor then uses both to turn a new key and request into a certificate.
 * Gravar writes the input files and Openssl runs the commands, and each leaves its reason in FErro
 * when it fails. Nothing can be issued unless the constructor finished with FOk set.
 */
#include "support/CaTeste.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>

using namespace Qt::StringLiterals;

namespace {
// Extensions of the CA itself.
const QByteArray ConfigAc =
    "[req]\n"
    "distinguished_name = dn\n"
    "x509_extensions = ext_ac\n"
    "prompt = no\n"
    "[dn]\n"
    "[ext_ac]\n"
    "basicConstraints = critical, CA:TRUE\n"
    "keyUsage = critical, keyCertSign, cRLSign\n"
    "subjectKeyIdentifier = hash\n";
} // namespace

TCaTeste::TCaTeste(const QString &ANomeComum)
{
    if (!FDir.isValid()) {
        FErro = u"pasta temporária: "_s + FDir.errorString();
        return;
    }
    FCertificado = FDir.filePath(u"ac.pem"_s);
    FChave = FDir.filePath(u"ac.key"_s);
    const QString Config = FDir.filePath(u"ac.cnf"_s);
    if (!Gravar(Config, ConfigAc))
        return;
    // The [dn] section is empty because -subj supplies the whole subject, and -noenc stores the
    // key without a passphrase so that nothing prompts for one.
    FOk = Openssl({u"req"_s, u"-x509"_s, u"-config"_s, Config, u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s,
                   u"ec_paramgen_curve:prime256v1"_s, u"-noenc"_s, u"-keyout"_s, FChave, u"-out"_s,
                   FCertificado, u"-days"_s, u"2"_s, u"-subj"_s, u"/O=Lumivo Teste/CN="_s + ANomeComum});
}

// Works in three steps: key and request, signature by the CA, then the chain file. R.Ok becomes
// true only after the last one, so the paths in R may be filled in while the files behind them are
// absent. With no CA or no names the paths stay empty too.
TCaTeste::TCertificado TCaTeste::EmitirServidor(const QString &AArquivo, const QStringList &ANomes)
{
    TCertificado R;
    if (!FOk || ANomes.isEmpty())
        return R;
    const QString Base = FDir.filePath(AArquivo);
    R.Certificado = Base + u".pem"_s;
    R.Chave = Base + u".key"_s;
    R.Cadeia = Base + u"-cadeia.pem"_s;
    const QString Pedido = Base + u".csr"_s;
    const QString Ext = Base + u".ext"_s;

    // IPv4 dotted quads and anything with ":" (IPv6) are addresses.
    static const QRegularExpression Ipv4(u"^\\d{1,3}(\\.\\d{1,3}){3}$"_s);
    QStringList San;
    for (const QString &N : ANomes) {
        const bool Ip = Ipv4.match(N).hasMatch() || N.contains(QLatin1Char(':'));
        San << (Ip ? u"IP:"_s : u"DNS:"_s) + N;
    }
    // These are applied at signing through -extfile; the request itself carries none. The keyid
    // entry relies on the subjectKeyIdentifier that ConfigAc puts in the CA certificate.
    const QByteArray Extensoes = "[ext]\n"
                                 "basicConstraints = critical, CA:FALSE\n"
                                 "keyUsage = critical, digitalSignature, keyEncipherment\n"
                                 "extendedKeyUsage = serverAuth\n"
                                 "subjectKeyIdentifier = hash\n"
                                 "authorityKeyIdentifier = keyid\n"
                                 "subjectAltName = "
                                 + San.join(u", "_s).toUtf8() + "\n";
    if (!Gravar(Ext, Extensoes) || !Gravar(Base + u".cnf"_s, "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\n"))
        return R;

    if (!Openssl({u"req"_s, u"-new"_s, u"-config"_s, Base + u".cnf"_s, u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s,
                  u"ec_paramgen_curve:prime256v1"_s, u"-noenc"_s, u"-keyout"_s, R.Chave, u"-out"_s, Pedido,
                  u"-subj"_s, u"/O=Lumivo Teste/CN="_s + ANomes.first()}))
        return R;
    // The shift clears the top bit, so the serial fits in 63 bits: 0xF000000000000000 becomes
    // 0x7800000000000000.
    const QString Serie = u"0x"_s + QString::number(QRandomGenerator::global()->generate64() >> 1, 16);
    if (!Openssl({u"x509"_s, u"-req"_s, u"-in"_s, Pedido, u"-CA"_s, FCertificado, u"-CAkey"_s, FChave,
                  u"-set_serial"_s, Serie, u"-days"_s, u"2"_s, u"-extfile"_s, Ext, u"-extensions"_s, u"ext"_s,
                  u"-out"_s, R.Certificado}))
        return R;

    QFile Cert(R.Certificado), Ac(FCertificado);
    if (!Cert.open(QIODevice::ReadOnly) || !Ac.open(QIODevice::ReadOnly)) {
        FErro = u"leitura dos certificados emitidos"_s;
        return R;
    }
    // The server certificate must come first, as TLS expects the chain to start with the peer's
    // own certificate.
    R.Ok = Gravar(R.Cadeia, Cert.readAll() + Ac.readAll());
    return R;
}

bool TCaTeste::GravarCaExtraNoIni(const QString &ACaminhoIni) const
{
    if (!FOk)
        return false;
    QSettings S(ACaminhoIni, QSettings::IniFormat);
    S.setValue(u"Tls/CaExtra"_s, FCertificado);
    // Writes the file now, so that status() reports the result of the write and another process
    // can read the key.
    S.sync();
    return S.status() == QSettings::NoError;
}

bool TCaTeste::Openssl(const QStringList &AArgumentos)
{
    QProcess P;
    P.setProcessChannelMode(QProcess::MergedChannels);
    P.start(u"openssl"_s, AArgumentos);
    // errorString() covers the case where openssl could not be started and so printed nothing. On
    // a time-out, the destructor of P kills the child.
    if (!P.waitForFinished(60000) || P.exitStatus() != QProcess::NormalExit || P.exitCode() != 0) {
        FErro = u"openssl "_s + AArgumentos.value(0) + u": "_s + QString::fromUtf8(P.readAll())
                + P.errorString();
        return false;
    }
    return true;
}

// The file is closed when F goes out of scope, so the content is on hand for the openssl run that
// follows.
bool TCaTeste::Gravar(const QString &ANome, const QByteArray &AConteudo)
{
    QFile F(ANome);
    if (!F.open(QIODevice::WriteOnly | QIODevice::Truncate) || F.write(AConteudo) != AConteudo.size()) {
        FErro = u"gravação de "_s + ANome + u": "_s + F.errorString();
        return false;
    }
    return true;
}
