/*
 * Hides a widget through Qt, then edits the style bits of its native window so that neither
 * taskbar nor switcher lists it.
 */
#include "app/PlataformaJanela.h"

#include <QWidget>
#include <windows.h>

void TPlataformaJanela::OcultarDaBarraDeTarefas(QWidget *AJanela)
{
    AJanela->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    AJanela->setAttribute(Qt::WA_DontShowOnScreen, true);
    // winId() creates the native window if needed, so the Qt flags come first.
    const HWND H = reinterpret_cast<HWND>(AJanela->winId());
    ShowWindow(H, SW_HIDE);
    LONG Estilo = GetWindowLongW(H, GWL_EXSTYLE);
    Estilo = (Estilo | WS_EX_TOOLWINDOW) & ~WS_EX_APPWINDOW;
    SetWindowLongW(H, GWL_EXSTYLE, Estilo);
    AJanela->hide();
}
