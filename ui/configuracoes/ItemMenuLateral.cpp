/*
 * Draws a sidebar entry whose background colour is also its state: FCor equal to
 * LateralSelecionada means selected, and the hover handlers then leave it alone. Selection is set
 * from outside through DefinirCor and DefinirNegrito; a click only emits Clicado.
 */
#include "ui/configuracoes/ItemMenuLateral.h"

#include "ui/comum/Visual.h"

#include <QMouseEvent>

using namespace Qt::StringLiterals;

TItemMenuLateral::TItemMenuLateral(const QString &ACaption, QWidget *AParent) : QLabel(ACaption, AParent)
{
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(48);
    setContentsMargins(16, 0, 8, 0);
    setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    setAutoFillBackground(true);
    setFont(TEstilo::Fonte(10));
    QPalette P = palette();
    P.setColor(QPalette::WindowText, TEstilo::TextoEscuro);
    // Greyed while the window is busy.
    P.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x9A, 0x9A, 0x9A));
    setPalette(P);
    DefinirCor(TEstilo::Lateral);
}

void TItemMenuLateral::DefinirCor(const QColor &ACor)
{
    FCor = ACor;
    QPalette P = palette();
    P.setColor(QPalette::Window, ACor);
    // The disabled shade is derived from the same colour, 8% lighter, so a selected entry still
    // stands out while greyed.
    P.setColor(QPalette::Disabled, QPalette::Window, ACor.lighter(108));
    setPalette(P);
}

void TItemMenuLateral::DefinirNegrito(bool ANegrito)
{
    setFont(TEstilo::Fonte(10, ANegrito));
}

void TItemMenuLateral::enterEvent(QEnterEvent *AEvento)
{
    if (FCor != TEstilo::LateralSelecionada)
        DefinirCor(TEstilo::LateralSobre);
    QLabel::enterEvent(AEvento);
}

void TItemMenuLateral::leaveEvent(QEvent *AEvento)
{
    if (FCor != TEstilo::LateralSelecionada)
        DefinirCor(TEstilo::Lateral);
    QLabel::leaveEvent(AEvento);
}

void TItemMenuLateral::mouseReleaseEvent(QMouseEvent *AEvento)
{
    // Counts as a click only if the left button is released inside the entry; dragging off before
    // letting go cancels it.
    if (AEvento->button() == Qt::LeftButton && rect().contains(AEvento->position().toPoint()))
        emit Clicado();
    QLabel::mouseReleaseEvent(AEvento);
}
