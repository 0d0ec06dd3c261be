/*
 * Builds labels and flat buttons, each created as a child of the given parent, so Qt deletes it
 * with that parent. Colours come from TEstilo, apart from the hint text and the disabled button,
 * whose values are fixed here. The two public button functions differ only in the colours they
 * pass to Botao.
 */
#include "ui/configuracoes/ControlesConfiguracao.h"

#include "ui/comum/Estilo.h"

#include <QLabel>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace TControlesConfiguracao {

namespace {
QColor CorDica()
{
    return QColor(0xAF, 0x8F, 0x8F);
}

QPushButton *Botao(const QString &ATexto, QWidget *APai, const QColor &AFundo, const QColor &ATexto2)
{
    auto *B = new QPushButton(ATexto, APai);
    // Enter in a field must not press a button of the window.
    B->setAutoDefault(false);
    B->setCursor(Qt::PointingHandCursor);
    B->setMinimumHeight(26);
    // The :disabled rule is needed because the first rule fixes both colours; without it a
    // disabled button would look just like an enabled one. Both colours go in through one arg
    // call, %1 the background and %2 the text.
    B->setStyleSheet(u"QPushButton { background: %1; color: %2; border: none; padding: 4px 12px; }"
                     "QPushButton:disabled { background: #EEEEEE; color: #A0A0A0; }"_s
                         .arg(TEstilo::Hex(AFundo), TEstilo::Hex(ATexto2)));
    return B;
}
} // namespace

QLabel *TituloSecao(const QString &ATexto, QWidget *APai)
{
    auto *L = new QLabel(ATexto, APai);
    QFont F = TEstilo::Fonte(8, true);
    L->setFont(F);
    L->setStyleSheet(u"color: %1;"_s.arg(TEstilo::Hex(TEstilo::VerdePagina)));
    return L;
}

QLabel *Rotulo(const QString &ATexto, QWidget *APai)
{
    auto *L = new QLabel(ATexto, APai);
    L->setStyleSheet(u"color: %1;"_s.arg(TEstilo::Hex(TEstilo::TextoSecundario)));
    return L;
}

QLabel *Dica(const QString &ATexto, QWidget *APai)
{
    auto *L = new QLabel(ATexto, APai);
    L->setStyleSheet(u"color: %1;"_s.arg(TEstilo::Hex(CorDica())));
    return L;
}

QLabel *Informacao(const QString &ATexto, QWidget *APai)
{
    auto *L = new QLabel(ATexto, APai);
    L->setWordWrap(true);
    L->setStyleSheet(u"color: %1;"_s.arg(TEstilo::Hex(TEstilo::TextoSecundario)));
    return L;
}

QPushButton *BotaoPrimario(const QString &ATexto, QWidget *APai)
{
    return Botao(ATexto, APai, TEstilo::VerdePagina, TEstilo::Branco);
}

QPushButton *BotaoSecundario(const QString &ATexto, QWidget *APai)
{
    return Botao(ATexto, APai, TEstilo::Linha, TEstilo::TextoEscuro);
}

void PintarPagina(QWidget *APagina)
{
    // A plain child widget does not paint its own background, so the Window colour set below shows
    // only with auto-fill on.
    APagina->setAutoFillBackground(true);
    QPalette P = APagina->palette();
    P.setColor(QPalette::Window, TEstilo::Branco);
    APagina->setPalette(P);
}

} // namespace TControlesConfiguracao
