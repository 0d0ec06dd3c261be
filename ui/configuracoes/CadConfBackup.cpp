/*
 * Runs the settings window: a sidebar picks one of six pages, a header names it and a footer
 * saves, cancels, transfers settings or starts a backup. Pages are loaded from the first show on,
 * through CarregarPagina, and share one validation and one transaction in Salvar. The tab's
 * ordinal ties everything together: it indexes both the page list and the sidebar items. A page
 * that is working reports it, which locks the sidebar, the footer and the window's shortcut keys.
 * Backups run in a group of workers that belongs to no window, and key presses pass through an
 * application-wide filter before the controls get them.
 */
#include "ui/configuracoes/CadConfBackup.h"

#include "engine/execucao/SvcBackup.h"
#include "store/DmBackup.h"
#include "ui/comum/CaixaMensagem.h"
#include "ui/comum/Visual.h"
#include "ui/configuracoes/ItemMenuLateral.h"
#include "ui/configuracoes/PaginaAgendamento.h"
#include "ui/configuracoes/PaginaConfiguracao.h"
#include "ui/configuracoes/PaginaDestinos.h"
#include "ui/configuracoes/PaginaDocsFiscais.h"
#include "ui/configuracoes/PaginaEmail.h"
#include "ui/configuracoes/PaginaGeral.h"
#include "ui/configuracoes/PaginaPastas.h"
#include "ui/configuracoes/TransferenciaJanela.h"
#include "util/ErroLumivo.h"
#include "util/LumivoUtil.h"
#include "util/Trabalhadores.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Sizes in pixels. The sidebar's 200 out of 920 leaves 720 for the pages; header and footer take
// 130 of the 680 in height.
constexpr int KLargura = 920;
constexpr int KAltura = 680;
constexpr int KLarguraLateral = 200;
constexpr int KAlturaLogo = 90;
constexpr int KAlturaCabecalho = 70;
constexpr int KAlturaRodape = 60;

// One sidebar entry: object name, visible text and the tab it opens. The position in the table
// sets only the order on screen, while Aba decides which page is shown.
struct TEntradaMenu {
    QString Nome;
    QString Caption;
    TAbaSelecionada Aba;
};
// The sidebar, from the top: the e-mail entry stands above the fiscal
// documents entry although its page comes after it.
const TEntradaMenu KMenu[] = {
    {u"pnlMenuGeral"_s, u"\u2699  Configurações Gerais"_s, TAbaSelecionada::abGeral},
    {u"pnlMenuDestinos"_s, u"\U0001F4BE  Destinos de Backup"_s, TAbaSelecionada::abDestinos},
    {u"pnlMenuAgendamento"_s, u"\U0001F550  Agendamento"_s, TAbaSelecionada::abAgendamento},
    {u"pnlMenuPastas"_s, u"\U0001F4C1  Pastas do ERP"_s, TAbaSelecionada::abPastas},
    {u"pnlMenuEmail"_s, u"\U0001F48C  Alertas por E-mail"_s, TAbaSelecionada::abEmail},
    {u"pnlMenuDocsFiscais"_s, u"\U0001F4C4  Docs Fiscais"_s, TAbaSelecionada::abDocsFiscais},
};

// Runs started by "Backup Agora": they outlive the window that started them.
TTrabalhadores &TrabalhadoresBackupAgora()
{
    // Created on first use and then shared by all instances of the window, so closing one does not
    // end the run it started.
    static TTrabalhadores Grupo(u"BackupAgora"_s);
    return Grupo;
}

// Index into both FListaPaginas and FItens. Reordering TAbaSelecionada means reordering
// FListaPaginas in the same way.
int Indice(TAbaSelecionada AAba)
{
    return static_cast<int>(AAba);
}

QString TextoErro(const std::exception &E)
{
    // The program's own errors carry their text as a QString; other exceptions offer only what(),
    // which is read as UTF-8.
    if (const auto *L = dynamic_cast<const EErroLumivo *>(&E))
        return L->Mensagem();
    return QString::fromUtf8(E.what());
}

// Busy cursor for the lifetime of the object (or until Restaurar).
class TCursorOcupado
{
public:
    // Qt keeps override cursors on a stack, so this push must be matched by exactly one restore.
    TCursorOcupado() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TCursorOcupado() { Restaurar(); }
    void Restaurar()
    {
        // The flag makes a second call harmless: after an early Restaurar the destructor would
        // otherwise pop a cursor that somebody else had set.
        if (FAtivo)
            QApplication::restoreOverrideCursor();
        FAtivo = false;
    }

private:
    bool FAtivo = true;
};

QPushButton *BotaoRodape(const QString &ATexto, const QString &ANome, const QColor &AFundo, const QColor &ACorTexto,
                         bool ANegrito, int ALargura, QWidget *APai)
{
    auto *B = TVisual::Botao(ATexto, APai, AFundo, ACorTexto, ANegrito);
    B->setObjectName(ANome);
    B->setFixedSize(ALargura, 36);
    return B;
}

} // namespace

TCadConfBackup::TCadConfBackup(QWidget *AParent) : QDialog(AParent)
{
    setObjectName(u"CadConfBackup"_s);
    // Default engine hooks, which DefinirMotor can replace. Without a service object nothing
    // counts as running.
    FEmExecucao = [] { return SvcBackup && SvcBackup->Status() == TStatusBackup::sbExecutando; };
    FIniciar = [] {
        // The job captures nothing of the window, so it may go on after the window is destroyed.
        // SvcBackup is tested when the job runs, not when the button is clicked.
        TrabalhadoresBackupAgora().Iniciar([] {
            if (SvcBackup)
                SvcBackup->ExecutarBackup(u"MANUAL"_s);
        });
    };
    ConfigurarJanela();
    QImage Logo;
    // A null pointer tells MostrarLogo to fall back to the product name.
    MostrarLogo(TLumivoUtil::CarregarLogo(Logo) ? &Logo : nullptr);
    // The window sees key presses before its controls.
    qApp->installEventFilter(this);
}

TCadConfBackup::~TCadConfBackup()
{
    // Done before the base destructor deletes the child widgets, so that no event is routed
    // through a window already half destroyed.
    qApp->removeEventFilter(this);
}

// Builds the whole window once, from the constructor. The order matters: the footer must exist
// before its buttons are connected, and all pages before the loop over the push buttons at the
// end.
void TCadConfBackup::ConfigurarJanela()
{
    setWindowTitle(u"Lumivo Backup - Configurações"_s);
    // A screen lower than the window (a netbook's 1024x600) would hide the
    // buttons at its foot: the window then fits the screen and the pages
    // scroll between the header and the buttons.
    setFixedSize(KLargura, std::min(KAltura, TVisual::AlturaDisponivel(this)));
    setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    TEstilo::AplicarFonte(this, 9);
    TVisual::Fundo(this, TEstilo::Fundo);

    auto *H = new QHBoxLayout(this);
    H->setContentsMargins(0, 0, 0, 0);
    H->setSpacing(0);
    H->addWidget(CriarLateral());

    auto *Direita = new QWidget(this);
    auto *V = new QVBoxLayout(Direita);
    V->setContentsMargins(0, 0, 0, 0);
    V->setSpacing(0);
    V->addWidget(CriarCabecalho());
    FPaginas = new QStackedWidget(Direita);
    FPaginas->setObjectName(u"pgcPaginas"_s);
    FPaginas->setFocusPolicy(Qt::NoFocus);
    FGeral = new TPaginaGeral(FPaginas);
    FDestinos = new TPaginaDestinos(FPaginas);
    FAgendamento = new TPaginaAgendamento(FPaginas);
    FPastas = new TPaginaPastas(FPaginas);
    FDocsFiscais = new TPaginaDocsFiscais(FPaginas);
    FEmail = new TPaginaEmail(FPaginas);
    // Page index = ordinal of TAbaSelecionada.
    FListaPaginas = {FGeral, FDestinos, FAgendamento, FPastas, FDocsFiscais, FEmail};
    for (TPaginaConfiguracao *P : std::as_const(FListaPaginas)) {
        FPaginas->addWidget(P);
        // A page tells when it starts and ends its work; the window answers by locking or freeing
        // its sidebar and footer.
        connect(P, &TPaginaConfiguracao::OcupacaoMudou, this, &TCadConfBackup::DefinirOcupada);
    }
    // The test e-mail names the company typed on the general page.
    FEmail->DefinirEmpresa([this] {
        // Collected each time the function is called, not now, so the name is the one in the field
        // at that moment, even if not saved.
        TDadosValidacao D;
        FGeral->ColetarValidacao(D);
        return D.Empresa;
    });
    auto *Rolagem = new QScrollArea(Direita);
    Rolagem->setObjectName(u"sbxPaginas"_s);
    Rolagem->setFrameShape(QFrame::NoFrame);
    Rolagem->setFocusPolicy(Qt::NoFocus);
    Rolagem->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Rolagem->setWidgetResizable(true);
    // 680 - 70 - 60 gives pages at least 550 pixels. In a window cut to 562 the view has only 432,
    // so the area scrolls instead of squeezing the fields.
    FPaginas->setMinimumHeight(KAltura - KAlturaCabecalho - KAlturaRodape);
    Rolagem->setWidget(FPaginas);
    TVisual::Fundo(Rolagem->viewport(), TEstilo::Fundo);
    V->addWidget(Rolagem, 1);
    V->addWidget(CriarRodape());
    H->addWidget(Direita, 1);

    connect(FBtnSalvar, &QPushButton::clicked, this, &TCadConfBackup::btnSalvarClick);
    connect(FBtnCancelar, &QPushButton::clicked, this, &TCadConfBackup::btnCancelarClick);
    connect(FBtnBackupAgora, &QPushButton::clicked, this, &TCadConfBackup::btnBackupAgoraClick);
    // Enter in a field must never press a button of the window.
    const QList<QPushButton *> Botoes = findChildren<QPushButton *>();
    // A QDialog makes its push buttons auto-default unless told otherwise. The list holds those
    // that exist now, including the ones inside the pages; a button created later has to switch
    // this off for itself.
    for (QPushButton *B : Botoes) {
        B->setAutoDefault(false);
        B->setDefault(false);
    }
}

QWidget *TCadConfBackup::CriarLateral()
{
    auto *Lateral = new QWidget(this);
    // Kept so that DefinirOcupada can disable the whole sidebar at once.
    FLateral = Lateral;
    Lateral->setObjectName(u"pnlMenu"_s);
    Lateral->setFixedWidth(KLarguraLateral);
    TVisual::Fundo(Lateral, TEstilo::Lateral);
    auto *V = new QVBoxLayout(Lateral);
    V->setContentsMargins(0, 0, 0, 0);
    V->setSpacing(0);

    FAreaLogo = new QWidget(Lateral);
    FAreaLogo->setObjectName(u"pnlLogo"_s);
    FAreaLogo->setFixedHeight(KAlturaLogo);
    auto *VL = new QVBoxLayout(FAreaLogo);
    VL->setContentsMargins(8, 8, 8, 8);
    VL->setSpacing(2);
    // The picture and the two name labels share this area; MostrarLogo shows either the one or the
    // others.
    FImagemLogo = new QLabel(FAreaLogo);
    FImagemLogo->setObjectName(u"imgLogo"_s);
    FImagemLogo->setAlignment(Qt::AlignCenter);
    FNomeLogo = new QLabel(u"Lumivo Backup"_s, FAreaLogo);
    FNomeLogo->setObjectName(u"lblLogoNome"_s);
    FNomeLogo->setFont(TEstilo::Fonte(13, true));
    FNomeLogo->setStyleSheet(u"color: #FFFFFF;"_s);
    FNomeLogo->setAlignment(Qt::AlignCenter);
    FSubNomeLogo = new QLabel(u"Gerenciador de Backup"_s, FAreaLogo);
    FSubNomeLogo->setObjectName(u"lblLogoSubtitulo"_s);
    FSubNomeLogo->setStyleSheet(u"color: #D0FFD0;"_s);
    FSubNomeLogo->setAlignment(Qt::AlignCenter);
    VL->addWidget(FImagemLogo, 1);
    VL->addStretch();
    VL->addWidget(FNomeLogo);
    VL->addWidget(FSubNomeLogo);
    VL->addStretch();
    V->addWidget(FAreaLogo);

    // Sized beforehand because the items are stored by tab, not in menu order: the e-mail entry is
    // fifth in KMenu but goes to index 5, after the fiscal documents at index 4. Each tab needs
    // its entry in KMenu, or its slot would stay null and AtualizarMenuLateral would dereference
    // it.
    FItens.resize(int(std::size(KMenu)));
    for (const TEntradaMenu &E : KMenu) {
        auto *Item = new TItemMenuLateral(E.Caption, Lateral);
        Item->setObjectName(E.Nome);
        FItens[Indice(E.Aba)] = Item;
        V->addWidget(Item);
        const TAbaSelecionada Aba = E.Aba;
        connect(Item, &TItemMenuLateral::Clicado, this, [this, Aba] { SelecionarAba(Aba); });
    }
    V->addStretch();

    // Left out of the layout on purpose: AtualizarMenuLateral moves this bar into the selected
    // item and sets its geometry by hand.
    FBarraSelecao = new QWidget(Lateral);
    FBarraSelecao->setObjectName(u"pnlMenuSelecao"_s);
    FBarraSelecao->setFixedWidth(4);
    TVisual::Fundo(FBarraSelecao, TEstilo::Verde);
    return Lateral;
}

QWidget *TCadConfBackup::CriarCabecalho()
{
    auto *Cabecalho = new QWidget(this);
    Cabecalho->setObjectName(u"pnlCabecalho"_s);
    Cabecalho->setFixedHeight(KAlturaCabecalho);
    TVisual::Fundo(Cabecalho, TEstilo::Fundo);
    auto *V = new QVBoxLayout(Cabecalho);
    V->setContentsMargins(20, 10, 20, 0);
    V->setSpacing(2);
    // Title and subtitle stay empty here; MostrarAba fills them from the page being shown.
    FTitulo = new QLabel(Cabecalho);
    FTitulo->setObjectName(u"lblTitulo"_s);
    FTitulo->setFont(TEstilo::Fonte(14, true));
    FTitulo->setStyleSheet(u"color: %1;"_s.arg(TEstilo::Hex(TEstilo::TextoEscuro)));
    FSubtitulo = new QLabel(Cabecalho);
    FSubtitulo->setObjectName(u"lblSubtitulo"_s);
    FSubtitulo->setStyleSheet(u"color: #555555;"_s);
    V->addWidget(FTitulo);
    V->addWidget(FSubtitulo);
    V->addStretch();
    V->addWidget(TVisual::LinhaHorizontal(Cabecalho));
    return Cabecalho;
}

QWidget *TCadConfBackup::CriarRodape()
{
    auto *Rodape = new QWidget(this);
    // Kept so that DefinirOcupada can disable all the footer's buttons together.
    FRodape = Rodape;
    Rodape->setObjectName(u"pnlRodape"_s);
    Rodape->setFixedHeight(KAlturaRodape);
    TVisual::Fundo(Rodape, QColor(0xF0, 0xF0, 0xF0));
    auto *V = new QVBoxLayout(Rodape);
    V->setContentsMargins(0, 0, 0, 0);
    V->setSpacing(0);
    V->addWidget(TVisual::LinhaHorizontal(Rodape));
    auto *H = new QHBoxLayout;
    H->setContentsMargins(20, 0, 20, 0);
    H->setSpacing(10);
    FBtnBackupAgora = BotaoRodape(u"Backup Agora"_s, u"btnBackupAgora"_s, QColor(0x50, 0x96, 0x50), TEstilo::Branco,
                                  true, 160, Rodape);
    FBtnCancelar = BotaoRodape(u"Cancelar"_s, u"btnCancelar"_s, TEstilo::Linha, TEstilo::TextoEscuro, false, 96, Rodape);
    FBtnSalvar = BotaoRodape(u"Salvar"_s, u"btnSalvar"_s, TEstilo::Verde, TEstilo::Branco, true, 96, Rodape);
    H->addWidget(FBtnBackupAgora);
    // Settings to and from a JSON file (the stored ones; an import replaces
    // them all and closes the window as saved).
    auto *Exportar = BotaoRodape(u"Exportar..."_s, u"btnExportar"_s, TEstilo::Linha, TEstilo::TextoEscuro, false, 96, Rodape);
    auto *Importar = BotaoRodape(u"Importar..."_s, u"btnImportar"_s, TEstilo::Linha, TEstilo::TextoEscuro, false, 96, Rodape);
    connect(Exportar, &QPushButton::clicked, this, [this] { TransferenciaJanela::Exportar(this); });
    connect(Importar, &QPushButton::clicked, this, [this] {
        // Closes as accepted without going through Salvar: the fields still hold what was there
        // before the import and would overwrite the imported settings.
        if (TransferenciaJanela::Importar(this))
            accept();
    });
    H->addWidget(Exportar);
    H->addWidget(Importar);
    H->addStretch();
    H->addWidget(FBtnCancelar);
    H->addWidget(FBtnSalvar);
    V->addLayout(H, 1);
    return Rodape;
}

void TCadConfBackup::MostrarLogo(const QImage *ALogo)
{
    // A missing image and an empty one are treated alike.
    const bool Tem = ALogo && !ALogo->isNull();
    if (Tem) {
        // The area less its margins of 8 on each side: 184 by 74. The proportions are kept, so a
        // logo of 400 by 100 is shown at 184 by 46.
        const QSize Area(KLarguraLateral - 16, KAlturaLogo - 16);
        FImagemLogo->setPixmap(QPixmap::fromImage(ALogo->scaled(Area, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    } else {
        FImagemLogo->clear();
    }
    FImagemLogo->setVisible(Tem);
    FNomeLogo->setVisible(!Tem);
    FSubNomeLogo->setVisible(!Tem);
    // White behind a picture; green behind the name, whose light text would not be readable on
    // white.
    TVisual::Fundo(FAreaLogo, Tem ? TEstilo::Branco : TEstilo::Verde);
}

TItemMenuLateral *TCadConfBackup::ItemMenu(TAbaSelecionada AAba) const
{
    return FItens.at(Indice(AAba));
}

// Waits on the shared group, so runs started from a window that is already closed are covered as
// well.
bool TCadConfBackup::AguardarRuns(int AMaxMs)
{
    return TrabalhadoresBackupAgora().Aguardar(AMaxMs);
}

// Replaces how the window asks about a running backup and how it starts one. Either may be empty:
// an empty AEmExecucao counts as nothing running, and an empty AIniciar starts nothing.
void TCadConfBackup::DefinirMotor(TEmExecucao AEmExecucao, TIniciarBackup AIniciar)
{
    FEmExecucao = std::move(AEmExecucao);
    FIniciar = std::move(AIniciar);
}

void TCadConfBackup::showEvent(QShowEvent *AEvento)
{
    QDialog::showEvent(AEvento);
    // A window can be shown more than once; later shows must not load again or jump back to the
    // first page.
    if (FCarregada)
        return;
    // Set before the tab is selected, because MostrarAba loads a page only once this is true.
    FCarregada = true;
    for (TPaginaConfiguracao *P : std::as_const(FListaPaginas)) {
        // Pages that ask for it are loaded right away; the others wait until their tab is first
        // shown.
        if (P->CarregaAoAbrir())
            CarregarPagina(P);
    }
    SelecionarAba(TAbaSelecionada::abGeral);
}

TPaginaConfiguracao *TCadConfBackup::Pagina(TAbaSelecionada AAba) const
{
    return FListaPaginas.at(Indice(AAba));
}

void TCadConfBackup::CarregarPagina(TPaginaConfiguracao *APagina)
{
    // Errors end here in a message. An exception must not escape into Qt's event loop, and one
    // failing page should not keep the rest from loading.
    try {
        APagina->CarregarUmaVez();
    } catch (const std::exception &E) {
        TCaixaMensagem::Erro(u"Erro ao carregar configurações:\r\n"_s + TextoErro(E));
    }
}

void TCadConfBackup::SelecionarAba(TAbaSelecionada AAba)
{
    MostrarAba(AAba);
}

// Also used by ValidarDados to bring up the page at fault. FAbaAtual is set first because
// AtualizarMenuLateral reads it, and loading comes last, so an error message appears over the page
// it concerns.
void TCadConfBackup::MostrarAba(TAbaSelecionada AAba)
{
    FAbaAtual = AAba;
    TPaginaConfiguracao *P = Pagina(AAba);
    FPaginas->setCurrentWidget(P);
    FTitulo->setText(P->Titulo());
    FSubtitulo->setText(P->Subtitulo());
    AtualizarMenuLateral();
    // Loaded once per opening: what was typed on a page stays there.
    if (FCarregada)
        CarregarPagina(P);
}

void TCadConfBackup::AtualizarMenuLateral()
{
    // All items are reset first, which saves remembering the one selected before.
    for (TItemMenuLateral *Item : std::as_const(FItens)) {
        Item->DefinirCor(TEstilo::Lateral);
        Item->DefinirNegrito(false);
    }
    TItemMenuLateral *Sel = FItens[Indice(FAbaAtual)];
    Sel->DefinirCor(TEstilo::LateralSelecionada);
    Sel->DefinirNegrito(true);
    // Changing the parent hides a widget, hence the show() below; raise() then puts the bar above
    // whatever else the item contains. The height is that of the item at this moment.
    FBarraSelecao->setParent(Sel);
    FBarraSelecao->setGeometry(0, 0, 4, Sel->height());
    FBarraSelecao->show();
    FBarraSelecao->raise();
}

void TCadConfBackup::DefinirOcupada(bool AOcupada)
{
    // The flag is needed besides the disabled panels: eventFilter reads it to hold back Esc and
    // Ctrl+Enter, which do not go through the footer.
    FOcupada = AOcupada;
    FLateral->setEnabled(!AOcupada);
    FRodape->setEnabled(!AOcupada);
}

// Checks in three stages: rules over the data of all pages together, then each loaded page's own
// rules, then warnings the user may accept. The first failure ends it with its page shown and,
// where known, its field focused. True means that saving may go on.
bool TCadConfBackup::ValidarDados()
{
    TDadosValidacao D;
    // Every page contributes, loaded or not, since the joint rules look at the pages as a whole.
    for (const TPaginaConfiguracao *P : std::as_const(FListaPaginas))
        P->ColetarValidacao(D);
    const TFalhaValidacao F = ValidarConfiguracao(D);
    if (!F.Ok) {
        // The page comes before the message, so the user sees what it refers to; the focus is set
        // after it, once the message box has closed.
        MostrarAba(F.Aba);
        TCaixaMensagem::Aviso(F.Mensagem);
        if (QWidget *Campo = Pagina(F.Aba)->Campo(F.Foco))
            Campo->setFocus();
        return false;
    }
    for (TPaginaConfiguracao *P : std::as_const(FListaPaginas)) {
        QString Mensagem;
        QWidget *Foco = nullptr;
        // Pages that were not loaded are skipped here just as Salvar skips them when writing.
        if (!P->Carregada() || P->Validar(&Mensagem, &Foco))
            continue;
        // The page is shown as it is, so what was typed is there to be corrected.
        MostrarAba(TAbaSelecionada(FListaPaginas.indexOf(P)));
        TCaixaMensagem::Aviso(Mensagem);
        if (Foco)
            Foco->setFocus();
        return false;
    }
    const QStringList Avisos = AvisosConfiguracao(D);
    if (Avisos.isEmpty())
        return true;
    // Warnings do not block by themselves: the answer is the result. Two warnings A and B are
    // listed on two lines as "- A" and "- B".
    return TCaixaMensagem::Perguntar(u"Atenção:\r\n\r\n- "_s + Avisos.join(u"\r\n- "_s)
                                     + u"\r\n\r\nSalvar mesmo assim?"_s);
}

bool TCadConfBackup::Salvar()
{
    // Validation has its own try and runs before the busy cursor is set, because it may open
    // message boxes that wait for the user.
    try {
        if (!ValidarDados())
            return false;
    } catch (const std::exception &E) {
        TCaixaMensagem::Erro(u"Erro ao salvar configurações:\r\n"_s + TextoErro(E)
                             + u"\r\nNenhuma alteração foi gravada."_s);
        return false;
    }
    TCursorOcupado Cursor;
    try {
        // Every page in one transaction: a failure leaves the database
        // exactly as it was before the click.
        DmBackup->GravarTudo([this] {
            // A page that was not loaded does not hold the stored values; writing it would replace
            // them with whatever its fields contain.
            for (TPaginaConfiguracao *P : std::as_const(FListaPaginas)) {
                if (P->Carregada())
                    P->Gravar();
            }
        });
        DmBackup->GravarLog(u"INFO"_s, u"SISTEMA"_s, u"Configurações salvas pelo usuário."_s, QString(), 0);
        // Restored before the message, which would otherwise wait for a click under the busy
        // cursor.
        Cursor.Restaurar();
        TCaixaMensagem::Informacao(u"Configurações salvas com sucesso!"_s);
        return true;
    } catch (const std::exception &E) {
        Cursor.Restaurar();
        TCaixaMensagem::Erro(u"Erro ao salvar configurações:\r\n"_s + TextoErro(E)
                             + u"\r\nNenhuma alteração foi gravada."_s);
    }
    return false;
}

void TCadConfBackup::btnSalvarClick()
{
    if (Salvar())
        done(QDialog::Accepted);
}

void TCadConfBackup::btnCancelarClick()
{
    // Reached from the button and from Esc. The question is asked whether or not anything was
    // changed, and a refusal leaves the window open.
    if (TCaixaMensagem::Perguntar(u"Deseja fechar sem salvar as alterações?"_s))
        done(QDialog::Rejected);
}

void TCadConfBackup::btnBackupAgoraClick()
{
    // Asked first, so that nothing is saved or confirmed when a backup is already under way.
    if (FEmExecucao && FEmExecucao()) {
        TCaixaMensagem::Aviso(u"Um backup já está em execução."_s);
        return;
    }
    if (!TCaixaMensagem::Perguntar(u"Deseja executar o backup agora?\r\n"
                                   "As configurações atuais serão salvas antes da execução."_s))
        return;
    // Saved, but the window stays open.
    if (!Salvar())
        return;
    // Reached only after Salvar returned true, so a failed validation or a refused warning also
    // prevents the run.
    if (FIniciar)
        FIniciar();
    TCaixaMensagem::Informacao(u"Backup iniciado! Acompanhe o andamento no Histórico."_s);
}

bool TCadConfBackup::eventFilter(QObject *AObjeto, QEvent *AEvento)
{
    // Installed on the application, the filter sees the events of all objects, and some are not
    // widgets. The type test must come before the cast below.
    if (AEvento->type() != QEvent::KeyPress || !AObjeto->isWidgetType())
        return QDialog::eventFilter(AObjeto, AEvento);
    auto *W = static_cast<QWidget *>(AObjeto);
    // isAncestorOf stops at window borders, so keys pressed in a message box or another dialog
    // opened from here keep their usual meaning there.
    if (W != this && !isAncestorOf(W))
        return QDialog::eventFilter(AObjeto, AEvento);
    const auto *K = static_cast<QKeyEvent *>(AEvento);
    // Qt reports the main Enter key as Key_Return and the keypad's as Key_Enter; both count. Enter
    // without Ctrl is no shortcut and goes on to the focused control.
    const bool Atalho = K->key() == Qt::Key_Escape
                        || ((K->key() == Qt::Key_Return || K->key() == Qt::Key_Enter)
                            && (K->modifiers() & Qt::ControlModifier));
    // While a page works the window's keys do nothing (the pending result
    // would be dropped by a close).
    if (Atalho && (FOcupada || !isEnabled()))
        return true;
    if (K->key() == Qt::Key_Escape) {
        btnCancelarClick();
        // Consumed: the dialog's own Esc handling would close the window
        // without the question.
        return true;
    }
    if ((K->key() == Qt::Key_Return || K->key() == Qt::Key_Enter) && (K->modifiers() & Qt::ControlModifier)) {
        btnSalvarClick();
        // Consumed too: a key the focused control ignores travels up to every
        // parent, each of which would pass it through here again.
        return true;
    }
    return QDialog::eventFilter(AObjeto, AEvento);
}
