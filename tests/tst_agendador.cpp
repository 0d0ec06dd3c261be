// The schedule watcher against a real database, a set clock and a stand-in
// engine: when a row is due, the catch-up of a missed run, one run per slot,
// the hand-back of the result to the main thread, and the next-run text.
#include "scheduler/SvcAgendador.h"
#include "support/BancoTeste.h"
#include "support/MotorFalso.h"
#include "util/ErroLumivo.h"
#include "util/ProtecaoSenha.h"
#include "util/Relogio.h"

#include <QDir>
#include <QRegularExpression>
#include <QTest>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Days of March 2024; the 4th is a Monday.
constexpr int KSab = 2;
constexpr int KDom = 3;
constexpr int KSeg = 4;
constexpr int KTer = 5;
constexpr int KQua = 6;
constexpr int KSex = 8;
constexpr int KSab2 = 9;
// One week after KSeg to the day, when the same weekly row comes round again.
constexpr int KSeg2 = 11;

// Builds a local time in March 2024 from a day and a time such as "08:00:59.999", milliseconds
// optional. In a debug build a mistyped time stops at the assertion instead of letting the case
// test some other instant.
QDateTime Em(int ADia, const QString &AHora)
{
    const QTime T = QTime::fromString(AHora, Qt::ISODateWithMs);
    Q_ASSERT(T.isValid());
    return QDateTime(QDate(2024, 3, ADia), T);
}

// The source holds a copy of AAgora, so time stands still until the next call. Cases jump from one
// instant to another and can compare times exactly, however long a run really takes.
void Relogio(const QDateTime &AAgora)
{
    TRelogio::DefinirFonte([AAgora] { return AAgora; });
}

// The notification texts are compared whole and in order, so a changed accent or full stop in the
// watcher fails the cases here.
const QString KInicio = u"INICIO|Iniciando backup automático..."_s;
const QString KFalha = u"FALHA|Backup falhou. Verifique o histórico e os logs."_s;
const QString KMissed = u"MISSED|Backup perdido detectado. Executando agora..."_s;
const QString KLogInicio = u"INFO|AGENDADOR|Agendador iniciado. Verificação a cada 30 segundos."_s;
const QString KLogParada = u"INFO|AGENDADOR|Agendador parado."_s;

// Formats the count without digit grouping: 1234 gives "1234 arquivos", not "1.234".
QString Sucesso(int AQtd)
{
    return u"SUCESSO|Backup concluído com sucesso! (%1 arquivos)"_s.arg(AQtd);
}

} // namespace

// Lets the enum travel through the data table of resultadoDoMotor, in addColumn and QFETCH.
Q_DECLARE_METATYPE(TMotorFalso::TFim)

class TTstAgendador : public QObject
{
    Q_OBJECT

private:
    // One database serves the whole run; init() empties its tables before each case and each data
    // row.
    std::unique_ptr<TBancoTeste> FBanco;
    QStringList FNotificacoes;   // "TIPO|mensagem", in order

    // Schedule rows written as "DIA HH:MM ATIVO", e.g. "1 08:00 S".
    void Agendar(const QStringList &ALinhas)
    {
        for (const QString &Linha : ALinhas) {
            const QStringList P = Linha.split(QLatin1Char(' '));
            const QStringList HM = P.at(1).split(QLatin1Char(':'));
            // The numbers go in unchecked, so that times which do not exist can be stored too: "5
            // -1:00 S" becomes day 5, hour -1, minute 0, active.
            FBanco->Executar(u"INSERT INTO TB_AGENDAMENTOS (DIA_SEMANA, HORA, MINUTO, ATIVO) VALUES (%1, %2, %3, '%4')"_s
                                 .arg(P.at(0), HM.at(0), HM.at(1), P.at(2)));
        }
    }

    // Adds a finished backup whose start and end are the same second; milliseconds are dropped by
    // the format. The catch-up cases depend on its start and, to show that it makes no difference,
    // on its status.
    void Historico(const QDateTime &AInicio, const QString &AStatus)
    {
        FBanco->Executar(u"INSERT INTO TB_HISTORICO (DT_INICIO, DT_FIM, TIPO_BACKUP, STATUS, DISPARADO_POR) "
                         "VALUES ('%1', '%1', 'COMPLETO', '%2', 'MANUAL')"_s
                             .arg(AInicio.toString(u"yyyy-MM-dd hh:mm:ss"_s), AStatus));
    }

    // Returns the event log as "NIVEL|CATEGORIA|MENSAGEM", oldest first. Valor() gives a single
    // value, so the rows are fetched one by one: ROWS 1 TO 1, then ROWS 2 TO 2, up to the count.
    QStringList Logs()
    {
        QStringList R;
        const int N = FBanco->Valor(u"SELECT COUNT(*) FROM TB_LOGS"_s).toInt();
        for (int I = 1; I <= N; ++I)
            R << FBanco->Valor(u"SELECT NIVEL || '|' || CATEGORIA || '|' || MENSAGEM FROM TB_LOGS ORDER BY ID ROWS %1 TO %1"_s
                                   .arg(I))
                     .toString();
        return R;
    }

    // Keeps the watcher's error entries alone, so that start, stop and catch-up entries do not
    // disturb the counts.
    QStringList ErrosAgendador()
    {
        QStringList R;
        for (const QString &L : Logs())
            if (L.startsWith(u"ERRO|AGENDADOR|"_s))
                R << L;
        return R;
    }

    // One tick of the watcher's timer.
    static void Tique(TSvcAgendador &A) { QVERIFY(QMetaObject::invokeMethod(&A, "AoTemporizador")); }

    void Ligar(TSvcAgendador &A, const TMotorFalso &M)
    {
        A.SetMotor(M.Executor(), M.Contador());
        A.SetOnNotificacao([this](const QString &ATipo, const QString &AMensagem) {
            FNotificacoes << ATipo + QLatin1Char('|') + AMensagem;
        });
    }

private slots:
    void initTestCase()
    {
        FBanco = std::make_unique<TBancoTeste>();
        QVERIFY2(FBanco->Ok(), qPrintable(FBanco->Erro()));
        // The weekday numbers in the schedule rows rest on the 4th being a Monday; a failure here
        // stops the run before a case can mislead.
        QCOMPARE(QDate(2024, 3, KSeg).dayOfWeek(), 1);
    }

    // Brings database, notifications and clock back to one starting point: no rows, catch-up on,
    // Monday noon. Cases that need other settings change them after this.
    void init()
    {
        FBanco->Executar(u"DELETE FROM TB_AGENDAMENTOS"_s);
        FBanco->Executar(u"DELETE FROM TB_HISTORICO"_s);
        FBanco->Executar(u"DELETE FROM TB_LOGS"_s);
        // recuperaBackupPerdido may leave the flag at 'N', which would switch the catch-up off for
        // the cases after it.
        FBanco->Executar(u"UPDATE TB_CONFIG SET MISSED_BACKUP = 'S' WHERE ID = 1"_s);
        // The rows were deleted directly in the table, so the data module's schedule set is closed
        // too, lest it keep those of the case before.
        DmBackup->cdsAgendamentos.Fechar();
        FNotificacoes.clear();
        Relogio(Em(KSeg, u"12:00:00"_s));
    }

    void cleanup()
    {
        // No worker of one case may run into the next.
        QTRY_COMPARE(TSvcAgendador::WorkersEmAndamento(), 0);
    }

    void cleanupTestCase()
    {
        // Takes the fixed clock away, so that it does not outlast the cases.
        TRelogio::DefinirFonte({});
        FBanco.reset();
    }

    // Iniciar() checks at once instead of waiting for the first timer tick: 07:58:40 is 80 s
    // before the row's time, inside the window of 90 s, so the run starts with the watcher.
    void iniciarPertoDoHorarioExecutaNaHora()
    {
        Agendar({u"1 08:00 S"_s});
        const QDateTime Agora = Em(KSeg, u"07:58:40"_s);
        Relogio(Agora);
        TMotorFalso M;
        M.DefinirResultado(TMotorFalso::TFim::Sucesso, 42);
        TSvcAgendador A;
        Ligar(A, M);
        A.Iniciar();
        QVERIFY(A.Ativo());
        // The result comes back through the main thread's event loop.
        QTRY_COMPARE(FNotificacoes, QStringList({KInicio, Sucesso(42)}));
        QCOMPARE(M.Chamadas(), QStringList{u"AGENDAMENTO"_s});
        // The run is dated by the set clock, at the moment it started, not by the 08:00 of its
        // row.
        QCOMPARE(A.UltimoBackupExecutado(), Agora);
        QCOMPARE(A.UltimaVerificacao(), Agora);
        QVERIFY(!A.Executando());
        // An ordinary scheduled run adds no entry of its own to the event log; the catch-up does.
        QCOMPARE(Logs(), QStringList{KLogInicio});
    }

    // A row is due from 90 s before its time to 90 s after it, both ends included and counted in
    // whole seconds. For 08:00 that is 07:58:30 to 08:01:30; for 00:00, 00:01:30.999 still counts
    // as 90 s and 00:01:31 does not.
    void janelaDoHorario_data()
    {
        QTest::addColumn<QString>("linha");
        QTest::addColumn<QDateTime>("agora");
        QTest::addColumn<bool>("devido");
        QTest::newRow("00:00 às 00:00:00") << u"1 00:00 S"_s << Em(KSeg, u"00:00:00"_s) << true;
        QTest::newRow("00:00 às 00:01:30.999") << u"1 00:00 S"_s << Em(KSeg, u"00:01:30.999"_s) << true;
        QTest::newRow("00:00 às 00:01:31") << u"1 00:00 S"_s << Em(KSeg, u"00:01:31"_s) << false;
        QTest::newRow("00:00 não volta às 23:59:59") << u"1 00:00 S"_s << Em(KSeg, u"23:59:59"_s) << false;
        // Just one second before the row's time, but still Sunday: the weekday of the clock must
        // match, so a window is cut off at midnight. A row at 00:00 gets its second half only, and
        // one at 23:59 ends with the day.
        QTest::newRow("00:00 de segunda no domingo 23:59:59") << u"1 00:00 S"_s << Em(KDom, u"23:59:59"_s) << false;
        QTest::newRow("23:59 às 23:57:29") << u"1 23:59 S"_s << Em(KSeg, u"23:57:29"_s) << false;
        QTest::newRow("23:59 às 23:57:30") << u"1 23:59 S"_s << Em(KSeg, u"23:57:30"_s) << true;
        QTest::newRow("23:59 às 23:59:59") << u"1 23:59 S"_s << Em(KSeg, u"23:59:59"_s) << true;
        QTest::newRow("08:00 às 07:58:29") << u"1 08:00 S"_s << Em(KSeg, u"07:58:29"_s) << false;
        QTest::newRow("08:00 às 07:58:30") << u"1 08:00 S"_s << Em(KSeg, u"07:58:30"_s) << true;
        QTest::newRow("08:00 às 08:01:30") << u"1 08:00 S"_s << Em(KSeg, u"08:01:30"_s) << true;
        QTest::newRow("08:00 às 08:01:31") << u"1 08:00 S"_s << Em(KSeg, u"08:01:31"_s) << false;
        QTest::newRow("linha inativa") << u"1 08:00 N"_s << Em(KSeg, u"08:00:00"_s) << false;
        QTest::newRow("linha de terça na segunda") << u"2 08:00 S"_s << Em(KSeg, u"08:00:00"_s) << false;
        // Days count from Sunday as 0 to Saturday as 6. Qt's dayOfWeek() agrees from Monday to
        // Saturday but gives 7 for Sunday, so Sunday is the day a missing conversion would break.
        QTest::newRow("domingo é 0") << u"0 08:00 S"_s << Em(KDom, u"08:00:00"_s) << true;
        QTest::newRow("sábado é 6") << u"6 08:00 S"_s << Em(KSab, u"08:00:00"_s) << true;
    }

    void janelaDoHorario()
    {
        QFETCH(QString, linha);
        QFETCH(QDateTime, agora);
        QFETCH(bool, devido);
        Agendar({linha});
        Relogio(agora);
        TSvcAgendador A;
        // The question alone starts nothing, so no engine is connected here.
        QCOMPARE(A.DeveExecutarAgora(), devido);
    }

    // A slot that has run is remembered by its date as well as its row: it does not run twice
    // within its window, yet the same row runs again the week after.
    void umaExecucaoPorHorario()
    {
        Agendar({u"1 08:00 S"_s});
        TMotorFalso M;
        TSvcAgendador A;
        Ligar(A, M);
        Relogio(Em(KSeg, u"07:59:00"_s));
        A.ForcarVerificacao();
        // Waits for the worker and also delivers its result, so that the watcher is idle again
        // before the next check. Without this the later checks would be refused for a run in
        // progress, and the case would prove nothing about slots.
        QVERIFY(A.AguardarRunPendente(10000));
        QCOMPARE(M.Chamadas().size(), 1);

        // 130 s later: past the 2-minute pause, still inside the window.
        Relogio(Em(KSeg, u"08:01:10"_s));
        // 08:01:10 is 70 s after the row's time, so the window alone would still say yes; the slot
        // already used makes it no.
        QVERIFY(!A.DeveExecutarAgora());
        A.ForcarVerificacao();
        QVERIFY(A.AguardarRunPendente(10000));
        QCOMPARE(M.Chamadas().size(), 1);

        // The same row's slot a week later is a new slot.
        Relogio(Em(KSeg2, u"07:59:00"_s));
        A.ForcarVerificacao();
        QVERIFY(A.AguardarRunPendente(10000));
        QCOMPARE(M.Chamadas(), QStringList({u"AGENDAMENTO"_s, u"AGENDAMENTO"_s}));
    }

    // The pause counts from the start of the last run and ends at exactly 120 s, whichever row is
    // due.
    void pausaDeDoisMinutosEntreExecucoes()
    {
        // 08:01 is due from 07:59:30; the run of 08:00 started at 07:59:00.
        Agendar({u"1 08:00 S"_s, u"1 08:01 S"_s});
        TMotorFalso M;
        TSvcAgendador A;
        Ligar(A, M);
        Relogio(Em(KSeg, u"07:59:00"_s));
        A.ForcarVerificacao();
        QVERIFY(A.AguardarRunPendente(10000));

        // 119.999 s after 07:59:00. The 08:01 row has been due since 07:59:30, so the pause is
        // what holds it back.
        Relogio(Em(KSeg, u"08:00:59.999"_s));
        A.ForcarVerificacao();
        QVERIFY(A.AguardarRunPendente(10000));
        QCOMPARE(M.Chamadas().size(), 1);

        // Exactly 120 s after the first start: the pause is over and the 08:01 row, refused a
        // moment ago, still gets its run.
        Relogio(Em(KSeg, u"08:01:00"_s));
        A.ForcarVerificacao();
        QVERIFY(A.AguardarRunPendente(10000));
        QCOMPARE(M.Chamadas().size(), 2);
    }

    void naoIniciaOutraEnquantoExecuta()
    {
        Agendar({u"1 08:00 S"_s, u"1 08:10 S"_s});
        TMotorFalso M;
        // Holds the engine inside its call, so that the run is surely in progress at the next
        // check.
        M.Segurar();
        TSvcAgendador A;
        Ligar(A, M);
        Relogio(Em(KSeg, u"07:59:00"_s));
        A.ForcarVerificacao();
        // The engine is called on a worker thread, so the case waits for the call before looking
        // at the state.
        QVERIFY(M.AguardarChamadas(1, 10000));
        QVERIFY(A.Executando());

        // 08:10 is due, but the first run has not come back yet.
        Relogio(Em(KSeg, u"08:10:00"_s));
        A.ForcarVerificacao();
        // A check refused because of a running backup does not count as a check made, and it
        // announces nothing.
        QVERIFY(!A.UltimaVerificacao().isValid());
        QCOMPARE(FNotificacoes, QStringList{KInicio});
        QCOMPARE(TSvcAgendador::WorkersEmAndamento(), 1);

        M.Liberar();
        QVERIFY(A.AguardarRunPendente(10000));
        QVERIFY(!A.Executando());
        // 20 s after the row's time and over eleven minutes after the first start, so neither
        // window nor pause stands in the way. The refused check did not use up the 08:10 slot.
        Relogio(Em(KSeg, u"08:10:20"_s));
        A.ForcarVerificacao();
        QVERIFY(A.AguardarRunPendente(10000));
        QCOMPARE(M.Chamadas(), QStringList({u"AGENDAMENTO"_s, u"AGENDAMENTO"_s}));
        QCOMPARE(FNotificacoes, QStringList({KInicio, Sucesso(0), KInicio, Sucesso(0)}));
    }

    // Each way the engine can end has its own closing text: success with the number of files, a
    // reported failure with a fixed sentence, and an exception with its own message after "Erro
    // inesperado: ".
    void resultadoDoMotor_data()
    {
        QTest::addColumn<TMotorFalso::TFim>("fim");
        QTest::addColumn<int>("arquivos");
        QTest::addColumn<QString>("erro");
        QTest::addColumn<QString>("notificacao");
        QTest::newRow("sucesso sem separador de milhar")
            << TMotorFalso::TFim::Sucesso << 1234 << QString() << Sucesso(1234);
        QTest::newRow("falha") << TMotorFalso::TFim::Falha << 0 << QString() << KFalha;
        QTest::newRow("exceção")
            << TMotorFalso::TFim::Excecao << 0 << u"Disco cheio em /mnt/backup."_s
            << u"FALHA|Erro inesperado: Disco cheio em /mnt/backup."_s;
    }

    void resultadoDoMotor()
    {
        QFETCH(TMotorFalso::TFim, fim);
        QFETCH(int, arquivos);
        QFETCH(QString, erro);
        QFETCH(QString, notificacao);
        Agendar({u"1 08:00 S"_s});
        Relogio(Em(KSeg, u"08:00:00"_s));
        TMotorFalso M;
        M.DefinirResultado(fim, arquivos, erro);
        TSvcAgendador A;
        Ligar(A, M);
        A.ForcarVerificacao();
        QTRY_COMPARE(FNotificacoes, QStringList({KInicio, notificacao}));
        // A failure or an exception must clear the running state just as success does, or the
        // watcher would refuse all later checks.
        QVERIFY(!A.Executando());
    }

    // A catch-up needs four things: the flag on, at least one earlier backup in the history, none
    // dated today, and an active row of today whose time has passed. The cases take these away one
    // at a time and look at the order between catch-up and normal run.
    void recuperaBackupPerdido_data()
    {
        QTest::addColumn<QString>("missed");
        QTest::addColumn<QDateTime>("ultimo");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("agenda");
        QTest::addColumn<QDateTime>("agora");
        QTest::addColumn<QString>("disparo");   // empty: no run
        QTest::addColumn<QString>("aviso");     // log entry of the catch-up

        const QDateTime Sabado = Em(KSab, u"08:00:00"_s);
        const QStringList Seg0800 = {u"1 08:00 S"_s};
        const QString Aviso = u"AVISO|AGENDADOR|Missed backup detectado! Agendado: 08:00 | Último backup: 02/03/2024 08:00"_s;
        QTest::newRow("último no sábado")
            << u"S"_s << Sabado << u"SUCESSO"_s << Seg0800 << Em(KSeg, u"10:00:00"_s) << u"MISSED"_s << Aviso;
        // At 08:01:00 the row is still in its 90 s window and also already past. The catch-up is
        // looked at first and wins, so the run is marked MISSED and is not followed by a normal
        // one.
        QTest::newRow("até 90 s depois do horário")
            << u"S"_s << Sabado << u"SUCESSO"_s << Seg0800 << Em(KSeg, u"08:01:00"_s) << u"MISSED"_s << Aviso;
        // At the very second of the row nothing is lost yet: a time counts as missed only once the
        // clock is beyond it, so this is a normal run.
        QTest::newRow("exatamente no horário")
            << u"S"_s << Sabado << u"SUCESSO"_s << Seg0800 << Em(KSeg, u"08:00:00"_s) << u"AGENDAMENTO"_s << QString();
        // Both rows are past at 13:00. The 08:00 row is named although it was inserted second, so
        // the order is by time, and one run makes up for both.
        QTest::newRow("primeira linha perdida do dia")
            << u"S"_s << Sabado << u"SUCESSO"_s << QStringList({u"1 12:00 S"_s, u"1 08:00 S"_s})
            << Em(KSeg, u"13:00:00"_s) << u"MISSED"_s << Aviso;
        // An entry of today stops the catch-up whatever its status and even though 00:30 lies
        // before the 08:00 row.
        QTest::newRow("histórico de hoje, mesmo com falha")
            << u"S"_s << Em(KSeg, u"00:30:00"_s) << u"FALHA"_s << Seg0800 << Em(KSeg, u"10:00:00"_s) << QString()
            << QString();
        // With no history there is nothing to compare with, so a new installation does not begin
        // with a catch-up.
        QTest::newRow("histórico vazio")
            << u"S"_s << QDateTime() << QString() << Seg0800 << Em(KSeg, u"10:00:00"_s) << QString() << QString();
        QTest::newRow("recuperação desligada")
            << u"N"_s << Sabado << u"SUCESSO"_s << Seg0800 << Em(KSeg, u"10:00:00"_s) << QString() << QString();
        // Sunday's run was lost after Saturday's backup, but the rows of the current day are the
        // only ones looked at.
        QTest::newRow("agenda só no domingo")
            << u"S"_s << Sabado << u"SUCESSO"_s << QStringList{u"0 08:00 S"_s} << Em(KSeg, u"10:00:00"_s)
            << QString() << QString();
        QTest::newRow("linha inativa")
            << u"S"_s << Sabado << u"SUCESSO"_s << QStringList{u"1 08:00 N"_s} << Em(KSeg, u"10:00:00"_s)
            << QString() << QString();
        QTest::newRow("horário ainda não chegou")
            << u"S"_s << Sabado << u"SUCESSO"_s << Seg0800 << Em(KSeg, u"07:00:00"_s) << QString() << QString();
    }

    void recuperaBackupPerdido()
    {
        QFETCH(QString, missed);
        QFETCH(QDateTime, ultimo);
        QFETCH(QString, status);
        QFETCH(QStringList, agenda);
        QFETCH(QDateTime, agora);
        QFETCH(QString, disparo);
        QFETCH(QString, aviso);
        FBanco->Executar(u"UPDATE TB_CONFIG SET MISSED_BACKUP = '%1' WHERE ID = 1"_s.arg(missed));
        if (ultimo.isValid()) {
            // An older entry, three days before, shows that the newest one is taken: the log entry
            // must name 02/03/2024, not 28/02/2024.
            Historico(ultimo.addDays(-3), u"SUCESSO"_s);
            Historico(ultimo, status);
        }
        Agendar(agenda);
        Relogio(agora);
        TMotorFalso M;
        TSvcAgendador A;
        Ligar(A, M);
        A.ForcarVerificacao();
        QVERIFY(A.AguardarRunPendente(10000));

        QCOMPARE(M.Chamadas(), disparo.isEmpty() ? QStringList() : QStringList{disparo});
        // The catch-up writes one warning, and a case without it leaves the log empty.
        QCOMPARE(Logs(), aviso.isEmpty() ? QStringList() : QStringList{aviso});
        // The notice of the lost backup comes before the usual start text, so a catch-up gives
        // three notifications where a normal run gives two.
        if (disparo == u"MISSED"_s)
            QCOMPARE(FNotificacoes, QStringList({KMissed, KInicio, Sucesso(0)}));
        else if (disparo.isEmpty())
            QVERIFY(FNotificacoes.isEmpty());
    }

    // The catch-up belongs to the time before a watcher's first run. Once this one has run at
    // 07:59:30, the 09:00 row found past at 10:00 is not made up for, although the history alone
    // would call for it.
    void semRecuperacaoDepoisDaPrimeiraExecucao()
    {
        // The stand-in engine writes no history: the newest stays Saturday's.
        Historico(Em(KSab, u"08:00:00"_s), u"SUCESSO"_s);
        Agendar({u"1 08:00 S"_s, u"1 09:00 S"_s});
        TMotorFalso M;
        TSvcAgendador A;
        Ligar(A, M);
        Relogio(Em(KSeg, u"07:59:30"_s));
        A.ForcarVerificacao();
        QVERIFY(A.AguardarRunPendente(10000));

        Relogio(Em(KSeg, u"10:00:00"_s));
        A.ForcarVerificacao();
        QVERIFY(A.AguardarRunPendente(10000));
        QCOMPARE(M.Chamadas(), QStringList{u"AGENDAMENTO"_s});
        QVERIFY(Logs().isEmpty());
    }

    void iniciarEPararRegistramNoLog()
    {
        Agendar({u"1 08:00 S"_s});
        Relogio(Em(KSeg, u"08:00:00"_s));
        TMotorFalso M;
        M.Segurar();
        {
            TSvcAgendador A;
            Ligar(A, M);
            A.Iniciar();
            // Starting a watcher that is already on changes nothing: no second log entry and no
            // second run, as the counts below show.
            A.Iniciar();
            QVERIFY(M.AguardarChamadas(1, 10000));
            A.Parar();
            QVERIFY(!A.Ativo());
            // A repeated stop is accepted and, unlike a repeated start, writes its entry again,
            // hence KLogParada twice in the expected log.
            A.Parar();
            // Stopping leaves the run alone; its result still arrives.
            QVERIFY(A.Executando());
            M.Liberar();
            QTRY_COMPARE(FNotificacoes, QStringList({KInicio, Sucesso(0)}));
        }
        QCOMPARE(M.Chamadas().size(), 1);
        QCOMPARE(Logs(), QStringList({KLogInicio, KLogParada, KLogParada}));
        // Start and stop entries carry neither a detail nor a link to a history row, even with a
        // run in progress.
        QCOMPARE(FBanco->Valor(u"SELECT COUNT(*) FROM TB_LOGS WHERE DETALHE IS NOT NULL OR ID_HISTORICO IS NOT NULL"_s)
                     .toInt(),
                 0);
    }

    // The next time is the nearest one strictly after now among the active rows, up to a week
    // ahead. The text has three forms: "Hoje às" for the same date, "Amanhã (weekday) às" for the
    // next one, and weekday with dd/MM for later dates.
    void proximoHorario_data()
    {
        QTest::addColumn<QDateTime>("agora");
        QTest::addColumn<QStringList>("agenda");
        QTest::addColumn<QDateTime>("proximo");
        QTest::addColumn<QString>("descricao");
        const QStringList Seg0800 = {u"1 08:00 S"_s};
        QTest::newRow("segunda e quarta, depois da de segunda")
            << Em(KSeg, u"09:00:00"_s) << QStringList({u"1 08:00 S"_s, u"3 08:00 S"_s}) << Em(KQua, u"08:00:00"_s)
            << u"Quarta-feira (06/03) às 08:00"_s;
        QTest::newRow("hoje mais tarde")
            << Em(KSeg, u"07:00:00"_s) << Seg0800 << Em(KSeg, u"08:00:00"_s) << u"Hoje às 08:00"_s;
        // One millisecond before 08:00 the slot is still ahead. At 08:00:00 sharp, in the case
        // further down, it is over and the answer moves on by seven days to the 11th.
        QTest::newRow("um milissegundo antes")
            << Em(KSeg, u"07:59:59.999"_s) << Seg0800 << Em(KSeg, u"08:00:00"_s) << u"Hoje às 08:00"_s;
        QTest::newRow("só a de hoje, já passou")
            << Em(KSeg, u"09:00:00"_s) << Seg0800 << Em(KSeg2, u"08:00:00"_s) << u"Segunda-feira (11/03) às 08:00"_s;
        QTest::newRow("exatamente no horário")
            << Em(KSeg, u"08:00:00"_s) << Seg0800 << Em(KSeg2, u"08:00:00"_s) << u"Segunda-feira (11/03) às 08:00"_s;
        QTest::newRow("amanhã")
            << Em(KSeg, u"20:00:00"_s) << QStringList{u"2 08:00 S"_s} << Em(KTer, u"08:00:00"_s)
            << u"Amanhã (Terça-feira) às 08:00"_s;
        QTest::newRow("depois de amanhã")
            << Em(KSeg, u"20:00:00"_s) << QStringList{u"3 08:00 S"_s} << Em(KQua, u"08:00:00"_s)
            << u"Quarta-feira (06/03) às 08:00"_s;
        // Crosses the end of the week, from day 6 to day 0: a search that went on counting up from
        // 6 would miss Sunday.
        QTest::newRow("sábado para domingo")
            << Em(KSab2, u"22:00:00"_s) << QStringList{u"0 07:30 S"_s} << QDateTime(QDate(2024, 3, 10), QTime(7, 30))
            << u"Amanhã (Domingo) às 07:30"_s;
        // The inactive row would be only an hour away; skipping it leaves Friday.
        QTest::newRow("inativa mais perto é ignorada")
            << Em(KSeg, u"09:00:00"_s) << QStringList({u"1 10:00 N"_s, u"5 08:00 S"_s}) << Em(KSex, u"08:00:00"_s)
            << u"Sexta-feira (08/03) às 08:00"_s;
        // No active row gives an invalid date, compared here with an empty QDateTime, and a text
        // of its own, the same as for an empty schedule.
        QTest::newRow("todas inativas")
            << Em(KSeg, u"09:00:00"_s) << QStringList({u"1 10:00 N"_s, u"3 08:00 N"_s}) << QDateTime()
            << u"Nenhum agendamento ativo"_s;
        QTest::newRow("sem linhas") << Em(KSeg, u"09:00:00"_s) << QStringList() << QDateTime()
                                    << u"Nenhum agendamento ativo"_s;
    }

    void proximoHorario()
    {
        QFETCH(QDateTime, agora);
        QFETCH(QStringList, agenda);
        QFETCH(QDateTime, proximo);
        QFETCH(QString, descricao);
        Agendar(agenda);
        Relogio(agora);
        TSvcAgendador A;
        QCOMPARE(A.ProximoHorario(), proximo);
        QCOMPARE(A.DescricaoProximoHorario(), descricao);
    }

    void horarioInexistenteForaDoProximo_data()
    {
        QTest::addColumn<QString>("linha");
        QTest::newRow("hora 24") << u"1 24:00 S"_s;
        QTest::newRow("minuto 60") << u"3 08:60 S"_s;
        // The minus sign survives the split in Agendar(), since that cuts at the space and the
        // colon only.
        QTest::newRow("hora negativa") << u"5 -1:00 S"_s;
    }

    // A row whose time does not exist has no next time: the next time is
    // that of the good rows (the tooltip asks every few seconds and must not
    // fail on it), and the checks name the row in the event log.
    void horarioInexistenteForaDoProximo()
    {
        QFETCH(QString, linha);
        Agendar({u"2 08:00 S"_s});
        Relogio(Em(KSeg, u"12:00:00"_s));
        // Loads the rows just inserted. The same call is needed again below, after the broken row
        // joins the good one.
        DmBackup->CarregarAgendamentos();
        QDateTime SoABoa;
        QString Descricao;
        {
            TSvcAgendador A;
            // Tuesday the 5th at 08:00. The answer with the good row alone is taken from the code
            // itself and then compared with the answer once the broken row is there.
            SoABoa = A.ProximoHorario();
            Descricao = A.DescricaoProximoHorario();
        }
        QVERIFY(SoABoa.isValid());
        Agendar({linha});
        DmBackup->CarregarAgendamentos();
        TSvcAgendador A;
        QCOMPARE(A.ProximoHorario(), SoABoa);
        QCOMPARE(A.DescricaoProximoHorario(), Descricao);
    }

    // The same database error takes two ways: ForcarVerificacao() raises it to its caller and logs
    // nothing, while the timer, which has no caller to tell, writes it down.
    void erroDoBancoNaVerificacao()
    {
        TMotorFalso M;
        TSvcAgendador A;
        Ligar(A, M);
        A.Iniciar();
        // Called directly, the error reaches the caller...
        DmBackup->DefinirFalhaNoComando(1);
        QVERIFY_THROWS_EXCEPTION(EErroBanco, A.ForcarVerificacao());
        // ...from the timer it goes to the event log and the watcher stays on.
        Relogio(Em(KSeg, u"13:00:00"_s));
        // Makes the next database command fail, once. The error entry needs a command of its own
        // afterwards, which goes through.
        DmBackup->DefinirFalhaNoComando(1);
        Tique(A);
        QVERIFY(A.Ativo());
        QVERIFY(M.Chamadas().isEmpty());
        // A single entry: the error raised by the direct call above left none.
        QCOMPARE(ErrosAgendador(), QStringList({u"ERRO|AGENDADOR|Falha simulada no comando 1."_s}));
    }

    void primeiraVerificacaoComLinhaQuebrada_data()
    {
        QTest::addColumn<QStringList>("agenda");
        QTest::addColumn<QDateTime>("ultimoBackup");
        QTest::addColumn<QDateTime>("agora");
        QTest::addColumn<QStringList>("chamadas");
        QTest::addColumn<QString>("erro");
        // The broken row sorts before the good one, so a check that stopped at the first error
        // would never reach 08:00. Hour and minute come back as numbers and are joined without
        // padding, so -1:00 is named as "-1:0".
        const QStringList Quebrada = {u"1 -1:00 S"_s, u"1 08:00 S"_s};
        QTest::newRow("linha quebrada antes de uma devida")
            << Quebrada << QDateTime() << Em(KSeg, u"07:59:00"_s) << QStringList{u"AGENDAMENTO"_s}
            << u"Horário de agendamento inválido: -1:0."_s;
        QTest::newRow("linha quebrada antes de uma perdida")
            << Quebrada << Em(KSab, u"08:00:00"_s) << Em(KSeg, u"10:00:00"_s) << QStringList{u"MISSED"_s}
            << u"Horário de agendamento inválido: -1:0."_s;
        // A Wednesday row is reported on a Monday: the time is tested whatever the weekday, so a
        // broken row shows up at once instead of on its own day.
        QTest::newRow("linha quebrada de outro dia")
            << QStringList{u"3 25:00 S"_s} << QDateTime() << Em(KSeg, u"12:00:00"_s) << QStringList()
            << u"Horário de agendamento inválido: 25:0."_s;
    }

    void primeiraVerificacaoComLinhaQuebrada()
    {
        QFETCH(QStringList, agenda);
        QFETCH(QDateTime, ultimoBackup);
        QFETCH(QDateTime, agora);
        QFETCH(QStringList, chamadas);
        QFETCH(QString, erro);
        Agendar(agenda);
        if (ultimoBackup.isValid())
            Historico(ultimoBackup, u"SUCESSO"_s);
        Relogio(agora);
        TMotorFalso M;
        TSvcAgendador A;
        Ligar(A, M);
        // The start-up check raises to the caller (which reports it), and
        // the watcher is on: the good row was still checked.
        try {
            A.Iniciar();
            QFAIL("Iniciar deveria levantar o erro da linha quebrada");
        } catch (const EErroLumivo &E) {
            QCOMPARE(E.Mensagem(), erro);
        }
        QVERIFY(A.Ativo());
        // The error left Iniciar(), but a run started by the good row is still on its way; it is
        // collected before the calls are compared.
        QVERIFY(A.AguardarRunPendente(10000));
        QCOMPARE(M.Chamadas(), chamadas);
        // What was raised to the caller is not logged as well, so it is not reported twice.
        QVERIFY(ErrosAgendador().isEmpty());

        // The timer does not repeat what the caller was told within the hour...
        Relogio(agora.addSecs(30 * 60));
        Tique(A);
        QVERIFY(ErrosAgendador().isEmpty());
        // ...and names it again after it.
        Relogio(agora.addSecs(60 * 60));
        Tique(A);
        QVERIFY(A.AguardarRunPendente(10000));
        QCOMPARE(ErrosAgendador(), QStringList{u"ERRO|AGENDADOR|"_s + erro});
        // Neither of the two ticks led to another run: the good row's slot is used or its time is
        // long past.
        QCOMPARE(M.Chamadas(), chamadas);
    }

    // The timer ticks every 30 seconds, so a row that stays broken would fill the log. The same
    // text is therefore written at most once an hour, with the hour kept separately for each text.
    void errosDoTemporizadorUmaVezPorHora()
    {
        Agendar({u"1 -1:00 S"_s, u"1 13:00 S"_s});
        Relogio(Em(KSeg, u"12:00:00"_s));
        TMotorFalso M;
        TSvcAgendador A;
        Ligar(A, M);
        const QString Quebrada = u"ERRO|AGENDADOR|Horário de agendamento inválido: -1:0."_s;
        for (int I = 0; I < 3; ++I)
            Tique(A);
        QCOMPARE(ErrosAgendador(), QStringList{Quebrada});

        // The broken row does not stop the others.
        Relogio(Em(KSeg, u"12:59:00"_s));
        Tique(A);
        QVERIFY(A.AguardarRunPendente(10000));
        QCOMPARE(M.Chamadas(), QStringList{u"AGENDAMENTO"_s});
        QCOMPARE(ErrosAgendador(), QStringList{Quebrada});

        // A full hour after the entry, the same text is written again.
        Relogio(Em(KSeg, u"12:59:59.999"_s));
        Tique(A);
        QCOMPARE(ErrosAgendador().size(), 1);
        Relogio(Em(KSeg, u"13:00:00"_s));
        Tique(A);
        QCOMPARE(ErrosAgendador(), QStringList({Quebrada, Quebrada}));

        // Another text has its own hour.
        DmBackup->DefinirFalhaNoComando(1);
        // The database error is new, so its first tick writes it at once, even though the other
        // text was written at the same instant. The second tick finds it already written.
        Tique(A);
        DmBackup->DefinirFalhaNoComando(1);
        Tique(A);
        QCOMPARE(ErrosAgendador(),
                 QStringList({Quebrada, Quebrada, u"ERRO|AGENDADOR|Falha simulada no comando 1."_s}));
        QCOMPARE(M.Chamadas(), QStringList{u"AGENDAMENTO"_s});
    }

    // A slot run while the clock was ahead must not count as used once the clock goes back, or the
    // real Tuesday would pass without its backup.
    void relogioAdiantadoEDepoisCorrigido()
    {
        Agendar({u"2 08:00 S"_s});
        TMotorFalso M;
        TSvcAgendador A;
        Ligar(A, M);
        // Monday, but the clock says Tuesday: Tuesday's row runs.
        Relogio(Em(KTer, u"07:59:30"_s));
        A.ForcarVerificacao();
        QVERIFY(A.AguardarRunPendente(10000));
        QCOMPARE(M.Chamadas().size(), 1);
        // The clock is corrected to Monday...
        Relogio(Em(KSeg, u"08:05:00"_s));
        // At this check the last run lies in the future. The watcher has to let go of it, and no
        // row of Monday is there to start anything.
        A.ForcarVerificacao();
        QVERIFY(A.AguardarRunPendente(10000));
        QCOMPARE(M.Chamadas().size(), 1);
        // ...and when Tuesday really comes, its slot runs.
        Relogio(Em(KTer, u"07:59:30"_s));
        // The same instant as the first run, to the millisecond. Both the used slot and the
        // two-minute pause would refuse it if the check on Monday had not dropped them.
        QVERIFY(A.DeveExecutarAgora());
        A.ForcarVerificacao();
        QVERIFY(A.AguardarRunPendente(10000));
        QCOMPARE(M.Chamadas(), QStringList({u"AGENDAMENTO"_s, u"AGENDAMENTO"_s}));
    }

    // Checks read the settings but must not try to open the stored passwords, since with the key
    // gone each attempt could fail on a tick that needs no password at all.
    void verificacaoNaoAbreSenhas()
    {
        // A protected password whose key is gone, and a catch-up that still
        // reads the settings flag on every check.
        const QString Estranha = TProtecaoSenha::Proteger(u"segredo"_s);
        QVERIFY(QDir(TProtecaoSenha::PastaChave()).removeRecursively());
        FBanco->Executar(u"UPDATE TB_CONFIG SET GBAK_SENHA = '%1', EMAIL_SENHA = '%1' WHERE ID = 1"_s.arg(Estranha));
        Agendar({u"1 08:00 S"_s});
        // A backup of today keeps the past 08:00 row from being caught up, so the checks have no
        // run to start and any entry in the log would come from reading the settings.
        Historico(Em(KSeg, u"07:00:00"_s), u"SUCESSO"_s);
        Relogio(Em(KSeg, u"12:00:00"_s));
        TMotorFalso M;
        TSvcAgendador A;
        Ligar(A, M);
        for (int I = 0; I < 4; ++I) {
            Tique(A);
            QVERIFY(!A.VerificarBackupPerdido());
        }
        // Counts entries of all levels and categories, not just the watcher's errors.
        QCOMPARE(FBanco->Valor(u"SELECT COUNT(*) FROM TB_LOGS"_s).toInt(), 0);
        // init() resets the catch-up flag but not these two columns, so the unreadable values are
        // cleared for the cases that follow.
        FBanco->Executar(u"UPDATE TB_CONFIG SET GBAK_SENHA = NULL, EMAIL_SENHA = NULL WHERE ID = 1"_s);
    }

    void iniciarEPararLevantamFalhasDoLog()
    {
        Agendar({u"1 08:00 S"_s});
        Relogio(Em(KSeg, u"08:00:00"_s));
        TMotorFalso M;
        TSvcAgendador A;
        Ligar(A, M);
        // The start entry cannot be written: the caller hears of it, and the
        // watcher is on and has checked.
        DmBackup->DefinirFalhaNoComando(1);
        QVERIFY_THROWS_EXCEPTION(EErroBanco, A.Iniciar());
        QVERIFY(A.Ativo());
        QVERIFY(A.AguardarRunPendente(10000));
        // The check went ahead after the failed log entry, and the error was raised only at the
        // end: the row due at 08:00 still had its run.
        QCOMPARE(M.Chamadas(), QStringList{u"AGENDAMENTO"_s});
        DmBackup->DefinirFalhaNoComando(1);
        QVERIFY_THROWS_EXCEPTION(EErroBanco, A.Parar());
        // Stopping takes effect even when its entry cannot be written; the error tells the caller
        // about the log, not about the watcher.
        QVERIFY(!A.Ativo());
    }

    // The wait hands over the result itself. A caller that does not return to the event loop, as
    // when closing down, still gets the closing notification.
    void aguardarRunPendenteEntregaOResultado()
    {
        Agendar({u"1 08:00 S"_s});
        Relogio(Em(KSeg, u"08:00:00"_s));
        TMotorFalso M;
        M.Segurar();
        TSvcAgendador A;
        Ligar(A, M);
        // With no run pending it answers true at once, even with no time to wait.
        QVERIFY(A.AguardarRunPendente(0));
        A.ForcarVerificacao();
        QVERIFY(!A.AguardarRunPendente(50));   // the engine is held
        M.Liberar();
        QVERIFY(A.AguardarRunPendente(10000));
        QVERIFY(!A.Executando());
        // Compared without waiting, unlike the cases with QTRY_COMPARE: the notification must have
        // arrived before AguardarRunPendente() returned.
        QCOMPARE(FNotificacoes, QStringList({KInicio, Sucesso(0)}));
    }

    // The two moments at which the watcher can go away: while the engine is still working, and
    // after it has returned but before the main thread has taken the result.
    void destruirComRunPendente_data()
    {
        QTest::addColumn<bool>("motorJaRetornou");
        QTest::newRow("motor ainda executando") << false;
        QTest::newRow("motor já retornou") << true;
    }

    void destruirComRunPendente()
    {
        QFETCH(bool, motorJaRetornou);
        Agendar({u"1 08:00 S"_s});
        Relogio(Em(KSeg, u"08:00:00"_s));
        TMotorFalso M;
        M.Segurar();
        auto A = std::make_unique<TSvcAgendador>();
        Ligar(*A, M);
        A->ForcarVerificacao();
        QVERIFY(M.AguardarChamadas(1, 10000));
        if (motorJaRetornou) {
            // No event loop here: the hand-back waits in the queue (or is
            // about to be queued) when the watcher goes away.
            M.Liberar();
            QVERIFY(M.AguardarRetornos(1, 10000));
        }
        // Must come back without waiting for the run: in the first case the engine is released
        // only by the next line, so a destructor that waited for it would hang here.
        A.reset();
        M.Liberar();
        // The count belongs to the class, so it can be asked after the watcher is gone. Waiting
        // for 0 also keeps M alive until the worker has finished with it, and lets the event loop
        // handle what was queued.
        QTRY_COMPARE(TSvcAgendador::WorkersEmAndamento(), 0);
        // The result of a run whose watcher is gone is dropped: no closing notification follows
        // the start one.
        QCOMPARE(FNotificacoes, QStringList{KInicio});
    }
};

// Gives the cases an event loop without a display, which the queued results need. The moc file is
// included below because the class with Q_OBJECT is declared in this source and not in a header.
QTEST_GUILESS_MAIN(TTstAgendador)
#include "tst_agendador.moc"
