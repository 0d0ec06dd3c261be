#include "notify/SvcCrm.h"

#include "notify/CurlGlobal.h"
#include "notify/CurlRecursos.h"
#include "notify/InfoSistema.h"
#include "store/DmBackup.h"
#include "util/ConfiguracaoInstalacao.h"

#include <QStringList>

#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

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

struct TPendentesCrm
{
    std::mutex Mutex;
    std::condition_variable Cv;
    int Qtd = 0;
};

// Never destroyed: a detached thread may still be finishing while the
// process's statics go away.
TPendentesCrm &EstadoPendentes()
{
    static auto *P = new TPendentesCrm;
    return *P;
}

void ContarFim()
{
    TPendentesCrm &P = EstadoPendentes();
    {
        std::lock_guard<std::mutex> L(P.Mutex);
        --P.Qtd;
    }
    P.Cv.notify_all();
}

// Built first in the posting thread, so it is destroyed last: the thread
// counts as finished only after its other thread-local state (the store's
// connection of this thread) has been released.
struct TFimThreadCrm
{
    ~TFimThreadCrm() { ContarFim(); }
};

// ---- libcurl ---------------------------------------------------------------

size_t GuardarResposta(char *ADados, size_t ATamanho, size_t AQtd, void *AUsuario)
{
    auto *R = static_cast<QByteArray *>(AUsuario);
    const size_t Total = ATamanho * AQtd;
    const qsizetype Cabe = KMaxResposta - R->size();
    if (Cabe > 0)
        R->append(ADados, qMin(Cabe, static_cast<qsizetype>(Total)));
    return Total;
}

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
    for (const QByteArray &H : {QByteArray("x-backup-key: ") + AChave, QByteArray("Content-Type: application/json")}) {
        curl_slist *Nova = curl_slist_append(Cabecalhos.get(), H.constData());
        if (!Nova)
            throw ECurlErro(u"memória insuficiente."_s);
        (void)Cabecalhos.release();
        Cabecalhos.reset(Nova);
    }

    char Buffer[CURL_ERROR_SIZE];
    Buffer[0] = '\0';
    CURL *C = Curl.get();
    TOpcoesCurl O(C);
    O.Definir(CURLOPT_ERRORBUFFER, Buffer);
    O.Definir(CURLOPT_NOSIGNAL, 1L);
    O.Definir(CURLOPT_URL, Url.constData());
    // The key travels only over TLS: no other scheme, no redirects.
    O.Definir(CURLOPT_PROTOCOLS_STR, "https");
    O.Definir(CURLOPT_FOLLOWLOCATION, 0L);
    O.Definir(CURLOPT_CONNECTTIMEOUT_MS, TSvcCrm::TempoConexaoMs);
    O.Definir(CURLOPT_TIMEOUT_MS, TSvcCrm::TempoRespostaMs);
    O.Definir(CURLOPT_SSL_VERIFYPEER, 1L);
    O.Definir(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!PacoteCa.isEmpty()) {
        curl_blob Blob{};
        Blob.data = const_cast<char *>(PacoteCa.constData());
        Blob.len = static_cast<size_t>(PacoteCa.size());
        Blob.flags = CURL_BLOB_COPY;
        O.Definir(CURLOPT_CAINFO_BLOB, &Blob);
#ifdef Q_OS_WIN
        O.Definir(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    }
    O.Definir(CURLOPT_HTTPHEADER, Cabecalhos.get());
    O.Definir(CURLOPT_POST, 1L);
    O.Definir(CURLOPT_POSTFIELDS, ACorpo.constData());
    O.Definir(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(ACorpo.size()));
    O.Definir(CURLOPT_WRITEFUNCTION, &GuardarResposta);
    O.Definir(CURLOPT_WRITEDATA, &AResposta);
    if (O.Erro() != CURLE_OK)
        throw ECurlErro(TextoCurl(O.Erro(), Buffer));

    const CURLcode R = curl_easy_perform(C);
    if (R != CURLE_OK)
        throw ECurlErro(TextoCurl(R, Buffer));
    long Codigo = 0;
    curl_easy_getinfo(C, CURLINFO_RESPONSE_CODE, &Codigo);
    return Codigo;
}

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
    R.replace(u"\\"_s, u"\\\\"_s);
    R.replace(u"\""_s, u"\\\""_s);
    R.replace(u"\r\n"_s, u"\\n"_s);
    R.replace(u"\n"_s, u"\\n"_s);
    R.replace(u"\r"_s, u"\\n"_s);
    return R;
}

QString TSvcCrm::StatusParaCrm(const QString &AStatus)
{
    if (AStatus == u"SUCESSO"_s)
        return u"sucesso"_s;
    if (AStatus == u"PARCIAL"_s)
        return u"parcial"_s;
    return u"falha"_s;
}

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
    if (!Dm)
        return;
    try {
        const TRowSet Config = Dm->LerConfig();
        const QString Cnpj = Config.AsString(u"CNPJ_EMPRESA"_s).trimmed();
        if (Cnpj.isEmpty()) {
            Dm->GravarLog(u"AVISO"_s, KCategoria,
                          u"CNPJ não configurado — registro no CRM ignorado."_s, QString(),
                          AIdHistorico);
            return;
        }

        const QString UrlBase = TConfiguracaoInstalacao::CrmUrlBase();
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
        if (!UrlBase.startsWith(u"https://"_s, Qt::CaseInsensitive))
            throw EErroLumivo(u"o endereço do CRM (Crm/UrlBase) precisa começar com https://."_s);

        const QByteArray Corpo =
            MontarCorpo(Cnpj, AStatus, AMensagemErro, ATamanhoZipBytes, ADuracaoSegundos, AQtdArquivos,
                        ADestinosOk, ADestinosFalha, TInfoSistema::NomeUsuario(), TInfoSistema::NomeComputador());
        QByteArray Resposta;
        const long Codigo = Postar(UrlRegistro(UrlBase), ::ObterChaveCrm().toLatin1(), Corpo, Resposta);

        if (Codigo == 201) {
            Dm->GravarLog(u"INFO"_s, KCategoria,
                          u"Backup registrado no CRM. Status: "_s + AStatus, QString(), AIdHistorico);
        } else {
            Dm->GravarLog(u"AVISO"_s, KCategoria,
                          u"CRM retornou HTTP %1 ao registrar backup."_s.arg(Codigo),
                          QString::fromUtf8(Resposta).left(KMaxDetalhe), AIdHistorico);
        }
    } catch (const std::exception &E) {
        try {
            Dm->GravarLog(u"AVISO"_s, KCategoria,
                          (u"Falha ao registrar backup no CRM: "_s + MensagemDaExcecao(E))
                              .left(KMaxMensagem),
                          ClasseDaExcecao(E), AIdHistorico);
        } catch (...) {
            // The log itself is unavailable: nothing more can be done here.
        }
    } catch (...) {
    }
}

// ---- posting threads -----------------------------------------------------------

void TSvcCrm::IniciarRegistroAsync(const TRegistroCrm &ARegistro)
{
    TPendentesCrm &P = EstadoPendentes();
    {
        std::lock_guard<std::mutex> L(P.Mutex);
        ++P.Qtd;
    }
    try {
        std::thread([R = ARegistro]() {
            thread_local TFimThreadCrm Fim;
            (void)Fim;
            TSvcCrm Svc;
            Svc.RegistrarBackup(R.StFinal, R.MsgErro, R.TamZip, static_cast<int>(R.DuracaoSeg), R.QtdArq,
                                R.DestOkStr, R.DestFalStr, R.IdHist);
        }).detach();
    } catch (...) {
        // No thread could be started: the record is lost, the run is not.
        ContarFim();
    }
}

bool TSvcCrm::AguardarPendentes(int AMaxMs)
{
    TPendentesCrm &P = EstadoPendentes();
    std::unique_lock<std::mutex> L(P.Mutex);
    return P.Cv.wait_for(L, std::chrono::milliseconds(qMax(0, AMaxMs)), [&P] { return P.Qtd == 0; });
}

int TSvcCrm::Pendentes()
{
    TPendentesCrm &P = EstadoPendentes();
    std::lock_guard<std::mutex> L(P.Mutex);
    return P.Qtd;
}

void IniciarRegistroAsync(const TRegistroCrm &ARegistro)
{
    TSvcCrm::IniciarRegistroAsync(ARegistro);
}
