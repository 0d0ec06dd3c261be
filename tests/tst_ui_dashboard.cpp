// The dashboard on a real database: the cards, the recent runs and the
// scheduler strip for the states a user meets, the logo fallback, the
// shortcuts, a store failure during the periodic refresh, and the progress
// strip of a real run with its cancel button. Message boxes are scripted.
#include "engine/execucao/SvcBackup.h"
#include "notify/SvcCrm.h"
#include "scheduler/SvcAgendador.h"
#include "support/ArquivosTeste.h"
#include "support/BancoTeste.h"
#include "support/CapturaJanela.h"
#include "ui/comum/AreaLogo.h"
#include "ui/comum/AvisosRun.h"
#include "ui/comum/CaixaMensagem.h"
#include "ui/comum/Visual.h"
#include "ui/dashboard/FaixaProgresso.h"
#include "ui/dashboard/FrmDashboard.h"
#include "ui/dashboard/GraficosExecucoes.h"
#include "util/ConfiguracaoInstalacao.h"
#include "util/LumivoUtil.h"
#include "util/Trabalhadores.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QPushButton>
#include <QStyle>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Reads the colour from the label's palette, so it sees a colour the window sets through the
// palette.
QColor CorDe(const QLabel *ALabel)
{
    return ALabel->palette().color(QPalette::WindowText);
}

// One history row: minutes before now, status, files, archive bytes,
// duration in seconds (negative: still open).
struct TRun {
    // Counted back from the database clock when the row is written; 60 * 24 * 31 gives a run 31
    // days old.
    int Minutos;
    QString Status;
    // From here on the fields have defaults, so {1, "SUCESSO"} is enough for a run that started a
    // minute ago, lasted 60 seconds and archived no files.
    int Arquivos = 0;
    qint64 Zip = 0;
    int Duracao = 60;
};

} // namespace

// Has to stand at global scope, outside the unnamed namespace. It lets a list of runs travel as a
// test data column through addColumn and QFETCH.
Q_DECLARE_METATYPE(QList<TRun>)

class TTstUiDashboard : public QObject
{
    Q_OBJECT

    std::unique_ptr<TBancoTeste> FBanco;
    std::unique_ptr<QTemporaryDir> FDir;
    // The engine and the scheduler are also reachable through the globals SvcBackup and
    // SvcAgendador, so init() and cleanup() must keep each global and its owner in step.
    std::unique_ptr<TSvcBackup> FMotor;
    std::unique_ptr<TSvcAgendador> FAgendador;
    std::unique_ptr<TFrmDashboard> FJanela;
    std::unique_ptr<TTrabalhadores> FTrab;
    // Descriptor of the pipe that holds a run in its dump; -1 means that no run is held, and
    // LiberarRun() and cleanup() then leave it alone.
    int FFifo = -1;

    TBancoTeste &B() { return *FBanco; }
    QString Dir(const QString &ARel) const { return FDir->filePath(ARel); }
    // Finds a control by its object name, so renaming a control in the window breaks the tests
    // that use it. An unknown name gives null, which the helpers below dereference without a
    // check.
    template <class T> T *Ctl(const QString &ANome) { return FJanela->findChild<T *>(ANome); }
    QString Texto(const QString &ANome) { return Ctl<QLabel>(ANome)->text(); }
    QAbstractItemModel *Modelo() { return Ctl<QTableView>(u"lvHistorico"_s)->model(); }
    QString Celula(int ALinha, int AColuna) { return Modelo()->index(ALinha, AColuna).data().toString(); }
    TFaixaProgresso *Faixa() { return FJanela->findChild<TFaixaProgresso *>(); }
    // The text goes into the SET clause as it stands, so the caller writes the column names and
    // quotes the values.
    void Config(const QString &ASets) { B().Executar(u"UPDATE TB_CONFIG SET %1 WHERE ID = 1"_s.arg(ASets)); }
    // The newest row is the one with the highest ID, not the latest start. For a run just executed
    // by the engine that is its own row.
    QString Historico(const QString &ACampo)
    {
        return B().Valor(u"SELECT %1 FROM TB_HISTORICO ORDER BY ID DESC ROWS 1"_s.arg(ACampo)).toString();
    }

    // Start and end are computed inside the SQL from the database's clock, so a row's age does not
    // depend on the clock or time zone of the test process. {5, "PARCIAL", 3, 1023, 59} started
    // five minutes ago and ended 59 seconds after that.
    void Inserir(const TRun &AR)
    {
        const QString Inicio = u"DATEADD(MINUTE, -%1, CURRENT_TIMESTAMP)"_s.arg(AR.Minutos);
        // An open run gets no end, size or file count at all, so these columns keep whatever the
        // table gives them, as in a run that has not finished.
        if (AR.Duracao < 0) {
            B().Executar(u"INSERT INTO TB_HISTORICO (DT_INICIO, TIPO_BACKUP, STATUS, DISPARADO_POR) "
                         "VALUES (%1, 'COMPLETO', '%2', 'MANUAL')"_s.arg(Inicio, AR.Status));
            return;
        }
        // Each arg() fills the lowest marker still left, and the first one fills both places of
        // %1. The chain must therefore keep the order start, duration, status, bytes, files, which
        // is the order of the markers and not that of the fields in TRun.
        B().Executar(u"INSERT INTO TB_HISTORICO (DT_INICIO, DT_FIM, TIPO_BACKUP, STATUS, TAMANHO_ZIP_BYTES, "
                     "QTD_ARQUIVOS, DISPARADO_POR) VALUES (%1, DATEADD(SECOND, %2, %1), 'COMPLETO', '%3', %4, %5, "
                     "'AGENDAMENTO')"_s.arg(Inicio)
                         .arg(AR.Duracao)
                         .arg(AR.Status)
                         .arg(AR.Zip)
                         .arg(AR.Arquivos));
    }

    // A configuration whose run really dumps, archives, verifies and
    // delivers a small folder.
    void ConfigurarRunPequeno(const QString &AGbak)
    {
        // A real database file for the dump program to read. A QVERIFY that fails in this helper
        // leaves the helper only, so the calling test goes on unless it checks for the failure
        // itself.
        const QString Erp = Dir(u"erp/DADOS.FDB"_s);
        QDir().mkpath(QFileInfo(Erp).path());
        QVERIFY(TBancoTeste::CriarBanco(Erp));
        // The dump program is the caller's choice: the real gbak for a whole run, or a script that
        // waits for a run that must stand still.
        Config(u"PASTA_TEMP = '%1', VERIFICAR_ZIP = 'S', MANTER_BACKUPS_QTD = 3, GBAK_USUARIO = 'SYSDBA', "
               "GBAK_SENHA = 'x', GBAK_PATH = '%2', GBAK_BANCO_PATH = '%3'"_s.arg(Dir(u"trabalho"_s), AGbak, Erp));
        // 120 files of 2000 bytes, each filled with one letter that repeats after 26 files (file 0
        // and file 26 both hold "a"). progressoDeUmRunReal() counts on this number, so change both
        // together.
        for (int I = 0; I < 120; ++I)
            Escrever(Dir(u"sistema/arq%1.txt"_s.arg(I)), QByteArray(2000, char('a' + I % 26)));
        B().Executar(u"INSERT INTO TB_PASTAS (ID_GRUPO, CAMINHO, INCLUIR_SUBPASTAS, FILTRO_EXTENSAO, ATIVO) "
                     "VALUES (1, '%1', 'S', '', 'S')"_s.arg(Dir(u"sistema"_s)));
        // With the document folders off, the run's file count comes down to the files above and
        // the database copy.
        B().Executar(u"UPDATE TB_PASTAS_DOCS SET ATIVO = 'N'"_s);
        // Switches all destinations off before the next statement turns the first one on again as
        // a local folder. In the reverse order the run would have nowhere to deliver.
        B().Executar(u"UPDATE TB_DESTINOS SET ATIVO = 'N'"_s);
        B().Executar(u"UPDATE TB_DESTINOS SET TIPO = 'LOCAL', CAMINHO = '%1', ATIVO = 'S' WHERE ORDEM = 1"_s
                         .arg(Dir(u"destino"_s)));
    }

    // A run held in its dump stage: the dump program waits on a pipe that
    // only the test writes to (or until the engine stops it).
    void IniciarRunSegurado()
    {
        // The pipe lives in the test's temporary folder, so each test gets a fresh one and mkfifo
        // does not meet an existing name.
        const QString Fifo = Dir(u"segura.fifo"_s);
        QCOMPARE(::mkfifo(QFile::encodeName(Fifo).constData(), 0600), 0);
        // Held open for reading and writing, so the dump program never waits
        // for a writer and a release never depends on who came first.
        FFifo = ::open(QFile::encodeName(Fifo).constData(), O_RDWR | O_NONBLOCK);
        QVERIFY(FFifo >= 0);
        // The script first creates a marker file, which tells the test that the dump stage has
        // been reached, and then blocks in read until a line arrives. It ends with code 0 without
        // writing any dump.
        const QString Script = Dir(u"gbak-segurado"_s);
        Escrever(Script, "#!/bin/sh\ntouch '" + QFile::encodeName(Dir(u"gbak-iniciado"_s)) + "'\nread LINHA < '" +
                             QFile::encodeName(Fifo) + "'\nexit 0\n");
        // The engine starts this file as a program, so it needs the execute permission that a
        // newly written file lacks.
        QFile::setPermissions(Script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        ConfigurarRunPequeno(Script);
        // The run goes to a worker thread so that the test's thread can keep serving the window.
        // The worker holds a plain pointer to the engine, which is why cleanup() waits for the
        // worker before it destroys the engine.
        FTrab->Iniciar([M = FMotor.get()] { M->ExecutarBackup(u"MANUAL"_s); });
        // Once the dump program runs, every step before it has been posted.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(Dir(u"gbak-iniciado"_s)), 120000);
        // The marker file shows how far the worker got, not what the window has handled. This
        // second wait runs the event loop until the posted steps have reached the strip.
        QTRY_VERIFY_WITH_TIMEOUT(!Faixa()->isHidden() && Faixa()->Percentual() >= 10, 30000);
    }

    // One newline completes the script's read. A second call, such as the one in cleanup() after a
    // test has already released its run, just leaves another byte in the pipe.
    void LiberarRun()
    {
        if (FFifo >= 0)
            QCOMPARE(::write(FFifo, "\n", 1), ssize_t(1));
    }

private slots:
    // From here on, message boxes answer from a script and are recorded; a real one would block
    // the test waiting for a click. The installation settings are pointed at a path in the
    // temporary folder instead of the machine's own.
    void initTestCase()
    {
        TCaixaMensagem::AtivarRoteiro();
        TConfiguracaoInstalacao::DefinirCaminhoArquivo(QDir::temp().filePath(u"nao-existe-lumivo.ini"_s));
        qRegisterMetaType<QList<TRun>>();
    }

    // Each test gets its own database, folder, engine, scheduler and window. The window is built
    // last, when the database is open, both service globals are set and the run notices are
    // connected to this test's engine.
    void init()
    {
        TCaixaMensagem::LimparRoteiro();
        FDir = std::make_unique<QTemporaryDir>();
        FBanco = std::make_unique<TBancoTeste>();
        QVERIFY2(B().Ok(), qPrintable(B().Erro()));
        FMotor = std::make_unique<TSvcBackup>();
        SvcBackup = FMotor.get();
        TAvisosRun::Instancia()->Conectar(FMotor.get());
        FAgendador = std::make_unique<TSvcAgendador>();
        SvcAgendador = FAgendador.get();
        FTrab = std::make_unique<TTrabalhadores>(u"teste-dashboard"_s);
        FJanela = std::make_unique<TFrmDashboard>();
        // Checks the history model's consistency while it changes and reports a breach as a test
        // failure. The window owns the tester, so both go away together.
        new QAbstractItemModelTester(Modelo(), QAbstractItemModelTester::FailureReportingMode::QtTest, FJanela.get());
    }

    // The order matters. A held dump is released first, or the wait for the worker could run out;
    // then the run's end must pass through the event loop and pending CRM work must finish. After
    // that the window goes before the services, each global is cleared before its object is
    // destroyed, and the database and folder go last.
    void cleanup()
    {
        LiberarRun();
        QVERIFY(FTrab->Aguardar(120000));
        QTRY_VERIFY_WITH_TIMEOUT(!TAvisosRun::Instancia()->EmAndamento(), 30000);
        QVERIFY(TSvcCrm::AguardarPendentes(30000));
        if (FFifo >= 0)
            ::close(FFifo);
        FFifo = -1;
        FJanela.reset();
        SvcAgendador = nullptr;
        FAgendador.reset();
        SvcBackup = nullptr;
        FMotor.reset();
        FTrab.reset();
        FBanco.reset();
        FDir.reset();
        // The loader is shared by all windows of the process. Without this, the failing loader set
        // in logo() would still be in force for the tests that follow.
        TAreaLogo::DefinirCarregador({});
    }

    void janelaComoCriada()
    {
        QCOMPARE(FJanela->windowTitle(), u"Lumivo Backup — Dashboard"_s);
        QCOMPARE(FJanela->size(), QSize(980, 720));
        // Equal minimum and maximum sizes mean that the user cannot resize the window.
        QCOMPARE(FJanela->minimumSize(), FJanela->maximumSize());
        // Not filled at creation: the opener's refresh fills it.
        QCOMPARE(Texto(u"lblProximoValor"_s), u"Calculando..."_s);
        QCOMPARE(Texto(u"lblUltimoValor"_s), u"-"_s);
        QStringList Titulos;
        for (int C = 0; C < Modelo()->columnCount(); ++C)
            Titulos << Modelo()->headerData(C, Qt::Horizontal).toString();
        QCOMPARE(Titulos, QStringList({u"Data/Hora"_s, u"Tipo"_s, u"Status"_s, u"Arquivos"_s, u"Tamanho ZIP"_s,
                                       u"Duração"_s, u"Disparado por"_s}));
        auto *Timer = FJanela->findChild<QTimer *>(u"tmrAtualizar"_s);
        QVERIFY(Timer && Timer->isActive());
        QCOMPARE(Timer->interval(), 30000);
        QVERIFY(Faixa()->isHidden());
    }

    // A window larger than the screen (a small notebook screen) is not
    // centred off its top or left edge: the title bar stays reachable.
    void janelaMaiorQueATela()
    {
        QWidget Janela;
        const QRect Area = Janela.screen()->availableGeometry();
        // The first size exceeds the screen both ways, the second only in height. On an 800x600
        // area they are 1100x800 and 400x700, so each axis is tried with and without an overflow.
        for (const QSize &Tamanho : {Area.size() + QSize(300, 200), QSize(Area.width() / 2, Area.height() + 100)}) {
            Janela.resize(Tamanho);
            TVisual::CentrarNaTela(&Janela);
            QVERIFY(Janela.x() >= Area.left() && Janela.y() >= Area.top());
        }
        // A window that fits must be exactly centred. On an 800x600 area at 0,0 the centre is
        // (399, 299), that of a 400x300 window is (199, 149), and the window lands on (200, 150).
        Janela.resize(Area.size() / 2);
        TVisual::CentrarNaTela(&Janela);
        QCOMPARE(Janela.pos(), Area.center() - Janela.rect().center());
    }

    // A run whose archives are encrypted carries a lock beside its type,
    // within the column's fixed width; the others do not.
    void cadeadoNasCriptografadas()
    {
        // The plain run is 90 minutes old and the encrypted one 30, so the encrypted run must come
        // first in the list, which shows the newest at the top.
        B().Executar(u"INSERT INTO TB_HISTORICO (DT_INICIO, DT_FIM, TIPO_BACKUP, STATUS, DISPARADO_POR, CRIPTOGRAFADO) "
                     "VALUES (DATEADD(MINUTE, -90, CURRENT_TIMESTAMP), CURRENT_TIMESTAMP, 'COMPLETO', 'SUCESSO', "
                     "'MANUAL', 'N')"_s);
        B().Executar(u"INSERT INTO TB_HISTORICO (DT_INICIO, DT_FIM, TIPO_BACKUP, STATUS, DISPARADO_POR, CRIPTOGRAFADO) "
                     "VALUES (DATEADD(MINUTE, -30, CURRENT_TIMESTAMP), CURRENT_TIMESTAMP, 'COMPLETO', 'SUCESSO', "
                     "'MANUAL', 'S')"_s);
        FJanela->Atualizar();
        QCOMPARE(Modelo()->rowCount(), 2);
        QCOMPARE(Celula(0, 1), u"COMPLETO 🔒"_s);
        QCOMPARE(Celula(1, 1), u"COMPLETO"_s);
        const auto *Lista = Ctl<QTableView>(u"lvHistorico"_s);
        // The space the style keeps free on both sides of a cell's text. Text wider than the
        // column less this space would be cut with an ellipsis, and the lock stands at the end,
        // where the cut falls.
        const int Margens = 2 * (Lista->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, Lista) + 1);
        QVERIFY2(Lista->fontMetrics().horizontalAdvance(Celula(0, 1)) + Margens <= Lista->columnWidth(1),
                 qPrintable(Celula(0, 1)));
        CapturarJanela(FJanela.get(), u"dashboard-cadeado"_s);
    }

    void cards_data()
    {
        QTest::addColumn<QList<TRun>>("runs");
        QTest::addColumn<QString>("ultimoInfo");   // empty: "às" and the newest start's time
        QTest::addColumn<QColor>("corUltimo");
        QTest::addColumn<QString>("sucessos");
        QTest::addColumn<QString>("falhas");
        QTest::addColumn<QColor>("corFalhas");
        QTest::addColumn<int>("linhas");
        QTest::addColumn<QStringList>("primeiraLinha");   // Status, Arquivos, Tamanho ZIP, Duração

        QTest::newRow("sem histórico") << QList<TRun>{} << u"Nenhum backup realizado"_s << TEstilo::TextoEscuro
                                       << u"0"_s << u"0"_s << TEstilo::Verde << 0 << QStringList();
        // A run still open shows zeros for files, size and duration. It counts as the latest run
        // but neither as a success nor as a failure, so the single success comes from the run two
        // days ago.
        QTest::newRow("em execução")
            << QList<TRun>{{60 * 48, u"SUCESSO"_s, 10, 2048, 30}, {10, u"EXECUTANDO"_s, 0, 0, -1}} << QString()
            << TEstilo::TextoEscuro << u"1"_s << u"0"_s << TEstilo::Verde << 2
            << QStringList{u"~ EXECUTANDO"_s, u"0"_s, u"0 bytes"_s, u"0s"_s};
        // A partial run adds to neither counter. 1023 bytes and 59 seconds are the last values
        // before the next unit, so they must still read as bytes and seconds.
        QTest::newRow("parcial") << QList<TRun>{{5, u"PARCIAL"_s, 3, 1023, 59}} << QString() << TEstilo::TextoEscuro
                                 << u"0"_s << u"0"_s << TEstilo::Verde << 1
                                 << QStringList{u"! PARCIAL"_s, u"3"_s, u"1023 bytes"_s, u"59s"_s};
        // The failure 31 days ago falls outside the counters and the list: one failure and two
        // rows remain out of three runs. 61 seconds is just past the minute and reads "1m 1s".
        QTest::newRow("uma falha em 30 dias")
            << QList<TRun>{{60 * 24 * 31, u"FALHA"_s}, {120, u"SUCESSO"_s}, {60, u"FALHA"_s, 0, 0, 61}} << QString()
            << TEstilo::Erro << u"1"_s << u"1"_s << TEstilo::Erro << 2
            << QStringList{u"✗ FALHA"_s, u"0"_s, u"0 bytes"_s, u"1m 1s"_s};
        // The list reaches back less far than the counters: the failure eight days ago is counted
        // but has no row. 1610612736 bytes are 1.5 times 1024 cubed, hence "1,50 GB", and 3725
        // seconds are 3600 + 2 * 60 + 5.
        QTest::newRow("1234 arquivos")
            << QList<TRun>{{60 * 24 * 8, u"FALHA"_s}, {30, u"SUCESSO"_s, 1234, 1610612736, 3725}} << QString()
            << TEstilo::Verde << u"1"_s << u"1"_s << TEstilo::Erro << 1
            << QStringList{u"✓ SUCESSO"_s, u"1.234"_s, u"1,50 GB"_s, u"1h 2m 5s"_s};
    }

    void cards()
    {
        QFETCH(QList<TRun>, runs);
        QFETCH(QString, ultimoInfo);
        QFETCH(QColor, corUltimo);
        QFETCH(QString, sucessos);
        QFETCH(QString, falhas);
        QFETCH(QColor, corFalhas);
        QFETCH(int, linhas);
        QFETCH(QStringList, primeiraLinha);
        for (const TRun &R : runs)
            Inserir(R);
        FJanela->Atualizar();

        // The expected time is read back from the database because Inserir() let the database
        // compute it. Without rows the value is invalid, and the card must say "Nunca".
        const QDateTime Ultimo = B().Valor(u"SELECT FIRST 1 DT_INICIO FROM TB_HISTORICO ORDER BY DT_INICIO DESC"_s)
                                     .toDateTime();
        QCOMPARE(Texto(u"lblUltimoValor"_s), Ultimo.isValid() ? Ultimo.toString(u"dd/MM/yyyy"_s) : u"Nunca"_s);
        QCOMPARE(Texto(u"lblUltimoInfo"_s), ultimoInfo.isEmpty() ? u"às "_s + Ultimo.toString(u"HH:mm"_s) : ultimoInfo);
        QCOMPARE(CorDe(Ctl<QLabel>(u"lblUltimoValor"_s)), corUltimo);
        QCOMPARE(Texto(u"lblSucessosValor"_s), sucessos);
        QCOMPARE(Texto(u"lblFalhasValor"_s), falhas);
        QCOMPARE(CorDe(Ctl<QLabel>(u"lblFalhasValor"_s)), corFalhas);
        QCOMPARE(Modelo()->rowCount(), linhas);
        if (linhas > 0) {
            QCOMPARE(Celula(0, 0), TLumivoUtil::FormatarDataHora(Ultimo));
            QCOMPARE(Celula(0, 1), u"COMPLETO"_s);
            QCOMPARE(QStringList({Celula(0, 2), Celula(0, 3), Celula(0, 4), Celula(0, 5)}), primeiraLinha);
            // The status reads whole in its column, "~ EXECUTANDO" too.
            const auto *Lista = Ctl<QTableView>(u"lvHistorico"_s);
            const int Margens = 2 * (Lista->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, Lista) + 1);
            QVERIFY2(Lista->fontMetrics().horizontalAdvance(Celula(0, 2)) + Margens <= Lista->columnWidth(2),
                     qPrintable(Celula(0, 2)));
        }
        // The data row's name becomes part of the picture's name, so the rows do not overwrite
        // each other's picture.
        CapturarJanela(FJanela.get(), u"dashboard-"_s + QString::fromUtf8(QTest::currentDataTag()).replace(u' ', u'-'));
    }

    void agendador()
    {
        FJanela->Atualizar();
        // Stopped: grey, and the next-run card still shows the description.
        QCOMPARE(Texto(u"lblStatusAgendador"_s), u"Agendador parado"_s);
        QCOMPARE(Texto(u"lblDetalheAgendador"_s), u"Backups automáticos desativados."_s);
        QCOMPARE(Ctl<QFrame>(u"shpStatusAgendador"_s)->palette().color(QPalette::Window), TEstilo::TextoApagado);
        QCOMPARE(Texto(u"lblProximoValor"_s), SvcAgendador->DescricaoProximoHorario());
        QCOMPARE(Texto(u"lblProximoInfo"_s), u"agendado"_s);

        // With the schedules off, starting the scheduler cannot set off a real backup in the
        // middle of the test. The data module has to reload them before the start, since the
        // update went straight to the table.
        B().Executar(u"UPDATE TB_AGENDAMENTOS SET ATIVO = 'N'"_s);
        B().Dm().CarregarAgendamentos();
        FAgendador->Iniciar();
        FJanela->Atualizar();
        QCOMPARE(Texto(u"lblStatusAgendador"_s), u"Agendador ativo"_s);
        QCOMPARE(Texto(u"lblDetalheAgendador"_s), u"Próximo backup: "_s + SvcAgendador->DescricaoProximoHorario());
        QCOMPARE(Ctl<QFrame>(u"shpStatusAgendador"_s)->palette().color(QPalette::Window), TEstilo::Verde);
        FAgendador->Parar();
    }

    // The host's alarm turns the scheduler strip red with its text; when it
    // clears, the strip is the scheduler's again. The hook is read at every
    // refresh, so the periodic one follows the alarm too.
    void alarmeSemBackupBom()
    {
        const QString Alarme = u"Nenhum backup bem-sucedido há 3 dias!"_s;
        // An empty text means no alarm. The hook returns this variable's current value, so the
        // test raises and clears the alarm by assigning to it.
        QString Atual;
        FJanela->DefinirAlarme([&Atual] { return Atual; });
        FJanela->Atualizar();
        const auto *Faixa = Ctl<QWidget>(u"pnlAgendador"_s);
        QCOMPARE(Faixa->palette().color(QPalette::Window), TEstilo::Branco);
        QCOMPARE(Texto(u"lblStatusAgendador"_s), u"Agendador parado"_s);

        Atual = Alarme;
        // Re-reads the hook alone; the strip must turn red without a full refresh of the window.
        FJanela->AtualizarAlarme();
        QCOMPARE(Faixa->palette().color(QPalette::Window), QColor(0xC0, 0x3B, 0x2B));
        QCOMPARE(Texto(u"lblStatusAgendador"_s), Alarme);
        // The scheduler's state stays in sight below the alarm.
        QCOMPARE(Texto(u"lblDetalheAgendador"_s), u"Agendador parado — Backups automáticos desativados."_s);
        const auto *Rotulo = Ctl<QLabel>(u"lblStatusAgendador"_s);
        QCOMPARE(Rotulo->palette().color(QPalette::WindowText), TEstilo::Branco);
        // A full refresh keeps it, with the scheduler's own line below.
        B().Executar(u"UPDATE TB_AGENDAMENTOS SET ATIVO = 'N'"_s);
        B().Dm().CarregarAgendamentos();
        FAgendador->Iniciar();
        FJanela->Atualizar();
        QCOMPARE(Texto(u"lblStatusAgendador"_s), Alarme);
        QCOMPARE(Texto(u"lblDetalheAgendador"_s),
                 u"Agendador ativo — Próximo backup: "_s + SvcAgendador->DescricaoProximoHorario());
        // With an alarm the detail line carries two texts joined by a dash, so it is at its
        // longest here. Both lines must still fit their labels uncut.
        for (const QString &Nome : {u"lblStatusAgendador"_s, u"lblDetalheAgendador"_s}) {
            const auto *L = Ctl<QLabel>(Nome);
            QVERIFY2(L->fontMetrics().horizontalAdvance(L->text()) <= L->width(), qPrintable(L->text()));
        }
        CapturarJanela(FJanela.get(), u"dashboard-alarme"_s);

        Atual.clear();
        // This call must restore the text, both colours and the status light by itself, and with
        // the state of the scheduler started meanwhile: "Agendador ativo", not the "parado" from
        // before the alarm.
        FJanela->AtualizarAlarme();
        QCOMPARE(Faixa->palette().color(QPalette::Window), TEstilo::Branco);
        QCOMPARE(Texto(u"lblStatusAgendador"_s), u"Agendador ativo"_s);
        QCOMPARE(Rotulo->palette().color(QPalette::WindowText), TEstilo::TextoEscuro);
        QCOMPARE(Ctl<QFrame>(u"shpStatusAgendador"_s)->palette().color(QPalette::Window), TEstilo::Verde);
        FAgendador->Parar();
    }

    // Thirty days of runs: one bar per run in both charts, oldest first,
    // coloured by status, a mark over the runs with a size finding, a
    // tooltip per bar; the band sits between the cards and the recent runs
    // and the window fits a 1366x768 screen.
    void graficosDosUltimos30Dias()
    {
        QStringList Status;
        // Runs from the oldest day to today, so IDs rise with the dates and Status collects the
        // expected bars from left to right.
        for (int Dia = 29; Dia >= 0; --Dia) {
            // Days 25, 15 and 5 fail, days 24, 17, 10 and 3 are partial, and the other 23 succeed.
            // No day meets both conditions.
            const QString St = Dia % 10 == 5 ? u"FALHA"_s : Dia % 7 == 3 ? u"PARCIAL"_s : u"SUCESSO"_s;
            // Sizes in megabytes through a shift by 20: failures have none, partial runs 9 MB,
            // successes 40 to 69 MB. The 9 MB come back as "9,00 MB" in the tooltip below.
            const qint64 Zip = St == u"FALHA"_s ? 0 : St == u"PARCIAL"_s ? 9LL << 20 : (40LL + Dia) << 20;
            // The extra 90 minutes keep today's run in the past and the oldest at 29 days and 90
            // minutes, still within the thirty days.
            Inserir({Dia * 24 * 60 + 90, St, St == u"FALHA"_s ? 0 : 11808 - Dia, Zip, 240 + (Dia % 5) * 45});
            // MAX(ID) is the run inserted just above, so the finding must be written before the
            // next run is.
            if (St == u"PARCIAL"_s)
                B().Executar(u"INSERT INTO TB_ANOMALIAS (ID_HISTORICO, MENSAGEM) "
                             "VALUES ((SELECT MAX(ID) FROM TB_HISTORICO), 'Grupo Sistema: 0 arquivo(s)')"_s);
            Status << St;
        }
        Inserir({31 * 24 * 60, u"SUCESSO"_s, 1, 1});   // older than the band

        // The window has to be on screen before its geometry and pixels are checked, as the layout
        // and painting are then real.
        FJanela->show();
        QVERIFY(QTest::qWaitForWindowExposed(FJanela.get()));
        FJanela->Atualizar();
        auto *G = FJanela->findChild<TGraficosExecucoes *>();
        QVERIFY(G);
        QCOMPARE(G->Barras().size(), 30);
        QStringList Obtidos;
        for (const TBarraExecucao &Br : G->Barras())
            Obtidos << Br.Status;
        QCOMPARE(Obtidos, Status);

        // Between the cards and the recent runs, nothing overlapping.
        const QRect Cards = Ctl<QWidget>(u"pnlCards"_s)->geometry();
        const QRect Historico = Ctl<QWidget>(u"pnlHistorico"_s)->geometry();
        // QRect::bottom() is the last row inside the rectangle, so bottom + 1 equal to the next
        // top means that the areas touch without gap or overlap.
        QCOMPARE(G->geometry().top(), Cards.bottom() + 1);
        QCOMPARE(Historico.top(), G->geometry().bottom() + 1);
        QVERIFY(Historico.height() >= 200);
        QVERIFY(FJanela->height() <= 768 - 40);

        // Each bar's column answers the pointer, and its colour is its status.
        const QImage Imagem = G->grab().toImage();
        const int Y = G->height() - 14;   // just above the base line
        // For each bar, the pixel columns in which BarraEm() finds it. Gaps give a negative index
        // and are left out, and the scan stops at half the width to stay within the left chart.
        QList<QList<int>> Colunas(30);
        for (int X = 0; X < G->width() / 2; ++X) {
            const int I = G->BarraEm(QPoint(X, Y));
            if (I >= 0)
                Colunas[I] << X;
        }
        const auto Cor = [](const QString &AStatus) {
            return AStatus == u"SUCESSO"_s ? TEstilo::Verde : AStatus == u"PARCIAL"_s ? TEstilo::Alerta : TEstilo::Erro;
        };
        for (int I = 0; I < 30; ++I) {
            QVERIFY2(!Colunas[I].isEmpty(), qPrintable(QString::number(I)));
            // The middle column keeps clear of the bar's edges: with columns 10 to 17 the index is
            // 8 / 2 = 4, so column 14 is taken.
            const int X = Colunas[I].value(Colunas[I].size() / 2);
            // On a scaled display the grabbed picture has more pixels than the widget has units,
            // so the position is converted first: at a factor of two, column 14 is read at pixel
            // 28.
            QCOMPARE(Imagem.pixelColor(X * Imagem.width() / G->width(), Y * Imagem.height() / G->height()).rgb(),
                     Cor(Status[I]).rgb());
        }
        // The tooltip of the first "PARCIAL" run names it and its figures.
        const int Parcial = int(Status.indexOf(u"PARCIAL"_s));
        const QString Dica = TGraficosExecucoes::Dica(G->Barras()[Parcial]);
        QVERIFY2(Dica.contains(u"PARCIAL"_s) && Dica.contains(u"9,00 MB"_s) && Dica.contains(u"Arquivos: "_s)
                     && Dica.contains(u"Duração: "_s) && Dica.contains(u"Tamanho fora do normal"_s),
                 qPrintable(Dica));
        QVERIFY(G->Barras()[Parcial].Anomalia);
        QVERIFY(!G->Barras()[0].Anomalia);
        CapturarJanela(FJanela.get(), u"dashboard-graficos"_s);
        // The whole screen, for a look at the window on a small monitor.
        const QString Pasta = qEnvironmentVariable("LUMIVO_CAPTURAS");
        if (!Pasta.isEmpty() && FJanela->screen()) {
            // Paints the window and handles waiting events first, so the picture of the screen
            // does not catch an outdated state.
            FJanela->repaint();
            QCoreApplication::processEvents();
            FJanela->screen()->grabWindow(0).save(QDir(Pasta).filePath(u"tela-dashboard-graficos.png"_s), "PNG");
        }
    }

    void logo()
    {
        FJanela->show();
        auto *Area = FJanela->findChild<TAreaLogo *>();
        QVERIFY(Area->ComLogo());
        QVERIFY(!Ctl<QLabel>(u"imgLogo"_s)->pixmap().isNull());

        // The loader reports failure, as when there is no usable picture. A second window is built
        // because the first one has already loaded its logo.
        TAreaLogo::DefinirCarregador([](QImage &) { return false; });
        TFrmDashboard SemLogo;
        auto *Fallback = SemLogo.findChild<TAreaLogo *>();
        QVERIFY(!Fallback->ComLogo());
        QCOMPARE(Fallback->palette().color(QPalette::Window), TEstilo::Verde);
        auto *Nome = SemLogo.findChild<QLabel *>(u"lblLogoNome"_s);
        auto *Sub = SemLogo.findChild<QLabel *>(u"lblLogoSubtitulo"_s);
        QCOMPARE(Nome->text(), u"Lumivo Backup"_s);
        QCOMPARE(Sub->text(), u"Gerenciador de Backup"_s);
        QVERIFY(!Nome->isHidden() && !Sub->isHidden());
        QCOMPARE(CorDe(Nome), TEstilo::Branco);
        CapturarJanela(&SemLogo, u"dashboard-sem-logo"_s);
    }

    void fecharEsconderEReabrir()
    {
        FJanela->show();
        FJanela->Atualizar();
        // Becomes null if the window is destroyed, so the check after close() tells a hidden
        // window from a deleted one.
        QPointer<TFrmDashboard> Janela(FJanela.get());
        FJanela->close();
        QVERIFY(Janela && Janela->isHidden());
        QVERIFY(FJanela->findChild<QTimer *>(u"tmrAtualizar"_s)->isActive());
        Inserir({1, u"SUCESSO"_s});
        // The opener refreshes the same window before showing it again.
        FJanela->Atualizar();
        FJanela->show();
        QCOMPARE(Modelo()->rowCount(), 1);
        QCOMPARE(Texto(u"lblSucessosValor"_s), u"1"_s);
    }

    void atalhos_data()
    {
        QTest::addColumn<QString>("controle");
        QTest::addColumn<QString>("acao");
        QTest::newRow("entrada Configurações") << u"mnuConfiguracoes"_s << u"configuracoes"_s;
        QTest::newRow("botão Configurações") << u"btnConfiguracoes"_s << u"configuracoes"_s;
        QTest::newRow("entrada Histórico") << u"mnuHistorico"_s << u"historico"_s;
        QTest::newRow("Ver todos") << u"btnVerTodos"_s << u"historico"_s;
        QTest::newRow("entrada Logs") << u"mnuLogs"_s << u"logs"_s;
        QTest::newRow("Ver Logs") << u"btnVerLogs"_s << u"logs"_s;
        QTest::newRow("Executar Backup Agora, sem run") << u"btnBackupAgora"_s << u"backup"_s;
        // The entry for the page already open must call none of the four actions, which the empty
        // text stands for.
        QTest::newRow("entrada Dashboard") << u"mnuDashboard"_s << QString();
    }

    void atalhos()
    {
        QFETCH(QString, controle);
        QFETCH(QString, acao);
        QStringList Chamadas;
        // The actions are given by position: settings, history, logs, backup. Each adds its name
        // to the list, so a wrong action, a missing one or a double call all show up in the
        // comparison.
        FJanela->DefinirAcoes({[&] { Chamadas << u"configuracoes"_s; }, [&] { Chamadas << u"historico"_s; },
                               [&] { Chamadas << u"logs"_s; }, [&] { Chamadas << u"backup"_s; }});
        FJanela->show();
        QTest::mouseClick(Ctl<QPushButton>(controle), Qt::LeftButton);
        QCOMPARE(Chamadas, acao.isEmpty() ? QStringList() : QStringList{acao});
        QVERIFY(TCaixaMensagem::Registros().isEmpty());
    }

    void falhaDoBancoAvisadaUmaVez()
    {
        FJanela->Atualizar();
        B().Dm().DesconectarBanco();
        // Calls the timer's slot by name instead of waiting 30 seconds per tick. invokeMethod
        // returns false if the slot is no longer there under this name.
        for (int I = 0; I < 3; ++I)
            QVERIFY(QMetaObject::invokeMethod(FJanela.get(), "tmrAtualizarTimer"));
        auto Caixas = TCaixaMensagem::Registros();
        // Three failing ticks, one box: a window left open during a long outage must not pile up
        // messages.
        QCOMPARE(Caixas.size(), 1);
        QCOMPARE(Caixas.first().Tipo, TCaixaMensagem::TTipo::Erro);
        QCOMPARE(Caixas.first().Texto, u"Banco de dados não conectado."_s);

        // The database comes back: the next tick refreshes, silently.
        Inserir({1, u"FALHA"_s});
        QVERIFY(B().Dm().ConectarBanco(B().Caminho()));
        QVERIFY(QMetaObject::invokeMethod(FJanela.get(), "tmrAtualizarTimer"));
        QCOMPARE(TCaixaMensagem::Registros().size(), 1);
        QCOMPARE(Texto(u"lblFalhasValor"_s), u"1"_s);
        QCOMPARE(Modelo()->rowCount(), 1);

        // A new failure after a good refresh is reported again.
        B().Dm().DesconectarBanco();
        QVERIFY(QMetaObject::invokeMethod(FJanela.get(), "tmrAtualizarTimer"));
        // The good refresh in between has reset the notice. The second box proves that the failure
        // is silenced per outage and not for the life of the window.
        QCOMPARE(TCaixaMensagem::Registros().size(), 2);
        QVERIFY(B().Dm().ConectarBanco(B().Caminho()));
    }

    void progressoDeUmRunReal()
    {
        ConfigurarRunPequeno(u"/usr/bin/gbak"_s);
        FJanela->show();
        FJanela->Atualizar();
        // A snapshot of the strip at one step, taken on arrival because the next step overwrites
        // what the strip shows.
        struct TVisto {
            bool Visivel;
            int Percentual;
            QString Mensagem;
        };
        QList<TVisto> Vistos;
        // Connected after the window: the strip has already taken each step.
        connect(TAvisosRun::Instancia(), &TAvisosRun::Progresso, FJanela.get(),
                [&](const QString &AMensagem, int) {
                    Vistos.append({!Faixa()->isHidden(), Faixa()->Percentual(), Faixa()->Mensagem()});
                    QCOMPARE(Faixa()->Mensagem(), AMensagem);
                });
        FTrab->Iniciar([M = FMotor.get()] { M->ExecutarBackup(u"MANUAL"_s); });
        // Waits for a first step before waiting for the end. Right after the start no run may be
        // under way yet, and the second wait would then pass at once.
        QTRY_VERIFY_WITH_TIMEOUT(!Vistos.isEmpty(), 120000);
        QTRY_VERIFY_WITH_TIMEOUT(!TAvisosRun::Instancia()->EmAndamento(), 240000);

        QVERIFY2(Vistos.size() >= 5, qPrintable(QString::number(Vistos.size())));
        int Anterior = 0;
        for (const TVisto &V : Vistos) {
            QVERIFY(V.Visivel);
            // The percentage may stand still between two steps but must not go back.
            QVERIFY2(V.Percentual >= Anterior, qPrintable(V.Mensagem));
            Anterior = V.Percentual;
        }
        QCOMPARE(Vistos.last().Percentual, 100);
        QCOMPARE(Vistos.last().Mensagem, u"Backup concluído com sucesso!"_s);
        // The end hides the strip and refreshes the window at once.
        QVERIFY(Faixa()->isHidden());
        QCOMPARE(Modelo()->rowCount(), 1);
        QCOMPARE(Celula(0, 2), u"✓ SUCESSO"_s);
        // The folder's 120 files and the database copy.
        QCOMPARE(Celula(0, 3), QLocale().toString(121));
        QCOMPARE(Texto(u"lblSucessosValor"_s), u"1"_s);
        // The cards are back at their normal height; during a run they stand 40 pixels lower, at
        // 166.
        QCOMPARE(Ctl<QWidget>(u"pnlCards"_s)->y(), 126);
    }

    void runEmAndamentoBackupAgoraECancelar()
    {
        int Pedidos = 0;
        // Only the backup action is given, and it counts its calls. The count must stay 0, as a
        // click during a run may not ask for another one.
        FJanela->DefinirAcoes({{}, {}, {}, [&] { ++Pedidos; }});
        FJanela->show();
        FJanela->Atualizar();
        IniciarRunSegurado();
        // A check that fails inside the helper ends the helper alone. Without this test the method
        // would go on against a run that was never held.
        if (QTest::currentTestFailed())
            return;
        // The strip sits under the scheduler strip, the cards move down.
        QCOMPARE(Faixa()->geometry(), QRect(200, 126, 780, 40));
        QCOMPARE(Ctl<QWidget>(u"pnlCards"_s)->y(), 166);
        // Held while gbak runs (beside the folder archive, which waits for the
        // dump before it adds the database copy).
        QVERIFY2(Faixa()->Percentual() >= 10 && Faixa()->Percentual() < 70, qPrintable(Faixa()->Mensagem()));
        QVERIFY(!Faixa()->Mensagem().isEmpty());
        QVERIFY(Faixa()->Decorrido().startsWith(u"Decorrido: "_s));
        CapturarJanela(FJanela.get(), u"dashboard-em-execucao"_s);

        // "Executar Backup Agora" during the run: a notice, no question.
        QTest::mouseClick(Ctl<QPushButton>(u"btnBackupAgora"_s), Qt::LeftButton);
        auto Caixas = TCaixaMensagem::Registros();
        QCOMPARE(Caixas.size(), 1);
        QCOMPARE(Caixas.first().Tipo, TCaixaMensagem::TTipo::Aviso);
        QCOMPARE(Caixas.first().Texto, u"Um backup já está em execução."_s);
        QCOMPARE(Pedidos, 0);

        // Cancel, answered No: the run goes on.
        auto *Cancelar = Faixa()->findChild<QPushButton *>(u"btnCancelarBackup"_s);
        // The answer must be queued before the click, because the question is asked and answered
        // while the click is being handled.
        TCaixaMensagem::ProximaResposta(false);
        QTest::mouseClick(Cancelar, Qt::LeftButton);
        Caixas = TCaixaMensagem::Registros();
        QCOMPARE(Caixas.size(), 2);
        QCOMPARE(Caixas.at(1).Tipo, TCaixaMensagem::TTipo::Pergunta);
        QCOMPARE(Caixas.at(1).Texto, u"Deseja cancelar o backup em execução?"_s);
        // Both the engine and the stored row must still say that the run goes on, so that a "No"
        // leaves no half-made cancellation behind.
        QCOMPARE(FMotor->Status(), TStatusBackup::sbExecutando);
        QCOMPARE(Historico(u"STATUS"_s), u"EXECUTANDO"_s);

        // Yes: the run ends, closed once as cancelled, its files gone.
        TCaixaMensagem::ProximaResposta(true);
        QTest::mouseClick(Cancelar, Qt::LeftButton);
        // Lets the script end as well if it is still waiting. The run must close as cancelled even
        // though the script itself then ends with code 0.
        LiberarRun();
        QTRY_VERIFY_WITH_TIMEOUT(Faixa()->isHidden(), 120000);
        // The strip is hidden by a notice, while the worker may still be finishing. The rows and
        // the work folder are read only after it is done.
        QVERIFY(FTrab->Aguardar(60000));
        // Cancelling must close the row opened at the start and not add a second one.
        QCOMPARE(B().Valor(u"SELECT COUNT(*) FROM TB_HISTORICO"_s).toInt(), 1);
        QCOMPARE(Historico(u"STATUS"_s), u"FALHA"_s);
        QCOMPARE(Historico(u"MENSAGEM_ERRO"_s), u"Cancelado pelo usuário."_s);
        // Hidden entries are listed too, so a leftover temporary file with a leading dot would
        // also fail the test.
        QCOMPARE(QDir(Dir(u"trabalho"_s)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
                 QStringList());
        QCOMPARE(Celula(0, 2), u"✗ FALHA"_s);
        QCOMPARE(Texto(u"lblFalhasValor"_s), u"1"_s);
    }
};

// Supplies main() with the application object that the widgets need. The .moc include after it is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TTstUiDashboard)
#include "tst_ui_dashboard.moc"
