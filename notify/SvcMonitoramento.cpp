/*
 * Tells an outside HTTP monitor how a backup run is going. MontarPedido turns the configured
 * address and an event into a request, and TSvcMonitoramento::Enviar performs it with libcurl and
 * returns the reason for a failure as text, empty meaning success. TPingsExecucao wraps that for
 * one run: Definir must come first, then Inicio and Fim. AvisarAlarme is the separate path for the
 * missing-backup alarm and reads the address from DmBackup itself.
 */
#include "notify/SvcMonitoramento.h"

#include "notify/CurlGlobal.h"
#include "notify/CurlRecursos.h"
#include "store/DmBackup.h"
#include "util/ErroLumivo.h"

#include <QUrl>

namespace {

// Atomic so that one thread can change the limit while another is sending.
std::atomic<long> GLimiteMs{TSvcMonitoramento::KLimiteMs};

// Discards the answer's body, since only the status code matters. It must return the full size:
// libcurl treats a different count as a write error and aborts, and without a callback it would
// print the body to standard output.
size_t DescartarResposta(char *, size_t ATamanho, size_t ANumero, void *)
{
    return ATamanho * ANumero;
}

} // namespace

void TSvcMonitoramento::DefinirLimite(long AMs)
{
    GLimiteMs = AMs > 0 ? AMs : KLimiteMs;
}

TSvcMonitoramento::TPedido TSvcMonitoramento::MontarPedido(const QString &AUrlBase, TEvento AEvento)
{
    TPedido P;
    QString Base = AUrlBase.trimmed();
    // Has to run before the fragment test below, which refuses any other "#". With the slashes
    // then trimmed, a path "/abc/#post" becomes "/abc" and the start event gives "/abc/start" by
    // POST.
    if (Base.endsWith(u"#post"_s, Qt::CaseInsensitive)) {
        P.Post = true;
        Base.chop(5);
    }
    while (Base.endsWith(QLatin1Char('/')))
        Base.chop(1);
    const QUrl U(Base, QUrl::StrictMode);
    const QString Esquema = U.scheme().toLower();
    if (!U.isValid() || U.host().isEmpty() || (Esquema != u"http"_s && Esquema != u"https"_s)
        || U.hasFragment() || !U.userInfo().isEmpty()) {
        P.Erro = u"endereço de monitoramento inválido (use http:// ou https://)."_s;
        return P;
    }
    // Appending to the whole text would put the suffix inside the query; set on the path,
    // "/abc?k=1" becomes "/abc/start?k=1".
    if (U.hasQuery()) {
        // The suffix belongs to the path, before any query of the monitor.
        QUrl Com = U;
        Com.setPath(U.path() + (AEvento == TEvento::Inicio ? u"/start"_s
                                                            : AEvento == TEvento::Falha ? u"/fail"_s : QString()));
        P.Url = Com.toString(QUrl::FullyEncoded);
        return P;
    }
    P.Url = U.toString(QUrl::FullyEncoded)
            + (AEvento == TEvento::Inicio ? u"/start"_s : AEvento == TEvento::Falha ? u"/fail"_s : QString());
    return P;
}

QString TSvcMonitoramento::Destino(const QString &AUrlBase)
{
    const QUrl U(AUrlBase.trimmed());
    if (!U.isValid() || U.host().isEmpty())
        return u"(endereço inválido)"_s;
    // port() is -1 when the address names none, so the port is shown only when written out.
    return U.port() > 0 ? u"%1://%2:%3"_s.arg(U.scheme(), U.host()).arg(U.port()) : u"%1://%2"_s.arg(U.scheme(), U.host());
}

QString TSvcMonitoramento::Enviar(const QString &AUrlBase, TEvento AEvento, const QString &AResumo)
{
    const TPedido P = MontarPedido(AUrlBase, AEvento);
    if (P.Url.isEmpty())
        return P.Erro;
    try {
        GarantirCurlIniciado();
        TCurl Curl(curl_easy_init());
        if (!Curl)
            return u"não foi possível iniciar o cliente HTTP."_s;
        // Every buffer handed to libcurl must outlive curl_easy_perform.
        const QByteArray Url = P.Url.toUtf8();
        const QByteArray Corpo = AResumo.toUtf8();
        const QByteArray PacoteCa = PacoteCaComExtra();
        TLista Cabecalhos(curl_slist_append(nullptr, "Content-Type: text/plain; charset=utf-8"));
        char Buffer[CURL_ERROR_SIZE];
        CURL *C = Curl.get();
        TOpcoesCurl O(C);
        PedidoUnico(O, Url.constData(), "http,https", Buffer);
        // Read once, so both limits and the timeout message agree even if the value changes
        // meanwhile. The total limit includes the connection phase; the two do not add up.
        const long Limite = GLimiteMs.load();
        O.Definir(CURLOPT_CONNECTTIMEOUT_MS, Limite);
        O.Definir(CURLOPT_TIMEOUT_MS, Limite);
        ExigirCertificadoValido(O, PacoteCa);
        O.Definir(CURLOPT_USERAGENT, "LumivoBackup/" LUMIVO_VERSAO);
        O.Definir(CURLOPT_WRITEFUNCTION, &DescartarResposta);
        if (P.Post) {
            O.Definir(CURLOPT_HTTPHEADER, Cabecalhos.get());
            O.Definir(CURLOPT_POST, 1L);
            O.Definir(CURLOPT_POSTFIELDS, Corpo.constData());
            O.Definir(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(Corpo.size()));
        } else {
            O.Definir(CURLOPT_HTTPGET, 1L);
        }
        // Option errors are checked together here, before anything is sent.
        if (O.Erro() != CURLE_OK)
            return QString::fromUtf8(curl_easy_strerror(O.Erro()));
        const CURLcode R = curl_easy_perform(C);
        // Formatted with up to three significant digits: 10000 ms reads "10" and 1500 ms reads
        // "1.5".
        if (R == CURLE_OPERATION_TIMEDOUT)
            return u"o monitor não respondeu em %1 s."_s.arg(Limite / 1000.0, 0, 'g', 3);
        if (R != CURLE_OK) {
            const QString Motivo = QString::fromUtf8(curl_easy_strerror(R));
            const QString Detalhe = QString::fromUtf8(Buffer).trimmed();
            return Detalhe.isEmpty() || Detalhe == Motivo ? Motivo : u"%1 (%2)"_s.arg(Motivo, Detalhe);
        }
        long Codigo = 0;
        curl_easy_getinfo(C, CURLINFO_RESPONSE_CODE, &Codigo);
        // A final answer outside 2xx counts as a failed ping, a redirect code included.
        if (Codigo < 200 || Codigo > 299)
            return u"o monitor respondeu HTTP %1."_s.arg(Codigo);
        return QString();
    } catch (const std::exception &E) {
        return MensagemDaExcecao(E);
    }
}

void TPingsExecucao::Definir(const QString &AUrlBase, TLog ALog)
{
    FUrl = AUrlBase.trimmed();
    FLog = std::move(ALog);
    // Clearing both flags lets the same object serve another run.
    FAvisado = false;
    FFimEnviado = false;
}

void TPingsExecucao::Enviar(TSvcMonitoramento::TEvento AEvento, const QString &AResumo)
{
    if (FUrl.isEmpty())
        return;
    const QString Erro = TSvcMonitoramento::Enviar(FUrl, AEvento, AResumo);
    if (Erro.isEmpty() || FAvisado)
        return;
    // Set even when there is no log function; later pings are still sent, only their failures go
    // unreported.
    FAvisado = true;
    if (FLog)
        FLog(u"Falha ao avisar o monitoramento (%1): %2"_s.arg(TSvcMonitoramento::Destino(FUrl), Erro), QString());
}

void TPingsExecucao::Inicio()
{
    Enviar(TSvcMonitoramento::TEvento::Inicio, u"Backup iniciado."_s);
}

void TPingsExecucao::Fim(const QString &AStatus, const QString &AResumo)
{
    if (FFimEnviado)
        return;
    // Set before sending, so the first outcome stands and later calls do nothing, even if this
    // ping fails.
    FFimEnviado = true;
    // Only "SUCESSO" counts as good; "PARCIAL" is reported as a failure.
    Enviar(AStatus == u"SUCESSO"_s ? TSvcMonitoramento::TEvento::Sucesso : TSvcMonitoramento::TEvento::Falha, AResumo);
}

void TSvcMonitoramento::AvisarAlarme(const QString &ATexto)
{
    if (!DmBackup)
        return;
    QString Url;
    try {
        Url = DmBackup->LerConfiguracaoGeral().UrlMonitoramento;
    } catch (const std::exception &E) {
        // Goes to the Qt log because the event log lives in the same store that has just failed.
        qWarning("Monitoramento: configuração não lida: %s", qUtf8Printable(MensagemDaExcecao(E)));
        return;
    }
    if (Url.isEmpty())
        return;
    const QString Erro = Enviar(Url, TEvento::Falha, ATexto);
    if (Erro.isEmpty())
        return;
    try {
        // Destino keeps the path of the address out of the log entry.
        DmBackup->GravarLog(u"AVISO"_s, u"AGENDADOR"_s,
                            u"Falha ao avisar o monitoramento (%1): %2"_s.arg(Destino(Url), Erro), QString(), 0);
    } catch (const std::exception &E) {
        qWarning("Monitoramento: log não gravado: %s", qUtf8Printable(MensagemDaExcecao(E)));
    }
}
