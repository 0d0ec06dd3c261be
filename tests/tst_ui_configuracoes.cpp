// The configuration window against a real database: the frame (sidebar,
// keys, result), the general page, validation with its guards, saving,
// cancelling and "Backup Agora", and the destinations and schedule pages.
#include "engine/execucao/SvcBackup.h"
#include "notify/SvcCrm.h"
#include "support/BancoTeste.h"
#include "ui/comum/CaixaMensagem.h"
#include "ui/comum/Dialogos.h"
#include "ui/comum/Visual.h"
#include "ui/configuracoes/CadConfBackup.h"
#include "ui/configuracoes/ItemMenuLateral.h"
#include "ui/configuracoes/PaginaAgendamento.h"
#include "ui/configuracoes/PaginaDestinos.h"
#include "ui/configuracoes/PainelFtp.h"
#include "ui/configuracoes/PaginaGeral.h"
#include "ui/configuracoes/SecaoAnomalias.h"
#include "ui/configuracoes/SecaoCriptografia.h"
#include "util/ProtecaoSenha.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSemaphore>
#include <QSpinBox>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using TTipo = TCaixaMensagem::TTipo;

namespace {

// A box as the user saw it: kind and text.
QString Caixa(TTipo ATipo, const QString &ATexto)
{
    // The kind's numeric value indexes this array, so the names must stand in the order of the
    // TTipo values, and a kind added there needs its name here at the same position. Tests that
    // compare raw text rely on the result, as in "erro: Erro ao salvar configurações".
    static const char *Nomes[] = {"erro", "aviso", "info", "pergunta"};
    return QString::fromLatin1(Nomes[static_cast<int>(ATipo)]) + u": "_s + ATexto;
}

// The records are reached through static calls and outlive a single box, so the list holds what
// was shown since the last LimparRoteiro. A test clears first and then compares the whole list,
// which also catches a box that should not have appeared.
QStringList CaixasVistas()
{
    QStringList R;
    const auto Regs = TCaixaMensagem::Registros();
    for (const auto &Reg : Regs)
        R << Caixa(Reg.Tipo, Reg.Texto);
    return R;
}

// One opening of the window over a fresh database, with every box and
// picker scripted.
struct TCenario {
    // The window works on this database, so the database has to exist before the window is built
    // and outlive it.
    TBancoTeste Banco;
    // Working folder, destinations and links of a test are created below this folder, which Qt
    // removes together with the scenario.
    QTemporaryDir Dir;
    std::unique_ptr<TCadConfBackup> Janela;
    // Counts the calls to the start callback of the fake engine, so a test can tell "asked to
    // start once" from "not asked at all" without running a backup.
    int Iniciados = 0;
    // What the fake engine answers when the window asks whether a backup is running. The callback
    // reads it at each call, so a test may change it after the window is open.
    bool EmExecucao = false;

    // APreparar writes rows before the window is built, so the window loads them like settings
    // saved earlier. With AMotorFalso false the window keeps its own engine, which only
    // backupAgora_motorDoProcesso wants.
    explicit TCenario(const std::function<void(TBancoTeste &)> &APreparar = {}, bool AMotorFalso = true)
    {
        // Scripting goes on before the window exists, so that a box or picker raised while it
        // loads is already recorded by the script.
        TCaixaMensagem::AtivarRoteiro();
        TCaixaMensagem::LimparRoteiro();
        TDialogos::AtivarRoteiro();
        TDialogos::LimparRoteiro();
        // The default argument is an empty std::function, and calling an empty one throws, hence
        // the test.
        if (APreparar)
            APreparar(Banco);
        Janela = std::make_unique<TCadConfBackup>();
        // Both lambdas capture the scenario itself, so it must outlive the window. A test that
        // replaces Janela with a new TCadConfBackup gets a window without this fake engine and has
        // to call DefinirMotor again if it wants one.
        if (AMotorFalso)
            Janela->DefinirMotor([this] { return EmExecucao; }, [this] { ++Iniciados; });
        Janela->show();
        Janela->activateWindow();
        // Drops whatever was recorded while the window opened, so a test starts from an empty list
        // of boxes.
        TCaixaMensagem::LimparRoteiro();
    }
    // The window is destroyed by hand, before the scripts are cleared and before the database
    // member goes. Left to member destruction it would go after the clearing, and a box recorded
    // on its way out would show up in the next scenario.
    ~TCenario()
    {
        Janela.reset();
        TCaixaMensagem::LimparRoteiro();
        TDialogos::LimparRoteiro();
    }

    // The three page accessors ask the current Janela at each call, so they follow a test that
    // opens a second window. A pointer a test took from a page does not follow, and must be
    // fetched again.
    TPaginaGeral &Geral() { return *Janela->PaginaGeral(); }
    TPaginaDestinos &Destinos() { return *Janela->PaginaDestinos(); }
    TPaginaAgendamento &Agenda() { return *Janela->PaginaAgendamento(); }
    // Creates the folder and returns its path. Missing parents are created too and an existing
    // folder is accepted, so "erp2/backups" needs one call and a name can be asked for repeatedly.
    QString Pasta(const QString &ANome)
    {
        QDir().mkpath(Dir.filePath(ANome));
        return Dir.filePath(ANome);
    }

    // Goes through the two fields and the button, so the page's own checks apply. A refused time
    // gives no return value; it shows as a box and as an unchanged grid.
    void AdicionarHorario(const QString &AHora, const QString &AMinuto)
    {
        Agenda().edtHoraNova->setText(AHora);
        Agenda().edtMinutoNovo->setText(AMinuto);
        QTest::mouseClick(Agenda().btnAddHorario, Qt::LeftButton);
    }

    // A form that passes validation.
    void PreencherValido()
    {
        // The fields below answer the rules that validacao breaks one at a time: company name,
        // temporary folder, an active destination with a path, a weekday and a time. A new
        // mandatory field has to be filled here as well, or the tests that start from this form
        // fail.
        Geral().edtGeralEmpresa->setText(u"Loja Central"_s);
        Geral().edtGeralPastaTemp->setText(Pasta(u"trabalho"_s));
        // click() toggles, so this counts on panel 1 being off. On a form where it is already on,
        // or on a second call, it would switch the destination off; destinos_idaEVolta fills its
        // form by hand for that reason.
        Destinos().Painel(1).Ativo->click();
        Destinos().Painel(1).Caminho->setText(Pasta(u"destino1"_s));
        Agenda().Dia(1)->setChecked(true);
        AdicionarHorario(u"08"_s, u"00"_s);
        // Without an ERP database the save asks first ("Salvar mesmo assim?").
        Geral().edtGeralGbakBanco->setText(Pasta(u"erp"_s) + u"/DADOS.FDB"_s);
        // Boxes raised while filling in are dropped, so the caller sees only what its own step
        // causes.
        TCaixaMensagem::LimparRoteiro();
    }

    // Every row of the settings tables, every column as text, in id order.
    QString Retrato()
    {
        // Serves to prove that a failed save changed nothing: two snapshots are compared as plain
        // text. The columns are found in the catalogue, but the list of tables is written out, so
        // a new settings table must be added to it.
        QStringList R;
        for (const QString &T : {u"TB_CONFIG"_s, u"TB_DESTINOS"_s, u"TB_AGENDAMENTOS"_s, u"TB_GRUPOS_PASTA"_s,
                                 u"TB_PASTAS"_s, u"TB_PASTAS_DOCS"_s}) {
            // System names are stored padded with blanks, hence the TRIM. Asking the catalogue
            // means a column added to a table is covered without a change here.
            const QStringList Colunas =
                Banco.Valor(u"SELECT LIST(TRIM(RDB$FIELD_NAME), ',') FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = '%1'"_s
                                .arg(T))
                    .toString()
                    .split(u',');
            // In SQL a null joined to text makes the whole result null, which would blank out the
            // row. COALESCE prevents that and also keeps null, shown as "~", apart from an empty
            // string.
            QStringList Partes;
            for (const QString &Col : Colunas)
                Partes << u"COALESCE(CAST(%1 AS VARCHAR(4000)), '~')"_s.arg(Col);
            // Gives one line per table, with rows parted by ";" and fields by "|". An empty table
            // still yields its name and a colon, so rows that appear or vanish both change the
            // text.
            R << T + u": "_s
                     + Banco.Valor(u"SELECT LIST(L, ';') FROM (SELECT %1 AS L FROM %2 ORDER BY ID)"_s.arg(
                                       Partes.join(u" || '|' || "_s), T))
                           .toString();
        }
        return R.join(u'\n');
    }

    // The column name is pasted into the SQL as an identifier, so pass only a literal name. A null
    // comes back as an empty string, and QCOMPARE treats null and empty QString as equal;
    // comparing with QString() therefore means "no value stored", not strictly null.
    QString Config(const QString &AColuna)
    {
        return Banco.Valor(u"SELECT %1 FROM TB_CONFIG WHERE ID = 1"_s.arg(AColuna)).toString();
    }
    // Matches the log message by its full text, so a change to the wording in the program must be
    // repeated here or the count drops to 0.
    int ContarLogsSalvos()
    {
        return Banco.Valor(u"SELECT COUNT(*) FROM TB_LOGS WHERE MENSAGEM = 'Configurações salvas pelo usuário.'"_s).toInt();
    }
    // "dia:hora:minuto" of the stored schedule rows in the order they were written.
    QString AgendaGravada()
    {
        // Each entry has a fourth part, the ATIVO flag, and the numbers are not padded: Monday
        // 08:00, active, reads "1:8:0:S". Ordering by ID shows the sequence of the inserts, which
        // agenda_salvaProdutoECancelarNaoGrava checks.
        return Banco
            .Valor(u"SELECT LIST(L, ',') FROM (SELECT DIA_SEMANA || ':' || HORA || ':' || MINUTO || ':' || ATIVO "
                   "AS L FROM TB_AGENDAMENTOS ORDER BY ID)"_s)
            .toString();
    }
};

} // namespace

// Qt Test runs the private slots; one whose name ends in _data supplies the rows for the slot of
// the same name, which then runs once per row. The class has no fields, and a slot that needs a
// database creates its own, so slots pass nothing to each other.
class TTstUiConfiguracoes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    // Frame
    void menuLateral_data();
    void menuLateral();
    void logoAlternativo();
    void esc_perguntaENaoMantem();
    void enter_soComCtrlSalva();
    void teclasDuranteTesteDeEmail();
    void avisos_data();
    void avisos();
    void fecharPelaMoldura_cancelaSemPerguntar();

    // General page
    void inteirosInvalidos_data();
    void opcoesConfiabilidade_data();
    void opcoesConfiabilidade();
    void opcoesConfiabilidade_intocadasNaoSaoGravadas();
    void verificacaoDeTamanhoEMonitoramento();
    void criptografia();
    void forcaSenha_data();
    void forcaSenha();
    void inteirosInvalidos();
    void procurar_data();
    void procurar();
    void rotulosDaPlataforma();
    void paginaGeralCabeNaJanela();
    void paginaGeralCamposAlinhados();
    void senhasMostradasIgual();
    void senhaIlegivel_pedeDeNovo();

    // Validation and saving
    void validacao_data();
    void validacao();
    void salvar_gravaSoColunasAlteradasELogaUmaVez();
    void salvar_filtroInvalidoMostraPastas();
    void salvar_falhaMantemJanelaEValores_data();
    void salvar_falhaMantemJanelaEValores();
    void backupAgora_data();
    void backupAgora();
    void backupAgora_motorDoProcesso();

    // Destinations page
    void destinos_idaEVolta();
    void destinos_habilitacao_data();
    void destinos_habilitacao();

    // Schedule page
    void agenda_carga();
    void agenda_adicionar_data();
    void agenda_adicionar();
    void agenda_adicionarDuasVezes();
    void agenda_removerDoMeioEUltimo();
    void agenda_produto_data();
    void agenda_produto();
    void agenda_salvaProdutoECancelarNaoGrava();

    // Review pictures
    void capturas();
};

void TTstUiConfiguracoes::initTestCase()
{
    // Opens one throwaway database first. If that fails, Qt Test runs none of the other slots, and
    // the output shows the database error once instead of a failure in slot after slot.
    TBancoTeste Banco;
    QVERIFY2(Banco.Ok(), qPrintable(Banco.Erro()));
}

// ---------------------------------------------------------------- frame

void TTstUiConfiguracoes::menuLateral_data()
{
    // "aba" is the numeric value of TAbaSelecionada, while "posicao" is the place counted from the
    // top of the sidebar. They are separate columns because the two orders differ.
    QTest::addColumn<QString>("entrada");
    QTest::addColumn<int>("aba");
    QTest::addColumn<int>("posicao");
    QTest::addColumn<QString>("titulo");
    QTest::addColumn<QString>("subtitulo");
    QTest::newRow("geral") << u"pnlMenuGeral"_s << 0 << 0 << u"Configurações Gerais"_s
                           << u"Empresa, pasta temporária, GBak do Firebird e opções gerais"_s;
    QTest::newRow("destinos") << u"pnlMenuDestinos"_s << 1 << 1 << u"Destinos de Backup"_s
                              << u"Configure até 3 destinos onde os backups serão salvos"_s;
    QTest::newRow("agendamento") << u"pnlMenuAgendamento"_s << 2 << 2 << u"Agendamento"_s
                                 << u"Defina os dias da semana e horários para execução automática"_s;
    QTest::newRow("pastas") << u"pnlMenuPastas"_s << 3 << 3 << u"Pastas do ERP"_s
                            << u"Selecione as pastas do ERP que serão incluídas no backup"_s;
    // This row and the next hold the difference: e-mail is tab 5 at place 4, fiscal documents are
    // tab 4 at place 5. The place in the menu can therefore not be used as a tab number.
    QTest::newRow("email acima dos docs") << u"pnlMenuEmail"_s << 5 << 4 << u"Alertas por E-mail"_s
                                          << u"Configure o envio de e-mail em caso de falha no backup"_s;
    QTest::newRow("docs fiscais") << u"pnlMenuDocsFiscais"_s << 4 << 5 << u"Documentos Fiscais"_s
                                  << u"Configure as pastas de NF-e, NFS-e, CT-e e MDF-e para incluir no backup"_s;
}

void TTstUiConfiguracoes::menuLateral()
{
    QFETCH(QString, entrada);
    QFETCH(int, aba);
    QFETCH(int, posicao);
    QFETCH(QString, titulo);
    QFETCH(QString, subtitulo);
    TCenario C;
    TCadConfBackup &W = *C.Janela;
    // The window opens on the general page, so the row "geral" clicks the entry that is already
    // selected and checks that it stays selected.
    QCOMPARE(W.AbaAtual(), TAbaSelecionada::abGeral);

    // Entries are looked up by object name, which makes those names part of what the window has to
    // keep.
    auto *Item = W.findChild<TItemMenuLateral *>(entrada);
    QVERIFY(Item);
    // Position from the top among the six entries.
    int Acima = 0;
    // y() is relative to the parent widget, so counting the entries with a smaller y gives the
    // place only while they share one parent. For the fiscal documents five entries lie above,
    // giving 5.
    const auto Itens = W.findChildren<TItemMenuLateral *>();
    for (const TItemMenuLateral *Outro : Itens)
        Acima += Outro->y() < Item->y() ? 1 : 0;
    QCOMPARE(Acima, posicao);

    QTest::mouseClick(Item, Qt::LeftButton);
    QCOMPARE(static_cast<int>(W.AbaAtual()), aba);
    QCOMPARE(W.findChild<QLabel *>(u"lblTitulo"_s)->text(), titulo);
    QCOMPARE(W.findChild<QLabel *>(u"lblSubtitulo"_s)->text(), subtitulo);
    QCOMPARE(Item->Cor(), TEstilo::LateralSelecionada);
    QVERIFY(Item->font().bold());
    // The selection marker has to be a child of the chosen entry, so its parent tells which entry
    // carries it.
    QCOMPARE(W.findChild<QWidget *>(u"pnlMenuSelecao"_s)->parentWidget(), Item);
    // Checks that the other entries are back to normal colour and weight, which catches an old
    // selection that was not undone.
    for (const TItemMenuLateral *Outro : Itens) {
        if (Outro != Item) {
            QCOMPARE(Outro->Cor(), TEstilo::Lateral);
            QVERIFY(!Outro->font().bold());
        }
    }

    // Hover paints the others, never the selected entry.
    QEnterEvent Entrar(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    // The enter and leave events are built by hand and sent straight to the entry, so the result
    // does not depend on where the real pointer is.
    QEvent Sair(QEvent::Leave);
    QApplication::sendEvent(Item, &Entrar);
    QCOMPARE(Item->Cor(), TEstilo::LateralSelecionada);
    // Leaving must not paint the selected entry in the normal colour either; a handler that resets
    // the colour without checking the selection would fail here.
    QApplication::sendEvent(Item, &Sair);
    QCOMPARE(Item->Cor(), TEstilo::LateralSelecionada);
    // Picks an entry that is not selected: the general page, or the destinations when the general
    // page is the one under test.
    TItemMenuLateral *Outro = W.ItemMenu(aba == 0 ? TAbaSelecionada::abDestinos : TAbaSelecionada::abGeral);
    QApplication::sendEvent(Outro, &Entrar);
    QCOMPARE(Outro->Cor(), TEstilo::LateralSobre);
    QApplication::sendEvent(Outro, &Sair);
    QCOMPARE(Outro->Cor(), TEstilo::Lateral);
}

void TTstUiConfiguracoes::logoAlternativo()
{
    TCenario C;
    TCadConfBackup &W = *C.Janela;
    auto *Nome = W.findChild<QLabel *>(u"lblLogoNome"_s);
    auto *Area = W.findChild<QWidget *>(u"pnlLogo"_s);
    // The program carries its logo: the picture shows, the labels do not.
    QVERIFY(!W.findChild<QLabel *>(u"imgLogo"_s)->pixmap().isNull());
    QVERIFY(!Nome->isVisible());

    // A null picture stands for a missing logo. The two labels have to take its place and the area
    // behind them turns green.
    W.MostrarLogo(nullptr);
    QVERIFY(Nome->isVisible());
    QVERIFY(W.findChild<QLabel *>(u"lblLogoSubtitulo"_s)->isVisible());
    // The palette shows only which colour was asked for. The next line reads a painted pixel as
    // well, because a widget that does not fill its background would pass the first check and
    // still look wrong. The point 2,2 is close to the corner of the area.
    QCOMPARE(Area->palette().color(QPalette::Window), TEstilo::Verde);
    QCOMPARE(W.grab().toImage().pixelColor(Area->mapTo(&W, QPoint(2, 2))), TEstilo::Verde);
}

// Esc asks before it discards: "no" leaves the window open with the typed text, "yes" ends it as
// rejected with nothing stored.
void TTstUiConfiguracoes::esc_perguntaENaoMantem()
{
    TCenario C;
    TCadConfBackup &W = *C.Janela;
    C.Geral().edtGeralEmpresa->setText(u"Digitado"_s);

    TCaixaMensagem::ProximaResposta(false);
    QTest::keyClick(C.Geral().edtGeralEmpresa, Qt::Key_Escape);
    QCOMPARE(CaixasVistas(), QStringList{Caixa(TTipo::Pergunta, u"Deseja fechar sem salvar as alterações?"_s)});
    QVERIFY(W.isVisible());
    QCOMPARE(C.Geral().edtGeralEmpresa->text(), u"Digitado"_s);

    // The answer is queued before the key is sent, because the box opens and is answered inside
    // keyClick.
    TCaixaMensagem::ProximaResposta(true);
    QTest::keyClick(C.Geral().edtGeralEmpresa, Qt::Key_Escape);
    QVERIFY(!W.isVisible());
    QCOMPARE(W.result(), int(QDialog::Rejected));
    QCOMPARE(C.Config(u"NOME_EMPRESA"_s), QString());
}

// A dialog normally lets plain Enter press its default button, which here would save from within a
// text field. Both Enter keys must do nothing on their own; with Ctrl held the form is saved and
// the window closes.
void TTstUiConfiguracoes::enter_soComCtrlSalva()
{
    TCenario C;
    TCadConfBackup &W = *C.Janela;
    C.PreencherValido();

    QTest::keyClick(C.Geral().edtGeralEmpresa, Qt::Key_Return);
    QTest::keyClick(C.Geral().edtGeralEmpresa, Qt::Key_Enter);
    QVERIFY(W.isVisible());
    QCOMPARE(CaixasVistas(), QStringList());
    QCOMPARE(C.Config(u"NOME_EMPRESA"_s), QString());

    QTest::keyClick(C.Geral().edtGeralEmpresa, Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(CaixasVistas(), QStringList{Caixa(TTipo::Informacao, u"Configurações salvas com sucesso!"_s)});
    QCOMPARE(W.result(), int(QDialog::Accepted));
    QVERIFY(!W.isVisible());
    QCOMPARE(C.Config(u"NOME_EMPRESA"_s), u"Loja Central"_s);
}

void TTstUiConfiguracoes::teclasDuranteTesteDeEmail()
{
    // An SMTP peer that takes the connection and never answers.
    QTcpServer Mudo;
    // The accepted sockets are kept so the test can see that the connection arrived and can break
    // it off later. They belong to the server object, which also frees them.
    QList<QTcpSocket *> Conexoes;
    connect(&Mudo, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *S = Mudo.nextPendingConnection())
            Conexoes << S;
    });
    // No port is given, so the system picks a free one; serverPort() passes it to the form below.
    QVERIFY(Mudo.listen(QHostAddress::LocalHost));
    TCenario C;
    TCadConfBackup &W = *C.Janela;
    C.PreencherValido();
    C.Janela->SelecionarAba(TAbaSelecionada::abEmail);
    W.findChild<QCheckBox *>(u"chkEmailAtivo"_s)->setChecked(true);
    W.findChild<QLineEdit *>(u"edtEmailSmtp"_s)->setText(u"127.0.0.1"_s);
    W.findChild<QLineEdit *>(u"edtEmailPorta"_s)->setText(QString::number(Mudo.serverPort()));
    W.findChild<QLineEdit *>(u"edtEmailDestinatario"_s)->setText(u"destino@lumivo.test"_s);
    QTest::mouseClick(W.findChild<QPushButton *>(u"btnEmailTeste"_s), Qt::LeftButton);
    // Waits up to 20 seconds, with the event loop running, until the program has connected. From
    // then on the e-mail test hangs on a silent peer, and that is the state the next checks need.
    QTRY_VERIFY_WITH_TIMEOUT(Conexoes.size() == 1, 20000);

    QVERIFY(W.Ocupada());
    QVERIFY(!W.findChild<QWidget *>(u"pnlMenu"_s)->isEnabled());
    QVERIFY(!W.findChild<QWidget *>(u"pnlRodape"_s)->isEnabled());
    auto *Cancelar = W.findChild<QPushButton *>(u"btnCancelarTeste"_s);
    QVERIFY(Cancelar->isVisible() && Cancelar->isEnabled());
    // Each key goes to the cancel button and to the window itself, since either could handle it.
    // None of the three may save, close the window or raise a box while the test is running.
    for (const auto &[Tecla, Mod] : {std::pair{Qt::Key_Return, Qt::ControlModifier},
                                     std::pair{Qt::Key_Enter, Qt::ControlModifier},
                                     std::pair{Qt::Key_Escape, Qt::NoModifier}}) {
        QTest::keyClick(Cancelar, Tecla, Mod);
        QTest::keyClick(&W, Tecla, Mod);
    }
    QVERIFY(W.isVisible());
    // A dialog that has not ended reports 0, the same value as Rejected. This line can therefore
    // only rule out a save; that the window is still open is shown by isVisible above.
    QVERIFY(W.result() != QDialog::Accepted);
    QCOMPARE(CaixasVistas(), QStringList());
    QCOMPARE(C.Config(u"NOME_EMPRESA"_s), QString());

    // "Cancelar teste" frees the window; the answer that comes later is dropped.
    QTest::mouseClick(Cancelar, Qt::LeftButton);
    QVERIFY(!W.Ocupada());
    QVERIFY(W.findChild<QWidget *>(u"pnlRodape"_s)->isEnabled());
    // Qt returns null here only when no override cursor is left, so a waiting cursor that was set
    // and not taken back would be found.
    QVERIFY(!QGuiApplication::overrideCursor());
    // Breaking the connection makes the abandoned test end now. The 200 ms of event loop that
    // follow give its late result time to arrive, and it must not raise a box.
    for (QTcpSocket *S : std::as_const(Conexoes))
        S->abort();
    QTest::qWait(200);
    QCOMPARE(CaixasVistas(), QStringList());
    // Saving by keyboard works again, so cancelling gave back the keys along with the buttons.
    QTest::keyClick(W.findChild<QLineEdit *>(u"edtEmailSmtp"_s), Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(CaixasVistas(), QStringList{Caixa(TTipo::Informacao, u"Configurações salvas com sucesso!"_s)});
    QCOMPARE(W.result(), int(QDialog::Accepted));
}

void TTstUiConfiguracoes::avisos_data()
{
    // "caso" selects the change made to a valid form in avisos(), and "aviso" is the single line
    // that change has to produce in the question.
    QTest::addColumn<int>("caso");
    QTest::addColumn<QString>("aviso");
    QTest::newRow("sem banco do ERP")
        << 0 << u"Nenhum banco do ERP configurado: Nenhum backup do banco do ERP será feito."_s;
    QTest::newRow("destino ativo sem caminho") << 1 << u"Há um destino ativo sem caminho: ele não receberá nenhum backup."_s;
    QTest::newRow("pasta que não existe") << 2 << u"A pasta não existe: /nao/existe/erp"_s;
    QTest::newRow("documento fiscal com caminho e inativo")
        << 3 << u"A pasta de NF-e está preenchida, mas \"Ativo\" está desmarcado: ela não entra no backup."_s;
}

void TTstUiConfiguracoes::avisos()
{
    QFETCH(int, caso);
    QFETCH(QString, aviso);
    // Each answer gets a scenario of its own, since "yes" saves and closes the window. After "no"
    // nothing may be stored; after "yes" the success box follows the question.
    for (const bool Resposta : {false, true}) {
        TCenario C;
        C.PreencherValido();
        switch (caso) {
        case 0:
            C.Geral().edtGeralGbakBanco->clear();
            break;
        case 1:
            // Turns on a second destination and leaves its path empty. Type 0 is the local folder,
            // a kind whose path field is enabled, so the empty path matters.
            C.Destinos().Painel(2).Ativo->click();
            C.Destinos().Painel(2).Tipo->setCurrentIndex(0);
            break;
        case 2:
            // The row is inserted after the window was opened, so the warning can come only from a
            // read of the table made later than that.
            C.Banco.Executar(u"INSERT INTO TB_PASTAS (ID_GRUPO, CAMINHO, INCLUIR_SUBPASTAS, FILTRO_EXTENSAO, ATIVO) "
                             "SELECT ID, '/nao/existe/erp', 'S', '', 'S' FROM TB_GRUPOS_PASTA WHERE NOME = 'Sistema'"_s);
            break;
        case 3: {
            C.Janela->SelecionarAba(TAbaSelecionada::abDocsFiscais);
            auto *Nfe = C.Janela->findChild<QLineEdit *>(u"edtDocNFE"_s);
            // Typing into an empty row ticks "Ativo"; unticked again, it warns.
            QTest::keyClicks(Nfe, C.Pasta(u"nfe"_s));
            auto *Ativo = C.Janela->findChild<QCheckBox *>(u"chkDocNFE"_s);
            QVERIFY(Ativo->isChecked());
            Ativo->setChecked(false);
            break;
        }
        }
        TCaixaMensagem::LimparRoteiro();
        TCaixaMensagem::ProximaResposta(Resposta);
        C.Janela->btnSalvarClick();
        // The whole text is compared: heading, one "- " line for the warning, then the question. A
        // second, unexpected warning would change the text and fail the test.
        QStringList Esperadas{Caixa(TTipo::Pergunta, u"Atenção:\r\n\r\n- "_s + aviso + u"\r\n\r\nSalvar mesmo assim?"_s)};
        if (Resposta)
            Esperadas << Caixa(TTipo::Informacao, u"Configurações salvas com sucesso!"_s);
        QCOMPARE(CaixasVistas(), Esperadas);
        QCOMPARE(C.Janela->result() == QDialog::Accepted, Resposta);
        QCOMPARE(C.Config(u"NOME_EMPRESA"_s), Resposta ? u"Loja Central"_s : QString());
    }
}

void TTstUiConfiguracoes::fecharPelaMoldura_cancelaSemPerguntar()
{
    TCenario C;
    TCadConfBackup &W = *C.Janela;
    C.PreencherValido();
    // close() takes the same way as the button in the window frame. Unlike Esc it asks nothing,
    // even with a filled form, and discards the edits.
    QVERIFY(W.close());
    QCOMPARE(W.result(), int(QDialog::Rejected));
    QCOMPARE(CaixasVistas(), QStringList());
    QCOMPARE(C.Config(u"NOME_EMPRESA"_s), QString());
}

// ---------------------------------------------------------------- general page

void TTstUiConfiguracoes::inteirosInvalidos_data()
{
    // The first two columns are typed text, the last two the numbers expected in the database.
    QTest::addColumn<QString>("manter");
    QTest::addColumn<QString>("porta");
    QTest::addColumn<int>("manterGravado");
    QTest::addColumn<int>("portaGravada");
    // Text that is not a number does not stop the save; 10 is stored for the number of backups and
    // 3050 for the port.
    QTest::newRow("letras") << u"abc"_s << u"abc"_s << 10 << 3050;
    QTest::newRow("vazios") << QString() << QString() << 10 << 3050;
    // "2,5" is not a whole number and falls back to 10, while " 3051 " is read as 3051 because the
    // blanks around it are ignored.
    QTest::newRow("decimal e espaços") << u"2,5"_s << u" 3051 "_s << 10 << 3051;
    // Zero and negative numbers are readable, so they are stored as typed. These two fields have
    // no range check, unlike the alarm days in opcoesConfiabilidade, where -2 becomes 3.
    QTest::newRow("zero e negativo como digitados") << u"0"_s << u"-1"_s << 0 << -1;
}

void TTstUiConfiguracoes::inteirosInvalidos()
{
    QFETCH(QString, manter);
    QFETCH(QString, porta);
    QFETCH(int, manterGravado);
    QFETCH(int, portaGravada);
    TCenario C;
    C.PreencherValido();
    C.Geral().edtGeralManterBackups->setText(manter);
    C.Geral().edtGeralGbakPorta->setText(porta);
    C.Janela->btnSalvarClick();
    QCOMPARE(C.Janela->result(), int(QDialog::Accepted));
    QCOMPARE(C.Config(u"MANTER_BACKUPS_QTD"_s).toInt(), manterGravado);
    QCOMPARE(C.Config(u"GBAK_PORTA"_s).toInt(), portaGravada);
}

// The test-restore switch and the alarm's days: shown as stored, saved as
// chosen, and read back by the next opening. Days that are not a whole
// non-negative number are stored as 3; 0 (off) is kept.
void TTstUiConfiguracoes::opcoesConfiabilidade_data()
{
    QTest::addColumn<QString>("dias");
    QTest::addColumn<bool>("testar");
    QTest::addColumn<int>("diasGravados");
    QTest::newRow("quinze, testar") << u"15"_s << true << 15;
    QTest::newRow("zero desliga") << u"0"_s << false << 0;
    QTest::newRow("espacos") << u" 4 "_s << true << 4;
    QTest::newRow("negativo") << u"-2"_s << true << 3;
    QTest::newRow("letras") << u"dez"_s << false << 3;
    QTest::newRow("decimal") << u"2,5"_s << true << 3;
    QTest::newRow("vazio") << QString() << false << 3;
}

void TTstUiConfiguracoes::opcoesConfiabilidade()
{
    QFETCH(QString, dias);
    QFETCH(bool, testar);
    QFETCH(int, diasGravados);
    // The stored values are the reverse of what the test will choose, and 9 days is a result no
    // row expects. Loading and saving are thus both visible: with testar true the row starts with
    // "N" for the restore test and "S" for the consistent copy, and has to end the other way
    // round.
    TCenario C([&](TBancoTeste &B) {
        B.Executar(u"UPDATE TB_CONFIG SET TESTAR_RESTAURACAO = '%1', ALERTA_DIAS_SEM_BACKUP = 9, "
                   "COPIA_CONSISTENTE = '%2' WHERE ID = 1"_s
                       .arg(testar ? u"N"_s : u"S"_s, testar ? u"S"_s : u"N"_s));
    });
    QCOMPARE(C.Geral().chkGeralCopiaConsistente->isChecked(), testar);
    QCOMPARE(C.Geral().chkGeralTestarRestauracao->text(), u"Testar restauração do dump (gbak -c)"_s);
    QCOMPARE(C.Geral().chkGeralTestarRestauracao->isChecked(), !testar);
    QCOMPARE(C.Geral().edtGeralAlertaDias->text(), u"9"_s);
    // The label is searched for by its text among all labels of the page, so the test does not
    // depend on an object name.
    bool TemRotulo = false;
    const auto Rotulos = C.Geral().findChildren<QLabel *>();
    for (const QLabel *R : Rotulos)
        TemRotulo = TemRotulo || R->text() == u"Alertar se não houver backup bem-sucedido há (dias)"_s;
    QVERIFY(TemRotulo);

    C.PreencherValido();
    C.Geral().chkGeralTestarRestauracao->setChecked(testar);
    C.Geral().chkGeralCopiaConsistente->setChecked(!testar);
    C.Geral().edtGeralAlertaDias->setText(dias);
    C.Janela->btnSalvarClick();
    QCOMPARE(C.Janela->result(), int(QDialog::Accepted));
    QCOMPARE(C.Config(u"TESTAR_RESTAURACAO"_s), testar ? u"S"_s : u"N"_s);
    QCOMPARE(C.Config(u"COPIA_CONSISTENTE"_s), testar ? u"N"_s : u"S"_s);
    QCOMPARE(C.Config(u"ALERTA_DIAS_SEM_BACKUP"_s).toInt(), diasGravados);

    // The next opening shows what was stored.
    C.Janela = std::make_unique<TCadConfBackup>();
    // The new window was built while the old one still existed, because the assignment deletes the
    // old one only afterwards. It reads the database anew, so what it shows was really stored.
    C.Janela->show();
    QCOMPARE(C.Geral().chkGeralTestarRestauracao->isChecked(), testar);
    QCOMPARE(C.Geral().edtGeralAlertaDias->text(), QString::number(diasGravados));
}

// The size check's switch and thresholds and the monitor's address: a new
// database shows the defaults (on, 50 %, 70 %, no address), the choices are
// saved and shown again at the next opening, the switch greys the limits.
void TTstUiConfiguracoes::verificacaoDeTamanhoEMonitoramento()
{
    TCenario C;
    // This pointer belongs to the first window and is fetched again further down, after Janela has
    // been replaced.
    TSecaoAnomalias *S = C.Geral().secGeralAnomalias;
    QVERIFY(S);
    QVERIFY(S->chkGeralAnomalias->isChecked());
    QCOMPARE(S->spnGeralAnomaliaGrupo->value(), 50);
    QCOMPARE(S->spnGeralAnomaliaTotal->value(), 70);
    QVERIFY(S->edtGeralUrlMonitoramento->text().isEmpty());

    C.PreencherValido();
    // Switching the check off greys the limits but does not discard them. setValue works on a
    // disabled field, and 40 and 85 are saved together with the "N".
    S->chkGeralAnomalias->setChecked(false);
    QVERIFY(!S->spnGeralAnomaliaGrupo->isEnabled());
    S->spnGeralAnomaliaGrupo->setValue(40);
    S->spnGeralAnomaliaTotal->setValue(85);
    // The blanks at both ends have to go, while the part from "#" on belongs to the address and
    // has to come back unchanged.
    S->edtGeralUrlMonitoramento->setText(u"  https://mon.exemplo.com/api/push/k3y#post  "_s);
    C.Janela->btnSalvarClick();
    QCOMPARE(C.Janela->result(), int(QDialog::Accepted));
    QCOMPARE(C.Config(u"ANOMALIA_ATIVA"_s), u"N"_s);
    QCOMPARE(C.Config(u"ANOMALIA_PCT_GRUPO"_s).toInt(), 40);
    QCOMPARE(C.Config(u"ANOMALIA_PCT_TOTAL"_s).toInt(), 85);
    // The address holds the monitor's token: stored protected, never in the clear.
    const QString Gravada = C.Config(u"URL_MONITORAMENTO"_s);
    QVERIFY(TProtecaoSenha::EhProtegido(Gravada));
    // Looks for the token inside the stored text, so a value that merely carries a protection mark
    // around readable text would fail.
    QVERIFY(!Gravada.contains(u"k3y"_s));
    QCOMPARE(TProtecaoSenha::Abrir(Gravada), u"https://mon.exemplo.com/api/push/k3y#post"_s);
    QCOMPARE(S->edtGeralUrlMonitoramento->maxLength(), 330);

    C.Janela = std::make_unique<TCadConfBackup>();
    C.Janela->show();
    // The earlier section was deleted with its window, so S has to be pointed at the new one
    // before it is used.
    S = C.Geral().secGeralAnomalias;
    QVERIFY(!S->chkGeralAnomalias->isChecked());
    QVERIFY(!S->spnGeralAnomaliaTotal->isEnabled());
    QCOMPARE(S->spnGeralAnomaliaGrupo->value(), 40);
    QCOMPARE(S->spnGeralAnomaliaTotal->value(), 85);
    QCOMPARE(S->edtGeralUrlMonitoramento->text(), u"https://mon.exemplo.com/api/push/k3y#post"_s);
}

// Encryption of the archives: off on a new database with the password
// fields greyed; turned on it needs a password typed the same twice and the
// user's confirmation of the warning, and the password is stored protected.
// Saved again unchanged it asks nothing; a new password asks again.
void TTstUiConfiguracoes::criptografia()
{
    const QString Aviso =
        Caixa(TTipo::Aviso, u"Sem esta senha os backups não podem ser restaurados. Guarde-a fora deste computador."_s);
    const QString Salvo = Caixa(TTipo::Informacao, u"Configurações salvas com sucesso!"_s);
    TCenario C;
    TSecaoCriptografia *S = C.Geral().secGeralCriptografia;
    QVERIFY(S);
    QCOMPARE(S->chkGeralCriptografar->text(), u"Criptografar os arquivos de backup (AES-256)"_s);
    QVERIFY(!S->chkGeralCriptografar->isChecked());
    QVERIFY(!S->edtGeralSenhaBackup->isEnabled());
    QCOMPARE(C.Config(u"CRIPTOGRAFAR_BACKUP"_s), u"N"_s);

    C.PreencherValido();
    // S is captured by reference, so this helper goes on working after S is set to the section of
    // a later window. It clears the script before saving, so it returns only the boxes of that
    // save; steps that queue an answer do their saving by hand.
    const auto Salvar = [&](const QString &ASenha, const QString &AConf) {
        S->edtGeralSenhaBackup->setText(ASenha);
        S->edtGeralSenhaBackupConf->setText(AConf);
        TCaixaMensagem::LimparRoteiro();
        C.Janela->btnSalvarClick();
        return CaixasVistas();
    };
    S->chkGeralCriptografar->setChecked(true);
    QVERIFY(S->edtGeralSenhaBackup->isEnabled());
    // An empty password is refused before the two fields are compared, and the focus goes to the
    // password.
    QCOMPARE(Salvar(QString(), QString()), QStringList{Caixa(TTipo::Aviso, u"Informe a senha dos backups criptografados."_s)});
    QCOMPARE(C.Janela->focusWidget(), static_cast<QWidget *>(S->edtGeralSenhaBackup));
    // The two entries differ only in the case of the last letter, so the comparison has to be
    // exact. This time the focus goes to the confirmation.
    QCOMPARE(Salvar(u"Cofre#2026-loja"_s, u"Cofre#2026-lojA"_s),
             QStringList{Caixa(TTipo::Aviso, u"A confirmação não confere com a senha dos backups. Digite a mesma senha "
                                             "nos dois campos."_s)});
    QCOMPARE(C.Janela->focusWidget(), static_cast<QWidget *>(S->edtGeralSenhaBackupConf));
    // The hint judges the first field, even while the confirmation is wrong. The password has 15
    // characters with capitals, small letters, digits and signs.
    QCOMPARE(S->lblGeralForcaSenha->text(), u"Senha forte"_s);

    // The warning declined: nothing saved.
    TCaixaMensagem::LimparRoteiro();
    TCaixaMensagem::ProximaResposta(false);
    S->edtGeralSenhaBackupConf->setText(u"Cofre#2026-loja"_s);
    C.Janela->btnSalvarClick();
    // value(0) gives an empty string if no box was recorded, so a missing box is reported as a
    // failed comparison instead of stopping the program.
    QCOMPARE(CaixasVistas().value(0), Aviso);
    // The box is of the warning kind and yet asks something, so the kind alone does not show that
    // the user could decline; the yes/no buttons do.
    QCOMPARE(TCaixaMensagem::Registros().value(0).Botoes, TCaixaMensagem::TBotoes::SimNao);
    QVERIFY(CaixasVistas().value(1).contains(u"não foram salvas"_s));
    // Declining the warning drops the whole save, not just the encryption: the window stays open,
    // and a second box says that nothing was saved.
    QVERIFY(C.Janela->result() != int(QDialog::Accepted));
    QCOMPARE(C.Config(u"CRIPTOGRAFAR_BACKUP"_s), u"N"_s);

    // Accepted: saved, the password protected at rest.
    TCaixaMensagem::LimparRoteiro();
    // The form is unchanged since the refusal, so the warning comes up again on the second try and
    // only the answer differs.
    TCaixaMensagem::ProximaResposta(true);
    C.Janela->btnSalvarClick();
    QCOMPARE(CaixasVistas(), (QStringList{Aviso, Salvo}));
    QCOMPARE(C.Janela->result(), int(QDialog::Accepted));
    QCOMPARE(C.Config(u"CRIPTOGRAFAR_BACKUP"_s), u"S"_s);
    const QString Gravada = C.Config(u"SENHA_BACKUP"_s);
    QVERIFY(TProtecaoSenha::EhProtegido(Gravada));
    QVERIFY(!Gravada.contains(u"Cofre"_s));
    QCOMPARE(TProtecaoSenha::Abrir(Gravada), u"Cofre#2026-loja"_s);

    // Next opening: shown as saved; saving unchanged asks nothing.
    C.Janela = std::make_unique<TCadConfBackup>();
    C.Janela->show();
    S = C.Geral().secGeralCriptografia;
    QVERIFY(S->chkGeralCriptografar->isChecked());
    QCOMPARE(S->edtGeralSenhaBackup->text(), u"Cofre#2026-loja"_s);
    QCOMPARE(S->edtGeralSenhaBackupConf->text(), u"Cofre#2026-loja"_s);
    // The password equals the stored one, so the warning is left out and only the success box
    // appears.
    QCOMPARE(Salvar(u"Cofre#2026-loja"_s, u"Cofre#2026-loja"_s), QStringList{Salvo});
    QCOMPARE(C.Janela->result(), int(QDialog::Accepted));

    // A new password asks again; turned off, nothing is asked and the stored
    // password stays.
    C.Janela = std::make_unique<TCadConfBackup>();
    C.Janela->show();
    S = C.Geral().secGeralCriptografia;
    TCaixaMensagem::LimparRoteiro();
    TCaixaMensagem::ProximaResposta(true);
    // A password that differs from the stored one counts as new, although encryption was already
    // on, and the warning returns.
    S->edtGeralSenhaBackup->setText(u"outra senha longa 1"_s);
    S->edtGeralSenhaBackupConf->setText(u"outra senha longa 1"_s);
    C.Janela->btnSalvarClick();
    QCOMPARE(CaixasVistas(), (QStringList{Aviso, Salvo}));
    QCOMPARE(TProtecaoSenha::Abrir(C.Config(u"SENHA_BACKUP"_s)), u"outra senha longa 1"_s);
    C.Janela = std::make_unique<TCadConfBackup>();
    C.Janela->show();
    S = C.Geral().secGeralCriptografia;
    // Turning encryption off greys the password but does not erase it; the checks below find "N"
    // in the switch and the last password still in its column.
    S->chkGeralCriptografar->setChecked(false);
    QVERIFY(!S->edtGeralSenhaBackup->isEnabled());
    TCaixaMensagem::LimparRoteiro();
    C.Janela->btnSalvarClick();
    QCOMPARE(CaixasVistas(), QStringList{Salvo});
    QCOMPARE(C.Config(u"CRIPTOGRAFAR_BACKUP"_s), u"N"_s);
    QCOMPARE(TProtecaoSenha::Abrir(C.Config(u"SENHA_BACKUP"_s)), u"outra senha longa 1"_s);
}

void TTstUiConfiguracoes::forcaSenha_data()
{
    // "inicio" is only the beginning of the expected hint, so the text after the rating may change
    // freely. Empty means that no hint is shown.
    QTest::addColumn<QString>("senha");
    QTest::addColumn<QString>("inicio");
    QTest::newRow("vazia") << QString() << QString();
    QTest::newRow("curta") << u"Ab1!"_s << u"Senha fraca"_s;
    // Eleven characters of one class remain weak, so length does not make up for a single class at
    // this size.
    QTest::newRow("longa de uma classe") << u"abcdefghijk"_s << u"Senha fraca"_s;
    // Eight characters with letters and digits are medium; the next row shows that twelve with
    // three classes are strong.
    QTest::newRow("oito de duas classes") << u"abcdef12"_s << u"Senha média"_s;
    QTest::newRow("doze de três classes") << u"Abcdefgh1234"_s << u"Senha forte"_s;
    // A phrase of 21 characters is strong with only small letters and blanks, so at this length
    // the classes no longer decide.
    QTest::newRow("frase de dezesseis") << u"cavalo bateria grampo"_s << u"Senha forte"_s;
    // Eight letters, capital and small, most of them accented. They count as the two letter
    // classes, giving medium, and not as signs; the length is in characters, not bytes.
    QTest::newRow("acentos contam como letras") << u"ÇÃOçãoÇÃ"_s << u"Senha média"_s;
}

void TTstUiConfiguracoes::forcaSenha()
{
    QFETCH(QString, senha);
    QFETCH(QString, inicio);
    const QString Dica = TSecaoCriptografia::ForcaSenha(senha);
    // Any text starts with an empty string, so startsWith alone would accept every hint for the
    // empty password. That row is checked with isEmpty instead.
    QVERIFY2(inicio.isEmpty() ? Dica.isEmpty() : Dica.startsWith(inicio), qPrintable(Dica));
}

// Left as they were, the two columns are not written: a value stored by
// someone else while the window is open stays.
void TTstUiConfiguracoes::opcoesConfiabilidade_intocadasNaoSaoGravadas()
{
    TCenario C;
    C.PreencherValido();
    // The change is made between opening and saving. A save that wrote the complete row would put
    // back the values loaded earlier, and the two comparisons at the end would fail.
    C.Banco.Executar(u"UPDATE TB_CONFIG SET TESTAR_RESTAURACAO = 'S', ALERTA_DIAS_SEM_BACKUP = 21 WHERE ID = 1"_s);
    C.Janela->btnSalvarClick();
    QCOMPARE(C.Janela->result(), int(QDialog::Accepted));
    QCOMPARE(C.Config(u"TESTAR_RESTAURACAO"_s), u"S"_s);
    QCOMPARE(C.Config(u"ALERTA_DIAS_SEM_BACKUP"_s).toInt(), 21);
}

void TTstUiConfiguracoes::procurar_data()
{
    QTest::addColumn<QString>("botao");
    QTest::addColumn<QString>("campo");
    QTest::addColumn<QString>("textoAntes");
    QTest::addColumn<int>("tipo");
    QTest::addColumn<QString>("titulo");
    QTest::addColumn<QString>("inicial");
    QTest::addColumn<QString>("filtro");
    // The dialog kinds are turned into int because the column "tipo" is declared as int.
    const int Pasta = static_cast<int>(TDialogos::TTipo::Pasta);
    const int Arquivo = static_cast<int>(TDialogos::TTipo::AbrirArquivo);
    QTest::newRow("pasta temporária") << u"btnGeralPastaTemp"_s << u"edtGeralPastaTemp"_s << u"/tmp/antes"_s << Pasta
                                      << u"Selecionar pasta"_s << u"/tmp/antes"_s << QString();
    // With an empty field the picker needs a starting place and takes /usr/bin; the next row shows
    // that a filled field is used as it stands. The filter is a list of label and pattern in turn,
    // separated by "|".
    QTest::newRow("gbak vazio começa em /usr/bin")
        << u"btnGeralGbakPath"_s << u"edtGeralGbakPath"_s << QString() << Arquivo << u"Localizar gbak do Firebird"_s
        << u"/usr/bin"_s << u"gbak|gbak|Todos|*"_s;
    QTest::newRow("gbak preenchido") << u"btnGeralGbakPath"_s << u"edtGeralGbakPath"_s << u"/opt/fb/bin/gbak"_s
                                     << Arquivo << u"Localizar gbak do Firebird"_s << u"/opt/fb/bin/gbak"_s
                                     << u"gbak|gbak|Todos|*"_s;
    QTest::newRow("banco") << u"btnGeralGbakBanco"_s << u"edtGeralGbakBanco"_s << u"/dados/erp.fdb"_s << Arquivo
                           << u"Localizar arquivo do banco de dados"_s << u"/dados/erp.fdb"_s
                           << u"Banco Firebird|*.fdb;*.gdb|Todos|*.*"_s;
    // For rclone the picker gets no title of its own, so an empty one is expected.
    QTest::newRow("rclone") << u"btnGeralRclonePath"_s << u"edtGeralRclonePath"_s << u"/usr/bin/rclone"_s << Arquivo
                            << QString() << u"/usr/bin/rclone"_s << u"rclone|rclone|Todos|*"_s;
}

void TTstUiConfiguracoes::procurar()
{
    QFETCH(QString, botao);
    QFETCH(QString, campo);
    QFETCH(QString, textoAntes);
    QFETCH(int, tipo);
    QFETCH(QString, titulo);
    QFETCH(QString, inicial);
    QFETCH(QString, filtro);
    TCenario C;
    auto *Botao = C.Janela->findChild<QPushButton *>(botao);
    auto *Campo = C.Janela->findChild<QLineEdit *>(campo);
    QVERIFY(Botao && Campo);
    // The field is filled before the click because the picker takes its starting place from it.
    Campo->setText(textoAntes);

    // Cancelled: nothing changes.
    TDialogos::ProximaResposta(QString());
    QTest::mouseClick(Botao, Qt::LeftButton);
    QCOMPARE(Campo->text(), textoAntes);
    // Confirmed: the choice replaces the text.
    TDialogos::ProximaResposta(u"/escolhido/aqui"_s);
    QTest::mouseClick(Botao, Qt::LeftButton);
    QCOMPARE(Campo->text(), u"/escolhido/aqui"_s);

    // Both openings are recorded, the cancelled one included, so the count is 2. The first is
    // examined because it began with the text given by the row.
    const auto Regs = TDialogos::Registros();
    QCOMPARE(Regs.size(), 2);
    QCOMPARE(static_cast<int>(Regs.at(0).Tipo), tipo);
    QCOMPARE(Regs.at(0).Titulo, titulo);
    QCOMPARE(Regs.at(0).Inicial, inicial);
    QCOMPARE(Regs.at(0).Filtro, filtro);
}

void TTstUiConfiguracoes::rotulosDaPlataforma()
{
    TCenario C;
    QStringList Textos;
    const auto Rotulos = C.Janela->findChildren<QLabel *>();
    for (const QLabel *L : Rotulos)
        Textos << L->text();
    QVERIFY(Textos.contains(u"Caminho do gbak:"_s));
    QVERIFY(Textos.contains(u"Caminho do rclone:"_s));
    // Looks through the labels of all pages at once. On failure the joined text is printed, so the
    // wrong label can be read from the output.
    QVERIFY2(!Textos.join(u'|').contains(u".exe"_s), qPrintable(Textos.join(u'|')));
}

// At the window's size the general page scrolls only up and down: no
// horizontal bar, and no hint or button cut at the right edge.
void TTstUiConfiguracoes::paginaGeralCabeNaJanela()
{
    // The two pages that scroll (the destinations page with a server panel
    // open) fit the window's width.
    TCenario C;
    // The checks below measure real positions, so the window gets a fixed size and must have been
    // shown before its layout can be trusted.
    C.Janela->resize(920, 680);
    QVERIFY(QTest::qWaitForWindowExposed(C.Janela.get()));
    C.Destinos().Painel(1).Ativo->click();
    // The type is found by its text, not by its number, and opens the panel with the server
    // fields, the wide form of this page.
    C.Destinos().Painel(1).Tipo->setCurrentIndex(C.Destinos().Painel(1).Tipo->findText(u"FTP/SFTP"_s));
    // The destinations page is not the current one, so isVisible would be false. isVisibleTo asks
    // whether the panel would show once its page does.
    QVERIFY(C.Destinos().Painel(1).Ftp->isVisibleTo(&C.Destinos()));
    // The widest state of the general page: the hint beside the password.
    C.Geral().lblGeralSenhaIlegivel->show();
    for (int Aba : {0, 1}) {
        C.Janela->SelecionarAba(static_cast<TAbaSelecionada>(Aba));
        QWidget *Pagina = Aba == 0 ? static_cast<QWidget *>(&C.Geral()) : static_cast<QWidget *>(&C.Destinos());
        auto *Rolagem = Pagina->findChild<QScrollArea *>();
        QVERIFY(Rolagem && Rolagem->isVisible());
        // Selecting a page only schedules its layout; the pending events must run before widths
        // and scroll bars mean anything.
        QCoreApplication::processEvents();
        QVERIFY2(!Rolagem->horizontalScrollBar()->isVisible(),
                 qPrintable(u"aba %1: conteúdo %2 px, visível %3 px"_s.arg(Aba)
                                .arg(Rolagem->widget()->minimumSizeHint().width())
                                .arg(Rolagem->viewport()->width())));
        // The visible part is taken from the viewport, which leaves out the space of the vertical
        // scroll bar.
        const QRect Visivel = Rolagem->viewport()->rect();
        const auto Controles = Rolagem->widget()->findChildren<QWidget *>();
        // A missing scroll bar does not prove that nothing is cut, so buttons and labels are
        // measured one by one. Hidden ones are passed over because their place is not settled.
        for (const QWidget *W : Controles) {
            if (!W->isVisible() || !(qobject_cast<const QPushButton *>(W) || qobject_cast<const QLabel *>(W)))
                continue;
            // The position is converted to the viewport's coordinates, since the controls sit in
            // nested parents. right() is the last pixel inside a rectangle, so for a viewport 900
            // wide the limit is 899 and a control ending exactly there still fits.
            const QRect R(W->mapTo(Rolagem->viewport(), QPoint(0, 0)), W->size());
            QVERIFY2(R.right() <= Visivel.right(),
                     qPrintable(W->objectName() + u" "_s + W->property("text").toString()));
        }
    }
}

// The sections at the end of the general page (size check, monitoring,
// encryption) put their fields in the page's one field column.
void TTstUiConfiguracoes::paginaGeralCamposAlinhados()
{
    TCenario C;
    C.Janela->resize(920, 680);
    QVERIFY(QTest::qWaitForWindowExposed(C.Janela.get()));
    TPaginaGeral &G = C.Geral();
    QCoreApplication::processEvents();
    // The sections are widgets of their own, so x() would be counted from different parents.
    // Mapping the left edge to the page makes the values comparable.
    const auto Esquerda = [&G](const QWidget *ACampo) { return ACampo->mapTo(&G, QPoint(0, 0)).x(); };
    // The company field sets the column that the fields of the later sections have to share.
    const int Coluna = Esquerda(G.edtGeralEmpresa);
    const QList<const QWidget *> Campos{G.edtGeralRcloneRemote, G.secGeralAnomalias->chkGeralAnomalias,
                                        G.secGeralAnomalias->spnGeralAnomaliaGrupo,
                                        G.secGeralAnomalias->edtGeralUrlMonitoramento,
                                        G.secGeralCriptografia->chkGeralCriptografar,
                                        G.secGeralCriptografia->edtGeralSenhaBackup};
    for (const QWidget *W : Campos)
        QVERIFY2(Esquerda(W) == Coluna, qPrintable(u"%1 em x = %2, campos em x = %3"_s.arg(W->objectName())
                                                       .arg(Esquerda(W))
                                                       .arg(Coluna)));
}

// Both stored passwords show their characters as "*".
void TTstUiConfiguracoes::senhasMostradasIgual()
{
    TCenario C;
    // Covers four fields: the gbak password, the e-mail password, and the backup password with its
    // confirmation.
    for (const QString &Nome :
         {u"edtGeralGbakSenha"_s, u"edtEmailSenha"_s, u"edtGeralSenhaBackup"_s, u"edtGeralSenhaBackupConf"_s}) {
        auto *Campo = C.Janela->findChild<QLineEdit *>(Nome);
        QVERIFY2(Campo, qPrintable(Nome));
        Campo->setText(u"abc"_s);
        QCOMPARE(Campo->echoMode(), QLineEdit::Password);
        // The mask character comes from the widget style, so the echo mode alone would not
        // guarantee "*"; displayText gives what is really drawn.
        QCOMPARE(Campo->displayText(), u"***"_s);
    }
}

void TTstUiConfiguracoes::senhaIlegivel_pedeDeNovo()
{
    // Uses the page without its window, because the flag that says "this password could not be
    // read" is passed directly to Preencher.
    TBancoTeste Banco;
    Banco.Dm().CarregarConfig();
    TRowSet &Config = Banco.Dm().cdsConfig;
    Config.First();
    // The text goes straight into the loaded row set, so CarregarConfig has to come first and the
    // cursor must stand on the record.
    Config.SetValor(u"GBAK_SENHA"_s, u"lixo"_s);
    Config.Post();

    TPaginaGeral Pagina;
    Pagina.show();
    // With true the page ignores the stored text, leaves the field empty and shows the hint. With
    // false, as in the second call below, the same text is shown as an ordinary password and the
    // hint is off.
    Pagina.Preencher(Config, true);
    QCOMPARE(Pagina.edtGeralGbakSenha->text(), QString());
    QVERIFY(Pagina.lblGeralSenhaIlegivel->isVisible());
    QCOMPARE(Pagina.lblGeralSenhaIlegivel->text(), u"(digite a senha novamente)"_s);
    QCOMPARE(Pagina.lblGeralSenhaIlegivel->palette().color(QPalette::WindowText), QColor(0xAF, 0x8F, 0x8F));
    QCOMPARE(Pagina.edtGeralGbakSenha->echoMode(), QLineEdit::Password);

    // Typing takes the hint away. Real key events are sent, as setText would not count as an edit
    // by the user.
    QTest::keyClicks(Pagina.edtGeralGbakSenha, u"nova"_s);
    QVERIFY(!Pagina.lblGeralSenhaIlegivel->isVisible());

    Pagina.Preencher(Config, false);
    QCOMPARE(Pagina.edtGeralGbakSenha->text(), u"lixo"_s);
    QVERIFY(!Pagina.lblGeralSenhaIlegivel->isVisible());
}

// ---------------------------------------------------------------- validation and saving

void TTstUiConfiguracoes::validacao_data()
{
    // A value of -1 in "aba" marks a form that must be saved. An empty "foco" means that the focus
    // is not checked for that row.
    QTest::addColumn<int>("caso");
    QTest::addColumn<int>("aba");
    QTest::addColumn<QString>("mensagem");
    QTest::addColumn<QString>("foco");
    QTest::newRow("empresa em branco") << 0 << 0 << u"Informe o nome da empresa."_s << u"edtGeralEmpresa"_s;
    QTest::newRow("sem pasta temporária") << 1 << 0 << u"Informe a pasta temporária de backup."_s << u"edtGeralPastaTemp"_s;
    // Two things are missing, but only the first is reported: the check stops at the destination
    // and does not get to the weekday.
    QTest::newRow("sem destino e sem dia: só o destino") << 2 << 1 << u"Configure ao menos um destino de backup ativo."_s
                                                        << QString();
    QTest::newRow("sem dia") << 3 << 2 << u"Selecione ao menos um dia da semana para o backup."_s << QString();
    QTest::newRow("sem horário") << 4 << 2 << u"Adicione ao menos um horário de backup."_s << QString();
    QTest::newRow("pasta do banco do ERP com barra final")
        << 5 << 0 << u"A pasta temporária não pode ser a pasta do banco de dados do ERP."_s << u"edtGeralPastaTemp"_s;
    QTest::newRow("pasta de destino ativo por outro caminho")
        << 6 << 0 << u"A pasta temporária não pode ser a mesma de um destino de backup."_s << u"edtGeralPastaTemp"_s;
    QTest::newRow("pasta de destino inativo passa") << 7 << -1 << QString() << QString();
    // Folders inside a backed-up folder ("{dir}" is the scenario's folder).
    QTest::newRow("pasta temporária dentro de pasta do ERP")
        << 8 << 0 << u"A pasta temporária não pode ficar dentro de uma pasta incluída no backup ({dir}/erp2)."_s
        << u"edtGeralPastaTemp"_s;
    QTest::newRow("destino dentro de pasta do ERP")
        << 9 << 1 << u"O destino {dir}/erp2/backups não pode ficar dentro de uma pasta incluída no backup ({dir}/erp2)."_s
        << QString();
    // The message names the folder as it is stored, by its link, although the comparison has to
    // follow the link to its target.
    QTest::newRow("pasta do ERP por um link")
        << 10 << 0 << u"A pasta temporária não pode ficar dentro de uma pasta incluída no backup ({dir}/link)."_s
        << u"edtGeralPastaTemp"_s;
    QTest::newRow("dentro de pasta sem subpastas passa") << 11 << -1 << QString() << QString();
    QTest::newRow("destino dentro de documentos fiscais")
        << 12 << 1 << u"O destino {dir}/nfe/bk não pode ficar dentro de uma pasta incluída no backup ({dir}/nfe)."_s
        << QString();
    // Half of a surrogate pair has no UTF-8 form; every real character has one.
    QTest::newRow("caractere que o banco não guarda")
        << 13 << 0 << u"O campo \"Nome da empresa\" contém caracteres que não podem ser gravados. Corrija o texto: Loja "_s + QChar(0xD83D)
        << u"edtGeralEmpresa"_s;
    // Saved without complaint: only text that cannot be stored is refused, not text from other
    // scripts.
    QTest::newRow("nome fora do Latin-1 passa") << 14 << -1 << QString() << QString();
}

void TTstUiConfiguracoes::validacao()
{
    QFETCH(int, caso);
    QFETCH(int, aba);
    QFETCH(QString, mensagem);
    QFETCH(QString, foco);
    TCenario C;
    C.PreencherValido();
    // A stored folder of the group "Documentos".
    const auto Pasta = [&C](const QString &ANome, const QString &ASubpastas) {
        // Despite its name this helper does two things: it stores the folder as part of the backup
        // and creates it on disk. The row is written with the window already open, so validation
        // has to take the folders from a later read.
        C.Banco.Executar(u"INSERT INTO TB_PASTAS (ID_GRUPO, CAMINHO, INCLUIR_SUBPASTAS, FILTRO_EXTENSAO, ATIVO) "
                         "SELECT ID, '%1', '%2', '', 'S' FROM TB_GRUPOS_PASTA WHERE NOME = 'Documentos'"_s
                             .arg(C.Dir.filePath(ANome), ASubpastas));
        C.Pasta(ANome);
    };
    // Start from another page, so the switch is seen.
    C.Janela->SelecionarAba(TAbaSelecionada::abEmail);
    // Each case spoils the valid form in one place, so the single expected message can be traced
    // to it. Case 2 spoils two, to show which is reported.
    switch (caso) {
    case 0:
        // A name of blanks counts as missing.
        C.Geral().edtGeralEmpresa->setText(u"   "_s);
        break;
    case 1:
        C.Geral().edtGeralPastaTemp->setText(u" "_s);
        break;
    case 2:
        // The destination was switched on by PreencherValido, so this click switches it off.
        C.Destinos().Painel(1).Ativo->click();
        C.Agenda().Dia(1)->setChecked(false);
        break;
    case 3:
        C.Agenda().Dia(1)->setChecked(false);
        break;
    case 4:
        // The button removes the current row, so the only time has to be selected first.
        C.Agenda().grdHorarios->setCurrentCell(0, 0);
        QTest::mouseClick(C.Agenda().btnDelHorario, Qt::LeftButton);
        break;
    case 5:
        // Database file and temporary folder share the folder "erp", written once with a trailing
        // slash; a plain text comparison would take them for different folders.
        C.Geral().edtGeralGbakBanco->setText(C.Pasta(u"erp"_s) + u"/DADOS.FDB"_s);
        C.Geral().edtGeralPastaTemp->setText(C.Pasta(u"erp"_s) + u"/"_s);
        break;
    case 6: {
        // The destination is reached through a link: same folder, other text.
        const QString Link = C.Dir.filePath(u"atalho"_s);
        // The temporary folder gets the link "atalho" to destination 1. A second active
        // destination with another folder is added as well, so the match has to be found among
        // several.
        QVERIFY(QFile::link(C.Pasta(u"destino1"_s), Link));
        C.Destinos().Painel(2).Ativo->click();
        C.Destinos().Painel(2).Tipo->setCurrentIndex(0);
        C.Destinos().Painel(2).Caminho->setText(C.Pasta(u"outro"_s));
        C.Geral().edtGeralPastaTemp->setText(Link + u"/"_s);
        break;
    }
    case 7:
        // Here the temporary folder really is the folder of destination 3. Since that destination
        // is not active the form passes.
        C.Geral().edtGeralPastaTemp->setText(C.Pasta(u"destino3"_s));
        C.Destinos().Painel(3).Caminho->setText(C.Pasta(u"destino3"_s));
        break;
    case 8:
        Pasta(u"erp2"_s, u"S"_s);
        C.Geral().edtGeralPastaTemp->setText(C.Pasta(u"erp2/trabalho"_s));
        break;
    case 9:
        Pasta(u"erp2"_s, u"S"_s);
        C.Destinos().Painel(1).Caminho->setText(C.Pasta(u"erp2/backups"_s));
        break;
    case 10:
        // The link has to exist before the helper is called. The other way round the helper would
        // create an ordinary folder of that name and the link could not be made.
        QVERIFY(QFile::link(C.Pasta(u"real"_s), C.Dir.filePath(u"link"_s)));
        Pasta(u"link"_s, u"S"_s);
        // Lies in "real/trabalho", which by its text is not inside the stored "link"; only the
        // resolved path shows it.
        C.Geral().edtGeralPastaTemp->setText(C.Pasta(u"real/trabalho"_s));
        break;
    case 11:
        // The folder is included without its subfolders, so a working folder one level below is
        // not part of the backup and is allowed.
        Pasta(u"erp2"_s, u"N"_s);
        C.Geral().edtGeralPastaTemp->setText(C.Pasta(u"erp2/trabalho"_s));
        break;
    case 12:
        // The table already has a row for this document type, so it is updated rather than
        // inserted.
        C.Banco.Executar(u"UPDATE TB_PASTAS_DOCS SET CAMINHO = '%1', ATIVO = 'S' WHERE TIPO = 'NFE'"_s.arg(C.Pasta(u"nfe"_s)));
        C.Destinos().Painel(1).Caminho->setText(C.Pasta(u"nfe/bk"_s));
        break;
    case 13:
        C.Geral().edtGeralEmpresa->setText(u"Loja "_s + QChar(0xD83D));
        break;
    case 14:
        C.Geral().edtGeralEmpresa->setText(u"Ñandú ☃ 日本 😀"_s);
        break;
    }
    // The folder name is different at each run, so the placeholder can be filled in only here.
    mensagem.replace(u"{dir}"_s, C.Dir.path());
    C.Janela->btnSalvarClick();
    if (aba < 0) {
        QCOMPARE(CaixasVistas(), QStringList{Caixa(TTipo::Informacao, u"Configurações salvas com sucesso!"_s)});
        QCOMPARE(C.Janela->result(), int(QDialog::Accepted));
        return;
    }
    // Comparing the whole list requires that exactly one box came up; a second message after the
    // first would fail.
    QCOMPARE(CaixasVistas(), QStringList{Caixa(TTipo::Aviso, mensagem)});
    QCOMPARE(static_cast<int>(C.Janela->AbaAtual()), aba);
    if (!foco.isEmpty()) {
        // focusWidget can be null, so it is checked before its name is read.
        QVERIFY(C.Janela->focusWidget());
        QCOMPARE(C.Janela->focusWidget()->objectName(), foco);
    }
    QVERIFY(C.Janela->isVisible());
    QVERIFY(C.Janela->result() != QDialog::Accepted);
    // Neither the settings nor the log may show a trace of a refused save.
    QCOMPARE(C.Config(u"NOME_EMPRESA"_s), QString());
    QCOMPARE(C.ContarLogsSalvos(), 0);
}

void TTstUiConfiguracoes::salvar_gravaSoColunasAlteradasELogaUmaVez()
{
    TCenario C;
    C.PreencherValido();
    // Written by someone else while the window is open: columns the user
    // did not touch must keep it.
    C.Banco.Executar(u"UPDATE TB_CONFIG SET RCLONE_REMOTE = 'fora:pasta', GBAK_HOST = 'servidor' WHERE ID = 1"_s);
    // Limited to the column's 18 characters, blanks around it are not stored.
    C.Geral().edtGeralCnpj->setText(u" 12.345.678/0001-9"_s);
    // The box is changed on purpose, so the save has a column to write beside those that were
    // altered from outside.
    C.Geral().chkGeralVerificarZip->setChecked(false);

    QTest::mouseClick(C.Janela->findChild<QPushButton *>(u"btnSalvar"_s), Qt::LeftButton);
    QCOMPARE(CaixasVistas(), QStringList{Caixa(TTipo::Informacao, u"Configurações salvas com sucesso!"_s)});
    QCOMPARE(C.Janela->result(), int(QDialog::Accepted));
    QCOMPARE(C.Config(u"NOME_EMPRESA"_s), u"Loja Central"_s);
    // setText cuts at this length. The leading blank and the 17 characters after it come to
    // exactly 18, so nothing was cut and the blank went only on saving.
    QCOMPARE(C.Geral().edtGeralCnpj->maxLength(), 18);
    QCOMPARE(C.Config(u"CNPJ_EMPRESA"_s), u"12.345.678/0001-9"_s);
    QCOMPARE(C.Config(u"VERIFICAR_ZIP"_s), u"N"_s);
    // These two were changed behind the window's back and not touched in it, so the outside values
    // must have survived the save.
    QCOMPARE(C.Config(u"RCLONE_REMOTE"_s), u"fora:pasta"_s);
    QCOMPARE(C.Config(u"GBAK_HOST"_s), u"servidor"_s);
    QCOMPARE(C.ContarLogsSalvos(), 1);
    // Nulls are turned into 0 because one null would empty the joined text. The 0 therefore says
    // that the log entry belongs to no backup run.
    QCOMPARE(C.Banco.Valor(u"SELECT NIVEL || ' ' || CATEGORIA || ' ' || COALESCE(ID_HISTORICO, 0) FROM TB_LOGS "
                           "WHERE MENSAGEM = 'Configurações salvas pelo usuário.'"_s)
                 .toString(),
             u"INFO SISTEMA 0"_s);
}

void TTstUiConfiguracoes::salvar_filtroInvalidoMostraPastas()
{
    // The folder is inserted before the window opens, so that it is in the list when its group is
    // selected.
    TCenario C([](TBancoTeste &B) {
        B.Executar(u"INSERT INTO TB_PASTAS (ID_GRUPO, CAMINHO, INCLUIR_SUBPASTAS, FILTRO_EXTENSAO, ATIVO) "
                   "SELECT ID, '/erp/sistema', 'S', '', 'S' FROM TB_GRUPOS_PASTA WHERE NOME = 'Sistema'"_s);
    });
    C.PreencherValido();
    C.Janela->SelecionarAba(TAbaSelecionada::abPastas);
    auto *Grupos = C.Janela->findChild<QListWidget *>(u"lbxGrupos"_s);
    auto *Filtro = C.Janela->findChild<QLineEdit *>(u"edtPastaFiltro"_s);
    QVERIFY(Grupos && Filtro);
    // Only the beginning of the entry is compared, so text after the group name does not matter;
    // the size check makes sure that a single group matched.
    const auto Sistema = Grupos->findItems(u"Sistema"_s, Qt::MatchStartsWith);
    QCOMPARE(Sistema.size(), 1);
    // Selecting the group brings its folder into the fields, so the filter typed next belongs to
    // /erp/sistema.
    Grupos->setCurrentItem(Sistema.first());
    // Two patterns separated by ";". The first is good, the second lacks its closing bracket, and
    // the message has to name only "[abc".
    Filtro->setText(u"*.xml;[abc"_s);
    // Leaves the page before saving. The check has to find the error on a page not shown and bring
    // that page back.
    C.Janela->SelecionarAba(TAbaSelecionada::abGeral);

    C.Janela->btnSalvarClick();
    QCOMPARE(CaixasVistas(), QStringList{Caixa(TTipo::Aviso, u"Filtro inválido na pasta /erp/sistema: [abc"_s)});
    QCOMPARE(C.Janela->AbaAtual(), TAbaSelecionada::abPastas);
    QCOMPARE(C.Janela->findChild<QLabel *>(u"lblTitulo"_s)->text(), u"Pastas do ERP"_s);
    // The typed filter is still there to be corrected, with the focus on it.
    QCOMPARE(Filtro->text(), u"*.xml;[abc"_s);
    QCOMPARE(C.Janela->focusWidget(), static_cast<QWidget *>(Filtro));
    QVERIFY(C.Janela->result() != QDialog::Accepted);
    QCOMPARE(C.Config(u"NOME_EMPRESA"_s), QString());
}

void TTstUiConfiguracoes::salvar_falhaMantemJanelaEValores_data()
{
    // The failure is placed once at the start and once at the end of the settings' transaction, so
    // that the undo is tested with nothing written and with nearly everything written.
    QTest::addColumn<bool>("ultimo");
    QTest::newRow("primeiro comando") << false;
    QTest::newRow("último comando") << true;
}

void TTstUiConfiguracoes::salvar_falhaMantemJanelaEValores()
{
    QFETCH(bool, ultimo);
    // Edits on every page, so the save writes into every settings table.
    const auto Editar = [](TCenario &AC) {
        // The folders used here really exist, so no "folder does not exist" question gets in the
        // way of the save.
        AC.PreencherValido();
        AC.Geral().edtGeralRcloneNome->setText(u"Cliente 7"_s);
        AC.Janela->SelecionarAba(TAbaSelecionada::abPastas);
        auto *Grade = AC.Janela->findChild<QTableWidget *>(u"grdPastas"_s);
        // The table takes ownership of the new item and frees the one it replaces.
        Grade->setItem(0, 0, new QTableWidgetItem(AC.Pasta(u"docs"_s)));
        AC.Janela->SelecionarAba(TAbaSelecionada::abDocsFiscais);
        AC.Janela->findChild<QLineEdit *>(u"edtDocNFE"_s)->setText(AC.Pasta(u"nfe"_s));
        AC.Janela->findChild<QCheckBox *>(u"chkDocNFE"_s)->setChecked(true);
        // Unticking the third group makes the save change the table of groups as well.
        AC.Janela->findChild<QListWidget *>(u"lbxGrupos"_s)->item(2)->setCheckState(Qt::Unchecked);
        TCaixaMensagem::LimparRoteiro();
    };
    // How many statements a whole save takes (the last one is the log entry,
    // written after the settings' transaction).
    int Comandos = 0;
    {
        TCenario Medida;
        Editar(Medida);
        // The failure is set so far away that no save reaches it; setting it serves only to have
        // the commands counted.
        Medida.Banco.Dm().DefinirFalhaNoComando(1000000);
        Medida.Janela->btnSalvarClick();
        QCOMPARE(CaixasVistas(), QStringList{Caixa(TTipo::Informacao, u"Configurações salvas com sucesso!"_s)});
        // The count is read before the failure is put back to 0.
        Comandos = Medida.Banco.Dm().ComandosContados();
        Medida.Banco.Dm().DefinirFalhaNoComando(0);
        // Guards the measurement: if the save took only a few commands, the "last" one would
        // hardly differ from the first and the second row would prove little.
        QVERIFY(Comandos > 8);
    }

    TCenario C;
    Editar(C);
    // Taken after the edits, which so far exist only in the window, and before the save that is
    // going to fail.
    const QString Antes = C.Retrato();
    // The reads of the validation come first; the first write is the
    // general page's update, the last one the e-mail page's.
    C.Banco.Dm().DefinirFalhaNoComando(ultimo ? Comandos - 1 : 1);
    // If a whole save counts 12 commands, number 12 is the log entry and number 11 the last one
    // inside the transaction. A failure at 11 therefore has to undo the ten before it.
    C.Janela->btnSalvarClick();
    const QStringList Vistas = CaixasVistas();
    QCOMPARE(Vistas.size(), 1);
    // The start of the text shows the error kind and the database's own message; the rest in
    // between is left open.
    QVERIFY2(Vistas.at(0).startsWith(u"erro: Erro ao salvar configurações:\r\nFalha simulada"_s), qPrintable(Vistas.at(0)));
    QVERIFY(Vistas.at(0).endsWith(u"Nenhuma alteração foi gravada."_s));
    QVERIFY(C.Janela->isVisible());
    QVERIFY(C.Janela->result() != QDialog::Accepted);
    // The stored tables are unchanged to the last column, while the checks that follow find the
    // edits still in the window, ready for another try.
    QCOMPARE(C.Retrato(), Antes);
    QCOMPARE(C.Geral().edtGeralRcloneNome->text(), u"Cliente 7"_s);
    QCOMPARE(C.Agenda().Horarios(), QStringList{u"08:00"_s});
    QVERIFY(C.Agenda().Dia(1)->isChecked());
    QCOMPARE(C.ContarLogsSalvos(), 0);

    // A second try with the database back writes everything.
    TCaixaMensagem::LimparRoteiro();
    // The failure is not switched off here. The second try succeeds because the simulated failure
    // strikes once.
    C.Janela->btnSalvarClick();
    QCOMPARE(CaixasVistas(), QStringList{Caixa(TTipo::Informacao, u"Configurações salvas com sucesso!"_s)});
    QCOMPARE(C.Config(u"RCLONE_NOME_CLIENTE"_s), u"Cliente 7"_s);
    // The retry wrote one schedule row and one folder, so the failed attempt left no leftovers
    // that could have doubled them.
    QCOMPARE(C.AgendaGravada(), u"1:8:0:S"_s);
    QCOMPARE(C.Banco.Valor(u"SELECT COUNT(*) FROM TB_PASTAS"_s).toInt(), 1);
    QCOMPARE(C.Banco.Valor(u"SELECT ATIVO FROM TB_PASTAS_DOCS WHERE TIPO = 'NFE'"_s).toString(), u"S"_s);
    QCOMPARE(C.ContarLogsSalvos(), 1);
}

void TTstUiConfiguracoes::backupAgora_data()
{
    QTest::addColumn<bool>("emExecucao");
    QTest::addColumn<bool>("valido");
    QTest::addColumn<bool>("resposta");
    QTest::addColumn<QStringList>("caixas");
    QTest::addColumn<int>("iniciados");
    const QString Pergunta = Caixa(TTipo::Pergunta, u"Deseja executar o backup agora?\r\nAs configurações atuais serão salvas "
                                                    "antes da execução."_s);
    // The running backup is reported before the question is asked, so the prepared "yes" plays no
    // part in this row.
    QTest::newRow("já em execução") << true << true << true
                                    << QStringList{Caixa(TTipo::Aviso, u"Um backup já está em execução."_s)} << 0;
    QTest::newRow("usuário recusa") << false << true << false << QStringList{Pergunta} << 0;
    // The question comes before validation: the user agrees first, and then learns that the form
    // is incomplete.
    QTest::newRow("validação falha")
        << false << false << true
        << QStringList{Pergunta, Caixa(TTipo::Aviso, u"Informe o nome da empresa."_s)} << 0;
    // Two notices follow the question, one for the save and one for the start.
    QTest::newRow("salva e inicia")
        << false << true << true
        << QStringList{Pergunta, Caixa(TTipo::Informacao, u"Configurações salvas com sucesso!"_s),
                       Caixa(TTipo::Informacao, u"Backup iniciado! Acompanhe o andamento no Histórico."_s)}
        << 1;
}

void TTstUiConfiguracoes::backupAgora()
{
    QFETCH(bool, emExecucao);
    QFETCH(bool, valido);
    QFETCH(bool, resposta);
    QFETCH(QStringList, caixas);
    QFETCH(int, iniciados);
    TCenario C;
    C.PreencherValido();
    if (!valido)
        C.Geral().edtGeralEmpresa->clear();
    // Set after the window is open; the fake engine reads the flag at the moment the button is
    // pressed.
    C.EmExecucao = emExecucao;
    TCaixaMensagem::ProximaResposta(resposta);
    QTest::mouseClick(C.Janela->findChild<QPushButton *>(u"btnBackupAgora"_s), Qt::LeftButton);
    QCOMPARE(CaixasVistas(), caixas);
    QCOMPARE(C.Iniciados, iniciados);
    // The window stays open in every case.
    QVERIFY(C.Janela->isVisible());
    QVERIFY(C.Janela->result() != QDialog::Accepted);
    // The name is stored only in the row that starts a backup. In the refused rows the form was
    // filled too, but nothing may have been written.
    QCOMPARE(C.Config(u"NOME_EMPRESA"_s), iniciados ? u"Loja Central"_s : QString());

    // "Backup Agora" saves on its own, so a later cancel can only throw away edits made after it.
    if (iniciados) {
        // Cancelling afterwards does not undo the save.
        TCaixaMensagem::ProximaResposta(true);
        C.Janela->btnCancelarClick();
        QCOMPARE(C.Janela->result(), int(QDialog::Rejected));
        QCOMPARE(C.Config(u"NOME_EMPRESA"_s), u"Loja Central"_s);
    }
}

void TTstUiConfiguracoes::backupAgora_motorDoProcesso()
{
    // The engine is created before the scenario, so it still exists while the window is closed and
    // the run ends.
    TSvcBackup Motor;
    // The window takes its engine from this global pointer when no fake is set. It is replaced for
    // the test and put back after the scenario is gone.
    TSvcBackup *Anterior = SvcBackup;
    SvcBackup = &Motor;
    QSemaphore Fim;
    // Called at the end of a run, which happens on another thread; a semaphore can be released
    // from there without further locking. The run's result is ignored, so the test does not claim
    // that the backup succeeded.
    Motor.SetOnFim([&Fim](int, bool) { Fim.release(); });
    {
        // No preparation, and no fake engine.
        TCenario C({}, false);
        C.PreencherValido();
        TCaixaMensagem::ProximaResposta(true);
        C.Janela->btnBackupAgoraClick();
        QCOMPARE(CaixasVistas().last(),
                 Caixa(TTipo::Informacao, u"Backup iniciado! Acompanhe o andamento no Histórico."_s));
        // The run goes on its own thread; the window does not wait for it.
        QVERIFY(C.Janela->isVisible());
        // The run uses the scenario's database, so it must have ended before the block closes. The
        // limit is two minutes.
        QVERIFY(TCadConfBackup::AguardarRuns(120000));
        // Exactly one permit means that the end was reported once, neither lost nor doubled.
        QCOMPARE(Fim.available(), 1);
        // Messages still pending at the end of the run are waited for as well, before the database
        // is removed.
        QVERIFY(TSvcCrm::AguardarPendentes(30000));
        // LIST joins all rows of the history, so a second run would read "MANUAL,MANUAL". The
        // comparison checks both the trigger and that there is only one run.
        QCOMPARE(C.Banco.Valor(u"SELECT LIST(DISPARADO_POR) FROM TB_HISTORICO"_s).toString(), u"MANUAL"_s);
    }
    SvcBackup = Anterior;
}

// ---------------------------------------------------------------- destinations

void TTstUiConfiguracoes::destinos_idaEVolta()
{
    // Covers three odd starting points: a type code the list does not know, an inactive
    // destination that has a path, and a missing third row.
    TCenario C([](TBancoTeste &B) {
        B.Executar(u"UPDATE TB_DESTINOS SET TIPO = 'OUTRO', CAMINHO = '/mnt/a', ATIVO = 'S', FTP_HOST = 'ftp.antigo' "
                   "WHERE ORDEM = 1"_s);
        B.Executar(u"UPDATE TB_DESTINOS SET TIPO = 'PASTA_NUVEM', CAMINHO = '/nuvem', ATIVO = 'N' WHERE ORDEM = 2"_s);
        B.Executar(u"DELETE FROM TB_DESTINOS WHERE ORDEM = 3"_s);
    });
    const auto &P1 = C.Destinos().Painel(1);
    const auto &P2 = C.Destinos().Painel(2);
    const auto &P3 = C.Destinos().Painel(3);
    QVERIFY(P1.Ativo->isChecked());
    // The unknown code "OUTRO" is shown as "Local".
    QCOMPARE(P1.Tipo->currentText(), u"Local"_s);
    QCOMPARE(P1.Caminho->text(), u"/mnt/a"_s);
    QVERIFY(!P2.Ativo->isChecked());
    QCOMPARE(P2.Tipo->currentText(), u"Pasta de Nuvem (sync)"_s);
    QVERIFY(!P2.Tipo->isEnabled());
    // No third row: the panel keeps its initial state.
    QVERIFY(!P3.Ativo->isChecked());
    QCOMPARE(P3.Tipo->currentIndex(), 0);
    QCOMPARE(P3.Caminho->text(), QString());

    // Filled field by field and not with PreencherValido, whose click would switch off panel 1,
    // active here from the start, and replace its path.
    C.Geral().edtGeralEmpresa->setText(u"Loja"_s);
    C.Geral().edtGeralPastaTemp->setText(C.Pasta(u"trabalho"_s));
    C.Agenda().Dia(1)->setChecked(true);
    C.AdicionarHorario(u"08"_s, u"00"_s);
    // Panel 1 shows a kind the list does not know as "Local"; its type is not
    // touched, so the stored code stays (never rewritten as "LOCAL").
    P1.Caminho->setText(u"  /mnt/b  "_s);
    P2.Ativo->click();
    // Number 5 is the last kind in the list and is stored as "RCLONE". The path "/nuvem" stays in
    // its column, although this kind does not let the path be edited.
    P2.Tipo->setCurrentIndex(5);
    // Panel 3 is filled in although the table has no row for it; the count at the end shows that
    // the save does not create one.
    P3.Ativo->click();
    P3.Caminho->setText(u"/nunca"_s);
    C.Geral().edtGeralGbakBanco->setText(C.Pasta(u"erp"_s) + u"/DADOS.FDB"_s);
    // Changed by someone else after loading: the window leaves FTP columns alone.
    C.Banco.Executar(u"UPDATE TB_DESTINOS SET FTP_HOST = 'ftp.novo' WHERE ORDEM = 1"_s);
    C.Janela->btnSalvarClick();
    // The joined text that follows checks the row in one go: type code kept, blanks around the
    // path removed, and the outside change of the server name kept.
    QCOMPARE(C.Janela->result(), int(QDialog::Accepted));
    QCOMPARE(C.Banco.Valor(u"SELECT TIPO || '|' || CAMINHO || '|' || ATIVO || '|' || FTP_HOST FROM TB_DESTINOS "
                           "WHERE ORDEM = 1"_s)
                 .toString(),
             u"OUTRO|/mnt/b|S|ftp.novo"_s);
    QCOMPARE(C.Banco.Valor(u"SELECT TIPO || '|' || CAMINHO || '|' || ATIVO FROM TB_DESTINOS WHERE ORDEM = 2"_s).toString(),
             u"RCLONE|/nuvem|S"_s);
    QCOMPARE(C.Banco.Valor(u"SELECT COUNT(*) FROM TB_DESTINOS"_s).toInt(), 2);
}

void TTstUiConfiguracoes::destinos_habilitacao_data()
{
    // "tipo" is the position in the list of kinds, from 0 for local to 5 for rclone. The last
    // three columns say which controls must be usable.
    QTest::addColumn<bool>("ativo");
    QTest::addColumn<int>("tipo");
    QTest::addColumn<bool>("tipoHabilitado");
    QTest::addColumn<bool>("caminho");
    QTest::addColumn<bool>("procurar");
    QTest::newRow("inativo") << false << 0 << false << false << false;
    QTest::newRow("inativo rclone") << false << 5 << false << false << false;
    QTest::newRow("local") << true << 0 << true << true << true;
    QTest::newRow("disco externo") << true << 1 << true << true << true;
    QTest::newRow("rede") << true << 2 << true << true << true;
    // For a server or a cloud folder the path can be typed but not browsed; for rclone neither is
    // possible.
    QTest::newRow("ftp") << true << 3 << true << true << false;
    QTest::newRow("pasta de nuvem") << true << 4 << true << true << false;
    QTest::newRow("rclone") << true << 5 << true << false << false;
}

void TTstUiConfiguracoes::destinos_habilitacao()
{
    QFETCH(bool, ativo);
    QFETCH(int, tipo);
    QFETCH(bool, tipoHabilitado);
    QFETCH(bool, caminho);
    QFETCH(bool, procurar);
    TCenario C;
    const auto &P = C.Destinos().Painel(2);
    // Through the user's gestures: box clicked on, type chosen, box as wanted.
    P.Ativo->click();
    // The type list is enabled only while the destination is active, so the type is chosen first
    // and the box is clicked off afterwards if the row wants it inactive.
    P.Tipo->setCurrentIndex(tipo);
    if (!ativo)
        P.Ativo->click();
    QCOMPARE(P.Tipo->isEnabled(), tipoHabilitado);
    QCOMPARE(P.Caminho->isEnabled(), caminho);
    QCOMPARE(P.Procurar->isEnabled(), procurar);

    // Where browsing is allowed the button is used once, to show that the chosen folder reaches
    // the path field of the same panel.
    if (procurar) {
        TDialogos::ProximaResposta(u"/media/usb"_s);
        QTest::mouseClick(P.Procurar, Qt::LeftButton);
        QCOMPARE(P.Caminho->text(), u"/media/usb"_s);
        QCOMPARE(TDialogos::Registros().at(0).Titulo, u"Selecionar pasta"_s);
    }
}

// ---------------------------------------------------------------- schedule

void TTstUiConfiguracoes::agenda_carga()
{
    TCenario C([](TBancoTeste &B) {
        // Inserted out of order; the store returns them by weekday, hour, minute.
        B.Executar(u"INSERT INTO TB_AGENDAMENTOS (DIA_SEMANA, HORA, MINUTO, ATIVO) VALUES (2, 8, 0, 'S')"_s);
        B.Executar(u"INSERT INTO TB_AGENDAMENTOS (DIA_SEMANA, HORA, MINUTO, ATIVO) VALUES (1, 22, 0, 'S')"_s);
        B.Executar(u"INSERT INTO TB_AGENDAMENTOS (DIA_SEMANA, HORA, MINUTO, ATIVO) VALUES (1, 8, 0, 'S')"_s);
        B.Executar(u"INSERT INTO TB_AGENDAMENTOS (DIA_SEMANA, HORA, MINUTO, ATIVO) VALUES (0, 23, 59, 'S')"_s);
        B.Executar(u"INSERT INTO TB_AGENDAMENTOS (DIA_SEMANA, HORA, MINUTO, ATIVO) VALUES (3, 7, 5, 'N')"_s);
        B.Executar(u"INSERT INTO TB_AGENDAMENTOS (DIA_SEMANA, HORA, MINUTO, ATIVO) VALUES (9, 6, 0, 'S')"_s);
    });
    // Sunday 23:59, Monday 08:00, Monday 22:00, Tuesday 08:00, then day 9 at 06:00.
    QCOMPARE(C.Agenda().Horarios(), (QStringList{u"23:59"_s, u"08:00"_s, u"22:00"_s, u"06:00"_s}));
    // Six rows give four times: 08:00 is stored for Monday and for Tuesday but listed once, and
    // the inactive 07:05 is left out.
    QCOMPARE(C.Agenda().HorariosLinha(), 4);
    // Wednesday stays off because its only row is inactive. Day 9 has no box to tick, yet its
    // 06:00 is in the list of times.
    QCOMPARE(C.Agenda().Dias(), (QList<bool>{true, true, true, false, false, false, false}));
    // The hidden cell holds the stored row's ID.
    const QString Id = C.Banco.Valor(u"SELECT ID FROM TB_AGENDAMENTOS WHERE DIA_SEMANA = 0"_s).toString();
    QCOMPARE(C.Agenda().grdHorarios->item(0, 1)->text(), Id);
    QVERIFY(C.Agenda().grdHorarios->isColumnHidden(1));
}

void TTstUiConfiguracoes::agenda_adicionar_data()
{
    QTest::addColumn<QString>("hora");
    QTest::addColumn<QString>("minuto");
    QTest::addColumn<QString>("aviso");
    QTest::addColumn<QString>("foco");
    QTest::addColumn<QStringList>("horarios");
    const QStringList Antes{u"08:00"_s};
    // Single digits are padded, and the new time goes to the end of the list, although 07:05 is
    // earlier than 08:00.
    QTest::newRow("7 e 5") << u"7"_s << u"5"_s << QString() << u"edtHoraNova"_s << QStringList{u"08:00"_s, u"07:05"_s};
    QTest::newRow("com espaços") << u" 9"_s << u"0 "_s << QString() << u"edtHoraNova"_s
                                 << QStringList{u"08:00"_s, u"09:00"_s};
    // Hours run from 0 to 23 and minutes from 0 to 59. The rows from here on use values just
    // outside, empty or not numeric, and expect the focus on the field to be corrected.
    QTest::newRow("hora 24") << u"24"_s << u"00"_s << u"Hora inválida."_s << u"edtHoraNova"_s << Antes;
    QTest::newRow("hora vazia") << QString() << u"00"_s << u"Hora inválida."_s << u"edtHoraNova"_s << Antes;
    QTest::newRow("hora negativa") << u"-1"_s << u"00"_s << u"Hora inválida."_s << u"edtHoraNova"_s << Antes;
    QTest::newRow("minuto 60") << u"10"_s << u"60"_s << u"Minuto inválido."_s << u"edtMinutoNovo"_s << Antes;
    QTest::newRow("minuto letras") << u"10"_s << u"ab"_s << u"Minuto inválido."_s << u"edtMinutoNovo"_s << Antes;
    // "8" and "0" become 08:00 before they are compared with the list, so another way of typing
    // the same time is still found.
    QTest::newRow("repetido") << u"8"_s << u"0"_s << u"Este horário já está cadastrado."_s << QString() << Antes;
}

void TTstUiConfiguracoes::agenda_adicionar()
{
    QFETCH(QString, hora);
    QFETCH(QString, minuto);
    QFETCH(QString, aviso);
    QFETCH(QString, foco);
    QFETCH(QStringList, horarios);
    TCenario C;
    C.Janela->SelecionarAba(TAbaSelecionada::abAgendamento);
    C.AdicionarHorario(u"08"_s, u"00"_s);
    TCaixaMensagem::LimparRoteiro();
    // Moves the focus away from the fields, so that finding it there afterwards is the work of the
    // add button.
    C.Agenda().btnDelHorario->setFocus();

    C.AdicionarHorario(hora, minuto);
    QCOMPARE(CaixasVistas(), aviso.isEmpty() ? QStringList() : QStringList{Caixa(TTipo::Aviso, aviso)});
    QCOMPARE(C.Agenda().Horarios(), horarios);
    // The page's own count of times has to agree with the list.
    QCOMPARE(C.Agenda().HorariosLinha(), horarios.size());
    if (!foco.isEmpty())
        QCOMPARE(C.Janela->focusWidget()->objectName(), foco);
    // A successful add empties both fields; a refused one keeps them.
    QCOMPARE(C.Agenda().edtHoraNova->text(), aviso.isEmpty() ? QString() : hora);
    QCOMPARE(C.Agenda().edtMinutoNovo->text(), aviso.isEmpty() ? QString() : minuto);
}

void TTstUiConfiguracoes::agenda_adicionarDuasVezes()
{
    // A fresh page already has 22 and 00 in its fields. The first click adds 22:00 and empties
    // them, so the second click fails on the empty hour and adds nothing.
    TCenario C;
    // The initial 22:00, then the emptied fields.
    QTest::mouseClick(C.Agenda().btnAddHorario, Qt::LeftButton);
    QTest::mouseClick(C.Agenda().btnAddHorario, Qt::LeftButton);
    QCOMPARE(CaixasVistas(), QStringList{Caixa(TTipo::Aviso, u"Hora inválida."_s)});
    QCOMPARE(C.Agenda().Horarios(), QStringList{u"22:00"_s});
}

void TTstUiConfiguracoes::agenda_removerDoMeioEUltimo()
{
    TCenario C;
    QTableWidget *G = C.Agenda().grdHorarios;
    // Nothing to remove: nothing happens.
    G->setCurrentCell(0, 0);
    QTest::mouseClick(C.Agenda().btnDelHorario, Qt::LeftButton);
    QCOMPARE(C.Agenda().HorariosLinha(), 0);
    // An empty list still shows one blank row, so rowCount is 1 both for no time and for one;
    // HorariosLinha tells the two apart.
    QCOMPARE(G->rowCount(), 1);

    for (const char *H : {"06", "12", "18"})
        C.AdicionarHorario(QString::fromLatin1(H), u"30"_s);
    QCOMPARE(G->rowCount(), 3);
    // Removes the middle of three, so the row below has to move up with both of its columns.
    G->setCurrentCell(1, 0);
    QTest::mouseClick(C.Agenda().btnDelHorario, Qt::LeftButton);
    QCOMPARE(C.Agenda().Horarios(), (QStringList{u"06:30"_s, u"18:30"_s}));
    // The hidden cell holds 0 for a time added in the window, which has no stored row yet.
    QCOMPARE(G->item(1, 1)->text(), u"0"_s);
    QCOMPARE(G->rowCount(), 2);
    // 12:30 can be added again, at the end.
    C.AdicionarHorario(u"12"_s, u"30"_s);
    QCOMPARE(C.Agenda().Horarios(), (QStringList{u"06:30"_s, u"18:30"_s, u"12:30"_s}));

    // The rows move up after each removal, so removing row 0 three times empties the list.
    for (int I = 0; I < 3; ++I) {
        G->setCurrentCell(0, 0);
        QTest::mouseClick(C.Agenda().btnDelHorario, Qt::LeftButton);
    }
    QCOMPARE(C.Agenda().HorariosLinha(), 0);
    QCOMPARE(G->rowCount(), 1);
    // The blank row may have no item at all or one with empty text; both count as empty.
    QVERIFY(!G->item(0, 0) || G->item(0, 0)->text().isEmpty());
    QCOMPARE(CaixasVistas(), QStringList());
}

void TTstUiConfiguracoes::agenda_produto_data()
{
    // ProdutoAgenda combines each ticked day with each time. "dias" begins with Sunday, and
    // "linhas" lists the expected day:hour:minute in order.
    QTest::addColumn<QList<bool>>("dias");
    QTest::addColumn<QStringList>("horarios");
    QTest::addColumn<QString>("linhas");
    // The time is the outer loop and the day the inner one: both days at 08:00 come first, then
    // both at 22:30.
    QTest::newRow("segunda e quarta, 08:00 e 22:30")
        << QList<bool>{false, true, false, true, false, false, false} << QStringList{u"08:00"_s, u"22:30"_s}
        << u"1:8:0 3:8:0 1:22:30 3:22:30"_s;
    QTest::newRow("ordem da grade, não do relógio")
        << QList<bool>{true, false, false, false, false, false, true} << QStringList{u"23:00"_s, u"01:15"_s}
        << u"0:23:0 6:23:0 0:1:15 6:1:15"_s;
    // Text that cannot be read as a time is not dropped but becomes 22:00.
    QTest::newRow("célula ilegível") << QList<bool>{false, false, true, false, false, false, false}
                                     << QStringList{u"xx:yy"_s} << u"2:22:0"_s;
    // Without a ticked day there is nothing to combine, so no row results.
    QTest::newRow("nenhum dia") << QList<bool>(7, false) << QStringList{u"08:00"_s} << QString();
}

void TTstUiConfiguracoes::agenda_produto()
{
    QFETCH(QList<bool>, dias);
    QFETCH(QStringList, horarios);
    QFETCH(QString, linhas);
    QStringList R;
    const QList<TLinhaAgenda> Produto = ProdutoAgenda(dias, horarios);
    for (const TLinhaAgenda &L : Produto)
        R << u"%1:%2:%3"_s.arg(L.DiaSemana).arg(L.Hora).arg(L.Minuto);
    QCOMPARE(R.join(u' '), linhas);
}

void TTstUiConfiguracoes::agenda_salvaProdutoECancelarNaoGrava()
{
    const auto Preparar = [](TBancoTeste &B) {
        B.Executar(u"INSERT INTO TB_AGENDAMENTOS (DIA_SEMANA, HORA, MINUTO, ATIVO) VALUES (1, 8, 0, 'S')"_s);
        B.Executar(u"INSERT INTO TB_AGENDAMENTOS (DIA_SEMANA, HORA, MINUTO, ATIVO) VALUES (2, 22, 0, 'S')"_s);
        B.Executar(u"INSERT INTO TB_AGENDAMENTOS (DIA_SEMANA, HORA, MINUTO, ATIVO) VALUES (4, 6, 0, 'N')"_s);
    };
    {
        TCenario C(Preparar);
        const QString Antes = C.AgendaGravada();
        // Adds a day and a time, so a save by mistake would change the stored rows.
        C.Agenda().Dia(5)->setChecked(true);
        C.AdicionarHorario(u"12"_s, u"00"_s);
        TCaixaMensagem::ProximaResposta(true);
        QTest::mouseClick(C.Janela->findChild<QPushButton *>(u"btnCancelar"_s), Qt::LeftButton);
        QCOMPARE(C.Janela->result(), int(QDialog::Rejected));
        QCOMPARE(C.AgendaGravada(), Antes);
    }
    {
        TCenario C(Preparar);
        C.Geral().edtGeralGbakBanco->setText(C.Pasta(u"erp"_s) + u"/DADOS.FDB"_s);
        C.Geral().edtGeralEmpresa->setText(u"Loja"_s);
        C.Geral().edtGeralPastaTemp->setText(C.Pasta(u"t"_s));
        C.Destinos().Painel(3).Ativo->click();
        C.Janela->btnSalvarClick();
        // The window keeps days and times as two separate lists, so Monday 08:00 and Tuesday 22:00
        // do not come back as two rows: 2 days by 2 times are saved as 4.
        QCOMPARE(C.Janela->result(), int(QDialog::Accepted));
        // Monday and Tuesday at 08:00 and 22:00; the inactive row is gone.
        QCOMPARE(C.AgendaGravada(), u"1:8:0:S,2:8:0:S,1:22:0:S,2:22:0:S"_s);
    }
}

// ---------------------------------------------------------------- pictures

void TTstUiConfiguracoes::capturas()
{
    // The pictures are made only on request. Without the variable, which names the target folder,
    // the slot is skipped and an ordinary run writes no files.
    const QString Pasta = qEnvironmentVariable("LUMIVO_CAPTURAS");
    if (Pasta.isEmpty())
        QSKIP("LUMIVO_CAPTURAS not set");
    QDir().mkpath(Pasta);
    TCenario C([](TBancoTeste &B) {
        B.Executar(u"INSERT INTO TB_AGENDAMENTOS (DIA_SEMANA, HORA, MINUTO, ATIVO) VALUES (1, 8, 0, 'S')"_s);
        B.Executar(u"INSERT INTO TB_AGENDAMENTOS (DIA_SEMANA, HORA, MINUTO, ATIVO) VALUES (3, 22, 30, 'S')"_s);
        B.Executar(u"UPDATE TB_DESTINOS SET CAMINHO = '/mnt/backup', ATIVO = 'S' WHERE ORDEM = 1"_s);
    });
    C.Geral().lblGeralSenhaIlegivel->show();
    // Shown at its usual size, so that every page is laid out as the user
    // sees it (an unshown window paints stale scroll areas).
    C.Janela->resize(920, 680);
    QVERIFY(QTest::qWaitForWindowExposed(C.Janela.get()));
    // The names stand in the order of the TAbaSelecionada values, not in the order of the sidebar,
    // because the loop turns its counter into a tab.
    const QStringList Nomes{u"geral"_s, u"destinos"_s, u"agendamento"_s, u"pastas"_s, u"docs_fiscais"_s, u"email"_s};
    for (int I = 0; I < 6; ++I) {
        C.Janela->SelecionarAba(static_cast<TAbaSelecionada>(I));
        // Lets the newly selected page finish its layout before it is painted into the picture.
        QCoreApplication::processEvents();
        QVERIFY(C.Janela->grab().save(QDir(Pasta).filePath(u"configuracoes_%1.png"_s.arg(Nomes.at(I)))));
    }
    // The end of the general page: its sections in the page's columns.
    C.Janela->SelecionarAba(static_cast<TAbaSelecionada>(0));
    auto *Rolagem = C.Geral().findChild<QScrollArea *>();
    QVERIFY(Rolagem);
    QCoreApplication::processEvents();
    // The end of the scroll range is known only after the layout, hence the event processing just
    // before.
    Rolagem->verticalScrollBar()->setValue(Rolagem->verticalScrollBar()->maximum());
    QVERIFY(C.Janela->grab().save(QDir(Pasta).filePath(u"configuracoes_geral_fim.png"_s)));
    // Done last, because replacing the logo changes the window for any picture taken after it.
    C.Janela->MostrarLogo(nullptr);
    QVERIFY(C.Janela->grab().save(QDir(Pasta).filePath(u"configuracoes_sem_logo.png"_s)));
}

// Supplies main() with a QApplication, which the widgets need. The class with Q_OBJECT is declared
// in a .cpp file, so its generated code has to be included below it.
QTEST_MAIN(TTstUiConfiguracoes)
#include "tst_ui_configuracoes.moc"
