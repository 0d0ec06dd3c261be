/*
 * Gives libcurl callers process-wide startup, a combined PEM trust store and shared option sets
 * for requests and TLS checks. The option functions write through the caller's TOpcoesCurl, which
 * remembers the first failure, so Erro() has to be checked before the transfer starts.
 */
#include "notify/CurlGlobal.h"

#include "notify/CurlRecursos.h"
#include "notify/CurlTls.h"

#include "util/ConfiguracaoInstalacao.h"
#include "util/ErroLumivo.h"

#include <QFile>
#include <QStringList>

#include <curl/curl.h>
#include <mutex>

using namespace Qt::StringLiterals;

void GarantirCurlIniciado()
{
    static std::once_flag GUmaVez;
    // Threads arriving during the first call wait here until it ends, so none goes on with a
    // half-built state.
    std::call_once(GUmaVez, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {
// Where the common distributions keep the system CA bundle.
QByteArray LerPacoteSistema()
{
    static const QStringList Caminhos = {
        u"/etc/ssl/certs/ca-certificates.crt"_s,
        u"/etc/pki/tls/certs/ca-bundle.crt"_s,
        u"/etc/ssl/ca-bundle.pem"_s,
        u"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"_s,
        u"/etc/ssl/cert.pem"_s,
    };
    // The first file that opens wins; bundles are not merged, and an empty result means that none
    // opened.
    for (const QString &C : Caminhos) {
        QFile F(C);
        if (F.open(QIODevice::ReadOnly))
            return F.readAll();
    }
    return {};
}
} // namespace

QByteArray PacoteCaComExtra()
{
    const QString Extra = TConfiguracaoInstalacao::TlsCaExtra();
    if (Extra.isEmpty())
        return {};
    QFile F(Extra);
    if (!F.open(QIODevice::ReadOnly))
        throw EErroArquivo(u"Não foi possível ler o arquivo de certificados adicionais: %1"_s
                               .arg(Extra));
    QByteArray Pacote = LerPacoteSistema();
    // Without this newline the last END line of one bundle and the first BEGIN line of the next
    // would merge.
    if (!Pacote.isEmpty() && !Pacote.endsWith('\n'))
        Pacote.append('\n');
    Pacote.append(F.readAll());
    return Pacote;
}

void PedidoUnico(TOpcoesCurl &AOpcoes, const char *AUrl, const char *AProtocolos, char *ABuffer)
{
    // Callers may read the buffer after a failed option, before libcurl has written to it.
    ABuffer[0] = '\0';
    AOpcoes.Definir(CURLOPT_ERRORBUFFER, ABuffer);
    AOpcoes.Definir(CURLOPT_NOSIGNAL, 1L);
    AOpcoes.Definir(CURLOPT_URL, AUrl);
    AOpcoes.Definir(CURLOPT_PROTOCOLS_STR, AProtocolos);
    AOpcoes.Definir(CURLOPT_FOLLOWLOCATION, 0L);
}

void ExigirCertificadoValido(TOpcoesCurl &AOpcoes, const QByteArray &APacoteCa)
{
    AOpcoes.Definir(CURLOPT_SSL_VERIFYPEER, 1L);
    AOpcoes.Definir(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!APacoteCa.isEmpty()) {
        curl_blob Blob{};
        Blob.data = const_cast<char *>(APacoteCa.constData());
        Blob.len = static_cast<size_t>(APacoteCa.size());
        // The copy lets Blob and APacoteCa go once this function returns.
        Blob.flags = CURL_BLOB_COPY;
        AOpcoes.Definir(CURLOPT_CAINFO_BLOB, &Blob);
    }
    AOpcoes.Definir(CURLOPT_SSL_OPTIONS, OpcoesSslPlataforma());
}
