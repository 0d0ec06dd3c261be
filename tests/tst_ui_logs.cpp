// The logs window on a real database: filters, the 500-entry cap, row
// colours, the detail box and the clean-up of old entries, driven through
// its controls with the message boxes scripted.
#include "support/BancoTeste.h"
#include "support/CapturaJanela.h"
#include "ui/comum/CaixaMensagem.h"
#include "ui/comum/Visual.h"
#include "ui/logs/FrmLogs.h"

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// One entry: minutes before now, level, message.
struct TEntrada {
    // Age in minutes, subtracted from the database's own clock when the row is inserted; 0 means
    // now.
    int Minutos;
    // Stored exactly as written. The lower-case "erro" entry relies on this to show that level
    // matching is case-sensitive.
    QString Nivel;
    // Pasted into the SQL text between single quotes, so it must not contain one.
    QString Mensagem;
};

// Entries of every level at ages that fall inside and outside each period.
const QList<TEntrada> KEntradas = {
    {5, u"INFO"_s, u"info 5 min"_s},
    {90, u"DEBUG"_s, u"debug 90 min"_s},
    {60 * 20, u"ERRO"_s, u"erro 20 h"_s},
    {60 * 30, u"AVISO"_s, u"aviso 30 h"_s},
    {60 * 24 * 6, u"INFO"_s, u"info 6 d"_s},
    {60 * 24 * 8, u"ERRO"_s, u"erro 8 d"_s},
    {60 * 24 * 29, u"AVISO"_s, u"aviso 29 d"_s},
    {60 * 24 * 31, u"INFO"_s, u"info 31 d"_s},
    {60 * 24 * 400, u"ERRO"_s, u"erro 400 d"_s},
    {60 * 3, u"erro"_s, u"erro minusculo 3 h"_s},
};

} // namespace

// Every test function, and every data row of one, gets a new database and a new window from
// init(), so no test depends on rows or filters left by another.
class TTstUiLogs : public QObject
{
    Q_OBJECT

    std::unique_ptr<TBancoTeste> FBanco;
    // Declared after the database so that it is also destroyed first if cleanup() has not run.
    std::unique_ptr<TFrmLogs> FJanela;

    TBancoTeste &B() { return *FBanco; }
    // Looks a control up by object name and returns null when name or type does not match. Callers
    // use the result unchecked, so renaming a control in the window crashes these tests instead of
    // failing them.
    template <class T> T *Ctl(const QString &ANome) { return FJanela->findChild<T *>(ANome); }
    QTableView *Lista() { return Ctl<QTableView>(u"lvLogs"_s); }
    QAbstractItemModel *Modelo() { return Lista()->model(); }

    // The number fills %1 first; the three texts then go in together in one pass, so a "%1" inside
    // a message would stay as it is. Minutos = 90 gives DATEADD(MINUTE, -90, ...).
    void Inserir(const TEntrada &AE, const QString &ACategoria = u"BACKUP"_s)
    {
        B().Executar(u"INSERT INTO TB_LOGS (DT_EVENTO, NIVEL, CATEGORIA, MENSAGEM) "
                     "VALUES (DATEADD(MINUTE, -%1, CURRENT_TIMESTAMP), '%2', '%3', '%4')"_s
                         .arg(AE.Minutos)
                         .arg(AE.Nivel, ACategoria, AE.Mensagem));
    }
    void InserirTodas()
    {
        for (const TEntrada &E : KEntradas)
            Inserir(E);
    }
    // Column 3 of each row from top to bottom, so comparing the result checks the order as well as
    // the content.
    QStringList Mensagens()
    {
        QStringList R;
        for (int I = 0; I < Modelo()->rowCount(); ++I)
            R << Modelo()->index(I, 3).data().toString();
        return R;
    }
    // Counts in the table itself, past the window's filters and its 500-row cap. AWhere is raw
    // SQL; the default counts every row.
    int Contar(const QString &AWhere = u"1=1"_s)
    {
        return B().Valor(u"SELECT COUNT(*) FROM TB_LOGS WHERE %1"_s.arg(AWhere)).toInt();
    }
    void Escolher(int ANivel, int APeriodo)
    {
        Ctl<QComboBox>(u"cmbFiltroNivel"_s)->setCurrentIndex(ANivel);
        Ctl<QComboBox>(u"cmbFiltroDias"_s)->setCurrentIndex(APeriodo);
    }
    QString Contador() { return Ctl<QLabel>(u"lblContador"_s)->text(); }

private slots:
    void initTestCase() { TCaixaMensagem::AtivarRoteiro(); }

    void init()
    {
        // Tests compare the exact number of recorded boxes, so those of the previous test must be
        // gone.
        TCaixaMensagem::LimparRoteiro();
        FBanco = std::make_unique<TBancoTeste>();
        QVERIFY2(B().Ok(), qPrintable(B().Erro()));
        FJanela = std::make_unique<TFrmLogs>();
        // Checks the model's consistency on every change during the test. The window is its parent
        // and deletes it, hence no smart pointer.
        new QAbstractItemModelTester(Modelo(), QAbstractItemModelTester::FailureReportingMode::QtTest, FJanela.get());
    }

    void cleanup()
    {
        // The window goes first, while the database it works on still exists.
        FJanela.reset();
        FBanco.reset();
    }

    void janelaComoCriada()
    {
        QCOMPARE(FJanela->windowTitle(), u"Lumivo Backup — Logs do Sistema"_s);
        // 1000x680, made to fit a smaller screen (the test screen is 800
        // wide), and centred like the other windows, not at the screen's
        // corner.
        const QRect Area = FJanela->screen()->availableGeometry();
        // boundedTo takes the smaller value of each dimension: on a screen 800 wide the width
        // becomes 800, while 680 stays if the height allows it.
        QCOMPARE(FJanela->size(), QSize(1000, 680).boundedTo(Area.size()));
        QCOMPARE(FJanela->geometry().center().y(), Area.center().y());
        // With 1920 available from x = 0, the centres are 959 and 499, so x is 460. Both centres
        // round the same way, so the comparison is exact.
        QCOMPARE(FJanela->x(), Area.center().x() - FJanela->rect().center().x());
        auto *Nivel = Ctl<QComboBox>(u"cmbFiltroNivel"_s);
        auto *Dias = Ctl<QComboBox>(u"cmbFiltroDias"_s);
        QStringList Itens;
        for (int I = 0; I < Nivel->count(); ++I)
            Itens << Nivel->itemText(I);
        QCOMPARE(Itens, QStringList({u"Todos"_s, u"INFO"_s, u"AVISO"_s, u"ERRO"_s}));
        QCOMPARE(Nivel->currentText(), u"Todos"_s);
        QCOMPARE(Dias->currentText(), u"Últimos 7 dias"_s);
        QVERIFY(!Nivel->isEditable() && !Dias->isEditable());
        QCOMPARE(Contador(), u"0 log(s) encontrado(s)"_s);
        QStringList Titulos;
        for (int C = 0; C < Modelo()->columnCount(); ++C)
            Titulos << Modelo()->headerData(C, Qt::Horizontal).toString();
        QCOMPARE(Titulos, QStringList({u"Data/Hora"_s, u"Nível"_s, u"Categoria"_s, u"Mensagem"_s}));
    }

    // "Atualizar" brings the newest entry (the first row) into view, also
    // after the user scrolled down to older ones.
    void atualizarMostraOMaisNovo()
    {
        // Ages of 1 to 120 minutes all fall inside the default 7 days, and give enough rows to
        // scroll.
        for (int I = 1; I <= 120; ++I)
            Inserir({I, u"INFO"_s, u"entrada %1"_s.arg(I)});
        FJanela->show();
        QVERIFY(QTest::qWaitForWindowExposed(FJanela.get()));
        FJanela->Atualizar();
        Lista()->scrollToBottom();
        // Without a list that really scrolled, the check for 0 below would pass without proving
        // anything.
        QVERIFY(Lista()->verticalScrollBar()->value() > 0);
        Inserir({0, u"ERRO"_s, u"a mais nova"_s});
        QTest::mouseClick(Ctl<QPushButton>(u"btnAtualizar"_s), Qt::LeftButton);
        QCOMPARE(Modelo()->index(0, 3).data().toString(), u"a mais nova"_s);
        QCOMPARE(Lista()->verticalScrollBar()->value(), 0);
        QVERIFY(Lista()->viewport()->rect().contains(Lista()->visualRect(Modelo()->index(0, 3)).center()));
    }

    // Expected messages run from newest to oldest. Ages sit on both sides of each limit: 20 h and
    // 30 h around a day, 6 d and 8 d around a week, 29 d and 31 d around a month.
    void filtros_data()
    {
        QTest::addColumn<int>("nivel");
        QTest::addColumn<int>("periodo");
        QTest::addColumn<QStringList>("esperadas");
        QTest::newRow("todos, 24 horas") << 0 << 0
            << QStringList{u"info 5 min"_s, u"debug 90 min"_s, u"erro minusculo 3 h"_s, u"erro 20 h"_s};
        QTest::newRow("todos, 7 dias") << 0 << 1
            << QStringList{u"info 5 min"_s, u"debug 90 min"_s, u"erro minusculo 3 h"_s, u"erro 20 h"_s,
                           u"aviso 30 h"_s, u"info 6 d"_s};
        // "erro minusculo 3 h" is recent enough but differs in case, and "erro 400 d" is too old;
        // neither is listed.
        QTest::newRow("ERRO exato, 30 dias") << 3 << 2 << QStringList{u"erro 20 h"_s, u"erro 8 d"_s};
        QTest::newRow("AVISO, 30 dias") << 2 << 2 << QStringList{u"aviso 30 h"_s, u"aviso 29 d"_s};
        QTest::newRow("INFO, 24 horas") << 1 << 0 << QStringList{u"info 5 min"_s};
    }

    void filtros()
    {
        QFETCH(int, nivel);
        QFETCH(int, periodo);
        QFETCH(QStringList, esperadas);
        InserirTodas();
        Escolher(nivel, periodo);
        // The choices take effect only through a refresh.
        QCOMPARE(Modelo()->rowCount(), 0);
        QTest::mouseClick(Ctl<QPushButton>(u"btnFiltrar"_s), Qt::LeftButton);
        QCOMPARE(Mensagens(), esperadas);
        QCOMPARE(Contador(), u"%1 log(s) encontrado(s)"_s.arg(esperadas.size()));
        // "Atualizar" is the same refresh: a new entry shows up.
        Inserir({0, nivel == 0 ? u"INFO"_s : Ctl<QComboBox>(u"cmbFiltroNivel"_s)->currentText(), u"nova"_s});
        QTest::mouseClick(Ctl<QPushButton>(u"btnAtualizar"_s), Qt::LeftButton);
        QCOMPARE(Mensagens(), QStringList{u"nova"_s} + esperadas);
    }

    void coresPorNivelELinhasAlternadas()
    {
        InserirTodas();
        FJanela->Atualizar();   // "Todos", last 7 days
        const QStringList Niveis = {u"INFO"_s, u"DEBUG"_s, u"erro"_s, u"ERRO"_s, u"AVISO"_s, u"INFO"_s};
        // One colour per row, in the order of Niveis. The lower-case "erro" gets the ordinary text
        // colour, not the error one.
        const QList<QColor> Cores = {TEstilo::TextoEscuro, TEstilo::TextoApagado, TEstilo::TextoEscuro,
                                     TEstilo::Erro, TEstilo::Alerta, TEstilo::TextoEscuro};
        QCOMPARE(Modelo()->rowCount(), Niveis.size());
        for (int L = 0; L < Niveis.size(); ++L) {
            QCOMPARE(Modelo()->index(L, 1).data().toString(), Niveis.at(L));
            for (int C = 0; C < 4; ++C) {
                QCOMPARE(Modelo()->index(L, C).data(Qt::ForegroundRole).value<QColor>(), Cores.at(L));
                QCOMPARE(Modelo()->index(L, C).data(Qt::BackgroundRole).value<QColor>(),
                         L % 2 == 0 ? QColor(0xFF, 0xF5, 0xF5) : QColor(Qt::white));
            }
        }
    }

    void limiteDe500MaisNovasPrimeiro()
    {
        // 520 entries of the last hours, one statement.
        B().Executar(u"EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 520) DO BEGIN "
                     "INSERT INTO TB_LOGS (DT_EVENTO, NIVEL, CATEGORIA, MENSAGEM) VALUES "
                     "(DATEADD(SECOND, -:I * 10, CURRENT_TIMESTAMP), 'INFO', 'BACKUP', 'entrada ' || :I); "
                     "I = I + 1; END END"_s);
        Escolher(0, 0);
        FJanela->Atualizar();
        QCOMPARE(Modelo()->rowCount(), 500);
        QCOMPARE(Contador(), u"500 log(s) encontrado(s)"_s);
        QCOMPARE(Mensagens().first(), u"entrada 0"_s);
        QCOMPARE(Mensagens().last(), u"entrada 499"_s);
    }

    void detalheDaEntradaSelecionada()
    {
        // The ending " fim" makes a message cut short anywhere visible in the comparison.
        const QString Longa = QString(1500, QLatin1Char('x')) + u" fim"_s;
        Inserir({2, u"ERRO"_s, Longa}, u"GBAK"_s);
        Inserir({1, u"INFO"_s, u"outra"_s});
        FJanela->Atualizar();
        // The long entry is two minutes old and "outra" one, so the long one is in the second row.
        Lista()->selectRow(1);
        // Read from the list because the time depends on when the test runs.
        const QString Data = Modelo()->index(1, 0).data().toString();
        QVERIFY(!Data.isEmpty() && Data != u"—"_s);
        const QStringList Linhas = Ctl<QPlainTextEdit>(u"mmoDetalhe"_s)->toPlainText().split(QLatin1Char('\n'));
        QCOMPARE(Linhas, QStringList({u"Data/Hora : "_s + Data, u"Nível     : ERRO"_s, u"Categoria : GBAK"_s,
                                      QString(), u"Mensagem:"_s, Longa}));
        // A refresh leaves the detail as it was.
        FJanela->Atualizar();
        QCOMPARE(Ctl<QPlainTextEdit>(u"mmoDetalhe"_s)->toPlainText().split(QLatin1Char('\n')).last(), Longa);
    }

    // "ficam" names the entries of KEntradas that survive, those younger than the period. It stays
    // empty for "não", where the test returns before using it.
    void limpar_data()
    {
        QTest::addColumn<int>("periodo");
        QTest::addColumn<bool>("resposta");
        QTest::addColumn<QStringList>("ficam");
        QTest::newRow("24 horas, sim") << 0 << true
            << QStringList{u"info 5 min"_s, u"debug 90 min"_s, u"erro minusculo 3 h"_s, u"erro 20 h"_s};
        QTest::newRow("7 dias, sim") << 1 << true
            << QStringList{u"info 5 min"_s, u"debug 90 min"_s, u"erro minusculo 3 h"_s, u"erro 20 h"_s,
                           u"aviso 30 h"_s, u"info 6 d"_s};
        QTest::newRow("30 dias, não") << 2 << false << QStringList();
    }

    void limpar()
    {
        QFETCH(int, periodo);
        QFETCH(bool, resposta);
        QFETCH(QStringList, ficam);
        InserirTodas();
        // The level filter plays no part in the clean-up.
        Escolher(3, periodo);
        FJanela->Atualizar();
        const QStringList Antes = Mensagens();
        // Inserted after the list was loaded, so seeing it at the end proves a refresh. At age 0
        // it survives any period, hence the + 1 below.
        Inserir({0, u"ERRO"_s, u"depois da lista"_s});
        const int Total = Contar();

        // Queued before the click, because the handler asks its question before mouseClick
        // returns.
        TCaixaMensagem::ProximaResposta(resposta);
        QTest::mouseClick(Ctl<QPushButton>(u"btnLimpar"_s), Qt::LeftButton);

        const auto Caixas = TCaixaMensagem::Registros();
        QVERIFY(!Caixas.isEmpty());
        QCOMPARE(Caixas.first().Texto,
                 u"Deseja apagar todos os logs do período selecionado?\r\nEsta ação não pode ser desfeita."_s);
        QCOMPARE(Caixas.first().Botoes, TCaixaMensagem::TBotoes::SimNao);
        if (!resposta) {
            QCOMPARE(Caixas.size(), 1);
            QCOMPARE(Contar(), Total);
            QCOMPARE(Mensagens(), Antes);   // not refreshed
            return;
        }
        QCOMPARE(Caixas.size(), 2);
        QCOMPARE(Caixas.at(1).Tipo, TCaixaMensagem::TTipo::Informacao);
        QCOMPARE(Caixas.at(1).Texto, u"Logs apagados com sucesso."_s);

        // What is left: the entries inside the period, plus one record of
        // the clean-up, written after the deletion.
        const int Removidas = Total - (static_cast<int>(ficam.size()) + 1);
        QCOMPARE(Contar(u"CATEGORIA = 'BACKUP'"_s), static_cast<int>(ficam.size()) + 1);
        QCOMPARE(Contar(u"CATEGORIA = 'SISTEMA'"_s), 1);
        // For 24 hours, 11 rows less the 5 kept gives 6 deleted; for 7 days, 11 less 7 gives 4.
        QCOMPARE(B().Valor(u"SELECT NIVEL || '|' || MENSAGEM FROM TB_LOGS WHERE CATEGORIA = 'SISTEMA'"_s).toString(),
                 u"INFO|Limpeza de logs: %1 registro(s) apagado(s)."_s.arg(Removidas));
        QCOMPARE(B().Valor(u"SELECT MAX(ID) FROM TB_LOGS"_s),
                 B().Valor(u"SELECT ID FROM TB_LOGS WHERE CATEGORIA = 'SISTEMA'"_s));
        // The list was refreshed with the same filters ("ERRO" exactly).
        QCOMPARE(Mensagens(), QStringList({u"depois da lista"_s, u"erro 20 h"_s}));
    }

    void limparFalhaNaoApagaNada()
    {
        InserirTodas();
        const int Total = Contar();
        // The record of the clean-up fails: the deletion is undone with it.
        B().Dm().DefinirFalhaNoComando(2);
        TCaixaMensagem::ProximaResposta(true);
        QTest::mouseClick(Ctl<QPushButton>(u"btnLimpar"_s), Qt::LeftButton);
        // Ends the simulated failure before the count below runs its own command.
        B().Dm().DefinirFalhaNoComando(0);
        // An equal total means the old entries are back and no clean-up record remained.
        QCOMPARE(Contar(), Total);
        const auto Caixas = TCaixaMensagem::Registros();
        QCOMPARE(Caixas.size(), 2);
        QCOMPARE(Caixas.at(1).Tipo, TCaixaMensagem::TTipo::Erro);
        QVERIFY2(Caixas.at(1).Texto.startsWith(u"Erro ao apagar logs: Falha simulada"_s), qPrintable(Caixas.at(1).Texto));
    }

    void falhaAoCarregarMostraOErro()
    {
        InserirTodas();
        // Fills the list first, so that the counter's 0 after the failure is a real change from 6.
        FJanela->Atualizar();
        B().Dm().DesconectarBanco();
        QTest::mouseClick(Ctl<QPushButton>(u"btnAtualizar"_s), Qt::LeftButton);
        const auto Caixas = TCaixaMensagem::Registros();
        QCOMPARE(Caixas.size(), 1);
        QCOMPARE(Caixas.first().Tipo, TCaixaMensagem::TTipo::Erro);
        QCOMPARE(Caixas.first().Texto, u"Banco de dados não conectado."_s);
        QCOMPARE(Contador(), u"0 log(s) encontrado(s)"_s);
        // Reopens the same file, so the 6 entries of the default 7 days must return without a new
        // window.
        QVERIFY(B().Dm().ConectarBanco(B().Caminho()));
        QTest::mouseClick(Ctl<QPushButton>(u"btnAtualizar"_s), Qt::LeftButton);
        QCOMPARE(Modelo()->rowCount(), 6);
    }

    void fecharEsconde()
    {
        InserirTodas();
        Escolher(0, 2);
        FJanela->show();
        FJanela->Atualizar();
        Lista()->selectRow(2);
        CapturarJanela(FJanela.get(), u"logs"_s);
        Escolher(3, 2);
        FJanela->Atualizar();
        QTest::mouseClick(Ctl<QPushButton>(u"btnFechar"_s), Qt::LeftButton);
        QVERIFY(FJanela->isHidden());
        QCOMPARE(Ctl<QComboBox>(u"cmbFiltroNivel"_s)->currentText(), u"ERRO"_s);
        // Closing only hides the window: the filter and its two rows, "erro 20 h" and "erro 8 d",
        // are still there.
        QCOMPARE(Modelo()->rowCount(), 2);
    }
};

// Supplies a main() with the QApplication that widgets need. The .moc include must follow the
// class, since Q_OBJECT is used in a .cpp file.
QTEST_MAIN(TTstUiLogs)
#include "tst_ui_logs.moc"
