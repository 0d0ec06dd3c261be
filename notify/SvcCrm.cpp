/*
 * Reports the result of a backup to the CRM with one HTTPS POST and writes the outcome to the
 * backup log. IniciarRegistroAsync hands a copy of the record to a posting thread, where
 * RegistrarBackup checks the settings, builds the JSON body, derives the key and calls Postar.
 * Problems met on the way become log warnings, or standard error lines when the log cannot be
 * written. The time limits are shared atomics, read afresh by each post, and AguardarPendentes
 * lets a caller wait for posts still running.
 */
#include "notify/SvcCrm.h"

#include "notify/CurlGlobal.h"
#include "notify/CurlRecursos.h"
#include "notify/InfoSistema.h"
#include "store/DmBackup.h"
#include "util/ConfiguracaoInstalacao.h"
#include "util/Trabalhadores.h"

#include <QLocale>
#include <QStringList>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdio>

using namespace Qt::StringLiterals;

TSvcCrm *SvcCrm = nullptr;

namespace {

const QString KCategoria = u"CRM"_s;
// Widths of TB_LOGS.MENSAGEM / DETALHE: a longer text would cost the entry.
constexpr qsizetype KMaxMensagem = 2000;
constexpr qsizetype KMaxDetalhe = 4000;
// Enough of the reply for the log; the rest is read and dropped.
constexpr qsizetype KMaxResposta = 64 * 1024;

// ---- posting threads -------------------------------------------------------

// Every posting thread of the process; shared state outlives the group, so a
// post still running at exit simply finishes.
TTrabalhadores &Postagens()
{
    static TTrabalhadores GPostagens(u"CRM"_s);
    return GPostagens;
}

// Atomic because DefinirLimites may write them while posting threads read them.
std::atomic<long> GLimiteConexaoMs{TSvcCrm::TempoConexaoMs};
std::atomic<long> GLimiteRespostaMs{TSvcCrm::TempoRespostaMs};

// ---- libcurl ---------------------------------------------------------------

size_t GuardarResposta(char *ADados, size_t ATamanho, size_t AQtd, void *AUsuario)
{
    // With 65,530 bytes already kept and 100 arriving, Cabe is 6: six bytes are appended and 100
    // is still returned. Returning less than Total would make libcurl fail the transfer with a
    // write error.
    auto *R = static_cast<QByteArray *>(AUsuario);
    const size_t Total = ATamanho * AQtd;
    const qsizetype Cabe = KMaxResposta - R->size();
    if (Cabe > 0)
        R->append(ADados, qMin(Cabe, static_cast<qsizetype>(Total)));
    return Total;
}

// The answer's limit counts from the moment the whole request was handed to
// the connection, not from the start of the exchange: a slow connection
// must not eat the time of the answer.
struct TPrazoResposta
{
    curl_off_t TamanhoPedido = 0;
    long LimiteMs = 0;
    bool Enviado = false;
    // Meaningful only once Enviado is true.
    std::chrono::steady_clock::time_point Momento;
    // Tells an abort caused by this limit from other failures when Postar examines the result.
    bool Esgotado = false;
};

// libcurl calls this repeatedly during the transfer. For a 500-byte body, a call with 300 bytes
// sent changes nothing; the first call with 500 starts the clock, and later calls compare against
// that moment. Until then only the connection and total timeouts apply.
int AoProgresso(void *AUsuario, curl_off_t, curl_off_t, curl_off_t, curl_off_t AEnviados)
{
    auto *P = static_cast<TPrazoResposta *>(AUsuario);
    const auto Agora = std::chrono::steady_clock::now();
    if (!P->Enviado) {
        if (AEnviados >= P->TamanhoPedido) {
            P->Enviado = true;
            P->Momento = Agora;
        }
        return 0;
    }
    if (Agora - P->Momento > std::chrono::milliseconds(P->LimiteMs)) {
        P->Esgotado = true;
        return 1;   // aborts the transfer
    }
    return 0;
}

// The buffer adds detail that the generic text lacks, but it may be empty or repeat that text; in
// both cases the generic text stands alone.
QString TextoCurl(CURLcode ACodigo, const char *ABuffer)
{
    const QString Motivo = QString::fromUtf8(curl_easy_strerror(ACodigo));
    const QString Detalhe = QString::fromUtf8(ABuffer).trimmed();
    if (Detalhe.isEmpty() || Detalhe == Motivo)
        return Motivo;
    return u"%1 (%2)"_s.arg(Motivo, Detalhe);
}

// One POST; returns the HTTP status and fills AResposta. Raises ECurlErro.
long Postar(const QString &AUrl, const QByteArray &AChave, const QByteArray &ACorpo, QByteArray &AResposta)
{
    GarantirCurlIniciado();
    TCurl Curl(curl_easy_init());
    if (!Curl)
        throw ECurlErro(u"não foi possível iniciar o cliente HTTPS."_s);

    // Every buffer handed to libcurl must outlive curl_easy_perform.
    const QByteArray Url = AUrl.toUtf8();
    const QByteArray PacoteCa = PacoteCaComExtra();
    TLista Cabecalhos;
    // curl_slist_append copies the string, so these temporary arrays may go after each pass.
    for (const QByteArray &H : {QByteArray("x-backup-key: ") + AChave, QByteArray("Content-Type: application/json")}) {
        curl_slist *Nova = curl_slist_append(Cabecalhos.get(), H.constData());
        if (!Nova)
            throw ECurlErro(u"memória insuficiente."_s);
        (void)Cabecalhos.release();
        // The append returns the head of the list, which on the second pass is the pointer already
        // owned. Without the release before it, reset would free the very list it is meant to
        // keep. When the append fails, the old list is still owned and gets freed.
        Cabecalhos.reset(Nova);
    }

    char Buffer[CURL_ERROR_SIZE];
    CURL *C = Curl.get();
    TOpcoesCurl O(C);
    // The key travels only over TLS: no other scheme, no redirects.
    PedidoUnico(O, Url.constData(), "https", Buffer);
    // Read once, so the connection timeout and the total below agree even if DefinirLimites runs
    // in between.
    const long LimiteConexao = GLimiteConexaoMs.load();
    TPrazoResposta Prazo;
    Prazo.TamanhoPedido = static_cast<curl_off_t>(ACorpo.size());
    Prazo.LimiteMs = GLimiteRespostaMs.load();
    O.Definir(CURLOPT_CONNECTTIMEOUT_MS, LimiteConexao);
    // libcurl leaves progress reporting off by default, and AoProgresso would then never be
    // called.
    O.Definir(CURLOPT_NOPROGRESS, 0L);
    O.Definir(CURLOPT_XFERINFOFUNCTION, &AoProgresso);
    O.Definir(CURLOPT_XFERINFODATA, &Prazo);
    // Safety net for a request that cannot even be sent (a peer that stops
    // reading): connection and answer together.
    O.Definir(CURLOPT_TIMEOUT_MS, LimiteConexao + Prazo.LimiteMs);
    ExigirCertificadoValido(O, PacoteCa);
    O.Definir(CURLOPT_HTTPHEADER, Cabecalhos.get());
    O.Definir(CURLOPT_POST, 1L);
    // libcurl keeps only the pointer to the body and does not copy it, so ACorpo has to stay
    // unchanged until the transfer ends.
    O.Definir(CURLOPT_POSTFIELDS, ACorpo.constData());
    O.Definir(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(ACorpo.size()));
    O.Definir(CURLOPT_WRITEFUNCTION, &GuardarResposta);
    O.Definir(CURLOPT_WRITEDATA, &AResposta);
    // One check covers all the options above, including the TLS ones: if any was refused, nothing
    // is sent.
    if (O.Erro() != CURLE_OK)
        throw ECurlErro(TextoCurl(O.Erro(), Buffer));

    const CURLcode R = curl_easy_perform(C);
    // The limit is shown in seconds with a decimal comma: 2500 ms reads "2,5 s".
    if (R == CURLE_ABORTED_BY_CALLBACK && Prazo.Esgotado)
        throw ECurlErro(u"o CRM não respondeu em %1 s após o envio do registro."_s
                            .arg(QLocale(QLocale::Portuguese, QLocale::Brazil).toString(Prazo.LimiteMs / 1000.0, 'g', 3)));
    if (R != CURLE_OK)
        throw ECurlErro(TextoCurl(R, Buffer));
    // Any HTTP status counts as a completed exchange here, errors such as 500 included; the caller
    // judges the code.
    long Codigo = 0;
    curl_easy_getinfo(C, CURLINFO_RESPONSE_CODE, &Codigo);
    return Codigo;
}

// Joins as a Portuguese sentence would: A, B and C give "A, B e C", one item stands alone, and an
// empty list gives an empty string.
QString ListaPorExtenso(const QStringList &AItens)
{
    if (AItens.size() <= 1)
        return AItens.join(QString());
    return AItens.mid(0, AItens.size() - 1).join(u", "_s) + u" e "_s + AItens.last();
}

} // namespace

// ---- building blocks -----------------------------------------------------------

QString TSvcCrm::EscaparJson(const QString &ATexto)
{
    QString R = ATexto;
    // Backslashes go first; later, this step would double the ones added by the other
    // replacements.
    R.replace(u"\\"_s, u"\\\\"_s);
    R.replace(u"\""_s, u"\\\""_s);
    // The pair is replaced before its single characters, so a Windows line end gives one \n
    // instead of two.
    R.replace(u"\r\n"_s, u"\\n"_s);
    R.replace(u"\n"_s, u"\\n"_s);
    R.replace(u"\r"_s, u"\\n"_s);
    return R;
}

// Anything other than the two exact, case-sensitive values, an empty status included, is reported
// as a failure.
QString TSvcCrm::StatusParaCrm(const QString &AStatus)
{
    if (AStatus == u"SUCESSO"_s)
        return u"sucesso"_s;
    if (AStatus == u"PARCIAL"_s)
        return u"parcial"_s;
    return u"falha"_s;
}

// Success wins over any error text passed along. Otherwise the error text is used, and without one
// the status is named, as in "Backup concluído com status PARCIAL". The error text is escaped
// here, so MontarCorpo inserts the result as it is; escaping it again would double the
// backslashes.
QString TSvcCrm::MensagemCorpo(const QString &AStatus, const QString &AMensagemErro)
{
    if (AStatus == u"SUCESSO"_s)
        return u"Backup concluído com sucesso"_s;
    if (!AMensagemErro.isEmpty())
        return EscaparJson(AMensagemErro);
    return u"Backup concluído com status "_s + AStatus;
}

QByteArray TSvcCrm::MontarCorpo(const QString &ACnpj, const QString &AStatus, const QString &AMensagemErro,
                                qint64 ATamanhoZipBytes, int ADuracaoSegundos, int AQtdArquivos,
                                const QString &ADestinosOk, const QString &ADestinosFalha,
                                const QString &AUsuario, const QString &AComputador)
{
    // Each piece closes the quote left open by the text before it, so pieces cannot be moved or
    // dropped singly. Numbers go in without quotes.
    QString J;
    J += u"{\"cnpj\":\""_s + EscaparJson(ACnpj.trimmed());
    J += u"\",\"status\":\""_s + StatusParaCrm(AStatus);
    J += u"\",\"tipo\":\"completo\",\"origem\":\"LumivoBackup\",\"tamanho_bytes\":"_s
         + QString::number(ATamanhoZipBytes);
    J += u",\"duracao_segundos\":"_s + QString::number(ADuracaoSegundos);
    J += u",\"mensagem\":\""_s + MensagemCorpo(AStatus, AMensagemErro);
    J += u"\",\"usuario_pc\":\""_s + EscaparJson(AUsuario);
    J += u"\",\"nome_pc\":\""_s + EscaparJson(AComputador);
    J += u"\",\"detalhes\":{\"qtd_arquivos\":"_s + QString::number(AQtdArquivos);
    J += u",\"destinos_ok\":\""_s + EscaparJson(ADestinosOk);
    J += u"\",\"destinos_falha\":\""_s + EscaparJson(ADestinosFalha);
    J += u"\"}}"_s;
    return J.toUtf8();
}

// XORs each table entry with a mask character and keeps the low eight bits. The mask is shorter
// than the table and starts over: entries 20 to 23 use mask characters 0 to 3 again. Other sizes
// give an empty string, which also keeps the indexing within bounds.
QString TSvcCrm::ObterChaveCrm(const QList<int> &ATabela, const QString &AMascara)
{
    if (ATabela.size() != 24 || AMascara.size() != 20)
        return QString();
    QString Chave;
    Chave.reserve(24);
    for (qsizetype I = 0; I < 24; ++I) {
        const int Byte = (ATabela.at(I) ^ static_cast<int>(AMascara.at(I % 20).unicode())) & 0xFF;
        Chave += QChar(static_cast<char16_t>(Byte));
    }
    return Chave;
}

QString TSvcCrm::UrlRegistro(const QString &AUrlBase)
{
    QString Base = AUrlBase.trimmed();
    // Removes every trailing slash, so "base//" gives "base/api/backups" without a doubled slash.
    while (Base.endsWith(QLatin1Char('/')))
        Base.chop(1);
    return Base + u"/api/backups"_s;
}

QString ObterChaveCrm()
{
    return TSvcCrm::ObterChaveCrm(TConfiguracaoInstalacao::CrmTabelaChave(),
                                  TConfiguracaoInstalacao::CrmMascaraChave());
}

// ---- the post ------------------------------------------------------------------

void TSvcCrm::RegistrarBackup(const QString &AStatus, const QString &AMensagemErro, qint64 ATamanhoZipBytes,
                              int ADuracaoSegundos, int AQtdArquivos, const QString &ADestinosOk,
                              const QString &ADestinosFalha, int AIdHistorico)
{
    TDmBackup *Dm = DmBackup;
    // With no data module there is neither a configuration to read nor a log to write, so the call
    // ends silently.
    if (!Dm)
        return;
    try {
        const QString Cnpj = Dm->LerConfiguracaoGeral().CnpjEmpresa.trimmed();
        if (Cnpj.isEmpty()) {
            Dm->GravarLog(u"AVISO"_s, KCategoria,
                          u"CNPJ não configurado — registro no CRM ignorado."_s, QString(),
                          AIdHistorico);
            return;
        }

        const QString UrlBase = TConfiguracaoInstalacao::CrmUrlBase();
        // Missing settings are gathered first so that one warning names them all, rather than one
        // per backup run.
        QStringList Faltando;
        if (UrlBase.isEmpty())
            Faltando << u"Crm/UrlBase"_s;
        if (TConfiguracaoInstalacao::CrmTabelaChave().isEmpty())
            Faltando << u"Crm/TabelaChave"_s;
        if (TConfiguracaoInstalacao::CrmMascaraChave().isEmpty())
            Faltando << u"Crm/MascaraChave"_s;
        if (!Faltando.isEmpty()) {
            Dm->GravarLog(u"AVISO"_s, KCategoria,
                          u"CRM não configurado: informe %1 no arquivo %2 — registro ignorado."_s
                              .arg(ListaPorExtenso(Faltando), TConfiguracaoInstalacao::NomeArquivo()),
                          QString(), AIdHistorico);
            return;
        }
        // Raised inside the try, so it ends up as a log warning like any failure of the post,
        // before the key is derived.
        if (!UrlBase.startsWith(u"https://"_s, Qt::CaseInsensitive))
            throw EErroLumivo(u"o endereço do CRM (Crm/UrlBase) precisa começar com https://."_s);

        const QByteArray Corpo =
            MontarCorpo(Cnpj, AStatus, AMensagemErro, ATamanhoZipBytes, ADuracaoSegundos, AQtdArquivos,
                        ADestinosOk, ADestinosFalha, TInfoSistema::NomeUsuario(), TInfoSistema::NomeComputador());
        QByteArray Resposta;
        // The :: is needed: inside a member function the plain name finds the two-argument class
        // method instead. Key characters lie between 0 and 255, so Latin-1 turns each into exactly
        // one byte.
        const long Codigo = Postar(UrlRegistro(UrlBase), ::ObterChaveCrm().toLatin1(), Corpo, Resposta);

        // Only 201 counts as registered; any other status, 200 included, is logged as a warning
        // with the start of the reply.
        if (Codigo == 201) {
            Dm->GravarLog(u"INFO"_s, KCategoria,
                          u"Backup registrado no CRM. Status: "_s + AStatus, QString(), AIdHistorico);
        } else {
            Dm->GravarLog(u"AVISO"_s, KCategoria,
                          u"CRM retornou HTTP %1 ao registrar backup."_s.arg(Codigo),
                          QString::fromUtf8(Resposta).left(KMaxDetalhe), AIdHistorico);
        }
    } catch (const std::exception &E) {
        // Writing to the log can itself raise, for instance when the log was what failed in the
        // first place.
        try {
            Dm->GravarLog(u"AVISO"_s, KCategoria,
                          (u"Falha ao registrar backup no CRM: "_s + MensagemDaExcecao(E))
                              .left(KMaxMensagem),
                          ClasseDaExcecao(E), AIdHistorico);
        } catch (const std::exception &ELog) {
            // The log itself is unavailable: standard error is all that is left.
            std::fprintf(stderr, "CRM: %s (registro no log falhou: %s)\n", E.what(), ELog.what());
        }
    } catch (...) {
        std::fprintf(stderr, "CRM: erro desconhecido ao registrar o backup.\n");
    }
}

// ---- posting threads -----------------------------------------------------------

void TSvcCrm::IniciarRegistroAsync(const TRegistroCrm &ARegistro)
{
    try {
        // The record is captured by value because the thread may still use it after the caller's
        // copy is gone.
        Postagens().Iniciar([R = ARegistro]() {
            TSvcCrm Svc;
            Svc.RegistrarBackup(R.StFinal, R.MsgErro, R.TamZip, static_cast<int>(R.DuracaoSeg), R.QtdArq,
                                R.DestOkStr, R.DestFalStr, R.IdHist);
        });
    } catch (const std::exception &E) {
        // No thread could be started: the record is lost, the run is not.
        std::fprintf(stderr, "CRM: registro não enviado (%s)\n", E.what());
    }
}

bool TSvcCrm::AguardarPendentes(int AMaxMs)
{
    // A negative wait is treated as zero.
    return Postagens().Aguardar(qMax(0, AMaxMs));
}

int TSvcCrm::Pendentes()
{
    return Postagens().EmAndamento();
}

// Zero or a negative value restores that default. A post that has already read its limits keeps
// them; the new ones apply to later posts.
void TSvcCrm::DefinirLimites(long AConexaoMs, long ARespostaMs)
{
    GLimiteConexaoMs = AConexaoMs > 0 ? AConexaoMs : TempoConexaoMs;
    GLimiteRespostaMs = ARespostaMs > 0 ? ARespostaMs : TempoRespostaMs;
}

void IniciarRegistroAsync(const TRegistroCrm &ARegistro)
{
    TSvcCrm::IniciarRegistroAsync(ARegistro);
}
