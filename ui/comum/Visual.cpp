/*
 * Builds the colours, fonts and small widgets that windows are put together from. The label makers
 * go through RotuloColorido, the button makers through Botao and BotaoPlano, and the backgrounds
 * through Fundo, so a change in one of these shows in all that is built on it. New widgets belong
 * to the parent passed in, by Qt's parent ownership. No state is kept here: the placement
 * functions ask for the window's screen on each call.
 */
#include "ui/comum/Visual.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QStyle>
#include <QScrollArea>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace TEstilo {

QString Hex(const QColor &ACor)
{
    return ACor.name(QColor::HexRgb).toUpper();
}

QStringList Familias()
{
    return {u"Segoe UI"_s, u"Noto Sans"_s, u"DejaVu Sans"_s, u"Noto Color Emoji"_s};
}

QFont Fonte(int APontos, bool ANegrito)
{
    QFont F;
    F.setFamilies(Familias());
    F.setPointSize(APontos);
    F.setBold(ANegrito);
    return F;
}

void AplicarFonte(QWidget *AJanela, int APontos)
{
    if (AJanela)
        AJanela->setFont(Fonte(APontos));
}

} // namespace TEstilo

namespace TVisual {

namespace {
QLabel *RotuloColorido(const QString &ATexto, QWidget *APai, const QColor &ACor)
{
    auto *L = new QLabel(ATexto, APai);
    CorTexto(L, ACor);
    return L;
}
} // namespace

void CentrarNaTela(QWidget *AJanela)
{
    const QScreen *Tela = AJanela->screen();
    if (!Tela)
        Tela = QGuiApplication::primaryScreen();
    if (!Tela)
        return;
    // A window that may be resized and is larger than the screen is made to
    // fit it (not below what its layout needs); on a screen still smaller
    // than the window the top-left corner stays on the screen: the title bar
    // is what the user drags the window by.
    const QRect Area = Tela->availableGeometry();
    // A fixed-size window has equal minimum and maximum sizes and keeps its size; it is only
    // moved.
    if (AJanela->minimumSize() != AJanela->maximumSize()) {
        // The width is limited by the work area, the height by the work area less title bar and
        // frame, because size() does not count the frame.
        const QSize Cabe = AJanela->size().boundedTo(QSize(Area.width(), AlturaDisponivel(AJanela)));
        if (Cabe != AJanela->size())
            AJanela->resize(Cabe.expandedTo(AJanela->minimumSizeHint()));
    }
    // The result can be negative: a window 920 wide on a work area 800 wide starting at 0 gives
    // 399 - 459 = -60, which the next lines raise to the left edge.
    QPoint Canto = Area.center() - AJanela->rect().center();
    Canto.setX(std::max(Canto.x(), Area.left()));
    Canto.setY(std::max(Canto.y(), Area.top()));
    AJanela->move(Canto);
}

int AlturaDisponivel(const QWidget *AJanela)
{
    const QScreen *Tela = AJanela->screen();
    if (!Tela)
        Tela = QGuiApplication::primaryScreen();
    // With no screen there is no limit, so a caller taking the smaller of this and its own height
    // keeps its own.
    if (!Tela)
        return QWIDGETSIZE_MAX;
    // The 8 pixels are an allowance for the frame. With a title bar of 30 and a work area 600
    // high, 600 - 38 leaves 562 for the contents.
    const int Moldura = AJanela->style()->pixelMetric(QStyle::PM_TitleBarHeight) + 8;
    return std::max(1, Tela->availableGeometry().height() - Moldura);
}

QFont FontePx(int APixels, bool ANegrito)
{
    QFont F = TEstilo::Fonte(9, ANegrito);
    // Replaces the 9 points given above: a QFont holds either a point size or a pixel size, and
    // the last one set counts.
    F.setPixelSize(APixels);
    return F;
}

void Fundo(QWidget *AWidget, const QColor &ACor)
{
    QPalette P = AWidget->palette();
    P.setColor(QPalette::Window, ACor);
    AWidget->setPalette(P);
    // A plain QWidget does not paint its palette background by itself; without this the colour
    // would not show.
    AWidget->setAutoFillBackground(true);
}

QWidget *Painel(QWidget *APai, const QString &ANome, const QColor &AFundo)
{
    auto *W = new QWidget(APai);
    W->setObjectName(ANome);
    Fundo(W, AFundo);
    return W;
}

QWidget *Faixa(QWidget *APai, const QString &ANome, int AAltura, const QColor &AFundo)
{
    auto *W = Painel(APai, ANome, AFundo);
    W->setFixedHeight(AAltura);
    return W;
}

QWidget *LinhaHorizontal(QWidget *APai, const QColor &ACor)
{
    auto *L = new QWidget(APai);
    L->setFixedHeight(1);
    Fundo(L, ACor);
    return L;
}

void CorTexto(QLabel *ALabel, const QColor &ACor)
{
    QPalette P = ALabel->palette();
    P.setColor(QPalette::WindowText, ACor);
    ALabel->setPalette(P);
}

QLabel *TituloSecao(const QString &ATexto, QWidget *APai)
{
    auto *L = RotuloColorido(ATexto, APai, TEstilo::VerdePagina);
    L->setFont(TEstilo::Fonte(8, true));
    return L;
}

QLabel *Rotulo(const QString &ATexto, QWidget *APai)
{
    return RotuloColorido(ATexto, APai, TEstilo::TextoSecundario);
}

QLabel *Dica(const QString &ATexto, QWidget *APai)
{
    return RotuloColorido(ATexto, APai, TEstilo::Dica);
}

QLabel *Informacao(const QString &ATexto, QWidget *APai)
{
    auto *L = RotuloColorido(ATexto, APai, TEstilo::TextoSecundario);
    L->setWordWrap(true);
    return L;
}

void BotaoPlano(QAbstractButton *ABotao, const QColor &AFundo, const QColor &ATexto, bool ANegrito)
{
    ABotao->setCursor(Qt::PointingHandCursor);
    ABotao->setFont(FontePx(12, ANegrito));
    // The hover shade is derived from the background: darker(110) divides its brightness by 1.1,
    // so the grey #DCDCDC becomes #C8C8C8. The disabled rule stands last so that it wins over the
    // hover rule, which has the same weight.
    ABotao->setStyleSheet(u"QAbstractButton { background-color: %1; color: %2; border: none; padding: 4px 12px; }"
                          "QAbstractButton:hover { background-color: %3; }"
                          "QAbstractButton:disabled { background-color: %4; color: %5; }"_s
                              .arg(TEstilo::Hex(AFundo), TEstilo::Hex(ATexto), TEstilo::Hex(AFundo.darker(110)),
                                   TEstilo::Hex(TEstilo::Linha), TEstilo::Hex(TEstilo::TextoApagado)));
}

QPushButton *Botao(const QString &ATexto, QWidget *APai, const QColor &AFundo, const QColor &ACorTexto, bool ANegrito)
{
    auto *B = new QPushButton(ATexto, APai);
    // Enter in a field must not press a button of the window.
    B->setAutoDefault(false);
    B->setMinimumHeight(26);
    BotaoPlano(B, AFundo, ACorTexto, ANegrito);
    return B;
}

QPushButton *BotaoPrimario(const QString &ATexto, QWidget *APai)
{
    return Botao(ATexto, APai, TEstilo::VerdePagina, TEstilo::Branco, true);
}

QPushButton *BotaoSecundario(const QString &ATexto, QWidget *APai)
{
    return Botao(ATexto, APai, TEstilo::Linha, TEstilo::TextoEscuro);
}

void CampoSenha(QLineEdit *ACampo)
{
    ACampo->setEchoMode(QLineEdit::Password);
    // 42 is the character code of "*"; the mask would otherwise be the one chosen by the style.
    ACampo->setStyleSheet(u"lineedit-password-character: 42;"_s);
}

void ListaRelatorio(QTableView *ALista)
{
    ALista->setShowGrid(true);
    ALista->setSelectionBehavior(QAbstractItemView::SelectRows);
    ALista->setSelectionMode(QAbstractItemView::SingleSelection);
    ALista->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ALista->setWordWrap(false);
    ALista->verticalHeader()->hide();
    ALista->verticalHeader()->setDefaultSectionSize(22);
    ALista->horizontalHeader()->setHighlightSections(false);
    ALista->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QPalette P = ALista->palette();
    // The Inactive colours are used while the window is not the active one. Copying the Active
    // pair keeps the selected row equally visible then.
    for (const auto Papel : {QPalette::Highlight, QPalette::HighlightedText})
        P.setColor(QPalette::Inactive, Papel, P.color(QPalette::Active, Papel));
    P.setColor(QPalette::Base, TEstilo::Branco);
    ALista->setPalette(P);
}

QComboBox *ListaEscolha(QWidget *APai, const QString &ANome, int ALargura, const QStringList &AItens)
{
    auto *Lista = new QComboBox(APai);
    Lista->setObjectName(ANome);
    Lista->setEditable(false);
    Lista->setFixedWidth(ALargura);
    Lista->addItems(AItens);
    Lista->setCurrentIndex(0);
    return Lista;
}

QWidget *ConteudoRolavel(QWidget *APagina)
{
    auto *Rolagem = new QScrollArea(APagina);
    Rolagem->setFrameShape(QFrame::NoFrame);
    // The content follows the width of the view and is scrolled only when it needs more room than
    // the view has.
    Rolagem->setWidgetResizable(true);
    auto *Conteudo = new QWidget(Rolagem);
    Fundo(Conteudo, TEstilo::Branco);
    Rolagem->setWidget(Conteudo);
    // APagina must not have a layout yet, since this one becomes its layout. The caller puts its
    // own on the returned widget instead.
    auto *Externo = new QVBoxLayout(APagina);
    Externo->setContentsMargins(0, 0, 0, 0);
    Externo->addWidget(Rolagem);
    return Conteudo;
}

void AlinharRotulos(const QList<QGridLayout *> &AGrades)
{
    // Two passes: the first finds the widest label over all the grids, the second gives that width
    // to each. Labels of 80 in one grid and 130 in another leave both with a first column of at
    // least 130. Call it once the labels are in place, as later ones are not measured.
    int Largura = 0;
    for (const QGridLayout *G : AGrades) {
        for (int I = 0; I < G->count(); ++I) {
            int Linha = 0, Coluna = 0, Linhas = 0, Colunas = 0;
            G->getItemPosition(I, &Linha, &Coluna, &Linhas, &Colunas);
            // Titles and rows that span the grid do not set the column.
            if (Coluna == 0 && Colunas == 1)
                Largura = std::max(Largura, G->itemAt(I)->sizeHint().width());
        }
    }
    for (QGridLayout *G : AGrades)
        G->setColumnMinimumWidth(0, Largura);
}

QGridLayout *GradeFormulario(QWidget *APai, int &ALinha, const QString &ATitulo)
{
    auto *G = new QGridLayout(APai);
    G->setContentsMargins(0, 0, 0, 0);
    G->setHorizontalSpacing(10);
    G->setVerticalSpacing(6);
    G->setColumnStretch(1, 1);
    // Any value the caller had is overwritten. Without a title fields start at row 0; with one,
    // the gap takes row 0 and the title row 1, so ALinha comes back as 2.
    ALinha = 0;
    if (!ATitulo.isEmpty()) {
        G->setRowMinimumHeight(ALinha++, 6);
        G->addWidget(TituloSecao(ATitulo, APai), ALinha++, 0, 1, 2);
    }
    return G;
}

} // namespace TVisual
