#pragma once

class QWidget;

// Keeps the program's hidden main window out of the taskbar and the task
// switcher, and keeps it from ever being shown. Per-platform files.
class TPlataformaJanela
{
public:
    static void OcultarDaBarraDeTarefas(QWidget *AJanela);
};
