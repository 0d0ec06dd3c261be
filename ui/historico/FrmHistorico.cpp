#include "ui/historico/FrmHistorico.h"

#include <QCloseEvent>

using namespace Qt::StringLiterals;

TFrmHistorico::TFrmHistorico(QWidget *AParent) : QWidget(AParent)
{
    setWindowTitle(u"Lumivo Backup - Histórico de Backups"_s);
}

TFrmHistorico::~TFrmHistorico() = default;

void TFrmHistorico::Atualizar() {}

void TFrmHistorico::closeEvent(QCloseEvent *AEvento)
{
    // Closing only hides: the next opening shows the same window again.
    AEvento->ignore();
    hide();
}
