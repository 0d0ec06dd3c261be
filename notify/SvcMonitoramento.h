#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <functional>

using namespace Qt::StringLiterals;

// Pings to an outside monitor (push monitors, healthchecks-style services,
// any HTTP endpoint) at the address of the settings (TConfiguracao::UrlMonitoramento); an empty
// address switches them off. A run sends GET <url>/start when it begins and
// GET <url> when it ends "SUCESSO", GET <url>/fail otherwise; the "no good
// backup" alarm also sends <url>/fail. An address that ends with "#post"
// (never sent: it is a fragment) asks for POST instead, with the one-line
// summary of the run as the body.
//
// libcurl, KLimiteMs for the whole exchange, HTTPS certificates checked
// against the system store plus the installation's extra bundle. A ping never
// throws and never changes a run.
class TSvcMonitoramento
{
public:
    enum class TEvento { Inicio, Sucesso, Falha };

    struct TPedido
    {
        QString Url;       // empty when the address is unusable
        bool Post = false;
        QString Erro;      // why the address is unusable
    };
    // The request for an event: the address without "#post" and without a
    // trailing "/", plus "/start" or "/fail".
    static TPedido MontarPedido(const QString &AUrlBase, TEvento AEvento);

    // Sends one ping; empty on success (HTTP 2xx), otherwise the reason.
    static QString Enviar(const QString &AUrlBase, TEvento AEvento, const QString &AResumo);

    // Where the address points, for messages (scheme and host only: the
    // path of a monitor's address is its secret).
    static QString Destino(const QString &AUrlBase);

    // The "no good backup" alarm: <url>/fail with ATexto as the summary.
    // Reads the address from the settings; a failure is logged as
    // AVISO/AGENDADOR. Blocks up to KLimiteMs: call it from a worker.
    static void AvisarAlarme(const QString &ATexto);

    static constexpr long KLimiteMs = 10000;
    // Test seam: another limit from now on (0 = KLimiteMs).
    static void DefinirLimite(long AMs);
};

// The pings of one run: logs the first failure (one AVISO/MONITORAMENTO
// entry per run, through ALog) and keeps quiet about the next ones.
class TPingsExecucao
{
public:
    using TLog = std::function<void(const QString &AMensagem, const QString &ADetalhe)>;
    void Definir(const QString &AUrlBase, TLog ALog);
    void Inicio();
    void Fim(const QString &AStatus, const QString &AResumo);

private:
    void Enviar(TSvcMonitoramento::TEvento AEvento, const QString &AResumo);
    QString FUrl;
    TLog FLog;
    bool FAvisado = false;
    bool FFimEnviado = false;
};
