#include "ui/logs/FrmLogs.h"

#include <QCloseEvent>

using namespace Qt::StringLiterals;

TFrmLogs::TFrmLogs(QWidget *AParent) : QWidget(AParent)
{
    setWindowTitle(u"Lumivo Backup - Logs do Sistema"_s);
}

TFrmLogs::~TFrmLogs() = default;

void TFrmLogs::Atualizar() {}

void TFrmLogs::closeEvent(QCloseEvent *AEvento)
{
    // Closing only hides: the next opening shows the same window again.
    AEvento->ignore();
    hide();
}
