/*
 * Shows a warning strip for one backup run and lets the user confirm that its change in size is
 * expected. Mostrar keeps the run's ID, reads the findings and shows or hides the strip. Confirmar
 * works on that kept ID, then calls Mostrar again so that the strip reflects the stored answer.
 */
#include "ui/historico/PainelAnomalias.h"

#include "store/DmBackup.h"
#include "ui/comum/CaixaMensagem.h"
#include "ui/comum/Visual.h"
#include "util/ErroLumivo.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

using namespace Qt::StringLiterals;

TPainelAnomalias::TPainelAnomalias(QWidget *AParent) : QWidget(AParent)
{
    setObjectName(u"pnlAnomalias"_s);
    // A QWidget subclass paints its style sheet background only with this attribute.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(u"#pnlAnomalias { background: #FFF6E0; border-top: 1px solid %1; }"_s.arg(TEstilo::Hex(TEstilo::Alerta)));
    auto *H = new QHBoxLayout(this);
    H->setContentsMargins(20, 6, 20, 6);
    lblAnomalias = new QLabel(this);
    lblAnomalias->setObjectName(u"lblAnomalias"_s);
    lblAnomalias->setWordWrap(true);
    lblAnomalias->setTextFormat(Qt::PlainText);
    btnConfirmarMudanca = new QPushButton(u"Confirmar que a mudança é esperada"_s, this);
    btnConfirmarMudanca->setObjectName(u"btnConfirmarMudanca"_s);
    H->addWidget(lblAnomalias, 1);
    H->addWidget(btnConfirmarMudanca, 0, Qt::AlignVCenter);
    connect(btnConfirmarMudanca, &QPushButton::clicked, this, &TPainelAnomalias::Confirmar);
    hide();
}

void TPainelAnomalias::Mostrar(int AIdHistorico)
{
    FIdHistorico = AIdHistorico;
    TDmBackup::TAnomaliasExecucao A;
    // With an ID of 0, no DmBackup or a failed read, A stays empty and the strip is hidden below.
    if (AIdHistorico > 0 && DmBackup) {
        try {
            A = DmBackup->LerAnomalias(AIdHistorico);
        } catch (const std::exception &E) {
            qWarning("Histórico: anomalias não lidas: %s", qUtf8Printable(MensagemDaExcecao(E)));
        }
    }
    if (A.Mensagens.isEmpty()) {
        hide();
        return;
    }
    // The literal carries the first bullet and join adds the rest, so two findings give two
    // bulleted lines.
    QString Texto = u"⚠ Este backup ficou muito menor que os anteriores:\n• "_s + A.Mensagens.join(u"\n• "_s);
    if (A.Confirmada)
        Texto += u"\nMudança confirmada como esperada: este backup é a base dos próximos."_s;
    lblAnomalias->setText(Texto);
    btnConfirmarMudanca->setVisible(!A.Confirmada);
    show();
}

void TPainelAnomalias::Confirmar()
{
    if (FIdHistorico <= 0 || !DmBackup)
        return;
    const int Id = FIdHistorico;
    try {
        // The log entry is written only when this call returns true.
        if (DmBackup->ConfirmarMudancaEsperada(Id))
            DmBackup->GravarLog(u"INFO"_s, u"BACKUP"_s,
                                u"Mudança de tamanho confirmada como esperada pelo usuário."_s, QString(), Id);
    } catch (const std::exception &E) {
        TCaixaMensagem::Erro(u"Não foi possível confirmar a mudança:\r\n"_s + MensagemDaExcecao(E));
        return;
    }
    Mostrar(Id);
    emit MudancaConfirmada(Id);
}
