#pragma once

#include "util/ErroLumivo.h"

#include <QByteArray>
#include <QList>
#include <QString>

using namespace Qt::StringLiterals;

// What a finished run reports to the CRM (copied into the posting thread).
struct TRegistroCrm
{
    int IdHist = 0;
    QString StFinal;
    QString MsgErro;
    qint64 TamZip = 0;
    qint64 DuracaoSeg = 0;
    int QtdArq = 0;
    QString DestOkStr;
    QString DestFalStr;
};

// Failure of the HTTPS exchange with the CRM (libcurl's reason and details).
class ECurlErro : public EErroLumivo
{
public:
    explicit ECurlErro(QString AMensagem) : EErroLumivo(std::move(AMensagem), u"ECurlErro"_s) {}
};

// Registers each finished run with the maker's CRM: one JSON POST to
// <Crm/UrlBase>/api/backups over HTTPS with the access key in the header
// "x-backup-key". Every outcome goes to the event log (category "CRM");
// nothing here ever stops or fails a run.
class TSvcCrm
{
public:
    // Posts one record. Never throws; on any failure a warning goes to the log.
    void RegistrarBackup(const QString &AStatus, const QString &AMensagemErro, qint64 ATamanhoZipBytes,
                         int ADuracaoSegundos, int AQtdArquivos, const QString &ADestinosOk,
                         const QString &ADestinosFalha, int AIdHistorico);

    // Posts ARegistro on a detached thread of its own.
    static void IniciarRegistroAsync(const TRegistroCrm &ARegistro);
    // Waits at most AMaxMs until no posting thread is left (program exit,
    // before the store goes away). True when none is left.
    static bool AguardarPendentes(int AMaxMs);
    // Posting threads still running.
    static int Pendentes();

    // Building blocks, public for the tests.
    // Escapes backslash, double quote and line breaks (CRLF, LF and a lone CR
    // all become \n); everything else is kept as it is.
    static QString EscaparJson(const QString &ATexto);
    // "SUCESSO"/"FALHA"/"PARCIAL" in the CRM's words; anything else is "falha".
    static QString StatusParaCrm(const QString &AStatus);
    // Value of "mensagem" (already escaped).
    static QString MensagemCorpo(const QString &AStatus, const QString &AMensagemErro);
    // The request body, UTF-8 without BOM.
    static QByteArray MontarCorpo(const QString &ACnpj, const QString &AStatus, const QString &AMensagemErro,
                                  qint64 ATamanhoZipBytes, int ADuracaoSegundos, int AQtdArquivos,
                                  const QString &ADestinosOk, const QString &ADestinosFalha,
                                  const QString &AUsuario, const QString &AComputador);
    // Access key from its table and mask (empty when either is malformed).
    static QString ObterChaveCrm(const QList<int> &ATabela, const QString &AMascara);
    // Base address + "/api/backups" with exactly one "/" between them.
    static QString UrlRegistro(const QString &AUrlBase);

    // Time limits of one post: the connection (TLS included), then the answer,
    // counted from the moment the request was sent.
    static constexpr long TempoConexaoMs = 10000;
    static constexpr long TempoRespostaMs = 15000;
    // Test seam: other limits for the posts from now on (0 = the default).
    static void DefinirLimites(long AConexaoMs, long ARespostaMs);
};

// The service of the process (set by the main block).
extern TSvcCrm *SvcCrm;

// Access key from the installation settings, assembled at each use; never
// keep it and never log it. Empty when the settings are missing or malformed.
QString ObterChaveCrm();

// Same as TSvcCrm::IniciarRegistroAsync.
void IniciarRegistroAsync(const TRegistroCrm &ARegistro);
