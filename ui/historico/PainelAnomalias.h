#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// Strip of the history window under the detail: the size check's findings
// of the selected run and the user's answer "Confirmar que a mudança é
// esperada" (the run's figures become the base of the next runs). Hidden
// for a run without findings.
class TPainelAnomalias : public QWidget
{
    Q_OBJECT
public:
    explicit TPainelAnomalias(QWidget *AParent = nullptr);

    // Shows the findings of run AIdHistorico (0 = none selected).
    void Mostrar(int AIdHistorico);
    void Confirmar();

    QLabel *lblAnomalias = nullptr;
    QPushButton *btnConfirmarMudanca = nullptr;

signals:
    // The user confirmed the change of run AIdHistorico.
    void MudancaConfirmada(int AIdHistorico);

private:
    int FIdHistorico = 0;
};
