// The folders, fiscal documents and e-mail pages of the configuration window,
// each built on its own over a real database: loading, editing through the
// controls and pickers, saving, the filter check, the e-mail enable rule and
// its warnings, and the test e-mail against real SMTP peers while the event
// loop keeps running.
#include "support/BancoTeste.h"
#include "support/CaTeste.h"
#include "support/ServidorSmtp.h"
#include "ui/comum/CaixaMensagem.h"
#include "ui/comum/Dialogos.h"
#include "ui/configuracoes/PaginaDocsFiscais.h"
#include "ui/configuracoes/PaginaEmail.h"
#include "ui/configuracoes/PaginaPastas.h"
#include "util/ConfiguracaoInstalacao.h"

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QDir>
#include <QJsonArray>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using TTipo = TCaixaMensagem::TTipo;

namespace {

// This user and password are typed into the page and also given to the SMTP peer that checks the
// login, so the two sides agree.
const QString Usuario = u"alertas@lumivo.test"_s;
const QString Senha = u"Sm7p-segredo"_s;

// Builds an SQL text literal, doubling inner quotes: d'agua becomes 'd''agua'. The helpers splice
// values into the statement text, so a path with a quote would otherwise end the literal early.
QString Aspas(const QString &ATexto)
{
    return u"'"_s + QString(ATexto).replace(u"'"_s, u"''"_s) + u"'"_s;
}

// Searches all descendants by object name and type. A missing control ends the whole program
// through qFatal, so callers use the result without a null check, and renaming a control in a page
// means changing its name here too.
template <typename T>
T *Filho(QWidget *APai, const QString &ANome)
{
    T *W = APai->findChild<T *>(ANome);
    if (!W)
        qFatal("control %s not found", qPrintable(ANome));
    return W;
}

// Reads column 0 only. A cell without an item gives an empty string and so compares equal to a
// cell with empty text.
QStringList TextosGrade(QTableWidget *AGrade)
{
    QStringList R;
    for (int I = 0; I < AGrade->rowCount(); ++I)
        R << (AGrade->item(I, 0) ? AGrade->item(I, 0)->text() : QString());
    return R;
}

// The message boxes asked so far as "kind: text".
QStringList Caixas()
{
    // Indexed by the numeric value of TTipo, so the order here must follow that enum, and a kind
    // added there needs an entry here.
    static const char *Nomes[] = {"erro", "aviso", "info", "pergunta"};
    QStringList R;
    const auto Regs = TCaixaMensagem::Registros();
    for (const auto &Reg : Regs)
        R << QString::fromLatin1(Nomes[static_cast<int>(Reg.Tipo)]) + u": "_s + Reg.Texto;
    return R;
}

// A peer that takes the connection and never says a word, until told to hang up.
class TServidorMudo
{
public:
    // Listens on a port picked by the system, so runs don't collide on a fixed one. Connections
    // are accepted only while the test's event loop runs, and nothing is written to them, not even
    // an SMTP greeting.
    TServidorMudo()
    {
        QObject::connect(&FServidor, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *S = FServidor.nextPendingConnection())
                FConexoes << S;
        });
        FServidor.listen(QHostAddress::LocalHost);
    }
    quint16 Porta() const { return FServidor.serverPort(); }
    // Counts the connections accepted so far; Desligar doesn't lower it.
    int Conexoes() const { return static_cast<int>(FConexoes.size()); }
    // abort closes each socket at once, so the client sees the conversation break off instead of
    // waiting for its own time limit.
    void Desligar()
    {
        for (QTcpSocket *S : std::as_const(FConexoes))
            S->abort();
    }

private:
    QTcpServer FServidor;
    // Plain pointers: the sockets are children of FServidor, which deletes them.
    QList<QTcpSocket *> FConexoes;
};

} // namespace

// One database serves the whole run. init rebuilds only the folder and fiscal-document tables, so
// changes to TB_CONFIG and TB_GRUPOS_PASTA last into later tests unless a test undoes them. A
// typical test loads a page, works its controls by object name, saves, and then reads the result
// back from the database and not from the page.
class TTstUiPaginas : public QObject
{
    Q_OBJECT

    std::unique_ptr<TBancoTeste> FBanco;
    std::unique_ptr<TCaTeste> FAc;
    // Holds the .ini file of this run; the directory and its contents go away with the test
    // object.
    QTemporaryDir FDir;
    int FIdSistema = 0;
    int FIdDocumentos = 0;

    // An answer that isn't a number becomes 0, which initTestCase rejects for the two groups it
    // looks up.
    int IdGrupo(const QString &ANome)
    {
        return FBanco->Valor(u"SELECT ID FROM TB_GRUPOS_PASTA WHERE NOME = "_s + Aspas(ANome)).toInt();
    }

    void InserirPasta(int AIdGrupo, const QString &ACaminho, const QString &ASubpastas, const QString &AFiltro)
    {
        // The id is filled in first and the three texts together in one call, so a path or filter
        // that itself contains something like %3 isn't taken for a placeholder.
        FBanco->Executar(u"INSERT INTO TB_PASTAS (ID_GRUPO, CAMINHO, INCLUIR_SUBPASTAS, FILTRO_EXTENSAO, ATIVO) "
                         "VALUES (%1, %2, %3, %4, 'S')"_s.arg(AIdGrupo)
                             .arg(Aspas(ACaminho), Aspas(ASubpastas), Aspas(AFiltro)));
    }

    // Folder rows of a group as "path|subfolders|filter|active", in path order.
    QStringList PastasGravadas(int AIdGrupo)
    {
        QStringList R;
        // A fresh read through the data module, so the result shows what was stored and not what a
        // page still holds.
        TRowSet P = FBanco->Dm().LerPastasPorGrupo(AIdGrupo);
        for (P.First(); !P.Eof(); P.Next())
            R << QStringList{P.AsString(u"CAMINHO"_s), P.AsString(u"INCLUIR_SUBPASTAS"_s),
                             P.AsString(u"FILTRO_EXTENSAO"_s), P.AsString(u"ATIVO"_s)}
                     .join(u'|');
        return R;
    }

    // Fiscal-document rows as "TIPO|path|active", in id order.
    QStringList DocsGravados()
    {
        QStringList R;
        // Also returns kinds the page has no controls for, which lets a test see that saving
        // leaves them alone.
        TRowSet D = FBanco->Dm().LerDocsFiscais();
        for (D.First(); !D.Eof(); D.Next())
            R << QStringList{D.AsString(u"TIPO"_s), D.AsString(u"CAMINHO"_s), D.AsString(u"ATIVO"_s)}.join(u'|');
        return R;
    }

    // An e-mail page loaded from the stored configuration record.
    std::unique_ptr<TPaginaEmail> PaginaEmailCarregada()
    {
        auto P = std::make_unique<TPaginaEmail>();
        // Reads the record again first, so an UPDATE the test has just made directly in TB_CONFIG
        // reaches the page.
        FBanco->Dm().CarregarConfig();
        FBanco->Dm().cdsConfig.First();
        P->Preencher(FBanco->Dm().cdsConfig);
        return P;
    }

    // Texts go in exactly as given, blanks included, because several tests check how the page
    // trims them. User, password and sender are the same in all tests.
    void PreencherEmail(TPaginaEmail *APagina, const QString &ASmtp, const QString &APorta, bool ASsl,
                        const QString &ADestinatario)
    {
        // While this box is off the page disables its fields and the test button, and a click on a
        // disabled button does nothing.
        Filho<QCheckBox>(APagina, u"chkEmailAtivo"_s)->setChecked(true);
        Filho<QLineEdit>(APagina, u"edtEmailSmtp"_s)->setText(ASmtp);
        Filho<QLineEdit>(APagina, u"edtEmailPorta"_s)->setText(APorta);
        Filho<QCheckBox>(APagina, u"chkEmailSSL"_s)->setChecked(ASsl);
        Filho<QLineEdit>(APagina, u"edtEmailUsuario"_s)->setText(Usuario);
        Filho<QLineEdit>(APagina, u"edtEmailSenha"_s)->setText(Senha);
        Filho<QLineEdit>(APagina, u"edtEmailRemetente"_s)->setText(u"backup@lumivo.test"_s);
        Filho<QLineEdit>(APagina, u"edtEmailDestinatario"_s)->setText(ADestinatario);
    }

    void Capturar(QWidget *APagina, const QString &ANome)
    {
        // Pictures are taken only when this variable names a directory; otherwise the helper does
        // nothing and the test is unaffected.
        const QString Pasta = qEnvironmentVariable("LUMIVO_CAPTURAS");
        if (Pasta.isEmpty())
            return;
        QDir().mkpath(Pasta);
        APagina->resize(720, 550);
        QVERIFY(APagina->grab().save(QDir(Pasta).filePath(u"pagina_%1.png"_s.arg(ANome))));
    }

private slots:
    void initTestCase()
    {
        FBanco = std::make_unique<TBancoTeste>();
        QVERIFY2(FBanco->Ok(), qPrintable(FBanco->Erro()));
        // The ids are read once and reused, which holds because the tests update groups but don't
        // delete or recreate them.
        FIdSistema = IdGrupo(u"Sistema"_s);
        FIdDocumentos = IdGrupo(u"Documentos"_s);
        QVERIFY(FIdSistema > 0 && FIdDocumentos > 0);

        // The SMTP peers' certificates come from a test CA trusted for this run only.
        FAc = std::make_unique<TCaTeste>();
        QVERIFY2(FAc->Ok(), qPrintable(FAc->Erro()));
        // The file carries the extra CA, and the configuration is pointed at it before any page
        // sends mail. Without it the TLS peer's certificate would come from an unknown issuer.
        const QString Ini = FDir.filePath(u"LumivoBackup.ini"_s);
        QVERIFY(FAc->GravarCaExtraNoIni(Ini));
        TConfiguracaoInstalacao::DefinirCaminhoArquivo(Ini);
    }

    void cleanupTestCase()
    {
        // Drops the path into FDir, whose file is about to disappear.
        TConfiguracaoInstalacao::DefinirCaminhoArquivo(QString());
        FBanco.reset();
    }

    void init()
    {
        // With the script active, boxes and pickers are recorded and answered from queued replies,
        // so no modal dialog stops the run. Clearing matters as much: tests compare the exact
        // number of records, and a leftover reply would answer the wrong picker.
        TCaixaMensagem::AtivarRoteiro();
        TCaixaMensagem::LimparRoteiro();
        TDialogos::AtivarRoteiro();
        TDialogos::LimparRoteiro();
        FBanco->Executar(u"DELETE FROM TB_PASTAS"_s);
        // b goes in before a, so the order a, b shown by the page can't come from the order of
        // insertion.
        InserirPasta(FIdDocumentos, u"/dados/docs/b"_s, u"S"_s, u"*.pdf"_s);
        InserirPasta(FIdDocumentos, u"/dados/docs/a"_s, u"S"_s, u"*.pdf"_s);
        InserirPasta(FIdSistema, u"/erp/sistema"_s, u"N"_s, u"*.exe;*.ini"_s);
        FBanco->Executar(u"DELETE FROM TB_PASTAS_DOCS"_s);
        // The insertion order sets the id order that DocsGravados reports: NFE, NFSE, CTE, MDFE.
        // Each kind starts switched off and without a path.
        for (const QString &T : {u"NFE"_s, u"NFSE"_s, u"CTE"_s, u"MDFE"_s})
            FBanco->Executar(u"INSERT INTO TB_PASTAS_DOCS (TIPO, CAMINHO, ATIVO) VALUES (%1, '', 'N')"_s.arg(Aspas(T)));
    }

    void cleanup()
    {
        TCaixaMensagem::LimparRoteiro();
        TDialogos::LimparRoteiro();
    }

    // ----- folders -----------------------------------------------------------

    void pastasTrocaDeGrupoRecarrega()
    {
        TPaginaPastas P;
        auto *Grupos = Filho<QListWidget>(&P, u"lbxGrupos"_s);
        auto *Grade = Filho<QTableWidget>(&P, u"grdPastas"_s);
        auto *Sub = Filho<QCheckBox>(&P, u"chkPastaSubpastas"_s);
        auto *Filtro = Filho<QLineEdit>(&P, u"edtPastaFiltro"_s);
        // Before any group is loaded the page shows its initial options; the group without folders
        // has to return to these same values.
        QCOMPARE(Filtro->text(), u"*.xml;*.pdf"_s);
        QVERIFY(!Sub->isChecked());

        P.PreencherGrupos();
        QStringList Nomes;
        for (int I = 0; I < Grupos->count(); ++I)
            Nomes << Grupos->item(I)->text();
        // Groups are listed by name, which fixes row 0 as Documentos, 1 as Imagens and 2 as
        // Sistema. The other folder tests select groups by these numbers.
        QCOMPARE(Nomes, (QStringList{u"Documentos"_s, u"Imagens"_s, u"Sistema"_s}));
        QCOMPARE(Grupos->currentRow(), 0);
        QCOMPARE(TextosGrade(Grade), (QStringList{u"/dados/docs/a"_s, u"/dados/docs/b"_s}));
        // The box and the filter belong to the group as a whole but are read from its stored
        // folder rows, here S and *.pdf.
        QVERIFY(Sub->isChecked());
        QCOMPARE(Filtro->text(), u"*.pdf"_s);

        // Edits of a group are kept while another one is shown.
        Grade->item(0, 0)->setText(u"/editado"_s);
        // Changing the current group makes the page put aside the grid it was showing before it
        // loads the next one.
        Grupos->setCurrentRow(2);
        QCOMPARE(TextosGrade(Grade), QStringList{u"/erp/sistema"_s});
        QVERIFY(!Sub->isChecked());
        QCOMPARE(Filtro->text(), u"*.exe;*.ini"_s);

        // A group without folders shows the initial options, not the last group's.
        Grupos->setCurrentRow(1);
        // An empty group still offers one blank line to type into.
        QCOMPARE(TextosGrade(Grade), QStringList{QString()});
        QCOMPARE(Filtro->text(), u"*.xml;*.pdf"_s);
        QVERIFY(!Sub->isChecked());

        Grupos->setCurrentRow(0);
        QCOMPARE(TextosGrade(Grade), (QStringList{u"/editado"_s, u"/dados/docs/b"_s}));
        QVERIFY(Sub->isChecked());

        // Two groups edited in one opening: both are stored, the untouched
        // empty group gets nothing.
        Grupos->setCurrentRow(2);
        // Sistema has one folder, so the added line is row 1.
        QTest::mouseClick(Filho<QPushButton>(&P, u"btnAddPasta"_s), Qt::LeftButton);
        Grade->item(1, 0)->setText(u"/erp/relatorios"_s);
        Filtro->setText(u"exe, .ini  *.dll"_s);
        // Leaves Sistema before saving, so its edits must be stored from what the page kept and
        // not from the visible controls.
        Grupos->setCurrentRow(0);
        P.GravarPastas();
        // Rows come back in path order, so /editado, which replaced /dados/docs/a, now follows
        // /dados/docs/b.
        QCOMPARE(PastasGravadas(FIdDocumentos),
                 (QStringList{u"/dados/docs/b|S|*.pdf|S"_s, u"/editado|S|*.pdf|S"_s}));
        // The typed "exe, .ini  *.dll" is stored as *.exe;*.ini;*.dll, and on both folders, since
        // one filter serves the whole group.
        QCOMPARE(PastasGravadas(FIdSistema),
                 (QStringList{u"/erp/relatorios|N|*.exe;*.ini;*.dll|S"_s, u"/erp/sistema|N|*.exe;*.ini;*.dll|S"_s}));
        QVERIFY(PastasGravadas(IdGrupo(u"Imagens"_s)).isEmpty());

        // Loading the page again forgets what was typed.
        Grade->item(0, 0)->setText(u"/outro"_s);
        // Both the kept edits and /outro are dropped and the grid is read again from the database,
        // now in the stored path order.
        P.PreencherGrupos();
        QCOMPARE(Grupos->currentRow(), 0);
        QCOMPARE(TextosGrade(Grade), (QStringList{u"/dados/docs/b"_s, u"/editado"_s}));
    }

    // A disabled group is shown as such; its box is saved.
    void pastasGrupoDesativado()
    {
        // Sets each group explicitly, so the test doesn't depend on what earlier tests left in
        // this table.
        FBanco->Executar(u"UPDATE TB_GRUPOS_PASTA SET ATIVO = CASE WHEN NOME = 'Imagens' THEN 'N' ELSE 'S' END"_s);
        TPaginaPastas P;
        P.PreencherGrupos();
        auto *Grupos = Filho<QListWidget>(&P, u"lbxGrupos"_s);
        QCOMPARE(Grupos->item(1)->text(), u"Imagens"_s);
        QCOMPARE(Grupos->item(1)->checkState(), Qt::Unchecked);
        QVERIFY(Grupos->item(1)->toolTip().contains(u"desativado"_s));
        QCOMPARE(Grupos->item(0)->checkState(), Qt::Checked);
        QVERIFY(Grupos->item(0)->toolTip().isEmpty());

        Grupos->item(1)->setCheckState(Qt::Checked);
        Grupos->item(2)->setCheckState(Qt::Unchecked);
        // The tooltip follows the box at once, before anything is saved.
        QVERIFY(Grupos->item(2)->toolTip().contains(u"desativado"_s));
        // Saving the folders also writes each group's ATIVO from its check box, with no folder
        // edited here.
        P.GravarPastas();
        QCOMPARE(FBanco->Valor(u"SELECT LIST(NOME || '=' || ATIVO, ',') FROM (SELECT NOME, ATIVO FROM TB_GRUPOS_PASTA "
                               "ORDER BY NOME)"_s)
                     .toString(),
                 u"Documentos=S,Imagens=S,Sistema=N"_s);
        // init doesn't rebuild the groups, so the starting state of this test is put back: only
        // Imagens is off.
        FBanco->Executar(u"UPDATE TB_GRUPOS_PASTA SET ATIVO = CASE WHEN NOME = 'Imagens' THEN 'N' ELSE 'S' END"_s);
    }

    // Filters as users type them: read with the run's rules and shown back normalised.
    void filtroNormalizado_data()
    {
        QTest::addColumn<QString>("digitado");
        QTest::addColumn<QString>("mostrado");
        QTest::newRow("vírgula") << u"*.pdf, *.xml"_s << u"*.pdf;*.xml"_s;
        QTest::newRow("sem asterisco") << u"pdf"_s << u"*.pdf"_s;
        QTest::newRow("só o ponto") << u".pdf"_s << u"*.pdf"_s;
        QTest::newRow("espaços") << u"*.pdf *.xml"_s << u"*.pdf;*.xml"_s;
        // Repeats are found after normalising and without regard to case, so the three spellings
        // shrink to one *.xml.
        QTest::newRow("repetido") << u"xml;*.XML; .xml"_s << u"*.xml"_s;
        // A dot inside the name marks a complete file name, which gets no asterisk.
        QTest::newRow("nome inteiro") << u"nota.txt"_s << u"nota.txt"_s;
        // One bad pattern leaves the whole text as typed: even pdf isn't turned into *.pdf, so the
        // user can correct what they wrote.
        QTest::newRow("inválido fica") << u"pdf [abc"_s << u"pdf [abc"_s;
    }

    void filtroNormalizado()
    {
        QFETCH(QString, digitado);
        QFETCH(QString, mostrado);
        TPaginaPastas P;
        P.show();
        P.PreencherGrupos();
        auto *Filtro = Filho<QLineEdit>(&P, u"edtPastaFiltro"_s);
        Filtro->setFocus();
        // Documentos was loaded with *.pdf in the field; selecting it lets the typed keys replace
        // it instead of adding to it.
        Filtro->selectAll();
        QTest::keyClicks(Filtro, digitado);
        // Return ends the editing as a user would. Setting the text from code doesn't make
        // QLineEdit report finished editing.
        QTest::keyClick(Filtro, Qt::Key_Return);
        QCOMPARE(Filtro->text(), mostrado);
    }

    void pastasNovaPastaComFiltroGravada()
    {
        TPaginaPastas P;
        P.show();
        P.PreencherGrupos();
        auto *Grupos = Filho<QListWidget>(&P, u"lbxGrupos"_s);
        auto *Grade = Filho<QTableWidget>(&P, u"grdPastas"_s);
        Grupos->setCurrentRow(2);   // Sistema
        QCOMPARE(TextosGrade(Grade), QStringList{u"/erp/sistema"_s});

        // A folder from the picker into a new line.
        QTest::mouseClick(Filho<QPushButton>(&P, u"btnAddPasta"_s), Qt::LeftButton);
        QCOMPARE(Grade->rowCount(), 2);
        // The new line becomes the current one, and the picker's answer goes into the current
        // line.
        QCOMPARE(Grade->currentRow(), 1);
        // The reply has to be queued before the click, because the picker is asked for while the
        // click is being handled.
        TDialogos::ProximaResposta(u"/erp/relatorios"_s);
        QTest::mouseClick(Filho<QPushButton>(&P, u"btnBrowsePasta"_s), Qt::LeftButton);
        QCOMPARE(TDialogos::Registros().size(), 1);
        QCOMPARE(TDialogos::Registros()[0].Titulo, u"Selecionar pasta do ERP"_s);

        // A cancelled picker changes nothing.
        TDialogos::ProximaResposta(QString());
        // An empty reply stands for cancelling; the path chosen just before must stay in the line.
        QTest::mouseClick(Filho<QPushButton>(&P, u"btnBrowsePasta"_s), Qt::LeftButton);
        QCOMPARE(TextosGrade(Grade), (QStringList{u"/erp/sistema"_s, u"/erp/relatorios"_s}));

        // A blank line, then a line typed with blanks around it and still
        // being edited when the page is saved.
        QTest::mouseClick(Filho<QPushButton>(&P, u"btnAddPasta"_s), Qt::LeftButton);
        QTest::mouseClick(Filho<QPushButton>(&P, u"btnAddPasta"_s), Qt::LeftButton);
        // Lines are now /erp/sistema, /erp/relatorios, a blank one and this new one at row 3.
        QCOMPARE(Grade->currentRow(), 3);
        Grade->editItem(Grade->item(3, 0));
        // The open cell editor is a child of the table's viewport, and its text reaches the item
        // only once the edit is committed.
        auto *Editor = Grade->viewport()->findChild<QLineEdit *>();
        QVERIFY(Editor);
        // No Return follows, so the text is still only in the editor when the page is saved.
        QTest::keyClicks(Editor, u"  /erp/xml  "_s);

        Filho<QCheckBox>(&P, u"chkPastaSubpastas"_s)->setChecked(true);
        Filho<QLineEdit>(&P, u"edtPastaFiltro"_s)->setText(u"  *.xml;*.txt "_s);
        QString Mensagem;
        QWidget *Foco = nullptr;
        // Run before saving, as the filter has to be accepted first; the blanks around it are no
        // reason to refuse it.
        QVERIFY(P.ValidarFiltros(&Mensagem, &Foco));
        P.GravarPastas();
        // Four lines give three rows: the blank one is skipped, the path being edited is committed
        // and trimmed, and the new options reach the group's older folder too.
        QCOMPARE(PastasGravadas(FIdSistema), (QStringList{u"/erp/relatorios|S|*.xml;*.txt|S"_s,
                                                          u"/erp/sistema|S|*.xml;*.txt|S"_s,
                                                          u"/erp/xml|S|*.xml;*.txt|S"_s}));
        // Documentos was shown first and not edited; it keeps its two folders.
        QCOMPARE(PastasGravadas(FIdDocumentos).size(), 2);
        Capturar(&P, u"pastas"_s);
    }

    void pastasRemover_data()
    {
        QTest::addColumn<QStringList>("linhas");
        QTest::addColumn<int>("selecionada");
        QTest::addColumn<QStringList>("esperadas");
        QTest::newRow("do meio") << QStringList{u"a"_s, u"b"_s, u"c"_s} << 1 << QStringList{u"a"_s, u"c"_s};
        QTest::newRow("a primeira") << QStringList{u"a"_s, u"b"_s} << 0 << QStringList{u"b"_s};
        QTest::newRow("a última") << QStringList{u"a"_s, u"b"_s} << 1 << QStringList{u"a"_s};
        // Removing the only line leaves a blank one, so the grid isn't left without a place to
        // type.
        QTest::newRow("a única") << QStringList{u"a"_s} << 0 << QStringList{QString()};
    }

    void pastasRemover()
    {
        QFETCH(QStringList, linhas);
        QFETCH(int, selecionada);
        QFETCH(QStringList, esperadas);
        TPaginaPastas P;
        P.PreencherGrupos();
        auto *Grade = Filho<QTableWidget>(&P, u"grdPastas"_s);
        // Fills the grid directly, so the cases need no stored folders and the texts can be single
        // letters. The table takes ownership of the items set here.
        Grade->setRowCount(static_cast<int>(linhas.size()));
        for (int I = 0; I < linhas.size(); ++I)
            Grade->setItem(I, 0, new QTableWidgetItem(linhas[I]));
        // The remove button works on the current line, so this choice decides which one goes.
        Grade->setCurrentCell(selecionada, 0);
        QTest::mouseClick(Filho<QPushButton>(&P, u"btnDelPasta"_s), Qt::LeftButton);
        QCOMPARE(TextosGrade(Grade), esperadas);
        // A line is removed without any question or warning.
        QVERIFY(TCaixaMensagem::Registros().isEmpty());
    }

    void filtroInvalidoRecusado_data()
    {
        QTest::addColumn<QString>("filtro");
        QTest::addColumn<QString>("padraoRecusado");   // empty: accepted
        QTest::newRow("colchete aberto") << u"*.xml;[abc"_s << u"[abc"_s;
        // Only the offending pattern is reported, without the blanks around it: arq[] and not the
        // whole filter.
        QTest::newRow("colchete vazio") << u"*.xml; arq[]  "_s << u"arq[]"_s;
        QTest::newRow("dois-pontos") << u"c:*.txt"_s << u"c:*.txt"_s;
        // Closed sets are valid, including a negated one such as [!x].
        QTest::newRow("conjunto fechado") << u"[a-z]*.txt;*.[!x]ml"_s << QString();
        // Empty pieces between separators are ignored, and so is a filter of blanks alone in the
        // next case.
        QTest::newRow("pedaços vazios") << u";*.xml;;"_s << QString();
        QTest::newRow("vazio") << u"  "_s << QString();
    }

    void filtroInvalidoRecusado()
    {
        QFETCH(QString, filtro);
        QFETCH(QString, padraoRecusado);
        TPaginaPastas P;
        P.PreencherGrupos();
        // Sistema has a single folder, so the message can be checked against the path
        // /erp/sistema.
        Filho<QListWidget>(&P, u"lbxGrupos"_s)->setCurrentRow(2);   // Sistema
        auto *Filtro = Filho<QLineEdit>(&P, u"edtPastaFiltro"_s);
        Filtro->setText(filtro);
        QString Mensagem;
        QWidget *Foco = nullptr;
        const bool Ok = P.ValidarFiltros(&Mensagem, &Foco);
        if (padraoRecusado.isEmpty()) {
            QVERIFY2(Ok, qPrintable(Mensagem));
            return;
        }
        QVERIFY(!Ok);
        QCOMPARE(Mensagem, u"Filtro inválido na pasta /erp/sistema: "_s + padraoRecusado);
        // On refusal the page hands back the control to correct, so the caller can put the focus
        // there.
        QCOMPARE(Foco, static_cast<QWidget *>(Filtro));

        // Without any folder in the grid the filter is never stored: nothing to refuse.
        Filho<QTableWidget>(&P, u"grdPastas"_s)->item(0, 0)->setText(u"   "_s);
        // The bad filter is still in the field; only the folder's path was blanked.
        QVERIFY(P.ValidarFiltros(&Mensagem, &Foco));
    }

    void paginasNuncaAbertasNaoGravam()
    {
        // Gives NFE a path and switches it on, so a save from the empty page would show up as a
        // difference.
        FBanco->Executar(u"UPDATE TB_PASTAS_DOCS SET CAMINHO = '/fiscal/nfe', ATIVO = 'S' WHERE TIPO = 'NFE'"_s);
        const QStringList Pastas = PastasGravadas(FIdDocumentos);
        const QStringList Docs = DocsGravados();

        TPaginaPastas P;
        TPaginaDocsFiscais D;
        // A page that was not filled has nothing to refuse, and null output pointers are accepted
        // in that case.
        QVERIFY(P.ValidarFiltros(nullptr, nullptr));
        // Both pages are still unfilled here. If their empty controls were saved, the stored
        // folders and paths would be wiped.
        P.GravarPastas();
        QVERIFY(!D.Carregada());
        D.GravarDocsFiscais();

        QCOMPARE(PastasGravadas(FIdDocumentos), Pastas);
        QCOMPARE(PastasGravadas(FIdSistema), QStringList{u"/erp/sistema|N|*.exe;*.ini|S"_s});
        QCOMPARE(DocsGravados(), Docs);
    }

    // ----- fiscal documents -------------------------------------------------

    void docsFiscaisIdaEVolta()
    {
        FBanco->Executar(u"UPDATE TB_PASTAS_DOCS SET CAMINHO = '/fiscal/nfe', ATIVO = 'S' WHERE TIPO = 'NFE'"_s);
        // Leaves MDFE without a row and adds OUTRO, a kind without controls on the page, to cover
        // both mismatches between table and page.
        FBanco->Executar(u"DELETE FROM TB_PASTAS_DOCS WHERE TIPO = 'MDFE'"_s);
        FBanco->Executar(u"INSERT INTO TB_PASTAS_DOCS (TIPO, CAMINHO, ATIVO) VALUES ('OUTRO', '/outro', 'S')"_s);

        TPaginaDocsFiscais D;
        D.PreencherDocsFiscais();
        QVERIFY(D.Carregada());
        QCOMPARE(Filho<QLineEdit>(&D, u"edtDocNFE"_s)->text(), u"/fiscal/nfe"_s);
        QVERIFY(Filho<QCheckBox>(&D, u"chkDocNFE"_s)->isChecked());
        QVERIFY(!Filho<QCheckBox>(&D, u"chkDocCTE"_s)->isChecked());

        // Every selection of the page replaces what was typed.
        Filho<QLineEdit>(&D, u"edtDocNFE"_s)->setText(u"/digitado"_s);
        D.PreencherDocsFiscais();
        QCOMPARE(Filho<QLineEdit>(&D, u"edtDocNFE"_s)->text(), u"/fiscal/nfe"_s);

        Filho<QCheckBox>(&D, u"chkDocNFE"_s)->setChecked(false);
        Filho<QLineEdit>(&D, u"edtDocNFSE"_s)->setText(u"  /fiscal/nfse  "_s);
        Filho<QCheckBox>(&D, u"chkDocNFSE"_s)->setChecked(true);
        // Fills the CTE path through the picker without ticking its box, so the path and the
        // switch are seen to be independent.
        TDialogos::ProximaResposta(u"/fiscal/cte"_s);
        QTest::mouseClick(Filho<QPushButton>(&D, u"btnDocCTE"_s), Qt::LeftButton);
        QCOMPARE(TDialogos::Registros().size(), 1);
        QCOMPARE(TDialogos::Registros()[0].Titulo, u"Selecionar pasta"_s);
        QCOMPARE(Filho<QLineEdit>(&D, u"edtDocCTE"_s)->text(), u"/fiscal/cte"_s);
        // A kind without a stored row is not saved.
        Filho<QLineEdit>(&D, u"edtDocMDFE"_s)->setText(u"/fiscal/mdfe"_s);
        Filho<QCheckBox>(&D, u"chkDocMDFE"_s)->setChecked(true);

        D.GravarDocsFiscais();
        // NFE keeps its path though switched off, NFSE is trimmed, CTE stays off with the picked
        // path, MDFE gets no new row and OUTRO is untouched.
        const QStringList Esperado{u"NFE|/fiscal/nfe|N"_s, u"NFSE|/fiscal/nfse|S"_s, u"CTE|/fiscal/cte|N"_s,
                                   u"OUTRO|/outro|S"_s};
        QCOMPARE(DocsGravados(), Esperado);

        // A second page starts with no typed values, so what it shows can only come from the
        // database.
        TPaginaDocsFiscais Outra;
        Outra.PreencherDocsFiscais();
        QCOMPARE(Filho<QLineEdit>(&Outra, u"edtDocNFSE"_s)->text(), u"/fiscal/nfse"_s);
        QVERIFY(Filho<QCheckBox>(&Outra, u"chkDocNFSE"_s)->isChecked());
        QVERIFY(!Filho<QCheckBox>(&Outra, u"chkDocNFE"_s)->isChecked());
        QVERIFY(Filho<QLineEdit>(&Outra, u"edtDocMDFE"_s)->text().isEmpty());
        Capturar(&D, u"docs_fiscais"_s);
    }

    // ----- e-mail -------------------------------------------------------------

    void emailRegraHabilitacao_data()
    {
        QTest::addColumn<QString>("ativo");
        QTest::newRow("ligado") << u"S"_s;
        QTest::newRow("desligado") << u"N"_s;
    }

    void emailRegraHabilitacao()
    {
        QFETCH(QString, ativo);
        // Must come before the page is loaded, since the page reads the switch from the record.
        FBanco->Executar(u"UPDATE TB_CONFIG SET EMAIL_ATIVO = %1"_s.arg(Aspas(ativo)));
        auto P = PaginaEmailCarregada();
        P->show();
        auto *Chave = Filho<QCheckBox>(P.get(), u"chkEmailAtivo"_s);
        // The controls that follow the switch. The switch itself is left out, as it has to stay
        // usable to turn e-mail on again.
        const QStringList Controles{u"edtEmailSmtp"_s, u"edtEmailPorta"_s, u"edtEmailUsuario"_s,
                                    u"edtEmailSenha"_s, u"edtEmailRemetente"_s, u"edtEmailDestinatario"_s,
                                    u"chkEmailSSL"_s, u"btnEmailTeste"_s};
        // Returns the name of the first control in the wrong state, so a failed comparison says
        // which one it was; an empty result means they all match.
        const auto Conferir = [&](bool AEsperado) {
            for (const QString &Nome : Controles)
                if (Filho<QWidget>(P.get(), Nome)->isEnabled() != AEsperado)
                    return Nome;
            return QString();
        };
        const bool Ligado = ativo == u"S"_s;
        QCOMPARE(Chave->isChecked(), Ligado);
        QCOMPARE(Conferir(Ligado), QString());
        // Two clicks take the rule both ways, whichever state the record started in.
        QTest::mouseClick(Chave, Qt::LeftButton);
        QCOMPARE(Conferir(!Ligado), QString());
        QTest::mouseClick(Chave, Qt::LeftButton);
        QCOMPARE(Conferir(Ligado), QString());
    }

    void emailIdaEVolta()
    {
        auto P = PaginaEmailCarregada();
        // Each value has something to clean up: blanks around the server and recipients, and the
        // port abc, which is stored as the default 587.
        PreencherEmail(P.get(), u"  smtp.lumivo.test "_s, u"abc"_s, true, u" a@x.test; b@x.test "_s);
        // Switched off: the values are still stored.
        Filho<QCheckBox>(P.get(), u"chkEmailAtivo"_s)->setChecked(false);
        QCOMPARE(Filho<QLineEdit>(P.get(), u"edtEmailSenha"_s)->echoMode(), QLineEdit::Password);

        TRowSet &Config = FBanco->Dm().cdsConfig;
        Config.First();
        // Gravar only fills the fields of a record already in edit mode. Post completes the edit
        // and SalvarConfig then writes the record to the database.
        Config.Edit();
        P->Gravar(Config);
        Config.Post();
        FBanco->Dm().SalvarConfig();

        QCOMPARE(FBanco->Valor(u"SELECT EMAIL_ATIVO || '|' || EMAIL_SMTP || '|' || EMAIL_PORTA || '|' || EMAIL_SSL "
                               "|| '|' || EMAIL_USUARIO || '|' || EMAIL_REMETENTE || '|' || EMAIL_DESTINATARIO "
                               "FROM TB_CONFIG"_s)
                     .toString(),
                 u"N|smtp.lumivo.test|587|S|alertas@lumivo.test|backup@lumivo.test|a@x.test; b@x.test"_s);
        // The column must not hold the password as typed, while the page loaded next has to show
        // it again in full.
        QVERIFY(!FBanco->Valor(u"SELECT EMAIL_SENHA FROM TB_CONFIG"_s).toString().contains(Senha));

        auto Outra = PaginaEmailCarregada();
        QCOMPARE(Filho<QLineEdit>(Outra.get(), u"edtEmailSmtp"_s)->text(), u"smtp.lumivo.test"_s);
        QCOMPARE(Filho<QLineEdit>(Outra.get(), u"edtEmailPorta"_s)->text(), u"587"_s);
        QCOMPARE(Filho<QLineEdit>(Outra.get(), u"edtEmailSenha"_s)->text(), Senha);
        QVERIFY(Filho<QCheckBox>(Outra.get(), u"chkEmailSSL"_s)->isChecked());
        QVERIFY(!Filho<QCheckBox>(Outra.get(), u"chkEmailAtivo"_s)->isChecked());
        QVERIFY(!Filho<QPushButton>(Outra.get(), u"btnEmailTeste"_s)->isEnabled());

        // A stored password that could not be opened: empty field and a hint
        // until a new one is typed.
        TPaginaEmail Ilegivel;
        // Shown because isVisible is true only for a widget whose window is visible.
        Ilegivel.show();
        FBanco->Dm().cdsConfig.First();
        // The second argument says that the stored password could not be opened.
        Ilegivel.Preencher(FBanco->Dm().cdsConfig, true);
        auto *Hint = Filho<QWidget>(&Ilegivel, u"lblEmailSenhaIlegivel"_s);
        QVERIFY(Filho<QLineEdit>(&Ilegivel, u"edtEmailSenha"_s)->text().isEmpty());
        QVERIFY(Hint->isVisible());
        // The record was saved with e-mail off, so the password field is disabled and would ignore
        // the typed keys.
        Filho<QCheckBox>(&Ilegivel, u"chkEmailAtivo"_s)->setChecked(true);
        QTest::keyClicks(Filho<QLineEdit>(&Ilegivel, u"edtEmailSenha"_s), u"nova"_s);
        QVERIFY(!Hint->isVisible());
        // Outra has not been shown, so isVisible would be false whatever the hint's state;
        // isVisibleTo tells whether it would appear along with the page.
        QVERIFY(!Filho<QWidget>(Outra.get(), u"lblEmailSenhaIlegivel"_s)->isVisibleTo(Outra.get()));

        // Without a configuration record the fields keep their initial values.
        TPaginaEmail Vazia;
        // A named row set without any record.
        Vazia.Preencher(TRowSet(u"cdsConfig"_s));
        QCOMPARE(Filho<QLineEdit>(&Vazia, u"edtEmailPorta"_s)->text(), u"587"_s);
        QVERIFY(Filho<QLineEdit>(&Vazia, u"edtEmailSmtp"_s)->text().isEmpty());
    }

    void emailCampoFaltando_data()
    {
        QTest::addColumn<QString>("smtp");
        QTest::addColumn<QString>("destinatario");
        QTest::addColumn<QString>("aviso");
        QTest::addColumn<QString>("foco");
        QTest::newRow("sem servidor") << QString() << u"a@x.test"_s << u"Informe o servidor SMTP."_s
                                      << u"edtEmailSmtp"_s;
        // Server and recipient are both missing: the server is reported first, and alone.
        QTest::newRow("servidor em branco") << u"   "_s << QString() << u"Informe o servidor SMTP."_s
                                            << u"edtEmailSmtp"_s;
        QTest::newRow("sem destinatário") << u"127.0.0.1"_s << u"  "_s << u"Informe o e-mail destinatário."_s
                                          << u"edtEmailDestinatario"_s;
    }

    void emailCampoFaltando()
    {
        QFETCH(QString, smtp);
        QFETCH(QString, destinatario);
        QFETCH(QString, aviso);
        QFETCH(QString, foco);
        TPaginaEmail P;
        P.show();
        PreencherEmail(&P, smtp, u"25"_s, false, destinatario);
        QTest::mouseClick(Filho<QPushButton>(&P, u"btnEmailTeste"_s), Qt::LeftButton);
        // Comparing the whole list also shows that just one box appeared and that it was a
        // warning, not an error.
        QCOMPARE(Caixas(), QStringList{u"aviso: "_s + aviso});
        // The page's own focusWidget is asked, which works even when the window isn't the active
        // one on the desktop.
        QVERIFY(P.focusWidget());
        QCOMPARE(P.focusWidget()->objectName(), foco);
        // The check stops the test before any sending starts, so the page isn't left disabled.
        QVERIFY(!P.EnviandoTeste());
        QVERIFY(P.isEnabled());
    }

    void emailTesteEnviado()
    {
        const TCaTeste::TCertificado Cert = FAc->EmitirServidor(u"smtp"_s, {u"localhost"_s, u"127.0.0.1"_s});
        QVERIFY2(Cert.Ok, qPrintable(FAc->Erro()));
        TServidorSmtp Servidor({Cert.Certificado, Cert.Chave, Usuario, Senha});
        QVERIFY2(Servidor.Ok(), qPrintable(Servidor.Erro()));
        // Kept so the end of the test can show that sending didn't store the server typed on the
        // screen.
        const QVariant SmtpGuardado = FBanco->Valor(u"SELECT EMAIL_SMTP FROM TB_CONFIG"_s);

        TPaginaEmail P;
        P.show();
        // The confirmation repeats the recipient as typed, blanks included, while the message
        // itself goes to the trimmed address.
        const QString Digitado = u"  destino@lumivo.test "_s;
        PreencherEmail(&P, u" 127.0.0.1 "_s, u" %1 "_s.arg(Servidor.Porta()), true, Digitado);
        QTest::mouseClick(Filho<QPushButton>(&P, u"btnEmailTeste"_s), Qt::LeftButton);
        // The click returns before the result is known. This wait keeps the event loop running and
        // ends as soon as a box is recorded; the 60 seconds are only the upper limit.
        QTRY_VERIFY_WITH_TIMEOUT(!TCaixaMensagem::Registros().isEmpty(), 60000);
        QCOMPARE(Caixas(), QStringList{u"info: E-mail de teste enviado com sucesso!\r\nVerifique a caixa de "
                                       "entrada de: "_s + Digitado});
        QVERIFY(!P.EnviandoTeste());
        QVERIFY(P.isEnabled());
        // The wait cursor set for the sending has to be gone, or it would stay over the whole
        // application.
        QVERIFY(!QGuiApplication::overrideCursor());

        const QList<QJsonObject> Msgs = Servidor.Mensagens();
        QCOMPARE(Msgs.size(), 1);
        // The peer's own record shows that the SSL box led to an encrypted session and that the
        // login used the typed user.
        QVERIFY(Msgs[0][u"tls"_s].toBool());
        QCOMPARE(Msgs[0][u"login"_s].toString(), Usuario);
        QCOMPARE(Msgs[0][u"para"_s].toArray().size(), 1);
        QCOMPARE(Msgs[0][u"para"_s].toArray()[0].toString(), u"destino@lumivo.test"_s);
        // The test uses the screen's values and saves nothing.
        QCOMPARE(FBanco->Valor(u"SELECT EMAIL_SMTP FROM TB_CONFIG"_s), SmtpGuardado);
        Capturar(&P, u"email"_s);
    }

    void emailTesteServidorParado()
    {
        // The port comes from a peer that is destroyed at the end of the block, so it was free a
        // moment ago and nothing answers on it now.
        quint16 Porta = 0;
        {
            TServidorSmtp Servidor;
            QVERIFY2(Servidor.Ok(), qPrintable(Servidor.Erro()));
            Porta = Servidor.Porta();
        }
        TPaginaEmail P;
        P.show();
        PreencherEmail(&P, u"127.0.0.1"_s, QString::number(Porta), false, u"destino@lumivo.test"_s);
        QTest::mouseClick(Filho<QPushButton>(&P, u"btnEmailTeste"_s), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!TCaixaMensagem::Registros().isEmpty(), 60000);
        const QStringList Vistas = Caixas();
        QCOMPARE(Vistas.size(), 1);
        QVERIFY2(Vistas[0].startsWith(u"erro: Erro ao enviar e-mail:\r\n"_s), qPrintable(Vistas[0]));
        // The cause depends on the system, so the test only asks that some text follows the fixed
        // beginning.
        QVERIFY(Vistas[0].size() > u"erro: Erro ao enviar e-mail:\r\n"_s.size());
        QVERIFY(P.isEnabled());
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    void emailTesteNaoCongelaAJanela()
    {
        TServidorMudo Mudo;
        QVERIFY(Mudo.Porta() != 0);
        TPaginaEmail P;
        P.show();
        PreencherEmail(&P, u"127.0.0.1"_s, QString::number(Mudo.Porta()), false, u"destino@lumivo.test"_s);

        // Counts timer ticks; it rises only while the event loop is running.
        int Batidas = 0;
        QTimer Relogio;
        connect(&Relogio, &QTimer::timeout, [&] { ++Batidas; });
        Relogio.start(10);
        QTest::mouseClick(Filho<QPushButton>(&P, u"btnEmailTeste"_s), Qt::LeftButton);

        // The peer holds the conversation open: the window waits, blocked for
        // input but alive, while the timer keeps firing.
        QTRY_VERIFY_WITH_TIMEOUT(Mudo.Conexoes() == 1, 20000);
        // Taken after the peer has the connection, so the three further ticks fall within the wait
        // for its greeting and not before it.
        const int Antes = Batidas;
        QTRY_VERIFY(Batidas >= Antes + 3);
        QVERIFY(P.EnviandoTeste());
        QVERIFY(!Filho<QLineEdit>(&P, u"edtEmailSmtp"_s)->isEnabled());
        QVERIFY(!Filho<QPushButton>(&P, u"btnEmailTeste"_s)->isEnabled());
        // Cancelling is the one action left open, so the page can't simply be disabled as a whole
        // while it sends.
        QVERIFY(Filho<QPushButton>(&P, u"btnCancelarTeste"_s)->isEnabled());
        QVERIFY(QGuiApplication::overrideCursor());
        QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
        // No result may be announced while the peer still holds the connection.
        QVERIFY(TCaixaMensagem::Registros().isEmpty());
        Capturar(&P, u"email_enviando"_s);

        // Breaks the connection, which must end the attempt as an ordinary sending error, with one
        // box.
        Mudo.Desligar();
        QTRY_VERIFY_WITH_TIMEOUT(!TCaixaMensagem::Registros().isEmpty(), 20000);
        const QStringList Vistas = Caixas();
        QCOMPARE(Vistas.size(), 1);
        QVERIFY2(Vistas[0].startsWith(u"erro: Erro ao enviar e-mail:\r\n"_s), qPrintable(Vistas[0]));
        // After the failure the page is back in its normal state: not sending, enabled, its test
        // button usable and the cursor restored, so another try is possible.
        QVERIFY(!P.EnviandoTeste());
        QVERIFY(P.isEnabled());
        QVERIFY(Filho<QPushButton>(&P, u"btnEmailTeste"_s)->isEnabled());
        QVERIFY(!QGuiApplication::overrideCursor());
    }
};

QTEST_MAIN(TTstUiPaginas)
#include "tst_ui_paginas.moc"
