/*
 * Builds and runs the main dashboard window at fixed pixel positions, with a sidebar on the left
 * and stacked sections on the right. The constructor creates the widgets first, then styles them,
 * then starts a 30-second timer. It loads no data itself, so the cards show placeholder texts
 * until Atualizar runs. Atualizar pulls fresh values from DmBackup and SvcAgendador into the
 * cards, the charts, the history table and the scheduler strip, in that order. Button clicks go
 * out through the host's functions in FAcoes. When the progress strip appears or goes away, the
 * sections are laid out again.
 */
#include "ui/dashboard/FrmDashboard.h"

#include "engine/execucao/SvcBackup.h"
#include "scheduler/SvcAgendador.h"
#include "store/DmBackup.h"
#include "ui/comum/AreaLogo.h"
#include "ui/comum/CaixaMensagem.h"
#include "ui/comum/ModeloRowSet.h"
#include "ui/comum/Visual.h"
#include "ui/dashboard/FaixaProgresso.h"
#include "ui/dashboard/GraficosExecucoes.h"
#include "util/ErroLumivo.h"
#include "util/LumivoUtil.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTableView>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr int KLargura = 980;
constexpr int KAltura = 720;
constexpr int KLateral = 200;
// Width left beside the sidebar: 980 - 200 = 780. The section geometries below are worked out
// against this number.
constexpr int KConteudo = KLargura - KLateral;
constexpr int KCabecalho = 70;
constexpr int KAgendador = 56;
constexpr int KFaixa = 40;
constexpr int KCards = 130;
constexpr int KGraficos = 124;
constexpr int KAcoes = 80;
// The least height: every section, the progress strip and a few history rows.
constexpr int KAlturaMinima = KCabecalho + KAgendador + KFaixa + KCards + KGraficos + 60 + KAcoes;

const QColor KSubtituloCabecalho{0x55, 0x55, 0x55};

// Creates a label that APai owns, with AGeo in APai's coordinates. Callers keep the returned
// pointer only when they have to change the label later; nobody has to delete it.
QLabel *Rotulo(QWidget *APai, const QString &ANome, const QString &ATexto, const QRect &AGeo, const QFont &AFonte,
               const QColor &ACor, Qt::Alignment AAlinhamento = Qt::AlignLeft | Qt::AlignVCenter)
{
    auto *L = new QLabel(ATexto, APai);
    L->setObjectName(ANome);
    L->setGeometry(AGeo);
    L->setFont(AFonte);
    L->setAlignment(AAlinhamento);
    TVisual::CorTexto(L, ACor);
    return L;
}

// Builds one sidebar entry across the full sidebar width. Entries are 48 pixels high, so callers
// space AY by 48 (90, 138, 186, 234) to stack them without gaps. AAtual marks the entry of the
// window being shown, which gets the bold font and the selected colour.
QPushButton *EntradaLateral(QWidget *APai, const QString &ANome, const QString &ATexto, int AY, bool AAtual)
{
    auto *B = new QPushButton(ATexto, APai);
    B->setObjectName(ANome);
    B->setGeometry(0, AY, KLateral, 48);
    B->setFlat(true);
    // Keeps the entries out of the Tab order, so keyboard focus stays with the content on the
    // right.
    B->setFocusPolicy(Qt::NoFocus);
    B->setFont(TVisual::FontePx(13, AAtual));
    // The current window's entry keeps its colour; the others light up
    // while the mouse is over them.
    QString Css = u"QPushButton { background-color: %1; color: %2; border: none; text-align: left; padding-left: 8px; }"_s
                      .arg(TEstilo::Hex(AAtual ? TEstilo::LateralSelecionada : TEstilo::Lateral),
                           TEstilo::Hex(TEstilo::TextoEscuro));
    if (!AAtual) {
        Css += u"QPushButton:hover { background-color: %1; }"_s.arg(TEstilo::Hex(TEstilo::LateralSobre));
        B->setCursor(Qt::PointingHandCursor);
    }
    B->setStyleSheet(Css);
    return B;
}

} // namespace

// The order matters: AplicarVisual and PosicionarIndicador use widgets that ConfigurarJanela
// creates. The timer comes last, so no tick can reach a half-built window.
TFrmDashboard::TFrmDashboard(QWidget *AParent) : QWidget(AParent)
{
    setObjectName(u"FrmDashboard"_s);
    ConfigurarJanela();
    AplicarVisual();
    PosicionarIndicador();
    // Never stopped: the window keeps itself current also while hidden.
    tmrAtualizar = new QTimer(this);
    tmrAtualizar->setObjectName(u"tmrAtualizar"_s);
    // The first tick comes 30 seconds after construction. A host that wants figures at once has to
    // call Atualizar itself.
    tmrAtualizar->setInterval(30000);
    connect(tmrAtualizar, &QTimer::timeout, this, &TFrmDashboard::tmrAtualizarTimer);
    tmrAtualizar->start();
}

// Nothing is deleted by hand: the widgets and the timer have this window as a direct or indirect
// parent, and Qt deletes children with their parent.
TFrmDashboard::~TFrmDashboard() = default;

int TFrmDashboard::LarguraStatus(const QFont &AFonte)
{
    // The widest status a row can show, with the cell's margins.
    const QFontMetrics M(AFonte);
    // Measures the same "symbol, space, word" text that the status column builds, adds 16 pixels
    // for the margins and never goes below 90. A text measuring 95 pixels gives 111; one measuring
    // 60 gives 90.
    return std::max(90, M.horizontalAdvance(SimboloStatus(u"EXECUTANDO"_s) + u" EXECUTANDO"_s) + 16);
}

// The words are matched exactly, case included. Anything else, such as "EXECUTANDO", an empty text
// or an unknown word, falls through to "~".
QString TFrmDashboard::SimboloStatus(const QString &AStatus)
{
    if (AStatus == u"SUCESSO"_s)
        return u"✓"_s;
    if (AStatus == u"FALHA"_s)
        return u"✗"_s;
    if (AStatus == u"PARCIAL"_s)
        return u"!"_s;
    return u"~"_s;
}

// Creates every child widget and wires the signals. The window size has to be set before the rest,
// because the sidebar and PosicionarSecoes read height(). PosicionarSecoes comes last, since it
// moves panels from all the steps before it.
void TFrmDashboard::ConfigurarJanela()
{
    setWindowTitle(u"Lumivo Backup — Dashboard"_s);
    // On a screen lower than the window (a netbook's 1024x600) the window
    // fits it: the recent-history list gives up the room, so that the quick
    // actions at the foot stay on the screen.
    setFixedSize(KLargura, std::clamp(TVisual::AlturaDisponivel(this), KAlturaMinima, KAltura));
    TVisual::CentrarNaTela(this);

    // Sidebar
    pnlLateral = TVisual::Painel(this, u"pnlLateral"_s, TEstilo::Lateral);
    pnlLateral->setGeometry(0, 0, KLateral, height());
    pnlLogo = new TAreaLogo(pnlLateral);
    pnlLogo->setGeometry(0, 0, KLateral, 90);
    // This entry gets no click connection further down, as it stands for the window already open.
    mnuDashboard = EntradaLateral(pnlLateral, u"mnuDashboard"_s, u"  Dashboard"_s, 90, true);
    mnuConfiguracoes = EntradaLateral(pnlLateral, u"mnuConfiguracoes"_s, u"  Configurações"_s, 138, false);
    mnuHistorico = EntradaLateral(pnlLateral, u"mnuHistorico"_s, u"  Histórico"_s, 186, false);
    mnuLogs = EntradaLateral(pnlLateral, u"mnuLogs"_s, u"  Logs do Sistema"_s, 234, false);

    // Header
    pnlCabecalho = TVisual::Painel(this, u"pnlCabecalho"_s, TEstilo::Fundo);
    lblTitulo = Rotulo(pnlCabecalho, u"lblTitulo"_s, u"Dashboard"_s, {24, 12, 400, 28}, TEstilo::Fonte(14, true),
                       TEstilo::TextoEscuro);
    lblSubtitulo = Rotulo(pnlCabecalho, u"lblSubtitulo"_s, u"Visão geral do sistema de backup"_s, {24, 42, 400, 18},
                          TVisual::FontePx(12), KSubtituloCabecalho);
    linCabecalho = new QFrame(pnlCabecalho);
    linCabecalho->setObjectName(u"linCabecalho"_s);
    linCabecalho->setGeometry(0, KCabecalho - 1, KConteudo, 1);
    TVisual::Fundo(linCabecalho, TEstilo::Linha);

    // Scheduler strip
    pnlAgendador = TVisual::Painel(this, u"pnlAgendador"_s, TEstilo::Branco);
    shpStatusAgendador = new QFrame(pnlAgendador);
    shpStatusAgendador->setObjectName(u"shpStatusAgendador"_s);
    shpStatusAgendador->setGeometry(24, 18, 12, 12);
    // The marker starts in the muted colour and the two texts beside it start empty;
    // AtualizarStatusAgendador fills them in.
    TVisual::Fundo(shpStatusAgendador, TEstilo::TextoApagado);
    lblStatusAgendador = Rotulo(pnlAgendador, u"lblStatusAgendador"_s, QString(), {44, 12, KConteudo - 64, 18},
                                TVisual::FontePx(13, true), TEstilo::TextoEscuro);
    lblDetalheAgendador = Rotulo(pnlAgendador, u"lblDetalheAgendador"_s, QString(), {44, 32, KConteudo - 64, 17},
                                 TVisual::FontePx(12), TEstilo::TextoSecundario);

    // Run in progress
    pnlProgresso = new TFaixaProgresso(this);
    // Fires both when a run's strip appears and when it goes away. The handler moves panels that
    // are created further down, so it relies on no signal arriving before this method has ended.
    connect(pnlProgresso, &TFaixaProgresso::VisibilidadeMudou, this, [this](bool AVisivel) {
        PosicionarSecoes();
        // The run's row has just been closed: show its outcome now, not at
        // the next tick.
        if (!AVisivel)
            Atualizar();
    });
    connect(pnlProgresso, &TFaixaProgresso::CancelamentoPedido, this, &TFrmDashboard::CancelarBackup);

    pnlGraficos = new TGraficosExecucoes(this);
    // Cards
    pnlCards = TVisual::Painel(this, u"pnlCards"_s, TEstilo::Fundo);
    // One row of this local table describes a whole card, so the loop below can build all four the
    // same way. RotValor and RotInfo hold the addresses of the window's label members, through
    // which the loop hands back the labels it creates.
    struct TCard {
        QString Nome, Titulo, Valor, Info;
        QRect GeoValor, GeoInfo;
        QFont FonteValor;
        QColor CorValor;
        QLabel **RotValor, **RotInfo;
    };
    // These texts are what the user sees before the first refresh. The failures card starts green
    // because its starting value is 0, the same colour AtualizarCards gives to zero failures.
    const TCard Cards[] = {
        {u"Proximo"_s, u"PRÓXIMO BACKUP"_s, u"Calculando..."_s, u"agendado"_s, {8, 32, 156, 36}, {8, 76, 156, 18},
         TVisual::FontePx(14, true), TEstilo::TextoEscuro, &lblProximoValor, &lblProximoInfo},
        {u"Ultimo"_s, u"ÚLTIMO BACKUP"_s, u"-"_s, u"Nenhum backup realizado"_s, {8, 32, 156, 30}, {8, 68, 156, 28},
         TVisual::FontePx(16, true), TEstilo::TextoEscuro, &lblUltimoValor, &lblUltimoInfo},
        {u"Sucessos"_s, u"SUCESSOS (30 DIAS)"_s, u"0"_s, u"backups concluídos"_s, {8, 32, 156, 40}, {8, 76, 156, 18},
         TVisual::FontePx(26, true), TEstilo::Verde, &lblSucessosValor, &lblSucessosInfo},
        {u"Falhas"_s, u"FALHAS (30 DIAS)"_s, u"0"_s, u"falhas registradas"_s, {8, 32, 156, 40}, {8, 76, 156, 18},
         TVisual::FontePx(26, true), TEstilo::Verde, &lblFalhasValor, &lblFalhasInfo},
    };
    // Cards are 172 wide and start every 188 pixels, which leaves gaps of 16: X runs through 16,
    // 204, 392 and 580, and the last card ends at 752, inside the 780 available.
    int X = 16;
    for (const TCard &C : Cards) {
        // Object names are put together from Nome: "Proximo" gives cardProximo, lblProximoTitulo,
        // lblProximoValor and lblProximoInfo. Renaming an entry changes all four.
        auto *Card = TVisual::Painel(pnlCards, u"card"_s + C.Nome, TEstilo::Branco);
        Card->setGeometry(X, 12, 172, 106);
        X += 188;
        Rotulo(Card, u"lbl"_s + C.Nome + u"Titulo"_s, C.Titulo, {0, 0, 172, 24}, TVisual::FontePx(11, true),
               TEstilo::Verde, Qt::AlignCenter);
        *C.RotValor = Rotulo(Card, u"lbl"_s + C.Nome + u"Valor"_s, C.Valor, C.GeoValor, C.FonteValor, C.CorValor,
                             Qt::AlignCenter);
        *C.RotInfo = Rotulo(Card, u"lbl"_s + C.Nome + u"Info"_s, C.Info, C.GeoInfo, TVisual::FontePx(11),
                            TEstilo::TextoSecundario, Qt::AlignHCenter | Qt::AlignTop);
    }
    // The description of the next run comes from the scheduler and can be longer than the 156
    // pixels of the label, so it may break over lines.
    lblProximoValor->setWordWrap(true);
    lblUltimoInfo->setWordWrap(true);

    // Recent history
    pnlHistorico = TVisual::Painel(this, u"pnlHistorico"_s, TEstilo::Branco);
    lblHistoricoTitulo = Rotulo(pnlHistorico, u"lblHistoricoTitulo"_s, u"HISTÓRICO RECENTE (7 DIAS)"_s,
                                {24, 10, 400, 18}, TVisual::FontePx(11, true), TEstilo::Verde);
    btnVerTodos = new QPushButton(u"Ver todos"_s, pnlHistorico);
    btnVerTodos->setObjectName(u"btnVerTodos"_s);
    btnVerTodos->setGeometry(660, 4, 96, 26);
    lvHistorico = new QTableView(pnlHistorico);
    lvHistorico->setObjectName(u"lvHistorico"_s);
    FModelo = new TModeloRowSet(lvHistorico);
    // The order of these entries is the order of the table columns, and the widths in Larguras
    // below follow the same order. The functions capture nothing and format each value from the
    // row they are handed.
    FModelo->DefinirColunas({
        {u"DT_INICIO"_s, u"Data/Hora"_s,
         [](const TRowSet &S) { return TLumivoUtil::FormatarDataHora(S.AsDateTime(u"DT_INICIO"_s)); }},
        // A lock marks a run whose archives are encrypted.
        {u"TIPO_BACKUP"_s, u"Tipo"_s,
         [](const TRowSet &S) {
             const QString Tipo = S.AsString(u"TIPO_BACKUP"_s);
             return S.AsString(u"CRIPTOGRAFADO"_s) == u"S"_s ? Tipo + u" 🔒"_s : Tipo;
         }},
        {u"STATUS"_s, u"Status"_s,
         [](const TRowSet &S) {
             const QString St = S.AsString(u"STATUS"_s);
             return SimboloStatus(St) + u" "_s + St;
         }},
        {u"QTD_ARQUIVOS"_s, u"Arquivos"_s,
         [](const TRowSet &S) { return QLocale().toString(S.AsLargeInt(u"QTD_ARQUIVOS"_s)); }},
        {u"TAMANHO_ZIP_BYTES"_s, u"Tamanho ZIP"_s,
         [](const TRowSet &S) { return TLumivoUtil::FormatarBytes(S.AsLargeInt(u"TAMANHO_ZIP_BYTES"_s)); }},
        {u"DURACAO_SEGUNDOS"_s, u"Duração"_s,
         [](const TRowSet &S) { return TLumivoUtil::FormatarSegundos(S.AsInteger(u"DURACAO_SEGUNDOS"_s)); }},
        {u"DISPARADO_POR"_s, u"Disparado por"_s, {}},
    });
    lvHistorico->setModel(FModelo);
    TVisual::ListaRelatorio(lvHistorico);
    // One width for each column defined above, in the same order; adding or removing a column
    // means changing this array and the loop's 7 together. With the status column at its least
    // width of 90 they add up to 700, inside the table's 748.
    const int Larguras[] = {140, 90, LarguraStatus(TVisual::FontePx(12)), 80, 100, 90, 110};
    for (int I = 0; I < 7; ++I)
        lvHistorico->setColumnWidth(I, Larguras[I]);

    // Quick actions
    pnlAcoes = TVisual::Painel(this, u"pnlAcoes"_s, TEstilo::Branco);
    lblAcoesTitulo = Rotulo(pnlAcoes, u"lblAcoesTitulo"_s, u"AÇÕES RÁPIDAS"_s, {24, 10, 400, 18},
                            TVisual::FontePx(11, true), TEstilo::Verde);
    btnBackupAgora = new QPushButton(u"Executar Backup Agora"_s, pnlAcoes);
    btnBackupAgora->setObjectName(u"btnBackupAgora"_s);
    // The four buttons share one row with gaps of 12 pixels: 24 to 184, 196 to 326, 338 to 438 and
    // 450 to 550.
    btnBackupAgora->setGeometry(24, 34, 160, 34);
    btnConfiguracoes = new QPushButton(u"Configurações"_s, pnlAcoes);
    btnConfiguracoes->setObjectName(u"btnConfiguracoes"_s);
    btnConfiguracoes->setGeometry(196, 34, 130, 34);
    btnVerLogs = new QPushButton(u"Ver Logs"_s, pnlAcoes);
    btnVerLogs->setObjectName(u"btnVerLogs"_s);
    btnVerLogs->setGeometry(338, 34, 100, 34);
    btnRestaurar = new QPushButton(u"Restaurar"_s, pnlAcoes);
    btnRestaurar->setObjectName(u"btnRestaurar"_s);
    btnRestaurar->setGeometry(450, 34, 100, 34);

    // The sidebar entries and the buttons in the content area lead to the same slots, so both ways
    // into a window behave alike.
    connect(mnuConfiguracoes, &QPushButton::clicked, this, &TFrmDashboard::btnConfiguracoesClick);
    connect(btnConfiguracoes, &QPushButton::clicked, this, &TFrmDashboard::btnConfiguracoesClick);
    connect(mnuHistorico, &QPushButton::clicked, this, &TFrmDashboard::btnHistoricoClick);
    connect(btnVerTodos, &QPushButton::clicked, this, &TFrmDashboard::btnHistoricoClick);
    connect(mnuLogs, &QPushButton::clicked, this, &TFrmDashboard::btnLogsClick);
    connect(btnVerLogs, &QPushButton::clicked, this, &TFrmDashboard::btnLogsClick);
    connect(btnBackupAgora, &QPushButton::clicked, this, &TFrmDashboard::btnBackupAgoraClick);
    connect(btnRestaurar, &QPushButton::clicked, this, &TFrmDashboard::btnRestaurarClick);

    PosicionarSecoes();
}

// Needs the table and the buttons to exist already, so it can only run after ConfigurarJanela.
void TFrmDashboard::AplicarVisual()
{
    TVisual::Fundo(this, TEstilo::Fundo);
    setFont(TVisual::FontePx(12));
    lvHistorico->setFont(TVisual::FontePx(12));
    TVisual::BotaoPlano(btnVerTodos, TEstilo::Verde, TEstilo::Branco, false);
    TVisual::BotaoPlano(btnBackupAgora, TEstilo::Verde, TEstilo::Branco, true);
    TVisual::BotaoPlano(btnConfiguracoes, TEstilo::Linha, TEstilo::TextoEscuro, false);
    TVisual::BotaoPlano(btnVerLogs, TEstilo::Linha, TEstilo::TextoEscuro, false);
    TVisual::BotaoPlano(btnRestaurar, TEstilo::Linha, TEstilo::TextoEscuro, false);
}

void TFrmDashboard::PosicionarIndicador()
{
    // The bar is a child of the Dashboard entry rather than of the sidebar, so its position is
    // relative to the entry and it moves along if the entry is moved.
    shpIndicador = new QFrame(mnuDashboard);
    shpIndicador->setObjectName(u"shpIndicador"_s);
    shpIndicador->setGeometry(0, 0, 4, mnuDashboard->height());
    TVisual::Fundo(shpIndicador, TEstilo::Verde);
    // The entry is drawn by a style sheet, which would paint the bar in the
    // entry's colour: the bar carries its own.
    shpIndicador->setStyleSheet(u"background-color: %1; border: none;"_s.arg(TEstilo::Hex(TEstilo::Verde)));
    shpIndicador->raise();
}

// Places the content sections from top to bottom, with Y as the running top edge. The actions
// panel is fixed to the foot and the history takes whatever is left between. It runs at the end of
// construction and each time the progress strip changes visibility, and may be repeated freely.
void TFrmDashboard::PosicionarSecoes()
{
    // The progress strip sits under the scheduler strip while a run is
    // going; the recent-history list gives up the room it takes.
    const int Faixa = pnlProgresso->isHidden() ? 0 : KFaixa;
    int Y = 0;
    pnlCabecalho->setGeometry(KLateral, Y, KConteudo, KCabecalho);
    Y += KCabecalho;
    pnlAgendador->setGeometry(KLateral, Y, KConteudo, KAgendador);
    Y += KAgendador;
    // The strip gets its place even while hidden, but Y only moves on by Faixa, so the cards start
    // at 126 without a run and at 166 with one.
    pnlProgresso->setGeometry(KLateral, Y, KConteudo, KFaixa);
    Y += Faixa;
    pnlCards->setGeometry(KLateral, Y, KConteudo, KCards);
    Y += KCards;
    pnlGraficos->setGeometry(KLateral, Y, KConteudo, KGraficos);
    Y += KGraficos;
    // In a window 720 high this gives 720 - 80 - 380 = 260 without the strip and 220 with it. The
    // table inside then loses 34 pixels to the title and 12 to the bottom margin, leaving 214 or
    // 174.
    const int AlturaHistorico = height() - KAcoes - Y;
    pnlHistorico->setGeometry(KLateral, Y, KConteudo, AlturaHistorico);
    lvHistorico->setGeometry(16, 34, 748, AlturaHistorico - 34 - 12);
    pnlAcoes->setGeometry(KLateral, height() - KAcoes, KConteudo, KAcoes);
}

// Called by the timer, by the end of a run and by the host. The steps share one try block, so a
// failure in an early step skips the later ones until the next call.
void TFrmDashboard::Atualizar()
{
    try {
        AtualizarCards();
        pnlGraficos->Carregar();
        AtualizarHistoricoRecente();
        AtualizarStatusAgendador();
        // Reached only when all four steps went through. After that, a failure with the same text
        // as before counts as new and is shown again.
        FUltimoErro.clear();
    } catch (const std::exception &E) {
        // The parts already refreshed keep their new values and the next
        // tick tries again; the same failure is reported once while it
        // lasts, so a database that went away does not stack a box every
        // 30 seconds.
        const QString Texto = MensagemDaExcecao(E);
        if (Texto != FUltimoErro) {
            // Stored before the box opens, so a timer tick arriving while the box is still on
            // screen finds the same text and opens no second one. Only the latest text is kept:
            // failures A, A, B, A show three boxes.
            FUltimoErro = Texto;
            TCaixaMensagem::Erro(Texto);
        }
    }
}

// DmBackup is used without a null test and must exist before the first refresh, while SvcAgendador
// may be null and then leaves the waiting text in place.
void TFrmDashboard::AtualizarCards()
{
    lblProximoValor->setText(SvcAgendador ? SvcAgendador->DescricaoProximoHorario() : u"Calculando..."_s);

    const QDateTime Ultimo = DmBackup->UltimoBackup();
    // An invalid date means that no run is on record. Both labels are written in either case, so
    // no text from an earlier refresh is left behind.
    if (Ultimo.isValid()) {
        lblUltimoValor->setText(Ultimo.toString(u"dd/MM/yyyy"_s));
        lblUltimoInfo->setText(u"às "_s + Ultimo.toString(u"HH:mm"_s));
    } else {
        lblUltimoValor->setText(u"Nunca"_s);
        lblUltimoInfo->setText(u"Nenhum backup realizado"_s);
    }
    const QString Status = DmBackup->UltimoStatus();
    // Only "SUCESSO" and "FALHA" have a colour of their own; every other status, an empty one
    // included, is shown in the normal dark text.
    TVisual::CorTexto(lblUltimoValor, Status == u"SUCESSO"_s ? TEstilo::Verde
                                      : Status == u"FALHA"_s ? TEstilo::Erro
                                                             : TEstilo::TextoEscuro);

    lblSucessosValor->setText(QString::number(DmBackup->TotalBackupsMes()));
    const int Falhas = DmBackup->TotalFalhasMes();
    lblFalhasValor->setText(QString::number(Falhas));
    TVisual::CorTexto(lblFalhasValor, Falhas > 0 ? TEstilo::Erro : TEstilo::Verde);
}

void TFrmDashboard::AtualizarHistoricoRecente()
{
    // Painting is held back while the rows are cleared and loaded again, so the list does not
    // flicker through an empty state every 30 seconds.
    lvHistorico->setUpdatesEnabled(false);
    // Turns painting back on when the method is left, also when loading throws. Without it, one
    // failed load would leave the table frozen.
    struct TRetomar {
        QWidget *W;
        ~TRetomar() { W->setUpdatesEnabled(true); }
    } Retomar{lvHistorico};
    FModelo->Limpar();
    // The 7 days match the title over the list; change both together.
    DmBackup->CarregarHistorico(7);
    FModelo->Carregar(DmBackup->cdsHistorico);
}

// Takes over the function and shows its result at once. An empty function is accepted and means
// there is no alarm.
void TFrmDashboard::DefinirAlarme(std::function<QString()> ATextoAlarme)
{
    FTextoAlarme = std::move(ATextoAlarme);
    AtualizarAlarme();
}

// Refreshes the scheduler strip alone, without touching the cards, charts or history. A failure
// here goes only to the log, with no message box.
void TFrmDashboard::AtualizarAlarme()
{
    try {
        AtualizarStatusAgendador();
    } catch (const std::exception &E) {
        // The next refresh tries again and reports a lasting failure.
        qWarning("Faixa do agendador: %s", qUtf8Printable(MensagemDaExcecao(E)));
    }
}

// Switches the strip between its alarm look and its normal look. Both branches set the same
// backgrounds, text colours and texts, because the widgets still carry whatever the other branch
// left; a property added to one branch has to be set in the other too.
void TFrmDashboard::AtualizarStatusAgendador()
{
    const QString Alarme = FTextoAlarme ? FTextoAlarme() : QString();
    // Ativo can only be true when SvcAgendador is not null, which is what makes the call through
    // the pointer two lines below valid.
    const bool Ativo = SvcAgendador && SvcAgendador->Ativo();
    const QString Estado = Ativo ? u"Agendador ativo"_s : u"Agendador parado"_s;
    const QString Detalhe = Ativo ? u"Próximo backup: "_s + SvcAgendador->DescricaoProximoHorario()
                                  : u"Backups automáticos desativados."_s;
    if (!Alarme.isEmpty()) {
        // No good backup for too long: the strip says so before anything
        // else, and still tells whether the scheduler runs.
        TVisual::Fundo(pnlAgendador, TEstilo::Erro);
        TVisual::Fundo(shpStatusAgendador, TEstilo::Branco);
        TVisual::CorTexto(lblStatusAgendador, TEstilo::Branco);
        TVisual::CorTexto(lblDetalheAgendador, TEstilo::Branco);
        lblStatusAgendador->setText(Alarme);
        // With the alarm on, the usual two lines are joined into one, for example "Agendador
        // parado — Backups automáticos desativados."
        lblDetalheAgendador->setText(Estado + u" — "_s + Detalhe);
        return;
    }
    TVisual::Fundo(pnlAgendador, TEstilo::Branco);
    TVisual::CorTexto(lblStatusAgendador, TEstilo::TextoEscuro);
    TVisual::CorTexto(lblDetalheAgendador, TEstilo::TextoSecundario);
    TVisual::Fundo(shpStatusAgendador, Ativo ? TEstilo::Verde : TEstilo::TextoApagado);
    lblStatusAgendador->setText(Estado);
    lblDetalheAgendador->setText(Detalhe);
}

void TFrmDashboard::tmrAtualizarTimer()
{
    Atualizar();
}

void TFrmDashboard::btnBackupAgoraClick()
{
    // A run is going: say so, and ask nothing.
    if (SvcBackup && SvcBackup->Status() == TStatusBackup::sbExecutando) {
        TCaixaMensagem::Aviso(u"Um backup já está em execução."_s);
        return;
    }
    if (FAcoes.BackupAgora)
        FAcoes.BackupAgora();
}

void TFrmDashboard::btnConfiguracoesClick()
{
    // An empty std::function throws when called, so this test turns the click into a no-op until
    // the host has provided its actions. The other shortcut slots do the same.
    if (FAcoes.AbrirConfiguracoes)
        FAcoes.AbrirConfiguracoes();
}

void TFrmDashboard::btnHistoricoClick()
{
    if (FAcoes.AbrirHistorico)
        FAcoes.AbrirHistorico();
}

void TFrmDashboard::btnLogsClick()
{
    if (FAcoes.AbrirLogs)
        FAcoes.AbrirLogs();
}

void TFrmDashboard::btnRestaurarClick()
{
    if (FAcoes.AbrirRestauracao)
        FAcoes.AbrirRestauracao();
}

// Only passes the request on. The window changes once the strip reports its new visibility through
// VisibilidadeMudou.
void TFrmDashboard::CancelarBackup()
{
    if (SvcBackup)
        SvcBackup->CancelarBackup();
}

void TFrmDashboard::closeEvent(QCloseEvent *AEvento)
{
    // Closing only hides: the next opening shows the same window again.
    AEvento->ignore();
    // Since the event was refused, Qt does not take the window off the screen by itself.
    hide();
}
