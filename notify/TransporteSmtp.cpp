/*
 * Sends one finished message over SMTP with a blocking libcurl transfer. Enviar turns the request
 * into UTF-8 buffers and a recipient list, sets the options on a fresh handle and checks for
 * option errors once, before the transfer starts. During the transfer libcurl pulls the message
 * through LerCorpo, which keeps its place in a TLeitura. A failure at either stage becomes an
 * EErroLumivo whose text comes from TextoFalha.
 */
#include "notify/TransporteSmtp.h"

#include "notify/CurlGlobal.h"
#include "notify/CurlRecursos.h"
#include "util/ErroLumivo.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// A header or envelope value must never carry a line break: it would end
// the SMTP command or start a new header.
QString SemQuebra(QString ATexto)
{
    ATexto.remove(QLatin1Char('\r'));
    ATexto.remove(QLatin1Char('\n'));
    return ATexto;
}

// Borrows the message without owning it, so the byte array must stay alive and unchanged until the
// transfer ends.
struct TLeitura {
    const QByteArray *Dados = nullptr;
    qsizetype Posicao = 0;
};

// libcurl calls this repeatedly until it returns 0, which marks the end of the message. With 100
// bytes to send and room for 64, the calls return 64, 36 and then 0.
size_t LerCorpo(char *ADestino, size_t ATamanho, size_t AQtd, void *AUsuario)
{
    auto *L = static_cast<TLeitura *>(AUsuario);
    const qsizetype Cabe = static_cast<qsizetype>(ATamanho * AQtd);
    const qsizetype Resta = L->Dados->size() - L->Posicao;
    const qsizetype N = qMin(Cabe, Resta);
    if (N <= 0)
        return 0;
    std::memcpy(ADestino, L->Dados->constData() + L->Posicao, static_cast<size_t>(N));
    L->Posicao += N;
    return static_cast<size_t>(N);
}

QString TextoFalha(CURLcode ACodigo, const char *ABuffer, long ACodigoSmtp, const QString &ASenha)
{
    const QString Motivo = QString::fromUtf8(curl_easy_strerror(ACodigo));
    QString Detalhe = QString::fromUtf8(ABuffer).trimmed();
    QString Texto = u"Erro SMTP: %1"_s.arg(Motivo);
    if (!Detalhe.isEmpty() && Detalhe != Motivo)
        Texto += u" (%1)"_s.arg(Detalhe);
    // Zero stands for no server reply, as when setting an option failed before connecting.
    if (ACodigoSmtp != 0)
        Texto += u" — resposta do servidor %1"_s.arg(ACodigoSmtp);
    // libcurl does not echo credentials, but the text may come from the
    // server; never let the password through.
    if (ASenha.size() >= 3)
        Texto.replace(ASenha, u"***"_s);
    return Texto;
}

} // namespace

QByteArray TTransporteSmtp::Url(const QString &AServidor, int APorta)
{
    QString Host = SemQuebra(AServidor);
    if (Host.contains(QLatin1Char(':')) && !Host.startsWith(QLatin1Char('[')))
        Host = QLatin1Char('[') + Host + QLatin1Char(']');
    return u"smtp://%1:%2"_s.arg(Host).arg(APorta).toUtf8();
}

void TTransporteSmtp::Enviar(const TEnvioSmtp &AEnvio)
{
    GarantirCurlIniciado();

    // Every buffer handed to libcurl is declared before the handle, so it
    // outlives it on every path.
    const QByteArray Url = TTransporteSmtp::Url(AEnvio.Servidor, AEnvio.Porta);
    const QByteArray Usuario = SemQuebra(AEnvio.Usuario).toUtf8();
    const QByteArray Senha = AEnvio.Senha.toUtf8();
    const QByteArray De = (QLatin1Char('<') + SemQuebra(AEnvio.Remetente) + QLatin1Char('>')).toUtf8();
    QByteArray PacoteCa;

    TLista Destinos;
    for (const QString &D : AEnvio.Destinatarios) {
        const QByteArray Rcpt = (QLatin1Char('<') + SemQuebra(D) + QLatin1Char('>')).toUtf8();
        curl_slist *Nova = curl_slist_append(Destinos.get(), Rcpt.constData());
        if (!Nova)
            throw EErroLumivo(u"Erro SMTP: memória insuficiente."_s);
        // Appending to a non-empty list returns the same head, so ownership is released first; a
        // plain reset would free the list just extended. On a failed append Destinos still owns
        // the old nodes.
        Destinos.release();
        Destinos.reset(Nova);
    }

    TLeitura Leitura{&AEnvio.Mensagem, 0};
    char Buffer[CURL_ERROR_SIZE];
    // Keeps the text empty if libcurl fails without writing a detail.
    Buffer[0] = '\0';

    TCurl Curl(curl_easy_init());
    if (!Curl)
        throw EErroLumivo(u"Erro SMTP: não foi possível iniciar o cliente."_s);
    CURL *C = Curl.get();
    TOpcoesCurl O(C);
    O.Definir(CURLOPT_ERRORBUFFER, Buffer);
    // Keeps libcurl from using signals for timeouts, which is unsuitable when sending from worker
    // threads.
    O.Definir(CURLOPT_NOSIGNAL, 1L);
    O.Definir(CURLOPT_URL, Url.constData());
    O.Definir(CURLOPT_PROTOCOLS_STR, "smtp");
    O.Definir(CURLOPT_CONNECTTIMEOUT_MS, TempoConexaoMs);
    O.Definir(CURLOPT_TIMEOUT_MS, TempoTotalMs);
    if (AEnvio.Ssl) {
        // Explicit TLS: connect in clear and require STARTTLS before the
        // login, whatever the port.
        O.Definir(CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        // This is a minimum, so TLS 1.3 can still be negotiated.
        O.Definir(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        PacoteCa = PacoteCaComExtra();
        ExigirCertificadoValido(O, PacoteCa);
    } else {
        O.Definir(CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
    }
    if (!Usuario.isEmpty()) {
        O.Definir(CURLOPT_USERNAME, Usuario.constData());
        O.Definir(CURLOPT_PASSWORD, Senha.constData());
    }
    O.Definir(CURLOPT_MAIL_FROM, De.constData());
    O.Definir(CURLOPT_MAIL_RCPT, Destinos.get());
    // Without upload mode libcurl would issue VRFY for the recipients instead of sending mail.
    O.Definir(CURLOPT_UPLOAD, 1L);
    O.Definir(CURLOPT_READFUNCTION, &LerCorpo);
    O.Definir(CURLOPT_READDATA, &Leitura);
    O.Definir(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(AEnvio.Mensagem.size()));

    if (O.Erro() != CURLE_OK)
        throw EErroLumivo(TextoFalha(O.Erro(), Buffer, 0, AEnvio.Senha));

    const CURLcode R = curl_easy_perform(C);
    if (R != CURLE_OK) {
        long CodigoSmtp = 0;
        curl_easy_getinfo(C, CURLINFO_RESPONSE_CODE, &CodigoSmtp);
        throw EErroLumivo(TextoFalha(R, Buffer, CodigoSmtp, AEnvio.Senha));
    }
}
