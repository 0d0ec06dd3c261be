/*
 * Runs the program as a service, with an event loop but no windows. Executar creates the service
 * objects and publishes them through globals, claims and opens the database, clears up after an
 * interrupted run, connects the callbacks and then stays in exec until TSinaisEncerramento asks
 * for the end. Shutdown follows a strict order: sources of new work are stopped, running work is
 * awaited within time limits, and the database is disconnected after that. Event log entries are
 * mirrored to standard error, one line each.
 */
#include "app/ModoServico.h"

#include "app/SinaisEncerramento.h"
#include "engine/execucao/SvcBackup.h"
#include "notify/SvcCrm.h"
#include "notify/SvcEmail.h"
#include "scheduler/AlarmeBackup.h"
#include "scheduler/SvcAgendador.h"
#include "store/DmBackup.h"
#include "util/ErroLumivo.h"
#include "util/LumivoUtil.h"
#include "util/PastaDados.h"
#include "util/Trabalhadores.h"
#include "util/UsoBanco.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Limits for the shutdown: 2 minutes for the backup in progress and 2.5 minutes for the workers.
// When one runs out, a message is written and the shutdown goes on.
constexpr int KEsperaRunMs = 120000;
constexpr int KEsperaTrabalhadoresMs = 150000;

void Escrever(const QString &ALinha)
{
    std::fprintf(stderr, "%s\n", ALinha.toUtf8().constData());
    std::fflush(stderr);
}

// Keeps a failing log from disturbing its callers, several of which are already handling an
// exception; the message then goes to standard error with the reason. Without a DmBackup nothing
// is written.
void Gravar(const QString &ANivel, const QString &ACategoria, const QString &AMensagem)
{
    try {
        if (DmBackup)
            DmBackup->GravarLog(ANivel, ACategoria, AMensagem, QString(), 0);
    } catch (const std::exception &E) {
        Escrever(AMensagem + u" ("_s + MensagemDaExcecao(E) + u")"_s);
    }
}

// The service objects of the process, created and released in the same
// order as the desktop program's: the CRM and the engine before the
// application object, the scheduler and the e-mail inside its life.
struct TServicosProcesso {
    std::unique_ptr<TSvcCrm> Crm = std::make_unique<TSvcCrm>();
    std::unique_ptr<TSvcBackup> Backup = std::make_unique<TSvcBackup>();
    TServicosProcesso()
    {
        SvcCrm = Crm.get();
        SvcBackup = Backup.get();
    }
    ~TServicosProcesso()
    {
        // Each global is cleared before its object is destroyed, so code that tests the pointer
        // finds null and not an object halfway through destruction.
        SvcBackup = nullptr;
        Backup.reset();
        SvcCrm = nullptr;
        Crm.reset();
    }
};

// The member initialisers build both objects before the constructor body publishes either one. The
// destructor releases them in reverse order.
struct TServicosAplicacao {
    std::unique_ptr<TSvcAgendador> Agendador = std::make_unique<TSvcAgendador>();
    std::unique_ptr<TSvcEmail> Email = std::make_unique<TSvcEmail>();
    TServicosAplicacao()
    {
        SvcAgendador = Agendador.get();
        SvcEmail = Email.get();
    }
    ~TServicosAplicacao()
    {
        SvcEmail = nullptr;
        Email.reset();
        SvcAgendador = nullptr;
        Agendador.reset();
    }
};

} // namespace

bool TModoServico::EhServico(const QStringList &AArgumentos)
{
    for (const QString &A : AArgumentos) {
        if (A.compare(u"/servico"_s, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString TModoServico::LinhaJornal(const QString &ANivel, const QString &ACategoria, const QString &AMensagem,
                                  const QString &ADetalhe, int AIdHistorico)
{
    // One line per entry: line breaks of a message become " | ".
    QString Linha = u"%1 %2: %3"_s.arg(ANivel, ACategoria, AMensagem);
    if (!ADetalhe.isEmpty())
        Linha += u" — "_s + ADetalhe;
    // An id of zero or less means the entry belongs to no run, and no suffix is added.
    if (AIdHistorico > 0)
        Linha += u" [backup %1]"_s.arg(AIdHistorico);
    // The pair must be replaced first: "a\r\nb" becomes "a | b", whereas replacing \n and \r
    // singly would leave two separators.
    Linha.replace(u"\r\n"_s, u" | "_s);
    Linha.replace(QLatin1Char('\n'), u" | "_s);
    Linha.replace(QLatin1Char('\r'), u" | "_s);
    return Linha;
}

int TModoServico::Executar(int &AArgc, char **AArgv)
{
    TSinaisEncerramento::BloquearCedo();
    // The order of these declarations is the order of release reversed: on every return Servicos
    // goes first, then App, then Processo.
    TServicosProcesso Processo;
    QCoreApplication App(AArgc, AArgv);
    QCoreApplication::setApplicationName(u"LumivoBackup"_s);
    TServicosAplicacao Servicos;

    try {
        TPastaDados::Preparar();
    } catch (const std::exception &E) {
        Escrever(u"Erro ao preparar a pasta de dados: "_s + MensagemDaExcecao(E));
        return 1;
    }
    const QString Banco = TLumivoUtil::PathBanco();
    // Declared before Dm, so the claim is given up only after the store object is gone.
    TUsoBanco Uso(Banco);
    if (!Uso.Reservar(TUsoBanco::TModo::Servico)) {
        Escrever(Uso.Erro());
        return 1;
    }

    auto Dm = std::make_unique<TDmBackup>();
    DmBackup = Dm.get();
    // Each return from here on goes through Fim, so the global is not left pointing at a destroyed
    // store.
    const auto Fim = [&Dm](int ACodigo) {
        Dm.reset();
        DmBackup = nullptr;
        return ACodigo;
    };
    try {
        if (!QFileInfo::exists(Banco))
            throw EErroLumivo(u"Banco de dados não encontrado:\r\n%1"_s.arg(Banco));
        DmBackup->ConectarBanco(Banco);
        DmBackup->CarregarConfig();
    } catch (const std::exception &E) {
        Escrever(u"Erro ao inicializar o banco de dados. "_s + MensagemDaExcecao(E).replace(u"\r\n"_s, u" | "_s));
        return Fim(1);
    }
    DmBackup->DefinirEspelhoLog([](const QString &ANivel, const QString &ACategoria, const QString &AMensagem,
                                   const QString &ADetalhe, int AIdHistorico) {
        Escrever(LinhaJornal(ANivel, ACategoria, AMensagem, ADetalhe, AIdHistorico));
    });
    try {
        // Has to come before the scheduler starts, or a run begun by this process could be taken
        // for an interrupted one. A failure is logged and the start-up goes on.
        DmBackup->FecharExecucoesInterrompidas();
    } catch (const std::exception &E) {
        Gravar(u"ERRO"_s, u"BACKUP"_s, u"Não foi possível fechar execuções interrompidas: "_s + MensagemDaExcecao(E));
    }
    // What such a run left: the working copy of the ERP's database and the
    // ERP database itself left in backup mode.
    SvcBackup->LimparSobrasAoIniciar();

    TTrabalhadores Trabalhadores(u"Lumivo Backup (serviço)"_s);
    // The handler belongs to the class, not to this one group, so it is removed explicitly before
    // the store goes away.
    TTrabalhadores::DefinirRegistroFalhas([](const QString &AGrupo, const QString &AErro) {
        Gravar(u"ERRO"_s, u"SISTEMA"_s, u"Erro em tarefa em segundo plano (%1): %2"_s.arg(AGrupo, AErro));
    });

    // The alarm has no balloon here: its log entry and e-mail are the news.
    auto Alarme = std::make_unique<TAlarmeBackup>();
    // The callback holds a plain pointer; SetOnFim({}) removes the callback before Alarme is
    // destroyed.
    TAlarmeBackup *PAlarme = Alarme.get();
    SvcBackup->SetOnFim([PAlarme](int, bool) {
        // Queued, so the check runs on the alarm's own thread whichever thread reports the end of
        // a run. Qt drops the queued call if the alarm is destroyed first.
        QMetaObject::invokeMethod(PAlarme, [PAlarme] { PAlarme->Verificar(); }, Qt::QueuedConnection);
    });
    Alarme->Iniciar();

    SvcAgendador->SetOnNotificacao([&Trabalhadores](const QString &ATipo, const QString &AMensagem) {
        if (ATipo != u"FALHA"_s)
            return;
        // The e-mail is sent by a worker so that the notifying thread does not wait for it.
        // AMensagem is captured by value because the task can outlive the notification, and the
        // globals are tested when the task runs.
        Trabalhadores.Iniciar([AMensagem] {
            if (SvcEmail && SvcBackup)
                SvcEmail->EnviarAlertaFalha(SvcBackup->UltimoIdHistorico(), AMensagem);
        });
    });
    try {
        SvcAgendador->Iniciar();
    } catch (const std::exception &E) {
        Gravar(u"ERRO"_s, u"AGENDADOR"_s, u"Erro ao iniciar o agendador: "_s + MensagemDaExcecao(E));
    }
    Gravar(u"INFO"_s, u"SISTEMA"_s, u"Lumivo Backup iniciado. Versão 1.0.0"_s);
    Gravar(u"INFO"_s, u"SISTEMA"_s,
           u"Modo serviço, sem bandeja e sem janelas. Pasta de dados: %1"_s.arg(TPastaDados::Pasta()));

    TSinaisEncerramento Sinais;
    QObject::connect(&Sinais, &TSinaisEncerramento::EncerramentoPedido, &App, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();

    // The end: no more alarm checks, the run in progress is interrupted and
    // closes its history row, then the scheduler stops and pending e-mails
    // and CRM posts leave before the store goes away.
    Alarme->Parar();
    // Removed before the interruption, so the end of the interrupted run does not ask for another
    // alarm check.
    SvcBackup->SetOnFim({});
    SvcBackup->Interromper();
    if (!SvcBackup->AguardarFim(KEsperaRunMs))
        Escrever(u"Encerrando com um backup ainda em andamento."_s);
    SvcAgendador->AguardarRunPendente(30000);
    try {
        SvcAgendador->Parar();
    } catch (const std::exception &E) {
        Gravar(u"ERRO"_s, u"AGENDADOR"_s, u"Erro ao parar o agendador: "_s + MensagemDaExcecao(E));
    }
    // Removed only after the scheduler was told to stop, so a failure reported until then still
    // gets its e-mail from the workers awaited below. The callback refers to Trabalhadores, a
    // local of this function.
    SvcAgendador->SetOnNotificacao({});
    Alarme->AguardarEnvios(60000);
    Alarme.reset();
    if (!Trabalhadores.Aguardar(KEsperaTrabalhadoresMs))
        Escrever(u"Encerrando com %1 tarefa(s) em andamento."_s.arg(Trabalhadores.EmAndamento()));
    TSvcCrm::AguardarPendentes(30000);
    // Written while the database is still connected and the mirror still set, so the entry reaches
    // both.
    Gravar(u"INFO"_s, u"SISTEMA"_s, u"Lumivo Backup encerrado."_s);
    TTrabalhadores::DefinirRegistroFalhas({});
    DmBackup->DefinirEspelhoLog({});
    try {
        DmBackup->DesconectarBanco();
    } catch (const std::exception &E) {
        Escrever(MensagemDaExcecao(E));
    }
    return Fim(0);
}
