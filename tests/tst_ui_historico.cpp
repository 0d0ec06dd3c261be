// The history window against a real database: the filters, the colours of
// the list, the detail of a run, the HTML report (checked by a strict parser,
// by tidy and rendered by headless Chromium) and the failure alert recorded
// on its run after a real SMTP server took it.
#include "notify/SvcEmail.h"
#include "support/BancoTeste.h"
#include "support/ComandoTeste.h"
#include "support/ServidorSmtp.h"
#include "ui/comum/CaixaMensagem.h"
#include "ui/comum/Dialogos.h"
#include "ui/historico/FrmHistorico.h"
#include "ui/historico/PainelAnomalias.h"
#include "ui/historico/RelatorioHtml.h"
#include "util/LumivoUtil.h"
#include "util/Relogio.h"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

using namespace Qt::StringLiterals;

namespace {

// One run of the history, started AHoras hours ago.
struct TExecucao {
    QString Status;
    // Inserir turns the hours into whole seconds, so fractions work: 0.1 puts the start 360
    // seconds, or six minutes, before now.
    double Horas = 1;
    // The default of 65 seconds is what the tests expect to read back as "1m 5s".
    int Duracao = 65;              // seconds; -1: still open (no end)
    QString Erro;
    QString Tipo = u"COMPLETO"_s;
    QString DestinosOk = u"1,2"_s;
    QString DestinosFalha;
    QString Disparado = u"AGENDAMENTO"_s;
    // Both sizes are exact in units of 1024 to the third power, so the expected texts need no
    // rounding: 5368709120 is 5 of them, shown as "5,00 GB", and the 1610612736 of Zip is 1.5,
    // shown as "1,50 GB".
    qint64 Bytes = 5368709120LL;
    qint64 Zip = 1610612736LL;
    int Arquivos = 12345;
    QString ArquivoZip = u"/backup/LumivoBackup_x.zip"_s;
    QString ArquivoGbak = u"/backup/LumivoGBak_x.zip"_s;
    QString RestauracaoTestada;   // "S", "F", "N" or empty
    QString Criptografado;        // "S", "N" or empty
};

// Turns a text into an SQL string literal by doubling its quotes; without that, an error text such
// as alert('x') in relatorioEscapado would end the literal early. The replacement works on a copy,
// so the run keeps the original text for later comparison.
QString Aspas(const QString &ATexto)
{
    return u"'"_s + QString(ATexto).replace(u"'"_s, u"''"_s) + u"'"_s;
}

// The literal has no milliseconds. Inserir cuts them from the start beforehand, so that the moment
// it hands back equals the one it stores.
QString Literal(const QDateTime &AMomento)
{
    return u"'"_s + AMomento.toString(u"yyyy-MM-dd hh:mm:ss"_s) + u"'"_s;
}

// Inserts the run and returns its ID and start.
int Inserir(TBancoTeste &B, const TExecucao &E, QDateTime *AInicio = nullptr)
{
    const QDateTime Inicio = QDateTime::currentDateTime().addSecs(-qint64(E.Horas * 3600));
    // Subtracting the millisecond part leaves a whole second. Without it the end, computed from
    // this start, and the start returned through AInicio would carry a fraction that the stored
    // literals lack.
    const QDateTime Inicio0 = Inicio.addMSecs(-Inicio.time().msec());
    if (AInicio)
        *AInicio = Inicio0;
    // A negative duration writes a NULL end, which is how the tests make a run that is still open.
    const QString Fim = E.Duracao < 0 ? u"NULL"_s : Literal(Inicio0.addSecs(E.Duracao));
    // The values go in by stages: %1 to %4, then the three numbers as %5 to %7, then seven texts
    // as %8 to %14, and last %15. Within one call the texts are not scanned again, but a later
    // call does scan what earlier ones put in, so a test text must not hold a percent sign
    // followed by a digit. A new column has to keep the column list, the markers and the calls in
    // step.
    return B.Valor(u"INSERT INTO TB_HISTORICO (DT_INICIO, DT_FIM, TIPO_BACKUP, STATUS, TAMANHO_BYTES, "
                   "TAMANHO_ZIP_BYTES, QTD_ARQUIVOS, DESTINOS_OK, DESTINOS_FALHA, MENSAGEM_ERRO, "
                   "ARQUIVO_BACKUP, ARQUIVO_GBAK, DISPARADO_POR, RESTAURACAO_TESTADA, CRIPTOGRAFADO) VALUES (%1, %2, %3, "
                   "%4, %5, %6, %7, %8, %9, %10, %11, %12, %13, %14, %15) RETURNING ID"_s.arg(Literal(Inicio0), Fim, Aspas(E.Tipo), Aspas(E.Status))
                       .arg(E.Bytes)
                       .arg(E.Zip)
                       .arg(E.Arquivos)
                       .arg(Aspas(E.DestinosOk), Aspas(E.DestinosFalha), Aspas(E.Erro), Aspas(E.ArquivoZip),
                            Aspas(E.ArquivoGbak), Aspas(E.Disparado),
                            E.RestauracaoTestada.isEmpty() ? u"NULL"_s : Aspas(E.RestauracaoTestada))
                       .arg(E.Criptografado.isEmpty() ? u"NULL"_s : Aspas(E.Criptografado)))
        .toInt();
}

// Shorthand for the runs where just the status and the times matter; the other fields keep the
// defaults of TExecucao. Passing -1 as the duration leaves the run open.
TExecucao Execucao(const QString &AStatus, double AHoras, int ADuracao = 65)
{
    TExecucao E;
    E.Status = AStatus;
    E.Horas = AHoras;
    E.Duracao = ADuracao;
    return E;
}

// The runs every filter case starts from, newest first.
QList<TExecucao> Periodos()
{
    // The ages put a known number of runs inside the periods of the window: 2, 26, 50 and 74 hours
    // fall within 7 days, 10 days within 30, 40 days within 90 and 100 days within 365, while 400
    // days is outside them. That gives 4, 5, 6 and 7 runs. Several tests compare against these
    // counts, so a change here has to be carried over to them.
    TExecucao Falha = Execucao(u"FALHA"_s, 50);
    Falha.Erro = u"gbak: conexão recusada"_s;
    return {Execucao(u"EXECUTANDO"_s, 2, -1), Execucao(u"SUCESSO"_s, 26), Falha, Execucao(u"PARCIAL"_s, 74),
            Execucao(u"FALHA"_s, 24 * 10),    Execucao(u"SUCESSO"_s, 24 * 40), Execucao(u"FALHA"_s, 24 * 100),
            Execucao(u"SUCESSO"_s, 24 * 400)};
}

// The column order of the report, which is not that of the window: status is column 2 here and
// column 3 in the list. The report has no end time and no original size, and ends with the two
// columns on restore test and encryption that the list lacks.
const QStringList Cabecalho = {u"Data/Hora"_s, u"Tipo"_s, u"Status"_s, u"Arquivos"_s, u"ZIP"_s,
                               u"Duração"_s, u"Destinos OK"_s, u"Disparado"_s, u"Restauração testada"_s,
                               u"Criptografado"_s};

// A value that is missing or is not an array becomes an empty list, so a malformed answer shows up
// as a failed comparison in the test.
QStringList Lista(const QJsonValue &AValor)
{
    QStringList R;
    const QJsonArray A = AValor.toArray();
    for (const QJsonValue &V : A)
        R << V.toString();
    return R;
}

// The report read by the strict checker: its title, rows of cell texts and
// the class of each cell.
struct TRelatorioLido {
    bool Ok = false;
    QString Erro;
    QString Titulo;
    QList<QStringList> Linhas;
    QList<QStringList> Classes;
};

// Hands the file to the Python checker and turns its JSON answer into a TRelatorioLido. Callers
// check Ok first and print Erro when it is false, since the rows may then be empty.
TRelatorioLido LerRelatorio(const QString &ACaminho)
{
    TRelatorioLido R;
    const TResultado Saida = Rodar(u"/usr/bin/python3"_s,
                                   {u"" LUMIVO_SOURCE_DIR "/tests/support/html_estrito.py"_s, ACaminho});
    const QJsonObject J = QJsonDocument::fromJson(Saida.Saida).object();
    // A checker that ended with an error or printed no JSON object leaves Ok false, and its raw
    // output becomes the message, so that a Python traceback reaches the test log.
    if (Saida.Codigo != 0 || J.isEmpty()) {
        R.Erro = QString::fromUtf8(Saida.Saida);
        return R;
    }
    R.Ok = J[u"ok"_s].toBool();
    R.Erro = J[u"erro"_s].toString();
    R.Titulo = J[u"titulo"_s].toString();
    // Row 0 is the header row, so the runs start at index 1. Linhas and Classes are read with the
    // same row and column numbers.
    for (const QJsonValue &L : J[u"linhas"_s].toArray())
        R.Linhas << Lista(L);
    for (const QJsonValue &L : J[u"classes"_s].toArray())
        R.Classes << Lista(L);
    return R;
}

// Folder for screenshots, taken from the environment. When it is empty, detalhe and
// anomaliasEConfirmacao save no pictures, and relatorioEscapado puts its files in a temporary
// folder instead.
QString Capturas()
{
    return qEnvironmentVariable("LUMIVO_CAPTURAS");
}

} // namespace

// Each test makes its own database, fills it through Inserir and then opens a TJanela on it. The
// database is declared before the window, so the window is destroyed first, while the database
// still exists. Message boxes and file dialogs run scripted: a test queues the answer, acts, and
// then reads what was recorded.
class TTstUiHistorico : public QObject
{
    Q_OBJECT

private:
    // Widgets of the window, found by their object names.
    struct TJanela {
        // Held by value and the owner of the widgets below; the pointers are borrowed and become
        // invalid together with it.
        TFrmHistorico Frm;
        QComboBox *Status = nullptr;
        QComboBox *Dias = nullptr;
        QPushButton *Filtrar = nullptr;
        QPushButton *Exportar = nullptr;
        QPushButton *Fechar = nullptr;
        QTableView *Lista = nullptr;
        QPlainTextEdit *Detalhe = nullptr;
        QLabel *Total = nullptr;

        // findChild returns null for a name that does not exist. The constructor does not stop at
        // that; estadoInicial checks Completa, while the other tests use the pointers directly, so
        // a renamed widget is best looked for there first.
        TJanela()
        {
            Status = Frm.findChild<QComboBox *>(u"cmbFiltroStatus"_s);
            Dias = Frm.findChild<QComboBox *>(u"cmbFiltroDias"_s);
            Filtrar = Frm.findChild<QPushButton *>(u"btnFiltrar"_s);
            Exportar = Frm.findChild<QPushButton *>(u"btnExportar"_s);
            Fechar = Frm.findChild<QPushButton *>(u"btnFechar"_s);
            Lista = Frm.findChild<QTableView *>(u"lvHistorico"_s);
            Detalhe = Frm.findChild<QPlainTextEdit *>(u"mmoDetalhe"_s);
            Total = Frm.findChild<QLabel *>(u"lblTotal"_s);
        }
        bool Completa() const { return Status && Dias && Filtrar && Exportar && Fechar && Lista && Detalhe && Total; }

        QString Celula(int ALinha, int AColuna, int APapel = Qt::DisplayRole) const
        {
            return Lista->model()->index(ALinha, AColuna).data(APapel).toString();
        }
        QStringList Coluna(int AColuna) const
        {
            // Reads the rows in the order of the model, so a comparison with the result checks the
            // sorting as well as the content.
            QStringList R;
            for (int I = 0; I < Lista->model()->rowCount(); ++I)
                R << Celula(I, AColuna);
            return R;
        }
        // The split keeps empty parts, so the blank separator lines count too. Tests rely on those
        // positions: index 5 is the status and index 14 is the e-mail mark.
        QStringList LinhasDetalhe() const { return Detalhe->toPlainText().split(QLatin1Char('\n')); }

        // Exports through the scripted save dialog to ACaminho.
        void Exportar_(const QString &ACaminho)
        {
            // The answer has to be queued before the click, because click() runs the export
            // handler before it returns. An empty path plays the user cancelling the dialog.
            TDialogos::ProximaResposta(ACaminho);
            Exportar->click();
        }
    };

    // Works out the expected statuses from the list of runs, independently of the query under
    // test. It keeps the order of the list, so the caller must pass the runs newest first. An
    // empty AStatus means no status filter.
    static QStringList Statuses(const QList<TExecucao> &AExecucoes, int ADias, const QString &AStatus = {})
    {
        QStringList R;
        // The period is compared in hours: for 7 days the limit is 168, so the run of 74 hours is
        // in and the one of 240 hours is out.
        for (const TExecucao &E : AExecucoes)
            if (E.Horas < ADias * 24.0 && (AStatus.isEmpty() || E.Status == AStatus))
                R << E.Status;
        return R;
    }

private slots:
    // Qt Test calls this before each test function and again for each data row, so recorded boxes
    // and unused answers of one case do not reach the next.
    void init()
    {
        TCaixaMensagem::AtivarRoteiro();
        TCaixaMensagem::LimparRoteiro();
        TDialogos::AtivarRoteiro();
        TDialogos::LimparRoteiro();
    }

    void cleanup()
    {
        // exportarPeriodoVazio fixes the clock at a day of 2025. Qt Test calls cleanup even after
        // a failed check has left the test early, so the fixed day is removed here and not at the
        // end of that test.
        TRelogio::DefinirFonte({});
        TCaixaMensagem::LimparRoteiro();
        TDialogos::LimparRoteiro();
    }

    // The window is examined right after construction, without a refresh. The 30-day default
    // checked here is also what falhaAoCarregar builds on when it expects five rows without
    // choosing a period.
    void estadoInicial()
    {
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        TJanela J;
        QVERIFY(J.Completa());
        QCOMPARE(J.Frm.windowTitle(), u"Lumivo Backup — Histórico"_s);
        QCOMPARE(J.Status->currentText(), u"Todos"_s);
        QCOMPARE(J.Dias->currentText(), u"Últimos 30 dias"_s);
        QVERIFY(!J.Status->isEditable() && !J.Dias->isEditable());
        QCOMPARE(J.Total->text(), u"0 registro(s) encontrado(s)"_s);
        QVERIFY(J.Detalhe->isReadOnly());
        QCOMPARE(J.Lista->model()->columnCount(), 10);
        QStringList Titulos;
        for (int C = 0; C < 10; ++C)
            Titulos << J.Lista->model()->headerData(C, Qt::Horizontal).toString();
        QCOMPARE(Titulos, (QStringList{u"Data/Hora Início"_s, u"Data/Hora Fim"_s, u"Tipo"_s, u"Status"_s,
                                       u"Arquivos"_s, u"Original"_s, u"ZIP"_s, u"Duração"_s, u"Destinos OK"_s,
                                       u"Disparado"_s}));
    }

    // The status filter narrows the list and the counter; the report of the
    // same moment still holds every run of the period.
    void filtros_data()
    {
        QTest::addColumn<int>("status");   // index in the status list
        QTest::addColumn<int>("periodo");  // index in the period list
        // The number of days that the index in periodo stands for: 0 to 3 mean 7, 30, 90 and 365.
        // The test sets the list by index and computes its expectation from the days, so a change
        // in the order of the period list makes them disagree.
        QTest::addColumn<int>("dias");
        QTest::newRow("Todos, 7 dias") << 0 << 0 << 7;
        QTest::newRow("FALHA, 30 dias") << 2 << 1 << 30;
        QTest::newRow("SUCESSO, 90 dias") << 1 << 2 << 90;
        QTest::newRow("PARCIAL, 365 dias") << 3 << 3 << 365;
        QTest::newRow("FALHA, 365 dias") << 2 << 3 << 365;
        QTest::newRow("Todos, 365 dias") << 0 << 3 << 365;
    }

    void filtros()
    {
        QFETCH(int, status);
        QFETCH(int, periodo);
        QFETCH(int, dias);
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        const QList<TExecucao> Execucoes = Periodos();
        for (const TExecucao &E : Execucoes)
            Inserir(B, E);

        TJanela J;
        J.Status->setCurrentIndex(status);
        J.Dias->setCurrentIndex(periodo);
        J.Filtrar->click();

        const QString Palavra = status == 0 ? QString() : J.Status->currentText();
        const QStringList Esperados = Statuses(Execucoes, dias, Palavra);
        QCOMPARE(J.Coluna(3), Esperados);
        QCOMPARE(J.Total->text(), u"%1 registro(s) encontrado(s)"_s.arg(Esperados.size()));

        QTemporaryDir Dir;
        const QString Arquivo = Dir.filePath(u"rel.html"_s);
        J.Exportar_(Arquivo);
        const TRelatorioLido R = LerRelatorio(Arquivo);
        QVERIFY2(R.Ok, qPrintable(R.Erro));
        QVERIFY(!R.Linhas.isEmpty());
        QCOMPARE(R.Linhas.first(), Cabecalho);
        // Collects the status column of the report, skipping the header. For "FALHA, 365 dias" the
        // list above has 3 rows, while the report must hold the 7 runs of the period.
        QStringList NoRelatorio;
        for (qsizetype I = 1; I < R.Linhas.size(); ++I)
            NoRelatorio << R.Linhas[I].value(2);
        QCOMPARE(NoRelatorio, Statuses(Execucoes, dias));
    }

    // Text colour by status, background by position, the end of an open run.
    void coresDasLinhas()
    {
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        for (const TExecucao &E : Periodos())
            Inserir(B, E);
        TJanela J;
        // Index 0 is the 7-day period, which leaves the four newest runs, one of each status.
        J.Dias->setCurrentIndex(0);
        J.Frm.Atualizar();
        QCOMPARE(J.Coluna(3), (QStringList{u"EXECUTANDO"_s, u"SUCESSO"_s, u"FALHA"_s, u"PARCIAL"_s}));
        // Expected colours by row. The text colour follows the status of the row, while the
        // background alternates, starting with the tinted one at row 0. QColor::name() answers in
        // lower case, so the values must be written that way.
        const QStringList Texto = {u"#888888"_s, u"#72b472"_s, u"#c03b2b"_s, u"#e6a022"_s};
        const QStringList Fundo = {u"#f8fff8"_s, u"#ffffff"_s, u"#f8fff8"_s, u"#ffffff"_s};
        for (int L = 0; L < 4; ++L) {
            for (int C = 0; C < 10; ++C) {
                QCOMPARE(J.Lista->model()->index(L, C).data(Qt::ForegroundRole).value<QColor>().name(), Texto[L]);
                QCOMPARE(J.Lista->model()->index(L, C).data(Qt::BackgroundRole).value<QColor>().name(), Fundo[L]);
            }
        }
        // Row 0 is the open run, which has no end time. The checks below use row 1, a run with the
        // default values of TExecucao, to cover the number, size and duration formats.
        QCOMPARE(J.Celula(0, 1), u"—"_s);
        QCOMPARE(J.Celula(1, 4), u"12.345"_s);
        QCOMPARE(J.Celula(1, 5), u"5,00 GB"_s);
        QCOMPARE(J.Celula(1, 6), u"1,50 GB"_s);
        QCOMPARE(J.Celula(1, 7), u"1m 5s"_s);
        QCOMPARE(J.Celula(1, 8), u"1,2"_s);
        QCOMPARE(J.Celula(1, 9), u"AGENDAMENTO"_s);
    }

    // Changing the lists alone changes nothing; Filtrar, and the next opening
    // after a close, apply the choices.
    void filtrosSoComFiltrar()
    {
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        const QList<TExecucao> Execucoes = Periodos();
        for (const TExecucao &E : Execucoes)
            Inserir(B, E);
        TJanela J;
        J.Dias->setCurrentIndex(0);
        J.Frm.show();
        J.Frm.Atualizar();
        const QStringList Semana = Statuses(Execucoes, 7);
        QCOMPARE(J.Coluna(3), Semana);
        // Picks the failed run of 50 hours ago, to fill the detail. Its text is kept and compared
        // again at the end, after the list has been replaced.
        J.Lista->selectRow(2);
        const QString Detalhe = J.Detalhe->toPlainText();
        QVERIFY(!Detalhe.isEmpty());

        // From here the lists say 365 days and FALHA, but the loaded data is still the 7-day one.
        // The list, the counter and the exported report must keep to what was loaded: four runs,
        // which with the header make five report rows.
        J.Dias->setCurrentIndex(3);
        J.Status->setCurrentIndex(2);
        QCOMPARE(J.Coluna(3), Semana);
        QCOMPARE(J.Total->text(), u"4 registro(s) encontrado(s)"_s);
        QTemporaryDir Dir;
        J.Exportar_(Dir.filePath(u"a.html"_s));
        const TRelatorioLido R = LerRelatorio(Dir.filePath(u"a.html"_s));
        QVERIFY2(R.Ok, qPrintable(R.Erro));
        QCOMPARE(R.Linhas.size(), 1 + Semana.size());

        // Closing hides; the next opening refreshes with the choices made.
        J.Fechar->click();
        // The window object outlives the close, which is why the choices made in the lists are
        // still there at the next opening.
        QVERIFY(J.Frm.isHidden());
        QCOMPARE(J.Dias->currentIndex(), 3);
        J.Frm.show();
        J.Frm.Atualizar();
        // Now both choices apply. The failures within 365 days are those of 50 hours, 10 days and
        // 100 days ago, hence the count of three.
        QCOMPARE(J.Coluna(3), Statuses(Execucoes, 365, u"FALHA"_s));
        QCOMPARE(J.Total->text(), u"3 registro(s) encontrado(s)"_s);
        // A refresh does not clear the detail.
        QCOMPARE(J.Detalhe->toPlainText(), Detalhe);
    }

    // A refresh that cannot read the history says why and leaves nothing of
    // the previous period behind, in the list or in the report.
    void falhaAoCarregar()
    {
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        for (const TExecucao &E : Periodos())
            Inserir(B, E);
        TJanela J;
        J.Frm.Atualizar();
        QCOMPARE(J.Lista->model()->rowCount(), 5);
        // The first refresh has loaded five rows, so there is something to be left behind. Cutting
        // the connection under the open window then makes the next refresh fail.
        B.Dm().DesconectarBanco();
        J.Filtrar->click();

        const QList<TCaixaMensagem::TRegistro> M = TCaixaMensagem::Registros();
        QCOMPARE(M.size(), 1);
        QCOMPARE(M[0].Tipo, TCaixaMensagem::TTipo::Erro);
        QCOMPARE(M[0].Texto, u"Banco de dados não conectado."_s);
        QCOMPARE(J.Lista->model()->rowCount(), 0);
        QCOMPARE(J.Total->text(), u"0 registro(s) encontrado(s)"_s);

        // The export still succeeds without a connection, as it uses what the last refresh left.
        // After the failed one that is nothing, so the header is the sole row.
        QTemporaryDir Dir;
        J.Exportar_(Dir.filePath(u"r.html"_s));
        const TRelatorioLido R = LerRelatorio(Dir.filePath(u"r.html"_s));
        QVERIFY2(R.Ok, qPrintable(R.Erro));
        QCOMPARE(R.Linhas, QList<QStringList>{Cabecalho});
    }

    void detalhe_data()
    {
        QTest::addColumn<QString>("erro");
        QTest::addColumn<QString>("restauracao");   // RESTAURACAO_TESTADA as stored
        QTest::addColumn<QString>("testada");       // the detail's words for it
        QTest::addColumn<QString>("cripto");        // CRIPTOGRAFADO as stored
        QTest::addColumn<QString>("criptoTexto");   // the detail's words for it
        QTest::newRow("sem erro") << QString() << u"S"_s << u"OK"_s << u"S"_s << u"Sim (AES-256)"_s;
        QTest::newRow("com erro") << u"Falha no gbak: <script>alert(1)</script> & \"aspas\"\nsegunda linha"_s
                                  << u"F"_s << u"FALHOU"_s << u"N"_s << u"Não"_s;
        QTest::newRow("teste desligado") << QString() << u"N"_s << u"não testada"_s << u"S"_s << u"Sim (AES-256)"_s;
        // Null strings make Inserir write NULL in both columns. The detail must word this the same
        // as a stored "N", for the restore test and for the encryption.
        QTest::newRow("execucao antiga") << QString() << QString() << u"não testada"_s << QString() << u"Não"_s;
    }

    void detalhe()
    {
        QFETCH(QString, erro);
        QFETCH(QString, restauracao);
        QFETCH(QString, testada);
        QFETCH(QString, cripto);
        QFETCH(QString, criptoTexto);
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        // One older and one newer run surround the one under test, so it sits at row 1. A detail
        // that took its data from the first or the last row would be noticed.
        Inserir(B, Execucao(u"SUCESSO"_s, 30));
        TExecucao E;
        E.Status = erro.isEmpty() ? u"SUCESSO"_s : u"FALHA"_s;
        E.Horas = 5;
        // 3725 seconds are 3600 + 120 + 5, so the detail must show the three parts, "1h 2m 5s".
        E.Duracao = 3725;
        E.Erro = erro;
        E.DestinosOk = u"1"_s;
        E.DestinosFalha = u"2,3"_s;
        E.Disparado = u"MISSED"_s;
        // The sizes sit at the edges of the units: 1023 is the last value still written in bytes,
        // and 1048576 is exactly 1024 times 1024, the first that reads "1,00 MB".
        E.Bytes = 1023;
        E.Zip = 1048576;
        E.Arquivos = 1234567;
        E.RestauracaoTestada = restauracao;
        E.Criptografado = cripto;
        QDateTime Inicio;
        const int Id = Inserir(B, E, &Inicio);
        Inserir(B, Execucao(u"PARCIAL"_s, 1));

        TJanela J;
        J.Frm.Atualizar();
        QCOMPARE(J.Lista->model()->rowCount(), 3);
        J.Lista->selectRow(1);
        QStringList Esperado = {
            u"ID do Backup  : %1"_s.arg(Id),
            u"Início        : "_s + Inicio.toString(u"dd/MM/yyyy hh:mm"_s),
            u"Fim           : "_s + Inicio.addSecs(3725).toString(u"dd/MM/yyyy hh:mm"_s),
            u"Duração       : 1h 2m 5s"_s,
            u"Tipo          : COMPLETO"_s,
            u"Status        : "_s + E.Status,
            u"Disparado por : MISSED"_s,
            QString(),
            u"Arquivos      : 1.234.567"_s,
            u"Tamanho orig. : 1023 bytes"_s,
            u"Tamanho ZIP   : 1,00 MB"_s,
            QString(),
            u"Destinos OK   : 1"_s,
            u"Destinos Falha: 2,3"_s,
            u"E-mail enviado: N"_s,
            QString(),
            u"Arquivo ZIP   : /backup/LumivoBackup_x.zip"_s,
            u"Arquivo GBak  : /backup/LumivoGBak_x.zip"_s,
            u"Criptografado : "_s + criptoTexto,
            u"Restauração testada: "_s + testada,
        };
        // An error adds a blank line, the "ERRO:" heading and one entry per line of the text. The
        // case with two lines thus grows the block from 20 to 24 lines; without an error nothing
        // is added.
        if (!erro.isEmpty())
            Esperado << QString() << u"ERRO:"_s << erro.split(QLatin1Char('\n'));
        QCOMPARE(J.LinhasDetalhe(), Esperado);

        // Another row replaces the block.
        J.Lista->selectRow(0);
        QCOMPARE(J.LinhasDetalhe().value(5), u"Status        : PARCIAL"_s);
        // Exactly 20 lines shows that the error lines of the row selected before are gone.
        QCOMPARE(J.LinhasDetalhe().size(), 20);
        QCOMPARE(J.LinhasDetalhe().last(), u"Restauração testada: não testada"_s);

        if (!Capturas().isEmpty() && !erro.isEmpty()) {
            J.Frm.show();
            QVERIFY(QTest::qWaitForWindowExposed(&J.Frm));
            QCoreApplication::processEvents();   // the header's delayed stretch of the last column
            J.Lista->selectRow(1);
            QVERIFY(J.Frm.grab().save(QDir(Capturas()).filePath(u"historico.png"_s)));
        }
    }

    // A run with size findings: the strip under the detail lists them and
    // offers the user's answer; confirming stores it (the run becomes the
    // base), logs it and leaves the findings on show without the button. A
    // run without findings has no strip.
    void anomaliasEConfirmacao()
    {
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        const int Bom = Inserir(B, Execucao(u"SUCESSO"_s, 30));
        const int Parcial = Inserir(B, Execucao(u"PARCIAL"_s, 2));
        const QString Achado = u"Docs fiscais NFE: 0 arquivo(s), mediana 2.410 — pasta vazia ou inacessível?"_s;
        // Findings are recorded for the partial run alone; the successful one stays without them,
        // to test the case where the strip is hidden.
        B.Dm().GravarAnomalias(Parcial, {Achado, u"Arquivo completo: queda"_s});

        TJanela J;
        // The window has to be on screen, because isVisible() is false for a widget whose window
        // is not shown. isHidden(), in contrast, just tells whether the widget itself was hidden.
        J.Frm.show();
        QVERIFY(QTest::qWaitForWindowExposed(&J.Frm));
        J.Frm.Atualizar();
        auto *Painel = J.Frm.findChild<TPainelAnomalias *>();
        QVERIFY(Painel);
        QVERIFY(Painel->isHidden());
        J.Lista->selectRow(0);   // newest: the "PARCIAL" run
        QVERIFY(Painel->isVisible());
        QVERIFY2(Painel->lblAnomalias->text().contains(Achado), qPrintable(Painel->lblAnomalias->text()));
        QVERIFY(Painel->lblAnomalias->text().contains(u"Arquivo completo: queda"_s));
        QCOMPARE(Painel->btnConfirmarMudanca->text(), u"Confirmar que a mudança é esperada"_s);
        QVERIFY(Painel->btnConfirmarMudanca->isVisible());
        if (!Capturas().isEmpty())
            QVERIFY(J.Frm.grab().save(QDir(Capturas()).filePath(u"historico-anomalias.png"_s)));

        // Going to the run without findings and back checks that the strip follows the selection
        // in both directions before the button is pressed.
        J.Lista->selectRow(1);
        QVERIFY(Painel->isHidden());
        J.Lista->selectRow(0);
        QTest::mouseClick(Painel->btnConfirmarMudanca, Qt::LeftButton);
        QVERIFY(B.Dm().LerAnomalias(Parcial).Confirmada);
        // The confirmation must touch the selected run and not the other one.
        QVERIFY(!B.Dm().LerAnomalias(Bom).Confirmada);
        QVERIFY(Painel->isVisible());
        QVERIFY(Painel->btnConfirmarMudanca->isHidden());
        QVERIFY(Painel->lblAnomalias->text().contains(u"Mudança confirmada como esperada"_s));
        QCOMPARE(B.Valor(u"SELECT COUNT(*) FROM TB_LOGS WHERE ID_HISTORICO = %1 AND NIVEL = 'INFO' "
                         "AND MENSAGEM = 'Mudança de tamanho confirmada como esperada pelo usuário.'"_s.arg(Parcial))
                     .toInt(),
                 1);
        QVERIFY(TCaixaMensagem::Registros().isEmpty());
        // The confirmed run now counts as a good run of the base.
        B.Dm().GravarFigurasExecucao(Parcial, {TFiguraExecucao{TFiguraExecucao::KArquivo, QString(), 1, 1}});
        QCOMPARE(B.Dm().LerBaseAnomalias(0, 10).value(0).IdHistorico, Parcial);
    }

    // Name proposed on a fixed day, the dialog's title and filter, the file's
    // encoding and line ends, the success box and the desktop opening.
    void exportarPeriodoVazio()
    {
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        const QDateTime Dia(QDate(2025, 1, 31), QTime(10, 20, 30));
        // The clock is fixed before the export, since both the proposed file name and the "Gerado
        // em" line are built from it: 31 January 2025 gives 20250131 and 31/01/2025 10:20:30.
        TRelogio::DefinirFonte([Dia] { return Dia; });
        TJanela J;
        J.Frm.Atualizar();
        QTemporaryDir Dir;
        const QString Arquivo = Dir.filePath(u"LumivoBackup_Historico_20250131.html"_s);
        J.Exportar_(Arquivo);

        const QList<TDialogos::TRegistro> D = TDialogos::Registros();
        QCOMPARE(D.size(), 2);
        QCOMPARE(D[0].Tipo, TDialogos::TTipo::SalvarArquivo);
        QCOMPARE(D[0].Titulo, u"Exportar Histórico"_s);
        QCOMPARE(D[0].Inicial, u"LumivoBackup_Historico_20250131.html"_s);
        QCOMPARE(D[0].Filtro, u"Arquivo HTML|*.html"_s);
        QCOMPARE(D[1].Tipo, TDialogos::TTipo::AbrirComDesktop);
        // Compared as QUrl and not as text, so that two spellings of the same address count as
        // equal.
        QCOMPARE(QUrl(D[1].Inicial), QUrl::fromLocalFile(Arquivo));
        const QList<TCaixaMensagem::TRegistro> M = TCaixaMensagem::Registros();
        QCOMPARE(M.size(), 1);
        QCOMPARE(M[0].Tipo, TCaixaMensagem::TTipo::Informacao);
        QCOMPARE(M[0].Texto, u"Relatório exportado com sucesso!\r\n"_s + Arquivo);

        QFile F(Arquivo);
        QVERIFY(F.open(QIODevice::ReadOnly));
        const QByteArray Bytes = F.readAll();
        // The file must start with the UTF-8 byte order mark, directly followed by the doctype.
        QVERIFY(Bytes.startsWith("\xEF\xBB\xBF<!DOCTYPE html><html><head><meta charset=\"UTF-8\">\r\n"));
        QVERIFY(Bytes.endsWith("</table></body></html>\r\n"));
        // Two counts that must agree: as there are as many line feeds as CR LF pairs, no line ends
        // in a bare line feed. A line added to the fixed part of the page changes both numbers.
        QCOMPARE(Bytes.count("\r\n"), 18);
        QCOMPARE(Bytes.count('\n'), 18);
        QVERIFY(Bytes.contains("\r\n<p>Gerado em: 31/01/2025 10:20:30</p>\r\n"));

        const TRelatorioLido R = LerRelatorio(Arquivo);
        QVERIFY2(R.Ok, qPrintable(R.Erro));
        QCOMPARE(R.Titulo, u"Lumivo Backup — Histórico"_s);
        QCOMPARE(R.Linhas, QList<QStringList>{Cabecalho});

        // A cancelled dialog writes and shows nothing.
        TDialogos::LimparRoteiro();
        TCaixaMensagem::LimparRoteiro();
        // The empty answer is a cancel. The save dialog itself is still recorded, hence one entry,
        // but there must be no second entry for opening the file.
        J.Exportar_(QString());
        QCOMPARE(TDialogos::Registros().size(), 1);
        QVERIFY(TCaixaMensagem::Registros().isEmpty());
    }

    void exportarSubstituiArquivo()
    {
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        Inserir(B, Execucao(u"SUCESSO"_s, 3));
        TJanela J;
        J.Frm.Atualizar();
        QTemporaryDir Dir;
        const QString Arquivo = Dir.filePath(u"relatório antigo.html"_s);
        {
            // The inner block closes the file, and so flushes it, before the export replaces it.
            // The old content is far longer than the new report, so a rewrite that failed to cut
            // the file would leave a tail of "x".
            QFile F(Arquivo);
            QVERIFY(F.open(QIODevice::WriteOnly));
            F.write(QByteArray(100000, 'x'));
        }
        J.Exportar_(Arquivo);
        QCOMPARE(TCaixaMensagem::Registros().size(), 1);
        QCOMPARE(TCaixaMensagem::Registros()[0].Tipo, TCaixaMensagem::TTipo::Informacao);
        QFile F(Arquivo);
        QVERIFY(F.open(QIODevice::ReadOnly));
        const QByteArray Bytes = F.readAll();
        QVERIFY(!Bytes.contains("xxx"));
        const TRelatorioLido R = LerRelatorio(Arquivo);
        QVERIFY2(R.Ok, qPrintable(R.Erro));
        QCOMPARE(R.Linhas.size(), 2);
        // The report must be the only file in the folder, hidden ones included, so a temporary
        // file left over from the writing would fail here.
        QCOMPARE(QDir(Dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(Arquivo).fileName()});
    }

    // A report that cannot be written completely leaves the earlier one as it
    // was, says why and neither announces nor opens anything.
    void falhaAoGravar_data()
    {
        QTest::addColumn<QString>("caso");
        QTest::newRow("pasta inexistente") << u"inexistente"_s;
        QTest::newRow("disco cheio") << u"cheio"_s;
        QTest::newRow("pasta somente leitura") << u"leitura"_s;
    }

    void falhaAoGravar()
    {
        QFETCH(QString, caso);
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        for (const TExecucao &E : Periodos())
            Inserir(B, E);
        TJanela J;
        J.Frm.Atualizar();
        QTemporaryDir Dir;
        const QByteArray Anterior = TRelatorioHtml::Conteudo({u"<p>relatório anterior</p>"_s});
        // For the missing folder two levels are absent, and the test later checks that the export
        // did not create them. The other two cases start with an earlier report in place, which
        // must survive byte for byte.
        const QString Pasta = caso == u"inexistente"_s ? Dir.filePath(u"nao/existe"_s) : Dir.path();
        const QString Arquivo = QDir(Pasta).filePath(u"rel.html"_s);
        if (caso != u"inexistente"_s) {
            QFile F(Arquivo);
            QVERIFY(F.open(QIODevice::WriteOnly));
            F.write(Anterior);
        }

        if (caso == u"cheio"_s) {
            // The file size limit of the process stands in for a full disk:
            // writes beyond it fail with EFBIG instead of a signal.
            rlimit Antes{};
            QCOMPARE(getrlimit(RLIMIT_FSIZE, &Antes), 0);
            // By default SIGXFSZ ends the process. Ignored, it lets the write return an error that
            // the export can report.
            const auto Sinal = std::signal(SIGXFSZ, SIG_IGN);
            rlimit Limite = Antes;
            // Only the soft limit is lowered to 512 bytes, so an ordinary user may raise it again
            // afterwards. The earlier report was written and closed before this point.
            Limite.rlim_cur = 512;
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &Limite), 0);
            J.Exportar_(Arquivo);
            // Restored right after the export and before its result is examined, because the limit
            // holds for the whole process and would also hit other files written by the test.
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &Antes), 0);
            std::signal(SIGXFSZ, Sinal);
        } else if (caso == u"leitura"_s) {
            // Without the write permission the owner can enter and read the folder but cannot
            // create or rename files in it.
            QFile::setPermissions(Pasta, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
            // Root is not held back by these permissions, so the case would prove nothing. The
            // permissions are given back before the skip, so that the temporary folder can be
            // removed.
            if (QFileInfo(Pasta).isWritable()) {
                QFile::setPermissions(Pasta, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
                QSKIP("this user writes into read-only folders (root)");
            }
            J.Exportar_(Arquivo);
            QFile::setPermissions(Pasta, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        } else {
            J.Exportar_(Arquivo);
        }

        const QList<TCaixaMensagem::TRegistro> M = TCaixaMensagem::Registros();
        QCOMPARE(M.size(), 1);
        QCOMPARE(M[0].Tipo, TCaixaMensagem::TTipo::Erro);
        const QString Prefixo = u"Não foi possível gravar o relatório:\r\n"_s;
        // The fixed sentence must be followed by more than three characters, so that the box
        // carries a reason. The wording is left open, as it differs between the cases.
        QVERIFY2(M[0].Texto.startsWith(Prefixo) && M[0].Texto.size() > Prefixo.size() + 3, qPrintable(M[0].Texto));
        // Only the save dialog: nothing was opened.
        QCOMPARE(TDialogos::Registros().size(), 1);
        if (caso == u"inexistente"_s) {
            QVERIFY(!QFileInfo::exists(Pasta));
            return;
        }
        QFile F(Arquivo);
        QVERIFY(F.open(QIODevice::ReadOnly));
        QCOMPARE(F.readAll(), Anterior);
        // A failed export must not leave a half-written temporary file next to the earlier report.
        QCOMPARE(QDir(Pasta).entryList(QDir::Files | QDir::Hidden), QStringList{u"rel.html"_s});
    }

    // Texts of the database never become markup: the page stays well-formed,
    // reads back the stored values and holds no script. Headless Chromium
    // renders it.
    void relatorioEscapado()
    {
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        TExecucao E;
        E.Status = u"FALHA"_s;
        E.Horas = 4;
        E.Erro = u"<script>alert('x')</script> & <b>negrito</b>"_s;
        // The text already contains an entity, "&amp;". Escaped properly it becomes "&amp;amp;",
        // so the reader sees what was stored; escaping that left existing entities alone would
        // change the value.
        E.Tipo = u"<script>&amp;\"</td>"_s;
        E.DestinosOk = u"<i>&1</i>"_s;
        E.Disparado = u"</table>&lt;"_s;
        E.RestauracaoTestada = u"F"_s;
        Inserir(B, E);
        TExecucao Bom = Execucao(u"SUCESSO"_s, 2);
        Bom.RestauracaoTestada = u"S"_s;
        Bom.Criptografado = u"S"_s;
        Inserir(B, Bom);
        Inserir(B, Execucao(u"PARCIAL"_s, 1));
        TExecucao Aberta;
        Aberta.Status = u"EXECUTANDO"_s;
        // Started six minutes ago, this run is the newest. The report rows are therefore 1 open, 2
        // partial, 3 successful and 4 failed, which is the order the checks below rely on.
        Aberta.Horas = 0.1;
        Aberta.Duracao = -1;
        Inserir(B, Aberta);

        TJanela J;
        J.Frm.Atualizar();
        QTemporaryDir Dir;
        // With a screenshot folder set, the page and its picture are written there and stay after
        // the test; otherwise they go away with the temporary folder.
        const QString Pasta = Capturas().isEmpty() ? Dir.path() : Capturas();
        const QString Arquivo = QDir(Pasta).filePath(u"historico_relatorio.html"_s);
        J.Exportar_(Arquivo);
        QCOMPARE(TCaixaMensagem::Registros().size(), 1);
        QCOMPARE(TCaixaMensagem::Registros()[0].Tipo, TCaixaMensagem::TTipo::Informacao);

        QFile F(Arquivo);
        QVERIFY(F.open(QIODevice::ReadOnly));
        const QByteArray Bytes = F.readAll();
        QVERIFY(!Bytes.contains("<script"));
        QVERIFY(Bytes.contains("&lt;script&gt;&amp;amp;&quot;&lt;/td&gt;"));
        // The error text is not a column of the report.
        QVERIFY(!Bytes.contains("alert"));

        const TRelatorioLido R = LerRelatorio(Arquivo);
        QVERIFY2(R.Ok, qPrintable(R.Erro));
        QCOMPARE(R.Linhas.size(), 5);
        for (const QStringList &L : R.Linhas)
            QCOMPARE(L.size(), 10);
        QCOMPARE(R.Linhas[1][2], u"EXECUTANDO"_s);
        // An open run has no class on its status cell, unlike the partial, successful and failed
        // ones checked next.
        QCOMPARE(R.Classes[1][2], QString());
        QCOMPARE(R.Classes[2][2], u"parcial"_s);
        QCOMPARE(R.Classes[3][2], u"ok"_s);
        const QStringList Falha = R.Linhas[4];
        // The checker returns decoded cell texts, so these comparisons show that the stored values
        // come back unchanged after escaping.
        QCOMPARE(Falha[1], E.Tipo);
        QCOMPARE(Falha[2], u"FALHA"_s);
        QCOMPARE(R.Classes[4][2], u"erro"_s);
        QCOMPARE(Falha[3], u"12.345"_s);
        QCOMPARE(Falha[4], u"1,50 GB"_s);
        QCOMPARE(Falha[5], u"1m 5s"_s);
        QCOMPARE(Falha[6], E.DestinosOk);
        QCOMPARE(Falha[7], E.Disparado);
        QCOMPARE(Falha[8], u"FALHOU"_s);
        QCOMPARE(R.Linhas[3][8], u"OK"_s);
        QCOMPARE(R.Linhas[2][8], u"não testada"_s);
        QCOMPARE(R.Linhas[3][9], u"Sim (AES-256)"_s);
        QCOMPARE(Falha[9], u"Não"_s);

        // tidy ends with 0 when it has neither errors nor warnings; the output is required to be
        // empty as well.
        const TResultado Tidy = Rodar(u"tidy"_s, {u"-errors"_s, u"-q"_s, Arquivo});
        QVERIFY2(Tidy.Codigo == 0 && Tidy.Saida.trimmed().isEmpty(), Tidy.Saida.constData());

        const QString Chromium = QStandardPaths::findExecutable(u"chromium"_s);
        // The skip comes after the checks of the content, so a machine without Chromium still runs
        // those and misses just the rendering.
        if (Chromium.isEmpty())
            QSKIP("chromium is not installed: the report was not rendered");
        // A profile folder of its own keeps the run apart from the settings and from a running
        // browser of the user.
        QTemporaryDir Perfil;
        const QString Png = QDir(Pasta).filePath(u"historico_relatorio.png"_s);
        const TResultado Tela = Rodar(Chromium, {u"--headless"_s, u"--no-sandbox"_s, u"--disable-gpu"_s,
                                                 u"--user-data-dir="_s + Perfil.path(), u"--window-size=1100,420"_s,
                                                 u"--screenshot="_s + Png, QUrl::fromLocalFile(Arquivo).toString()});
        QVERIFY2(Tela.Codigo == 0, Tela.Saida.constData());
        QImage Imagem(Png);
        QVERIFY2(!Imagem.isNull(), Tela.Saida.constData());
        QCOMPARE(Imagem.size(), QSize(1100, 420));
        // The header row is drawn in the brand green.
        bool Verde = false;
        // Walks down the middle of the picture on every second pixel row and stops at the first
        // exact match of the colour. This needs a header at least two pixels high and no text at
        // that column on the rows probed.
        for (int Y = 0; Y < Imagem.height() && !Verde; Y += 2)
            Verde = Imagem.pixelColor(Imagem.width() / 2, Y).name() == u"#72b472"_s;
        QVERIFY2(Verde, "no green header row in the rendered report");
    }

    // A failure alert that reached the mail server is recorded on its run;
    // one that did not, or was not sent, leaves "N".
    void emailEnviado_data()
    {
        QTest::addColumn<QString>("caso");
        // True does not by itself mean that a message went out: with the alerts turned off the
        // answer is also true, yet the mark stays "N" and nothing is logged.
        QTest::addColumn<bool>("resposta");     // what EnviarAlertaFalha answers
        QTest::addColumn<QString>("marca");     // EMAIL_ENVIADO of the run afterwards
        // Compared as beginnings, because the texts ending in a colon are followed by an error
        // message that varies.
        QTest::addColumn<QStringList>("logs");  // level and message of the e-mail entries
        QTest::newRow("enviado") << u"enviado"_s << true << u"S"_s
                                 << QStringList{u"INFO Alerta de falha enviado com sucesso."_s};
        QTest::newRow("servidor fora do ar") << u"fora"_s << false << u"N"_s
                                             << QStringList{u"ERRO Exceção ao enviar e-mail: "_s};
        QTest::newRow("alertas desligados") << u"desligado"_s << true << u"N"_s << QStringList();
        QTest::newRow("histórico recusa a marca")
            << u"recusa"_s << true << u"N"_s
            << QStringList{u"INFO Alerta de falha enviado com sucesso."_s,
                           u"AVISO Alerta enviado, mas não foi possível registrá-lo no histórico: "_s};
    }

    void emailEnviado()
    {
        QFETCH(QString, caso);
        QFETCH(bool, resposta);
        QFETCH(QString, marca);
        QFETCH(QStringList, logs);
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        TServidorSmtp Smtp;
        QVERIFY2(Smtp.Ok(), qPrintable(Smtp.Erro()));
        // The port is the one difference in the case "fora": nothing listens there, so the
        // connection fails while the rest of the configuration stays valid.
        const quint16 Porta = caso == u"fora"_s ? TServidorSmtp::PortaFechada() : Smtp.Porta();
        B.Executar(u"UPDATE TB_CONFIG SET EMAIL_ATIVO = %1, EMAIL_SMTP = '127.0.0.1', EMAIL_PORTA = %2, "
                   "EMAIL_SSL = 'N', EMAIL_USUARIO = '', EMAIL_SENHA = '', EMAIL_REMETENTE = 'alertas@lumivo.test', "
                   "EMAIL_DESTINATARIO = 'ops@lumivo.test' WHERE ID = 1"_s
                       .arg(caso == u"desligado"_s ? u"'N'"_s : u"'S'"_s)
                       .arg(Porta));
        // A second failed run that no alert is sent for. Its mark must remain "N", which shows
        // that the update is limited to the run passed to EnviarAlertaFalha.
        const int Outra = Inserir(B, Execucao(u"FALHA"_s, 6));
        TExecucao E;
        E.Status = u"FALHA"_s;
        E.Horas = 3;
        E.Erro = u"gbak falhou"_s;
        const int Id = Inserir(B, E);
        // The trigger raises an exception when an update changes EMAIL_ENVIADO, and lets other
        // updates of the table through. The mail is thus delivered but cannot be recorded. IS
        // DISTINCT FROM makes the comparison hold for NULL too.
        if (caso == u"recusa"_s) {
            B.Executar(u"CREATE EXCEPTION E_TESTE_MARCA 'marca recusada'"_s);
            B.Executar(u"CREATE TRIGGER TG_TESTE_MARCA FOR TB_HISTORICO BEFORE UPDATE AS BEGIN "
                       "IF (NEW.EMAIL_ENVIADO IS DISTINCT FROM OLD.EMAIL_ENVIADO) THEN EXCEPTION E_TESTE_MARCA; END"_s);
        }

        TSvcEmail Svc;
        QCOMPARE(Svc.EnviarAlertaFalha(Id, E.Erro), resposta);
        // When the mark is refused the server has still received its one message, so the answer
        // stays true and the trouble appears just in the log.
        QCOMPARE(Smtp.Mensagens().size(), caso == u"enviado"_s || caso == u"recusa"_s ? 1 : 0);
        QCOMPARE(B.Valor(u"SELECT EMAIL_ENVIADO FROM TB_HISTORICO WHERE ID = %1"_s.arg(Id)).toString(), marca);
        QCOMPARE(B.Valor(u"SELECT EMAIL_ENVIADO FROM TB_HISTORICO WHERE ID = %1"_s.arg(Outra)).toString(), u"N"_s);
        // Nothing else of the run changed.
        QCOMPARE(B.Valor(u"SELECT STATUS || '|' || MENSAGEM_ERRO FROM TB_HISTORICO WHERE ID = %1"_s.arg(Id))
                     .toString(),
                 u"FALHA|gbak falhou"_s);

        QStringList Vistos;
        // Valor gives one value per query, so the entries are fetched one by one with a growing
        // SKIP until nothing comes back. In SQL a NULL operand makes the whole concatenation NULL:
        // COALESCE guards against an empty detail, while an entry without a run would end the loop
        // early and fail the count below.
        for (int N = 1;; ++N) {
            const QVariant V = B.Valor(u"SELECT FIRST 1 SKIP %1 NIVEL || ' ' || MENSAGEM || '|' || "
                                       "COALESCE(DETALHE, '') || '|' || ID_HISTORICO FROM TB_LOGS "
                                       "WHERE CATEGORIA = 'EMAIL' ORDER BY ID"_s.arg(N - 1));
            if (!V.isValid() || V.isNull())
                break;
            Vistos << V.toString();
        }
        QCOMPARE(Vistos.size(), logs.size());
        for (qsizetype I = 0; I < logs.size(); ++I) {
            QVERIFY2(Vistos[I].startsWith(logs[I]), qPrintable(Vistos[I]));
            // The text read ends with the run's ID after the last bar, so this checks that the
            // entry is tied to the run of the alert.
            QVERIFY2(Vistos[I].endsWith(u"|%1"_s.arg(Id)), qPrintable(Vistos[I]));
        }
        if (caso == u"recusa"_s) {
            QVERIFY2(Vistos[1].contains(u"marca recusada"_s), qPrintable(Vistos[1]));
            // The bars are the separators added by the query, so the detail column must hold
            // exactly this name and nothing else.
            QVERIFY2(Vistos[1].contains(u"|EErroBanco|"_s), qPrintable(Vistos[1]));
        }

        // The window shows what is stored.
        TJanela J;
        J.Frm.Atualizar();
        // Row 0 is the run of 3 hours ago, the one alerted on; the other started 6 hours ago and
        // comes second.
        J.Lista->selectRow(0);
        QCOMPARE(J.LinhasDetalhe().value(14), u"E-mail enviado: "_s + marca);
    }
};

// Supplies main() with the application object the widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TTstUiHistorico)
#include "tst_ui_historico.moc"
