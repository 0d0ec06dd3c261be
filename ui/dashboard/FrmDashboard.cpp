#include "ui/dashboard/FrmDashboard.h"

#include <QCloseEvent>

using namespace Qt::StringLiterals;

TFrmDashboard::TFrmDashboard(QWidget *AParent) : QWidget(AParent)
{
    setWindowTitle(u"Lumivo Backup - Dashboard"_s);
}

TFrmDashboard::~TFrmDashboard() = default;

void TFrmDashboard::Atualizar() {}

void TFrmDashboard::closeEvent(QCloseEvent *AEvento)
{
    // Closing only hides: the next opening shows the same window again.
    AEvento->ignore();
    hide();
}
