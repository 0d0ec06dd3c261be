#pragma once

#include <QString>
#include <QWidget>

// The ERP folders page of the configuration window: the folder groups list
// and the folders grid of the selected group.
class TPaginaPastas : public QWidget
{
    Q_OBJECT
public:
    explicit TPaginaPastas(QWidget *AParent = nullptr);
    ~TPaginaPastas() override;

    // Reloads the groups list (and the selected group's folders); called on
    // every selection of the page, replacing what was typed there.
    void PreencherGrupos();
    // Writes the folders of the selected group; nothing when none is selected.
    void GravarPastas();
    // Checks the filters typed in the grid before saving. False with the
    // message to show and the control to focus when a filter cannot be used.
    bool ValidarFiltros(QString *AMensagem, QWidget **AFoco);
};
