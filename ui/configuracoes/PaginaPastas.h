#pragma once

#include <QString>
#include <QWidget>

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTableWidget;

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

private:
    void ConfigurarGradePastas();
    // Loads the folders of the group at row ALinha of the list.
    void lbxGruposClick(int ALinha);
    void btnAddPastaClick();
    void btnBrowsePastaClick();
    void btnDelPastaClick();
    // Id of the selected group; 0 when none is selected.
    int IdGrupoSelecionado() const;
    // Ends an edit still open in the grid, so its text counts.
    void ConfirmarEdicao();
    QString TextoLinha(int ALinha) const;
    void DefinirTextoLinha(int ALinha, const QString &ATexto);
    // Trimmed, non-empty folder texts of the grid, in order.
    QStringList PastasDaGrade() const;

    QListWidget *lbxGrupos = nullptr;
    QTableWidget *grdPastas = nullptr;
    QPushButton *btnAddPasta = nullptr;
    QPushButton *btnBrowsePasta = nullptr;
    QPushButton *btnDelPasta = nullptr;
    QCheckBox *chkPastaSubpastas = nullptr;
    QLineEdit *edtPastaFiltro = nullptr;
};
