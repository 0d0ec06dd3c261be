// The program itself: start-up failures, the start and end entries and the
// headless fallback.
#include "app/InstanciaUnica.h"
#include "support/ProgramaTeste.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <csignal>

namespace {
// Another start of the program of P, with its own arguments; its exit code
// and standard error (-1 when it did not end by itself).
int OutraInstancia(TProgramaTeste &P, const QStringList &AArgumentos, QString *AErros = nullptr)
{
    QProcess Segundo;
    QProcessEnvironment Amb = QProcessEnvironment::systemEnvironment();
    Amb.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    Segundo.setProcessEnvironment(Amb);
    Segundo.start(P.Pasta() + u"/LumivoBackup"_s, AArgumentos);
    const bool Fim = Segundo.waitForFinished(60000);
    if (AErros)
        *AErros = QString::fromUtf8(Segundo.readAllStandardError());
    if (!Fim) {
        Segundo.kill();
        Segundo.waitForFinished(10000);
        return -1;
    }
    return Segundo.exitStatus() == QProcess::NormalExit ? Segundo.exitCode() : -1;
}

// The program of P is up and owns its installation.
bool AguardarSocket(TProgramaTeste &P)
{
    const QString Socket = TInstanciaUnica::CaminhoServidor(P.Pasta());
    return QTest::qWaitFor([&] { return QFile::exists(Socket) || P.Processo().state() == QProcess::NotRunning; },
                           30000) &&
           P.Processo().state() == QProcess::Running;
}

// A dump that tells it started and then never ends on its own.
QString GbakPendurado(const TProgramaTeste &P, const QString &AMarca)
{
    const QString Gbak = P.Pasta() + u"/gbak lento"_s;
    QFile F(Gbak);
    if (!F.open(QIODevice::WriteOnly))
        return QString();
    F.write("#!/bin/sh\ntouch \"" + QFile::encodeName(AMarca) + "\"\nexec sleep 300\n");
    F.close();
    QFile::setPermissions(Gbak, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return Gbak;
}
} // namespace

class TTstAppInicio : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        if (TProgramaTeste::Executavel().isEmpty())
            QSKIP("program not built in this configuration");
    }

    void semBancoUmaMensagemESaiComErro()
    {
        TProgramaTeste P(false);
        QVERIFY(P.Ok());
        P.Iniciar();
        QVERIFY(P.AguardarFim() > 0);
        const QString Esperado = u"Erro ao inicializar o banco de dados.\n\nBanco de dados não encontrado:\n"_s +
                                 P.Banco() + u"\n\nExecute o script LumivoBackup_CreateDB.sql"_s;
        QVERIFY2(P.Erros().contains(Esperado), qPrintable(P.Erros()));
        QCOMPARE(P.Erros().count(u"Erro ao inicializar"_s), 1);
        QVERIFY(!QFile::exists(P.Banco())); // nothing created
    }

    void bancoInvalidoMostraCaminhoEDetalhe()
    {
        TProgramaTeste P(false);
        QVERIFY(P.Ok());
        QFile F(P.Banco());
        QVERIFY(F.open(QIODevice::WriteOnly));
        F.write(QByteArray(16384, 'z'));
        F.close();
        P.Iniciar();
        QVERIFY(P.AguardarFim() > 0);
        QVERIFY2(P.Erros().contains(u"Erro ao inicializar o banco de dados.\n\nErro ao conectar ao banco de dados.\nCaminho: "_s +
                                    P.Banco() + u"\nDetalhe: "_s),
                 qPrintable(P.Erros()));
        QCOMPARE(QFile(P.Banco()).size(), qint64(16384));
    }

    void iniciaResidenteEEncerraNoSigterm_data()
    {
        QTest::addColumn<bool>("semTela");
        QTest::newRow("offscreen") << false;
        QTest::newRow("sem DISPLAY") << true;
    }

    void iniciaResidenteEEncerraNoSigterm()
    {
        QFETCH(bool, semTela);
        TProgramaTeste P;
        QVERIFY(P.Ok());
        P.Iniciar({u"/minimized"_s}, {}, semTela);
        // Resident: still running after a while.
        QVERIFY(!P.Processo().waitForFinished(4000));
        QCOMPARE(P.Encerrar(), 0);
        QVERIFY2(!P.Erros().contains(u"Could not load"_s), qPrintable(P.Erros()));
        const QStringList Log = P.Linhas(u"SELECT NIVEL, CATEGORIA, MENSAGEM, COALESCE(ID_HISTORICO, 0) FROM TB_LOGS ORDER BY ID"_s);
        // No tray host without a display: the icon's failure is the first entry.
        QCOMPARE(Log, (QStringList{
                          u"ERRO|SISTEMA|Não foi possível adicionar o ícone na bandeja do sistema.|0"_s,
                          u"INFO|AGENDADOR|Agendador iniciado. Verificação a cada 30 segundos.|0"_s,
                          u"INFO|SISTEMA|Lumivo Backup iniciado. Versão " LUMIVO_VERSAO "|0"_s,
                          u"INFO|AGENDADOR|Agendador parado.|0"_s,
                          u"INFO|SISTEMA|Lumivo Backup encerrado.|0"_s}));
        // The migration ran on the program's own database.
        P.Executar(u"UPDATE TB_CONFIG SET CNPJ_EMPRESA = '1' WHERE ID = 1"_s);
    }

    void encerrarDuranteUmBackupFechaComoFalhaELimpa()
    {
        TProgramaTeste P;
        QVERIFY(P.Ok());
        const QString Trabalho = P.Pasta() + u"/trabalho"_s;
        const QString Erp = P.Pasta() + u"/erp.fdb"_s;
        QFile::copy(P.Banco(), Erp);
        // A dump that never ends on its own.
        const QString Gbak = P.Pasta() + u"/gbak lento"_s;
        {
            QFile F(Gbak);
            QVERIFY(F.open(QIODevice::WriteOnly));
            F.write("#!/bin/sh\nsleep 120\n");
        }
        QFile::setPermissions(Gbak, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        P.Executar(u"UPDATE TB_CONFIG SET GBAK_PATH = '%1', GBAK_BANCO_PATH = '%2', PASTA_TEMP = '%3' WHERE ID = 1"_s
                       .arg(Gbak, Erp, Trabalho));
        P.Iniciar({u"/backup"_s});
        // The run copied the database into the working folder and is waiting for gbak.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(Trabalho + u"/erp.fdb"_s), 30000);
        QTest::qWait(500);
        QElapsedTimer Relogio;
        Relogio.start();
        QCOMPARE(P.Encerrar(), 0);
        QVERIFY2(Relogio.elapsed() < 60000, "shutdown must not wait for the outside program");
        QCOMPARE(P.Valor(u"SELECT STATUS FROM TB_HISTORICO"_s).toString(), u"FALHA"_s);
        QVERIFY(P.Valor(u"SELECT MENSAGEM_ERRO FROM TB_HISTORICO"_s).toString().startsWith(u"Backup interrompido"_s));
        QCOMPARE(QDir(Trabalho).entryList(QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(P.Linhas(u"SELECT MENSAGEM FROM TB_LOGS ORDER BY ID DESC ROWS 1"_s),
                 QStringList{u"Lumivo Backup encerrado."_s});
    }

    // A second start of the same installation hands "/backup" to the
    // running program and ends with 0 without touching the database; a
    // third "/backup" while that run goes on is refused by the engine.
    void segundaInstanciaEntregaBackupESai()
    {
        TProgramaTeste P;
        QVERIFY(P.Ok());
        const QString Marca = P.Pasta() + u"/gbak-chamado"_s;
        const QString Gbak = GbakPendurado(P, Marca);
        QVERIFY(!Gbak.isEmpty());
        P.Executar(u"UPDATE TB_CONFIG SET GBAK_PATH = '%1', GBAK_BANCO_PATH = '%2', PASTA_TEMP = '%3' WHERE ID = 1"_s
                       .arg(Gbak, P.Banco(), P.Pasta() + u"/trabalho"_s));
        P.Iniciar();
        QVERIFY(AguardarSocket(P));

        QString Erros;
        QCOMPARE(OutraInstancia(P, {u"/BACKUP"_s}, &Erros), 0);
        QVERIFY2(!Erros.contains(u"banco de dados"_s), qPrintable(Erros));
        QVERIFY2(QTest::qWaitFor([&] { return QFile::exists(Marca); }, 30000), "the first process did not start the run");
        QCOMPARE(OutraInstancia(P, {u"/backup"_s}), 0);
        // Without arguments: the first opens its dashboard; still one program.
        QCOMPARE(OutraInstancia(P, {}), 0);
        QCOMPARE(P.Processo().state(), QProcess::Running);

        QCOMPARE(P.Encerrar(), 0);
        QCOMPARE(P.Linhas(u"SELECT DISPARADO_POR, STATUS FROM TB_HISTORICO"_s), QStringList{u"MANUAL|FALHA"_s});
        QCOMPARE(P.Linhas(u"SELECT MENSAGEM FROM TB_LOGS WHERE NIVEL = 'AVISO' AND CATEGORIA = 'BACKUP' AND "
                          "MENSAGEM <> 'Cópia do banco feita sem bloqueio: pode estar inconsistente.'"_s),
                 QStringList{u"Backup já está em execução."_s});
        QCOMPARE(P.Valor(u"SELECT COUNT(*) FROM TB_LOGS WHERE MENSAGEM = 'Lumivo Backup iniciado. Versão " LUMIVO_VERSAO "'"_s).toInt(), 1);
    }

    // A program killed outright leaves its socket behind: the next start
    // finds nobody there, takes the installation over and runs normally.
    void socketAbandonadoESubstituido()
    {
        TProgramaTeste P;
        QVERIFY(P.Ok());
        P.Iniciar();
        QVERIFY(AguardarSocket(P));
        ::kill(static_cast<pid_t>(P.Processo().processId()), SIGKILL);
        QVERIFY(P.Processo().waitForFinished(30000));
        QVERIFY(QFile::exists(TInstanciaUnica::CaminhoServidor(P.Pasta())));

        P.Iniciar();
        if (P.Processo().waitForFinished(4000)) {
            const int Codigo = P.AguardarFim(0);
            QFAIL(qPrintable(u"the second start ended (code %1): %2"_s.arg(Codigo).arg(P.Erros())));
        }
        QCOMPARE(OutraInstancia(P, {u"/dashboard"_s}), 0);
        QCOMPARE(P.Encerrar(), 0);
        // The killed process may or may not have got to its start entry; the
        // second one started and ended normally.
        const QStringList Sistema = P.Linhas(u"SELECT MENSAGEM FROM TB_LOGS WHERE NIVEL = 'INFO' AND CATEGORIA = 'SISTEMA' ORDER BY ID"_s);
        QCOMPARE(Sistema.mid(Sistema.size() - 2), (QStringList{u"Lumivo Backup iniciado. Versão " LUMIVO_VERSAO ""_s, u"Lumivo Backup encerrado."_s}));
        QCOMPARE(Sistema.count(u"Lumivo Backup encerrado."_s), 1);
    }

    // A schedule row whose time does not exist makes the scheduler's start
    // fail: the error is logged and shown, and the program stays up and
    // ends normally.
    // A run cut short by a kill or a power loss stays "EXECUTANDO": the next
    // start closes it before the scheduler looks at the history.
    void execucaoInterrompidaFechadaNaPartida()
    {
        TProgramaTeste P;
        QVERIFY(P.Ok());
        P.Executar(u"INSERT INTO TB_HISTORICO (DT_INICIO, TIPO_BACKUP, STATUS, QTD_ARQUIVOS, DISPARADO_POR) "
                   "VALUES (CURRENT_TIMESTAMP, 'COMPLETO', 'EXECUTANDO', 0, 'AGENDAMENTO')"_s);
        P.Iniciar();
        QVERIFY(!P.Processo().waitForFinished(4000));
        QCOMPARE(P.Encerrar(), 0);
        QCOMPARE(P.Linhas(u"SELECT STATUS, MENSAGEM_ERRO FROM TB_HISTORICO"_s),
                 QStringList{u"FALHA|Execução interrompida: o programa foi encerrado antes do fim do backup."_s});
        const QStringList Log = P.Linhas(u"SELECT NIVEL, CATEGORIA FROM TB_LOGS WHERE CATEGORIA = 'BACKUP'"_s);
        QCOMPARE(Log, QStringList{u"AVISO|BACKUP"_s});
    }

    void agendamentoInvalidoNaoDerrubaOPrograma()
    {
        TProgramaTeste P;
        QVERIFY(P.Ok());
        P.Executar(u"INSERT INTO TB_AGENDAMENTOS (DIA_SEMANA, HORA, MINUTO, ATIVO) VALUES (%1, 25, 0, 'S')"_s
                       .arg(QDate::currentDate().dayOfWeek() % 7));
        // The catch-up check reads today's rows at once: the last run was yesterday.
        P.Executar(u"UPDATE TB_CONFIG SET MISSED_BACKUP = 'S' WHERE ID = 1"_s);
        P.Executar(u"INSERT INTO TB_HISTORICO (DT_INICIO, DT_FIM, TIPO_BACKUP, STATUS, QTD_ARQUIVOS, DISPARADO_POR) "
                   "VALUES (TIMESTAMP '%1 08:00:00', TIMESTAMP '%1 08:05:00', 'COMPLETO', 'SUCESSO', 1, 'MANUAL')"_s
                       .arg(QDate::currentDate().addDays(-1).toString(u"yyyy-MM-dd"_s)));
        P.Iniciar();
        QVERIFY(!P.Processo().waitForFinished(4000));
        QCOMPARE(P.Encerrar(), 0);
        // Said as it is: the scheduler runs, one row is broken; the tooltip,
        // refreshed every few seconds, does not repeat it on standard error.
        const QString Erro = u"Agendador iniciado, com erro: Horário de agendamento inválido: 25:0."_s;
        QVERIFY2(P.Erros().contains(Erro), qPrintable(P.Erros()));
        QVERIFY2(!P.Erros().contains(u"Erro ao iniciar o agendador"_s), qPrintable(P.Erros()));
        QVERIFY2(!P.Erros().contains(u"Próximo horário indisponível"_s), qPrintable(P.Erros()));
        const QStringList Log = P.Linhas(u"SELECT NIVEL, CATEGORIA, MENSAGEM FROM TB_LOGS ORDER BY ID"_s);
        QVERIFY2(Log.contains(u"ERRO|AGENDADOR|"_s + Erro), qPrintable(Log.join(u"\n"_s)));
        QVERIFY(Log.indexOf(u"ERRO|AGENDADOR|"_s + Erro) < Log.indexOf(u"INFO|SISTEMA|Lumivo Backup iniciado. Versão " LUMIVO_VERSAO ""_s));
        QCOMPARE(Log.last(), u"INFO|SISTEMA|Lumivo Backup encerrado."_s);
    }
};

QTEST_GUILESS_MAIN(TTstAppInicio)
#include "tst_app_inicio.moc"

using namespace Qt::StringLiterals;
