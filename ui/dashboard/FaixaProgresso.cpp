/*
 * Shows the running backup as a strip with message, bar, percentage, elapsed time and a cancel
 * button. Signals of TAvisosRun drive it: a start resets and shows the strip, progress fills it,
 * and the end hides it. A one-second timer runs in between to refresh the elapsed time. Cancelling
 * only emits a signal, so the strip stays up until the relay reports that the run ended.
 */
#include "ui/dashboard/FaixaProgresso.h"

#include "ui/comum/AvisosRun.h"
#include "ui/comum/CaixaMensagem.h"
#include "ui/comum/Visual.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace {
const QColor KFundoFaixa{0xF0, 0xF7, 0xF0};
}

TFaixaProgresso::TFaixaProgresso(QWidget *AParent) : QWidget(AParent)
{
    setObjectName(u"pnlProgresso"_s);
    TVisual::Fundo(this, KFundoFaixa);

    lblMensagem = new QLabel(this);
    lblMensagem->setObjectName(u"lblProgressoMensagem"_s);
    lblMensagem->setGeometry(24, 3, 470, 17);
    lblMensagem->setFont(TVisual::FontePx(12, true));
    TVisual::CorTexto(lblMensagem, TEstilo::TextoEscuro);

    pbProgresso = new QProgressBar(this);
    pbProgresso->setObjectName(u"pbProgresso"_s);
    pbProgresso->setGeometry(24, 23, 420, 10);
    pbProgresso->setRange(0, 100);
    pbProgresso->setTextVisible(false);
    pbProgresso->setStyleSheet(u"QProgressBar { background-color: #FFFFFF; border: 1px solid %1; }"
                               "QProgressBar::chunk { background-color: %2; }"_s
                                   .arg(TEstilo::Hex(TEstilo::Linha), TEstilo::Hex(TEstilo::Verde)));

    lblPercentual = new QLabel(this);
    lblPercentual->setObjectName(u"lblProgressoPercentual"_s);
    lblPercentual->setGeometry(452, 19, 44, 17);
    lblPercentual->setFont(TVisual::FontePx(12, true));
    TVisual::CorTexto(lblPercentual, TEstilo::TextoEscuro);

    lblDecorrido = new QLabel(this);
    lblDecorrido->setObjectName(u"lblProgressoDecorrido"_s);
    lblDecorrido->setGeometry(500, 12, 130, 17);
    lblDecorrido->setFont(TVisual::FontePx(12));
    TVisual::CorTexto(lblDecorrido, TEstilo::TextoSecundario);

    btnCancelar = new QPushButton(u"Cancelar backup"_s, this);
    btnCancelar->setObjectName(u"btnCancelarBackup"_s);
    btnCancelar->setGeometry(636, 6, 128, 28);
    TVisual::BotaoPlano(btnCancelar, TEstilo::Erro, TEstilo::Branco, true);
    connect(btnCancelar, &QPushButton::clicked, this, &TFaixaProgresso::btnCancelarClick);

    FRelogio.setInterval(1000);
    connect(&FRelogio, &QTimer::timeout, this, &TFaixaProgresso::AtualizarDecorrido);

    TAvisosRun *Avisos = TAvisosRun::Instancia();
    connect(Avisos, &TAvisosRun::RunIniciado, this, &TFaixaProgresso::AoIniciar);
    connect(Avisos, &TAvisosRun::Progresso, this, &TFaixaProgresso::AoProgredir);
    connect(Avisos, &TAvisosRun::RunTerminado, this, &TFaixaProgresso::AoTerminar);

    // Without an explicit hide a child widget would appear together with its parent.
    hide();
    // A strip created in the middle of a run has missed the start signal, so it catches up from
    // the relay. VisibilidadeMudou goes out here before the creator can connect to it, so the
    // creator has to read the initial visibility itself.
    if (Avisos->EmAndamento()) {
        AoIniciar();
        AoProgredir(Avisos->UltimaMensagem(), Avisos->UltimoPercentual());
    }
}

QString TFaixaProgresso::Mensagem() const
{
    // The label may hold a shortened text; the tooltip keeps the whole message.
    return lblMensagem->toolTip();
}

int TFaixaProgresso::Percentual() const
{
    return pbProgresso->value();
}

QString TFaixaProgresso::Decorrido() const
{
    return lblDecorrido->text();
}

// 3725000 ms is 3725 s, shown as 1:02:05, and 65999 ms is 01:05 because the rest of the second is
// dropped. A negative time counts as zero.
QString TFaixaProgresso::FormatarDecorrido(qint64 AMs)
{
    const qint64 Total = AMs < 0 ? 0 : AMs / 1000;
    const qint64 H = Total / 3600, M = (Total % 3600) / 60, S = Total % 60;
    if (H > 0)
        return u"%1:%2:%3"_s.arg(H).arg(M, 2, 10, QLatin1Char('0')).arg(S, 2, 10, QLatin1Char('0'));
    return u"%1:%2"_s.arg(M, 2, 10, QLatin1Char('0')).arg(S, 2, 10, QLatin1Char('0'));
}

void TFaixaProgresso::AoIniciar()
{
    lblMensagem->clear();
    pbProgresso->setValue(0);
    lblPercentual->setText(u"0%"_s);
    // An earlier cancellation leaves the button disabled with another caption.
    btnCancelar->setEnabled(true);
    btnCancelar->setText(u"Cancelar backup"_s);
    AtualizarDecorrido();
    FRelogio.start();
    // isHidden looks at the strip's own state; isVisible would also be false when just the parent
    // is hidden, and the signal would be repeated.
    if (isHidden()) {
        show();
        emit VisibilidadeMudou(true);
    }
}

void TFaixaProgresso::AoProgredir(const QString &AMensagem, int APercentual)
{
    if (isHidden())
        AoIniciar();
    const int P = qBound(0, APercentual, 100);
    lblMensagem->setText(lblMensagem->fontMetrics().elidedText(AMensagem, Qt::ElideRight, lblMensagem->width()));
    lblMensagem->setToolTip(AMensagem);
    pbProgresso->setValue(P);
    lblPercentual->setText(u"%1%"_s.arg(P));
    AtualizarDecorrido();
}

void TFaixaProgresso::AoTerminar()
{
    FRelogio.stop();
    if (!isHidden()) {
        hide();
        emit VisibilidadeMudou(false);
    }
}

void TFaixaProgresso::AtualizarDecorrido()
{
    // Read from the relay instead of counting ticks, so late ticks cause no drift.
    lblDecorrido->setText(u"Decorrido: "_s + FormatarDecorrido(TAvisosRun::Instancia()->Decorrido()));
}

void TFaixaProgresso::btnCancelarClick()
{
    if (!TCaixaMensagem::Perguntar(u"Deseja cancelar o backup em execução?"_s))
        return;
    // Blocks a second request for the same run; AoIniciar restores the button.
    btnCancelar->setEnabled(false);
    btnCancelar->setText(u"Cancelando..."_s);
    emit CancelamentoPedido();
}
