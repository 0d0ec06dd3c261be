#include "app/PlataformaJanela.h"

#include <QWidget>

void TPlataformaJanela::OcultarDaBarraDeTarefas(QWidget *AJanela)
{
    // A tool window that is never shown has no taskbar entry and no place in
    // the window switcher; the windows of the program are top-level windows
    // of their own and do not make this one appear.
    AJanela->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    AJanela->setAttribute(Qt::WA_DontShowOnScreen, true);
    AJanela->hide();
}
